#include "play/options.h"

#include <CLI/CLI.hpp>
#include <quarrow/version.h>

#include <cstdio>

namespace play {

std::vector<std::pair<std::string, std::string>> Options::IniSettings() const {
    std::vector<std::pair<std::string, std::string>> keys;
    auto add = [&keys](const char* key, const std::optional<int>& value) {
        if (value) keys.emplace_back(key, std::to_string(*value));
    };
    if (device) keys.emplace_back("output_device", *device);
    add("volume_enabled", software_volume);
    add("gapless_enabled", gapless);
    add("input_buffer_size", input_buffer_size);
    add("output_buffer_size", output_buffer_size);
    add("output_buffer_cnt", output_buffer_cnt);
    keys.emplace_back("logging_enabled", std::to_string(logging));
    add("logarithmic_volume", logarithmic_volume);
    return keys;
}

int ParseOptions(int argc, char** argv, Options* options) {
    CLI::App app{
        "quarrow-play: plays audio files through the Quarrow output plug-in as a media player does, and proves\n"
        "that the device played them bit-perfect. Exit codes: 0 every file played bit-identical; 1 a file could\n"
        "not be played; 2 the command line, the plug-in or the machine cannot be used; 3 a file played but is\n"
        "not bit-identical; 130 Ctrl-C stopped the run (a second Ctrl-C ends it at once).",
        "quarrow-play"};
    app.set_version_flag("--version", "quarrow-play " QUARROW_VERSION, "print the version, and end");
    app.add_option("files", options->files, "audio files (WAV, AIFF, FLAC, ... of integer PCM), played in order");
    app.add_option("--plugin", options->plugin, "the plug-in library to load")->capture_default_str();
    app.add_option("--machine", options->machine,
                   "simulated machine description (JSON); sets QUARROW_SIM_MACHINE. Default: that variable, "
                   "else the default machine");
    app.add_flag("--list-devices", options->list_devices, "list the render devices the plug-in can choose, and end");

    auto* settings = app.add_option_group("plug-in settings", "written into the host's INI before initialise");
    settings->add_option("--device", options->device, "output_device: the device path to play on");
    // A pair of flags per switch: the last one given wins; neither leaves
    // the key out of the INI.
    auto add_switch = [settings](const std::string& on, const std::string& off, std::optional<int>* value,
                                 const std::string& help) {
        settings->add_flag_callback(on, [value] { *value = 1; }, help);
        settings->add_flag_callback(off, [value] { *value = 0; }, "turns it off");
    };
    add_switch("--gapless", "--no-gapless", &options->gapless, "gapless_enabled");
    add_switch("--software-volume", "--no-software-volume", &options->software_volume,
               "volume_enabled: apply --volume to the samples");
    add_switch("--log-volume", "--linear-volume", &options->logarithmic_volume,
               "logarithmic_volume: the curve the host volume goes through (the plug-in's default)");
    settings->add_option("--input-buffer", options->input_buffer_size, "input_buffer_size in bytes");
    settings->add_option("--packet-size", options->output_buffer_size, "output_buffer_size in bytes");
    settings->add_option("--packets", options->output_buffer_cnt, "output_buffer_cnt");
    settings->add_flag_callback("--logging", [options] { options->logging = 1; }, "logging_enabled (the default here)");
    settings->add_flag_callback("--no-logging", [options] { options->logging = 0; }, "turns it off");

    app.add_option("--volume", options->host_volume, "host volume 0..255, set after each open")
        ->check(CLI::Range(0, 255));
    app.add_option("--out", options->out, "write what the device played as this WAV file");
    app.add_flag("--log", options->print_log, "print the plug-in's trace log after the run");
    app.add_flag("--json", options->json, "print the summary as one JSON object");
    std::string pause;
    app.add_option("--pause-at", pause, "SECONDS:SECONDS: pause each file at this position for this long");
    app.add_option("--convert-float", options->convert_float,
                   "play float files as integers of these bits (16, 24 or 32): no longer bit-perfect")
        ->check(CLI::IsMember({16, 24, 32}));
    app.add_option("--stall-timeout", options->stall_seconds,
                   "seconds without audio taken before a file is given up")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (!pause.empty()) {
        char tail = 0;
        if (std::sscanf(pause.c_str(), "%lf:%lf%c", &options->pause_at, &options->pause_for, &tail) != 2 ||
            options->pause_at < 0 || options->pause_for < 0) {
            std::fprintf(stderr, "--pause-at: expected SECONDS:SECONDS, such as 1.5:0.5, not \"%s\"\n", pause.c_str());
            return 2;
        }
        options->has_pause = true;
    }
    if (!options->list_devices && options->files.empty()) {
        std::fprintf(stderr, "quarrow-play: no files to play (--help tells how)\n");
        return 2;
    }
    return -1;
}

}  // namespace play
