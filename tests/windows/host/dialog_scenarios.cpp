#include "dialog_scenarios.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "dialog/controls.h"
#include "dialog/scripts.h"
#include "files.h"
#include "picture.h"
#include "plugin_host.h"
#include "process_state.h"
#include "report.h"
#include "support/wait.h"
#include "timer_watch.h"

namespace winhost {
namespace {

using dialog::Session;
using dialog::Stored;

const char kEnumFailed[] = "CKsEnumFilters::EnumFilters failed";
const char kLogName[] = "quarrow log.txt";

// The scripts' checks and boxes go through this process's report and its
// box watcher.
class HostReporter : public dialog::Reporter {
public:
    explicit HostReporter(PluginHost& host) : m_host(host) {}
    bool Check(bool passed, const std::string& what, const std::string& saw) override {
        return winhost::Check(passed, what, saw);
    }
    std::vector<dialog::ShownBox> TakeBoxes() override {
        std::vector<dialog::ShownBox> boxes;
        for (const SeenBox& box : m_host.TakeBoxes()) {
            boxes.push_back({box.caption, box.text, box.owner, box.buttons == std::vector<int>{IDOK}});
        }
        return boxes;
    }

private:
    PluginHost& m_host;
};

// The record's Configure on this thread while `script` drives the dialog. A
// script that never ended may still use this thread's objects: the process
// ends here, saying so.
void DriveDialog(PluginHost& host, dialog::Reporter& reporter, const std::function<void()>& script) {
    if (dialog::RunWhileOpen(reporter, [&] { host.Record().Configure(host.MainWindow()); }, script)) return;
    Note("the dialog script did not end: the scenario stops here");
    fflush(stdout);
    ExitProcess(93);
}

const char* const kKeys[] = {"output_device",      "volume_enabled",   "gapless_enabled", "input_buffer_size",
                             "output_buffer_size", "output_buffer_cnt", "logging_enabled", "logarithmic_volume"};

std::vector<std::string> Values(const Stored& stored) {
    return {stored.output_device,
            std::to_string(stored.volume_enabled),
            std::to_string(stored.gapless_enabled),
            std::to_string(stored.input_buffer_size),
            std::to_string(stored.output_buffer_size),
            std::to_string(stored.output_buffer_cnt),
            std::to_string(stored.logging_enabled),
            std::to_string(stored.logarithmic_volume)};
}

// The section "Quarrow" with all eight keys, after a section of another
// program's that every save must keep.
std::string IniText(const Stored& stored) { return "[Other]\r\nkeep=1\r\n[Quarrow]\r\n" + dialog::SettingsKeys(stored); }

// The eight keys as the file holds them. Compared by value, not by bytes: a
// system's profile functions may rewrite the whole file on a write.
std::string IniKeys(const std::string& ini) {
    std::string keys;
    for (const char* key : kKeys) {
        char value[512];
        GetPrivateProfileStringA("Quarrow", key, "(missing)", value, sizeof(value), ini.c_str());
        keys += std::string(key) + "=" + value + "; ";
    }
    return keys;
}

std::string ExpectedKeys(const Stored& stored) {
    std::string keys;
    const std::vector<std::string> values = Values(stored);
    for (size_t i = 0; i < values.size(); ++i) keys += std::string(kKeys[i]) + "=" + values[i] + "; ";
    return keys;
}

std::string IniValue(const std::string& ini, const char* section, const char* key) {
    char value[512];
    GetPrivateProfileStringA(section, key, "(missing)", value, sizeof(value), ini.c_str());
    return value;
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::string Joined(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) joined += (joined.empty() ? "" : ", ") + text;
    return "[" + joined + "]";
}

Stored With(Stored stored, void (*change)(Stored&)) {
    change(stored);
    return stored;
}

// A stored configuration that differs from the defaults everywhere.
Stored Unusual() {
    Stored stored;
    stored.output_device = "\\\\?\\quarrow#stored#{device}";
    stored.volume_enabled = 1;
    stored.gapless_enabled = 1;
    stored.input_buffer_size = 131072;
    stored.output_buffer_size = 32768;
    stored.output_buffer_cnt = 2;
    stored.logging_enabled = 1;
    stored.logarithmic_volume = 0;
    return stored;
}

// A session that first checks what the dialog shows, then (unless changed)
// cancels.
Session Showing(const std::string& name, const dialog::Shown& shown) {
    Session session;
    session.name = name;
    session.checkShown = true;
    session.shown = shown;
    session.button = dialog::kCancel;
    return session;
}

Session BufferRule(int inputPos, int packetPos, bool warning) {
    Session session;
    session.name = "OK with " + std::to_string(dialog::kInputSizes[inputPos]) + " input, " +
                   std::to_string(dialog::kPacketSizes[packetPos]) + " packets";
    session.edit.inputPos = inputPos;
    session.edit.packetPos = packetPos;
    session.button = dialog::kOk;
    session.warning = warning;
    return session;
}

// What the INI file holds after a session.
struct AfterSession {
    enum Kind { kNoFile, kUntouched, kKeys } kind;
    Stored keys;  // kKeys
};

struct Step {
    Session session;
    AfterSession after;
};

struct Row {
    std::string name;
    bool hasIni;
    Stored ini;  // the file before initialise, when hasIni
    std::vector<Step> steps;
    // After the steps an open (which fails: no device) re-creates the engine
    // when the dialog changed anything: -1 not checked (needs the trace log
    // on), 0 the open must not, 1 it must.
    int reopens;
    std::string rawIni = std::string();  // the file's text in place of `ini`'s eight keys
};

std::vector<Row> Rows() {
    std::vector<Row> rows;
    const Stored defaults;
    const Stored unusual = Unusual();
    {
        // Cancel stores nothing, so no file appears.
        Session session = Showing("the template, the defaults shown", dialog::ShownFor(defaults));
        session.checkTemplate = true;
        rows.push_back({"no INI file", false, defaults, {{session, {AfterSession::kNoFile, {}}}}, -1});
    }
    {
        // 4096 is no position of the bar: it shows 0 but keeps its label
        // and value, so OK warns and corrects it. The list is empty (no
        // device on this system): no line is selected and selecting one
        // does nothing, so the stored device stays.
        Stored stored = unusual;
        stored.input_buffer_size = 4096;
        stored.output_buffer_size = 16384;
        stored.output_buffer_cnt = 3;
        Session session = Showing("stored sizes 4096, 16384, 3", dialog::ShownFor(stored));
        session.edit.line = 0;
        session.button = dialog::kOk;
        session.warning = true;
        Stored after = stored;
        after.input_buffer_size = 32768;
        rows.push_back({"stored sizes outside the bar", true, stored, {{session, {AfterSession::kKeys, after}}}, 1});
    }
    {
        Row row = {"the buffer rule at OK", true, With(defaults, [](Stored& s) { s.logging_enabled = 1; }), {}, 1};
        const struct {
            int inputPos, packetPos;
            bool warning;
            int storedInput;
        } cases[] = {
            {0, 1, true, 32768},  {1, 2, true, 65536},   {0, 2, true, 65536},
            {3, 2, false, 131072}, {3, 0, false, 131072}, {1, 0, false, 32768},
        };
        for (const auto& c : cases) {
            Stored after = row.ini;
            after.input_buffer_size = c.storedInput;
            after.output_buffer_size = dialog::kPacketSizes[c.packetPos];
            row.steps.push_back({BufferRule(c.inputPos, c.packetPos, c.warning), {AfterSession::kKeys, after}});
        }
        rows.push_back(row);
    }
    {
        // A file with two of the keys: OK writes all eight, changes nothing.
        Stored stored = With(defaults, [](Stored& s) { s.gapless_enabled = 1, s.logging_enabled = 1; });
        Session session = Showing("OK without a change", dialog::ShownFor(stored));
        session.button = dialog::kOk;
        rows.push_back({"OK without a change", true, stored, {{session, {AfterSession::kKeys, stored}}}, 0,
                        "[Other]\r\nkeep=1\r\n[Quarrow]\r\ngapless_enabled=1\r\nlogging_enabled=1\r\n"});
    }
    {
        Session session = Showing("every bar swept, every box flipped, then OK", dialog::ShownFor(unusual));
        session.sweepBars = true;
        session.edit.volume = 0;
        session.edit.gapless = 0;
        session.edit.logVolume = 1;
        session.edit.logging = 0;
        session.button = dialog::kOk;
        Stored after = unusual;
        after.volume_enabled = 0;
        after.gapless_enabled = 0;
        after.logarithmic_volume = 1;
        after.logging_enabled = 0;
        after.input_buffer_size = 131072;  // the sweep's end: see Session::sweepBars
        after.output_buffer_size = 16384;
        after.output_buffer_cnt = 5;
        rows.push_back({"sweep and OK", true, unusual, {{session, {AfterSession::kKeys, after}}}, -1});
    }
    {
        Session session = Showing("every bar swept, every box flipped, then Cancel", dialog::ShownFor(unusual));
        session.sweepBars = true;
        session.edit.volume = 0;
        session.edit.gapless = 0;
        session.edit.logVolume = 1;
        session.edit.logging = 0;
        session.edit.inputPos = 0;
        session.edit.packetPos = 2;
        session.edit.countPos = 8;
        rows.push_back({"sweep and Cancel", true, unusual, {{session, {AfterSession::kUntouched, {}}}}, 0});
    }
    {
        Session reset = Showing("Defaults", dialog::ShownFor(unusual));
        reset.edit.inputPos = 0;  // not stored: Defaults ignores the controls
        reset.button = dialog::kDefaults;
        rows.push_back({"Defaults",
                         true,
                         unusual,
                         {{reset, {AfterSession::kKeys, defaults}},
                          {Showing("the dialog after Defaults", dialog::ShownFor(defaults)),
                           {AfterSession::kKeys, defaults}}},
                         1});
    }
    return rows;
}

void TakeSettingsPicture(HWND dialog) {
    if (PictureFolder().empty()) return;
    const std::string path = PictureFolder() + "\\settings.bmp";
    std::string error;
    Check(SaveWindowPicture(dialog, path, &error), "picture of the settings dialog saved to " + path, error);
}

}  // namespace

void SettingsDialog(const std::string& dll, const std::string&, const std::string& self) {
    const std::string folder = FolderOf(self);
    const std::string ini = folder + "\\host.ini";
    const std::string log = folder + "\\" + kLogName;
    PluginHost host(dll);
    if (!host.Ready()) return;
    host.FillHandles();
    HostReporter reporter(host);
    ModuleRecord& record = host.Record();
    for (const Row& row : Rows()) {
        Note("settings dialog: " + row.name);
        DeleteFileA(ini.c_str());
        const std::string before = !row.hasIni ? std::string() : row.rawIni.empty() ? IniText(row.ini) : row.rawIni;
        if (row.hasIni) WriteBytes(ini, before);
        record.Init();
        host.ExpectBoxes(row.name + ": initialise", {{"Error!", kEnumFailed}});
        bool first = true;
        for (const Step& step : row.steps) {
            const bool picture = first && !row.hasIni;
            first = false;
            DriveDialog(host, reporter, [&] {
                dialog::RunSession(reporter, step.session, picture ? TakeSettingsPicture : nullptr);
            });
            const std::string what = row.name + ", " + step.session.name;
            bool exists = false;
            const std::string now = ReadBytes(ini, &exists);
            switch (step.after.kind) {
            case AfterSession::kNoFile:
                Check(!exists, what + ": no INI file is written", Quote(now));
                break;
            case AfterSession::kUntouched:
                CheckEqual(before, now, what + ": the INI file is untouched");
                break;
            case AfterSession::kKeys:
                CheckEqual(ExpectedKeys(step.after.keys), IniKeys(ini), what + ": the INI file holds the settings");
                if (row.hasIni) {
                    CheckEqual(std::string("1"), IniValue(ini, "Other", "keep"), what + ": another section is kept");
                }
                break;
            }
        }
        const std::string logBefore = ReadBytes(log);
        record.Open(44100, 2, 16, 0, 0);
        host.TakeBoxes();  // no device: what the open shows is another scenario's
        record.Close();
        const std::string logAfter = ReadBytes(log);
        const std::string opened = logAfter.substr(std::min(logBefore.size(), logAfter.size()));
        if (row.reopens >= 0) {
            CheckEqual<long long>(row.reopens, static_cast<long long>(CountOf(opened, "Destructed KSCore\r\n")),
                                  row.name + ": the next open re-creates the engine only after a change");
        }
        if (row.name == "sweep and OK") {
            CheckEqual<long long>(1, static_cast<long long>(CountOf(logBefore, "Unknown message\r\n")),
                                  row.name + ": the unknown scroll code is logged once");
            CheckEqual(std::string(), opened, row.name + ": OK turned the trace log off at once");
        }
        record.Quit();
        host.ExpectBoxes(row.name + ": quit", {});
    }
}

namespace {

// Opens the settings dialog, presses Open Status twice and cancels; the
// status window must tick while the dialog's loop pumps. Returns it.
HWND OpenStatusWindow(PluginHost& host, HostReporter& reporter, TimerWatch& timers, const std::string& step) {
    HWND status = nullptr;
    DriveDialog(host, reporter, [&] {
        status = dialog::RunStatusSession(reporter, [&](HWND, HWND window) {
            timers.Watch(window, 1);
            const bool ticking = test::WaitUntil([&] { return timers.Count() >= 3; });
            Check(ticking, step + ": the status window gets timer 1 while the settings dialog is open",
                  std::to_string(timers.Count()) + " ticks");
        });
    });
    return status;
}

struct OpenCall {
    ModuleRecord* record;
    int result;
};

DWORD WINAPI OpenAndClose(LPVOID parameter) {
    OpenCall* call = static_cast<OpenCall*>(parameter);
    call->result = call->record->Open(44100, 2, 16, 0, 0);
    call->record->Close();
    return 0;
}

}  // namespace

void StatusWindow(const std::string& dll, const std::string&, const std::string& self) {
    const std::string folder = FolderOf(self);
    const std::string log = folder + "\\" + kLogName;
    WriteBytes(folder + "\\host.ini", "[Quarrow]\r\nlogging_enabled=1\r\n");
    PluginHost host(dll);
    if (!host.Ready()) return;
    host.FillHandles();
    HostReporter reporter(host);
    ModuleRecord& record = host.Record();
    TimerWatch timers;
    if (!Check(timers.Installed(), "a message hook watches the host thread's timers")) return;
    const std::vector<std::string> windowsBefore = ProcessWindows();

    record.Init();
    host.ExpectBoxes("initialise", {{"Error!", kEnumFailed}});
    HWND status = OpenStatusWindow(host, reporter, timers, "first engine");
    if (!status) return;
    const std::string thread = "(" + std::to_string(GetCurrentThreadId()) + ")";
    CheckEqual<long long>(2,
                          static_cast<long long>(
                              CountOf(ReadBytes(log), "OpenDiagnosticWindow - current thread " + thread + "\r\n")),
                          "each press of Open Status is logged with the host thread's id");

    // The window stays and keeps its timer in the host's own message loop.
    timers.Watch(status, 1);
    Check(PumpUntil([&] { return timers.Count() >= 3; }, dialog::kWaitMs),
          "the status window keeps its timer after the dialog has ended", std::to_string(timers.Count()) + " ticks");

    // A change, then an open on another thread: it replaces the engine, and
    // the old engine's teardown there must close the window that belongs to
    // this thread, which goes on pumping (a real system refuses to destroy
    // another thread's window).
    Session change;
    change.name = "a change while the status window is open";
    change.edit.volume = 1;
    change.button = dialog::kOk;
    DriveDialog(host, reporter, [&] { dialog::RunSession(reporter, change); });
    OpenCall call = {&record, 0};
    HANDLE opener = CreateThread(nullptr, 0, OpenAndClose, &call, 0, nullptr);
    if (!Check(opener != nullptr, "a second host thread starts")) return;
    const bool replaced = PumpUntil(
        [&] { return WaitForSingleObject(opener, 0) == WAIT_OBJECT_0 && !IsWindow(status); }, dialog::kWaitMs);
    Check(replaced, "an open on another thread replaces the engine and the old engine's status window closes",
          std::string(IsWindow(status) ? "the window is still there" : "the open has not returned"));
    if (WaitForSingleObject(opener, 0) != WAIT_OBJECT_0) return;  // the thread still uses `call`
    CloseHandle(opener);
    CheckEqual(-1, call.result, "the open on the other thread answers -1 (no device)");
    // Shown from a thread that does not own the main window: without an owner.
    const std::vector<SeenBox> boxes = host.TakeBoxes();
    std::string seen;
    for (const SeenBox& box : boxes) {
        seen += Quote(box.caption) + " " + Quote(box.text) + " owner " + Describe(box.owner) + "; ";
    }
    Check(boxes.size() == 2 && boxes[0].text == kEnumFailed && boxes[0].owner == nullptr &&
              boxes[1].owner == nullptr,
          "the other thread's open shows the enumeration's box and the open's box, neither owned by the main window",
          seen);

    // The new engine has no window until the user opens one.
    status = OpenStatusWindow(host, reporter, timers, "the new engine");
    if (!status) return;
    // Closed by the user (the caption's close button sends WM_CLOSE), it
    // opens again.
    PostMessageA(status, WM_CLOSE, 0, 0);
    Check(PumpUntil([&] { return !IsWindow(status); }, dialog::kWaitMs), "the user closes the status window");
    status = OpenStatusWindow(host, reporter, timers, "after the user closed it");
    if (!status) return;

    record.Quit();
    host.ExpectBoxes("quit", {});
    Check(PumpUntil([&] { return !IsWindow(status); }, dialog::kWaitMs), "quit closes the status window");
    const long ticks = timers.AllTimers();
    // Five timer periods: a timer left behind would tick in them.
    PumpUntil([] { return false; }, 100);
    CheckEqual(ticks, timers.AllTimers(), "no timer runs after quit");
    CheckEqual(Joined(windowsBefore), Joined(ProcessWindows()),
               "quit leaves no window of the plug-in's: the process has the windows it had before initialise");
    Check(host.Unload(), "the plug-in unloads after quit");
    // Nothing of the unloaded plug-in may be called now.
    PumpUntil([] { return false; }, 100);
}

}  // namespace winhost
