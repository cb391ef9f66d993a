// quarrow-play: plays audio files through the Quarrow output plug-in as a
// media player does, then proves from what the device played that every file
// arrived bit-perfect. See `quarrow-play --help` and the README.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "play/alignment.h"
#include "play/audio_file.h"
#include "play/devices.h"
#include "play/host.h"
#include "play/interrupt.h"
#include "play/options.h"
#include "play/platform.h"
#include "play/summary.h"
#include "play/wav_writer.h"

namespace {

using namespace play;

// The host's own folder for the run: its INI, the plug-in's trace log and the
// pins' records live there until the end.
class RunFolder {
public:
    // mkdtemp fills in the XXXXXX in place; on failure the path stays empty, which main treats as
    // fatal.
    RunFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/quarrow-play-XXXXXX";
        if (mkdtemp(pattern.data())) m_path = pattern;
    }
    // The error_code overload keeps removal failures from throwing out of the destructor.
    ~RunFolder() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// A file that cannot be opened yields empty bytes rather than an error.
Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Fail(const std::string& what) { std::fprintf(stderr, "quarrow-play: %s\n", what.c_str()); }

// A stretch of the device's record played in one format, for --out.
struct Played {
    int pin = -1;
    DeviceFormat format;
    Bytes bytes;
};

// A cyclic buffer's hardware reads silence after the audio until the pin
// stops: each instance's silent tail beyond the audio its files gave is the
// device idling, not played audio.
Bytes WithoutIdleTails(const Bytes& record, const std::vector<uint64_t>& instances, const std::vector<uint64_t>& audio,
                       BYTE silence) {
    // Example: instances {1000, 800}, audio {600, 800}, silence 0, and bytes 700 to 999 zero: the
    // first instance keeps bytes 0 to 699, never trimming below its 600 audio bytes, and the
    // second keeps all 800 since its audio fills it.
    Bytes kept;
    uint64_t at = 0;
    for (size_t k = 0; k < instances.size() && at < record.size(); ++k) {
        const uint64_t end = std::min<uint64_t>(at + instances[k], record.size());
        uint64_t last = end;
        while (last > at + audio[k] && record[last - 1] == silence) --last;
        kept.insert(kept.end(), record.begin() + static_cast<long>(at), record.begin() + static_cast<long>(last));
        at = end;
    }
    // Bytes past the listed instances are kept untrimmed.
    kept.insert(kept.end(), record.begin() + static_cast<long>(at), record.end());
    return kept;
}

// Compares what each pin recorded with what its files should have made it
// play, and collects the played stretches in play order.
std::vector<Played> Measure(Host& host, const std::vector<Track>& tracks, const std::vector<PinUse>& uses,
                            const Options& options, RunResult* run) {
    // Unset options fall back to software volume off and logarithmic on; file.scaled below reads
    // 255 as unscaled.
    const int volume = EngineVolume(options.software_volume.value_or(0) != 0, options.host_volume,
                                    options.logarithmic_volume.value_or(1) != 0);
    std::vector<Played> stretches;
    std::vector<PinJournal>& journals = host.journals();
    // Formats and underruns come from the journals.
    for (size_t p = 0; p < journals.size(); ++p) {
        // Judged per pin over all its instances, since a later Create ends an underrun's search.
        const std::vector<bool> counted = UnderrunsThatCount(journals[p].events);
        for (size_t e = 0; e < journals[p].events.size(); ++e) {
            const int owner = journals[p].owners[e];
            // Events read while no file was open (owner -1) count for nobody.
            if (owner < 0 || owner >= static_cast<int>(run->files.size())) continue;
            if (counted[e]) ++run->files[static_cast<size_t>(owner)].underruns;
            if (journals[p].events[e].kind == JournalEvent::Kind::WriteFailed) {
                ++run->files[static_cast<size_t>(owner)].write_failures;
            }
        }
    }
    // A cyclic buffer's hardware cannot tell silence from audio: the plug-in
    // logs the underruns it fills with silence.
    for (const auto& [owner, count] : host.LogUnderruns()) {
        if (owner >= 0 && owner < static_cast<int>(run->files.size())) run->files[static_cast<size_t>(owner)].underruns += count;
    }
    // A file that continued a pin plays in that pin's format.
    DeviceFormat last;
    bool last_cyclic = false;
    long last_buffer = 0;
    for (size_t i = 0; i < run->files.size(); ++i) {
        FileResult& file = run->files[i];
        if (!file.opened) continue;
        if (file.has_format) {
            last = file.format;
            last_cyclic = file.cyclic;
            last_buffer = file.buffer_bytes;
        }
        if (file.continued && uses[i].pin >= 0) {
            file.format = last;
            file.has_format = true;
            file.cyclic = last_cyclic;
            file.buffer_bytes = last_buffer;
        }
    }
    // For each pin, its files are collected in run order and their expected device bytes are
    // placed in the pin's record.
    for (size_t p = 0; p < journals.size(); ++p) {
        std::vector<size_t> files;
        for (size_t i = 0; i < run->files.size(); ++i) {
            if (run->files[i].opened && run->files[i].has_format && uses[i].pin == static_cast<int>(p)) {
                files.push_back(i);
            }
        }
        if (files.empty()) continue;
        // The pin's whole record is read only now, after the run; a missing record reads as empty.
        Bytes record = ReadBytes(journals[p].capture.record);
        std::vector<Bytes> expected;
        for (size_t i : files) {
            const Track& track = tracks[i];
            // Only the bytes the host wrote are expected, so a file cut short by Ctrl-C or a
            // failure is checked on its written prefix.
            Bytes written(track.pcm.begin(), track.pcm.begin() + static_cast<long>(run->files[i].bytes_written));
            expected.push_back(ExpectedDeviceBytes(written, track.bits, run->files[i].format, volume));
        }
        // The first file's cyclic flag decides for the whole record.
        if (run->files[files.front()].cyclic) {
            std::vector<uint64_t> audio(platform::InstanceBytes(journals[p].capture).size(), 0);
            for (size_t k = 0; k < files.size(); ++k) {
                // An unknown instance of -1 converts to a huge index and is skipped by the bound
                // check.
                const size_t instance = static_cast<size_t>(uses[files[k]].instance);
                if (instance < audio.size()) audio[instance] += expected[k].size();
            }
            // 8-bit PCM is unsigned, so its silence is 0x80; wider samples are signed and silent
            // at 0.
            const BYTE silence = run->files[files.front()].format.bits == 8 ? 0x80 : 0x00;
            record = WithoutIdleTails(record, platform::InstanceBytes(journals[p].capture), audio, silence);
        }
        std::vector<const Bytes*> pointers;
        for (const Bytes& bytes : expected) pointers.push_back(&bytes);
        // Pointers spare copying the expected bytes; placements[k] is read for files[k].
        const std::vector<Placement> placements = PlaceInRecord(record, pointers);
        for (size_t k = 0; k < files.size(); ++k) {
            FileResult& file = run->files[files[k]];
            const Placement& placement = placements[k];
            file.measured = true;
            file.scaled = volume != 255;
            file.bytes_played = placement.played;
            file.identical = placement.identical;
            int64_t from = placement.from;
            if (k == 0) {
                // Anything before the first file on this record is the device's
                // too: it counts against the first file.
                file.bytes_played += from;
                if (from != 0) file.identical = false;
                from = 0;
            } else {
                file.has_boundary = true;
                file.boundary_bytes = placement.boundary;
                // Example: a 4608-byte boundary at block_align 4 is 1152 frames; a zero
                // block_align gives 0.
                file.boundary_frames = file.format.block_align > 0 ? placement.boundary / file.format.block_align : 0;
            }
            // `to` uses the placement's own start, so the first file's stretch begins at the
            // record's start and takes in whatever preceded it.
            const int64_t to = placement.from + placement.played;
            Played stretch{static_cast<int>(p), file.format, {}};
            if (to > from) stretch.bytes.assign(record.begin() + from, record.begin() + to);
            stretches.push_back(std::move(stretch));
        }
    }
    return stretches;
}

// Writes --out: one WAV, or one per stretch of another format or pin.
void WriteOut(const std::string& out, const std::vector<Played>& stretches, RunResult* run, bool* failed) {
    // Neighbouring stretches on the same pin in the same format join, so a gapless run in one
    // format makes one WAV.
    std::vector<Played> merged;
    for (const Played& stretch : stretches) {
        if (!merged.empty() && merged.back().pin == stretch.pin && merged.back().format == stretch.format) {
            merged.back().bytes.insert(merged.back().bytes.end(), stretch.bytes.begin(), stretch.bytes.end());
        } else {
            merged.push_back(stretch);
        }
    }
    if (merged.empty()) {
        Fail(out + ": nothing was played, so nothing is written");
        *failed = true;
        return;
    }
    const std::filesystem::path path(out);
    for (size_t i = 0; i < merged.size(); ++i) {
        std::string name = out;
        // Example: --out take.wav with three merged stretches writes take-1.wav, take-2.wav and
        // take-3.wav beside it.
        if (merged.size() > 1) {
            // The device played more than one format: one file for each.
            name = (path.parent_path() / (path.stem().string() + "-" + std::to_string(i + 1) +
                                          path.extension().string()))
                       .string();
        }
        std::string error;
        if (!WriteWav(name, merged[i].format, merged[i].bytes, &error)) {
            Fail(name + ": " + error);
            *failed = true;
            // One file failing does not stop the others; only the written ones are listed as
            // outputs.
            continue;
        }
        run->outputs.push_back(name);
    }
}

}  // namespace

// Order matters: options, a run folder, the machine, then reading every track before the host
// starts, playing, stopping, and only then measuring from the pins' records.
int main(int argc, char** argv) {
    Options options;
    options.plugin = QUARROW_PLUGIN_PATH;
    const int parsed = ParseOptions(argc, argv, &options);
    // A non-negative result ends the program with that code; a negative one means go on to play.
    if (parsed >= 0) return parsed;

    RunFolder folder;
    if (folder.path().empty()) {
        Fail("cannot make a folder for the host's files");
        return 2;
    }
    std::string machine = options.machine;
    // The command line's machine wins over the environment's.
    if (machine.empty() && std::getenv("QUARROW_SIM_MACHINE")) machine = std::getenv("QUARROW_SIM_MACHINE");
    std::vector<platform::PinCapture> captures;
    std::string error;
    if (!platform::SetUpMachine(machine, folder.path(), &captures, &error)) {
        Fail(error);
        return 2;
    }

    if (options.list_devices) {
        const std::vector<RenderDevice> devices = ListRenderDevices();
        if (devices.empty()) std::printf("no render devices\n");
        for (size_t i = 0; i < devices.size(); ++i) {
            std::printf("%zu  %s\n   %s\n", i + 1, devices[i].name.empty() ? "(no name)" : devices[i].name.c_str(),
                        devices[i].path.c_str());
        }
        // Listing alone exits 0; with files given too, the run goes on to play them.
        if (options.files.empty()) return 0;
    }

    RunResult run;
    run.plugin = options.plugin;
    run.machine = machine.empty() ? "default machine" : machine;
    run.settings = options.IniSettings();
    run.host_volume = options.host_volume;
    std::vector<Track> tracks(options.files.size());
    run.files.resize(options.files.size());
    for (size_t i = 0; i < options.files.size(); ++i) {
        FileResult& file = run.files[i];
        file.path = options.files[i];
        if (!ReadTrack(file.path, options.convert_float, &tracks[i], &file.error)) {
            Fail(file.path + ": " + file.error);
            // A file that cannot be read keeps its error and is never handed to the host.
            continue;
        }
        const Track& track = tracks[i];
        file.rate = track.rate;
        file.channels = track.channels;
        file.bits = track.bits;
        file.seconds = track.seconds();
        file.source = track.source;
        file.converted = track.converted;
        if (track.converted) {
            std::fprintf(stderr, "quarrow-play: %s: float samples converted to %d-bit integers: no longer bit-perfect\n",
                         file.path.c_str(), track.bits);
        }
    }

    // Installed only now: a Ctrl-C while files are read still ends the process the default way.
    CatchInterrupts();
    Host host(options, captures, folder.path());
    if (!host.Start(&error)) {
        Fail(error);
        return 2;
    }
    run.description = host.description();
    std::vector<PinUse> uses(options.files.size());
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = CpuSeconds();
    for (size_t i = 0; i < tracks.size(); ++i) {
        // Every file from here on is marked and skipped, but a file that already failed to read
        // keeps its own error.
        if (Interrupted()) {
            // The files after the one Ctrl-C ended are not played.
            if (run.files[i].error.empty()) run.files[i].error = "interrupted before it was played";
            continue;
        }
        if (!run.files[i].error.empty()) continue;
        // Play fills the file's result and records the pin and instance it used in uses[i], which
        // Measure later needs.
        host.Play(static_cast<int>(i), tracks[i], &run.files[i], &uses[i]);
        if (!run.files[i].error.empty()) Fail(run.files[i].path + ": " + run.files[i].error);
    }
    // Quit plays out what a gapless output still holds.
    host.Stop();
    // Read after Stop so a Ctrl-C that arrived during the play-out still marks the run.
    run.interrupted = Interrupted();
    run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu_seconds = CpuSeconds() - cpu_start;

    // Measured only after Stop, so the records hold what quitting played out.
    const std::vector<Played> stretches = Measure(host, tracks, uses, options, &run);
    bool out_failed = false;
    if (!options.out.empty()) WriteOut(options.out, stretches, &run, &out_failed);
    run.with_log = options.print_log;
    if (options.print_log) run.log = host.LogText();
    run.exit_code = ExitCode(run);
    // A failed --out raises only a zero code; a failure ExitCode already reported keeps its code.
    if (out_failed && run.exit_code == 0) run.exit_code = 1;

    if (options.json) {
        std::printf("%s\n", SummaryJson(run).dump(2).c_str());
    } else {
        std::printf("%s", SummaryText(run).c_str());
        if (options.print_log) std::printf("\n--- quarrow log.txt ---\n%s", run.log.c_str());
    }
    return run.exit_code;
}
