// The sample copies, software volume and 24-bit widening: every set of loops
// this processor runs, against plain reference loops kept here, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/samples.h"

namespace {

// Every set of loops that runs here, plain first.
std::vector<SampleLoops> LoopsHere() {
    std::vector<SampleLoops> loops{SampleLoops::Plain};
    if (FastestSampleLoops() >= SampleLoops::Sse2) loops.push_back(SampleLoops::Sse2);
    if (FastestSampleLoops() >= SampleLoops::Avx2) loops.push_back(SampleLoops::Avx2);
    return loops;
}

const char* Name(SampleLoops loops) {
    switch (loops) {
    case SampleLoops::Plain: return "plain";
    case SampleLoops::Sse2: return "SSE2";
    case SampleLoops::Avx2: return "AVX2";
    }
    return "?";
}

// The reference: little-endian samples and a division by 256 that rounds
// towards minus infinity, as the shifts of the copies always have.
int64_t FloorDiv256(int64_t x) { return x >= 0 ? x / 256 : -((-x + 255) / 256); }

std::vector<BYTE> ScaledByReference(const BYTE* pSource, int32_t cb, int nBits, int v) {
    // Other containers and a trailing partial sample stay as they are.
    std::vector<BYTE> out(pSource, pSource + cb);
    if (nBits == 8) {
        for (int32_t i = 0; i < cb; ++i) out[i] = static_cast<BYTE>(128 + FloorDiv256((pSource[i] - 128) * v));
    } else if (nBits == 16 || nBits == 32) {
        const int32_t cbSample = nBits / 8;
        const int64_t range = int64_t{1} << nBits;
        for (int32_t i = 0; i + cbSample <= cb; i += cbSample) {
            int64_t x = 0;
            for (int b = 0; b < cbSample; ++b) x |= static_cast<int64_t>(pSource[i + b]) << (8 * b);
            if (x >= range / 2) x -= range;
            const int64_t y = nBits == 16 ? FloorDiv256(x * v) : FloorDiv256(x) * v;
            for (int b = 0; b < cbSample; ++b) out[i + b] = static_cast<BYTE>(static_cast<uint64_t>(y) >> (8 * b));
        }
    }
    return out;
}

// Each packed sample as a zero byte below its three; a partial one's missing
// bytes are zero.
std::vector<BYTE> WidenedByReference(const BYTE* pSource, int32_t cb) {
    std::vector<BYTE> out;
    for (int32_t i = 0; i < cb; i += 3) {
        out.push_back(0);
        for (int32_t b = 0; b < 3; ++b) out.push_back(i + b < cb ? pSource[i + b] : 0);
    }
    return out;
}

// Empty when the bytes match; otherwise the first that differs.
std::string FirstDifference(const std::vector<BYTE>& expected, const BYTE* actual) {
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != actual[i]) {
            char text[96];
            snprintf(text, sizeof(text), "byte %zu is 0x%02X, expected 0x%02X", i, actual[i], expected[i]);
            return text;
        }
    }
    return "";
}

// Random bytes, a quarter of them the extremes of a byte, a sign or a sample.
std::vector<BYTE> TestBytes(size_t n, uint32_t seed) {
    static const BYTE kExtremes[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFE, 0xFF};
    std::mt19937 random(seed);
    std::vector<BYTE> bytes(n);
    for (BYTE& byte : bytes) {
        const uint32_t r = random();
        byte = (r & 3) == 0 ? kExtremes[(r >> 2) % 7] : static_cast<BYTE>(r >> 8);
    }
    return bytes;
}

// Lengths in bytes: every short one, past a vector or two with odd tails,
// and a few longer ones.
std::vector<int32_t> TestLengths() {
    std::vector<int32_t> lengths;
    for (int32_t cb = 0; cb <= 100; ++cb) lengths.push_back(cb);
    for (int32_t cb : {127, 128, 129, 255, 256, 257, 1021, 1022, 1023, 1024, 1025, 1026, 1027}) lengths.push_back(cb);
    return lengths;
}

constexpr BYTE kUntouched = 0xA5;

// Every volume (both host volume curves map into 0 to 255) on every 8-bit
// and 16-bit sample value, at every position in a vector for 8-bit, and on
// the extremes and random 32-bit samples.
TEST(SampleCopies, EveryVolumeScalesEverySampleAsTheReference) {
    std::string names;
    for (SampleLoops loops : LoopsHere()) names += std::string(names.empty() ? "" : ", ") + Name(loops);
    printf("[ LOOPS    ] compared here: %s\n", names.c_str());

    std::vector<BYTE> bytes8;
    for (int shift = 0; shift < 32; ++shift) {
        for (int value = 0; value < 256; ++value) bytes8.push_back(static_cast<BYTE>(value + shift));
    }
    std::vector<BYTE> bytes16;
    for (int value = 0; value < 65536; ++value) {
        bytes16.push_back(static_cast<BYTE>(value));
        bytes16.push_back(static_cast<BYTE>(value >> 8));
    }
    const int64_t extremes32[] = {INT32_MIN, INT32_MIN + 1, INT32_MIN + 255, INT32_MIN + 256, -65536, -257, -256,
                                  -255,      -1,            0,               1,               255,    256,  257,
                                  65535,     0x7FFFFF00,    INT32_MAX - 256, INT32_MAX - 255, INT32_MAX};
    std::vector<BYTE> bytes32;
    // 19 extremes, 9 times over: each at every position of an 8-sample vector.
    for (int pass = 0; pass < 9; ++pass) {
        for (int64_t x : extremes32) {
            for (int b = 0; b < 4; ++b) bytes32.push_back(static_cast<BYTE>(static_cast<uint64_t>(x) >> (8 * b)));
        }
    }
    const std::vector<BYTE> random32 = TestBytes(16384, 32);
    bytes32.insert(bytes32.end(), random32.begin(), random32.end());

    const struct {
        int nBits;
        const std::vector<BYTE>& source;
    } containers[] = {{8, bytes8}, {16, bytes16}, {32, bytes32}};
    for (const auto& container : containers) {
        const auto cb = static_cast<int32_t>(container.source.size());
        std::vector<BYTE> out(container.source.size());
        for (int v = 0; v <= 255; ++v) {
            const std::vector<BYTE> expected = ScaledByReference(container.source.data(), cb, container.nBits, v);
            for (SampleLoops loops : LoopsHere()) {
                ScaleSamplesWith(loops, out.data(), container.source.data(), cb, container.nBits, v);
                ASSERT_EQ("", FirstDifference(expected, out.data()))
                    << container.nBits << "-bit, volume " << v << ", " << Name(loops) << " loops";
            }
        }
    }
}

// Source and destination at any offset from a vector's alignment, any
// length: the destination holds the reference's bytes and nothing around
// them changes. The source is allocated to its last byte, so reading past it
// is caught under AddressSanitizer.
TEST(SampleCopies, ScalingAtAnyOffsetAndLengthWritesExactlyItsBytes) {
    const std::vector<BYTE> pool = TestBytes(4096, 7);
    const std::vector<int32_t> lengths = TestLengths();
    int nCase = 0;
    for (int nBits : {8, 16, 24, 32}) {
        for (SampleLoops loops : LoopsHere()) {
            for (int32_t srcOffset = 0; srcOffset < 16; ++srcOffset) {
                for (int32_t dstOffset = 0; dstOffset < 16; ++dstOffset) {
                    for (int32_t cb : lengths) {
                        // The volume and the place in the pool move on from case to case.
                        const int v = (nCase * 37) % 256;
                        const size_t start = static_cast<size_t>(nCase * 13) % (pool.size() - 1100);
                        ++nCase;
                        std::vector<BYTE> source(static_cast<size_t>(srcOffset + cb));
                        std::copy(pool.begin() + static_cast<std::ptrdiff_t>(start),
                                  pool.begin() + static_cast<std::ptrdiff_t>(start + source.size()), source.begin());
                        std::vector<BYTE> dest(static_cast<size_t>(dstOffset + cb + 32), kUntouched);

                        ScaleSamplesWith(loops, dest.data() + dstOffset, source.data() + srcOffset, cb, nBits, v);

                        std::vector<BYTE> expected(static_cast<size_t>(dstOffset), kUntouched);
                        const std::vector<BYTE> scaled = ScaledByReference(source.data() + srcOffset, cb, nBits, v);
                        expected.insert(expected.end(), scaled.begin(), scaled.end());
                        expected.resize(dest.size(), kUntouched);
                        ASSERT_EQ("", FirstDifference(expected, dest.data()))
                            << nBits << "-bit, " << Name(loops) << " loops, source offset " << srcOffset
                            << ", destination offset " << dstOffset << ", " << cb << " bytes, volume " << v;
                    }
                }
            }
        }
    }
}

TEST(SampleCopies, WideningAtAnyOffsetAndLengthWritesExactlyItsBytes) {
    const std::vector<BYTE> pool = TestBytes(4096, 24);
    const std::vector<int32_t> lengths = TestLengths();
    int nCase = 0;
    for (SampleLoops loops : LoopsHere()) {
        for (int32_t srcOffset = 0; srcOffset < 16; ++srcOffset) {
            for (int32_t dstOffset = 0; dstOffset < 16; ++dstOffset) {
                for (int32_t cb : lengths) {
                    const size_t start = static_cast<size_t>(nCase++ * 13) % (pool.size() - 1100);
                    std::vector<BYTE> source(static_cast<size_t>(srcOffset + cb));
                    std::copy(pool.begin() + static_cast<std::ptrdiff_t>(start),
                              pool.begin() + static_cast<std::ptrdiff_t>(start + source.size()), source.begin());
                    std::vector<BYTE> dest(static_cast<size_t>(dstOffset + (cb + 2) / 3 * 4 + 32), kUntouched);

                    const int32_t cbWritten = WidenPacked24With(loops, dest.data() + dstOffset, source.data() + srcOffset, cb);

                    std::vector<BYTE> expected(static_cast<size_t>(dstOffset), kUntouched);
                    const std::vector<BYTE> wide = WidenedByReference(source.data() + srcOffset, cb);
                    expected.insert(expected.end(), wide.begin(), wide.end());
                    expected.resize(dest.size(), kUntouched);
                    const std::string where = std::string(Name(loops)) + " loops, source offset " +
                                              std::to_string(srcOffset) + ", destination offset " +
                                              std::to_string(dstOffset) + ", " + std::to_string(cb) + " bytes";
                    ASSERT_EQ(static_cast<int32_t>(wide.size()), cbWritten) << where;
                    ASSERT_EQ("", FirstDifference(expected, dest.data())) << where;
                }
            }
        }
    }
}

TEST(SampleCopies, EmptyOrNegativeLengthsTouchNothing) {
    const std::vector<BYTE> source = TestBytes(64, 1);
    for (SampleLoops loops : LoopsHere()) {
        for (int32_t cb : {0, -1, -2, -3, -4, INT32_MIN}) {
            SCOPED_TRACE(std::string(Name(loops)) + " loops, " + std::to_string(cb) + " bytes");
            for (int nBits : {8, 16, 24, 32}) {
                std::vector<BYTE> dest(64, kUntouched);
                ScaleSamplesWith(loops, dest.data(), source.data(), cb, nBits, 100);
                EXPECT_EQ(std::vector<BYTE>(64, kUntouched), dest) << nBits << "-bit";
            }
            std::vector<BYTE> dest(64, kUntouched);
            EXPECT_EQ(0, WidenPacked24With(loops, dest.data(), source.data(), cb));
            EXPECT_EQ(std::vector<BYTE>(64, kUntouched), dest);
        }
    }
}

}  // namespace
