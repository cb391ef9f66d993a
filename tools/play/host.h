// The host: loads the plug-in library by path and drives its module record
// exactly as the media player does. Initialise; for each file open with its
// rate, channels and bits, write blocks of 576 frames (at most 8192 bytes)
// whenever the writable space allows one and wait 10 ms otherwise, ask the
// playing query once at the end and close; quit at the end. It follows each
// render pin's journal as it goes, so every file knows the pin and format it
// played on.
#pragma once

#include <string>
#include <vector>

#include "host/module_record.h"
#include "play/audio_file.h"
#include "play/journal.h"
#include "play/options.h"
#include "play/platform.h"
#include "play/progress.h"
#include "play/summary.h"

namespace play {

// One render pin's journal as the run saw it.
struct PinJournal {
    platform::PinCapture capture;
    JournalReader reader;
    std::vector<JournalEvent> events;
    std::vector<int> owners;  // the file each event belongs to (-1: none)
};

// A played file's place on the device: which pin, which of its instances.
struct PinUse {
    int pin = -1;       // index into the journals, -1 when unknown
    int instance = -1;  // the pin's instances counted from 0
};

class Host {
public:
    Host(const Options& options, std::vector<platform::PinCapture> captures, std::string folder);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Writes the INI, loads the library and initialises the plug-in; false
    // with a reason when the library or its export is missing.
    bool Start(std::string* error);
    // Plays the track of the run's file `index`; `result` already holds its
    // offered format.
    void Play(int index, const Track& track, FileResult* result, PinUse* use);
    // Quits and unloads the plug-in.
    void Stop();

    const std::string& description() const { return m_description; }
    std::string LogText() const;
    // The plug-in's cyclic-buffer underruns, by the file playing when it
    // logged them.
    const std::vector<std::pair<int, int>>& LogUnderruns() const { return m_log_underruns; }
    std::vector<PinJournal>& journals() { return m_journals; }

private:
    // Reads new journal lines: creations and cyclic buffers are returned,
    // every event is counted for `owner`.
    std::vector<std::pair<int, JournalEvent>> PollJournals(int owner);
    // Reads the log lines the plug-in added since the last look; its
    // underruns count for `owner`.
    void PollLog(int owner);
    std::string RefusalReason(size_t log_before, const std::vector<std::string>& boxes,
                              const std::vector<std::pair<int, JournalEvent>>& created) const;
    void WaitPaused(const std::string& name, int duration_ms, int buffer_ms);
    int BufferMs(const Track& track, size_t written);

    const Options& m_options;
    std::vector<PinJournal> m_journals;
    std::vector<int> m_instances;  // creations seen per journal
    std::string m_folder;
    std::string m_log_path;
    uint64_t m_log_offset = 0;                           // bytes of the log read so far
    std::vector<std::pair<int, int>> m_log_underruns;    // (file, underruns)
    void* m_library = nullptr;
    host::ModuleRecord* m_record = nullptr;
    HWND m_main_window = nullptr;  // made by Start on its thread, destroyed by Stop
    std::string m_description;
    bool m_initialised = false;
    int m_current = -1;  // the last file opened
    PinUse m_last_use;   // where the last opened file plays
    Progress m_progress;
};

// Process CPU time in seconds.
double CpuSeconds();

}  // namespace play
