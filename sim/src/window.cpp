// Windows and classes: the window table, creation and destruction, the
// default window procedure, and the end of a thread's windows.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>

#include "user_internal.h"

namespace sim::detail::user {
namespace {

// The end of a thread's message queue: its windows are destroyed, as
// Windows does; no message reaches them then, since their thread is gone.
// Senders waiting on it are answered with 0.
void EndQueue(const std::shared_ptr<ThreadQueue>& queue) {
    std::vector<HWND> removed;
    {
        std::lock_guard<std::mutex> lock(Ui().mutex);
        UiState& ui = Ui();
        queue->alive = false;
        for (const auto& sent : queue->sent) sent->done = true;
        queue->sent.clear();
        queue->posted.clear();
        for (;;) {
            auto it = std::find_if(ui.windows.begin(), ui.windows.end(),
                                   [&](const auto& entry) { return entry.second->thread == queue->thread; });
            if (it == ui.windows.end()) break;
            RemoveTreeLocked(it->first, &removed);
        }
        ui.timers.erase(std::remove_if(ui.timers.begin(), ui.timers.end(),
                                       [&](const Timer& timer) { return timer.queue == queue; }),
                        ui.timers.end());
        const auto entry = ui.queues.find(queue->thread);
        if (entry != ui.queues.end() && entry->second == queue) ui.queues.erase(entry);
        ui.cv.notify_all();
    }
    ForgetDrawings(removed);
}

// Threads that sim did not start end their queue when they end.
struct ThreadEnd {
    std::shared_ptr<ThreadQueue> queue;
    ~ThreadEnd() {
        if (queue) EndQueue(queue);
    }
};
thread_local ThreadEnd t_thread;

// A registered class first, then a built-in one; by name or by atom.
bool LookupClassLocked(LPCSTR name, WindowClass* out) {
    UiState& ui = Ui();
    if (name == nullptr) return false;
    if (IS_INTRESOURCE(name)) {
        const ATOM atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
        for (const WindowClass& cls : ui.classes) {
            if (cls.atom == atom) {
                *out = cls;
                return true;
            }
        }
        return false;
    }
    for (const WindowClass& cls : ui.classes) {
        if (SameText(cls.name, name)) {
            *out = cls;
            return true;
        }
    }
    const WindowClass* system = SystemClassLocked(name);
    if (system == nullptr) return false;
    *out = *system;
    return true;
}

}  // namespace

UiState& Ui() {
    static UiState* state = new UiState;
    return *state;
}

bool SameText(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

Window* FindLocked(HWND hwnd) {
    if (hwnd == nullptr) return nullptr;
    const auto it = Ui().windows.find(hwnd);
    return it == Ui().windows.end() ? nullptr : it->second.get();
}

std::shared_ptr<ThreadQueue> CurrentQueueLocked() {
    if (!t_thread.queue) {
        const DWORD id = GetCurrentThreadId();
        auto queue = std::make_shared<ThreadQueue>(id);
        Ui().queues[id] = queue;
        t_thread.queue = queue;
    }
    return t_thread.queue;
}

RECT InsetsOf(DWORD style, DWORD exStyle) {
    LONG frame = 0;
    if (style & WS_THICKFRAME) {
        frame = 4;
    } else if ((style & WS_CAPTION) == static_cast<DWORD>(WS_CAPTION) || (style & WS_DLGFRAME) ||
               (exStyle & WS_EX_DLGMODALFRAME)) {
        frame = 3;
    } else if (style & WS_BORDER) {
        frame = 1;
    }
    if (exStyle & WS_EX_CLIENTEDGE) frame += 2;
    const LONG caption = (style & WS_CAPTION) == static_cast<DWORD>(WS_CAPTION) ? 19 : 0;
    return RECT{frame, frame + caption, frame, frame};
}

RECT ClientRectLocked(const Window& window) {
    const RECT insets = InsetsOf(window.style, window.exStyle);
    const LONG width = window.rect.right - window.rect.left - insets.left - insets.right;
    const LONG height = window.rect.bottom - window.rect.top - insets.top - insets.bottom;
    return RECT{0, 0, std::max<LONG>(width, 0), std::max<LONG>(height, 0)};
}

RECT ScreenRectLocked(const Window& window) {
    RECT rect = window.rect;
    if (window.parent) {
        const Window* parent = FindLocked(window.parent);
        if (parent) {
            const POINT origin = ClientOriginLocked(*parent);
            rect.left += origin.x;
            rect.right += origin.x;
            rect.top += origin.y;
            rect.bottom += origin.y;
        }
    }
    return rect;
}

POINT ClientOriginLocked(const Window& window) {
    const RECT screen = ScreenRectLocked(window);
    const RECT insets = InsetsOf(window.style, window.exStyle);
    return POINT{screen.left + insets.left, screen.top + insets.top};
}

bool IsVisibleLocked(const Window& window) {
    for (const Window* at = &window; at; at = at->parent ? FindLocked(at->parent) : nullptr) {
        if ((at->style & WS_VISIBLE) == 0) return false;
    }
    return true;
}

bool IsDescendantLocked(HWND ancestor, HWND hwnd) {
    const Window* window = FindLocked(hwnd);
    while (window && window->parent) {
        if (window->parent == ancestor) return true;
        window = FindLocked(window->parent);
    }
    return false;
}

HWND TopLevelLocked(HWND hwnd) {
    const Window* window = FindLocked(hwnd);
    while (window && window->parent) window = FindLocked(window->parent);
    return window ? window->handle : nullptr;
}

void CollectTreeLocked(HWND hwnd, std::vector<HWND>* out) {
    const Window* window = FindLocked(hwnd);
    if (!window) return;
    out->push_back(hwnd);
    for (HWND child : window->children) CollectTreeLocked(child, out);
}

void RemoveTreeLocked(HWND hwnd, std::vector<HWND>* removed) {
    UiState& ui = Ui();
    Window* window = FindLocked(hwnd);
    if (!window) return;
    std::vector<HWND> tree;
    CollectTreeLocked(hwnd, &tree);
    if (window->parent) {
        Window* parent = FindLocked(window->parent);
        if (parent) parent->children.erase(std::remove(parent->children.begin(), parent->children.end(), hwnd),
                                           parent->children.end());
    } else {
        ui.topLevel.erase(std::remove(ui.topLevel.begin(), ui.topLevel.end(), hwnd), ui.topLevel.end());
    }
    auto gone = [&](HWND h) { return std::find(tree.begin(), tree.end(), h) != tree.end(); };
    ui.timers.erase(std::remove_if(ui.timers.begin(), ui.timers.end(),
                                   [&](const Timer& timer) { return timer.hwnd && gone(timer.hwnd); }),
                    ui.timers.end());
    for (auto& entry : ui.queues) {
        ThreadQueue& queue = *entry.second;
        queue.posted.erase(std::remove_if(queue.posted.begin(), queue.posted.end(),
                                          [&](const MSG& msg) { return msg.hwnd && gone(msg.hwnd); }),
                           queue.posted.end());
        for (auto it = queue.sent.begin(); it != queue.sent.end();) {
            if (gone((*it)->hwnd)) {
                (*it)->done = true;  // answered with 0
                it = queue.sent.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& entry : ui.windows) {
        if (entry.second->owner && gone(entry.second->owner)) entry.second->owner = nullptr;
    }
    for (HWND h : tree) {
        ui.windows.erase(h);
        removed->push_back(h);
    }
    ui.cv.notify_all();
}

void ForgetDrawings(const std::vector<HWND>& removed) {
    for (HWND hwnd : removed) sim::detail::ForgetWindowDrawing(hwnd);
}

}  // namespace sim::detail::user

using namespace sim::detail::user;

// ---------------------------------------------------------------------------
// Classes
// ---------------------------------------------------------------------------
SIM_API ATOM RegisterClassA(const WNDCLASSA* lpWndClass) {
    if (!lpWndClass || !lpWndClass->lpfnWndProc || !lpWndClass->lpszClassName ||
        IS_INTRESOURCE(lpWndClass->lpszClassName) || lpWndClass->lpszClassName[0] == '\0' ||
        lpWndClass->cbWndExtra < 0 || lpWndClass->cbWndExtra > 40 * 1024) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> lock(Ui().mutex);
    UiState& ui = Ui();
    for (const WindowClass& cls : ui.classes) {
        if (SameText(cls.name, lpWndClass->lpszClassName)) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    WindowClass cls;
    cls.name = lpWndClass->lpszClassName;
    cls.proc = lpWndClass->lpfnWndProc;
    cls.style = lpWndClass->style;
    cls.cbWndExtra = lpWndClass->cbWndExtra;
    cls.background = lpWndClass->hbrBackground;
    cls.atom = ui.nextAtom++;
    ui.classes.push_back(cls);
    return cls.atom;
}

SIM_API BOOL UnregisterClassA(LPCSTR lpClassName, HINSTANCE) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    UiState& ui = Ui();
    for (auto it = ui.classes.begin(); it != ui.classes.end(); ++it) {
        const bool match = IS_INTRESOURCE(lpClassName)
                               ? it->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(lpClassName))
                               : (lpClassName && SameText(it->name, lpClassName));
        if (!match) continue;
        for (const auto& entry : ui.windows) {
            if (SameText(entry.second->className, it->name.c_str()) && entry.second->builtin == Builtin::None) {
                SetLastError(ERROR_CLASS_HAS_WINDOWS);
                return FALSE;
            }
        }
        ui.classes.erase(it);
        return TRUE;
    }
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
}

// ---------------------------------------------------------------------------
// Creation and destruction
// ---------------------------------------------------------------------------
SIM_API HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                             int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                             LPVOID lpParam) {
    if (sim::detail::ConsumeFault(sim::Fault::CreateWindow)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HWND hwnd = nullptr;
    {
        std::lock_guard<std::mutex> lock(Ui().mutex);
        UiState& ui = Ui();
        WindowClass cls;
        if (!LookupClassLocked(lpClassName, &cls)) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        const bool child = (dwStyle & WS_CHILD) != 0;
        Window* parent = nullptr;
        if (child) {
            if (!hWndParent) {
                SetLastError(ERROR_TLW_WITH_WSCHILD);
                return nullptr;
            }
            parent = FindLocked(hWndParent);
        } else if (hWndParent) {
            parent = FindLocked(TopLevelLocked(hWndParent));
        }
        if (hWndParent && !parent) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // CW_USEDEFAULT places an overlapped window at the origin with three
        // quarters of the screen; for a pop-up or a child it means 0.
        const bool overlapped = !child && (dwStyle & WS_POPUP) == 0;
        if (X == CW_USEDEFAULT) X = Y = 0;
        if (nWidth == CW_USEDEFAULT) {
            nWidth = overlapped ? ui.screenCx * 3 / 4 : 0;
            nHeight = overlapped ? ui.screenCy * 3 / 4 : 0;
        }
        auto window = std::make_unique<Window>();
        hwnd = reinterpret_cast<HWND>(ui.nextHandle);
        ui.nextHandle += 4;
        window->handle = hwnd;
        window->queue = CurrentQueueLocked();
        window->thread = window->queue->thread;
        window->className = cls.name;
        window->builtin = cls.builtin;
        window->background = cls.background;
        window->proc = cls.proc;
        window->style = dwStyle & ~static_cast<DWORD>(WS_VISIBLE);  // shown below, with its messages
        if (!child) window->style |= static_cast<DWORD>(WS_CLIPSIBLINGS);
        window->exStyle = dwExStyle;
        window->id = child ? reinterpret_cast<LONG_PTR>(hMenu) : 0;
        window->instance = hInstance;
        window->extra.assign(static_cast<size_t>(cls.cbWndExtra), 0);
        window->dialog = cls.builtin == Builtin::Dialog;
        if (lpWindowName && !IS_INTRESOURCE(lpWindowName)) window->text = lpWindowName;
        window->rect = RECT{X, Y, X + std::max(nWidth, 0), Y + std::max(nHeight, 0)};
        if (child) {
            window->parent = parent->handle;
            parent->children.push_back(hwnd);
        } else {
            window->owner = parent ? parent->handle : nullptr;
            ui.topLevel.push_back(hwnd);
        }
        PrepareControlLocked(*window);
        ui.windows[hwnd] = std::move(window);
    }
    CREATESTRUCTA cs = {lpParam, hInstance, hMenu, hWndParent, nHeight, nWidth, Y, X,
                        static_cast<LONG>(dwStyle), lpWindowName, lpClassName, dwExStyle};
    if (!Send(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        std::vector<HWND> removed;
        {
            std::lock_guard<std::mutex> lock(Ui().mutex);
            RemoveTreeLocked(hwnd, &removed);
        }
        ForgetDrawings(removed);
        return nullptr;
    }
    if (Send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    if ((dwStyle & WS_VISIBLE) && IsWindow(hwnd)) ShowWindow(hwnd, SW_SHOW);
    return IsWindow(hwnd) ? hwnd : nullptr;
}

SIM_API BOOL DestroyWindow(HWND hWnd) {
    std::vector<HWND> owned;
    {
        std::lock_guard<std::mutex> lock(Ui().mutex);
        Window* window = FindLocked(hWnd);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (window->thread != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (window->destroying) return TRUE;
        window->destroying = true;
        for (const auto& entry : Ui().windows) {
            if (entry.second->owner == hWnd && entry.second->thread == window->thread) owned.push_back(entry.first);
        }
    }
    for (HWND hwnd : owned) DestroyWindow(hwnd);

    std::vector<HWND> tree;
    {
        std::lock_guard<std::mutex> lock(Ui().mutex);
        Window* window = FindLocked(hWnd);
        if (!window) return TRUE;
        window->style &= ~static_cast<DWORD>(WS_VISIBLE);  // hidden without WM_SHOWWINDOW
        if (window->dialog) window->ended = true;
        CollectTreeLocked(hWnd, &tree);
        for (HWND hwnd : tree) FindLocked(hwnd)->destroying = true;
        Ui().cv.notify_all();
    }
    const DWORD me = GetCurrentThreadId();
    auto ours = [&](HWND hwnd) {
        std::lock_guard<std::mutex> lock(Ui().mutex);
        const Window* window = FindLocked(hwnd);
        return window && window->thread == me;
    };
    for (HWND hwnd : tree) {
        if (ours(hwnd)) Send(hwnd, WM_DESTROY, 0, 0);
    }
    // WM_NCDESTROY goes children first, each after its own children.
    std::function<void(HWND)> ncDestroy = [&](HWND hwnd) {
        std::vector<HWND> children;
        {
            std::lock_guard<std::mutex> lock(Ui().mutex);
            const Window* window = FindLocked(hwnd);
            if (window) children = window->children;
        }
        for (HWND child : children) ncDestroy(child);
        if (ours(hwnd)) Send(hwnd, WM_NCDESTROY, 0, 0);
    };
    ncDestroy(hWnd);
    std::vector<HWND> removed;
    {
        std::lock_guard<std::mutex> lock(Ui().mutex);
        RemoveTreeLocked(hWnd, &removed);
    }
    ForgetDrawings(removed);
    return TRUE;
}

SIM_API LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    switch (Msg) {
        case WM_NCCREATE:
            return TRUE;
        case WM_SETTEXT: {
            std::lock_guard<std::mutex> lock(Ui().mutex);
            Window* window = FindLocked(hWnd);
            if (!window) return FALSE;
            window->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
            return TRUE;
        }
        case WM_GETTEXT: {
            std::lock_guard<std::mutex> lock(Ui().mutex);
            const Window* window = FindLocked(hWnd);
            char* buffer = reinterpret_cast<char*>(lParam);
            if (!window || !buffer || wParam == 0) return 0;
            const size_t n = std::min(window->text.size(), static_cast<size_t>(wParam) - 1);
            std::memcpy(buffer, window->text.data(), n);
            buffer[n] = '\0';
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH: {
            std::lock_guard<std::mutex> lock(Ui().mutex);
            const Window* window = FindLocked(hWnd);
            return window ? static_cast<LRESULT>(window->text.size()) : 0;
        }
        case WM_CLOSE:
            DestroyWindow(hWnd);
            return 0;
        case WM_PAINT:
            // sim draws nothing of its own: the default paint only validates.
            ValidateRect(hWnd, nullptr);
            return 0;
        case WM_ERASEBKGND: {
            std::lock_guard<std::mutex> lock(Ui().mutex);
            const Window* window = FindLocked(hWnd);
            return window && window->background ? 1 : 0;
        }
        default:
            return 0;
    }
}

SIM_API LRESULT CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

// ---------------------------------------------------------------------------
// Control API
// ---------------------------------------------------------------------------
namespace sim {

SIM_CONTROL size_t LiveWindowCount() {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    return Ui().windows.size();
}

SIM_CONTROL void SetScreenSize(int cx, int cy) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    Ui().screenCx = cx;
    Ui().screenCy = cy;
}

SIM_CONTROL size_t DesktopInvalidations() {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    return Ui().desktopInvalidations;
}

namespace detail {

void EndThreadWindows() {
    std::shared_ptr<user::ThreadQueue> queue = std::move(user::t_thread.queue);
    user::t_thread.queue = nullptr;
    if (queue) user::EndQueue(queue);
}

}  // namespace detail

namespace detail::user {

// Back to no windows, classes or timers; queues emptied, senders answered.
void ResetUi() {
    std::vector<HWND> removed;
    {
        std::lock_guard<std::mutex> lock(Ui().mutex);
        UiState& ui = Ui();
        while (!ui.topLevel.empty()) RemoveTreeLocked(ui.topLevel.front(), &removed);
        ui.classes.clear();
        ui.commonControls = 0;
        ResetMessagesLocked();
        ResetTimersLocked();
        ui.desktopInvalidations = 0;
        ui.screenCx = 1024;
        ui.screenCy = 768;
        ui.waitBoundMs = 20000;
        ui.stalls = 0;
        ui.cv.notify_all();
    }
    ForgetDrawings(removed);
}

}  // namespace detail::user
}  // namespace sim
