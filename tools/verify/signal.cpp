/*
 * Builds the played signal and converts samples to and from PCM bytes. MakeSignal lays out lead
 * silence, the start sync, seeded pseudo-random payload, the end sync and trailing silence,
 * filling the frame counts that Signal's accessors add up. EncodePcm writes samples at the played
 * depth as a host would. DecodePcm turns captured bytes into samples left-aligned in 32 bits.
 */
#include "verify/signal.h"

#include <cmath>

namespace verify {

namespace {

// splitmix64: a small generator with a good spread from any seed.
uint64_t Next(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

void AppendSync(Signal& signal, uint64_t pattern) {
    // Full scale is computed in 64 bits so that bits = 32 does not overflow the shift. For 16
    // bits, high is 32767 and low is -32768.
    const int32_t high = static_cast<int32_t>((int64_t(1) << (signal.format.bits - 1)) - 1);
    const int32_t low = static_cast<int32_t>(-(int64_t(1) << (signal.format.bits - 1)));
    for (size_t k = 0; k < kSyncFrames; ++k) {
        // Bit 63 of the pattern is the first frame, and bit 0 is the last of the 64.
        const bool positive = (pattern >> (kSyncFrames - 1 - k)) & 1;
        signal.samples.insert(signal.samples.end(), signal.format.channels, positive ? high : low);
    }
}

}  // namespace

Signal MakeSignal(const Format& format, double seconds, uint64_t seed) {
    Signal signal;
    signal.format = format;
    // Integer tenth of the rate, so 44100 Hz gives 4410 frames of silence.
    signal.lead_frames = format.rate / 10;
    signal.sync_frames = kSyncFrames;
    // The length is rounded, so 5 s at 44100 Hz gives 220500 frames, and zero or negative seconds
    // give no payload.
    signal.payload_frames = seconds > 0 ? static_cast<size_t>(std::llround(seconds * format.rate)) : 0;
    signal.end_sync_frames = kSyncFrames;
    signal.trail_frames = format.rate / 10;
    // assign keeps the reserved capacity, so the whole signal is built without reallocating.
    signal.samples.reserve(signal.frames() * format.channels);

    signal.samples.assign(signal.lead_frames * format.channels, 0);
    AppendSync(signal, kStartSync);
    uint64_t state = seed;
    for (size_t i = 0; i < signal.payload_frames * format.channels; ++i) {
        // The top `bits` bits of a random word, as a signed sample.
        const uint32_t word = static_cast<uint32_t>(Next(state) >> 32);
        // An arithmetic right shift of the top word keeps its sign. With 16 bits the shift is 16,
        // giving -32768..32767; with 32 bits the shift is 0.
        signal.samples.push_back(static_cast<int32_t>(word) >> (32 - format.bits));
    }
    AppendSync(signal, kEndSync);
    signal.samples.insert(signal.samples.end(), signal.trail_frames * format.channels, 0);
    return signal;
}

std::vector<uint8_t> EncodePcm(const Format& format, const int32_t* samples, size_t count) {
    // Packed width: 24 bits gives 3 bytes per sample.
    const size_t width = format.bits / 8;
    std::vector<uint8_t> bytes(count * width);
    uint8_t* out = bytes.data();
    for (size_t i = 0; i < count; ++i) {
        const uint32_t sample = static_cast<uint32_t>(samples[i]);
        if (width == 1) {
            *out++ = static_cast<uint8_t>(sample + 128);
            continue;
        }
        // Low byte first. For 24 bits only the low three bytes of the two's complement are
        // written; the sign lives in the third.
        for (size_t b = 0; b < width; ++b) *out++ = static_cast<uint8_t>(sample >> (8 * b));
    }
    return bytes;
}

std::vector<int32_t> DecodePcm(const uint8_t* data, size_t bytes, uint32_t container_bits) {
    if (container_bits != 8 && container_bits != 16 && container_bits != 24 && container_bits != 32) return {};
    const size_t width = container_bits / 8;
    // The integer division drops a trailing partial sample.
    std::vector<int32_t> samples(bytes / width);
    for (size_t i = 0; i < samples.size(); ++i) {
        const uint8_t* p = data + i * width;
        uint32_t word = 0;
        if (width == 1) {
            word = static_cast<uint32_t>(p[0] ^ 0x80) << 24;  // unsigned to signed: flip the top bit
        } else {
            // Bytes are placed at the top of the word, so the last byte carries the sign. For 24
            // bits, bytes 01 00 80 give 0x80000100, with the low 8 bits zero.
            for (size_t b = 0; b < width; ++b) word |= static_cast<uint32_t>(p[b]) << (8 * (b + 4 - width));
        }
        samples[i] = static_cast<int32_t>(word);
    }
    return samples;
}

}  // namespace verify
