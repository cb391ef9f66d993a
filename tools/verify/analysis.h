// The verdict of quarrow-verify: whether a capture holds exactly the samples
// played, and if not, the one difference that dominates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "verify/signal.h"

namespace verify {

// Frames dropped or inserted at one place of the played signal. A stretch
// of frames replaced by others shows as the stretch dropped and as many
// frames inserted, at the same place.
struct Gap {
    size_t position = 0;  // the played signal's frame where it happened
    int64_t frames = 0;   // + inserted, - dropped
};

struct Verdict {
    bool identical = false;
    // "identical" | "gain" | "low_bits" | "swapped" | "dropped" | "inserted" | "resampled" | "silent"
    std::string verdict;
    std::string detail;  // one line for the user

    bool found = false;        // the signal was located and followed through the capture
    int64_t offset = 0;        // the capture frame of the played signal's frame 0 (negative: it began earlier)
    size_t copies = 0;         // how many times the start (or else the end) sync was found
    double gain = 1.0;         // captured / played, least squares over the matched samples
    double max_error = 0;      // largest |captured - gain * played| at the played depth, in its LSB
    uint32_t intact_bits = 0;  // high bits of each sample that arrive unchanged, at the played depth
    uint32_t low_bits = 0;     // the low bits that do not
    bool low_bits_cleared = false;         // the low bits arrive as zeros (else noisy)
    std::vector<uint32_t> channel_map;     // captured channel c carries played channel channel_map[c]
    std::vector<Gap> gaps;                 // in play order
    int64_t dropped_frames = 0;            // the gaps' sum, and the body frames the capture missed
    int64_t inserted_frames = 0;
    size_t missing_start = 0;              // body frames before the capture began
    size_t missing_end = 0;                // body frames after it ended
    double length_ratio = 0;               // span of the signal in the capture / the body's length
    double estimated_rate = 0;             // the played rate times length_ratio
};

// `captured`: interleaved, the played format's channel count, samples
// left-aligned in 32 bits (DecodePcm). Takes time linear in the capture.
Verdict Analyze(const Signal& played, const std::vector<int32_t>& captured);

}  // namespace verify
