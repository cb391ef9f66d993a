// Shared pieces of the window manager tests: the module that holds the
// dialog templates, a log of the messages windows receive, a window class
// and a subclassing procedure that write to it.
#pragma once

#include "conformance.h"

#ifdef _WIN32
#include <commctrl.h>
#else
#include <sim/ui.h>
#endif

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "resource.h"

namespace simtest {

// The module whose resources hold the plug-in's templates: the test program
// itself on Windows; on sim every module finds them.
inline HINSTANCE TemplateModule() {
#ifdef _WIN32
    return GetModuleHandleA(nullptr);
#else
    return nullptr;
#endif
}

inline bool RegisterBarClasses() {
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_BAR_CLASSES};
    return InitCommonControlsEx(&icc) != FALSE;
}

// The messages named windows receive, as "name:MESSAGE argument" in order;
// only the watched messages are kept.
class MessageLog {
public:
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_names.clear();
        m_watched.clear();
        m_entries.clear();
    }
    void Name(HWND hwnd, const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_names[hwnd] = name;
    }
    void Watch(std::initializer_list<UINT> messages) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_watched.insert(messages.begin(), messages.end());
    }
    void Add(HWND hwnd, UINT message, WPARAM wParam) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_watched.count(message) == 0) return;
        const auto name = m_names.find(hwnd);
        m_entries.push_back((name == m_names.end() ? std::string("?") : name->second) + ":" + Describe(message, wParam));
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> entries;
        entries.swap(m_entries);
        return entries;
    }

    static std::string Describe(UINT message, WPARAM wParam) {
        const std::string arg = std::to_string(static_cast<long long>(wParam));
        switch (message) {
            case WM_CREATE: return "CREATE";
            case WM_DESTROY: return "DESTROY";
            case WM_NCDESTROY: return "NCDESTROY";
            case WM_ENABLE: return "ENABLE " + arg;
            case WM_SHOWWINDOW: return "SHOWWINDOW " + arg;
            case WM_SETFONT: return "SETFONT";
            case WM_INITDIALOG: return "INITDIALOG";
            case WM_COMMAND: return "COMMAND " + std::to_string(LOWORD(wParam));
            case WM_CLOSE: return "CLOSE";
            case WM_PAINT: return "PAINT";
            case WM_TIMER: return "TIMER " + arg;
            default: return "0x" + std::to_string(message) + " " + arg;
        }
    }

private:
    std::mutex m_mutex;
    std::map<HWND, std::string> m_names;
    std::set<UINT> m_watched;
    std::vector<std::string> m_entries;
};

inline MessageLog& Log() {
    static MessageLog* log = new MessageLog;
    return *log;
}

// A window class whose windows log what they receive and do the rest by
// default; WM_APP answers 42.
constexpr char kRecorderClass[] = "SimTestRecorder";

inline LRESULT CALLBACK RecorderProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Log().Add(hwnd, message, wParam);
    if (message == WM_APP) return 42;
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Registered once per process on Windows, once per Reset on sim.
inline void RegisterRecorderClass() {
    WNDCLASSA cls = {};
    cls.lpfnWndProc = RecorderProc;
    cls.hInstance = TemplateModule();
    cls.lpszClassName = kRecorderClass;
    RegisterClassA(&cls);
}

inline HWND CreateRecorder(const std::string& name, DWORD style = WS_OVERLAPPEDWINDOW, HWND parent = nullptr,
                           int id = 0) {
    HWND hwnd = CreateWindowExA(0, kRecorderClass, name.c_str(), style, 10, 20, 300, 200, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), TemplateModule(), nullptr);
    if (hwnd) Log().Name(hwnd, name);
    return hwnd;
}

// Subclasses a window so that it logs too (GWLP_WNDPROC, chained with
// CallWindowProcA).
inline std::map<HWND, WNDPROC>& Subclassed() {
    static std::map<HWND, WNDPROC>* procs = new std::map<HWND, WNDPROC>;
    return *procs;
}
inline std::mutex& SubclassMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
inline LRESULT CALLBACK LoggingSubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Log().Add(hwnd, message, wParam);
    WNDPROC next;
    {
        std::lock_guard<std::mutex> lock(SubclassMutex());
        next = Subclassed()[hwnd];
    }
    return CallWindowProcA(next, hwnd, message, wParam, lParam);
}
inline void SubclassForLog(HWND hwnd, const std::string& name) {
    Log().Name(hwnd, name);
    std::lock_guard<std::mutex> lock(SubclassMutex());
    Subclassed()[hwnd] = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LoggingSubclassProc)));
}

// Runs what is queued for the calling thread, as a message loop would.
inline void Pump() {
#ifdef _WIN32
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
#else
    sim::PumpMessages();
#endif
}

}  // namespace simtest
