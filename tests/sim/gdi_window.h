// A device context on a window's client area for gdi32's tests. On Windows the
// screen's context stands for it; on sim, gdi32 makes one directly, the way
// user32's BeginPaint and GetDC do.
#pragma once

#include "conformance.h"

#ifndef _WIN32
#include <sim/gdi.h>

namespace sim::detail {
HDC BeginWindowDraw(HWND hwnd, LONG clientWidth, LONG clientHeight);
void EndWindowDraw(HDC hdc);
}  // namespace sim::detail
#endif

namespace simtest {

class WindowDc {
public:
#ifdef _WIN32
    WindowDc() : m_dc(GetDC(nullptr)) {}
    ~WindowDc() { ReleaseDC(nullptr, m_dc); }
#else
    // A made-up window: gdi32 only keys its record by the handle.
    explicit WindowDc(HWND hwnd = nullptr, LONG width = 1024, LONG height = 768)
        : m_dc(sim::detail::BeginWindowDraw(hwnd, width, height)) {}
    ~WindowDc() { sim::detail::EndWindowDraw(m_dc); }
#endif
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    HDC get() const { return m_dc; }

private:
    HDC m_dc;
};

}  // namespace simtest
