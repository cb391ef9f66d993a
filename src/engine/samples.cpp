#include "engine/samples.h"

#include <cstring>

// The vector loops need GCC's or clang's x86 intrinsics and SSE2 as the
// build's baseline; anything else builds the plain loops alone.
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__)) && defined(__SSE2__)
#define QUARROW_X86_LOOPS 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define QUARROW_X86_LOOPS 0
#endif

namespace {

// The plain loops, one sample at a time: the whole copy where there are no
// vector loops, and the last few samples after them. Samples may sit at any
// byte offset, so wider ones are loaded and stored through memcpy.

void Scale8Plain(BYTE* pDest, const BYTE* pSource, int32_t nSamples, int32_t v) {
    for (int32_t i = 0; i < nSamples; ++i) {
        pDest[i] = static_cast<BYTE>(128 + (((static_cast<int32_t>(pSource[i]) - 128) * v) >> 8));
    }
}

void Scale16Plain(BYTE* pDest, const BYTE* pSource, int32_t nSamples, int32_t v) {
    for (int32_t i = 0; i < nSamples; ++i) {
        int16_t sample;
        memcpy(&sample, pSource + 2 * i, sizeof(sample));
        const int16_t scaled = static_cast<int16_t>((static_cast<int32_t>(sample) * v) >> 8);
        memcpy(pDest + 2 * i, &scaled, sizeof(scaled));
    }
}

void Scale32Plain(BYTE* pDest, const BYTE* pSource, int32_t nSamples, int32_t v) {
    for (int32_t i = 0; i < nSamples; ++i) {
        int32_t sample;
        memcpy(&sample, pSource + 4 * i, sizeof(sample));
        // Shift first so the product stays within 32 bits.
        const int32_t scaled = (sample >> 8) * v;
        memcpy(pDest + 4 * i, &scaled, sizeof(scaled));
    }
}

void Widen24Plain(BYTE* pDest, const BYTE* pSource, int32_t nSamples) {
    for (int32_t k = 0; k < nSamples; ++k) {
        pDest[4 * k + 0] = 0;
        pDest[4 * k + 1] = pSource[3 * k + 0];
        pDest[4 * k + 2] = pSource[3 * k + 1];
        pDest[4 * k + 3] = pSource[3 * k + 2];
    }
}

#if QUARROW_X86_LOOPS

// The vector loops work on whole vectors from the start of the buffers, with
// unaligned loads and stores, and return how far they got (source bytes for
// scaling, samples for widening); they never read or write past the length
// they are given. Each gives exactly the plain loop's result:
// - 8-bit: flipping the top bit makes the samples signed (x = s - 128); each
//   goes to the upper byte of a 16-bit lane (x * 256), whose signed high
//   product with v is (x * v) >> 8. The results lie in -128 to 127, so
//   packing them back to bytes never saturates.
// - 16-bit: the signed high product of x and v * 256 is (x * v) >> 8. From
//   v = 128 up, v * 256 does not fit a signed 16-bit lane and is taken as
//   v * 256 - 65536, whose high product is exactly x less: x is added back.
// - 32-bit: (x >> 8) * v fits 32 bits, so the low half of any product of the
//   two is the result.

int32_t Scale8Sse2(BYTE* pDest, const BYTE* pSource, int32_t cb, int32_t v) {
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i volume = _mm_set1_epi16(static_cast<short>(v));
    const __m128i zero = _mm_setzero_si128();
    int32_t i = 0;
    for (; cb - i >= 16; i += 16) {
        const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pSource + i)), bias);
        const __m128i lo = _mm_mulhi_epi16(_mm_unpacklo_epi8(zero, x), volume);
        const __m128i hi = _mm_mulhi_epi16(_mm_unpackhi_epi8(zero, x), volume);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pDest + i), _mm_xor_si128(_mm_packs_epi16(lo, hi), bias));
    }
    return i;
}

int32_t Scale16Sse2(BYTE* pDest, const BYTE* pSource, int32_t cb, int32_t v) {
    const __m128i factor = _mm_set1_epi16(static_cast<short>(v < 128 ? v * 256 : v * 256 - 65536));
    const __m128i addBack = _mm_set1_epi16(static_cast<short>(v < 128 ? 0 : -1));
    int32_t i = 0;
    for (; cb - i >= 16; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSource + i));
        const __m128i scaled = _mm_add_epi16(_mm_mulhi_epi16(x, factor), _mm_and_si128(x, addBack));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pDest + i), scaled);
    }
    return i;
}

int32_t Scale32Sse2(BYTE* pDest, const BYTE* pSource, int32_t cb, int32_t v) {
    // SSE2 multiplies 32-bit lanes only in pairs, into 64 bits: the even lanes
    // and the odd ones apart, their low halves put back in order.
    const __m128i volume = _mm_set1_epi32(v);
    int32_t i = 0;
    for (; cb - i >= 16; i += 16) {
        const __m128i x = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pSource + i)), 8);
        const __m128i even = _mm_mul_epu32(x, volume);
        const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(x, 32), volume);
        const __m128i scaled = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                                  _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pDest + i), scaled);
    }
    return i;
}

int32_t Widen24Sse2(BYTE* pDest, const BYTE* pSource, int32_t cbSource) {
    // Four samples (12 bytes) per step: bytes 0-5 go to the lower 64 bits and
    // 6-11 to the upper, and in each half the two samples shift up into place.
    // A step reads 16 bytes.
    const __m128i first = _mm_set1_epi64x(0xFFFFFF);
    const __m128i second = _mm_set1_epi64x(0xFFFFFF000000);
    int32_t n = 0;
    for (; cbSource - 3 * n >= 16; n += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSource + 3 * n));
        const __m128i pairs = _mm_unpacklo_epi64(x, _mm_srli_si128(x, 6));
        const __m128i wide = _mm_or_si128(_mm_slli_epi64(_mm_and_si128(pairs, first), 8),
                                          _mm_slli_epi64(_mm_and_si128(pairs, second), 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pDest + 4 * n), wide);
    }
    return n;
}

// The AVX2 loops are the SSE2 ones on 32 bytes (unpacking and packing stay
// within each 16-byte half, so the order holds), two vectors a step, which
// nearly doubles their speed; the SSE2 loops take what is left. They run
// only where SystemRunsAvx2 says so, and keep every vector in a register:
// GCC cannot align a stack slot to 32 bytes on 64-bit Windows.
#define QUARROW_AVX2 __attribute__((target("avx2")))

QUARROW_AVX2 int32_t Scale8Avx2(BYTE* pDest, const BYTE* pSource, int32_t cb, int32_t v) {
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i volume = _mm256_set1_epi16(static_cast<short>(v));
    const __m256i zero = _mm256_setzero_si256();
    int32_t i = 0;
    for (; cb - i >= 64; i += 64) {
        for (int32_t k = 0; k < 64; k += 32) {
            const __m256i x = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pSource + i + k)), bias);
            const __m256i lo = _mm256_mulhi_epi16(_mm256_unpacklo_epi8(zero, x), volume);
            const __m256i hi = _mm256_mulhi_epi16(_mm256_unpackhi_epi8(zero, x), volume);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pDest + i + k), _mm256_xor_si256(_mm256_packs_epi16(lo, hi), bias));
        }
    }
    return i;
}

QUARROW_AVX2 int32_t Scale16Avx2(BYTE* pDest, const BYTE* pSource, int32_t cb, int32_t v) {
    const __m256i factor = _mm256_set1_epi16(static_cast<short>(v < 128 ? v * 256 : v * 256 - 65536));
    const __m256i addBack = _mm256_set1_epi16(static_cast<short>(v < 128 ? 0 : -1));
    int32_t i = 0;
    for (; cb - i >= 64; i += 64) {
        for (int32_t k = 0; k < 64; k += 32) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pSource + i + k));
            const __m256i scaled = _mm256_add_epi16(_mm256_mulhi_epi16(x, factor), _mm256_and_si256(x, addBack));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pDest + i + k), scaled);
        }
    }
    return i;
}

QUARROW_AVX2 int32_t Scale32Avx2(BYTE* pDest, const BYTE* pSource, int32_t cb, int32_t v) {
    const __m256i volume = _mm256_set1_epi32(v);
    int32_t i = 0;
    for (; cb - i >= 64; i += 64) {
        for (int32_t k = 0; k < 64; k += 32) {
            const __m256i x = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pSource + i + k)), 8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pDest + i + k), _mm256_mullo_epi32(x, volume));
        }
    }
    return i;
}

QUARROW_AVX2 int32_t Widen24Avx2(BYTE* pDest, const BYTE* pSource, int32_t cbSource) {
    // Eight samples (24 bytes) per vector: source bytes 0-15 go to the lower
    // half and 12-27 to the upper, and each half's first four samples are
    // shuffled into place above a zero byte (index -128 writes zero). A
    // step of two vectors reads 56 bytes.
    const __m256i halves = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    const __m256i places = _mm256_setr_epi8(-128, 0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11,
                                            -128, 0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11);
    int32_t n = 0;
    for (; cbSource - 3 * n >= 56; n += 16) {
        for (int32_t k = 0; k < 16; k += 8) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pSource + 3 * (n + k)));
            const __m256i wide = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(x, halves), places);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pDest + 4 * (n + k)), wide);
        }
    }
    return n;
}

// AVX2 needs the processor's AVX and AVX2 and a system that saves the
// 32-byte registers on a thread switch: XGETBV enabled (OSXSAVE) and the XMM
// and YMM state bits set in XCR0.
bool SystemRunsAvx2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const unsigned osxsave = 1u << 27, avx = 1u << 28;
    if ((ecx & osxsave) == 0 || (ecx & avx) == 0) return false;
    unsigned xcr0 = 0, xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    if ((xcr0 & 6u) != 6u) return false;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & (1u << 5)) != 0;
}

#endif  // QUARROW_X86_LOOPS

SampleLoops Usable(SampleLoops loops) {
    const SampleLoops fastest = FastestSampleLoops();
    return loops > fastest ? fastest : loops;
}

}  // namespace

SampleLoops FastestSampleLoops() {
#if QUARROW_X86_LOOPS
    static const SampleLoops fastest = SystemRunsAvx2() ? SampleLoops::Avx2 : SampleLoops::Sse2;
    return fastest;
#else
    return SampleLoops::Plain;
#endif
}

void ScaleSamplesWith(SampleLoops loops, BYTE* pDest, const BYTE* pSource, int32_t cb, int32_t nBits, int32_t v) {
    if (cb <= 0) return;
    if (nBits != 8 && nBits != 16 && nBits != 32) {
        // Packed 24-bit samples of the plain format are not scaled.
        memcpy(pDest, pSource, static_cast<size_t>(cb));
        return;
    }
    loops = Usable(loops);
    int32_t cbDone = 0;
#if QUARROW_X86_LOOPS
    // AVX2 takes 64 bytes a step, SSE2 then what is left of 16.
    if (loops == SampleLoops::Avx2) {
        cbDone = nBits == 8 ? Scale8Avx2(pDest, pSource, cb, v)
                 : nBits == 16 ? Scale16Avx2(pDest, pSource, cb, v)
                               : Scale32Avx2(pDest, pSource, cb, v);
    }
    if (loops != SampleLoops::Plain) {
        BYTE* const d = pDest + cbDone;
        const BYTE* const s = pSource + cbDone;
        const int32_t cbLeft = cb - cbDone;
        cbDone += nBits == 8 ? Scale8Sse2(d, s, cbLeft, v)
                  : nBits == 16 ? Scale16Sse2(d, s, cbLeft, v)
                                : Scale32Sse2(d, s, cbLeft, v);
    }
#endif
    const int32_t cbSample = nBits / 8;
    const int32_t nLeft = (cb - cbDone) / cbSample;
    BYTE* const d = pDest + cbDone;
    const BYTE* const s = pSource + cbDone;
    switch (nBits) {
    case 8: Scale8Plain(d, s, nLeft, v); break;
    case 16: Scale16Plain(d, s, nLeft, v); break;
    default: Scale32Plain(d, s, nLeft, v); break;
    }
    // A trailing partial sample (a host that wrote half of one) is copied as
    // it is rather than left out.
    const int32_t cbWhole = cbDone + nLeft * cbSample;
    memcpy(pDest + cbWhole, pSource + cbWhole, static_cast<size_t>(cb - cbWhole));
}

void ScaleSamples(BYTE* pDest, const BYTE* pSource, int32_t cb, int32_t nBits, int32_t v) {
    ScaleSamplesWith(FastestSampleLoops(), pDest, pSource, cb, nBits, v);
}

int32_t WidenPacked24With(SampleLoops loops, BYTE* pDest, const BYTE* pSource, int32_t cbSource) {
    if (cbSource <= 0) return 0;
    loops = Usable(loops);
    const int32_t nWhole = cbSource / 3;
    int32_t nDone = 0;
#if QUARROW_X86_LOOPS
    if (loops == SampleLoops::Avx2) nDone = Widen24Avx2(pDest, pSource, cbSource);
    if (loops != SampleLoops::Plain) nDone += Widen24Sse2(pDest + 4 * nDone, pSource + 3 * nDone, cbSource - 3 * nDone);
#endif
    Widen24Plain(pDest + 4 * nDone, pSource + 3 * nDone, nWhole - nDone);
    const int32_t cbPartial = cbSource - 3 * nWhole;
    if (cbPartial == 0) return 4 * nWhole;
    BYTE* const pLast = pDest + 4 * nWhole;
    const BYTE* const pRest = pSource + 3 * nWhole;
    pLast[0] = 0;
    pLast[1] = pRest[0];
    pLast[2] = cbPartial > 1 ? pRest[1] : 0;
    pLast[3] = 0;
    return 4 * nWhole + 4;
}

int32_t WidenPacked24(BYTE* pDest, const BYTE* pSource, int32_t cbSource) {
    return WidenPacked24With(FastestSampleLoops(), pDest, pSource, cbSource);
}
