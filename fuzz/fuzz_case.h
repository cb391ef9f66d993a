// What one input of the driver fuzz target stands for: a simulated machine,
// the plug-in's settings and a host's script of calls. Decode reads it from
// any bytes (missing bytes read as zeros, so every input is a case); Encode
// writes a case back as the bytes Decode reads, so that machine descriptions
// become seed inputs.
#pragma once

#include <sim/machine.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// One host call (or a step of the host's world) in the script.
enum class OpKind : uint8_t {
    Open,       // a: rate, b: channels, c: bits
    Write,      // a: bytes (any int), b: pattern seed; written whatever the writable space says
    Fill,       // a: blocks, b: block size; writes while the writable space takes a block, as a player does
    Pause,      // pause entry with 1
    Resume,     // pause entry with 0
    Close,
    Query,      // a: which of writable space, playing, output time, written time
    Flush,      // a: position in ms
    SetVolume,  // a: volume (any int; 0 to 255 is used)
    SetPan,     // a: balance
    Unplug,     // a: device index: sim::UnplugDevice on its path
    Plug,       // a: device index: sim::PlugDevice
    Wait,       // a: ms of real time for the player thread and the device (below 50, or 600)
    Restart,    // quit and initialise again
    kCount,
};

struct Op {
    OpKind kind = OpKind::Open;
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
};

// The INI the host's folder holds, and the KS layer's debugger trace.
struct Settings {
    bool gapless = false;
    bool logging = false;
    bool volume_enabled = false;
    bool logarithmic_volume = true;
    bool debug_trace = false;  // every KS trace line formatted (threshold 6)
    bool busy_host = false;    // a second host thread queries the plug-in all the while
    int32_t input_buffer_size = 16384;
    int32_t output_buffer_size = 2048;
    int32_t output_buffer_cnt = 2;
    int32_t output_device = -1;  // index of the device whose path is output_device; -1: no key
};

struct Case {
    sim::Machine machine;  // never a real-time clock, never a record or journal file
    Settings settings;
    uint32_t clock_step_ms = 0;  // virtual clocks advance by this much every real millisecond; 0: they stall
    std::vector<Op> script;
};

// Limits of a decoded case, so that one input stays small and quick.
constexpr size_t kMaxDevices = 4;
constexpr size_t kMaxPins = 6;
constexpr size_t kMaxRanges = 8;
constexpr size_t kMaxRules = 6;
constexpr size_t kMaxOps = 32;
constexpr int32_t kMaxWrite = 1 << 18;

// Every byte string is a case.
Case Decode(const uint8_t* data, size_t size);
// The bytes that Decode reads as `c` (after the normalisations a decoded case
// has: lists and texts cut to their limits, clocks never real-time).
std::vector<uint8_t> Encode(const Case& c);

// The bytes of the case `data` stands for with one to three of its fields
// changed: a value, a flag, an item added to or taken from a list, the bytes
// of an answer. Fields keep their places, so a change means what it says.
std::vector<uint8_t> Mutate(const uint8_t* data, size_t size, uint32_t seed);

// A case made from a machine description (record, journal and real-time
// clocks taken out) with one of a few scripts that play a track on it, on
// the device of index `device` (-1: the plug-in's choice, the first).
Case SeedCase(const sim::Machine& machine, int script, int device = -1);
constexpr int kSeedScripts = 5;
// The script whose host stalls mid-track and whose gapless output ends itself.
constexpr int kStallScript = 4;

}  // namespace fuzz
