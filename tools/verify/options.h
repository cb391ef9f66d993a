// quarrow-verify's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "verify/signal.h"

namespace verify {

struct Options {
    std::string plugin;    // empty: beside the tool
    std::string settings;  // the player's INI whose Quarrow section is used; empty: the plug-in's defaults
    std::string device;    // the render device (number, path or name); empty: as the settings say
    std::string capture;   // the capture device (number, path or name); empty: the first
    std::string machine;   // sim only: a machine description
    bool list_devices = false;
    bool all = false;
    bool json = false;
    double seconds = 5;
    Format format;
    int volume = -1;       // the host volume after each open; -1: never set
    uint64_t seed = 1;

    // The formats of the run, in order.
    std::vector<Format> Formats() const;
};

// Parses the command line. -1: go on; otherwise the exit code (0 after help
// or the version, 2 for a bad command line, with the message printed).
int ParseOptions(int argc, char** argv, Options* options);

}  // namespace verify
