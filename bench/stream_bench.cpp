// The whole streaming path as a host drives it: the built library loaded by
// path, writes through its module record, a simulated render device.
//
// - HostToImmediateDevice: 44.1 kHz/16/2 audio written in 576-frame blocks as
//   fast as the writable space allows, to a device that plays every packet at
//   once; seconds of audio per wall second, and bytes per second as a
//   fraction of memcpy's in the same turns ("x_memcpy").
// - WakeUps: the player thread's wake-ups (a wait for the wake event that
//   blocked) and packet waits (a wait for a free packet that blocked), per
//   packet and per host write, counted, not timed, on an immediate device and
//   on a real-time one.
// - CpuPerMinute: process and player-thread CPU seconds per minute of audio
//   on a real-time clock sped up 20 times, with the host waiting 10 ms
//   whenever it may not write, as a player does.
// - RealTimePath: a track played at the format's own rate (clock_scale 1)
//   with the default settings, on a packet pin and on a cyclic-buffer
//   (WaveRT) pin with and without notifications: the player thread's
//   wake-ups (every wait that blocked, ended by a signal or its time-out) per
//   half of the device's buffer, over the whole track and in steady play,
//   before the hardware started and during the close; process, player-thread and host-thread
//   CPU seconds per minute of audio (the rest is sim's simulated device);
//   and the buffer's duration (the latency the settings give).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sim/control.h>
#include <sim/machine.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/module_record.h"

namespace {

// Counted by the waits below, for the thread the plug-in created only.
std::atomic<uint64_t> g_wakeups{0};       // wake-event waits that blocked and were signalled
std::atomic<uint64_t> g_passes{0};        // wake-event waits in all
std::atomic<uint64_t> g_packet_waits{0};  // waits for a packet that blocked
std::atomic<uint64_t> g_sleeps{0};        // waits of any kind that blocked, then ended
std::atomic<double> g_thread_cpu{0};      // CPU seconds of player threads that ended
thread_local bool t_player = false;

struct Start {
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
};

DWORD WINAPI PlayerStart(LPVOID parameter) {
    const Start start = *static_cast<Start*>(parameter);
    delete static_cast<Start*>(parameter);
    t_player = true;
    const DWORD result = start.routine(start.parameter);
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    double seconds = g_thread_cpu.load();
    while (!g_thread_cpu.compare_exchange_weak(seconds, seconds + cpu.tv_sec + cpu.tv_nsec / 1e9)) {
    }
    return result;
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The plug-in's calls reach these first (the program exports them); each
// hands on to sim's own. Every event the player thread waits on is a
// manual-reset one, so a look with no time-out first changes nothing.
extern "C" {

HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack, LPTHREAD_START_ROUTINE routine, LPVOID parameter,
                    DWORD flags, LPDWORD id) {
    static const auto next = Next<decltype(&CreateThread)>("CreateThread");
    return next(attributes, stack, PlayerStart, new Start{routine, parameter}, flags, id);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    static const auto next = Next<decltype(&WaitForSingleObject)>("WaitForSingleObject");
    if (!t_player || milliseconds == 0) return next(handle, milliseconds);
    ++g_passes;
    if (next(handle, 0) == WAIT_OBJECT_0) return WAIT_OBJECT_0;
    const DWORD result = next(handle, milliseconds);
    ++g_sleeps;
    if (result == WAIT_OBJECT_0) ++g_wakeups;
    return result;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all, DWORD milliseconds) {
    static const auto next = Next<decltype(&WaitForMultipleObjects)>("WaitForMultipleObjects");
    if (!t_player || milliseconds == 0) return next(count, handles, all, milliseconds);
    const DWORD now = next(count, handles, all, 0);
    if (now != WAIT_TIMEOUT) return now;
    ++g_packet_waits;
    const DWORD result = next(count, handles, all, milliseconds);
    ++g_sleeps;
    return result;
}

}  // extern "C"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 44100;
constexpr int kFrame = 4;  // 16-bit stereo
constexpr size_t kBlock = 576 * kFrame;

// The default machine's packet device with its pin's clock.
sim::Machine PacketMachine(sim::Clock clock, double scale) {
    sim::Machine machine = sim::DefaultMachine();
    machine.devices[0].pins[0].clock = clock;
    machine.devices[0].pins[0].clock_scale = scale;
    return machine;
}

class Plugin {
public:
    explicit Plugin(sim::Clock clock, double scale = 1.0) : Plugin(PacketMachine(clock, scale)) {}
    explicit Plugin(const sim::Machine& machine) {
        char folder[] = "/tmp/quarrow-bench-XXXXXX";
        if (mkdtemp(folder)) m_folder = folder;
        std::ofstream(m_folder + "/host.ini") << "[Quarrow]\r\n";
        sim::Reset();  // forgets the pins of earlier runs
        sim::SetHostExecutablePath(m_folder + "/host.exe");
        sim::SetMachine(machine);
        m_library = dlopen(QUARROW_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!m_library) return;
        auto get = reinterpret_cast<host::GetModuleFunction>(dlsym(m_library, "winampGetOutModule"));
        record = get ? get() : nullptr;
        if (!record) return;
        record->hMainWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10010));
        record->hDllInstance = reinterpret_cast<HINSTANCE>(m_library);
        record->Init();
    }
    ~Plugin() {
        if (record) record->Quit();
        if (m_library) dlclose(m_library);
        std::string command = "rm -rf '" + m_folder + "'";
        if (!m_folder.empty() && std::system(command.c_str()) != 0) std::abort();
        sim::SetHostExecutablePath("");
    }
    // Writes `pcm` in 576-frame blocks; between refusals the host yields, or
    // waits 10 ms as a player does, and calls `waited` after each wait.
    // Returns the writes taken.
    uint64_t Write(const std::vector<uint8_t>& pcm, bool player_waits, const std::function<void()>& waited = nullptr) {
        uint64_t writes = 0;
        for (size_t at = 0; at < pcm.size();) {
            const int n = static_cast<int>(std::min(kBlock, pcm.size() - at));
            if (record->CanWrite() >= n && record->Write(reinterpret_cast<const char*>(pcm.data() + at), n) == 0) {
                at += static_cast<size_t>(n);
                ++writes;
            } else if (player_waits) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (waited) waited();
            } else {
                std::this_thread::yield();
            }
        }
        return writes;
    }
    static uint64_t Packets() {
        uint64_t packets = 0;
        for (const sim::PinInstanceRecord& pin : sim::PinInstances()) packets += pin.writes;
        return packets;
    }

    host::ModuleRecord* record = nullptr;

private:
    std::string m_folder;
    void* m_library = nullptr;
};

std::vector<uint8_t> Audio(double seconds) {
    std::vector<uint8_t> pcm(static_cast<size_t>(seconds * kRate) * kFrame);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 2654435761u >> 11);
    return pcm;
}

void HostToImmediateDevice(benchmark::State& state) {
    Plugin plugin(sim::Clock::Immediate);
    if (!plugin.record || plugin.record->Open(kRate, 2, 16, -1, -1) != 1000) {
        state.SkipWithError("the plug-in does not open");
        return;
    }
    const std::vector<uint8_t> pcm = Audio(10);
    std::vector<uint8_t> ring(65536);
    Clock::duration host{};
    Clock::duration plain{};
    for (auto _ : state) {
        const auto start = Clock::now();
        plugin.Write(pcm, false);
        const auto middle = Clock::now();
        // The same bytes in the same blocks, copied into a ring of the same size.
        for (size_t at = 0; at < pcm.size(); at += kBlock) {
            const size_t n = std::min(kBlock, pcm.size() - at);
            std::memcpy(ring.data() + at % (ring.size() - kBlock), pcm.data() + at, n);
            benchmark::ClobberMemory();
        }
        const auto end = Clock::now();
        host += middle - start;
        plain += end - middle;
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    plugin.record->Close();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pcm.size()));
    state.counters["audio_s_per_s"] = benchmark::Counter(10.0 * static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate);
    state.counters["x_memcpy"] = std::chrono::duration<double>(plain).count() / std::chrono::duration<double>(host).count();
}
BENCHMARK(HostToImmediateDevice)->UseManualTime()->Unit(benchmark::kMillisecond);

void WakeUps(benchmark::State& state) {
    const bool real_time = state.range(0) != 0;
    const std::vector<uint8_t> pcm = Audio(real_time ? 20 : 60);
    uint64_t writes = 0;
    uint64_t packets = 0;
    uint64_t wakeups = 0;
    uint64_t packet_waits = 0;
    uint64_t passes = 0;
    for (auto _ : state) {
        // 20 seconds of audio in a second on the real-time clock.
        Plugin plugin(real_time ? sim::Clock::RealTime : sim::Clock::Immediate, 20.0);
        if (!plugin.record || plugin.record->Open(kRate, 2, 16, -1, -1) != 1000) {
            state.SkipWithError("the plug-in does not open");
            return;
        }
        const uint64_t wakeups_before = g_wakeups, waits_before = g_packet_waits, passes_before = g_passes;
        writes += plugin.Write(pcm, true);
        plugin.record->Close();
        packets += Plugin::Packets();
        wakeups += g_wakeups - wakeups_before;
        packet_waits += g_packet_waits - waits_before;
        passes += g_passes - passes_before;
    }
    state.counters["wakeups_per_packet"] = static_cast<double>(wakeups) / static_cast<double>(packets);
    state.counters["wakeups_per_write"] = static_cast<double>(wakeups) / static_cast<double>(writes);
    state.counters["packet_waits_per_packet"] = static_cast<double>(packet_waits) / static_cast<double>(packets);
    state.counters["passes_per_packet"] = static_cast<double>(passes) / static_cast<double>(packets);
    state.counters["writes_per_packet"] = static_cast<double>(writes) / static_cast<double>(packets);
}
BENCHMARK(WakeUps)->Arg(0)->Arg(1)->ArgName("real_time")->Iterations(1)->Unit(benchmark::kMillisecond);

double ThreadCpu() {
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    return static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
}

double ProcessCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void CpuPerMinute(benchmark::State& state) {
    const double scale = 20.0;
    const std::vector<uint8_t> pcm = Audio(60);
    double process = 0;
    double thread = 0;
    int minutes = 0;
    for (auto _ : state) {
        const double cpu_before = ProcessCpu();
        const double thread_before = g_thread_cpu;
        {
            Plugin plugin(sim::Clock::RealTime, scale);
            if (!plugin.record || plugin.record->Open(kRate, 2, 16, -1, -1) != 1000) {
                state.SkipWithError("the plug-in does not open");
                return;
            }
            plugin.Write(pcm, true);
            plugin.record->Close();
        }  // quit: the player thread ends and reports its CPU time
        process += ProcessCpu() - cpu_before;
        thread += g_thread_cpu - thread_before;
        ++minutes;
    }
    state.counters["cpu_s_per_audio_min"] = process / minutes;
    state.counters["player_cpu_s_per_audio_min"] = thread / minutes;
    state.counters["clock_scale"] = scale;
}
BENCHMARK(CpuPerMinute)->Iterations(2)->Unit(benchmark::kMillisecond);

enum Path : int64_t { kPackets, kCyclicNotified, kCyclicLooking };

// One render device at real time, clock_scale 1: the default machine's packet
// device, or a WaveRT device whose cyclic pin has notifications or not.
sim::Machine RealTimeMachine(Path path) {
    if (path == kPackets) return PacketMachine(sim::Clock::RealTime, 1.0);
    sim::Machine machine;
    machine.devices.push_back(sim::CyclicRenderDevice(
        "\\\\?\\root#media#0000#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\wavert", "Bench WaveRT"));
    sim::Pin& pin = machine.devices[0].pins[0];
    pin.clock = sim::Clock::RealTime;
    pin.clock_scale = 1.0;
    pin.notifications = path == kCyclicNotified;
    return machine;
}

// What the device has played so far, and whether it has started.
struct DeviceNow {
    bool started = false;
    uint64_t played = 0;
};
DeviceNow LookAtDevice() {
    const std::vector<sim::PinInstanceRecord> pins = sim::PinInstances();
    if (pins.empty()) return {};
    return {!pins[0].states.empty() && pins[0].states[0] == KSSTATE_RUN, pins[0].consumed.size()};
}

void RealTimePath(benchmark::State& state) {
    const auto path = static_cast<Path>(state.range(0));
    constexpr double kSeconds = 8.0;
    // Steady play: from the first to the seventh second of the host's writing.
    constexpr auto kSteadyFrom = std::chrono::seconds(1);
    constexpr auto kSteadyTo = std::chrono::seconds(7);
    const std::vector<uint8_t> pcm = Audio(kSeconds);
    uint64_t sleeps = 0;
    uint64_t steady_sleeps = 0;
    uint64_t start_sleeps = 0;
    uint64_t close_sleeps = 0;
    double halves = 0;
    double steady_halves = 0;
    double close_halves = 0;
    double process = 0;
    double thread = 0;
    double host = 0;
    double buffer_ms = 0;
    int runs = 0;
    for (auto _ : state) {
        const double cpu_before = ProcessCpu();
        const double thread_before = g_thread_cpu;
        const double host_before = ThreadCpu();
        uint64_t buffer = 0;
        uint64_t played = 0;
        {
            Plugin plugin(RealTimeMachine(path));
            if (!plugin.record || plugin.record->Open(kRate, 2, 16, -1, -1) != 1000) {
                state.SkipWithError("the plug-in does not open");
                return;
            }
            const uint64_t sleeps_before = g_sleeps;
            const auto opened = Clock::now();
            // Looks at the device while the host waits: until the hardware
            // starts, and once at each end of the steady stretch.
            bool started = false;
            DeviceNow from{}, to{};
            uint64_t sleeps_from = 0, sleeps_to = 0;
            plugin.Write(pcm, true, [&] {
                const auto since = Clock::now() - opened;
                if (!started && (started = LookAtDevice().started)) start_sleeps += g_sleeps - sleeps_before;
                if (sleeps_from == 0 && since >= kSteadyFrom) {
                    sleeps_from = g_sleeps;
                    from = LookAtDevice();
                } else if (sleeps_to == 0 && since >= kSteadyTo) {
                    sleeps_to = g_sleeps;
                    to = LookAtDevice();
                }
            });
            const DeviceNow closing = LookAtDevice();
            const uint64_t sleeps_closing = g_sleeps;
            plugin.record->Close();
            sleeps += g_sleeps - sleeps_before;
            close_sleeps += g_sleeps - sleeps_closing;
            const std::vector<sim::PinInstanceRecord> pins = sim::PinInstances();
            if (pins.size() != 1 || pins[0].cyclic != (path != kPackets) || sleeps_to == 0) {
                state.SkipWithError("the track did not play on one pin of the kind asked for");
                return;
            }
            // Measured on a play that went right: the track heard whole and
            // first (a cyclic buffer plays silence after it).
            const std::vector<uint8_t>& heard = pins[0].consumed;
            if (heard.size() < pcm.size() || !std::equal(pcm.begin(), pcm.end(), heard.begin())) {
                state.SkipWithError("the device did not hear the track as the host wrote it");
                return;
            }
            // The device's buffer: the cyclic buffer, or every packet of the
            // default settings (8 of 8 KiB).
            buffer = pins[0].cyclic ? pins[0].buffer_size : 8 * 8192;
            played = pins[0].consumed.size();
            steady_sleeps += sleeps_to - sleeps_from;
            steady_halves += static_cast<double>(to.played - from.played) / (static_cast<double>(buffer) / 2);
            close_halves += static_cast<double>(played - closing.played) / (static_cast<double>(buffer) / 2);
        }  // quit: the player thread ends and reports its CPU time
        process += ProcessCpu() - cpu_before;
        thread += g_thread_cpu - thread_before;
        host += ThreadCpu() - host_before;
        halves += static_cast<double>(played) / (static_cast<double>(buffer) / 2);
        buffer_ms = static_cast<double>(buffer) * 1000.0 / (kRate * kFrame);
        ++runs;
    }
    const double minutes = runs * kSeconds / 60.0;
    state.counters["wakeups_per_half"] = static_cast<double>(sleeps) / halves;
    state.counters["wakeups"] = static_cast<double>(sleeps) / runs;
    state.counters["halves"] = halves / runs;
    state.counters["steady_wakeups_per_half"] = static_cast<double>(steady_sleeps) / steady_halves;
    state.counters["steady_wakeups"] = static_cast<double>(steady_sleeps) / runs;
    state.counters["steady_halves"] = steady_halves / runs;
    state.counters["wakeups_before_start"] = static_cast<double>(start_sleeps) / runs;
    state.counters["close_wakeups"] = static_cast<double>(close_sleeps) / runs;
    state.counters["close_halves"] = close_halves / runs;
    state.counters["cpu_s_per_audio_min"] = process / minutes;
    state.counters["player_cpu_s_per_audio_min"] = thread / minutes;
    state.counters["host_cpu_s_per_audio_min"] = host / minutes;
    state.counters["buffer_ms"] = buffer_ms;
    state.counters["track_s"] = kSeconds;
}
BENCHMARK(RealTimePath)
    ->Arg(kPackets)
    ->Arg(kCyclicNotified)
    ->Arg(kCyclicLooking)
    ->ArgName("path")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
