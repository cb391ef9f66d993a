// Runs quarrow-play as a user does, in a folder of the test's own, and
// collects what it printed and how it ended.
#pragma once

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "play/device_format.h"
#include "play/tracks.h"

namespace playtest {

struct PlayRun {
    int exit_code = -1;  // -1: did not end within the time-out (it was killed)
    std::string out;     // standard output (everything, on a terminal)
    std::string err;     // standard error (empty on a terminal)
    nlohmann::json json; // standard output parsed, when it is JSON
};

// Runs quarrow-play with `args` in `folder`. On a terminal its standard
// input, output and error are one pseudo-terminal.
PlayRun RunPlay(const std::vector<std::string>& args, const std::string& folder, bool terminal = false);
// The same (not on a terminal) with TMPDIR set to `tmpdir`, calling
// `meanwhile` with its process id every few milliseconds while it runs.
PlayRun RunPlayWhile(const std::vector<std::string>& args, const std::string& folder, const std::string& tmpdir,
                     const std::function<void(pid_t)>& meanwhile);

// A track file made in code; returns its path.
std::string MakeTrack(const std::string& folder, const std::string& name, play::Container container, int rate,
                      int channels, int bits, int64_t frames, play::Signal signal = play::Signal::Noise,
                      uint32_t seed = 1);

// A machine description with one present render device whose pin takes
// 8 to 32 bits, 1 to 8 channels and 8 to 384 kHz, with `pin_extra` (JSON
// members, may be empty) added to the pin; written to `folder`/`name`.
std::string WriteMachine(const std::string& folder, const std::string& name, const std::string& pin_extra);

// Every sample of an audio file as libsndfile reads it (scaled to 32 bits).
std::vector<int32_t> ReadSamples(const std::string& path);

// The journal lines of a pin, parsed.
std::vector<nlohmann::json> ReadJournal(const std::string& path);

}  // namespace playtest
