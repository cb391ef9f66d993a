// Times a copy against its reference in turns: each iteration runs the one
// `repeats` times, then the other, so a busy machine slows both alike. The
// benchmark's own time is the measured copy's.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

// A source and a destination of `cb` bytes each in one block, both on 64-byte
// lines, the destination half a page away from the source modulo 4 KiB: where
// two buffers happen to land decides whether stores and the loads after them
// seem to collide in the processor (same address bits below 4 KiB), which can
// halve memcpy's speed. Placed alike in every benchmark, the turns compare
// like with like.
class CopyBuffers {
public:
    explicit CopyBuffers(int64_t cb)
        : m_block(static_cast<size_t>(cb + (cb + 4095) / 4096 * 4096 + 2048 + 64)) {
        const auto base = reinterpret_cast<uintptr_t>(m_block.data());
        const size_t first = static_cast<size_t>((64 - base % 64) % 64);
        m_pSource = m_block.data() + first;
        m_pDest = m_pSource + (cb + 4095) / 4096 * 4096 + 2048;
        for (int64_t i = 0; i < cb; ++i) m_pSource[i] = static_cast<unsigned char>(static_cast<uint64_t>(i) * 2654435761u >> 13);
    }
    unsigned char* Source() { return m_pSource; }
    unsigned char* Dest() { return m_pDest; }

private:
    std::vector<unsigned char> m_block;
    unsigned char* m_pSource;
    unsigned char* m_pDest;
};

// Enough calls per turn that the clock's own cost does not count.
inline int RepeatsFor(int64_t cb) { return static_cast<int>(std::max<int64_t>(1, (int64_t{1} << 20) / cb)); }

// Returns how fast `measured` ran as a fraction of `reference`: the
// reference's total time over the measured one's. Each call is followed by
// ClobberMemory, so no copy is dropped as unread.
template <typename Measured, typename Reference>
double FractionInTurns(benchmark::State& state, int repeats, Measured measured, Reference reference) {
    using Clock = std::chrono::steady_clock;
    Clock::duration measuredTime{};
    Clock::duration referenceTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < repeats; ++i) {
            measured();
            benchmark::ClobberMemory();
        }
        const auto middle = Clock::now();
        for (int i = 0; i < repeats; ++i) {
            reference();
            benchmark::ClobberMemory();
        }
        const auto end = Clock::now();
        measuredTime += middle - start;
        referenceTime += end - middle;
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    return std::chrono::duration<double>(referenceTime).count() / std::chrono::duration<double>(measuredTime).count();
}
