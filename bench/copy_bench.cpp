// The player thread's copy into a packet (KSCore::CopyWithVolume) against
// memcpy of the same bytes, at 8, 16 and 32-bit containers, at unity volume
// and at volume 128, for packets of 1 KiB to 64 KiB; and the sample copies'
// SSE2 loops alone. Each benchmark times both copies in turns and reports
// its speed as a fraction of memcpy's ("x_memcpy").
#include <benchmark/benchmark.h>
#include <sim/control.h>

#include <cstring>

#include "engine/kscore.h"
#include "engine/samples.h"
#include "frame/settings.h"
#include "turns.h"

// This program's own access to the engine's copy, through the friend name
// the engine gives its test probes.
struct KSCoreProbe {
    static void SetFormat(KSCore& core, int bits) {
        WAVEFORMATEXTENSIBLE format;
        KSCore::MakeExtensibleFormat(&format, 44100, 2, bits);
        format.Format.wBitsPerSample = static_cast<WORD>(bits);
        core.AdoptFormat(format);
    }
    static void Copy(KSCore& core, BYTE* dest, const BYTE* source, int32_t cb) { core.CopyWithVolume(dest, source, cb); }
};

namespace {

void CopyWithVolume(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const int volume = static_cast<int>(state.range(1));
    const auto cb = static_cast<int32_t>(state.range(2));
    sim::SetHostExecutablePath("/nonexistent/host.exe");
    PluginSettings settings;
    settings.volume_enabled = 1;
    KSCore core(nullptr, nullptr, &settings);
    KSCoreProbe::SetFormat(core, bits);
    core.SetVolume(volume);
    CopyBuffers buffers(cb);
    // Both buffers escape, so no copy is dropped as unread.
    BYTE* pDest = buffers.Dest();
    const BYTE* pSource = buffers.Source();
    benchmark::DoNotOptimize(pDest);
    benchmark::DoNotOptimize(pSource);
    const int repeats = RepeatsFor(cb);
    state.counters["x_memcpy"] = FractionInTurns(
        state, repeats, [&] { KSCoreProbe::Copy(core, pDest, pSource, cb); },
        [&] { std::memcpy(pDest, pSource, static_cast<size_t>(cb)); });
    state.SetBytesProcessed(state.iterations() * repeats * static_cast<int64_t>(cb));
}

void Arguments(benchmark::internal::Benchmark* benchmark) {
    for (int bits : {8, 16, 32}) {
        for (int volume : {255, 128}) {
            for (int kib : {1, 4, 16, 64}) benchmark->Args({bits, volume, kib * 1024});
        }
    }
    benchmark->ArgNames({"bits", "volume", "bytes"});
}
BENCHMARK(CopyWithVolume)->Apply(Arguments)->UseManualTime();

// The SSE2 loops alone, as processors without AVX2 run them: scaling at
// volume 128 (bits 8, 16, 32) and the widening (bits 24) against memcpy of
// the same output bytes.
void Sse2Loops(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const auto cb = static_cast<int32_t>(state.range(1));
    if (FastestSampleLoops() < SampleLoops::Sse2) {
        state.SkipWithError("this build has no SSE2 loops");
        return;
    }
    CopyBuffers buffers(cb);
    BYTE* pDest = buffers.Dest();
    const BYTE* pSource = buffers.Source();
    benchmark::DoNotOptimize(pDest);
    benchmark::DoNotOptimize(pSource);
    const int repeats = RepeatsFor(cb);
    state.counters["x_memcpy"] = FractionInTurns(
        state, repeats,
        [&] {
            if (bits == 24) {
                WidenPacked24With(SampleLoops::Sse2, pDest, pSource, cb / 4 * 3);
            } else {
                ScaleSamplesWith(SampleLoops::Sse2, pDest, pSource, cb, bits, 128);
            }
        },
        [&] { std::memcpy(pDest, pSource, static_cast<size_t>(cb)); });
    state.SetBytesProcessed(state.iterations() * repeats * static_cast<int64_t>(cb));
}
BENCHMARK(Sse2Loops)
    ->ArgNames({"bits", "bytes"})
    ->ArgsProduct({{8, 16, 24, 32}, {4096, 16384}})
    ->UseManualTime();

const char* LoopsName(SampleLoops loops) {
    switch (loops) {
    case SampleLoops::Plain: return "plain";
    case SampleLoops::Sse2: return "SSE2";
    case SampleLoops::Avx2: return "AVX2";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    // Which of the sample copies' loops ran, for the table.
    benchmark::AddCustomContext("sample_loops", LoopsName(FastestSampleLoops()));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
