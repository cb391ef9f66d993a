#include "plugin_host.h"

#include "report.h"

namespace winhost {
namespace {

const char kWindowClass[] = "QuarrowWinHostMain";

HWND CreateMainWindow() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kWindowClass;
    RegisterClassA(&windowClass);
    return CreateWindowExA(0, kWindowClass, "Quarrow Windows host", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                           CW_USEDEFAULT, 400, 300, nullptr, nullptr, windowClass.hInstance, nullptr);
}

std::string Join(const std::vector<int>& values) {
    std::string text;
    for (int value : values) text += (text.empty() ? "" : ",") + std::to_string(value);
    return "{" + text + "}";
}

}  // namespace

PluginHost::PluginHost(const std::string& dllPath) {
    m_hMainWindow = CreateMainWindow();
    if (!Check(m_hMainWindow != nullptr, "the host's main window is created",
               "CreateWindowExA failed with " + std::to_string(GetLastError()))) {
        return;
    }
    if (!Check(m_watcher.Started(), "the message box watcher runs")) return;
    m_hModule = LoadLibraryA(dllPath.c_str());
    if (!Check(m_hModule != nullptr, "LoadLibraryA loads the plug-in",
               dllPath + ": error " + std::to_string(GetLastError()))) {
        return;
    }
    m_watcher.IgnoreDialogsOf(m_hModule);
    auto get = reinterpret_cast<GetModuleFunction>(
        reinterpret_cast<void*>(GetProcAddress(m_hModule, "winampGetOutModule")));
    if (!Check(get != nullptr, "the plug-in exports winampGetOutModule")) return;
    m_record = get();
    Check(m_record != nullptr, "winampGetOutModule returns a record");
}

PluginHost::~PluginHost() {
    if (m_hModule) FreeLibrary(m_hModule);
    if (m_hMainWindow) DestroyWindow(m_hMainWindow);
}

void PluginHost::FillHandles() {
    m_record->hMainWindow = m_hMainWindow;
    m_record->hDllInstance = reinterpret_cast<HINSTANCE>(m_hModule);
}

bool PluginHost::Unload() {
    const BOOL freed = FreeLibrary(m_hModule);
    m_hModule = nullptr;
    m_record = nullptr;
    return freed != FALSE;
}

void PluginHost::ExpectBoxes(const std::string& step, const std::vector<ExpectedBox>& expected) {
    const std::vector<SeenBox> seen = m_watcher.Take();
    std::string what = step + ": ";
    if (expected.empty()) what += "no message box";
    for (size_t i = 0; i < expected.size(); ++i) {
        what += (i ? ", then " : "") + Quote(expected[i].caption) + " box " + Quote(expected[i].text);
    }
    if (!expected.empty()) what += expected.size() == 1 ? ", owned by the main window, one OK button" : ", each owned by the main window, one OK button";
    std::string problems;
    if (seen.size() != expected.size()) problems += "saw " + std::to_string(seen.size()) + " boxes; ";
    for (size_t i = 0; i < seen.size(); ++i) {
        const SeenBox& box = seen[i];
        const bool matches = i < expected.size() && box.caption == expected[i].caption &&
                             box.text == expected[i].text && box.owner == m_hMainWindow &&
                             box.buttons == std::vector<int>{IDOK};
        if (matches) continue;
        problems += "box " + std::to_string(i + 1) + ": caption " + Quote(box.caption) + ", text " + Quote(box.text) +
                    ", owner " + Describe(static_cast<const void*>(box.owner)) + " (main window " +
                    Describe(static_cast<const void*>(m_hMainWindow)) + "), buttons " + Join(box.buttons) + "; ";
    }
    if (m_watcher.Stuck()) problems += "a box did not close when answered; ";
    Check(problems.empty(), what, problems);
}

void PluginHost::ExpectClosedAnswers(const std::string& step) {
    ModuleRecord& record = *m_record;
    std::string problems;
    auto expect = [&problems](int expected, int actual, const char* call) {
        if (expected != actual) {
            problems += std::string(call) + " answered " + std::to_string(actual) + ", expected " +
                        std::to_string(expected) + "; ";
        }
    };
    const char pcm[16] = {};
    expect(1, record.Write(pcm, 16), "write");
    expect(1, record.Write(pcm, -16), "write of -16 bytes");
    expect(0, record.CanWrite(), "writable space");
    expect(0, record.IsPlaying(), "playing query");
    expect(0, record.Pause(1), "pause");
    expect(0, record.Pause(0), "resume");
    record.Flush(1234);
    expect(1234, record.GetOutputTime(), "output time after flush 1234");
    expect(1234, record.GetWrittenTime(), "written time after flush 1234");
    record.SetVolume(100);
    record.SetVolume(-1);
    record.SetVolume(256);
    record.SetPan(-20);
    record.Close();
    expect(-1, record.Open(44100, 2, 16, 0, 0), "open");
    expect(0, record.GetOutputTime(), "output time after open");
    Check(problems.empty(), step + ": every entry point answers as a closed output does", problems);
    ExpectBoxes(step, {});
}

}  // namespace winhost
