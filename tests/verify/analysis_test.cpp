// How quarrow-verify judges a capture: the signal it plays, PCM in and out
// of bytes, and the verdict on captures made from the signal in code, clean
// and with each kind of damage a path between the plug-in and the input can
// do.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "verify/analysis.h"
#include "verify/signal.h"

namespace verify {
namespace {

using Samples = std::vector<int32_t>;

Format Make(uint32_t bits, uint32_t channels, uint32_t rate = 44100) {
    Format format;
    format.rate = rate;
    format.bits = bits;
    format.channels = channels;
    return format;
}

// The signal's frames, left-aligned, with `lead` and `trail` frames of
// silence around them, as a capture holds them.
Samples Capture(const Signal& s, size_t lead = 1000, size_t trail = 1000) {
    Samples out(lead * s.format.channels, 0);
    for (int32_t v : s.samples) out.push_back(LeftAligned(v, s.format.bits));
    out.insert(out.end(), trail * s.format.channels, 0);
    return out;
}

// The signal with every sample through `f` (value at the played depth,
// left-aligned result).
Samples Each(const Signal& s, const std::function<int32_t(int32_t)>& f) {
    Samples out(1000 * s.format.channels, 0);
    for (int32_t v : s.samples) out.push_back(f(v));
    out.insert(out.end(), 1000 * s.format.channels, 0);
    return out;
}

// The signal's frames with `edit` choosing, for each payload frame, what
// goes into the capture: -1 drops it, +1 puts a silent frame before it.
Samples Frames(const Signal& s, const std::function<int(size_t)>& edit) {
    const size_t channels = s.format.channels;
    const Samples all = Capture(s, 0, 0);
    Samples out(1000 * channels, 0);
    for (size_t i = 0; i < s.frames(); ++i) {
        const bool payload = i >= s.payload_begin() && i < s.payload_end();
        const int what = payload ? edit(i - s.payload_begin()) : 0;
        if (what < 0) continue;
        if (what > 0) out.insert(out.end(), channels, 0);
        out.insert(out.end(), all.begin() + i * channels, all.begin() + (i + 1) * channels);
    }
    out.insert(out.end(), 1000 * channels, 0);
    return out;
}

// The signal linearly interpolated to `rate`, as a sample-rate converter
// on the way would.
Samples Resample(const Signal& s, uint32_t rate) {
    const size_t channels = s.format.channels;
    const Samples all = Capture(s);
    const size_t frames = all.size() / channels;
    const double step = double(s.format.rate) / rate;
    Samples out;
    for (double t = 0; t + 1 < frames; t += step) {
        const size_t i = static_cast<size_t>(t);
        const double f = t - i;
        for (size_t c = 0; c < channels; ++c) {
            out.push_back(static_cast<int32_t>(std::lround((1 - f) * all[i * channels + c] + f * all[(i + 1) * channels + c])));
        }
    }
    return out;
}

TEST(Pcm, EncodesAsAHostWritesAndDecodesLeftAligned) {
    const Samples samples = {-128, 127, 0, -1};
    EXPECT_EQ((std::vector<uint8_t>{0, 255, 128, 127}), EncodePcm(Make(8, 1), samples.data(), 4));
    const Samples wide = {0x123456, -2};
    EXPECT_EQ((std::vector<uint8_t>{0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF}), EncodePcm(Make(24, 1), wide.data(), 2));
    // Every depth comes back as its samples shifted to the top.
    for (uint32_t bits : {8u, 16u, 24u, 32u}) {
        SCOPED_TRACE(bits);
        const Signal s = MakeSignal(Make(bits, 2), 0.01, 7);
        const std::vector<uint8_t> bytes = EncodePcm(s.format, s.samples.data(), s.samples.size());
        ASSERT_EQ(s.samples.size() * bits / 8, bytes.size());
        EXPECT_EQ(Capture(s, 0, 0), DecodePcm(bytes.data(), bytes.size(), bits));
    }
}

TEST(Pcm, DecodeLeavesOutAPartialSampleAndUnknownContainers) {
    const std::vector<uint8_t> bytes = {0x01, 0x80, 0x02, 0x00, 0x03};
    EXPECT_EQ((Samples{LeftAligned(-32767, 16), LeftAligned(2, 16)}), DecodePcm(bytes.data(), bytes.size(), 16));
    EXPECT_EQ((Samples{LeftAligned(0x028001, 24)}), DecodePcm(bytes.data(), bytes.size(), 24));
    EXPECT_TRUE(DecodePcm(bytes.data(), bytes.size(), 20).empty());
    EXPECT_TRUE(DecodePcm(bytes.data(), 0, 32).empty());
}

TEST(MakeSignal, LaysOutSilenceSyncsAndSeededFullScaleNoise) {
    const Signal s = MakeSignal(Make(16, 2), 0.5, 1);
    EXPECT_EQ(4410u, s.lead_frames);
    EXPECT_EQ(kSyncFrames, s.sync_frames);
    EXPECT_EQ(22050u, s.payload_frames);
    EXPECT_EQ(kSyncFrames, s.end_sync_frames);
    EXPECT_EQ(4410u, s.trail_frames);
    ASSERT_EQ(s.frames() * 2, s.samples.size());
    for (size_t i = 0; i < s.lead_frames * 2; ++i) ASSERT_EQ(0, s.samples[i]);
    for (size_t i = s.body_end() * 2; i < s.samples.size(); ++i) ASSERT_EQ(0, s.samples[i]);
    // The syncs: full scale, both channels alike, the pattern's signs.
    for (size_t k = 0; k < kSyncFrames; ++k) {
        const int32_t start = (kStartSync >> (63 - k)) & 1 ? 32767 : -32768;
        const int32_t end = (kEndSync >> (63 - k)) & 1 ? 32767 : -32768;
        EXPECT_EQ(start, s.samples[(s.body_begin() + k) * 2]);
        EXPECT_EQ(start, s.samples[(s.body_begin() + k) * 2 + 1]);
        EXPECT_EQ(end, s.samples[(s.payload_end() + k) * 2 + 1]);
    }
    // The payload spans the whole range, channels differ, the seed decides.
    int32_t low = 0, high = 0;
    size_t same = 0;
    for (size_t i = s.payload_begin(); i < s.payload_end(); ++i) {
        low = std::min({low, s.samples[i * 2], s.samples[i * 2 + 1]});
        high = std::max({high, s.samples[i * 2], s.samples[i * 2 + 1]});
        same += s.samples[i * 2] == s.samples[i * 2 + 1];
    }
    EXPECT_LT(low, -32000);
    EXPECT_GT(high, 32000);
    EXPECT_LT(same, 10u);
    EXPECT_EQ(s.samples, MakeSignal(Make(16, 2), 0.5, 1).samples);
    EXPECT_NE(s.samples, MakeSignal(Make(16, 2), 0.5, 2).samples);
    // 8-bit samples are signed like the others.
    const Signal byte = MakeSignal(Make(8, 1), 0.1, 1);
    EXPECT_EQ(127, *std::max_element(byte.samples.begin(), byte.samples.end()));
    EXPECT_EQ(-128, *std::min_element(byte.samples.begin(), byte.samples.end()));
}

TEST(Analyze, FindsTheSignalIntactAtAnyOffsetInEveryFormat) {
    struct Case {
        uint32_t bits, channels;
        size_t lead;
    } cases[] = {
        {8, 1, 0}, {8, 2, 3}, {16, 2, 1}, {16, 1, 44100}, {24, 6, 777}, {24, 2, 0}, {32, 2, 12345}, {32, 6, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " ch, lead " +
                     std::to_string(c.lead));
        const Signal s = MakeSignal(Make(c.bits, c.channels), 0.3, c.lead + 1);
        const Verdict v = Analyze(s, Capture(s, c.lead, 17));
        EXPECT_TRUE(v.identical);
        EXPECT_EQ("identical", v.verdict);
        EXPECT_EQ("bit-identical: yes", v.detail);
        EXPECT_EQ(static_cast<int64_t>(c.lead), v.offset);
        EXPECT_EQ(c.bits, v.intact_bits);
        EXPECT_EQ(1u, v.copies);
    }
}

TEST(Analyze, IdenticalWhenTheCaptureMissesOnlySilenceOrIsWider) {
    const Signal s = MakeSignal(Make(16, 2), 0.2, 3);
    // The capture began within the lead silence and ended within the trail.
    Samples late = Capture(s, 0, 0);
    late.erase(late.begin(), late.begin() + 2 * (s.lead_frames - 10));
    late.resize(late.size() - 2 * (s.trail_frames - 1));
    const Verdict cut = Analyze(s, late);
    EXPECT_TRUE(cut.identical) << cut.detail;
    EXPECT_EQ(-static_cast<int64_t>(s.lead_frames - 10), cut.offset);
    // A 16-bit signal through a 32-bit input.
    Samples wide = Capture(s);
    std::vector<uint8_t> bytes = EncodePcm(Make(32, 2), wide.data(), wide.size());
    EXPECT_TRUE(Analyze(s, DecodePcm(bytes.data(), bytes.size(), 32)).identical);
}

TEST(Analyze, NamesTheDifferenceThatDominates) {
    struct Case {
        const char* name;
        Format format;
        std::function<Samples(const Signal&)> capture;
        const char* verdict;
        const char* detail;  // a part of it
    };
    const Case cases[] = {
        {"gain 0.5 rounded", Make(16, 2),
         [](const Signal& s) {
             return Each(s, [](int32_t v) { return LeftAligned(static_cast<int32_t>(std::lround(v * 0.5)), 16); });
         },
         "gain", "a constant gain of 0.5000 (-6.02 dB): the volume is not at unity"},
        {"the plug-in's volume 200 at 16 bits", Make(16, 2),
         [](const Signal& s) { return Each(s, [](int32_t v) { return LeftAligned((v * 200) >> 8, 16); }); }, "gain",
         "0.7812 (-2.14 dB)"},
        {"the plug-in's volume 200 at 32 bits, the low byte dropped first", Make(32, 2),
         [](const Signal& s) { return Each(s, [](int32_t v) { return (v >> 8) * 200; }); }, "gain", "0.7812 (-2.14 dB): the"},
        {"the logarithmic curve at 200: 156 at 8 bits", Make(8, 1),
         [](const Signal& s) { return Each(s, [](int32_t v) { return LeftAligned((v * 156) >> 8, 8); }); }, "gain",
         "0.609" },
        {"polarity inverted", Make(24, 2),
         [](const Signal& s) { return Each(s, [](int32_t v) { return LeftAligned(-v - 1, 24); }); }, "gain",
         "an inverted gain of -1.0000"},
        {"24 bits through a 16-bit path", Make(24, 2),
         [](const Signal& s) { return Each(s, [](int32_t v) { return LeftAligned(v, 24) & ~0xFFFF; }); }, "low_bits",
         "the low 8 bits are cleared: 16 of the 24 played bits arrive"},
        {"low 4 bits noisy", Make(16, 2),
         [](const Signal& s) {
             uint32_t noise = 1;
             return Each(s, [&noise](int32_t v) {
                 noise = noise * 1103515245u + 12345u;
                 return LeftAligned(v ^ static_cast<int32_t>((noise >> 16) & 15), 16);
             });
         },
         "low_bits", "the low 4 bits are noisy (dither or noise): 12 of the 16 played bits arrive intact"},
        {"left and right swapped", Make(16, 2),
         [](const Signal& s) {
             Samples out = Capture(s);
             for (size_t i = 0; i < out.size(); i += 2) std::swap(out[i], out[i + 1]);
             return out;
         },
         "swapped", "the channels arrive permuted: left and right exchanged"},
        {"surrounds swapped with the sides", Make(24, 6),
         [](const Signal& s) {
             Samples out = Capture(s);
             for (size_t i = 0; i < out.size(); i += 6) std::swap(out[i + 2], out[i + 4]);
             return out;
         },
         "swapped", "input channels carry output channels 0 1 4 3 2 5"},
        {"a frame dropped every 10000", Make(16, 2),
         [](const Signal& s) { return Frames(s, [](size_t i) { return (i + 1) % 10000 == 0 ? -1 : 0; }); }, "dropped",
         "4 frames dropped in 4 places, at payload frame 9999 (0.227 s), 19999 (0.453 s), 29999 (0.680 s), ..."},
        {"a silent frame inserted every 441", Make(24, 2),
         [](const Signal& s) { return Frames(s, [](size_t i) { return i > 0 && i % 441 == 0 ? 1 : 0; }); }, "inserted",
         "99 frames inserted in 99 places, at payload frame 441 (0.010 s), 882 (0.020 s), 1323 (0.030 s), ..."},
        {"a packet of 441 frames lost", Make(16, 2),
         [](const Signal& s) { return Frames(s, [](size_t i) { return i >= 20000 && i < 20441 ? -1 : 0; }); },
         "dropped", "441 frames dropped in 1 place, at payload frame 20000 (0.454 s)"},
        {"100 frames zeroed in place", Make(16, 2),
         [](const Signal& s) {
             Samples out = Capture(s);
             const size_t at = 1000 + s.payload_begin() + 5000;
             std::fill(out.begin() + at * 2, out.begin() + (at + 100) * 2, 0);
             return out;
         },
         "dropped", "100 frames dropped in 1 place, at payload frame 5000 (0.113 s), and 100 frames inserted"},
        {"100 frames zeroed, then 10 lost", Make(16, 2),
         [](const Signal& s) {
             Samples out = Frames(s, [](size_t i) { return i >= 5100 && i < 5110 ? -1 : 0; });
             const size_t at = 1000 + s.payload_begin() + 5000;
             std::fill(out.begin() + at * 2, out.begin() + (at + 100) * 2, 0);
             return out;
         },
         "dropped", "110 frames dropped in 2 places, at payload frame 5000 (0.113 s), 5100 (0.116 s), and 100 frames inserted"},
        {"100 frames zeroed, then a packet of 441 lost", Make(16, 2),
         [](const Signal& s) {
             Samples out = Frames(s, [](size_t i) { return i >= 5100 && i < 5541 ? -1 : 0; });
             const size_t at = 1000 + s.payload_begin() + 5000;
             std::fill(out.begin() + at * 2, out.begin() + (at + 100) * 2, 0);
             return out;
         },
         "dropped", "541 frames dropped in 2 places, at payload frame 5000 (0.113 s), 5100 (0.116 s), and 100 frames inserted"},
        {"the start sync, then noise", Make(16, 2),
         [](const Signal& s) {
             Samples out = Capture(s);
             uint32_t x = 3;
             for (size_t k = (1000 + s.payload_begin()) * 2; k < out.size(); ++k) {
                 out[k] = static_cast<int32_t>(x = x * 1664525u + 1013904223u);
             }
             return out;
         },
         "resampled", "the signal was not found"},
        {"cut short in the payload", Make(16, 2),
         [](const Signal& s) {
             Samples out = Capture(s, 1000, 0);
             out.resize((1000 + s.payload_begin() + 30000) * 2);
             return out;
         },
         "dropped", "the capture ended at payload frame 30000 (0.680 s), 14164 frames before the signal did"},
        {"played twice", Make(16, 2),
         [](const Signal& s) {
             Samples out = Capture(s);
             const Samples again = Capture(s);
             out.insert(out.end(), again.begin(), again.end());
             return out;
         },
         "inserted", "the signal arrived 2 times"},
        {"resampled linearly to 48000 Hz", Make(16, 2), [](const Signal& s) { return Resample(s, 48000); }, "resampled",
         "the signal was not found, not even with frames dropped or inserted, as if resampled: its length suggests 48"},
        {"all zero", Make(16, 2), [](const Signal& s) { return Samples(s.samples.size(), 0); }, "silent",
         "nothing captured: no signal on the input; check the cable and the input's format"},
        {"empty", Make(16, 2), [](const Signal&) { return Samples(); }, "silent", "nothing captured"},
        {"garbage", Make(16, 2),
         [](const Signal& s) {
             uint32_t x = 9;
             Samples out(s.samples.size());
             for (int32_t& v : out) v = static_cast<int32_t>(x = x * 1664525u + 1013904223u);
             return out;
         },
         "resampled", "the signal was not found"},
        {"noise below the played depth", Make(16, 1),
         [](const Signal& s) { return Each(s, [](int32_t v) { return LeftAligned(v, 16) | 0x55; }); }, "low_bits",
         "the 16 played bits arrive intact, with noise below them"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Signal s = MakeSignal(c.format, 1.0, 11);
        const Verdict v = Analyze(s, c.capture(s));
        EXPECT_FALSE(v.identical);
        EXPECT_EQ(c.verdict, v.verdict) << v.detail;
        EXPECT_NE(std::string::npos, v.detail.find(c.detail)) << v.detail;
    }
}

TEST(Analyze, BacksTheVerdictWithFigures) {
    const Signal s = MakeSignal(Make(16, 2), 1.0, 5);
    const Verdict gain = Analyze(s, Each(s, [](int32_t v) { return LeftAligned((v * 128) >> 8, 16); }));
    EXPECT_NEAR(0.5, gain.gain, 1e-4);
    EXPECT_LE(gain.max_error, 1.0);
    EXPECT_EQ(1000, gain.offset);

    const Verdict dropped = Analyze(s, Frames(s, [](size_t i) { return (i + 1) % 10000 == 0 ? -1 : 0; }));
    ASSERT_EQ(4u, dropped.gaps.size());
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(s.payload_begin() + 9999 + 10000 * k, dropped.gaps[k].position);
        EXPECT_EQ(-1, dropped.gaps[k].frames);
    }
    EXPECT_EQ(4, dropped.dropped_frames);
    EXPECT_EQ(0, dropped.inserted_frames);

    const Verdict swapped = Analyze(s, [&] {
        Samples out = Capture(s);
        for (size_t i = 0; i < out.size(); i += 2) std::swap(out[i], out[i + 1]);
        return out;
    }());
    EXPECT_EQ((std::vector<uint32_t>{1, 0}), swapped.channel_map);

    const Verdict low = Analyze(s, Each(s, [](int32_t v) { return LeftAligned(v & ~0x3F, 16); }));
    EXPECT_EQ(6u, low.low_bits);
    EXPECT_TRUE(low.low_bits_cleared);
    EXPECT_EQ(10u, low.intact_bits);

    const Verdict resampled = Analyze(s, Resample(s, 48000));
    EXPECT_FALSE(resampled.found);
    EXPECT_NEAR(48000, resampled.estimated_rate, 48000 * 0.005);
    EXPECT_NEAR(48000.0 / 44100, resampled.length_ratio, 0.005);
}

TEST(Analyze, FindsTheSignalFromItsEndWhenTheCaptureBeganLate) {
    const Signal s = MakeSignal(Make(16, 2), 0.5, 8);
    Samples late = Capture(s, 0);
    late.erase(late.begin(), late.begin() + 2 * (s.payload_begin() + 1000));
    const Verdict v = Analyze(s, late);
    EXPECT_TRUE(v.found);
    EXPECT_EQ("dropped", v.verdict) << v.detail;
    EXPECT_EQ(s.sync_frames + 1000, v.missing_start);
    EXPECT_NE(std::string::npos, v.detail.find("the capture began 1064 frames into the signal")) << v.detail;
}

TEST(Analyze, NeverFailsOnCapturesThatCannotHoldTheSignal) {
    const Signal s = MakeSignal(Make(16, 2), 0.2, 4);
    // Half a frame, a lone sync, the start of the body alone.
    EXPECT_EQ("resampled", Analyze(s, Samples{1 << 20}).verdict);
    const Samples all = Capture(s, 0);
    const Samples sync(all.begin() + 2 * s.body_begin(), all.begin() + 2 * s.payload_begin());
    EXPECT_EQ("dropped", Analyze(s, sync).verdict);
    Samples odd = Capture(s);
    odd.pop_back();
    EXPECT_EQ("identical", Analyze(s, odd).verdict);
    // A signal without payload still plays its syncs.
    const Signal bare = MakeSignal(Make(24, 2), 0, 4);
    EXPECT_TRUE(Analyze(bare, Capture(bare)).identical);
    Signal broken = s;
    broken.samples.resize(3);
    EXPECT_EQ("resampled", Analyze(broken, Capture(s)).verdict);
}

}  // namespace
}  // namespace verify
