// Turns machine descriptions (JSON, as sim loads them) into seed inputs of the
// driver fuzz target: each machine with each of a few scripts that play on
// the device the plug-in chooses, and two more scripts on each further device
// (the slow one of a stalling host on devices with a cyclic pin only).
// The default machine is always among them.
//
//   make_seeds OUT_DIR [machine.json ...]
//
// A description that does not load is named on stderr and left out: hostile
// descriptions that only the loader's own target should see are fine.
#include <sim/machine.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_case.h"

namespace {

// Names what of a pin's WaveRT driver the seed does not keep: values the
// input format cannot hold are fuzzed as its defaults.
void TellLosses(const std::string& name, const sim::Machine& given, const sim::Machine& kept) {
    const size_t devices = std::min(given.devices.size(), kept.devices.size());
    for (size_t d = 0; d < devices; ++d) {
        const size_t pins = std::min(given.devices[d].pins.size(), kept.devices[d].pins.size());
        for (size_t p = 0; p < pins; ++p) {
            const sim::Pin& a = given.devices[d].pins[p];
            const sim::Pin& b = kept.devices[d].pins[p];
            const std::pair<const char*, bool> same[] = {
                {"streaming", a.streaming == b.streaming},
                {"notifications", a.notifications == b.notifications},
                {"position_register", a.position_register == b.position_register},
                {"position_register_width", a.position_register_width == b.position_register_width},
                {"buffer_align", a.buffer_align == b.buffer_align},
                {"max_buffer", a.max_buffer == b.max_buffer},
                {"stop_reading_after", a.stop_reading_after == b.stop_reading_after},
                {"call_memory_barrier", a.call_memory_barrier == b.call_memory_barrier},
                {"position_fault", a.position_fault == b.position_fault},
                {"interfaces", a.interfaces.size() == b.interfaces.size() &&
                                   std::equal(a.interfaces.begin(), a.interfaces.end(), b.interfaces.begin(),
                                              [](const sim::Identifier& x, const sim::Identifier& y) {
                                                  return std::memcmp(&x.set, &y.set, sizeof(GUID)) == 0 &&
                                                         x.id == y.id && x.flags == y.flags;
                                              })},
                {"rules", a.rules.size() == b.rules.size()},
            };
            for (const auto& [key, kept_it] : same) {
                if (!kept_it) {
                    std::fprintf(stderr, "make_seeds: %s: devices[%zu].pins[%zu].%s is fuzzed otherwise\n", name.c_str(),
                                 d, p, key);
                }
            }
        }
    }
}

bool WriteSeeds(const std::string& folder, const std::string& name, const sim::Machine& machine) {
    // (script, device): every script on the plug-in's choice, then two each
    // on the devices after the first, the scripts taken in turn.
    std::vector<std::pair<int, int>> plays;
    for (int script = 0; script < fuzz::kSeedScripts; ++script) plays.emplace_back(script, -1);
    for (int device = 1; device < static_cast<int>(machine.devices.size()); ++device) {
        plays.emplace_back(device % fuzz::kSeedScripts, device);
        plays.emplace_back((device + 3) % fuzz::kSeedScripts, device);
    }
    for (const auto& [script, device] : plays) {
        // The stalling host and the output that ends itself take a second
        // and more: seeds of it are for cyclic pins, the newer path.
        const sim::Device* played = machine.devices.empty() ? nullptr : &machine.devices[std::max(device, 0)];
        const bool cyclic = played != nullptr && std::any_of(played->pins.begin(), played->pins.end(), [](const sim::Pin& pin) {
                                return pin.streaming == sim::Streaming::Cyclic;
                            });
        if (script == fuzz::kStallScript && !cyclic) continue;
        const fuzz::Case seed = fuzz::SeedCase(machine, script, device);
        const std::vector<uint8_t> bytes = fuzz::Encode(seed);
        if (script == 0 && device < 0) TellLosses(name, seed.machine, fuzz::Decode(bytes.data(), bytes.size()).machine);
        // The seed must stand for the case it was made from.
        const std::vector<uint8_t> again = fuzz::Encode(fuzz::Decode(bytes.data(), bytes.size()));
        if (again != bytes) {
            std::fprintf(stderr, "make_seeds: %s: the encoding of script %d does not read back\n", name.c_str(), script);
            return false;
        }
        const std::string path =
            folder + "/" + name + "-" + std::to_string(script) + (device < 0 ? "" : "-device" + std::to_string(device));
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
            return false;
        }
    }
    return true;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_seeds OUT_DIR [machine.json ...]\n");
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = WriteSeeds(folder, "default", sim::DefaultMachine());
    for (int i = 2; i < argc; ++i) {
        sim::Machine machine;
        std::string error;
        if (!sim::LoadMachineFile(argv[i], &machine, &error)) {
            std::fprintf(stderr, "make_seeds: left out: %s\n", error.c_str());
            continue;
        }
        // Numbered, so that descriptions of one name in two folders both count.
        ok = WriteSeeds(folder, std::to_string(i - 2) + "-" + BaseName(argv[i]), machine) && ok;
    }
    return ok ? 0 : 1;
}
