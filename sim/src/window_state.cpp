// A window's values and relations: visibility, enabling, position and size,
// the window tree, text, window longs, finding windows; and the system's
// metrics and colours.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "user_internal.h"

namespace sim::detail::user {
namespace {

// Top-level windows in Z order: topmost ones first, the newest of each kind
// above the older ones.
std::vector<HWND> TopLevelZOrderLocked() {
    UiState& ui = Ui();
    std::vector<HWND> order;
    for (int topmost = 1; topmost >= 0; --topmost) {
        for (auto it = ui.topLevel.rbegin(); it != ui.topLevel.rend(); ++it) {
            const Window* window = FindLocked(*it);
            if (window && ((window->exStyle & WS_EX_TOPMOST) != 0) == (topmost == 1)) order.push_back(*it);
        }
    }
    return order;
}

const std::vector<HWND>* SiblingsLocked(const Window& window, std::vector<HWND>* storage) {
    if (window.parent) {
        const Window* parent = FindLocked(window.parent);
        return parent ? &parent->children : nullptr;
    }
    *storage = TopLevelZOrderLocked();
    return storage;
}

LONG_PTR ReadExtra(const Window& window, int index, size_t size, bool* ok) {
    *ok = index >= 0 && static_cast<size_t>(index) + size <= window.extra.size();
    if (!*ok) return 0;
    if (size == sizeof(LONG)) {
        LONG value;
        std::memcpy(&value, &window.extra[static_cast<size_t>(index)], sizeof(value));
        return value;
    }
    LONG_PTR value;
    std::memcpy(&value, &window.extra[static_cast<size_t>(index)], sizeof(value));
    return value;
}

void WriteExtra(Window& window, int index, size_t size, LONG_PTR value) {
    if (size == sizeof(LONG)) {
        const LONG narrow = static_cast<LONG>(value);
        std::memcpy(&window.extra[static_cast<size_t>(index)], &narrow, sizeof(narrow));
    } else {
        std::memcpy(&window.extra[static_cast<size_t>(index)], &value, sizeof(value));
    }
}

LONG_PTR GetLong(HWND hwnd, int index, size_t size) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    const Window* window = FindLocked(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
        case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(window->proc);
        case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(window->instance);
        case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(window->parent ? window->parent : window->owner);
        case GWLP_ID: return window->id;
        case GWL_STYLE: return static_cast<LONG>(window->style);
        case GWL_EXSTYLE: return static_cast<LONG>(window->exStyle);
        case GWLP_USERDATA: return window->userData;
        default: break;
    }
    bool ok = false;
    const LONG_PTR value = ReadExtra(*window, index, size, &ok);
    if (!ok) SetLastError(ERROR_INVALID_INDEX);
    return value;
}

LONG_PTR SetLong(HWND hwnd, int index, LONG_PTR value, size_t size) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    Window* window = FindLocked(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR old = 0;
    switch (index) {
        case GWLP_WNDPROC:
            old = reinterpret_cast<LONG_PTR>(window->proc);
            if (value == 0) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            window->proc = reinterpret_cast<WNDPROC>(value);
            return old;
        case GWLP_HINSTANCE:
            old = reinterpret_cast<LONG_PTR>(window->instance);
            window->instance = reinterpret_cast<HINSTANCE>(value);
            return old;
        case GWLP_ID:
            old = window->id;
            window->id = value;
            return old;
        case GWL_STYLE:
            old = static_cast<LONG>(window->style);
            window->style = static_cast<DWORD>(value);
            return old;
        case GWL_EXSTYLE:
            old = static_cast<LONG>(window->exStyle);
            window->exStyle = static_cast<DWORD>(value);
            return old;
        case GWLP_USERDATA:
            old = window->userData;
            window->userData = value;
            return old;
        default: break;
    }
    bool ok = false;
    old = ReadExtra(*window, index, size, &ok);
    if (!ok) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    WriteExtra(*window, index, size, value);
    return old;
}

}  // namespace
}  // namespace sim::detail::user

using namespace sim::detail::user;

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------
SIM_API BOOL IsWindow(HWND hWnd) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    return FindLocked(hWnd) != nullptr;
}

SIM_API BOOL IsWindowVisible(HWND hWnd) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    const Window* window = FindLocked(hWnd);
    return window && IsVisibleLocked(*window);
}

SIM_API BOOL IsWindowEnabled(HWND hWnd) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    const Window* window = FindLocked(hWnd);
    return window && (window->style & WS_DISABLED) == 0;
}

SIM_API BOOL IsChild(HWND hWndParent, HWND hWnd) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    return IsDescendantLocked(hWndParent, hWnd);
}

SIM_API BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
    bool wasDisabled;
    {
        std::lock_guard<std::mutex> lock(Ui().mutex);
        Window* window = FindLocked(hWnd);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasDisabled = (window->style & WS_DISABLED) != 0;
        if (wasDisabled != !bEnable) {
            if (bEnable) {
                window->style &= ~static_cast<DWORD>(WS_DISABLED);
            } else {
                window->style |= static_cast<DWORD>(WS_DISABLED);
            }
        } else {
            return wasDisabled;
        }
    }
    Send(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    return wasDisabled;
}

SIM_API BOOL ShowWindow(HWND hWnd, int nCmdShow) {
    const bool show = nCmdShow != SW_HIDE;
    bool wasVisible;
    {
        std::lock_guard<std::mutex> lock(Ui().mutex);
        const Window* window = FindLocked(hWnd);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasVisible = (window->style & WS_VISIBLE) != 0;
        if (wasVisible == show) return wasVisible;
    }
    Send(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    std::lock_guard<std::mutex> lock(Ui().mutex);
    Window* window = FindLocked(hWnd);
    if (!window) return wasVisible;
    if (show) {
        window->style |= static_cast<DWORD>(WS_VISIBLE);
        // Everything that now shows needs painting.
        std::vector<HWND> tree;
        CollectTreeLocked(hWnd, &tree);
        for (HWND hwnd : tree) {
            Window* shown = FindLocked(hwnd);
            if (IsVisibleLocked(*shown)) InvalidateLocked(*shown, nullptr, true);
        }
    } else {
        window->style &= ~static_cast<DWORD>(WS_VISIBLE);
    }
    Ui().cv.notify_all();
    return wasVisible;
}

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------
SIM_API BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    Window* window = FindLocked(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if ((uFlags & SWP_NOZORDER) == 0 && !window->parent) {
        if (hWndInsertAfter == HWND_TOPMOST) window->exStyle |= static_cast<DWORD>(WS_EX_TOPMOST);
        if (hWndInsertAfter == HWND_NOTOPMOST) window->exStyle &= ~static_cast<DWORD>(WS_EX_TOPMOST);
    }
    RECT rect = window->rect;
    if ((uFlags & SWP_NOMOVE) == 0) {
        rect = RECT{X, Y, X + (rect.right - rect.left), Y + (rect.bottom - rect.top)};
    }
    if ((uFlags & SWP_NOSIZE) == 0) {
        rect.right = rect.left + std::max(cx, 0);
        rect.bottom = rect.top + std::max(cy, 0);
    }
    const bool resized = rect.right - rect.left != window->rect.right - window->rect.left ||
                         rect.bottom - rect.top != window->rect.bottom - window->rect.top;
    window->rect = rect;
    if (uFlags & SWP_SHOWWINDOW) window->style |= static_cast<DWORD>(WS_VISIBLE);
    if (uFlags & SWP_HIDEWINDOW) window->style &= ~static_cast<DWORD>(WS_VISIBLE);
    if (((uFlags & SWP_SHOWWINDOW) || resized) && (uFlags & SWP_NOREDRAW) == 0 && IsVisibleLocked(*window)) {
        InvalidateLocked(*window, nullptr, true);
    }
    Ui().cv.notify_all();
    return TRUE;
}

SIM_API BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight,
                        SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0u : static_cast<UINT>(SWP_NOREDRAW)));
}

SIM_API BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    const Window* window = FindLocked(hWnd);
    if (!window || !lpRect) {
        SetLastError(window ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *lpRect = ScreenRectLocked(*window);
    return TRUE;
}

SIM_API BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    const Window* window = FindLocked(hWnd);
    if (!window || !lpRect) {
        SetLastError(window ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *lpRect = ClientRectLocked(*window);
    return TRUE;
}

SIM_API int MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    POINT from{0, 0}, to{0, 0};
    for (int side = 0; side < 2; ++side) {
        HWND hwnd = side == 0 ? hWndFrom : hWndTo;
        if (!hwnd) continue;
        const Window* window = FindLocked(hwnd);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        (side == 0 ? from : to) = ClientOriginLocked(*window);
    }
    const LONG dx = from.x - to.x;
    const LONG dy = from.y - to.y;
    for (UINT i = 0; lpPoints && i < cPoints; ++i) {
        lpPoints[i].x += dx;
        lpPoints[i].y += dy;
    }
    return static_cast<int>(MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy)));
}

SIM_API BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
    if (!lpPoint || !IsWindow(hWnd)) return FALSE;
    MapWindowPoints(nullptr, hWnd, lpPoint, 1);
    return TRUE;
}

SIM_API BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
    if (!lpPoint || !IsWindow(hWnd)) return FALSE;
    MapWindowPoints(hWnd, nullptr, lpPoint, 1);
    return TRUE;
}

// ---------------------------------------------------------------------------
// The window tree
// ---------------------------------------------------------------------------
SIM_API HWND GetParent(HWND hWnd) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    const Window* window = FindLocked(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (window->style & WS_CHILD) return window->parent;
    return (window->style & WS_POPUP) ? window->owner : nullptr;
}

SIM_API HWND GetWindow(HWND hWnd, UINT uCmd) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    const Window* window = FindLocked(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (uCmd == GW_CHILD) return window->children.empty() ? nullptr : window->children.front();
    if (uCmd == GW_OWNER) return window->owner;
    std::vector<HWND> storage;
    const std::vector<HWND>* siblings = SiblingsLocked(*window, &storage);
    if (!siblings || siblings->empty()) return nullptr;
    const auto at = std::find(siblings->begin(), siblings->end(), hWnd);
    switch (uCmd) {
        case GW_HWNDFIRST: return siblings->front();
        case GW_HWNDLAST: return siblings->back();
        case GW_HWNDNEXT: return (at == siblings->end() || at + 1 == siblings->end()) ? nullptr : *(at + 1);
        case GW_HWNDPREV: return (at == siblings->end() || at == siblings->begin()) ? nullptr : *(at - 1);
        default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
}

SIM_API HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    const Window* window = FindLocked(hDlg);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    for (HWND child : window->children) {
        const Window* control = FindLocked(child);
        if (control && static_cast<int>(control->id) == nIDDlgItem) return child;
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

SIM_API int GetDlgCtrlID(HWND hWnd) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    const Window* window = FindLocked(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return window->parent ? static_cast<int>(window->id) : 0;
}

SIM_API int GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    const Window* window = FindLocked(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!lpClassName || nMaxCount <= 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const size_t n = std::min(window->className.size(), static_cast<size_t>(nMaxCount) - 1);
    std::memcpy(lpClassName, window->className.data(), n);
    lpClassName[n] = '\0';
    return static_cast<int>(n);
}

SIM_API BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString) {
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return Send(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) != 0;
}

SIM_API int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
    if (!lpString || nMaxCount <= 0) return 0;
    lpString[0] = '\0';
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<int>(Send(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
}

SIM_API int GetWindowTextLengthA(HWND hWnd) {
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<int>(Send(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

SIM_API BOOL SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
    HWND control = GetDlgItem(hDlg, nIDDlgItem);
    return control ? SetWindowTextA(control, lpString) : FALSE;
}

SIM_API UINT GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int nMaxCount) {
    HWND control = GetDlgItem(hDlg, nIDDlgItem);
    if (!control) {
        if (lpString && nMaxCount > 0) lpString[0] = '\0';
        return 0;
    }
    return static_cast<UINT>(GetWindowTextA(control, lpString, nMaxCount));
}

SIM_API LONG GetWindowLongA(HWND hWnd, int nIndex) {
    return static_cast<LONG>(GetLong(hWnd, nIndex, sizeof(LONG)));
}

SIM_API LONG SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong) {
    return static_cast<LONG>(SetLong(hWnd, nIndex, dwNewLong, sizeof(LONG)));
}

SIM_API LONG_PTR GetWindowLongPtrA(HWND hWnd, int nIndex) { return GetLong(hWnd, nIndex, sizeof(LONG_PTR)); }

SIM_API LONG_PTR SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    return SetLong(hWnd, nIndex, dwNewLong, sizeof(LONG_PTR));
}

SIM_API DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    const Window* window = FindLocked(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (lpdwProcessId) *lpdwProcessId = static_cast<DWORD>(getpid());
    return window->thread;
}

namespace {
bool Matches(const Window& window, LPCSTR className, LPCSTR windowName) {
    if (className && !IS_INTRESOURCE(className) && !SameText(window.className, className)) return false;
    if (className && IS_INTRESOURCE(className)) return false;  // atoms of system classes are not simulated
    return !windowName || SameText(window.text, windowName);
}
}  // namespace

SIM_API HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
    return FindWindowExA(nullptr, nullptr, lpClassName, lpWindowName);
}

SIM_API HWND FindWindowExA(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass, LPCSTR lpszWindow) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    std::vector<HWND> order;
    if (hWndParent) {
        const Window* parent = FindLocked(hWndParent);
        if (!parent) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        order = parent->children;
    } else {
        order = TopLevelZOrderLocked();
    }
    auto it = order.begin();
    if (hWndChildAfter) {
        it = std::find(order.begin(), order.end(), hWndChildAfter);
        if (it == order.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        ++it;
    }
    for (; it != order.end(); ++it) {
        const Window* window = FindLocked(*it);
        if (window && Matches(*window, lpszClass, lpszWindow)) return *it;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

// ---------------------------------------------------------------------------
// System values
// ---------------------------------------------------------------------------
SIM_API int GetSystemMetrics(int nIndex) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    switch (nIndex) {
        case SM_CXSCREEN:
        case SM_CXVIRTUALSCREEN: return Ui().screenCx;
        case SM_CYSCREEN:
        case SM_CYVIRTUALSCREEN: return Ui().screenCy;
        case SM_CXVSCROLL:
        case SM_CYHSCROLL: return 17;
        case SM_CYCAPTION: return 19;
        case SM_CXBORDER:
        case SM_CYBORDER: return 1;
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME: return 3;
        case SM_CXSIZEFRAME:
        case SM_CYSIZEFRAME: return 4;
        case SM_CXEDGE:
        case SM_CYEDGE: return 2;
        case SM_CMONITORS: return 1;
        default: return 0;
    }
}

SIM_API DWORD GetSysColor(int nIndex) {
    // The classic Windows 10 colours.
    switch (nIndex) {
        case COLOR_SCROLLBAR: return RGB(200, 200, 200);
        case COLOR_BACKGROUND: return RGB(0, 0, 0);
        case COLOR_ACTIVECAPTION: return RGB(153, 180, 209);
        case COLOR_INACTIVECAPTION: return RGB(191, 205, 219);
        case COLOR_MENU: return RGB(240, 240, 240);
        case COLOR_WINDOW: return RGB(255, 255, 255);
        case COLOR_WINDOWFRAME: return RGB(100, 100, 100);
        case COLOR_MENUTEXT:
        case COLOR_WINDOWTEXT:
        case COLOR_CAPTIONTEXT:
        case COLOR_BTNTEXT:
        case COLOR_INFOTEXT: return RGB(0, 0, 0);
        case COLOR_ACTIVEBORDER: return RGB(180, 180, 180);
        case COLOR_INACTIVEBORDER: return RGB(244, 247, 252);
        case COLOR_APPWORKSPACE: return RGB(171, 171, 171);
        case COLOR_HIGHLIGHT: return RGB(0, 120, 215);
        case COLOR_HIGHLIGHTTEXT:
        case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
        case COLOR_BTNFACE: return RGB(240, 240, 240);
        case COLOR_BTNSHADOW: return RGB(160, 160, 160);
        case COLOR_GRAYTEXT: return RGB(109, 109, 109);
        case COLOR_INACTIVECAPTIONTEXT: return RGB(0, 0, 0);
        case COLOR_3DDKSHADOW: return RGB(105, 105, 105);
        case COLOR_3DLIGHT: return RGB(227, 227, 227);
        case COLOR_INFOBK: return RGB(255, 255, 225);
        default: return 0;
    }
}

