#include "play/host.h"

#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "play/interrupt.h"

namespace play {

namespace {

using Clock = std::chrono::steady_clock;

// What the media player does while it has nothing to do.
constexpr auto kHostWait = std::chrono::milliseconds(10);

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string ReadText(const std::string& path, size_t from = 0) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    in.seekg(static_cast<std::streamoff>(from));
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

size_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<size_t>(size);
}

// The plug-in's INI path for a host executable: everything from the first '.'
// of the whole path on becomes ".ini".
std::string IniPathFor(const std::string& executable) {
    const size_t dot = executable.find('.');
    return (dot == std::string::npos ? executable : executable.substr(0, dot)) + ".ini";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

}  // namespace

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Host::Host(const Options& options, std::vector<platform::PinCapture> captures, std::string folder)
    : m_options(options), m_folder(std::move(folder)) {
    for (platform::PinCapture& capture : captures) {
        m_journals.push_back({capture, JournalReader(capture.journal), {}, {}});
    }
    m_instances.assign(m_journals.size(), 0);
    m_log_path = m_folder + "/quarrow log.txt";
}

Host::~Host() { Stop(); }

bool Host::Start(std::string* error) {
    const std::string executable = m_folder + "/quarrow-play.exe";
    std::ofstream ini(IniPathFor(executable), std::ios::binary | std::ios::trunc);
    ini << "[Quarrow]\r\n";
    for (const auto& [key, value] : m_options.IniSettings()) ini << key << "=" << value << "\r\n";
    ini.close();
    if (!ini) {
        *error = "cannot write the host's INI file " + IniPathFor(executable);
        return false;
    }
    platform::SetHostExecutable(executable);

    m_library = dlopen(m_options.plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) {
        *error = "cannot load the plug-in " + m_options.plugin + ": " + dlerror();
        return false;
    }
    auto get = reinterpret_cast<host::GetModuleFunction>(dlsym(m_library, "winampGetOutModule"));
    if (!get || !(m_record = get())) {
        *error = "the plug-in " + m_options.plugin + " does not export winampGetOutModule";
        return false;
    }
    m_description = m_record->description ? m_record->description : "";
    // A player fills the record's two handles before initialise; its main
    // window owns the plug-in's message boxes.
    WNDCLASSA cls = {};
    cls.lpfnWndProc = DefWindowProcA;
    cls.lpszClassName = "QuarrowPlay";
    RegisterClassA(&cls);  // fails harmlessly while registered
    m_main_window = CreateWindowExA(0, cls.lpszClassName, "quarrow-play", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                    nullptr, nullptr, nullptr, nullptr);
    if (!m_main_window) {
        *error = "cannot create the host's main window";
        return false;
    }
    m_record->hMainWindow = m_main_window;
    m_record->hDllInstance = reinterpret_cast<HINSTANCE>(m_library);
    m_record->Init();
    m_initialised = true;
    return true;
}

void Host::Stop() {
    if (m_initialised) {
        m_record->Quit();
        m_initialised = false;
        PollJournals(m_current);
    }
    if (m_library) {
        dlclose(m_library);
        m_library = nullptr;
        m_record = nullptr;
    }
    if (m_main_window) {
        DestroyWindow(m_main_window);
        m_main_window = nullptr;
    }
}

std::string Host::LogText() const { return ReadText(m_log_path); }

void Host::PollLog(int owner) {
    std::ifstream in(m_log_path, std::ios::binary);
    if (!in) return;
    in.seekg(static_cast<std::streamoff>(m_log_offset));
    std::string line;
    // Whole lines only: the plug-in may be writing the last one.
    int underruns = 0;
    while (std::getline(in, line) && !in.eof()) {
        m_log_offset += line.size() + 1;
        if (line.rfind("Cyclic buffer underrun ", 0) == 0) ++underruns;
    }
    if (underruns != 0) m_log_underruns.emplace_back(owner, underruns);
}

std::vector<std::pair<int, JournalEvent>> Host::PollJournals(int owner) {
    PollLog(owner);
    std::vector<std::pair<int, JournalEvent>> created;
    for (size_t p = 0; p < m_journals.size(); ++p) {
        PinJournal& journal = m_journals[p];
        for (const JournalEvent& event : journal.reader.ReadNew()) {
            journal.events.push_back(event);
            journal.owners.push_back(owner);
            if (event.kind == JournalEvent::Kind::Create || event.kind == JournalEvent::Kind::Buffer) {
                created.emplace_back(static_cast<int>(p), event);
            }
        }
    }
    return created;
}

int Host::BufferMs(const Track& track, size_t written) {
    const double bytes_per_ms = static_cast<double>(track.rate) * track.frame_bytes() / 1000.0;
    const int written_ms = bytes_per_ms > 0 ? static_cast<int>(static_cast<double>(written) / bytes_per_ms) : 0;
    return written_ms - m_record->GetOutputTime();
}

void Host::WaitPaused(const std::string& name, int duration_ms, int buffer_ms) {
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(m_options.pause_for));
    while (Clock::now() < until && !Interrupted()) {
        m_progress.Update(name, m_record->GetOutputTime(), duration_ms, buffer_ms, true);
        std::this_thread::sleep_for(kHostWait);
    }
}

std::string Host::RefusalReason(size_t log_before, const std::vector<std::string>& boxes,
                                const std::vector<std::pair<int, JournalEvent>>& created) const {
    if (!boxes.empty()) return "\"" + boxes.back() + "\"";
    // A pin was made but would not run.
    for (const PinJournal& journal : m_journals) {
        for (size_t i = journal.events.size(); i-- > 0;) {
            const JournalEvent& event = journal.events[i];
            if (event.kind == JournalEvent::Kind::Create) break;
            if (event.kind == JournalEvent::Kind::State && event.state == "RUN" && event.error != 0 &&
                !created.empty()) {
                return "the device refused to run the pin (error " + std::to_string(event.error) + ")";
            }
        }
    }
    if (m_options.logging == 0) return "the trace log would tell why (logging is off)";
    const std::vector<std::string> lines = Lines(ReadText(m_log_path, log_before));
    bool first_attempt_failed = false;
    for (const std::string& line : lines) {
        if (line.find("Failed to create pin on first attempt") != std::string::npos) first_attempt_failed = true;
    }
    // The engine's own words for anything else that stopped the open.
    for (const std::string& line : lines) {
        if ((line.rfind("StartInternal - ", 0) == 0 && line.find("Forcing End") == std::string::npos &&
             line.find("enumerating") == std::string::npos) ||
            (line.rfind("OpenOutput - ", 0) == 0 && line.find("Current Settings") == std::string::npos &&
             line.find("streaming through its cyclic buffer") == std::string::npos &&
             line.rfind("OpenOutput - cyclic buffer of ", 0) != 0) ||
            line.rfind("Start: ", 0) == 0) {
            return "the log says \"" + line + "\"";
        }
    }
    if (first_attempt_failed) {
        return "the device refused the format, extensible and plain (the log has both attempts)";
    }
    return lines.empty() ? "no reason in the trace log" : "the log ends \"" + lines.back() + "\"";
}

void Host::Play(int index, const Track& track, FileResult* result, PinUse* use) {
    const std::string name = std::filesystem::path(track.path).filename().string();
    const int duration_ms = static_cast<int>(track.seconds() * 1000);
    const size_t log_before = FileSize(m_log_path);
    platform::NewMessageBoxes();
    const auto start = Clock::now();
    const double cpu_start = CpuSeconds();

    // A player passes its buffer and prebuffer lengths too; the plug-in
    // reads the first three arguments only.
    const int latency = m_record->Open(track.rate, track.channels, track.bits, -1, -1);
    const std::vector<std::string> boxes = platform::NewMessageBoxes();
    // Events until this open returned belong to the file before.
    const std::vector<std::pair<int, JournalEvent>> created = PollJournals(m_current);
    m_current = index;
    if (latency < 0) {
        result->error = "the plug-in refused " + std::to_string(track.rate) + " Hz, " +
                        std::to_string(track.channels) + " channels, " + std::to_string(track.bits) +
                        " bits: " + RefusalReason(log_before, boxes, created);
        m_last_use = PinUse{};
        *use = PinUse{};
        return;
    }
    result->opened = true;
    std::vector<std::pair<int, JournalEvent>> pins;
    for (const auto& entry : created) {
        if (entry.second.kind == JournalEvent::Kind::Create) {
            pins.push_back(entry);
        } else if (entry.second.kind == JournalEvent::Kind::Buffer) {
            // The pin this open created streams through a cyclic buffer.
            result->cyclic = true;
            result->buffer_bytes = entry.second.buffer_bytes;
        }
    }
    if (!pins.empty()) {
        const auto& [pin, event] = pins.back();
        m_instances[static_cast<size_t>(pin)] += static_cast<int>(pins.size());
        m_last_use = {pin, m_instances[static_cast<size_t>(pin)] - 1};
        result->has_format = true;
        result->format = event.format;
    } else if (m_last_use.pin >= 0) {
        // No new pin: the running one carries this track on.
        result->continued = true;
    }
    *use = m_last_use;
    if (m_options.host_volume >= 0) m_record->SetVolume(m_options.host_volume);

    const int frame = track.frame_bytes();
    const size_t block = static_cast<size_t>(std::max(1, std::min(576, 8192 / frame)) * frame);
    const uint8_t* pcm = track.pcm.data();
    size_t written = 0;
    auto last_taken = Clock::now();
    const auto stall = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(m_options.stall_seconds));
    const bool wants_pause = m_options.has_pause && m_options.pause_at * 1000 < duration_ms;
    bool stalled = false;
    auto pause_if_due = [&] {
        if (!wants_pause || result->paused || m_record->GetOutputTime() < m_options.pause_at * 1000) return;
        m_record->Pause(1);
        result->paused = true;
        WaitPaused(name, duration_ms, BufferMs(track, written));
        m_record->Pause(0);
        last_taken = Clock::now();
    };
    while (written < track.pcm.size()) {
        if (Interrupted()) break;
        pause_if_due();
        const size_t n = std::min(block, track.pcm.size() - written);
        if (m_record->CanWrite() >= static_cast<int>(n) &&
            m_record->Write(reinterpret_cast<const char*>(pcm + written), static_cast<int>(n)) == 0) {
            written += n;
            last_taken = Clock::now();
        } else if (Clock::now() - last_taken > stall) {
            stalled = true;
            break;
        } else {
            std::this_thread::sleep_for(kHostWait);
            PollJournals(index);
        }
        m_progress.Update(name, m_record->GetOutputTime(), duration_ms, BufferMs(track, written), false);
    }
    // A pause due after the last write: the output time still has to get there.
    while (!stalled && wants_pause && !result->paused && Clock::now() - last_taken < stall && !Interrupted()) {
        pause_if_due();
        if (result->paused) break;
        std::this_thread::sleep_for(kHostWait);
        m_progress.Update(name, m_record->GetOutputTime(), duration_ms, BufferMs(track, written), false);
    }
    result->bytes_written = written;
    // Stopped by Ctrl-C: the file ends here, as a player's stop ends it.
    result->interrupted = Interrupted();
    if (stalled) {
        result->error = "the plug-in took no audio for " + std::to_string(m_options.stall_seconds).substr(0, 4) +
                        " s; the rest of the file was not written";
    }
    m_progress.Update(name, m_record->GetOutputTime(), duration_ms, BufferMs(track, written), false, true);
    if (result->interrupted) {
        m_progress.Finish();
        std::fprintf(stderr, "quarrow-play: interrupted: stopping as a player stops (Ctrl-C again ends at once)\n");
        std::fflush(stderr);
    }
    // The player's end of file: one playing query, then close whatever it
    // answers. This plug-in answers 0 while audio is buffered, and its close
    // plays that audio out (or, gapless, lets the next open continue it).
    m_record->IsPlaying();
    m_record->Close();
    PollJournals(index);
    // The host is done with the file: all of it is with the plug-in.
    if (!stalled) m_progress.Update(name, duration_ms, duration_ms, 0, false, true);
    m_progress.Finish();
    result->wall_seconds = Seconds(Clock::now() - start);
    result->cpu_seconds = CpuSeconds() - cpu_start;
}

}  // namespace play
