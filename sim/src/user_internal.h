// Internals of the simulated window manager (user32 and comctl32): windows,
// classes, thread message queues and timers, shared by window*.cpp,
// user_message.cpp, user_timer.cpp, dialog.cpp and controls.cpp.
//
// Threading: everything here is guarded by Ui().mutex, a leaf lock (no other
// sim lock is taken while it is held; gdi32 is called without it). A window
// procedure, dialog procedure or timer procedure is never called with it
// held, since they call back into sim. Every change a waiting thread may care
// about (a message queued, a send answered, a timer due, a window gone, a
// thread ended) is followed by Ui().cv.notify_all().
#pragma once

#include <sim/ui.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal.h"

namespace sim::detail::user {

// The window classes sim implements itself.
enum class Builtin { None, Dialog, Button, Static, ListBox, Trackbar, Tooltip };

struct WindowClass {
    std::string name;  // as registered; lookups ignore case
    WNDPROC proc = nullptr;
    UINT style = 0;
    int cbWndExtra = 0;
    HBRUSH background = nullptr;
    ATOM atom = 0;
    Builtin builtin = Builtin::None;
};

// A message sent to another thread's window; the sender waits for `done`.
struct SentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
};

struct ThreadQueue {
    explicit ThreadQueue(DWORD id) : thread(id) {}
    const DWORD thread;
    bool alive = true;  // false once the thread has ended
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quit = false;
    int quitCode = 0;
    UINT newBits = 0;  // QS_ kinds queued since the last GetQueueStatus, GetMessage or PeekMessage
};

struct ListItem {
    std::string text;
    LPARAM data = 0;
};

struct Tool {
    UINT cbSize;
    UINT flags;
    HWND hwnd;
    UINT_PTR id;
    RECT rect;
    HINSTANCE hinst;
    std::string text;
    bool callback;
    UINT resourceId;
    LPARAM lParam;
};

struct Window {
    HWND handle = nullptr;
    DWORD thread = 0;
    std::shared_ptr<ThreadQueue> queue;
    std::string className;
    Builtin builtin = Builtin::None;
    HBRUSH background = nullptr;
    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    LONG_PTR id = 0;  // a child's control id (its HMENU)
    HINSTANCE instance = nullptr;
    LONG_PTR userData = 0;
    HWND parent = nullptr;  // children only
    HWND owner = nullptr;   // top-level windows only
    std::vector<HWND> children;  // creation order
    std::string text;
    RECT rect{};  // window rectangle: parent's client coordinates for a child, the screen's otherwise
    std::vector<unsigned char> extra;  // cbWndExtra bytes; a dialog's DWLP_ slots
    bool destroying = false;
    HFONT font = nullptr;

    // Painting: the update region, kept as its bounding rectangle.
    bool invalid = false;
    bool erase = false;
    RECT update{};

    // Dialogs.
    bool dialog = false;
    bool modal = false;
    bool ended = false;
    INT_PTR endResult = 0;

    // Buttons.
    int check = BST_UNCHECKED;
    bool pushed = false;
    // List boxes.
    std::vector<ListItem> items;
    int cursel = -1;
    bool wantsScroll = false;  // created with WS_VSCROLL: shown while the lines overflow
    // Track bars.
    int tbMin = 0, tbMax = 100, tbPos = 0, tbPage = 20, tbLine = 1;
    // Tooltips.
    std::vector<Tool> tools;
    int maxTipWidth = -1;
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    std::shared_ptr<ThreadQueue> queue;
    UINT elapse;
    ULONGLONG due;
    TIMERPROC proc;
    bool pending = false;  // one WM_TIMER waits to be taken
};

struct UiState {
    std::mutex mutex;
    std::condition_variable cv;

    std::vector<WindowClass> classes;  // registered by the process
    ATOM nextAtom = 0xC000;
    DWORD commonControls = 0;  // ICC_ bits registered
    std::unordered_map<HWND, std::unique_ptr<Window>> windows;
    std::vector<HWND> topLevel;  // creation order
    uintptr_t nextHandle = 0x00C00000;
    std::map<DWORD, std::shared_ptr<ThreadQueue>> queues;
    std::vector<Timer> timers;
    UINT_PTR nextThreadTimerId = 0x7F00;
    ULONGLONG clock = 0;
    size_t desktopInvalidations = 0;
    int screenCx = 1024;
    int screenCy = 768;
    DWORD waitBoundMs = 20000;
    size_t stalls = 0;
};

// Never destroyed, so a late caller during process exit stays safe.
UiState& Ui();

// Window class names and titles compare without regard to case.
bool SameText(const std::string& a, const char* b);

// --- Windows (window.cpp). "Locked" functions need Ui().mutex held.
Window* FindLocked(HWND hwnd);
// The calling thread's queue, made on first use; its end destroys the
// thread's windows.
std::shared_ptr<ThreadQueue> CurrentQueueLocked();
// The non-client frame of a window with these styles.
RECT InsetsOf(DWORD style, DWORD exStyle);
RECT ClientRectLocked(const Window& window);           // (0, 0, width, height)
POINT ClientOriginLocked(const Window& window);        // on the screen
RECT ScreenRectLocked(const Window& window);
bool IsVisibleLocked(const Window& window);  // it and every ancestor
bool IsDescendantLocked(HWND ancestor, HWND hwnd);
HWND TopLevelLocked(HWND hwnd);
void InvalidateLocked(Window& window, const RECT* rect, bool erase);
// The window and its descendants, parents first.
void CollectTreeLocked(HWND hwnd, std::vector<HWND>* out);
// Takes a window and its descendants out of every table (timers, queued
// messages, pending sends), without messages; appends the handles.
void RemoveTreeLocked(HWND hwnd, std::vector<HWND>* removed);
// Tells gdi32 that these windows are gone; without the lock.
void ForgetDrawings(const std::vector<HWND>& removed);
// sim::Reset's part: no windows, classes or timers; queues emptied.
void ResetUi();

// --- Messages (user_message.cpp)
// Sends with Windows' rules (direct on the window's thread, else queued to
// it and waited for); 0 with ERROR_INVALID_WINDOW_HANDLE for no window.
LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Posts to the window's thread; false for no window.
bool PostLocked(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Runs sent messages waiting for the calling thread's windows.
void RunSentLocked(std::unique_lock<std::mutex>& lock, ThreadQueue& queue);
// Takes the next message of the calling thread (see GetMessageA for the
// order); false when there is none.
bool PeekLocked(std::unique_lock<std::mutex>& lock, ThreadQueue& queue, LPMSG msg, HWND hwnd, UINT min, UINT max,
                bool remove);
// Blocking waits end at a deadline the wait bound sets (sim::SetUiWaitBound).
using Deadline = std::chrono::steady_clock::time_point;
Deadline DeadlineLocked();
// Waits for the next change; false once the deadline has passed.
bool WaitLocked(std::unique_lock<std::mutex>& lock, Deadline deadline);
// A wait that passed its bound: said on stderr, counted, ERROR_TIMEOUT.
void ReportStallLocked(const std::string& what);
void ResetMessagesLocked();
void ResetTimersLocked();

// --- Dialogs (dialog.cpp)
LRESULT CALLBACK DialogWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// --- Controls (controls.cpp)
LRESULT CALLBACK ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ListBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK TrackbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK TooltipProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The built-in class named `name` if it exists now (common controls only once
// registered), or nullptr.
const WindowClass* SystemClassLocked(const std::string& name);
void PrepareControlLocked(Window& window);  // state from the creation style

}  // namespace sim::detail::user
