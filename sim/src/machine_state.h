// The simulated machine as the API parts see it: an immutable snapshot of the
// description plus the live state of each device. Handles keep their device's
// state alive, so they go on working when SetMachine replaces the machine.
#pragma once

#include <sim/machine.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"

namespace sim::detail {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using OutputFile = std::unique_ptr<std::FILE, FileCloser>;

// Creates or empties the file at `path` and opens it for appending; null
// (with a line on stderr naming `what`) when it cannot be written.
OutputFile CreateOutputFile(const std::string& path, const std::string& what);

// What a pin of a device keeps across its instances. Guarded by KsMutex().
struct PinShared {
    uint64_t writes = 0;        // writes taken by all its instances
    bool unplugged = false;     // its unplug_after_writes has fired
    bool removal_requested = false;  // its removal_request_after_writes has fired
    OutputFile record;          // the `record` file, or null
    OutputFile journal;         // the `journal` file, or null
};

struct DeviceState {
    DeviceState(Device device, DWORD dev_inst);
    const Device config;
    const DWORD dev_inst;      // SetupAPI's device instance number, nonzero
    // Guarded by KsMutex():
    std::vector<ULONG> live;   // open instances per pin
    bool present;              // plugged in: listed, opened, answering
    // Each PlugDevice makes a new device instance; handles opened under an
    // earlier one are dead for good.
    uint32_t generation = 0;
    // Handles open on the current device instance: filters and pins. A
    // removal succeeds only when none is left.
    uint32_t open_handles = 0;
    std::vector<PinShared> pins;  // per pin id
};

// True while handles of `generation` reach a device that is there. Caller
// holds KsMutex().
inline bool AliveLocked(const DeviceState& device, uint32_t generation) {
    return device.present && device.generation == generation;
}
// True when `path` is the device's path or one of its alias paths.
bool DeviceNamed(const DeviceState& device, const std::string& path);

struct MachineSnapshot {
    Machine config;
    std::vector<std::shared_ptr<DeviceState>> devices;  // in machine order
};

// The current machine; the first call of the process loads it (see machine.h).
std::shared_ptr<const MachineSnapshot> CurrentSnapshot();

// Guards every KS driver's live state and the records. May be held while
// signalling events (KernelMutex()), never taken under KernelMutex().
std::mutex& KsMutex();

// The KS side's part of sim::Reset: records cleared.
void ResetKsRecords();
// The module side's part: LoadedModules cleared.
void ResetModuleRecords();

// A capture pin: a sink whose data flows out to the client.
inline bool IsCapturePin(const Pin& pin) {
    return pin.communication == KSPIN_COMMUNICATION_SINK && pin.dataflow == KSPIN_DATAFLOW_OUT;
}

inline bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool IsNullGuid(const GUID& g) { return SameGuid(g, GUID{}); }
bool EqualsNoCase(const std::string& a, const std::string& b);

}  // namespace sim::detail
