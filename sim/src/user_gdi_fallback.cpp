// Stand-ins for gdi32's window drawing until gdi32 is part of sim: weak, so
// gdi32's own definitions replace them when they are linked in. A DC from
// here draws nothing and records nothing.
#include "internal.h"

namespace sim::detail {

__attribute__((weak)) HDC BeginWindowDraw(HWND, LONG, LONG) {
    static char dc;
    return reinterpret_cast<HDC>(&dc);
}

__attribute__((weak)) void EndWindowDraw(HDC) {}

__attribute__((weak)) void ForgetWindowDrawing(HWND) {}

}  // namespace sim::detail
