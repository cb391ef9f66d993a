#include "scenarios.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <map>

#include "dialog_scenarios.h"
#include "files.h"
#include "plugin_host.h"
#include "process_state.h"
#include "report.h"

namespace winhost {
namespace {

const char kBanner[] = "Quarrow Plugin v3.62 (x86) Diagnostic log\n\r\n";
const char kLogName[] = "quarrow log.txt";
const char kEnumFailed[] = "CKsEnumFilters::EnumFilters failed";
const char kNoFilter[] = "Could not find suitable output filter";

std::string ConstructedLines(int input, int output, int count) {
    return "input buffer configured to " + std::to_string(input) + " bytes\r\n" +
           "output buffer configured to " + std::to_string(output) + " bytes per packet\r\n" +
           "Constructed KSCore (Input Size:" + std::to_string(input) + ") (Output Size " + std::to_string(output) +
           ") (Output Cnt " + std::to_string(count) + ")\r\n";
}

const char kCloseLines[] =
    "End()\r\n"
    "End(force=0)\r\n"
    "EndInternal() - mode=0 force=0\r\n";

const char kQuitLines[] =
    "End(force=1)\r\n"
    "EndInternal() - mode=0 force=1\r\n"
    "Attempting to close player thread\r\n"
    "Player Thread - closing\r\n"
    "Player thread has closed\r\n"
    "Destructed KSCore\r\n";

// Every line, the last included, ends in CR LF, and no LF stands alone.
bool LinesEndInCrLf(const std::string& text) {
    if (!text.empty() && text.back() != '\n') return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    }
    return true;
}

std::string Names(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + Quote(name);
    return "[" + text + "]";
}

void ExpectFolder(const std::string& folder, const std::vector<std::string>& expected, const std::string& what) {
    const std::vector<std::string> entries = FolderEntries(folder);
    Check(entries == expected, what, "holds " + Names(entries) + ", expected " + Names(expected));
}

// The handles opened since `before` and still open. A handle that a thread
// of the system holds for a moment is waited out.
std::string HandlesAddedSince(const std::map<ULONG_PTR, std::string>& before) {
    std::string added;
    const DWORD start = GetTickCount();
    do {
        std::map<ULONG_PTR, std::string> now;
        if (!OpenHandles(&now)) return "(the system no longer lists them)";
        added = NewHandles(before, now);
        if (added.empty()) break;
        Sleep(20);
    } while (GetTickCount() - start < 2000);
    return added;
}

void MakeAndDestroyTooltip(HWND owner) {
    INITCOMMONCONTROLSEX classes = {sizeof(classes), ICC_BAR_CLASSES};
    InitCommonControlsEx(&classes);
    HWND tip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
    if (!tip) return;
    TOOLINFOA tool = {};
    tool.cbSize = TTTOOLINFOA_V2_SIZE;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.uId = reinterpret_cast<UINT_PTR>(owner);
    tool.lpszText = const_cast<char*>("tip");
    SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
    SendMessageA(tip, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
    DestroyWindow(tip);
}

// The record, every entry before initialise and after quit, and what quit
// leaves behind: no thread started in the plug-in, no handle it opened.
void RecordAndLifetime(const std::string& dll, const std::string&, const std::string& self) {
    PluginHost host(dll);
    if (!host.Ready()) return;
    ModuleRecord& record = host.Record();
    CheckEqual(0x10, record.version, "record: version is 0x10");
    CheckEqual(std::string("Quarrow Output v3.62"), std::string(record.description ? record.description : "(null)"),
               "record: description");
    CheckEqual(0x10000, record.id, "record: id is 0x10000");
    CheckEqual<const void*>(nullptr, record.hMainWindow, "record: main window is 0 until the host fills it");
    CheckEqual<const void*>(nullptr, record.hDllInstance, "record: instance is 0 until the host fills it");
    void (*const* entries)() = reinterpret_cast<void (*const*)()>(&record.Configure);
    int missing = 0;
    for (int i = 0; i < 15; ++i) missing += entries[i] == nullptr;
    CheckEqual(0, missing, "record: all fifteen entry points are set");
    auto get = reinterpret_cast<GetModuleFunction>(
        reinterpret_cast<void*>(GetProcAddress(host.Module(), "winampGetOutModule")));
    CheckEqual<const void*>(&record, get(), "record: the export returns the same record every time");

    host.ExpectClosedAnswers("before initialise");
    record.Quit();
    host.ExpectBoxes("quit before initialise", {});

    host.FillHandles();
    // The system's profile functions keep a registry key of their own open
    // from their first use on (IniFileMapping): use them before counting.
    char unused[8];
    GetPrivateProfileStringA("Quarrow", "none", "", unused, sizeof(unused), (FolderOf(self) + "\\none.ini").c_str());
    // So does the system's window code with the mouse settings' keys from the
    // first tooltip on (the plug-in makes one at initialise).
    MakeAndDestroyTooltip(host.MainWindow());
    std::map<ULONG_PTR, std::string> handlesBefore;
    std::vector<DWORD> threads;
    const bool canSeeHandles = OpenHandles(&handlesBefore);
    Check(canSeeHandles, "the system lists this process's handles");
    Check(ThreadsStartedIn(host.Module(), &threads) && threads.empty(), "no thread runs in the plug-in before initialise",
          std::to_string(threads.size()) + " threads");

    record.Init();
    host.ExpectBoxes("initialise", {{"Error!", kEnumFailed}});
    // The player thread: proves that the thread check below can see one. A
    // thread that has not run yet may not tell its start address.
    const DWORD start = GetTickCount();
    while (!(ThreadsStartedIn(host.Module(), &threads) && threads.size() == 1) && GetTickCount() - start < 5000) {
        Sleep(10);
    }
    Check(threads.size() == 1, "one thread of the plug-in runs after initialise",
          std::to_string(threads.size()) + " threads");
    CheckEqual(-1, record.Open(44100, 2, 16, 0, 0), "open without a device answers -1");
    host.ExpectBoxes("open without a device", {{"Error!", kNoFilter}});
    record.Close();
    record.Quit();
    host.ExpectBoxes("close and quit", {});

    Check(ThreadsStartedIn(host.Module(), &threads) && threads.empty(), "quit leaves no thread of the plug-in running",
          std::to_string(threads.size()) + " threads");
    if (canSeeHandles) {
        const std::string added = HandlesAddedSince(handlesBefore);
        Check(added.empty(), "quit leaves no handle open that initialise, open or close made", "still open: " + added);
    }

    host.ExpectClosedAnswers("after quit");
    record.Quit();
    host.ExpectBoxes("quit after quit", {});
    // A second life in the same process: initialise works again after quit,
    // and leaves nothing behind either.
    OpenHandles(&handlesBefore);
    record.Init();
    host.ExpectBoxes("initialise after quit", {{"Error!", kEnumFailed}});
    CheckEqual(-1, record.Open(44100, 2, 16, 0, 0), "open after quit and initialise answers -1");
    host.ExpectBoxes("open after quit and initialise", {{"Error!", kNoFilter}});
    record.Close();
    record.Quit();
    Check(ThreadsStartedIn(host.Module(), &threads) && threads.empty(),
          "the second quit leaves no thread of the plug-in running", std::to_string(threads.size()) + " threads");
    if (canSeeHandles) {
        const std::string added = HandlesAddedSince(handlesBefore);
        Check(added.empty(), "the second quit leaves no handle open either", "still open: " + added);
    }
    Check(host.Unload(), "the plug-in unloads after quit");
}

// The message boxes of initialise and open on a machine without KS devices.
void MessageBoxes(const std::string& dll, const std::string&, const std::string&) {
    PluginHost host(dll);
    if (!host.Ready()) return;
    ModuleRecord& record = host.Record();
    host.FillHandles();
    record.Init();
    host.ExpectBoxes("initialise", {{"Error!", kEnumFailed}});

    const struct {
        int rate, channels, bits;
        const char* text;  // null: no box
    } opens[] = {
        {44100, 2, 16, kNoFilter},
        {44100, 2, 16, kNoFilter},  // every open looks again, and says so again
        {44100, 2, 20, "20 bit audio is not currently supported"},
        {44100, 6, 24, "Only 1 or 2 channels is supported for 24 bit playback."},
        {48000, 1, 24, kNoFilter},
        {96000, 2, 24, kNoFilter},
        {44100, 2, 8, kNoFilter},
        {192000, 8, 32, kNoFilter},
    };
    for (const auto& open : opens) {
        const std::string step = "open " + std::to_string(open.rate) + " Hz, " + std::to_string(open.channels) +
                                 " channels, " + std::to_string(open.bits) + " bits";
        CheckEqual(-1, record.Open(open.rate, open.channels, open.bits, 0, 0), step + " answers -1");
        host.ExpectBoxes(step, {{"Error!", open.text}});
        const char pcm[4] = {};
        CheckEqual(1, record.Write(pcm, 4), step + ": write is refused");
        CheckEqual(0, record.IsPlaying(), step + ": not playing");
    }

    const struct {
        int rate, channels, bits;
    } invalid[] = {
        {0, 2, 16}, {44100, 0, 16}, {44100, 2, 0}, {-44100, 2, 16}, {44100, -2, 16}, {44100, 2, -16},
    };
    for (const auto& open : invalid) {
        const std::string step = "open " + std::to_string(open.rate) + " Hz, " + std::to_string(open.channels) +
                                 " channels, " + std::to_string(open.bits) + " bits";
        CheckEqual(-1, record.Open(open.rate, open.channels, open.bits, 0, 0), step + " answers -1");
        host.ExpectBoxes(step, {});
    }

    record.About(host.MainWindow());
    const std::vector<SeenBox> about = host.TakeBoxes();
    if (Check(about.size() == 1, "about shows one box", std::to_string(about.size()) + " boxes")) {
        CheckEqual(std::string("About"), about[0].caption, "about: caption");
        CheckEqual<const void*>(host.MainWindow(), about[0].owner, "about: owned by the window it was given");
        const std::string& text = about[0].text;
        size_t lines = 0;
        for (char c : text) lines += c == '\n';
        Check(text.rfind("Quarrow Plugin v3.62 (x86)\n", 0) == 0 && lines == 7 && text.back() == '\n' &&
                  text.find("\nContains portions of code designed\nand written by ") != std::string::npos &&
                  text.find("\n\nCompiled on ") != std::string::npos,
              "about: seven lines, each ended by a line feed", Quote(text));
    }

    record.Quit();
    host.ExpectBoxes("quit", {});
}

// Logging on: the trace log's exact bytes, the INI beside the host read and
// left as it was.
void TraceLogBytes(const std::string& dll, const std::string&, const std::string& self) {
    const std::string folder = FolderOf(self);
    const std::string ini = folder + "\\host.ini";
    const std::string log = folder + "\\" + kLogName;
    const std::string iniText = "[Before]\r\nkeep=1\r\n[Quarrow]\r\nlogging_enabled=1\r\n[After]\r\nkeep=2\r\n";
    WriteBytes(ini, iniText);
    WriteBytes(log, "a line from an earlier run\r\n");

    PluginHost host(dll);
    if (!host.Ready()) return;
    ModuleRecord& record = host.Record();
    host.FillHandles();
    record.Init();
    host.ExpectBoxes("initialise", {{"Error!", kEnumFailed}});
    const std::string afterInit = std::string(kBanner) + ConstructedLines(65536, 8192, 8);
    CheckEqual(afterInit, ReadBytes(log), "log after initialise: emptied, then the banner and the engine");
    CheckEqual(-1, record.Open(44100, 2, 16, 0, 0), "open without a device answers -1");
    host.ExpectBoxes("open", {{"Error!", kNoFilter}});
    // What a failed open traces is the engine's own; it is whole lines.
    const std::string afterOpen = ReadBytes(log);
    const std::string opened = afterOpen.substr(std::min(afterInit.size(), afterOpen.size()));
    Check(afterOpen.compare(0, afterInit.size(), afterInit) == 0, "open only appends to the log", Quote(afterOpen));
    Check(LinesEndInCrLf(opened), "open appends whole lines, each ended by CR LF", Quote(opened));
    record.Close();
    CheckEqual(afterOpen + kCloseLines, ReadBytes(log), "log after close");
    record.Quit();
    CheckEqual(afterOpen + kCloseLines + kQuitLines, ReadBytes(log), "log after quit");
    CheckEqual(iniText, ReadBytes(ini), "the INI file is left as it was");
    ExpectFolder(folder, {"host.exe", "host.ini", kLogName}, "the host's folder holds only the host, INI and log");
}

// Logging off: initialise still empties the log, and nothing is written.
void TraceLogDisabled(const std::string& dll, const std::string&, const std::string& self) {
    const std::string folder = FolderOf(self);
    const std::string log = folder + "\\" + kLogName;
    WriteBytes(log, "a line from an earlier run\r\n");

    PluginHost host(dll);
    if (!host.Ready()) return;
    ModuleRecord& record = host.Record();
    host.FillHandles();
    record.Init();
    host.ExpectBoxes("initialise", {{"Error!", kEnumFailed}});
    bool exists = false;
    CheckEqual(std::string(), ReadBytes(log, &exists), "log after initialise with logging off is empty");
    Check(exists, "log after initialise with logging off exists");
    record.Open(44100, 2, 16, 0, 0);
    host.ExpectBoxes("open", {{"Error!", kNoFilter}});
    record.Close();
    record.Quit();
    CheckEqual(std::string(), ReadBytes(log), "log after quit with logging off is empty");
    // No INI file is made: only the dialog saves settings.
    ExpectFolder(folder, {"host.exe", kLogName}, "without an INI file none is created");
}

// The INI path is the host's path up to its first dot, folders included.
void FirstDot(const std::string& dll, const std::string& work, const std::string& self) {
    const std::string folder = FolderOf(self);  // <work>\first.dot\Player.Old
    const std::string used = work + "\\first.ini";
    const std::string decoys[] = {work + "\\first.dot\\Player.ini", folder + "\\host.ini"};
    const std::string usedText = "[Quarrow]\r\nlogging_enabled=1\r\noutput_buffer_cnt=3\r\n[Other]\r\nx=y\r\n";
    const std::string decoyText = "[Quarrow]\r\nlogging_enabled=1\r\noutput_buffer_cnt=5\r\n";
    WriteBytes(used, usedText);
    for (const std::string& decoy : decoys) WriteBytes(decoy, decoyText);

    PluginHost host(dll);
    if (!host.Ready()) return;
    host.FillHandles();
    host.Record().Init();
    host.ExpectBoxes("initialise", {{"Error!", kEnumFailed}});
    host.Record().Quit();
    const std::string log = ReadBytes(folder + "\\" + kLogName);
    Check(log.find("(Output Cnt 3)\r\n") != std::string::npos,
          "the settings come from " + Quote(used), "log: " + Quote(log));
    CheckEqual(usedText, ReadBytes(used), "the INI file is left as it was");
    for (const std::string& decoy : decoys) CheckEqual(decoyText, ReadBytes(decoy), Quote(decoy) + " is untouched");
}

// Out-of-range values are clamped as they are loaded, and never written back.
void Clamping(const std::string& dll, const std::string&, const std::string& self) {
    const std::string folder = FolderOf(self);
    const std::string ini = folder + "\\host.ini";
    const std::string log = folder + "\\" + kLogName;
    PluginHost host(dll);
    if (!host.Ready()) return;
    host.FillHandles();
    const struct {
        const char* input;
        const char* output;
        const char* count;
        int expectedInput, expectedOutput, expectedCount;
    } rows[] = {
        {"70000", "10000", "20", 69632, 9216, 8},
        {"5000", "1024", "1", 4096, 2048, 2},
        {"3000", "2047", "0", 4096, 2048, 2},
        {"4096", "8192", "2", 4096, 8192, 2},
        {"-5000", "-1", "-3", 4096, 2048, 2},
        {"131072", "32768", "8", 131072, 32768, 8},
    };
    for (const auto& row : rows) {
        const std::string what = std::string("clamping ") + row.input + ", " + row.output + ", " + row.count;
        const std::string text = std::string("[Other]\r\nkey=value\r\n\r\n[Quarrow]\r\nlogging_enabled=1\r\n") +
                                 "input_buffer_size=" + row.input + "\r\noutput_buffer_size=" + row.output +
                                 "\r\noutput_buffer_cnt=" + row.count + "\r\n[Last]\r\nz=1\r\n";
        WriteBytes(ini, text);
        host.Record().Init();
        host.ExpectBoxes(what + ": initialise", {{"Error!", kEnumFailed}});
        host.Record().Quit();
        const std::string expected = std::string(kBanner) +
                                     ConstructedLines(row.expectedInput, row.expectedOutput, row.expectedCount) +
                                     kQuitLines;
        CheckEqual(expected, ReadBytes(log), what + ": the engine gets the clamped values");
        CheckEqual(text, ReadBytes(ini), what + ": the INI file is left as it was");
    }
}

}  // namespace

const std::vector<Scenario>& Scenarios() {
    static const std::vector<Scenario> scenarios = {
        {"record", "record", RecordAndLifetime},
        {"boxes", "boxes", MessageBoxes},
        {"log", "log", TraceLogBytes},
        {"log-off", "log-off", TraceLogDisabled},
        {"first-dot", "first.dot\\Player.Old", FirstDot},
        {"clamping", "clamping", Clamping},
        {"settings-dialog", "settings-dialog", SettingsDialog},
        {"status-window", "status-window", StatusWindow},
    };
    return scenarios;
}

}  // namespace winhost
