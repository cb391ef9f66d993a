// The sample copies of the streaming path: the software volume applied while
// copying, and packed 24-bit samples widened to 32-bit containers. Plain
// functions of their arguments, so the packet path, the cyclic-buffer path and
// the benchmarks share one implementation; none of them allocates.
//
// Each copy has vector loops for x86 beside the plain one, and every one
// gives the same bytes: SSE2, the x86 baseline (the 32-bit DLL is built with
// -msse2), and AVX2, chosen at run time where the processor has it and the
// system saves its registers. Other processors run the plain loops.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Copies `cb` bytes of samples of `nBits` container bits (8, 16 or 32)
// scaled by v/256, v in 0 to 255, with arithmetic shifts: 8-bit samples are
// unsigned around 128. Samples may sit at any byte offset and `cb` may be any
// length; a trailing partial sample is copied as it is. Any other container
// size is copied unscaled, and nothing is copied when `cb` is 0 or less. The
// two buffers must not overlap. Unity (255) is the caller's plain memcpy.
void ScaleSamples(BYTE* pDest, const BYTE* pSource, int32_t cb, int32_t nBits, int32_t v);

// Widens packed 24-bit samples to 32-bit containers (the sample in the upper
// three bytes, a zero byte below); returns the bytes written, 0 when
// `cbSource` is 0 or less. A trailing partial sample is widened as far as its
// bytes reach, the bytes it lacks written as zero; nothing past `cbSource` is
// read. The two buffers must not overlap.
int32_t WidenPacked24(BYTE* pDest, const BYTE* pSource, int32_t cbSource);

// The loops that do the work, slowest first.
enum class SampleLoops { Plain, Sse2, Avx2 };

// The fastest loops this build runs on this processor; ScaleSamples and
// WidenPacked24 use them.
SampleLoops FastestSampleLoops();

// ScaleSamples and WidenPacked24 with the loops named, for the tests and
// benchmarks that compare them. Loops beyond FastestSampleLoops() run as it.
void ScaleSamplesWith(SampleLoops loops, BYTE* pDest, const BYTE* pSource, int32_t cb, int32_t nBits, int32_t v);
int32_t WidenPacked24With(SampleLoops loops, BYTE* pDest, const BYTE* pSource, int32_t cbSource);
