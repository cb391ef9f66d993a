// The player thread's copy into a packet (KSCore::CopyWithVolume) against
// memcpy of the same bytes, at 8, 16 and 32-bit containers, at unity volume
// and at volume 128, for packets of 1 KiB to 64 KiB. Each benchmark times
// both copies in turns and reports its speed as a fraction of memcpy's
// ("x_memcpy"), so a busy machine slows both alike.
#include <benchmark/benchmark.h>
#include <sim/control.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "engine/kscore.h"
#include "engine/samples.h"
#include "frame/settings.h"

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

using Clock = std::chrono::steady_clock;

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
    std::vector<BYTE> source(static_cast<size_t>(cb));
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<BYTE>(i * 2654435761u >> 13);
    std::vector<BYTE> dest(static_cast<size_t>(cb));
    // Both buffers escape, so no copy is dropped as unread.
    BYTE* pDest = dest.data();
    const BYTE* pSource = source.data();
    benchmark::DoNotOptimize(pDest);
    benchmark::DoNotOptimize(pSource);
    // Enough copies per turn that the clock's own cost does not count.
    const int repeats = static_cast<int>(std::max<int32_t>(1, (1 << 20) / cb));
    Clock::duration copy{};
    Clock::duration plain{};
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < repeats; ++i) {
            KSCoreProbe::Copy(core, pDest, pSource, cb);
            benchmark::ClobberMemory();
        }
        const auto middle = Clock::now();
        for (int i = 0; i < repeats; ++i) {
            std::memcpy(pDest, pSource, static_cast<size_t>(cb));
            benchmark::ClobberMemory();
        }
        const auto end = Clock::now();
        copy += middle - start;
        plain += end - middle;
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    state.SetBytesProcessed(state.iterations() * repeats * static_cast<int64_t>(cb));
    state.counters["x_memcpy"] = std::chrono::duration<double>(plain).count() / std::chrono::duration<double>(copy).count();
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
