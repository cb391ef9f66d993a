/*
 * Writes the plug-in's settings file, loads the plug-in library and drives its output module
 * record as a player would, in the order Start, Play for each format, Stop. IniPathFor and
 * QuarrowSection prepare the settings: a section is taken from an existing INI text, and Start
 * writes it back under a fresh header, with a named output_device placed first. Play pushes PCM in
 * blocks while the module reports room, and gives up after kStallSeconds without progress. Stop
 * quits the module, unloads the library and destroys the window.
 */
#include "verify/host.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <sim/win32.h>
#include <sim/win32_user.h>
#endif

#include "verify/platform.h"

namespace verify {

namespace {

// Play's block is at most kBlockFrames frames and at most kBlockBytes bytes.
constexpr size_t kBlockFrames = 576;      // what the player writes at a time
constexpr size_t kBlockBytes = 8192;
constexpr DWORD kHostWaitMs = 10;         // the player's wait for room
constexpr double kStallSeconds = 10;      // no audio taken for this long: the output is stuck

// Strips whitespace from both ends; an all-space line gives an empty string.
std::string Trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// Accepts a header such as "[ Quarrow ]" in any case, since spaces inside the brackets are trimmed
// too.
bool IsQuarrowHeader(const std::string& line) {
    std::string name = Trim(line);
    if (name.size() < 2 || name.front() != '[' || name.back() != ']') return false;
    name = Trim(name.substr(1, name.size() - 2));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name == "quarrow";
}

}  // namespace

// Cuts at the first '.' anywhere in the path, not just in the file name: "C:\a.b\host.exe" gives
// "C:\a.ini".
std::string IniPathFor(const std::string& executable) {
    const size_t dot = executable.find('.');
    return (dot == std::string::npos ? executable : executable.substr(0, dot)) + ".ini";
}

// Keeps the section's non-empty lines that do not start with ';', trimmed and CR LF ended. Each
// header line sets `inside` afresh, so lines before any header and other sections are dropped, and
// the first header after the Quarrow section's start ends the scan.
std::string QuarrowSection(const std::string& ini_text) {
    std::istringstream in(ini_text);
    std::string line;
    std::string section;
    bool inside = false;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        const std::string trimmed = Trim(line);
        if (!trimmed.empty() && trimmed.front() == '[') {
            // The profile functions read the first section of a name only:
            // a later one of the same name is left out.
            if (inside) break;
            inside = IsQuarrowHeader(trimmed);
            continue;
        }
        if (inside && !trimmed.empty() && trimmed.front() != ';') section += trimmed + "\r\n";
    }
    return section;
}

PluginHost::~PluginHost() { Stop(); }

// On false a library or window may already exist; Stop, also run by the destructor, releases them.
bool PluginHost::Start(const HostPaths& paths, const std::string& plugin, const std::string& section,
                       const std::string& device, std::string* error) {
    {
        // The profile functions read a key's first line: the device named
        // replaces the section's own.
        std::string lines = section;
        if (!device.empty()) {
            std::istringstream in(section);
            std::string line;
            // output_device is written first and every output_device line of the section is
            // dropped. Example: section "a=1\r\noutput_device=x\r\n" with device y becomes
            // "output_device=y\r\n" then "a=1\r\n", because getline leaves each CR and the "\n"
            // restores the pair.
            lines = "output_device=" + device + "\r\n";
            while (std::getline(in, line)) {
                // A line without '=' uses the whole line as its key and is kept.
                std::string key = Trim(line.substr(0, line.find('=')));
                std::transform(key.begin(), key.end(), key.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                if (key != "output_device") lines += line + "\n";
            }
        }
        std::ofstream ini(paths.ini, std::ios::binary | std::ios::trunc);
        ini << "[Quarrow]\r\n" << lines;
        ini.close();
        // Checked after close, so a failed final flush also counts as a failed write.
        if (!ini) {
            *error = "cannot write the settings file " + paths.ini +
                     ": run quarrow-verify from a folder you can write to (with --plugin naming the plug-in)";
            return false;
        }
    }
    m_library = platform::LoadPlugin(plugin, error);
    if (m_library == nullptr) return false;
    // The export returns the module record; a missing export and a null record are both reported
    // as a missing export.
    auto get = reinterpret_cast<host::GetModuleFunction>(platform::FindExport(m_library, "winampGetOutModule"));
    if (get == nullptr || (m_record = get()) == nullptr) {
        *error = "the plug-in " + plugin + " does not export winampGetOutModule";
        return false;
    }
    m_description = m_record->description != nullptr ? m_record->description : "";
    // A player fills the record's two handles before initialise; its main
    // window owns the plug-in's message boxes.
    WNDCLASSA cls = {};
    cls.lpfnWndProc = DefWindowProcA;
    cls.lpszClassName = "QuarrowVerify";
    RegisterClassA(&cls);  // fails harmlessly while registered
    m_window = CreateWindowExA(0, cls.lpszClassName, "quarrow-verify", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240, nullptr,
                               nullptr, nullptr, nullptr);
    if (m_window == nullptr) {
        *error = "cannot create the host's main window";
        return false;
    }
    m_record->hMainWindow = m_window;
    // The library handle from platform::LoadPlugin is given to the module as its instance handle.
    m_record->hDllInstance = reinterpret_cast<HINSTANCE>(m_library);
    // m_initialised makes Stop call Quit only once Init has run.
    m_record->Init();
    m_initialised = true;
    return true;
}

// Open returns a negative latency on failure; the last message box the plug-in raised, as
// platform::NewMessageBoxes returns them, is added to the error.
bool PluginHost::Play(const Format& format, const std::vector<uint8_t>& pcm, int volume, std::string* error) {
    const int latency = m_record->Open(static_cast<int>(format.rate), static_cast<int>(format.channels),
                                       static_cast<int>(format.bits), -1, -1);
    if (latency < 0) {
        *error = "the plug-in could not open the output";
        const std::vector<std::string> boxes = platform::NewMessageBoxes();
        if (!boxes.empty()) *error += ": \"" + boxes.back() + "\"";
        return false;
    }
    if (volume >= 0) m_record->SetVolume(volume);
    // Example: 16-bit stereo has 4-byte frames, 8192 / 4 = 2048 frames capped at 576, so blocks
    // are 2304 bytes; 24-bit eight-channel has 24-byte frames, giving 341 frames or 8184 bytes.
    // The max keeps a block at least one frame.
    const size_t frame = static_cast<size_t>(format.bits / 8) * format.channels;
    const size_t block = std::max<size_t>(frame, std::min(kBlockBytes / frame, kBlockFrames) * frame);
    using Clock = std::chrono::steady_clock;
    auto last_taken = Clock::now();
    size_t written = 0;
    bool stalled = false;
    while (written < pcm.size()) {
        const size_t n = std::min(block, pcm.size() - written);
        // A block, shorter at the end of the PCM, counts as written only when CanWrite reports
        // room for all of it and Write returns 0; otherwise the time since the last accepted block
        // decides between waiting kHostWaitMs and giving up.
        if (m_record->CanWrite() >= static_cast<int>(n) &&
            m_record->Write(reinterpret_cast<const char*>(pcm.data() + written), static_cast<int>(n)) == 0) {
            written += n;
            last_taken = Clock::now();
        } else if (std::chrono::duration<double>(Clock::now() - last_taken).count() > kStallSeconds) {
            stalled = true;
            break;
        } else {
            Sleep(kHostWaitMs);
        }
    }
    // The player's end of file: one playing query, then the close, which
    // plays out what the plug-in holds.
    m_record->IsPlaying();
    m_record->Close();
    if (stalled) {
        *error = "the plug-in stopped taking audio: the output device stopped or went away";
        return false;
    }
    return true;
}

// m_record lives in the library, so it is cleared together with the unload.
void PluginHost::Stop() {
    if (m_initialised) {
        m_record->Quit();
        m_initialised = false;
    }
    if (m_library != nullptr) {
        platform::UnloadPlugin(m_library);
        m_library = nullptr;
        m_record = nullptr;
    }
    if (m_window != nullptr) {
        DestroyWindow(m_window);
        m_window = nullptr;
    }
}

}  // namespace verify
