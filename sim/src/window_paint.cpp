// Update regions and painting: InvalidateRect marks, GetMessage hands out
// WM_PAINT while a visible window has something to paint, BeginPaint takes
// the region and a DC from gdi32.
#include <algorithm>

#include "user_internal.h"

namespace sim::detail::user {

void InvalidateLocked(Window& window, const RECT* rect, bool erase) {
    const RECT client = ClientRectLocked(window);
    RECT area = client;
    if (rect) {
        area = RECT{std::max(rect->left, client.left), std::max(rect->top, client.top),
                    std::min(rect->right, client.right), std::min(rect->bottom, client.bottom)};
    }
    if (area.left >= area.right || area.top >= area.bottom) return;
    if (window.invalid) {
        window.update = RECT{std::min(window.update.left, area.left), std::min(window.update.top, area.top),
                             std::max(window.update.right, area.right), std::max(window.update.bottom, area.bottom)};
    } else {
        window.update = area;
        window.invalid = true;
    }
    window.erase = window.erase || erase;
    window.queue->newBits |= QS_PAINT;
    Ui().cv.notify_all();
}

namespace {

// Every window, for the calls that name none: Windows repaints the whole
// desktop then.
void InvalidateEverythingLocked() {
    UiState& ui = Ui();
    ++ui.desktopInvalidations;
    for (auto& entry : ui.windows) InvalidateLocked(*entry.second, nullptr, true);
}

}  // namespace
}  // namespace sim::detail::user

using namespace sim::detail::user;

SIM_API BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    if (!hWnd) {
        InvalidateEverythingLocked();
        return TRUE;
    }
    Window* window = FindLocked(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    InvalidateLocked(*window, lpRect, bErase != FALSE);
    return TRUE;
}

SIM_API BOOL ValidateRect(HWND hWnd, const RECT* lpRect) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    if (!hWnd) {
        InvalidateEverythingLocked();
        return TRUE;
    }
    Window* window = FindLocked(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The region is kept as a bounding rectangle: it goes once a validated
    // rectangle covers all of it.
    const RECT& u = window->update;
    if (!lpRect || (lpRect->left <= u.left && lpRect->top <= u.top && lpRect->right >= u.right &&
                    lpRect->bottom >= u.bottom)) {
        window->invalid = false;
        window->erase = false;
        window->update = RECT{};
    }
    return TRUE;
}

SIM_API BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    const Window* window = FindLocked(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (lpRect) *lpRect = window->invalid ? window->update : RECT{};
    return window->invalid;
}

SIM_API HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
    RECT paint{};
    bool erase = false;
    RECT client{};
    {
        std::lock_guard<std::mutex> lock(Ui().mutex);
        Window* window = FindLocked(hWnd);
        if (!window || !lpPaint) {
            SetLastError(window ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        if (window->invalid) paint = window->update;
        erase = window->erase;
        window->invalid = false;
        window->erase = false;
        window->update = RECT{};
        client = ClientRectLocked(*window);
    }
    HDC hdc = sim::detail::BeginWindowDraw(hWnd, client.right, client.bottom);
    BOOL needsErase = FALSE;
    // The background is erased through the paint's DC; a window that does
    // not erase leaves it to the painter (fErase).
    if (erase && hdc) needsErase = Send(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0) == 0;
    *lpPaint = PAINTSTRUCT{};
    lpPaint->hdc = hdc;
    lpPaint->fErase = needsErase;
    lpPaint->rcPaint = paint;
    return hdc;
}

SIM_API BOOL EndPaint(HWND, const PAINTSTRUCT* lpPaint) {
    if (lpPaint && lpPaint->hdc) sim::detail::EndWindowDraw(lpPaint->hdc);
    return TRUE;
}

SIM_API HDC GetDC(HWND hWnd) {
    LONG width;
    LONG height;
    {
        std::lock_guard<std::mutex> lock(Ui().mutex);
        if (hWnd) {
            const Window* window = FindLocked(hWnd);
            if (!window) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            const RECT client = ClientRectLocked(*window);
            width = client.right;
            height = client.bottom;
        } else {
            width = Ui().screenCx;
            height = Ui().screenCy;
        }
    }
    return sim::detail::BeginWindowDraw(hWnd, width, height);
}

SIM_API int ReleaseDC(HWND, HDC hDC) {
    if (!hDC) return 0;
    sim::detail::EndWindowDraw(hDC);
    return 1;
}

SIM_API BOOL UpdateWindow(HWND hWnd) {
    bool paint;
    {
        std::lock_guard<std::mutex> lock(Ui().mutex);
        const Window* window = FindLocked(hWnd);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        paint = window->invalid && IsVisibleLocked(*window);
    }
    // A window with something to paint gets WM_PAINT at once, bypassing the queue.
    if (paint) Send(hWnd, WM_PAINT, 0, 0);
    return TRUE;
}
