// The host's write into the ring with 24-bit widening, against the plain
// 16-bit write of the same ring bytes (both through KSCore::Write), and the
// widening loop alone against memcpy of its output, for 1 KiB to 64 KiB of
// ring bytes. Each benchmark times both in turns and reports its speed as a
// fraction of the plain one's.
#include <benchmark/benchmark.h>
#include <sim/control.h>

#include <cstring>
#include <vector>

#include "engine/probe.h"
#include "engine/samples.h"
#include "frame/settings.h"
#include "turns.h"

namespace {

std::vector<char> Pattern(size_t n) {
    std::vector<char> bytes(n);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 13);
    return bytes;
}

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
    const int repeats = RepeatsFor(cbRing);
    int failed = 0;
    // The player thread takes nothing without a free packet: each write
    // finds the ring empty at its start, as the one before left it.
    state.counters["x_plain_write"] = FractionInTurns(
        state, repeats,
        [&] {
            KSCoreProbe::MoveEmptyRing(wide, 0);
            failed |= wide.Write(packed.data(), cbPacked);
        },
        [&] {
            KSCoreProbe::MoveEmptyRing(plain, 0);
            failed |= plain.Write(pcm.data(), cbRing);
        });
    if (failed != 0) state.SkipWithError("a write was refused");
    state.SetBytesProcessed(state.iterations() * repeats * static_cast<int64_t>(cbRing));
    KSCoreProbe::CloseWithoutDevice(wide);
    KSCoreProbe::CloseWithoutDevice(plain);
}
BENCHMARK(WideningWrite)->ArgName("ring_bytes")->Arg(1024)->Arg(4096)->Arg(16384)->Arg(65536)->UseManualTime();

void WideningLoop(benchmark::State& state) {
    const auto cbRing = static_cast<int32_t>(state.range(0));
    // The widening reads the first three quarters of what memcpy copies.
    CopyBuffers buffers(cbRing);
    // Both buffers escape, so no copy is dropped as unread.
    BYTE* pDest = buffers.Dest();
    const BYTE* pSource = buffers.Source();
    benchmark::DoNotOptimize(pDest);
    benchmark::DoNotOptimize(pSource);
    const int repeats = RepeatsFor(cbRing);
    state.counters["x_memcpy"] = FractionInTurns(
        state, repeats, [&] { WidenPacked24(pDest, pSource, cbRing / 4 * 3); },
        [&] { std::memcpy(pDest, pSource, static_cast<size_t>(cbRing)); });
    state.SetBytesProcessed(state.iterations() * repeats * static_cast<int64_t>(cbRing));
}
BENCHMARK(WideningLoop)->ArgName("ring_bytes")->Arg(1024)->Arg(4096)->Arg(16384)->Arg(65536)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
