// The simulated machine: its KS audio devices as SetupAPI, the registry and
// the KS drivers present them, and what the drivers received. For tests,
// benchmarks and our own hosts only; the plug-in never includes this.
//
// A process starts with the machine named by the environment variable
// QUARROW_SIM_MACHINE (a JSON description, see the README), or with
// DefaultMachine() when the variable is unset. SetMachine replaces it;
// Reset() goes back to that first machine.
#pragma once

#include <sim/control.h>
#include <sim/win32.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// One KSIDENTIFIER of a pin's interfaces or mediums answer.
struct Identifier {
    GUID set{};
    ULONG id = 0;
    ULONG flags = 0;
};

// One entry of a pin's KSPROPERTY_PIN_DATARANGES answer, written as a
// KSDATARANGE_AUDIO.
struct DataRange {
    GUID major = KSDATAFORMAT_TYPE_AUDIO;
    GUID sub = KSDATAFORMAT_SUBTYPE_PCM;
    GUID specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    ULONG max_channels = 2;
    ULONG min_bits = 16;
    ULONG max_bits = 16;
    ULONG min_rate = 44100;
    ULONG max_rate = 48000;
    // FormatSize as the driver writes it. The entry takes that many bytes of
    // the answer (the KSDATARANGE_AUDIO cut short, or followed by zeros), but
    // never fewer than a whole KSDATARANGE, so a FormatSize of 0 or below a
    // KSDATARANGE is still read from a complete one: a malformed answer.
    // Zeros then pad the entry to a multiple of 8 bytes, as KS aligns ranges.
    ULONG format_size = sizeof(KSDATARANGE_AUDIO);
    // Nonzero: the entry takes exactly this many bytes, unpadded, whatever
    // FormatSize says (a last range whose FormatSize runs past the end of the
    // answer, or ranges packed without KS's alignment).
    ULONG bytes_written = 0;
};

// A property request's fate, by property set and id. On a pin, the rule
// covers that pin's KSPROPSETID_Pin requests, its instances' connection state
// and, on cyclic instances, KSPROPSETID_RtAudio and KSPROPSETID_Audio; on a
// device, the filter's own requests (KSPROPERTY_PIN_CTYPES and topology).
// A rule that fails a request fails it before the driver acts on it; `bytes`
// replace the answer of a driver that has done its work (a buffer allocated,
// an event registered).
struct PropertyRule {
    GUID set{};
    ULONG id = 0;
    DWORD fail_error = 0;  // nonzero: the request fails with this Win32 error
    // Answer exactly these bytes instead of the driver's own (size queries
    // report their length).
    std::optional<std::vector<uint8_t>> bytes;
    // For KSMULTIPLE_ITEM answers: the header claims this Count or Size,
    // whatever the items behind it are.
    std::optional<ULONG> claim_count;
    std::optional<ULONG> claim_size;
    // With fail_error: size queries are still answered and only the read
    // that follows fails.
    bool fail_reads_only = false;
    // A size query reports this size, whatever the answer really takes.
    std::optional<ULONG> size_answer;
    // The request goes pending and is never completed, until CancelIoEx or
    // CancelIo cancels it (STATUS_CANCELLED). Requests with an OVERLAPPED
    // only; one without is answered as if the rule were not there.
    bool never_complete = false;
};

// How a created render pin consumes the packets written to it while it runs,
// or how fast the hardware behind a cyclic buffer reads it.
enum class Clock {
    Immediate,  // every packet is completed as soon as the pin runs; a cyclic buffer is read as RealTime
    RealTime,   // at the format's byte rate, times clock_scale
    Virtual,    // only when a test calls AdvanceVirtualClock
};

// How a render pin takes its data: packets written to it
// (IOCTL_KS_WRITE_STREAM), or a cyclic buffer the driver shares with the
// client and its hardware reads by itself (a WaveRT pin).
enum class Streaming {
    Packets,
    Cyclic,
};

// What a cyclic pin's driver reports as its play position (the register and
// KSPROPERTY_AUDIO_POSITION), against the offset its hardware really reads at.
enum class PositionFault {
    None,
    BeyondBuffer,  // the true offset plus the buffer's size
    Backwards,     // (size - true offset) mod size: runs backwards
};

// How a capture pin's loopback alters the samples of its source on the way,
// in the source's format (PCM integer, 8-bit unsigned, wider containers
// little-endian with the valid bits the high ones). Applied in this order:
// drop_every, swap_channels, gain, clear_low_bits, insert_every, resample_to.
struct LoopbackImpair {
    ULONG drop_every = 0;        // > 0: frames N, 2N, … dropped, the first frame received being frame 1
    bool swap_channels = false;  // channels 0 and 1 exchanged in every frame
    std::optional<double> gain;  // each sample times this, rounded to nearest, clamped to the valid range
    ULONG clear_low_bits = 0;    // the lowest N of the valid bits cleared
    ULONG insert_every = 0;      // > 0: one silent frame inserted after every N frames
    // > 0: the stream converted from its rate to this one by linear
    // interpolation, then delivered at the capture's own rate.
    ULONG resample_to = 0;
};

struct Pin {
    KSPIN_COMMUNICATION communication = KSPIN_COMMUNICATION_SINK;
    KSPIN_DATAFLOW dataflow = KSPIN_DATAFLOW_IN;
    std::vector<Identifier> interfaces = {{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0}};
    std::vector<Identifier> mediums = {{KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0}};
    std::vector<DataRange> ranges = {DataRange{}};
    ULONG possible_instances = 1;         // KSPROPERTY_PIN_CINSTANCES; KsCreatePin honours it
    ULONG global_possible_instances = 1;  // KSPROPERTY_PIN_GLOBALCINSTANCES
    GUID category = KSNODETYPE_SPEAKER;
    std::u16string name = u"Speakers";    // KSPROPERTY_PIN_NAME, written as UTF-16 with its NUL

    // What KsCreatePin really accepts, which may differ from the ranges: the
    // format tag must be allowed, the block consistent, and the format must
    // fall inside one of `accepts` (the ranges when empty).
    std::vector<DataRange> accepts;
    bool accepts_extensible = true;
    bool accepts_plain = true;

    Clock clock = Clock::Immediate;
    double clock_scale = 1.0;  // RealTime: 2.0 plays twice as fast

    std::vector<PropertyRule> rules;
    int fail_writes_after = -1;  // >= 0: writes after this many fail at once with write_error
    DWORD write_error = ERROR_DEVICE_NOT_CONNECTED;
    bool never_complete_writes = false;  // writes stay pending until the pin stops
    // A write the pin plays completely during the call (a running immediate
    // pin) completes synchronously: DeviceIoControl returns TRUE with the byte
    // count, the OVERLAPPED completed and its event signalled. Otherwise every
    // write taken reports ERROR_IO_PENDING.
    bool writes_complete_at_once = false;
    // >= 0: the device goes away (UnplugDevice) as the write arrives that
    // follows this many writes taken by all instances of the pin; that write
    // fails. Once per machine load.
    int unplug_after_writes = -1;
    // Instances of the pin that other programs hold (Windows' own audio
    // engine, say): counted in KSPROPERTY_PIN_CINSTANCES and
    // GLOBALCINSTANCES. When they and ours take every possible instance,
    // KsCreatePin fails with busy_error.
    ULONG in_use_elsewhere = 0;
    DWORD busy_error = ERROR_ACCESS_DENIED;
    // >= 0: sim::RequestDeviceRemoval of the device is made, once per machine
    // load, on the PnP thread, as the write arrives that follows this many
    // writes taken by all instances of the pin; that write is taken.
    int removal_request_after_writes = -1;
    // Files, created or emptied when the machine is loaded (empty: none).
    // `record` receives every byte the pin's instances play, in order;
    // `journal` one JSON object per line for each creation, state request,
    // underrun or overrun, failed write or read and close (README,
    // "Simulated machines"). A capture pin records what it delivered.
    std::string record;
    std::string journal;

    // How its instances stream. A cyclic pin answers KSPROPSETID_RtAudio and
    // KSPROPERTY_AUDIO_POSITION on instances created for looped streaming;
    // instances created for standard streaming take packets as above. In a
    // JSON description a cyclic pin's `interfaces` default to looped
    // streaming only; in code, set them (CyclicRenderDevice does).
    Streaming streaming = Streaming::Packets;
    // The rest is for cyclic instances only.
    bool notifications = true;        // KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION and its events
    // False: a driver that claims notifications and takes the events but
    // never signals them.
    bool notifications_signalled = true;
    bool position_register = true;    // KSPROPERTY_RTAUDIO_POSITIONREGISTER maps one
    ULONG position_register_width = 32;  // bits: 32 or 64
    ULONG buffer_align = 128;         // bytes; ActualBufferSize is the request rounded up to a multiple
    ULONG max_buffer = 1048576;       // bytes; ActualBufferSize is at most this
    // >= 0: the hardware stops reading for good once the instance has read
    // this many bytes (its position freezes in RUN, no more notifications).
    int64_t stop_reading_after = -1;
    bool call_memory_barrier = false;  // KSRTAUDIO_BUFFER.CallMemoryBarrier
    PositionFault position_fault = PositionFault::None;

    // A sink pin whose data flows out (KSPIN_DATAFLOW_OUT) is a capture pin:
    // its packet instances take reads (IOCTL_KS_READ_STREAM) and fill them by
    // their clock; its cyclic instances' hardware writes the buffer. It yields
    // what the render pins of the device at `loopback_from` (a path of the
    // same machine) played while it ran, as through a digital cable, changed
    // by `loopback_impair`; silence without a source, or when the formats do
    // not carry the same samples. The write keys above are for render pins.
    std::string loopback_from;
    LoopbackImpair loopback_impair;
};

// A registry value as stored: any type, any bytes (not necessarily terminated).
struct RegistryValue {
    DWORD type = REG_SZ;
    std::vector<uint8_t> data;
    // A REG_SZ holding `text` and its terminator.
    SIM_CONTROL static RegistryValue Text(const std::string& text);
};

// A device interface of the device in one category. The first one is the
// device's interface in its first category; the others are its aliases.
struct Interface {
    GUID category{};
    DWORD flags = SPINT_ACTIVE;
    std::string path;  // empty: the device's path
};

struct Device {
    std::string path;  // device interface path: what CreateFileA opens
    // A JSON description without `interfaces` adds KSCATEGORY_REALTIME to
    // these when the device has a cyclic pin; in code, add it.
    std::vector<Interface> interfaces = {{KSCATEGORY_AUDIO, SPINT_ACTIVE, {}},
                                         {KSCATEGORY_RENDER, SPINT_ACTIVE, {}}};
    bool present = true;  // DIGCF_PRESENT lists present devices only
    std::optional<RegistryValue> friendly_name;  // the "FriendlyName" value, or none
    bool key_opens = true;  // SetupDiOpenDeviceInterfaceRegKey succeeds
    DWORD open_error = 0;   // nonzero: CreateFileA fails with this error
    bool pending_properties = false;  // property requests go pending, then complete
    // With pending_properties: each request is already complete when
    // DeviceIoControl reports it pending (a driver that finishes at once).
    bool pending_completes_at_once = false;
    std::vector<Pin> pins;
    std::vector<GUID> nodes;  // KSPROPERTY_TOPOLOGY_NODES
    std::vector<PropertyRule> rules;
};

struct Machine {
    std::vector<Device> devices;  // in SetupAPI order
    bool ksuser_present = true;   // LoadLibraryA("ksuser.dll") succeeds
    bool ksuser_exports_create_pin = true;
    // GetProcAddress(kernel32, "CancelIoEx") succeeds (Windows Vista and later).
    bool kernel32_exports_cancel_io_ex = true;
    // LoadLibraryA("cfgmgr32.dll") succeeds and exports CM_Register_Notification
    // and CM_Unregister_Notification (Windows 8 and later).
    bool cfgmgr32_present = true;
};

// A desktop of today: "Simulated Speakers", a render device whose packet pin
// takes PCM of 8 to 32 bits, 1 to 8 channels, 8 kHz to 384 kHz on the
// immediate clock; then two WaveRT devices with a cyclic pin at real time:
// onboard HD Audio "Speakers (High Definition Audio Device)" (16 to 32 bits,
// up to 8 channels, 44.1 to 192 kHz) and a "USB DAC" (16 to 32 bits, 2
// channels, 44.1 to 384 kHz).
SIM_CONTROL Machine DefaultMachine();
// A render device like the default machine's first, at `path` with the
// friendly name `name`.
SIM_CONTROL Device RenderDevice(const std::string& path, const std::string& name);
// The same device with a WaveRT render pin instead: the sink is cyclic, offers
// looped streaming only and reads at real time, and the device is also
// listed under KSCATEGORY_REALTIME.
SIM_CONTROL Device CyclicRenderDevice(const std::string& path, const std::string& name);
// A capture device with the same formats: its sink is a packet capture pin
// ("Digital Input") on the real-time clock, listed under KSCATEGORY_AUDIO and
// KSCATEGORY_CAPTURE, yielding what the render device at `loopback_from`
// plays (silence when empty).
SIM_CONTROL Device CaptureDevice(const std::string& path, const std::string& name,
                                 const std::string& loopback_from = std::string());
// The same with a WaveRT capture pin: cyclic, looped streaming only, real
// time, and the device also listed under KSCATEGORY_REALTIME.
SIM_CONTROL Device CyclicCaptureDevice(const std::string& path, const std::string& name,
                                       const std::string& loopback_from = std::string());

SIM_CONTROL void SetMachine(const Machine& machine);

// The device of the current machine at `path` (its own or an alias path, not
// case-sensitive) goes away as an unplugged device does: every packet its
// pins hold completes with STATUS_DEVICE_REMOVED (ERROR_DEVICE_REMOVED from
// GetOverlappedResult); every later request on its open handles fails at once
// with ERROR_DEVICE_REMOVED, KsCreatePin on its filter handles too; SetupAPI's
// DIGCF_PRESENT sets leave it out and CreateFileA fails with
// ERROR_FILE_NOT_FOUND. The watchers of its handles then hear
// CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE on the PnP thread, without a query.
// False when no device has that path.
SIM_CONTROL bool UnplugDevice(const std::string& path);
// Makes the device present again, as a new device instance: new handles
// work, handles opened before it went away stay dead. Also makes a device
// that was described absent present. False when no device has that path.
SIM_CONTROL bool PlugDevice(const std::string& path);
// The user asks to remove the device (safe removal, disabling it, a driver
// update). On the PnP thread, as Windows does it: every CM_Register_Notification
// watcher of a handle to it hears CM_NOTIFY_ACTION_DEVICEQUERYREMOVE and may
// close its handles or veto (ERROR_CANCELLED). The removal succeeds only when
// no watcher vetoed and no handle to the device is left open: the device goes
// away as a removed one (no longer listed or opened; PlugDevice brings it
// back) and the watchers hear DEVICEREMOVECOMPLETE; otherwise those asked hear
// DEVICEQUERYREMOVEFAILED. Each pin of the device journals
// {"event":"removal","vetoed":true|false}. True when the device was removed;
// waits for the outcome, so never call it from a watcher's callback.
SIM_CONTROL bool RequestDeviceRemoval(const std::string& path);
SIM_CONTROL Machine CurrentMachine();
// Parses a machine description; false with a message naming what is wrong.
SIM_CONTROL bool ParseMachine(const std::string& json, Machine* machine, std::string* error);
SIM_CONTROL bool LoadMachineFile(const std::string& path, Machine* machine, std::string* error);

// Every property request a driver received, in order.
struct PropertyRequest {
    std::string device_path;
    bool on_pin_instance = false;  // sent to a created pin rather than the filter
    GUID set{};
    ULONG id = 0;
    ULONG flags = 0;
    ULONG pin_id = 0;  // KSP_PIN requests only
    DWORD in_size = 0;
    DWORD out_size = 0;
};
SIM_CONTROL std::vector<PropertyRequest> PropertyRequests();

// Every pin created with KsCreatePin, in creation order.
struct PinInstanceRecord {
    std::string device_path;
    ULONG pin_id = 0;
    std::vector<uint8_t> connect;     // the connect block as given: KSPIN_CONNECT and data format
    std::vector<KSSTATE> states;      // every state set successfully, in order
    std::vector<uint8_t> consumed;    // every byte the pin played (a capture instance: delivered), in order
    size_t writes = 0;                // IOCTL_KS_WRITE_STREAM requests taken
    size_t completed = 0;             // writes (reads) completed after playing (filling)
    size_t returned = 0;              // writes (reads) handed back by a stop, a close or a cancel
    size_t pending = 0;               // writes (reads) still held
    size_t failed = 0;                // writes (reads) that failed at once or completed with an error
    size_t underruns = 0;             // times it ran dry while running (real-time and virtual clocks)
    bool open = true;
    // Capture instances (created on a capture pin):
    bool capture = false;
    size_t reads = 0;                 // IOCTL_KS_READ_STREAM requests taken
    size_t overruns = 0;              // times its clock produced bytes with no read held, once the reads began
    // Cyclic instances (created for looped streaming on a cyclic pin):
    bool cyclic = false;
    ULONG buffer_size = 0;            // ActualBufferSize of the current buffer; 0 before one is allocated
    ULONG notification_count = 0;     // of the current buffer; 0 for one without notifications
    size_t registered_events = 0;     // notification events registered now
};
SIM_CONTROL std::vector<PinInstanceRecord> PinInstances();

// Virtual clocks: every running Virtual pin plays `milliseconds` worth of its
// format's bytes from the packets it holds, completing each finished packet;
// the hardware of every running Virtual cyclic instance reads that many bytes
// of its buffer.
SIM_CONTROL void AdvanceVirtualClock(DWORD milliseconds);

// Names passed to LoadLibraryA that loaded, in order.
SIM_CONTROL std::vector<std::string> LoadedModules();

// What the simulated assertion report does after printing: end the process
// (the default) or go on, as a user pressing Ignore would.
enum class AssertionAnswer { Abort, Ignore };
SIM_CONTROL void SetAssertionAnswer(AssertionAnswer answer);
struct AssertionRecord {
    std::string expression;
    std::string file;
    unsigned line = 0;
};
SIM_CONTROL std::vector<AssertionRecord> Assertions();

}  // namespace sim
