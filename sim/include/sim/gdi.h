// Control API of the simulated gdi32, for tests and our own hosts only: what
// was drawn on a window or a bitmap, and the drawing objects still alive.
//
// Each surface (a window's client area, a bitmap) keeps the list of what
// landed on it, in order and in its own coordinates:
// - a fill: the rectangle, clipped to the surface, and the colour that landed
//   (a colour drawn on a monochrome bitmap lands black or white);
// - a text: the string, its position, its colour and background mode (and the
//   background colour, which lands only in OPAQUE mode); its rectangle is the
//   visible part of its cell, 8 pixels per character wide and 16 high.
// What lies wholly outside the surface is not kept; a fill covering the whole
// surface replaces everything before it. BitBlt copies the records of the
// source rectangle, translated and clipped, as a picture: later drawing on
// the source does not change the copy. The copy starts with a fill of the
// whole copied rectangle in the source's initial colour (black for a bitmap,
// white for a window), since every pixel is replaced.
// A fresh memory device context holds a shared 1 x 1 bitmap that keeps
// nothing.
#pragma once

#include <sim/control.h>

#include <string>
#include <vector>

namespace sim {

// The default font's fixed metric.
constexpr LONG kCharWidth = 8;
constexpr LONG kCharHeight = 16;

struct DrawOp {
    enum class Kind { Fill, Text };
    Kind kind;
    RECT rect;
    COLORREF colour;         // the fill's colour, or the text's
    std::string text;        // texts only
    LONG x;                  // texts only: where TextOutA was asked to draw
    LONG y;
    int bkMode;              // texts only: TRANSPARENT or OPAQUE
    COLORREF background;     // texts in OPAQUE mode: the colour behind them
};

// What was drawn on the window's client area since the window manager last
// began drawing on it (BeginPaint, GetDC); empty for a window never drawn on.
// A NULL window is the screen.
SIM_CONTROL std::vector<DrawOp> WindowDrawing(HWND hwnd);
// What is on a bitmap; empty for an invalid handle.
SIM_CONTROL std::vector<DrawOp> BitmapDrawing(HBITMAP bitmap);
// 1 for a monochrome bitmap, 32 for one in the screen's format; 0 for an
// invalid handle.
SIM_CONTROL int BitmapBitsPerPixel(HBITMAP bitmap);

// Device contexts (memory ones and windows' not yet released), bitmaps and
// brushes not deleted; stock objects are not counted.
SIM_CONTROL size_t LiveGdiObjectCount();

// The named creation succeeds `successes` more times, then fails (NULL,
// ERROR_NOT_ENOUGH_MEMORY) every time until ClearGdiFaults or Reset.
enum class GdiFault {
    CreateCompatibleDC,
    CreateCompatibleBitmap,
    CreateSolidBrush,
};
SIM_CONTROL void FailGdiAfter(GdiFault fault, int successes);
SIM_CONTROL void ClearGdiFaults();

}  // namespace sim
