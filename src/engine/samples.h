// The sample copies of the streaming path: the software volume applied while
// copying, and packed 24-bit samples widened to 32-bit containers. Plain
// functions of their arguments, so the packet path, the cyclic-buffer path and
// the benchmarks share one implementation; none of them allocates.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Copies `cb` bytes of samples of `nBits` container bits (8, 16 or 32)
// scaled by v/256, v in 0 to 255, with arithmetic shifts: 8-bit samples are
// unsigned around 128. Samples may sit at any byte offset; a trailing partial
// sample is copied as it is. Any other container size is copied unscaled.
void ScaleSamples(BYTE* pDest, const BYTE* pSource, int32_t cb, int32_t nBits, int32_t v);

// Widens packed 24-bit samples to 32-bit containers (the sample in the upper
// three bytes, a zero byte below); returns the bytes written. A trailing
// partial sample is widened as far as its bytes reach.
int32_t WidenPacked24(BYTE* pDest, const BYTE* pSource, int32_t cbSource);
