/*
 * Turns the command line into an Options and tells the caller whether to go on or end with an exit
 * code, and expands --all into the list of formats to test. ParseOptions binds each option to a
 * field of the Options the caller owns, so fields not named on the command line keep their struct
 * defaults. CLI11 checks the ranges and member sets. Help, the version and any parse error all
 * arrive as a CLI::ParseError, which is mapped to 0 or 2.
 */
#include "verify/options.h"

#include <CLI/CLI.hpp>
#include <quarrow/version.h>

#include <cstdio>

namespace verify {

// Without --all the run is the single parsed format. With --all it is 2 depths times 6 rates, so
// 12 formats, with every 16-bit one before any 24-bit one and rates ascending. Each keeps the
// parsed channel count, because --channels stays allowed with --all.
std::vector<Format> Options::Formats() const {
    if (!all) return {format};
    std::vector<Format> formats;
    for (uint32_t bits : {16u, 24u}) {
        for (uint32_t rate : {44100u, 48000u, 88200u, 96000u, 176400u, 192000u}) {
            formats.push_back(Format{rate, bits, format.channels});
        }
    }
    return formats;
}

int ParseOptions(int argc, char** argv, Options* options) {
    CLI::App app{
        "quarrow-verify: proves that the Quarrow output plug-in plays bit-perfect on your hardware. Wire a\n"
        "digital output back to a digital input (an S/PDIF cable from out to in, or the interface's own\n"
        "digital loopback); the tool plays a signal through the plug-in as the player does, with your\n"
        "settings, records the input at the same time and says whether every sample arrived unchanged, and\n"
        "if not, what changed it. Exit codes: 0 every format bit-identical; 1 could not play or capture;\n"
        "2 bad command line; 3 played but not bit-identical.",
        "quarrow-verify"};
    // --version is raised as a CLI::ParseError that CLI11 treats as a success, so it reaches the
    // catch below and ends with 0.
    app.set_version_flag("--version", "quarrow-verify " QUARROW_VERSION, "print the version, and end");
    app.add_option("--plugin", options->plugin, "the plug-in library (default: the one beside this tool)");
    app.add_option("--settings", options->settings,
                   "the player's INI file: its Quarrow section is used (default: the plug-in's defaults)")
        ->check(CLI::ExistingFile);
    app.add_option("--device", options->device,
                   "the output device to play on: its number in --list-devices, its path or its name "
                   "(default: the settings' device)");
    app.add_option("--capture", options->capture,
                   "the input device wired to the output: its number in --list-devices, its path or its name "
                   "(default: the first)");
    app.add_flag("--list-devices", options->list_devices, "list the output and input devices, and end");
    // The defaults shown in help are captured from the fields' current values, here 5 seconds.
    app.add_option("--seconds", options->seconds, "seconds of signal per format")
        ->capture_default_str()
        ->check(CLI::Range(0.1, 600.0));
    app.add_option("--rate", options->format.rate, "sample rate in Hz")
        ->capture_default_str()
        ->check(CLI::Range(1000u, 768000u));
    app.add_option("--bits", options->format.bits, "bits per sample")
        ->capture_default_str()
        ->check(CLI::IsMember({8u, 16u, 24u, 32u}));
    app.add_option("--channels", options->format.channels, "channels")
        ->capture_default_str()
        ->check(CLI::Range(1u, 8u));
    auto* all = app.add_flag("--all", options->all,
                             "every format of 44.1, 48, 88.2, 96, 176.4 and 192 kHz at 16 and 24 bits");
    // Combining --rate or --bits with --all is a parse error that exits with 2, instead of a value
    // that --all would silently ignore.
    app.get_option("--rate")->excludes(all);
    app.get_option("--bits")->excludes(all);
    // No default is captured, and the range check only runs when --volume is given, so an unset
    // volume stays at -1.
    app.add_option("--volume", options->volume, "the player's volume 0..255, set after each open (default: not set)")
        ->check(CLI::Range(0, 255));
    app.add_option("--seed", options->seed, "seed of the signal's pseudo-random samples")->capture_default_str();
    app.add_flag("--json", options->json, "print the verdicts as one JSON object");
#ifndef _WIN32
    app.add_option("--machine", options->machine,
                   "simulated machine description (JSON); sets QUARROW_SIM_MACHINE. Default: that variable, "
                   "else the default machine");
#endif
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help, version or error message and returns CLI11's own code: 0 for
        // help and version, nonzero for errors. Every nonzero code becomes 2 so the tool's exit
        // codes stay as documented.
        return app.exit(e) == 0 ? 0 : 2;
    }
    // -1 is never a process exit code here, so it safely means that parsing succeeded and the run
    // goes on.
    return -1;
}

}  // namespace verify
