// quarrow-verify: plays a known signal through the plug-in on an output wired
// back to a digital input, records the input at the same time and says
// whether the samples arrived bit for bit, and if not, what changed them.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sim/win32.h>
#endif

#include "verify/analysis.h"
#include "verify/capture.h"
#include "verify/host.h"
#include "verify/options.h"
#include "verify/platform.h"
#include "verify/report.h"
#include "verify/signal.h"

namespace verify {

namespace {

constexpr double kTailSeconds = 0.25;    // captured after the signal should have arrived
constexpr double kLateSeconds = 3;       // how much later than its duration the signal may arrive

// One format's result: error is set when playing or capturing failed, identical only by a finished
// analysis, and extra holds the analysis JSON that becomes the base of the report entry.
struct Outcome {
    Format format;
    bool identical = false;
    bool error = false;  // could not play or capture
    std::string verdict;
    std::string detail;
    std::string capture;  // how the input was recorded
    nlohmann::json extra = nlohmann::json::object();
};

std::string FormatName(const Format& format) {
    char text[64];
    std::snprintf(text, sizeof(text), "%u Hz, %u bits, %u channel%s", static_cast<unsigned>(format.rate),
                  static_cast<unsigned>(format.bits), static_cast<unsigned>(format.channels),
                  format.channels == 1 ? "" : "s");
    return text;
}

// *ok is true when the stream stayed good or stopped at end of file; a file that cannot be opened
// leaves `in` failed without eof, so *ok is false.
std::string ReadFile(const std::string& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    *ok = static_cast<bool>(in) || in.eof();
    return text.str();
}

// The output_device key of a Quarrow section, or empty.
std::string SettingsDevice(const std::string& section) {
    std::istringstream in(section);
    std::string line;
    std::string device;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (key == "output_device" && device.empty()) {
            device = line.substr(equals + 1);
            while (!device.empty() && device.front() == ' ') device.erase(device.begin());
        }
    }
    return device;
}

const char* Kind(const DeviceEntry& device) {
    if (device.packets && device.cyclic) return "packets, or a cyclic buffer";
    if (device.cyclic) return "cyclic buffer";
    return device.packets ? "packets" : "no usable pin";
}

// Numbers count from 1, the same numbering FindDevice accepts.
nlohmann::json DevicesJson(const std::vector<DeviceEntry>& devices) {
    nlohmann::json list = nlohmann::json::array();
    for (size_t i = 0; i < devices.size(); ++i) {
        list.push_back({{"number", i + 1},
                        {"name", devices[i].name},
                        {"path", devices[i].path},
                        {"packets", devices[i].packets},
                        {"cyclic", devices[i].cyclic}});
    }
    return list;
}

void PrintDevices(const char* title, const char* none, const std::vector<DeviceEntry>& devices) {
    std::printf("%s:\n", title);
    if (devices.empty()) std::printf("  %s\n", none);
    for (size_t i = 0; i < devices.size(); ++i) {
        std::printf("  %zu. %s (%s)\n     %s\n", i + 1, devices[i].name.empty() ? "(no name)" : devices[i].name.c_str(),
                    Kind(devices[i]), devices[i].path.c_str());
    }
}

constexpr const char kNoRender[] = "no output device found: the plug-in has no KS render device to play on";
constexpr const char kNoCapture[] =
    "no capture device found: connect a digital input (S/PDIF in, or the interface's digital loopback) and "
    "enable it";

Outcome Failed(const Format& format, const std::string& detail) {
    Outcome outcome;
    outcome.format = format;
    outcome.error = true;
    outcome.verdict = "error";
    outcome.detail = detail;
    return outcome;
}

// Plays the signal of one format while the input records, and judges what
// arrived.
Outcome RunFormat(PluginHost& host, const Options& options, const std::string& capture_path, const Format& format) {
    const Signal signal = MakeSignal(format, options.seconds, options.seed);
    const std::vector<uint8_t> pcm = EncodePcm(format, signal.samples.data(), signal.samples.size());
    const size_t frames = signal.samples.size() / format.channels;
    const double duration = static_cast<double>(frames) / format.rate;

    // Room for the signal arriving late, or stretched by a resampler.
    const size_t room_frames = frames + frames / 4 + static_cast<size_t>(format.rate * (kLateSeconds + 2));
    Capture capture;
    Capture::Failure failure = Capture::Failure::None;
    std::string error;
    // The capture's frame may be wider than the played one (24 bits in 32).
    const size_t frame_bytes = 4 * format.channels;
    if (!capture.Open(capture_path, format, room_frames * frame_bytes, &failure, &error)) {
        return Failed(format, "could not capture: " + error);
    }
    if (!capture.Start(&error)) {
        capture.Stop();
        return Failed(format, "could not capture: " + error);
    }
    // Uses the container the pin accepted: 4 bytes for 16-bit stereo, 8 for 24-bit stereo in
    // 32-bit containers.
    const size_t capture_frame = static_cast<size_t>(capture.ContainerBits() / 8) * format.channels;
    // Play returns only after Close has played out, and the capture keeps running all that time.
    const bool played = host.Play(format, pcm, options.volume, &error);
    if (!played) {
        capture.Stop();
        return Failed(format, "could not play: " + error);
    }
    // The input has the signal once it has recorded as long as the signal
    // lasts and a little more past the close: wait for that, not forever.
    using Clock = std::chrono::steady_clock;
    const auto closed = Clock::now();
    const size_t at_close = capture.Captured();
    const size_t tail = static_cast<size_t>(format.rate * kTailSeconds) * capture_frame;
    // Example: 480000 frames of 4 bytes plus a 48000 * 0.25 * 4 = 48000-byte tail want 1968000
    // bytes, or more when the capture already held more at close.
    const size_t wanted = std::max(at_close + tail, frames * capture_frame + tail);
    // The deadline counts from the close, so total waiting is at most the signal's duration plus
    // kLateSeconds after playing ends.
    while (capture.Captured() < wanted && !capture.Broken() &&
           std::chrono::duration<double>(Clock::now() - closed).count() < duration + kLateSeconds) {
        Sleep(10);
    }
    const bool broken = capture.Broken();
    capture.Stop();
    if (broken) return Failed(format, "could not capture: the capture device failed the stream");

    Outcome outcome;
    outcome.format = format;
    outcome.capture = capture.Description();
    // Rounded down to whole frames, so DecodePcm sees only complete frames.
    const size_t bytes = capture.Captured() / capture_frame * capture_frame;
    const std::vector<int32_t> captured = DecodePcm(capture.Data(), bytes, capture.ContainerBits());
    const Verdict verdict = Analyze(signal, captured);
    outcome.identical = verdict.identical;
    outcome.verdict = verdict.verdict;
    outcome.detail = verdict.detail;
    outcome.extra = VerdictJson(verdict);
    return outcome;
}

// Returns 0 when every format arrived identical, 3 when some did not, 1 when any format or the
// set-up failed, and 2 when a machine description could not be set up.
int Run(const Options& options) {
    HostPaths paths;
    std::string error;
    if (!platform::SetUp(options.machine, &paths, &error)) {
        // A machine description that cannot be used is a bad argument.
        std::fprintf(stderr, "quarrow-verify: %s\n", error.c_str());
        return options.machine.empty() ? 1 : 2;
    }
    // Undoes platform::SetUp on every return after it, including the early failures below.
    struct TearDown {
        const HostPaths& paths;
        ~TearDown() { platform::TearDown(paths); }
    } tear_down{paths};

    // Both lists are made before --list-devices, so listing and running see the same enumeration.
    const std::vector<DeviceEntry> renders = ListDevices(false);
    const std::vector<DeviceEntry> captures = ListDevices(true);
    if (options.list_devices) {
        if (options.json) {
            const nlohmann::json list = {{"render", DevicesJson(renders)}, {"capture", DevicesJson(captures)}};
            std::printf("%s\n", list.dump().c_str());
        } else {
            PrintDevices("Output devices (render)", kNoRender, renders);
            PrintDevices("Input devices (capture)", kNoCapture, captures);
        }
        return 0;
    }

    // In JSON mode a report with no formats is printed as well; the line always goes to stderr,
    // and the exit code is 1.
    auto fail = [&](const std::string& line) {
        if (options.json) {
            const nlohmann::json report = {{"identical", false}, {"error", line}, {"formats", nlohmann::json::array()}};
            std::printf("%s\n", report.dump().c_str());
        }
        std::fprintf(stderr, "quarrow-verify: %s\n", line.c_str());
        return 1;
    };
    if (renders.empty()) return fail(kNoRender);
    if (captures.empty()) return fail(kNoCapture);

    std::string section;
    if (!options.settings.empty()) {
        bool ok = false;
        const std::string text = ReadFile(options.settings, &ok);
        if (!ok) return fail("cannot read the settings file " + options.settings);
        section = QuarrowSection(text);
    }
    std::string render_path;
    if (!options.device.empty()) {
        const int index = FindDevice(renders, options.device);
        if (index < 0) return fail("no output device matches \"" + options.device + "\" (see --list-devices)");
        render_path = renders[index].path;
    }
    // Without --capture, the first capture device listed is used.
    int capture_index = 0;
    if (!options.capture.empty()) {
        capture_index = FindDevice(captures, options.capture);
        if (capture_index < 0) {
            return fail("no capture device matches \"" + options.capture + "\" (see --list-devices)");
        }
    }
    const DeviceEntry& input = captures[capture_index];
    // The device the plug-in will choose: the one named, else the settings',
    // else the first.
    const std::string named = render_path.empty() ? SettingsDevice(section) : render_path;
    // A settings device that FindDevice cannot resolve falls back to the first render device
    // through the max with 0.
    const int output_index = named.empty() ? 0 : std::max(0, FindDevice(renders, named));
    const DeviceEntry& output = renders[output_index];

    PluginHost host;
    const std::string plugin = options.plugin.empty() ? platform::DefaultPlugin() : options.plugin;
    // render_path is empty when --device is not given, so the section's own output_device stays in
    // the written INI.
    if (!host.Start(paths, plugin, section, render_path, &error)) return fail(error);

    if (!options.json) {
        std::printf("Playing on:   %s\nRecording on: %s\n", output.name.empty() ? output.path.c_str() : output.name.c_str(),
                    input.name.empty() ? input.path.c_str() : input.name.c_str());
        std::fflush(stdout);
    }
    std::vector<Outcome> outcomes;
    for (const Format& format : options.Formats()) {
        outcomes.push_back(RunFormat(host, options, input.path, format));
        const Outcome& outcome = outcomes.back();
        if (!options.json) {
            // Identical outcomes and errors print their detail alone; any other difference gets
            // the "bit-identical: no: " prefix.
            std::printf("%s: %s%s\n", FormatName(format).c_str(),
                        outcome.identical ? "" : outcome.error ? "" : "bit-identical: no: ", outcome.detail.c_str());
            std::fflush(stdout);
        }
    }
    // The plug-in is quit and unloaded before the summary, once every format has run.
    host.Stop();

    size_t identical = 0, errors = 0;
    for (const Outcome& outcome : outcomes) {
        identical += outcome.identical ? 1 : 0;
        errors += outcome.error ? 1 : 0;
    }
    // With no formats this is true, since 0 equals 0.
    const bool all_identical = identical == outcomes.size();
    if (options.json) {
        nlohmann::json report;
        report["identical"] = all_identical;
        report["device"] = {{"name", output.name}, {"path", output.path}};
        report["capture_device"] = {{"name", input.name}, {"path", input.path}};
        report["plugin"] = host.Description();
        nlohmann::json formats = nlohmann::json::array();
        for (const Outcome& outcome : outcomes) {
            nlohmann::json entry = outcome.extra;
            entry["rate"] = outcome.format.rate;
            entry["bits"] = outcome.format.bits;
            entry["channels"] = outcome.format.channels;
            entry["identical"] = outcome.identical;
            entry["verdict"] = outcome.verdict;
            entry["detail"] = outcome.detail;
            if (!outcome.capture.empty()) entry["capture"] = outcome.capture;
            formats.push_back(entry);
        }
        report["formats"] = formats;
        std::printf("%s\n", report.dump().c_str());
    } else if (all_identical) {
        std::printf("bit-identical: yes (%zu of %zu format%s)\n", identical, outcomes.size(),
                    outcomes.size() == 1 ? "" : "s");
    } else {
        std::printf("bit-identical: no (%zu of %zu format%s identical%s)\n", identical, outcomes.size(),
                    outcomes.size() == 1 ? "" : "s", errors > 0 ? "; some could not be played or recorded" : "");
    }
    // Errors outrank differences: any format that could not run makes the exit code 1.
    if (errors > 0) return 1;
    return all_identical ? 0 : 3;
}

}  // namespace

}  // namespace verify

int main(int argc, char** argv) {
    verify::Options options;
    const int parsed = verify::ParseOptions(argc, argv, &options);
    // A non-negative result from ParseOptions is an exit code, for a finished or failed parse;
    // only a negative one goes on to Run.
    if (parsed >= 0) return parsed;
    return verify::Run(options);
}
