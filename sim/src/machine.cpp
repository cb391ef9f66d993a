// The simulated machine: the GUIDs the KS calls use, the default machine, and
// the current machine, loaded on the process's first use of it.
#include "machine_state.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern "C" {
// Defined here with C linkage, so any C or C++ declaration of these names links to these objects;
// the JSON reader's name table in machine_json.cpp maps text names to these same values.
const GUID KSCATEGORY_AUDIO = {0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
const GUID KSCATEGORY_RENDER = {0x65E8773E, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
const GUID KSCATEGORY_CAPTURE = {0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
const GUID KSPROPSETID_Pin = {0x8C134960, 0x51AD, 0x11CF, {0x87, 0x8A, 0x94, 0xF8, 0x01, 0xC1, 0x00, 0x00}};
const GUID KSPROPSETID_Connection = {0x1D58C920, 0xAC9B, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
const GUID KSPROPSETID_Topology = {0x720D4AC0, 0x7533, 0x11D0, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
const GUID KSINTERFACESETID_Standard = {0x1A8766A0, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
const GUID KSMEDIUMSETID_Standard = {0x4747B320, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
const GUID KSDATAFORMAT_TYPE_AUDIO = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID KSDATAFORMAT_SUBTYPE_WAVEFORMATEX = {0x00000000, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID KSDATAFORMAT_SUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID KSDATAFORMAT_SPECIFIER_WAVEFORMATEX = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
const GUID KSDATAFORMAT_SPECIFIER_DSOUND = {0x518590A2, 0xA184, 0x11D0, {0x85, 0x22, 0x00, 0xC0, 0x4F, 0xD9, 0xBA, 0xF3}};
const GUID KSNODETYPE_SPEAKER = {0xDFF21CE1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
const GUID KSCATEGORY_REALTIME = {0xEB115FFC, 0x10C8, 0x4964, {0x83, 0x1D, 0x6D, 0xCB, 0x02, 0xE6, 0xF2, 0x3F}};
const GUID KSPROPSETID_RtAudio = {0xA855A48C, 0x2F78, 0x4729, {0x90, 0x51, 0x19, 0x68, 0x74, 0x6B, 0x9E, 0xEF}};
const GUID KSPROPSETID_Audio = {0x45FFAAA0, 0x6E1B, 0x11D0, {0xBC, 0xF2, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
}

namespace sim {
namespace detail {
namespace {

// Never destroyed, so a late caller during process exit stays safe.
struct MachineStore {
    // Guards every other field of the store; CurrentSnapshot, ResetMachine and SetMachine each
    // take it before touching loaded, first or current.
    std::mutex mutex;
    // Stays false until the first EnsureLoadedLocked, so the machine file is read lazily on first
    // use rather than during static initialization, and only once per process.
    bool loaded = false;
    Machine first;  // what Reset goes back to
    // Snapshots are immutable and shared: a caller that took one keeps it alive after SetMachine
    // or ResetMachine swaps in another, so a call in flight sees one consistent machine
    // throughout.
    std::shared_ptr<const MachineSnapshot> current;
};
MachineStore& Store() {
    static MachineStore* store = new MachineStore;
    return *store;
}

// Device instance numbers come from one process-wide counter that no reset rewinds, so each
// snapshot's devices get fresh numbers: the default machine's three devices get 1, 2 and 3 on
// first load, and 4, 5 and 6 after a ResetMachine.
std::atomic<DWORD> g_next_dev_inst{1};

// Builds new per-device state for every call, so each snapshot starts with its own counts and
// presence, and creating the DeviceStates empties any record or journal file the pins name.
std::shared_ptr<const MachineSnapshot> MakeSnapshot(const Machine& machine) {
    auto snapshot = std::make_shared<MachineSnapshot>();
    snapshot->config = machine;
    for (const Device& device : machine.devices) {
        // Devices keep the order of machine.devices, so index d in the snapshot is the d-th device
        // of the configuration.
        snapshot->devices.push_back(std::make_shared<DeviceState>(device, g_next_dev_inst.fetch_add(1)));
    }
    return snapshot;
}

// The machine a process starts with: QUARROW_SIM_MACHINE's file, the default
// machine when it is unset, no devices when the file cannot be used.
Machine FirstMachine() {
    const char* file = std::getenv("QUARROW_SIM_MACHINE");
    // Only an unset variable falls back to the default machine; a set variable whose file fails
    // yields an empty machine, so a bad file is never hidden behind the default devices.
    if (file == nullptr) return DefaultMachine();
    Machine machine;
    std::string error;
    // The error already starts with the file's path, so the printed line reads like "sim: ...:
    // x.json: devices[0].path: missing; the machine has no devices".
    if (!LoadMachineFile(file, &machine, &error)) {
        std::fprintf(stderr, "sim: QUARROW_SIM_MACHINE: %s; the machine has no devices\n", error.c_str());
        return Machine{};
    }
    return machine;
}

// Caller holds the store's mutex.
void EnsureLoadedLocked(MachineStore& store) {
    // Once loaded, first is never recomputed, so the environment file is read at most once even
    // across many resets.
    if (store.loaded) return;
    store.first = FirstMachine();
    // first is kept apart from current so ResetMachine can rebuild from it even after SetMachine
    // has installed a different machine.
    store.current = MakeSnapshot(store.first);
    store.loaded = true;
}

}  // namespace

// Returns the shared pointer by value under the lock, so callers then read the snapshot without
// holding the mutex.
std::shared_ptr<const MachineSnapshot> CurrentSnapshot() {
    MachineStore& store = Store();
    std::lock_guard<std::mutex> lock(store.mutex);
    EnsureLoadedLocked(store);
    return store.current;
}

// Returns to the first machine with fresh device state; it rebuilds from the stored configuration
// and does not re-read the machine file.
void ResetMachine() {
    {
        MachineStore& store = Store();
        std::lock_guard<std::mutex> lock(store.mutex);
        // When this is the process's first use, the snapshot just built here by EnsureLoadedLocked
        // is replaced at once by the next line, so the pins' output files are emptied twice.
        EnsureLoadedLocked(store);
        store.current = MakeSnapshot(store.first);
    }
    // Both record resets run after the store's lock is released; ResetModuleRecords takes the
    // module store's own mutex and clears only the list of loaded names, leaving load counts as
    // they are.
    ResetKsRecords();
    ResetModuleRecords();
}

// Opening with "wb" empties the file once; reopening with "ab" makes every write land at the
// current end, so several pins given the same path add to one file instead of overwriting each
// other.
OutputFile CreateOutputFile(const std::string& path, const std::string& what) {
    // Emptied once, then appended to: pins that share a file add to its end.
    std::FILE* created = std::fopen(path.c_str(), "wb");
    if (created != nullptr) {
        std::fclose(created);
        // If this reopen fails, created becomes null and the message below is printed as for a
        // failed create.
        created = std::fopen(path.c_str(), "ab");
    }
    if (created == nullptr) {
        std::fprintf(stderr, "sim: %s \"%s\" cannot be written (%s); nothing is written there\n", what.c_str(),
                     path.c_str(), std::strerror(errno));
    }
    // A failed open still yields an OutputFile, one holding a null FILE pointer.
    return OutputFile(created);
}

DeviceState::DeviceState(Device device, DWORD dev_inst)
    : config(std::move(device)), dev_inst(dev_inst), live(config.pins.size(), 0), present(config.present),
      pins(config.pins.size()) {
    for (size_t i = 0; i < config.pins.size(); ++i) {
        // Label used in the messages of CreateOutputFile, e.g. "pin 0 of <path>: record file
        // \"out.raw\" cannot be written (...)".
        const std::string pin = "pin " + std::to_string(i) + " of " + config.path + ":";
        const Pin& described = config.pins[i];
        // An empty path means no file for that pin; its record or journal is left as
        // default-constructed.
        if (!described.record.empty()) pins[i].record = CreateOutputFile(described.record, pin + " record file");
        if (!described.journal.empty()) pins[i].journal = CreateOutputFile(described.journal, pin + " journal file");
    }
}

// A device answers to its own path or to any non-empty interface path, compared without regard to
// case; interfaces with empty paths are skipped, so an empty query never matches through them.
bool DeviceNamed(const DeviceState& device, const std::string& path) {
    if (EqualsNoCase(path, device.config.path)) return true;
    for (const Interface& interface : device.config.interfaces) {
        if (!interface.path.empty() && EqualsNoCase(path, interface.path)) return true;
    }
    return false;
}

// Compares byte by byte with std::tolower, so only single-byte letters fold; strings of different
// length are unequal at once. The cast to unsigned char keeps bytes above 0x7F from reaching
// tolower as negative values.
bool EqualsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace detail

RegistryValue RegistryValue::Text(const std::string& text) {
    RegistryValue value;
    value.type = REG_SZ;
    value.data.assign(text.begin(), text.end());
    // The stored bytes include one terminating zero: Text("ab") stores three bytes.
    value.data.push_back(0);
    return value;
}

// The two pins' order matters: the other builders below treat pins[0] as the stream pin and
// pins[1] as the bridge.
SIM_CONTROL Device RenderDevice(const std::string& path, const std::string& name) {
    Device device;
    device.path = path;
    device.friendly_name = RegistryValue::Text(name);

    Pin sink;  // the render sink the plug-in streams to
    DataRange pcm;
    // A single PCM range: up to 8 channels, 8 to 32 bits, 8000 to 384000 frames per second;
    // DefaultMachine narrows these per device.
    pcm.max_channels = 8;
    pcm.min_bits = 8;
    pcm.max_bits = 32;
    pcm.min_rate = 8000;
    pcm.max_rate = 384000;
    sink.ranges = {pcm};
    sink.clock = Clock::Immediate;

    Pin bridge;  // the analog side of a wave filter: no instances, no ranges
    bridge.communication = KSPIN_COMMUNICATION_BRIDGE;
    bridge.dataflow = KSPIN_DATAFLOW_OUT;
    // An empty range list and zero instances mean the bridge can never be instantiated.
    bridge.ranges = {};
    bridge.possible_instances = 0;
    bridge.global_possible_instances = 0;

    device.pins = {sink, bridge};
    return device;
}

SIM_CONTROL Device CyclicRenderDevice(const std::string& path, const std::string& name) {
    Device device = RenderDevice(path, name);
    // Appends the real-time category to whatever interfaces the Device type starts with.
    device.interfaces.push_back({KSCATEGORY_REALTIME, SPINT_ACTIVE, {}});
    Pin& sink = device.pins[0];
    sink.streaming = Streaming::Cyclic;
    // Only looped streaming is offered, the same interface ReadPin gives a cyclic pin whose
    // interfaces are not listed.
    sink.interfaces = {{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING, 0}};
    sink.clock = Clock::RealTime;
    return device;
}

SIM_CONTROL Device CaptureDevice(const std::string& path, const std::string& name,
                                 const std::string& loopback_from) {
    Device device = RenderDevice(path, name);
    // Replaces the interface list wholesale, so a capture device lists audio and capture and
    // nothing from RenderDevice.
    device.interfaces = {{KSCATEGORY_AUDIO, SPINT_ACTIVE, {}}, {KSCATEGORY_CAPTURE, SPINT_ACTIVE, {}}};
    Pin& sink = device.pins[0];  // the input the client reads
    // A sink whose dataflow is OUT is what IsCapturePin takes as a capture pin, which ReadPin and
    // ReadDevice rely on.
    sink.dataflow = KSPIN_DATAFLOW_OUT;
    sink.name = u"Digital Input";
    sink.clock = Clock::RealTime;
    sink.loopback_from = loopback_from;
    // The bridge flips with the sink: data enters through it and leaves through pin 0.
    device.pins[1].dataflow = KSPIN_DATAFLOW_IN;  // the jack the signal comes in by
    return device;
}

SIM_CONTROL Device CyclicCaptureDevice(const std::string& path, const std::string& name,
                                       const std::string& loopback_from) {
    Device device = CaptureDevice(path, name, loopback_from);
    device.interfaces.push_back({KSCATEGORY_REALTIME, SPINT_ACTIVE, {}});
    Pin& sink = device.pins[0];
    // Unlike CyclicRenderDevice, the clock is not changed here, since CaptureDevice already chose
    // RealTime.
    sink.streaming = Streaming::Cyclic;
    sink.interfaces = {{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING, 0}};
    return device;
}

// Three render devices: one plain packet-streaming device with RenderDevice's wide range, and two
// cyclic devices whose single range is narrowed below.
SIM_CONTROL Machine DefaultMachine() {
    Machine machine;
    machine.devices.push_back(RenderDevice(
        "\\\\?\\root#media#0000#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\simspeakers", "Simulated Speakers"));

    // Onboard HD Audio and a USB Audio 2.0 DAC: both served by WaveRT drivers.
    Device onboard = CyclicRenderDevice(
        "\\\\?\\hdaudio#func_01&ven_10ec&dev_0897&subsys_10438445&rev_1003#4&2c3a7e1d&0&0001#"
        "{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\ereardacwave",
        "Speakers (High Definition Audio Device)");
    // ranges[0] is the one PCM range RenderDevice created; its limits are overwritten in place.
    DataRange& hda = onboard.pins[0].ranges[0];
    hda.max_channels = 8;
    hda.min_bits = 16;
    hda.max_bits = 32;
    hda.min_rate = 44100;
    hda.max_rate = 192000;
    machine.devices.push_back(onboard);

    Device dac = CyclicRenderDevice(
        "\\\\?\\usb#vid_262a&pid_9302&mi_00#7&1f0b2c4d&0&0000#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\global",
        "USB DAC");
    DataRange& usb = dac.pins[0].ranges[0];
    usb.max_channels = 2;
    usb.min_bits = 16;
    usb.max_bits = 32;
    usb.min_rate = 44100;
    usb.max_rate = 384000;
    machine.devices.push_back(dac);
    return machine;
}

// The snapshot, with its output files, is built before the lock is taken, so file creation never
// holds up other callers.
SIM_CONTROL void SetMachine(const Machine& machine) {
    std::shared_ptr<const detail::MachineSnapshot> snapshot = detail::MakeSnapshot(machine);
    // Declared before the lock, so it is destroyed after the lock is released; if it holds the old
    // snapshot's last reference, that snapshot is torn down outside the mutex.
    std::shared_ptr<const detail::MachineSnapshot> previous;  // released after the lock
    detail::MachineStore& store = detail::Store();
    std::lock_guard<std::mutex> lock(store.mutex);
    // Loading first is needed: without it a later CurrentSnapshot would find loaded false and
    // replace the machine set here with the first machine.
    detail::EnsureLoadedLocked(store);
    previous = std::move(store.current);
    store.current = std::move(snapshot);
}

// Returns a copy of the configuration, not the live device state.
SIM_CONTROL Machine CurrentMachine() { return detail::CurrentSnapshot()->config; }

SIM_CONTROL bool LoadMachineFile(const std::string& path, Machine* machine, std::string* error) {
    // Opened in binary mode so the text reaches ParseMachine exactly as stored.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // errno comes from the failed open, e.g. "m.json: cannot be read (No such file or
        // directory)".
        if (error) *error = path + ": cannot be read (" + std::strerror(errno) + ")";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // bad() reports a read failure; reaching the end of the file is the normal outcome and not
    // refused.
    if (in.bad()) {
        if (error) *error = path + ": cannot be read";
        return false;
    }
    std::string message;
    // ParseMachine writes *machine only on success, so a refused file leaves the caller's machine
    // unchanged.
    if (!ParseMachine(text.str(), machine, &message)) {
        if (error) *error = path + ": " + message;
        return false;
    }
    return true;
}

}  // namespace sim
