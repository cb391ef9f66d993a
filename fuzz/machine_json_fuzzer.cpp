// Fuzz target: sim's machine description loader, given any bytes as the
// JSON file. It must answer with a machine or with a clear error: one line of
// printable text that a terminal shows as it is, never a crash, an escaped
// exception or a sanitizer report.
#include <sim/machine.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& input) {
    std::fprintf(stderr, "machine_json_fuzzer: %s\ninput of %zu bytes\n", what.c_str(), input.size());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    sim::Machine machine = sim::DefaultMachine();
    const size_t given = machine.devices.size();
    std::string error;
    if (!sim::ParseMachine(text, &machine, &error)) {
        if (error.empty()) Fail("refused without a message", text);
        if (machine.devices.size() != given) Fail("a refused description changed the machine given", text);
        for (const char c : error) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F) {
                Fail("the message holds control character " + std::to_string(byte) + ": " + error, text);
            }
        }
        return 0;
    }
    // What the loader promises of every machine it gives.
    for (const sim::Device& device : machine.devices) {
        if (device.path.empty()) Fail("a device without a path was accepted", text);
        for (const sim::Pin& pin : device.pins) {
            if (!(pin.clock_scale > 0) || !std::isfinite(pin.clock_scale)) {
                Fail("clock_scale " + std::to_string(pin.clock_scale) + " was accepted", text);
            }
            if (pin.fail_writes_after < -1 || pin.unplug_after_writes < -1) Fail("a write count below -1 was accepted", text);
            if (pin.buffer_align == 0) Fail("a buffer alignment of 0 was accepted", text);
            if (pin.position_register_width != 32 && pin.position_register_width != 64) {
                Fail("a register width of " + std::to_string(pin.position_register_width) + " was accepted", text);
            }
            if (pin.stop_reading_after < -1) Fail("a byte count below -1 was accepted", text);
        }
    }
    return 0;
}
