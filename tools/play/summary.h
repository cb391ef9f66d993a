// The end of a run: one line per file and a total, or the same as one JSON
// object; and the exit code that goes with it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "play/device_format.h"

namespace play {

struct FileResult {
    std::string path;
    std::string error;  // empty when the file played to its end
    bool opened = false;  // the plug-in took the open; bytes were written
    // Offered: the host's open.
    int rate = 0;
    int channels = 0;
    int bits = 0;
    double seconds = 0;  // duration of the input
    std::string source;  // container and encoding of the input
    bool converted = false;  // float samples converted: compared with the converted integers
    // Accepted: the pin's format, or the running pin's when the track continued it.
    bool has_format = false;
    DeviceFormat format;
    bool continued = false;  // gapless: no new pin, the stream went on
    bool cyclic = false;     // the pin streamed through a cyclic (WaveRT) buffer, not packets
    long buffer_bytes = 0;   // that buffer's size
    uint64_t bytes_written = 0;
    // What the device played, from the pin's record.
    bool measured = false;
    int64_t bytes_played = 0;
    bool identical = false;
    bool scaled = false;  // compared with the samples the software volume makes
    int underruns = 0;       // packets: from the pin's journal; a cyclic buffer: from the plug-in's log
    int write_failures = 0;
    bool has_boundary = false;  // a file before it on the same pin's record
    int64_t boundary_frames = 0;  // + frames inserted, - frames lost where it joins the file before
    int64_t boundary_bytes = 0;
    bool paused = false;
    bool interrupted = false;  // Ctrl-C ended it where it was: bytes_written is all of it
    double wall_seconds = 0;
    double cpu_seconds = 0;
};

struct RunResult {
    std::string plugin;       // library path
    std::string description;  // the record's description
    std::string machine;      // description file, or "default machine"
    std::vector<std::pair<std::string, std::string>> settings;  // INI keys as written
    int host_volume = -1;
    std::vector<FileResult> files;
    std::vector<std::string> outputs;  // --out files written
    double wall_seconds = 0;
    double cpu_seconds = 0;
    bool with_log = false;
    std::string log;
    bool interrupted = false;  // Ctrl-C stopped the run; the files after the one it ended were not played
    int exit_code = 0;
};

// 130: Ctrl-C stopped the run. 0: every file played and is bit-identical.
// 1: a file could not be played. 3: every file played but one is not
// bit-identical (or was not measured). (2 is for a command line, a plug-in
// or a machine that cannot be used.)
int ExitCode(const RunResult& run);

std::string SummaryText(const RunResult& run);
nlohmann::json SummaryJson(const RunResult& run);

}  // namespace play
