// Control API of the simulated window manager, for tests and our own hosts
// only: the UI clock, counters of windows, timers and repaints, the tools of a
// tooltip window, the dialog templates sim reads from the plug-in's resource
// script, and a message pump for the calling thread.
#pragma once

#include <sim/control.h>
#include <sim/win32.h>

#include <optional>
#include <string>
#include <vector>

namespace sim {

// Moves the UI clock (milliseconds; it starts at 0 and stands still
// otherwise). Every timer that fell due queues one WM_TIMER on its thread,
// however many periods passed (Windows coalesces them the same way), and
// waiting threads wake up.
SIM_CONTROL void AdvanceUiClock(DWORD milliseconds);
SIM_CONTROL ULONGLONG UiClock();

// Windows that exist now, of every thread.
SIM_CONTROL size_t LiveWindowCount();
// Timers that exist now: all of them, or those of one window.
SIM_CONTROL size_t ActiveTimerCount();
SIM_CONTROL size_t ActiveTimerCount(HWND hwnd);
// InvalidateRect and ValidateRect calls with no window, each of which
// repaints every window on the desktop.
SIM_CONTROL size_t DesktopInvalidations();
// SM_CXSCREEN and SM_CYSCREEN; 1024 x 768 after Reset.
SIM_CONTROL void SetScreenSize(int cx, int cy);

// Runs everything pending for the calling thread: sent messages, posted
// messages, WM_PAINT of windows with an update region and due timers, each
// dispatched as a message loop would; returns when nothing is left. A
// WM_QUIT stops it and stays queued.
SIM_CONTROL void PumpMessages();

// The bound on every wait of the window manager that Windows would make
// without one: a send to another thread's window and a thread that waits for
// messages (GetMessage, WaitMessage, a modal dialog loop). Past it sim reports
// the stall on stderr and counts it; the send returns 0, GetMessage returns
// FALSE with WM_QUIT, a modal dialog ends with -1, each with ERROR_TIMEOUT.
// 20 seconds after Reset.
SIM_CONTROL void SetUiWaitBound(DWORD milliseconds);
SIM_CONTROL size_t StalledUiWaits();

// Messages sent to the windows of thread `thread_id` that it has not taken
// yet (a sender is blocked on each).
SIM_CONTROL size_t PendingSentMessages(DWORD thread_id);

// The tools of a tooltip window, in the order they were added.
struct ToolRecord {
    UINT cbSize;
    UINT flags;
    HWND hwnd;
    UINT_PTR id;
    HINSTANCE hinst;
    std::string text;  // a copy; empty for LPSTR_TEXTCALLBACKA or a string id
    bool textCallback;
    UINT textResourceId;  // the string id when lpszText was MAKEINTRESOURCE
};
SIM_CONTROL std::vector<ToolRecord> Tools(HWND tooltip);

// Dialog templates as the resource script gives them. Rectangles are in
// dialog units; styles are what the dialog manager is given (a control's
// includes WS_CHILD | WS_VISIBLE, as the resource compiler adds them).
struct ControlTemplateInfo {
    std::string text;
    int id;
    std::string className;
    DWORD style;
    DWORD exStyle;
    int x, y, cx, cy;
};
struct DialogTemplateInfo {
    int id;            // the numeric name, or 0 for a named template
    std::string name;  // the text name, upper case as the compiler stores it
    WORD language;     // MAKELANGID(primary, sub); 0 when no LANGUAGE applies
    DWORD style;
    DWORD exStyle;
    int x, y, cx, cy;
    std::string caption;
    int pointSize;  // 0 without a FONT statement
    std::string typeface;
    int weight;
    bool italic;
    int charset;
    std::vector<ControlTemplateInfo> controls;
};
struct ResourceScript {
    std::vector<DialogTemplateInfo> dialogs;
    std::string error;  // "line N: what is wrong"; empty when the text is good
};
// Parses resource script text the way sim reads the plug-in's, with
// `header` as the text of the one quoted #include it may have.
SIM_CONTROL ResourceScript ParseResourceScript(const std::string& rc, const std::string& header);
// The plug-in's script (src/res/quarrow.rc with resource.h), parsed once.
SIM_CONTROL const ResourceScript& BuiltInResources();
// One template of that script by numeric id.
SIM_CONTROL std::optional<DialogTemplateInfo> DialogTemplate(int id);

}  // namespace sim
