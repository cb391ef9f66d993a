// Fuzz target: the plug-in against simulated KS drivers built from the input.
//
// Each input is a machine (devices, aliases, friendly names, pins with their
// properties, data ranges, raw and falsified answers, failures, pending
// requests, writes that fail or never complete, devices that go away), the
// plug-in's settings and a host's script (fuzz_case.h). The plug-in is driven
// through its module record: initialise, the script, close and quit. What
// must always hold, beside no crash and no sanitizer report:
// - every host call returns: a watchdog ends the process when one takes 30 s;
// - an open that answered 1000 has a pin whose connect block holds the host's
//   format (sim's KsCreatePin took it, so the pin accepted it): a packet pin
//   in RUN; a cyclic pin with a buffer of two frames a half or more and its
//   notification event registered when the buffer has notifications, not
//   started yet (a new one) or running (a gapless track continues it);
// - a failed open, a normal close and quit leave no pin open;
// - every packet pin played a prefix of what the host's taken writes put into
//   it (24-bit audio widened to 32-bit containers when the pin took the
//   extensible format), while the volume is at unity;
// - a cyclic pin never runs again after STOP, and, at unity volume, what its
//   hardware heard is what the player thread may have left in the buffer,
//   however far the clock outran it (cyclic_check.h);
// - quit leaves no handle open, but the events of requests a driver never
//   completed.
#include <sim/control.h>
#include <sim/machine.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cyclic_check.h"
#include "frame/out_quarrow.h"
#include "fuzz_case.h"
#include "ks/irptgt.h"
#include "ks/util.h"
#include "support/device_bytes.h"

namespace {

using Clock = std::chrono::steady_clock;
using test::Bytes;
using test::ConnectFormat;
using test::Pattern;

// A host call that has not returned after this long is a hang.
constexpr std::chrono::seconds kCallLimit{30};
// Once an input has run this long, the rest of its script is skipped; the
// final close and quit still run.
constexpr std::chrono::milliseconds kScriptBudget{1500};
// An end waits up to twice the buffered duration (at most two minutes) for a
// device that plays slowly or not at all. Formats so slow that this exceeds a
// few seconds are not opened on machines whose device may be slow: the wait
// is bounded, only long.
constexpr int64_t kLongestDrainMs = 3000;
// Every byte a cyclic buffer's hardware reads is kept and checked: formats
// whose hardware would read more than this a second (the byte rate times the
// clock's step) are not opened on machines with a cyclic pin.
constexpr int64_t kMostHeardPerSecond = 16 << 20;

[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "driver_fuzzer: ");
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, "\n");
    va_end(args);
    std::abort();
}

// Watches host calls from its own thread and ends the process when one does
// not return in time.
class Watchdog {
public:
    Watchdog() : m_thread([this] { Run(); }) { m_thread.detach(); }
    void Begin(const char* call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_call = call;
        m_since = Clock::now();
    }
    void End() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_call = nullptr;
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait_for(lock, std::chrono::milliseconds(250));
            if (m_call != nullptr && Clock::now() - m_since > kCallLimit) {
                Fail("host call %s did not return within %lld s", m_call,
                     static_cast<long long>(kCallLimit.count()));
            }
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_wake;
    const char* m_call = nullptr;
    Clock::time_point m_since;
    std::thread m_thread;
};

// Plays the machine's virtual clocks: every real millisecond they advance by
// the current input's step (0: they stall, as a device that takes nothing).
class DeviceClock {
public:
    DeviceClock() : m_thread([this] { Run(); }) { m_thread.detach(); }
    void SetStep(uint32_t ms) { m_step = ms; }

private:
    void Run() {
        for (;;) {
            const uint32_t step = m_step;
            if (step != 0) sim::AdvanceVirtualClock(step);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::atomic<uint32_t> m_step{0};
    std::thread m_thread;
};

// A second host thread that calls the query entry points (and sets the
// volume it already has) in a loop, as a player's display does while its
// main thread opens, closes and quits.
class BusyHost {
public:
    explicit BusyHost(OutModule* module) : m_thread([this, module] { Run(module); }) {}
    ~BusyHost() {
        m_stop = true;
        m_thread.join();
    }

private:
    void Run(OutModule* module) {
        while (!m_stop) {
            module->CanWrite();
            module->IsPlaying();
            module->GetOutputTime();
            module->GetWrittenTime();
            module->SetVolume(255);
            module->SetPan(0);
            std::this_thread::yield();
        }
    }
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct World {
    std::string folder;  // the host's folder: INI and trace log
    bool trace = false;  // QUARROW_FUZZ_TRACE set: every call and its answer on stderr
    Watchdog* watchdog = nullptr;
    DeviceClock* clock = nullptr;
};
World g_world;

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) {
    if (!g_world.trace) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, "\n");
    va_end(args);
}

template <class F>
auto HostCall(const char* name, F call) -> decltype(call()) {
    g_world.watchdog->Begin(name);
    struct Done {
        const char* name;
        Clock::time_point start;
        ~Done() {
            g_world.watchdog->End();
            Trace("  %s returned after %lld ms", name,
                  static_cast<long long>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
        }
    } done{name, Clock::now()};
    return call();
}

// Requests the plug-in gave up on because their driver never completed them.
size_t AbandonedRequests() {
    size_t count = 0;
    for (const KsSyncRequest* p = CKsIrpTarget::AbandonedRequests(); p != nullptr; p = p->pNextAbandoned) ++count;
    return count;
}

// What one pin instance was given to play: the bytes of every write taken
// while it was the output.
struct Stream {
    size_t pin = 0;     // index in sim::PinInstances()
    bool widened = false;  // 24-bit samples in 32-bit containers
    Bytes expected;
    Bytes partial;      // widened: the bytes of a sample the writes so far have not finished
    bool cyclic = false;       // a WaveRT pin's cyclic buffer
    uint32_t buffer_size = 0;  // its ActualBufferSize
    uint32_t frame = 0;        // block align of the pin's format
    uint8_t silence = 0;       // 0x80 for 8-bit samples
    bool true_position = false;  // its driver reports the play position as it is
};

class Run {
public:
    explicit Run(const fuzz::Case& c) : m_case(c), m_module(winampGetOutModule()) {}

    void Play() {
        Trace("machine of %zu devices, clock step %u ms, %zu steps", m_case.machine.devices.size(),
              static_cast<unsigned>(m_case.clock_step_ms), m_case.script.size());
        Prepare();
        const size_t handles = sim::OpenHandleCount();
        const size_t abandoned = AbandonedRequests();
        g_world.clock->SetStep(m_case.clock_step_ms);
        Initialise();
        std::optional<BusyHost> busy;
        if (m_case.settings.busy_host) busy.emplace(m_module);
        const Clock::time_point start = Clock::now();
        for (size_t i = 0; i < m_case.script.size(); ++i) {
            if (Clock::now() - start > kScriptBudget) break;
            m_step = i;
            const fuzz::Op& op = m_case.script[i];
            Trace("step %zu: op %d (%d, %d, %d)", i, static_cast<int>(op.kind), op.a, op.b, op.c);
            Do(op);
        }
        m_step = m_case.script.size();
        HostCall("Close", [&] { m_module->Close(); });
        AfterClose();
        HostCall("Quit", [&] { m_module->Quit(); });
        HostCall("the busy host's last calls", [&] { busy.reset(); });
        m_current = -1;
        ExpectNoPinOpen("after quit");
        g_world.clock->SetStep(0);
        CheckStreams();
        // A request its driver never gave back keeps its event for good.
        const size_t kept = AbandonedRequests() - abandoned;
        if (sim::OpenHandleCount() != handles + kept) {
            Fail("quit left %zu handles open (%zu before initialise, %zu requests never completed)",
                 sim::OpenHandleCount(), handles, kept);
        }
        // What the input allocated goes with it, so that libFuzzer's leak
        // check finds nothing to run the input again for.
        sim::Reset();
    }

private:
    void Prepare() {
        sim::Reset();
        sim::SetHostExecutablePath(g_world.folder + "/host.exe");
        const fuzz::Settings& s = m_case.settings;
        std::string ini = "[Quarrow]\r\n";
        auto key = [&ini](const char* name, int value) { ini += std::string(name) + "=" + std::to_string(value) + "\r\n"; };
        key("gapless_enabled", s.gapless);
        key("logging_enabled", s.logging);
        key("volume_enabled", s.volume_enabled);
        key("logarithmic_volume", s.logarithmic_volume);
        key("input_buffer_size", s.input_buffer_size);
        key("output_buffer_size", s.output_buffer_size);
        key("output_buffer_cnt", s.output_buffer_cnt);
        const auto& devices = m_case.machine.devices;
        if (s.output_device >= 0 && static_cast<size_t>(s.output_device) < devices.size()) {
            // A path with a line break or a NUL cannot be an INI value; the
            // part before it is.
            const std::string& path = devices[static_cast<size_t>(s.output_device)].path;
            ini += "output_device=" + path.substr(0, path.find_first_of(std::string("\r\n\0", 3))) + "\r\n";
        }
        std::ofstream(g_world.folder + "/host.ini", std::ios::binary | std::ios::trunc) << ini;
        SetDebugTraceThreshold(s.debug_trace ? 6 : 0);
        sim::SetMachine(m_case.machine);
        // A virtual clock plays at most its step times the format's rate, and
        // not at all with step 0; an immediate one plays every write at once,
        // but reads a cyclic buffer at the format's rate.
        m_mayBeSlow = false;
        m_hasCyclic = false;
        for (const sim::Device& device : devices) {
            for (const sim::Pin& pin : device.pins) {
                const bool cyclic = pin.streaming == sim::Streaming::Cyclic;
                m_hasCyclic = m_hasCyclic || cyclic;
                m_mayBeSlow = m_mayBeSlow || pin.never_complete_writes || pin.clock == sim::Clock::Virtual || cyclic;
            }
        }
    }

    void Initialise() {
        m_module->hMainWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10010));
        m_module->hDllInstance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x20020));
        HostCall("Init", [&] { m_module->Init(); });
    }

    // Bytes an end may wait for: the ring (enlarged for 24-bit packets) and
    // every packet, or the largest cyclic buffer the plug-in keeps.
    int64_t MostBuffered(int64_t byteRate, int64_t frame) const {
        const fuzz::Settings& s = m_case.settings;
        const int64_t packet = std::max<int64_t>(s.output_buffer_size / 1024, 2) * 1024;
        const int64_t packets = std::min<int64_t>(std::max(s.output_buffer_cnt, 2), 8);
        const int64_t ring = std::max<int64_t>(std::max<int64_t>(s.input_buffer_size / 1024, 4) * 1024,
                                               (2 * (packet / 3) * 4 + 1023) / 1024 * 1024);
        return ring + std::max(packets * packet, LargestCyclicBuffer(packets * packet, byteRate, frame));
    }

    // The largest buffer a cyclic pin of the machine gives this format that
    // the plug-in keeps: it asks for its packets, at least 20 ms of the
    // format, and refuses more than 16 times that or 64 MiB. 0 without one.
    int64_t LargestCyclicBuffer(int64_t packets, int64_t byteRate, int64_t frame) const {
        constexpr int64_t kMost = int64_t{64} << 20;
        const int64_t least = (byteRate * 20 / 1000 + frame - 1) / frame * frame;
        int64_t request = std::max(packets, least);
        if (request > kMost) request = kMost / frame * frame;
        int64_t largest = 0;
        for (const sim::Device& device : m_case.machine.devices) {
            for (const sim::Pin& pin : device.pins) {
                if (pin.streaming != sim::Streaming::Cyclic) continue;
                const int64_t align = std::max<int64_t>(pin.buffer_align, 1);
                const int64_t actual = std::min<int64_t>((request + align - 1) / align * align, pin.max_buffer);
                if (actual <= 16 * request && actual <= kMost) largest = std::max(largest, actual);
            }
        }
        return largest;
    }

    // The byte rate of the format the engine builds for these arguments, or
    // 0 when they make none: values of 0 or less, or sizes that overflow the
    // format's fields.
    static int64_t ByteRate(int32_t rate, int32_t channels, int32_t bits) {
        const int64_t block = Block(channels, bits);
        if (block == 0 || rate <= 0 || block * rate > 0xFFFFFFFFll) return 0;
        return block * rate;
    }

    // The block align of that format, or 0.
    static int64_t Block(int32_t channels, int32_t bits) {
        if (channels <= 0 || bits <= 0) return 0;
        const int64_t container = bits == 24 ? 32 : (static_cast<int64_t>(bits) + 7) / 8 * 8;
        const int64_t block = container * channels / 8;
        if (container > 0xFFFF || channels > 0xFFFF || block > 0xFFFF) return 0;
        return block;
    }

    // An open refused for its arguments alone leaves the open output as it
    // was: no wave format, 20 bits, or 24 bits on other than 1 or 2 channels.
    static bool RefusedUnseen(int32_t rate, int32_t channels, int32_t bits) {
        return ByteRate(rate, channels, bits) == 0 || bits == 20 || (bits == 24 && channels != 1 && channels != 2);
    }

    void Do(const fuzz::Op& op) {
        switch (op.kind) {
            case fuzz::OpKind::Open:
                Open(op.a, op.b, op.c);
                break;
            case fuzz::OpKind::Write:
                Write(op.a, op.b);
                break;
            case fuzz::OpKind::Fill:
                for (int32_t i = 0; i < op.a; ++i) {
                    const int32_t space = HostCall("CanWrite", [&] { return m_module->CanWrite(); });
                    if (op.b <= 0 || space < op.b) break;
                    Write(op.b, static_cast<int32_t>(m_writes));
                }
                break;
            case fuzz::OpKind::Pause:
                HostCall("Pause(1)", [&] { return m_module->Pause(1); });
                break;
            case fuzz::OpKind::Resume:
                HostCall("Pause(0)", [&] { return m_module->Pause(0); });
                break;
            case fuzz::OpKind::Close:
                HostCall("Close", [&] { m_module->Close(); });
                AfterClose();
                break;
            case fuzz::OpKind::Query:
                switch (op.a % 4) {
                    case 0: HostCall("CanWrite", [&] { return m_module->CanWrite(); }); break;
                    case 1: HostCall("IsPlaying", [&] { return m_module->IsPlaying(); }); break;
                    case 2: HostCall("GetOutputTime", [&] { return m_module->GetOutputTime(); }); break;
                    default: HostCall("GetWrittenTime", [&] { return m_module->GetWrittenTime(); }); break;
                }
                break;
            case fuzz::OpKind::Flush:
                HostCall("Flush", [&] { m_module->Flush(op.a); });
                break;
            case fuzz::OpKind::SetVolume:
                if (op.a >= 0 && op.a <= 254 && m_case.settings.volume_enabled) m_unity = false;
                HostCall("SetVolume", [&] { m_module->SetVolume(op.a); });
                break;
            case fuzz::OpKind::SetPan:
                HostCall("SetPan", [&] { m_module->SetPan(op.a); });
                break;
            case fuzz::OpKind::Unplug:
            case fuzz::OpKind::Plug: {
                const auto& devices = m_case.machine.devices;
                if (devices.empty()) break;
                const std::string& path = devices[static_cast<size_t>(op.a) % devices.size()].path;
                if (op.kind == fuzz::OpKind::Unplug) {
                    sim::UnplugDevice(path);
                } else {
                    sim::PlugDevice(path);
                }
                break;
            }
            case fuzz::OpKind::Wait:
                std::this_thread::sleep_for(std::chrono::milliseconds(op.a));
                break;
            case fuzz::OpKind::Restart:
                HostCall("Quit", [&] { m_module->Quit(); });
                m_current = -1;
                ExpectNoPinOpen("after quit");
                Initialise();
                break;
            case fuzz::OpKind::kCount:
                break;
        }
    }

    void Open(int32_t rate, int32_t channels, int32_t bits) {
        const int64_t byteRate = ByteRate(rate, channels, bits);
        if (m_mayBeSlow && byteRate > 0 &&
            MostBuffered(byteRate, Block(channels, bits)) * 2 * 1000 / byteRate > kLongestDrainMs) {
            Trace("open %d Hz, %d channels, %d bits: skipped, too slow for a device that may be slow", rate,
                  channels, bits);
            return;
        }
        if (m_hasCyclic && byteRate * std::max<int64_t>(m_case.clock_step_ms, 1) > kMostHeardPerSecond) {
            Trace("open %d Hz, %d channels, %d bits: skipped, a cyclic buffer's hardware would read too much", rate,
                  channels, bits);
            return;
        }
        const size_t before = sim::PinInstances().size();
        const int result = HostCall("Open", [&] { return m_module->Open(rate, channels, bits); });
        Trace("open %d Hz, %d channels, %d bits: %d", rate, channels, bits, result);
        const std::vector<sim::PinInstanceRecord> pins = sim::PinInstances();
        if (result == -1) {
            if (RefusedUnseen(rate, channels, bits)) {
                if (pins.size() != before) Fail("step %zu: an open refused for its arguments created a pin", m_step);
                return;
            }
            m_current = -1;
            ExpectNoPinOpen("after a failed open");
            return;
        }
        if (result != 1000) Fail("step %zu: open answered %d", m_step, result);
        const bool created = pins.size() > before;
        if (created) {
            const sim::PinInstanceRecord& pin = pins.back();
            const WAVEFORMATEXTENSIBLE format = ConnectFormat(pin);
            Stream stream;
            stream.pin = pins.size() - 1;
            stream.widened = format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
                             format.Samples.wValidBitsPerSample == 24;
            stream.cyclic = pin.cyclic;
            stream.buffer_size = pin.buffer_size;
            stream.frame = format.Format.nBlockAlign;
            stream.silence = format.Format.wBitsPerSample == 8 ? 0x80 : 0x00;
            stream.true_position = TruePosition(pin);
            m_streams.push_back(std::move(stream));
            m_current = static_cast<int>(m_streams.size() - 1);
        } else if (m_current < 0) {
            Fail("step %zu: open answered 1000 but created no pin and none was open", m_step);
        }
        // A gapless track starts on a sample of its own.
        m_streams[static_cast<size_t>(m_current)].partial.clear();
        const sim::PinInstanceRecord& pin = pins[m_streams[static_cast<size_t>(m_current)].pin];
        const KSSTATE state = pin.states.empty() ? KSSTATE_STOP : pin.states.back();
        if (pin.cyclic) {
            // The hardware starts once the player thread has put the host's
            // first audio into the buffer, which a new pin has not had yet;
            // a gapless track continues it running.
            const uint32_t frame = m_streams[static_cast<size_t>(m_current)].frame;
            if (!pin.open || (!pin.states.empty() && (created || state != KSSTATE_RUN))) {
                Fail("step %zu: open answered 1000 but its cyclic pin is %s in state %d", m_step,
                     pin.open ? "open" : "closed", pin.states.empty() ? -1 : static_cast<int>(state));
            }
            if (pin.buffer_size / 2 < 2 * frame) {
                Fail("step %zu: open answered 1000 with a cyclic buffer of %u bytes for frames of %u bytes", m_step,
                     static_cast<unsigned>(pin.buffer_size), static_cast<unsigned>(frame));
            }
            if (pin.registered_events != (pin.notification_count != 0 ? 1u : 0u)) {
                Fail("step %zu: open answered 1000 with a cyclic buffer of %u notifications and %zu events registered",
                     m_step, static_cast<unsigned>(pin.notification_count), pin.registered_events);
            }
        } else if (!pin.open || state != KSSTATE_RUN || pin.states.empty()) {
            Fail("step %zu: open answered 1000 but its pin is %s in state %d", m_step, pin.open ? "open" : "closed",
                 pin.states.empty() ? -1 : static_cast<int>(state));
        }
        CheckFormat(pin, rate, channels, bits);
    }

    // The connect block holds the host's format: extensible, or the plain
    // one the engine offers second.
    void CheckFormat(const sim::PinInstanceRecord& pin, int32_t rate, int32_t channels, int32_t bits) {
        const WAVEFORMATEXTENSIBLE format = ConnectFormat(pin);
        const bool extensible = format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
        const int32_t container = bits == 24 ? (extensible ? 32 : 24) : (bits + 7) / 8 * 8;
        const bool valid = extensible ? format.Samples.wValidBitsPerSample == bits : format.Format.wFormatTag == WAVE_FORMAT_PCM;
        if (static_cast<int32_t>(format.Format.nSamplesPerSec) != rate || format.Format.nChannels != channels ||
            format.Format.wBitsPerSample != container || !valid) {
            Fail("step %zu: open of %d Hz, %d channels, %d bits runs a pin with tag %u, %u Hz, %u channels, %u bits, %u valid",
                 m_step, rate, channels, bits, format.Format.wFormatTag, static_cast<unsigned>(format.Format.nSamplesPerSec),
                 format.Format.nChannels, format.Format.wBitsPerSample, format.Samples.wValidBitsPerSample);
        }
    }

    void Write(int32_t size, int32_t seed) {
        const size_t length = static_cast<size_t>(std::clamp(size, 0, fuzz::kMaxWrite));
        // A cyclic pin's hearing is checked against bytes that tell silence,
        // the buffer's fill and stray bytes apart, and do not repeat.
        const bool cyclic = m_current >= 0 && m_streams[static_cast<size_t>(m_current)].cyclic && m_unity;
        const uint32_t key = static_cast<uint32_t>(seed) * 7919u + m_writes++;
        const Bytes data = cyclic ? fuzz::StreamBytes(std::max<size_t>(length, 1), (uint64_t{m_writes} << 32) | key)
                                  : Pattern(std::max<size_t>(length, 1), key);
        const int32_t cb = size > fuzz::kMaxWrite ? fuzz::kMaxWrite : size;
        const int result = HostCall("Write", [&] { return m_module->Write(reinterpret_cast<const char*>(data.data()), cb); });
        Trace("write %d bytes: %d", cb, result);
        if (result == 1) return;  // not taken
        if (result != 0) Fail("step %zu: write answered %d", m_step, result);
        if (cb <= 0) return;
        if (m_current < 0) Fail("step %zu: a write of %d bytes was taken with no output open", m_step, cb);
        Stream& stream = m_streams[static_cast<size_t>(m_current)];
        if (!stream.widened) {
            stream.expected.insert(stream.expected.end(), data.begin(), data.begin() + cb);
            return;
        }
        // Each sample as 00 b0 b1 b2, once its last byte has come; a sample
        // split across writes is completed by the next one.
        stream.partial.insert(stream.partial.end(), data.begin(), data.begin() + cb);
        const size_t whole = stream.partial.size() / 3 * 3;
        test::AppendWidened24(&stream.expected, stream.partial.data(), whole);
        stream.partial.erase(stream.partial.begin(), stream.partial.begin() + static_cast<std::ptrdiff_t>(whole));
    }

    // Whether the driver of a pin instance reports its play position as it
    // is: no position fault and no rule over KSPROPSETID_Audio, on every
    // device of its path (two devices may share one).
    bool TruePosition(const sim::PinInstanceRecord& instance) const {
        for (const sim::Device& device : m_case.machine.devices) {
            if (device.path != instance.device_path || instance.pin_id >= device.pins.size()) continue;
            const sim::Pin& pin = device.pins[instance.pin_id];
            if (pin.position_fault != sim::PositionFault::None) return false;
            for (const sim::PropertyRule& rule : pin.rules) {
                if (std::memcmp(&rule.set, &KSPROPSETID_Audio, sizeof(GUID)) == 0) return false;
            }
        }
        return true;
    }

    void CheckCyclic(const Stream& stream, const sim::PinInstanceRecord& pin) {
        // Its position went back to 0 at STOP: a second run would play the
        // buffer from its start under the player thread's feet.
        bool stopped = false;
        for (const KSSTATE state : pin.states) {
            if (stopped && state == KSSTATE_RUN) Fail("cyclic pin instance %zu ran again after STOP", stream.pin);
            stopped = stopped || state == KSSTATE_STOP;
        }
        if (pin.buffer_size != stream.buffer_size) {
            Fail("cyclic pin instance %zu had its buffer of %u bytes replaced by one of %u", stream.pin,
                 static_cast<unsigned>(stream.buffer_size), static_cast<unsigned>(pin.buffer_size));
        }
        if (!m_unity) return;
        fuzz::CyclicHearing hearing;
        hearing.heard = &pin.consumed;
        hearing.stream = &stream.expected;
        hearing.buffer_size = stream.buffer_size;
        hearing.frame = stream.frame;
        hearing.silence = stream.silence;
        hearing.true_position = stream.true_position;
        const std::string fault = fuzz::CheckCyclicHearing(hearing);
        if (!fault.empty()) {
            Fail("cyclic pin instance %zu (buffer of %u bytes, frames of %u, %zu bytes heard, %zu given): %s", stream.pin,
                 static_cast<unsigned>(stream.buffer_size), static_cast<unsigned>(stream.frame), pin.consumed.size(),
                 stream.expected.size(), fault.c_str());
        }
    }

    void AfterClose() {
        // In gapless mode the output plays on into the next track.
        if (m_case.settings.gapless) return;
        m_current = -1;
        ExpectNoPinOpen("after a close");
    }

    void ExpectNoPinOpen(const char* when) {
        const std::vector<sim::PinInstanceRecord> pins = sim::PinInstances();
        for (size_t i = 0; i < pins.size(); ++i) {
            if (pins[i].open) Fail("step %zu: pin instance %zu is still open %s", m_step, i, when);
        }
    }

    void CheckStreams() {
        const std::vector<sim::PinInstanceRecord> pins = sim::PinInstances();
        std::vector<bool> fed(pins.size(), false);
        for (const Stream& stream : m_streams) {
            fed[stream.pin] = true;
            const Bytes& played = pins[stream.pin].consumed;
            Trace("pin instance %zu played %zu of %zu bytes", stream.pin, played.size(), stream.expected.size());
            if (stream.cyclic) {
                CheckCyclic(stream, pins[stream.pin]);
                continue;
            }
            if (!m_unity) continue;
            if (played.size() > stream.expected.size()) {
                Fail("pin instance %zu played %zu bytes of %zu written", stream.pin, played.size(),
                     stream.expected.size());
            }
            const auto mismatch = std::mismatch(played.begin(), played.end(), stream.expected.begin());
            if (mismatch.first != played.end()) {
                Fail("pin instance %zu played byte %zu as %02x where the host wrote %02x (%zu played, %zu written)",
                     stream.pin, static_cast<size_t>(mismatch.first - played.begin()), *mismatch.first,
                     *mismatch.second, played.size(), stream.expected.size());
            }
        }
        // A pin that no open answered 1000 for was given nothing.
        for (size_t i = 0; i < pins.size(); ++i) {
            if (!fed[i] && (pins[i].writes != 0 || !pins[i].consumed.empty())) {
                Fail("pin instance %zu of no successful open took %zu writes", i, pins[i].writes);
            }
        }
    }

    const fuzz::Case& m_case;
    OutModule* m_module;
    bool m_mayBeSlow = false;  // a device may play slower than the format's rate
    bool m_hasCyclic = false;  // a pin of the machine is a WaveRT pin
    bool m_unity = true;       // no volume other than 255 was applied
    size_t m_step = 0;         // script step being run, for messages
    uint32_t m_writes = 0;     // writes issued, for distinct patterns
    std::vector<Stream> m_streams;
    int m_current = -1;        // stream of the open output, or -1
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The host's folder: the INI is named after the executable up to its
    // first '.', so the folder must have none.
    char pattern[] = "/tmp/quarrow-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) Fail("cannot create a folder under /tmp");
    g_world.folder = pattern;
    g_world.trace = std::getenv("QUARROW_FUZZ_TRACE") != nullptr;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(g_world.folder, ignored);
    });
    g_world.watchdog = new Watchdog;
    g_world.clock = new DeviceClock;
    // A request a driver never completes costs the plug-in's bound, twice
    // when nothing takes it back: shortened, so such machines run as fast
    // as the others.
    CKsIrpTarget::s_dwPendingMs = 40;
    CKsIrpTarget::s_dwCancelMs = 20;
    return 0;
}

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

// Mostly changes that keep the input's structure (a rule's flag, a range's
// bits, one more pin); now and then libFuzzer's own byte-level ones, which
// bring in its dictionary and the values it saw compared.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
    if (seed % 4 == 0) return LLVMFuzzerMutate(data, size, max_size);
    const std::vector<uint8_t> mutated = fuzz::Mutate(data, size, seed);
    if (mutated.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
    std::memcpy(data, mutated.data(), mutated.size());
    return mutated.size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Case c = fuzz::Decode(data, size);
    Run(c).Play();
    return 0;
}
