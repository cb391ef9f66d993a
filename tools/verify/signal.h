// The signal quarrow-verify plays, and PCM as it crosses the plug-in and the
// capture device: host bytes in, captured bytes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace verify {

struct Format {
    uint32_t rate = 44100;
    uint32_t bits = 16;  // 8, 16, 24 or 32
    uint32_t channels = 2;
};

// The sync patterns, one sign a frame, the first frame in the top bit: a
// positive full-scale frame for a 1, a negative one for a 0, the same in
// every channel. A gain, a channel permutation or noise in the low bits
// leaves the signs alone, so the patterns are found in any capture that
// carries the signal.
constexpr uint64_t kStartSync = 0x9E3779B97F4A7C15u;
constexpr uint64_t kEndSync = 0xC2B2AE3D27D4EB4Fu;
constexpr size_t kSyncFrames = 64;

// The played signal: interleaved samples at the played depth, signed
// (-2^(bits-1) .. 2^(bits-1)-1, 8-bit too), laid out as lead silence, the
// start sync, `seconds` of seeded pseudo-random full-scale PCM (every channel
// its own), the end sync and trailing silence. The syncs and the payload are
// the body, the part a capture must hold.
struct Signal {
    Format format;
    std::vector<int32_t> samples;
    size_t lead_frames = 0;
    size_t sync_frames = 0;  // the start sync
    size_t payload_frames = 0;
    size_t end_sync_frames = 0;
    size_t trail_frames = 0;

    size_t frames() const { return lead_frames + body_frames() + trail_frames; }
    size_t body_begin() const { return lead_frames; }
    size_t body_frames() const { return sync_frames + payload_frames + end_sync_frames; }
    size_t body_end() const { return body_begin() + body_frames(); }
    size_t payload_begin() const { return body_begin() + sync_frames; }
    size_t payload_end() const { return payload_begin() + payload_frames; }
};

// The signal for `format` with `seconds` of payload; the same seed gives the
// same payload. Lead and trailing silence are a tenth of a second each.
Signal MakeSignal(const Format& format, double seconds, uint64_t seed);

// PCM bytes as a host writes them: 8-bit unsigned, 16/24/32-bit signed
// little-endian packed (24 = 3 bytes).
std::vector<uint8_t> EncodePcm(const Format& format, const int32_t* samples, size_t count);

// Captured bytes decoded to signed samples left-aligned in 32 bits
// (value << (32 - container bits)); containers of 8 (unsigned), 16, 24
// (3 bytes) and 32 bits. A partial sample at the end is left out; any other
// container decodes to nothing.
std::vector<int32_t> DecodePcm(const uint8_t* data, size_t bytes, uint32_t container_bits);

// A sample at `bits` depth, left-aligned in 32 bits as DecodePcm gives it.
inline int32_t LeftAligned(int32_t sample, uint32_t bits) {
    return static_cast<int32_t>(static_cast<uint32_t>(sample) << (32 - bits));
}

}  // namespace verify
