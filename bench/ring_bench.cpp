// The host's write into the ring with 24-bit widening, against the plain
// 16-bit write of the same ring bytes (both through KSCore::Write), and the
// widening loop alone against memcpy of its output, for 1 KiB to 64 KiB of
// ring bytes. Each benchmark times both in turns and reports its speed as a
// fraction of the plain one's, so a busy machine slows both alike.
#include <benchmark/benchmark.h>
#include <sim/control.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "engine/probe.h"
#include "engine/samples.h"
#include "frame/settings.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::vector<char> Pattern(size_t n) {
    std::vector<char> bytes(n);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 13);
    return bytes;
}

// Enough writes or copies per turn that the clock's own cost does not count.
int Repeats(int32_t cb) { return static_cast<int>(std::max<int32_t>(1, (1 << 20) / cb)); }

void WideningWrite(benchmark::State& state) {
    const auto cbRing = static_cast<int32_t>(state.range(0));
    const int32_t cbPacked = cbRing / 4 * 3;
    sim::SetHostExecutablePath("/nonexistent/host.exe");
    PluginSettings settings;
    KSCore wide(nullptr, nullptr, &settings);
    KSCore plain(nullptr, nullptr, &settings);
    KSCoreProbe::OpenWithoutDevice(wide, TestFormat(44100, 2, 24));
    KSCoreProbe::OpenWithoutDevice(plain, TestFormat(44100, 2, 16));
    const std::vector<char> packed = Pattern(static_cast<size_t>(cbPacked));
    const std::vector<char> pcm = Pattern(static_cast<size_t>(cbRing));
    const int repeats = Repeats(cbRing);
    Clock::duration widening{};
    Clock::duration copying{};
    int failed = 0;
    for (auto _ : state) {
        // The player thread takes nothing without a free packet: each write
        // finds the ring empty at its start, as the one before left it.
        const auto start = Clock::now();
        for (int i = 0; i < repeats; ++i) {
            KSCoreProbe::MoveEmptyRing(wide, 0);
            failed |= wide.Write(packed.data(), cbPacked);
        }
        const auto middle = Clock::now();
        for (int i = 0; i < repeats; ++i) {
            KSCoreProbe::MoveEmptyRing(plain, 0);
            failed |= plain.Write(pcm.data(), cbRing);
        }
        const auto end = Clock::now();
        widening += middle - start;
        copying += end - middle;
        state.SetIterationTime(Seconds(middle - start));
    }
    if (failed != 0) state.SkipWithError("a write was refused");
    state.SetBytesProcessed(state.iterations() * repeats * static_cast<int64_t>(cbRing));
    state.counters["x_plain_write"] = Seconds(copying) / Seconds(widening);
    KSCoreProbe::CloseWithoutDevice(wide);
    KSCoreProbe::CloseWithoutDevice(plain);
}
BENCHMARK(WideningWrite)->ArgName("ring_bytes")->Arg(1024)->Arg(4096)->Arg(16384)->Arg(65536)->UseManualTime();

void WideningLoop(benchmark::State& state) {
    const auto cbRing = static_cast<int32_t>(state.range(0));
    const int32_t cbPacked = cbRing / 4 * 3;
    // The widening reads the first three quarters of what memcpy copies.
    const std::vector<char> source = Pattern(static_cast<size_t>(cbRing));
    std::vector<BYTE> dest(static_cast<size_t>(cbRing));
    // Both buffers escape, so no copy is dropped as unread.
    BYTE* pDest = dest.data();
    const BYTE* pSource = reinterpret_cast<const BYTE*>(source.data());
    benchmark::DoNotOptimize(pDest);
    benchmark::DoNotOptimize(pSource);
    const int repeats = Repeats(cbRing);
    Clock::duration widening{};
    Clock::duration copying{};
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < repeats; ++i) {
            WidenPacked24(pDest, pSource, cbPacked);
            benchmark::ClobberMemory();
        }
        const auto middle = Clock::now();
        for (int i = 0; i < repeats; ++i) {
            std::memcpy(pDest, pSource, static_cast<size_t>(cbRing));
            benchmark::ClobberMemory();
        }
        const auto end = Clock::now();
        widening += middle - start;
        copying += end - middle;
        state.SetIterationTime(Seconds(middle - start));
    }
    state.SetBytesProcessed(state.iterations() * repeats * static_cast<int64_t>(cbRing));
    state.counters["x_memcpy"] = Seconds(copying) / Seconds(widening);
}
BENCHMARK(WideningLoop)->ArgName("ring_bytes")->Arg(1024)->Arg(4096)->Arg(16384)->Arg(65536)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
