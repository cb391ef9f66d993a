#include "engine/samples.h"

#include <cstring>

void ScaleSamples(BYTE* pDest, const BYTE* pSource, int32_t cb, int32_t nBits, int32_t v) {
    // Scaling multiplies by v/256 with arithmetic shifts; samples may sit at
    // any byte offset, so they are loaded and stored through memcpy.
    switch (nBits) {
    case 8:
        for (int32_t i = 0; i < cb; ++i) {
            pDest[i] = static_cast<BYTE>(128 + (((static_cast<int32_t>(pSource[i]) - 128) * v) >> 8));
        }
        break;
    case 16:
        for (int32_t i = 0; i + 2 <= cb; i += 2) {
            int16_t sample;
            memcpy(&sample, pSource + i, sizeof(sample));
            const int16_t scaled = static_cast<int16_t>((static_cast<int32_t>(sample) * v) >> 8);
            memcpy(pDest + i, &scaled, sizeof(scaled));
        }
        // A trailing partial sample (a host that wrote half of one) is
        // copied as it is rather than left out.
        memcpy(pDest + (cb & ~1), pSource + (cb & ~1), static_cast<size_t>(cb & 1));
        break;
    case 32:
        for (int32_t i = 0; i + 4 <= cb; i += 4) {
            int32_t sample;
            memcpy(&sample, pSource + i, sizeof(sample));
            // Shift first so the product stays within 32 bits.
            const int32_t scaled = (sample >> 8) * v;
            memcpy(pDest + i, &scaled, sizeof(scaled));
        }
        memcpy(pDest + (cb & ~3), pSource + (cb & ~3), static_cast<size_t>(cb & 3));
        break;
    default:
        // Packed 24-bit samples of the plain format are not scaled.
        memcpy(pDest, pSource, static_cast<size_t>(cb));
        break;
    }
}

int32_t WidenPacked24(BYTE* pDest, const BYTE* pSource, int32_t cbSource) {
    if (cbSource <= 0) return 0;
    const int32_t nWords = (cbSource - 1) / 3 + 1;
    for (int32_t k = 0; k < nWords; ++k) {
        pDest[4 * k + 0] = 0;
        pDest[4 * k + 1] = pSource[3 * k + 0];
        pDest[4 * k + 2] = pSource[3 * k + 1];
        pDest[4 * k + 3] = pSource[3 * k + 2];
    }
    return nWords * 4;
}
