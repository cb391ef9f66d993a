// The simulated machine under quarrow-play on Linux.
#include <sim/control.h>
#include <sim/machine.h>

#include <cstdlib>

#include "play/platform.h"

namespace play::platform {

bool SetUpMachine(const std::string& description, const std::string& folder, std::vector<PinCapture>* captures,
                  std::string* error) {
    sim::Machine machine;
    if (description.empty()) {
        unsetenv("QUARROW_SIM_MACHINE");
        machine = sim::DefaultMachine();
    } else {
        std::string message;
        if (!sim::LoadMachineFile(description, &machine, &message)) {
            *error = "machine description " + message;
            return false;
        }
        // The process starts with it, as any program on this machine would.
        setenv("QUARROW_SIM_MACHINE", description.c_str(), 1);
    }
    captures->clear();
    for (size_t d = 0; d < machine.devices.size(); ++d) {
        sim::Device& device = machine.devices[d];
        for (size_t p = 0; p < device.pins.size(); ++p) {
            sim::Pin& pin = device.pins[p];
            if (pin.dataflow != KSPIN_DATAFLOW_IN) continue;  // not a render pin
            const std::string stem = folder + "/device" + std::to_string(d) + "-pin" + std::to_string(p);
            if (pin.record.empty()) pin.record = stem + ".raw";
            if (pin.journal.empty()) pin.journal = stem + ".jsonl";
            captures->push_back({device.path, static_cast<int>(p), pin.record, pin.journal});
        }
    }
    // Loading the machine creates (or empties) every record and journal.
    sim::SetMachine(machine);
    return true;
}

std::vector<uint64_t> InstanceBytes(const PinCapture& capture) {
    std::vector<uint64_t> sizes;
    for (const sim::PinInstanceRecord& instance : sim::PinInstances()) {
        if (instance.device_path == capture.device_path && static_cast<int>(instance.pin_id) == capture.pin) {
            sizes.push_back(instance.consumed.size());
        }
    }
    return sizes;
}

void SetHostExecutable(const std::string& path) { sim::SetHostExecutablePath(path); }

std::vector<std::string> NewMessageBoxes() {
    std::vector<std::string> texts;
    for (const sim::MessageBoxRecord& box : sim::MessageBoxes()) texts.push_back(box.text);
    sim::ClearMessageBoxes();
    return texts;
}

}  // namespace play::platform
