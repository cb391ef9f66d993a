// Reading a dialog and acting on it from another thread, through messages
// only, the way a user (or an accessibility tool) would.
#pragma once

#include <string>
#include <vector>

#include "dialog/platform.h"
#include "dialog/reporter.h"

namespace dialog {

// Every wait of the scripts gives up after this long and fails its check.
constexpr DWORD kWaitMs = 20000;

struct Child {
    HWND hwnd;
    int id;                 // GetDlgCtrlID
    std::string className;  // GetClassNameA
    std::string text;       // GetWindowTextA
    LONG style;             // GWL_STYLE
    RECT rect;              // in the dialog's client coordinates
};

// The dialog's children in window order (GW_CHILD, then GW_HWNDNEXT): the
// template's order.
std::vector<Child> Children(HWND dialog);
std::string WindowText(HWND hwnd);
std::string ClassName(HWND hwnd);
// The window's rectangle in the client coordinates of `parent`.
RECT RectIn(HWND hwnd, HWND parent);
// A template's position and size in dialog units as pixels of this dialog:
// the position and the size are each mapped (MapDialogRect), as the dialog
// manager does, so the right edge is x's pixels plus cx's pixels.
RECT DialogUnits(HWND dialog, int x, int y, int cx, int cy);
std::string DescribeRect(const RECT& rect);
bool SameRect(const RECT& a, const RECT& b);

// The top-level windows with this caption (FindWindowExA). The scripts run
// where no other program shows the plug-in's windows.
std::vector<HWND> WindowsCaptioned(const char* caption);
// Waits until exactly one window has the caption and is visible; none after
// the time-out (and a failed check).
HWND WaitForWindow(Reporter& reporter, const char* caption, DWORD timeoutMs = kWaitMs);
// Waits until the window is destroyed; false (and a failed check) after the
// time-out.
bool WaitDestroyed(Reporter& reporter, HWND hwnd, const std::string& what, DWORD timeoutMs = kWaitMs);
// Returns once the window's thread has handled what was sent before: a
// message sent from another thread is handled in that thread's message loop.
void RoundTrip(HWND hwnd);

// User actions. Selecting a line, ticking a box and moving a bar are sent
// (they return when done); a press is posted, because the button may open a
// modal box that this thread has to leave free to be answered.
void SelectLine(HWND dialog, int listId, int line);
void SetCheck(HWND dialog, int id, bool checked);
// TBM_SETPOS, then WM_HSCROLL with `code` (TB_THUMBPOSITION: the user let go
// of the thumb at `position`) and the bar's handle, as the bar tells its parent.
void MoveBar(HWND dialog, int id, int position, int code);
void Press(HWND dialog, int id);

}  // namespace dialog
