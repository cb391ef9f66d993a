// The player's side of quarrow-verify: loads the plug-in library by path and
// drives its module record as the media player does (initialise, open with
// the rate, channels and bits, write while there is room, ask whether it
// still plays, close, quit), with the settings written where the plug-in
// reads them: the INI beside the host executable, in its "Quarrow" section.
#pragma once

#include <string>
#include <vector>

#include "host/module_record.h"
#include "verify/signal.h"

namespace verify {

// Where this process stands as the plug-in's host executable.
struct HostPaths {
    std::string executable;  // GetModuleFileName's answer to the plug-in
    std::string ini;         // the INI the plug-in reads its settings from
    std::string log;         // the plug-in's trace log
};

// The plug-in's INI for a host at `executable`: the path with everything from
// its first '.' replaced by ".ini" (".ini" appended when it has none).
std::string IniPathFor(const std::string& executable);

// The "Quarrow" section of an INI text: its lines from the header to the next
// section, CR LF ended; empty when the text has none.
std::string QuarrowSection(const std::string& ini_text);

class PluginHost {
public:
    PluginHost() = default;
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Writes the INI (the given section lines, then output_device when
    // `device` is not empty), loads the library, fills the record's handles
    // and initialises the plug-in. False with a reason.
    bool Start(const HostPaths& paths, const std::string& plugin, const std::string& section,
               const std::string& device, std::string* error);
    // Plays the PCM bytes in the format: open, the volume when `volume` is
    // 0..255, writes of at most 576 frames whenever there is room, the
    // playing query and the close, which plays out. False with a reason when
    // the plug-in does not open or stops taking audio.
    bool Play(const Format& format, const std::vector<uint8_t>& pcm, int volume, std::string* error);
    // Quits and unloads the plug-in; safe to call twice.
    void Stop();

    const std::string& Description() const { return m_description; }

private:
    void* m_library = nullptr;
    host::ModuleRecord* m_record = nullptr;
    HWND m_window = nullptr;
    bool m_initialised = false;
    std::string m_description;
};

}  // namespace verify
