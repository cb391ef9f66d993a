#include "verify/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace verify {

namespace {

// Samples farther than this from the played ones, after the gain, never
// match: a sixteenth of full scale in the left-aligned domain.
constexpr double kLooseCap = double(int64_t(1) << 27);
// A capture sample at least this loud belongs to the signal, not to noise.
constexpr int64_t kLoud = int64_t(1) << 25;
// A gain this close to 1 is unity: the nearest software volume, 255/256,
// is about 8 times farther.
constexpr double kUnity = 5e-4;
// The frames a model is estimated on, and how many such windows are tried.
constexpr size_t kWindow = 512;
constexpr size_t kWindows = 8;
constexpr size_t kGapsShown = 3;
// How far a search for where the signal resumes looks within a run of
// replaced frames, between the searches of the whole window.
constexpr size_t kNearWindow = 64;

std::string Printf(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// The played signal and the capture as frames of left-aligned samples.
struct View {
    const Signal& played;
    const int32_t* captured;
    size_t frames;  // whole captured frames
    uint32_t channels;
    uint32_t shift;  // 32 - played bits

    int64_t Played(size_t frame, uint32_t channel) const {
        return static_cast<int32_t>(static_cast<uint32_t>(played.samples[frame * channels + channel]) << shift);
    }
    int64_t Captured(size_t frame, uint32_t channel) const { return captured[frame * channels + channel]; }
    double Lsb() const { return double(int64_t(1) << shift); }
};

// How captured samples relate to played ones: captured channel c carries
// played channel map[c] times gain, within loose.
struct Model {
    std::vector<uint32_t> map;
    double gain = 1;
    double loose = 0;
};

struct Syncs {
    std::vector<size_t> starts;  // capture frames where a start sync begins
    std::vector<size_t> ends;    // and an end sync
    bool inverted = false;       // found with every sign flipped
};

// One pass over the capture: each frame whose channels share a sign gives
// one bit, and the last 64 bits are compared with the patterns.
Syncs FindSyncs(const View& view) {
    Syncs syncs;
    uint64_t bits = 0;
    size_t run = 0;  // frames in a row that gave a bit
    bool inverted_starts = false;
    std::vector<size_t> inverted_start, inverted_end;
    for (size_t j = 0; j < view.frames; ++j) {
        int positive = 0, negative = 0;
        for (uint32_t c = 0; c < view.channels; ++c) {
            const int32_t v = view.captured[j * view.channels + c];
            positive += v > 0;
            negative += v < 0;
        }
        if (positive != static_cast<int>(view.channels) && negative != static_cast<int>(view.channels)) {
            run = 0;
            continue;
        }
        bits = (bits << 1) | (positive ? 1u : 0u);
        if (++run < kSyncFrames) continue;
        const size_t begin = j + 1 - kSyncFrames;
        if (bits == kStartSync) syncs.starts.push_back(begin);
        if (bits == kEndSync) syncs.ends.push_back(begin);
        if (bits == ~kStartSync) inverted_start.push_back(begin), inverted_starts = true;
        if (bits == ~kEndSync) inverted_end.push_back(begin);
    }
    // The polarity the signal has: the one whose syncs were found, the
    // start sync deciding.
    const bool inverted = syncs.starts.empty() && (inverted_starts || (syncs.ends.empty() && !inverted_end.empty()));
    if (inverted) {
        syncs.starts = std::move(inverted_start);
        syncs.ends = std::move(inverted_end);
        syncs.inverted = true;
    }
    return syncs;
}

bool Match(const View& view, const Model& model, size_t i, size_t j) {
    for (uint32_t c = 0; c < view.channels; ++c) {
        const double expected = model.gain * double(view.Played(i, model.map[c]));
        if (std::fabs(double(view.Captured(j, c)) - expected) > model.loose) return false;
    }
    return true;
}

// Estimates the model on the played frames [begin, begin + count), which lie
// at `offset` in the capture; false when the channels do not agree well.
bool Estimate(const View& view, int64_t offset, size_t begin, size_t count, double polarity, Model* model) {
    const uint32_t channels = view.channels;
    // Every captured channel takes the played channel whose signs it shares.
    std::vector<size_t> agree(size_t(channels) * channels, 0);
    for (size_t i = begin; i < begin + count; ++i) {
        const size_t j = static_cast<size_t>(offset + static_cast<int64_t>(i));
        for (uint32_t c = 0; c < channels; ++c) {
            const int64_t v = view.Captured(j, c) * static_cast<int64_t>(polarity);
            for (uint32_t k = 0; k < channels; ++k) {
                const int64_t p = view.Played(i, k);
                agree[c * channels + k] += (v > 0 && p > 0) || (v < 0 && p < 0);
            }
        }
    }
    model->map.assign(channels, 0);
    std::vector<bool> taken(channels, false);
    bool permutation = true;
    for (uint32_t c = 0; c < channels; ++c) {
        uint32_t best = c;
        for (uint32_t k = 0; k < channels; ++k) {
            if (agree[c * channels + k] > agree[c * channels + best]) best = k;
        }
        if (agree[c * channels + best] * 10 < count * 9) return false;
        permutation = permutation && !taken[best];
        taken[best] = true;
        model->map[c] = best;
    }
    if (!permutation) return false;

    // The gain: the median ratio of loud samples, which a few inserted or
    // glitched frames do not move.
    std::vector<double> ratios;
    for (size_t i = begin; i < begin + count; ++i) {
        const size_t j = static_cast<size_t>(offset + static_cast<int64_t>(i));
        for (uint32_t c = 0; c < channels; ++c) {
            const int64_t p = view.Played(i, model->map[c]);
            if (std::llabs(p) >= (int64_t(1) << 29)) ratios.push_back(double(view.Captured(j, c)) / double(p));
        }
    }
    model->gain = polarity;
    if (!ratios.empty()) {
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        model->gain = ratios[ratios.size() / 2];
    }

    // The tolerance: well above what most samples are off by, so noise in
    // the low bits matches while a frame out of place does not.
    std::vector<double> errors;
    for (size_t i = begin; i < begin + count; ++i) {
        const size_t j = static_cast<size_t>(offset + static_cast<int64_t>(i));
        for (uint32_t c = 0; c < channels; ++c) {
            errors.push_back(std::fabs(double(view.Captured(j, c)) - model->gain * double(view.Played(i, model->map[c]))));
        }
    }
    const size_t nth = errors.size() * 9 / 10;
    std::nth_element(errors.begin(), errors.begin() + nth, errors.end());
    model->loose = std::min(kLooseCap, std::max({4 * errors[nth], 4 * view.Lsb(), 1024.0}));
    return true;
}

// The model from the first window of the payload that lies in the capture
// and agrees; from the payload's end backwards when only the end sync was
// found.
Model EstimateModel(const View& view, int64_t offset, bool from_end, double polarity) {
    const Signal& s = view.played;
    // Played frames [lo, hi) lie within the capture.
    const int64_t lo = std::max<int64_t>(static_cast<int64_t>(s.payload_begin()), -offset);
    const int64_t hi = std::min<int64_t>(static_cast<int64_t>(s.payload_end()), static_cast<int64_t>(view.frames) - offset);
    Model model;
    for (size_t w = 0; w < kWindows && hi > lo; ++w) {
        const size_t span = static_cast<size_t>(hi - lo);
        const size_t count = std::min(kWindow, span);
        if (w * kWindow + count > span) break;
        const size_t begin = from_end ? static_cast<size_t>(hi) - w * kWindow - count : static_cast<size_t>(lo) + w * kWindow;
        if (Estimate(view, offset, begin, count, polarity, &model)) return model;
    }
    model.map.resize(view.channels);
    for (uint32_t c = 0; c < view.channels; ++c) model.map[c] = c;
    model.gain = polarity;
    model.loose = std::max(4 * view.Lsb(), 1024.0);
    return model;
}

// Stretches of the body that matched one for one.
struct Segment {
    size_t played;
    size_t captured;
    size_t frames;
};

struct Walk {
    std::vector<Segment> segments;
    std::vector<Gap> gaps;
    size_t missing_start = 0;
    size_t missing_end = 0;
    bool lost = false;  // no match for longer than the resync window
};

// Follows the body through the capture frame by frame. At a mismatch it
// looks up to `window` frames ahead, in the signal for dropped frames and in
// the capture for inserted ones, for where the two agree again for a few
// frames; without such a place the frame counts as replaced. Each further
// replaced frame in a row searches again, near by, and the whole window
// after 1, 2, 4 ... of them, so a capture that has lost the signal costs
// little.
Walk Follow(const View& view, const Model& model, int64_t offset, size_t window) {
    const Signal& s = view.played;
    const size_t end = s.body_end();
    // Enough frames that a false agreement of every sample is out of reach.
    const size_t confirm = std::max<size_t>(8, (32 + view.channels - 1) / view.channels);
    auto agrees = [&](size_t i, size_t j) {
        if (i >= end || j >= view.frames) return false;
        const size_t n = std::min({confirm, end - i, view.frames - j});
        for (size_t k = 0; k < n; ++k) {
            if (!Match(view, model, i + k, j + k)) return false;
        }
        return true;
    };

    Walk walk;
    size_t i = s.body_begin();
    int64_t at = offset + static_cast<int64_t>(i);
    if (at < 0) {
        walk.missing_start = std::min<size_t>(static_cast<size_t>(-at), end - i);
        i += walk.missing_start;
        at = 0;
    }
    size_t j = static_cast<size_t>(at);
    bool open = false;     // a segment runs up to (i, j)
    size_t replaced = 0;   // frames replaced in a row
    size_t replaced_at = 0;
    auto close_replaced = [&]() {
        if (replaced == 0) return;
        walk.gaps.push_back({replaced_at, -static_cast<int64_t>(replaced)});
        walk.gaps.push_back({replaced_at, static_cast<int64_t>(replaced)});
        replaced = 0;
    };
    while (i < end) {
        if (j >= view.frames) {
            walk.missing_end = end - i;
            break;
        }
        if (Match(view, model, i, j)) {
            close_replaced();
            if (!open) walk.segments.push_back({i, j, 0});
            open = true;
            ++walk.segments.back().frames;
            ++i;
            ++j;
            continue;
        }
        open = false;
        {
            const size_t reach = (replaced & (replaced - 1)) == 0 ? window : std::min(window, kNearWindow);
            int64_t shift = 0;
            for (size_t d = 1; d <= reach && shift == 0; ++d) {
                if (agrees(i + d, j)) shift = -static_cast<int64_t>(d);
                else if (agrees(i, j + d)) shift = static_cast<int64_t>(d);
            }
            if (shift != 0) {
                // Where the search went past some replaced frames, the last
                // of them may match after the shift: they were not replaced.
                const size_t dropped = shift < 0 ? static_cast<size_t>(-shift) : 0;
                const size_t inserted = shift > 0 ? static_cast<size_t>(shift) : 0;
                while (replaced > 0 && Match(view, model, i + dropped - 1, j + inserted - 1)) {
                    --replaced;
                    --i;
                    --j;
                }
                close_replaced();
                walk.gaps.push_back({i, shift});
                if (shift < 0) i += static_cast<size_t>(-shift);
                else j += static_cast<size_t>(shift);
                continue;
            }
        }
        if (replaced == 0) replaced_at = i;
        ++replaced;
        ++i;
        ++j;
        if (replaced > window) {
            walk.lost = true;
            return walk;
        }
    }
    close_replaced();
    return walk;
}

// What the matched samples show.
struct Measure {
    bool exact = true;
    uint64_t max_difference = 0;  // |captured - played|, left-aligned
    uint32_t captured_bits = 0;   // every captured sample or-ed
    double gain = 1;
    double max_error = 0;  // |captured - gain * played|, left-aligned
    size_t samples = 0;
};

Measure Compare(const View& view, const Model& model, const std::vector<Segment>& segments) {
    Measure m;
    double cross = 0, power = 0;
    for (const Segment& segment : segments) {
        for (size_t k = 0; k < segment.frames; ++k) {
            for (uint32_t c = 0; c < view.channels; ++c) {
                const int64_t p = view.Played(segment.played + k, model.map[c]);
                const int64_t v = view.Captured(segment.captured + k, c);
                const uint64_t difference = static_cast<uint64_t>(std::llabs(v - p));
                m.exact = m.exact && difference == 0;
                m.max_difference = std::max(m.max_difference, difference);
                m.captured_bits |= static_cast<uint32_t>(v);
                cross += double(v) * double(p);
                power += double(p) * double(p);
                ++m.samples;
            }
        }
    }
    m.gain = power > 0 ? cross / power : model.gain;
    for (const Segment& segment : segments) {
        for (size_t k = 0; k < segment.frames; ++k) {
            for (uint32_t c = 0; c < view.channels; ++c) {
                const double p = double(view.Played(segment.played + k, model.map[c]));
                m.max_error = std::max(m.max_error, std::fabs(double(view.Captured(segment.captured + k, c)) - m.gain * p));
            }
        }
    }
    return m;
}

// The signal's span in the capture: from the first loud frame to the last.
void MeasureLength(const View& view, Verdict* verdict) {
    size_t first = view.frames, last = 0;
    for (size_t j = 0; j < view.frames; ++j) {
        for (uint32_t c = 0; c < view.channels; ++c) {
            if (std::llabs(view.Captured(j, c)) >= kLoud) {
                first = std::min(first, j);
                last = j;
                break;
            }
        }
    }
    if (first == view.frames || view.played.body_frames() == 0) return;
    verdict->length_ratio = double(last - first + 1) / double(view.played.body_frames());
    verdict->estimated_rate = verdict->length_ratio * view.played.format.rate;
}

std::string FramesAt(const Signal& s, size_t position) {
    const double frame = double(static_cast<int64_t>(position) - static_cast<int64_t>(s.payload_begin()));
    return Printf("%.0f", frame) + " (" + Printf("%.3f s", frame / s.format.rate) + ")";
}

std::string GapsText(const Signal& s, const Verdict& v, bool dropped) {
    const int64_t total = dropped ? v.dropped_frames : v.inserted_frames;
    size_t places = 0;
    std::string where;
    for (const Gap& gap : v.gaps) {
        if ((gap.frames < 0) != dropped) continue;
        if (places < kGapsShown) where += (places ? ", " : "") + FramesAt(s, gap.position);
        ++places;
    }
    std::string text = std::to_string(total) + (total == 1 ? " frame " : " frames ") + (dropped ? "dropped" : "inserted");
    if (places > 0) {
        text += " in " + std::to_string(places) + (places == 1 ? " place" : " places") + ", at payload frame " + where;
        if (places > kGapsShown) text += ", ...";
    }
    if (dropped && v.missing_start > 0) text += "; the capture began " + std::to_string(v.missing_start) + " frames into the signal";
    if (dropped && v.missing_end > 0) {
        text += "; the capture ended at payload frame " + FramesAt(s, s.body_end() - v.missing_end) + ", " +
                std::to_string(v.missing_end) + " frames before the signal did";
    }
    return text;
}

std::string MapText(const std::vector<uint32_t>& map) {
    if (map.size() == 2) return "left and right exchanged";
    std::string text = "input channels carry output channels";
    for (uint32_t k : map) text += " " + std::to_string(k);
    return text;
}

bool Identity(const std::vector<uint32_t>& map) {
    for (size_t c = 0; c < map.size(); ++c) {
        if (map[c] != c) return false;
    }
    return true;
}

uint32_t BitLength(uint64_t value) {
    uint32_t n = 0;
    for (; value != 0; value >>= 1) ++n;
    return n;
}

uint32_t TrailingZeros(uint32_t value) {
    if (value == 0) return 32;
    uint32_t n = 0;
    for (; (value & 1) == 0; value >>= 1) ++n;
    return n;
}

void Judge(const View& view, const Model& model, const Walk& walk, Verdict* v) {
    const Signal& s = view.played;
    const uint32_t bits = s.format.bits;
    v->gaps = walk.gaps;
    v->missing_start = walk.missing_start;
    v->missing_end = walk.missing_end;
    v->dropped_frames = static_cast<int64_t>(walk.missing_start + walk.missing_end);
    for (const Gap& gap : walk.gaps) (gap.frames < 0 ? v->dropped_frames : v->inserted_frames) += std::llabs(gap.frames);
    v->channel_map = model.map;

    const Measure m = Compare(view, model, walk.segments);
    v->gain = m.gain;
    v->max_error = m.max_error / view.Lsb();

    if (v->copies > 1) {
        v->verdict = "inserted";
        v->detail = "the signal arrived " + std::to_string(v->copies) + " times";
        return;
    }
    if (v->dropped_frames > 0 || v->inserted_frames > 0) {
        const bool dropped = v->dropped_frames >= v->inserted_frames;
        v->verdict = dropped ? "dropped" : "inserted";
        v->detail = GapsText(s, *v, dropped);
        const bool both = v->dropped_frames > 0 && v->inserted_frames > 0;
        if (both) v->detail += ", and " + GapsText(s, *v, !dropped);
        return;
    }
    if (!Identity(model.map)) {
        v->verdict = "swapped";
        v->detail = "the channels arrive permuted: " + MapText(model.map);
        return;
    }
    if (std::fabs(m.gain - 1) > kUnity) {
        v->verdict = "gain";
        const double db = 20 * std::log10(std::fabs(m.gain));
        v->detail = (m.gain < 0 ? "an inverted gain of " : "a constant gain of ") + Printf("%.4f", m.gain) + " (" +
                    Printf("%.2f dB", db) + ")";
        // Rounding at the played depth, or a 32-bit volume that drops the
        // low byte before it multiplies.
        const double rounding = std::max(4 * view.Lsb(), 512.0);
        if (m.max_error > rounding) v->detail += " with errors of up to " + Printf("%.0f", v->max_error) + " LSB";
        v->detail += m.gain < 0 ? ": the polarity is inverted" : ": the volume is not at unity";
        return;
    }
    if (m.exact) {
        v->identical = true;
        v->verdict = "identical";
        v->detail = "bit-identical: yes";
        v->intact_bits = bits;
        return;
    }
    // The low bits: cleared when every captured sample has them zero and the
    // differences stay within them (truncated or rounded); noisy otherwise.
    v->verdict = "low_bits";
    const uint32_t zeros = TrailingZeros(m.captured_bits);
    const uint32_t cleared = zeros > view.shift ? std::min(zeros - view.shift, bits) : 0;
    if (cleared > 0 && m.max_difference <= (uint64_t(1) << (cleared + view.shift))) {
        v->low_bits = cleared;
        v->low_bits_cleared = true;
    } else {
        v->low_bits = std::min(bits, BitLength(m.max_difference >> view.shift));
    }
    v->intact_bits = bits - v->low_bits;
    const std::string of = std::to_string(v->intact_bits) + " of the " + std::to_string(bits) + " played bits";
    if (v->low_bits == 0) {
        v->detail = "the " + std::to_string(bits) + " played bits arrive intact, with noise below them";
    } else if (v->low_bits_cleared) {
        v->detail = "the low " + std::to_string(v->low_bits) + " bits are cleared: " + of + " arrive";
    } else {
        v->detail = "the low " + std::to_string(v->low_bits) + " bits are noisy (dither or noise): " + of + " arrive intact";
    }
}

}  // namespace

Verdict Analyze(const Signal& played, const std::vector<int32_t>& captured) {
    Verdict verdict;
    const Format& format = played.format;
    const bool valid = format.channels > 0 && format.bits >= 8 && format.bits <= 32 && format.bits % 8 == 0 &&
                       played.samples.size() == played.frames() * format.channels;
    const bool any = std::any_of(captured.begin(), captured.end(), [](int32_t v) { return v != 0; });
    if (!any) {
        verdict.verdict = "silent";
        verdict.detail = "nothing captured: no signal on the input; check the cable and the input's format";
        return verdict;
    }
    const View view{played, captured.data(), valid ? captured.size() / format.channels : 0,
                    format.channels, 32 - format.bits};

    if (valid) {
        MeasureLength(view, &verdict);
        const Syncs syncs = FindSyncs(view);
        verdict.copies = std::max(syncs.starts.size(), syncs.ends.size());
        if (verdict.copies > 0) {
            const bool from_end = syncs.starts.empty();
            verdict.offset = from_end ? static_cast<int64_t>(syncs.ends.front()) - static_cast<int64_t>(played.payload_end())
                                      : static_cast<int64_t>(syncs.starts.front()) - static_cast<int64_t>(played.body_begin());
            const Model model = EstimateModel(view, verdict.offset, from_end, syncs.inverted ? -1.0 : 1.0);
            // Wide enough for a lost packet of a device: 50 ms.
            const size_t window = std::max<size_t>(64, format.rate / 20);
            const Walk walk = Follow(view, model, verdict.offset, window);
            if (!walk.lost && !walk.segments.empty()) {
                verdict.found = true;
                Judge(view, model, walk, &verdict);
                return verdict;
            }
        }
    }
    verdict.verdict = "resampled";
    verdict.detail = "the signal was not found, not even with frames dropped or inserted, as if resampled";
    if (verdict.estimated_rate > 0) {
        verdict.detail += ": its length suggests " + Printf("%.0f Hz", verdict.estimated_rate) + " (played at " +
                          std::to_string(format.rate) + " Hz)";
    }
    return verdict;
}

}  // namespace verify
