#include "play/summary.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace play {

namespace {

std::string Printf(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

std::string Offered(const FileResult& file) {
    return std::to_string(file.rate) + " Hz " + std::to_string(file.bits) + "-bit " + std::to_string(file.channels) +
           " ch";
}

std::string Boundary(const FileResult& file) {
    if (!file.has_boundary) return "";
    // A gapless join always has a figure; a new pin only when something
    // came between the files.
    if (!file.continued && file.boundary_bytes == 0) return "";
    std::string text = file.continued ? "gapless join: " : "before its pin: ";
    if (file.boundary_bytes == 0) return text + "0 samples";
    const int64_t frames = file.boundary_frames < 0 ? -file.boundary_frames : file.boundary_frames;
    return text + std::to_string(frames) + (file.boundary_bytes > 0 ? " samples inserted" : " samples lost");
}

double RealTime(double seconds, double wall) { return wall > 0 ? seconds / wall : 0.0; }

bool AllIdentical(const RunResult& run) {
    bool any = false;
    for (const FileResult& file : run.files) {
        if (!file.opened) continue;
        if (!file.measured || !file.identical) return false;
        any = true;
    }
    return any;
}

// The run's figures summed over the files that played.
struct Totals {
    double seconds = 0;
    uint64_t written = 0;
    int64_t played = 0;  // of the files whose device bytes were measured
    int underruns = 0;
    int failures = 0;
    int files = 0;
};

Totals Total(const RunResult& run) {
    Totals totals;
    for (const FileResult& file : run.files) {
        if (!file.opened) continue;
        ++totals.files;
        totals.seconds += file.seconds;
        totals.written += file.bytes_written;
        if (file.measured) totals.played += file.bytes_played;
        totals.underruns += file.underruns;
        totals.failures += file.write_failures;
    }
    return totals;
}

}  // namespace

int ExitCode(const RunResult& run) {
    if (run.interrupted) return 130;
    for (const FileResult& file : run.files) {
        if (!file.error.empty()) return 1;
    }
    return AllIdentical(run) || run.files.empty() ? 0 : 3;
}

std::string SummaryText(const RunResult& run) {
    size_t width = 5;
    for (const FileResult& file : run.files) {
        width = std::max(width, std::filesystem::path(file.path).filename().string().size());
    }
    std::string text;
    for (const FileResult& file : run.files) {
        std::string name = std::filesystem::path(file.path).filename().string();
        name.resize(width, ' ');
        std::string line = name + "  ";
        if (!file.opened) {
            line += "not played: " + file.error;
            text += line + "\n";
            continue;
        }
        line += Offered(file) + " -> ";
        if (file.continued) {
            line += "same pin, gapless";
        } else if (file.has_format) {
            line += file.format.Describe();
            if (file.cyclic) line += ", cyclic buffer of " + std::to_string(file.buffer_bytes) + " B";
        } else {
            line += "format unknown";
        }
        line += " | written " + std::to_string(file.bytes_written) + " B";
        if (file.measured) {
            line += ", played " + std::to_string(file.bytes_played) + " B | bit-identical: ";
            line += file.identical ? "yes" : "no";
            if (file.scaled) line += " (to the input at this volume)";
            if (file.converted) line += " (to the input rounded from float)";
        } else {
            line += ", played: unknown | bit-identical: unknown";
        }
        line += " | underruns " + std::to_string(file.underruns);
        if (file.write_failures != 0) line += " | failed writes " + std::to_string(file.write_failures);
        const std::string boundary = Boundary(file);
        if (!boundary.empty()) line += " | " + boundary;
        if (file.paused) line += " | paused";
        if (file.interrupted) line += " | interrupted";
        line += " | " + Printf("%.2f s", file.seconds) + " in " + Printf("%.2f s", file.wall_seconds) + " (" +
                Printf("%.1fx", RealTime(file.seconds, file.wall_seconds)) + "), CPU " +
                Printf("%.2f s", file.cpu_seconds);
        if (!file.error.empty()) line += " | " + file.error;
        text += line + "\n";
    }
    const Totals totals = Total(run);
    std::string total = "total";
    total.resize(width, ' ');
    total += "  " + std::to_string(totals.files) + " of " + std::to_string(run.files.size()) + " files played | written " +
             std::to_string(totals.written) + " B, played " + std::to_string(totals.played) + " B | bit-identical: " +
             (AllIdentical(run) ? "yes" : "no") + " | underruns " + std::to_string(totals.underruns);
    if (totals.failures != 0) total += " | failed writes " + std::to_string(totals.failures);
    if (run.interrupted) total += " | interrupted";
    total += " | " + Printf("%.2f s", totals.seconds) + " in " + Printf("%.2f s", run.wall_seconds) + " (" +
             Printf("%.1fx", RealTime(totals.seconds, run.wall_seconds)) + "), CPU " + Printf("%.2f s", run.cpu_seconds);
    text += total + "\n";
    for (const std::string& out : run.outputs) text += "wrote " + out + "\n";
    return text;
}

nlohmann::json SummaryJson(const RunResult& run) {
    using nlohmann::json;
    json files = json::array();
    for (const FileResult& file : run.files) {
        json entry = {{"path", file.path}, {"played", file.opened}, {"error", nullptr}};
        if (!file.error.empty()) entry["error"] = file.error;
        entry["offered"] = {{"rate", file.rate}, {"channels", file.channels}, {"bits", file.bits}};
        entry["source"] = file.source;
        entry["seconds"] = file.seconds;
        if (file.opened) {
            json accepted = nullptr;
            if (file.has_format) {
                const DeviceFormat& f = file.format;
                accepted = {{"kind", f.extensible() ? "extensible" : "plain"},
                            {"continued", file.continued},
                            {"tag", f.tag},
                            {"channels", f.channels},
                            {"rate", f.rate},
                            {"bits", f.bits},
                            {"block_align", f.block_align},
                            {"avg_bytes", f.avg_bytes}};
                if (f.extensible()) {
                    accepted["valid_bits"] = f.valid_bits;
                    accepted["channel_mask"] = f.channel_mask;
                    accepted["subformat"] = f.subformat;
                }
            }
            entry["accepted"] = accepted;
            entry["streaming"] = file.cyclic ? "cyclic buffer" : "packets";
            entry["buffer_bytes"] = file.cyclic ? json(file.buffer_bytes) : json(nullptr);
            entry["bytes_written"] = file.bytes_written;
            entry["bytes_played"] = file.measured ? json(file.bytes_played) : json(nullptr);
            entry["bit_identical"] = file.measured ? json(file.identical) : json(nullptr);
            entry["compared_with"] = file.converted ? "input converted from float"
                                     : file.scaled  ? "input scaled by the software volume"
                                                    : "input";
            entry["underruns"] = file.underruns;
            entry["failed_writes"] = file.write_failures;
            entry["boundary_samples"] = file.has_boundary ? json(file.boundary_frames) : json(nullptr);
            entry["boundary_bytes"] = file.has_boundary ? json(file.boundary_bytes) : json(nullptr);
            entry["paused"] = file.paused;
            entry["interrupted"] = file.interrupted;
            entry["wall_seconds"] = file.wall_seconds;
            entry["realtime_factor"] = RealTime(file.seconds, file.wall_seconds);
            entry["cpu_seconds"] = file.cpu_seconds;
        }
        files.push_back(entry);
    }
    json settings = json::object();
    for (const auto& [key, value] : run.settings) settings[key] = value;
    const Totals totals = Total(run);
    json result = {{"plugin", run.plugin},
                   {"description", run.description},
                   {"machine", run.machine},
                   {"settings", settings},
                   {"host_volume", run.host_volume < 0 ? json(nullptr) : json(run.host_volume)},
                   {"files", files},
                   {"total",
                    {{"files", run.files.size()},
                     {"played", totals.files},
                     {"seconds", totals.seconds},
                     {"bytes_written", totals.written},
                     {"bytes_played", totals.played},
                     {"bit_identical", AllIdentical(run)},
                     {"underruns", totals.underruns},
                     {"wall_seconds", run.wall_seconds},
                     {"realtime_factor", RealTime(totals.seconds, run.wall_seconds)},
                     {"cpu_seconds", run.cpu_seconds}}},
                   {"outputs", run.outputs},
                   {"interrupted", run.interrupted},
                   {"exit_code", run.exit_code}};
    if (run.with_log) result["log"] = run.log;
    return result;
}

}  // namespace play
