/*
 * Builds one format's --json entry from a Verdict, adding only the keys that back its kind of
 * verdict and any timing faults found.
 */
#include "verify/report.h"

namespace verify {

nlohmann::json VerdictJson(const Verdict& verdict) {
    nlohmann::json entry = nlohmann::json::object();
    // A silent verdict yields an empty object, not even "found".
    if (verdict.verdict == "silent") return entry;
    entry["found"] = verdict.found;
    // The offset is written only when the signal was found, since otherwise there is none to
    // report.
    if (verdict.found) entry["offset_frames"] = verdict.offset;
    if (verdict.verdict == "gain") {
        entry["gain"] = verdict.gain;
        entry["max_error_lsb"] = verdict.max_error;
    }
    if (verdict.verdict == "low_bits") {
        entry["intact_bits"] = verdict.intact_bits;
        entry["low_bits"] = verdict.low_bits;
        entry["low_bits_cleared"] = verdict.low_bits_cleared;
    }
    if (verdict.verdict == "swapped") entry["channel_map"] = verdict.channel_map;
    // The gap list and both counts are written together once any of them is nonzero, so "gaps" may
    // be an empty array when only the counts are set.
    if (!verdict.gaps.empty() || verdict.dropped_frames != 0 || verdict.inserted_frames != 0) {
        nlohmann::json gaps = nlohmann::json::array();
        for (const Gap& gap : verdict.gaps) gaps.push_back({{"position", gap.position}, {"frames", gap.frames}});
        entry["gaps"] = gaps;
        entry["dropped_frames"] = verdict.dropped_frames;
        entry["inserted_frames"] = verdict.inserted_frames;
    }
    // Either missing edge brings both keys, one of them possibly 0.
    if (verdict.missing_start != 0 || verdict.missing_end != 0) {
        entry["missing_start_frames"] = verdict.missing_start;
        entry["missing_end_frames"] = verdict.missing_end;
    }
    if (verdict.verdict == "resampled") {
        entry["length_ratio"] = verdict.length_ratio;
        entry["estimated_rate"] = verdict.estimated_rate;
    }
    return entry;
}

}  // namespace verify
