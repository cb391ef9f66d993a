// gdi32 of the simulated platform: device contexts, bitmaps, brushes, text
// and block transfers, recorded so that tests can read what was drawn.
//
// Nothing is rasterised: every surface (a window's client area, a bitmap)
// keeps the list of fills and texts that landed on it (sim/gdi.h reads it).
// The default font of every device context is 8 pixels per character wide and
// 16 pixels high. The screen is a 32-bit colour device.
#pragma once

struct HPEN__;
typedef HPEN__* HPEN;

// ---------------------------------------------------------------------------
// Device contexts and their attributes
// ---------------------------------------------------------------------------
#define TRANSPARENT 1
#define OPAQUE 2

#define CLR_INVALID 0xFFFFFFFFu

// GetDeviceCaps indexes.
#define BITSPIXEL 12
#define PLANES 14

// A memory device context compatible with `hdc`, or with the screen when it is
// NULL. It starts with a 1 x 1 monochrome bitmap selected, black text on an
// opaque white background.
SIM_API HDC CreateCompatibleDC(HDC hdc);
// Deletes a memory device context; the objects selected into it stay alive
// and become free to delete. A window's device context is released by the
// window manager (EndPaint, ReleaseDC), never deleted: DeleteDC refuses it.
SIM_API BOOL DeleteDC(HDC hdc);
SIM_API int GetDeviceCaps(HDC hdc, int index);

SIM_API int SetBkMode(HDC hdc, int mode);  // the previous mode; 0 on failure
SIM_API int GetBkMode(HDC hdc);
SIM_API COLORREF SetTextColor(HDC hdc, COLORREF color);  // the previous one; CLR_INVALID on failure
SIM_API COLORREF GetTextColor(HDC hdc);
SIM_API COLORREF SetBkColor(HDC hdc, COLORREF color);
SIM_API COLORREF GetBkColor(HDC hdc);

// ---------------------------------------------------------------------------
// Objects: bitmaps, brushes, stock objects
// ---------------------------------------------------------------------------
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17

#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_MEMDC 10

#define BS_SOLID 0
#define BS_NULL 1
#define BS_HOLLOW BS_NULL

typedef struct tagBITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
} BITMAP, *PBITMAP, *LPBITMAP;

typedef struct tagLOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    ULONG_PTR lbHatch;
} LOGBRUSH, *PLOGBRUSH, *LPLOGBRUSH;

// A bitmap in the colour format of `hdc`'s device: the screen's (32 bits per
// pixel) for a window's device context, the selected bitmap's for a memory
// device context (so monochrome for a fresh one). A zero width or height
// gives a 1 x 1 monochrome bitmap. A new bitmap is black.
SIM_API HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);
SIM_API HBRUSH CreateSolidBrush(COLORREF color);
// Stock objects are never deleted; DeleteObject on one succeeds and does
// nothing.
SIM_API HGDIOBJ GetStockObject(int i);
// Returns the object of the same kind that `h` replaces, or NULL. A bitmap
// goes into a memory device context only, and into one at a time.
SIM_API HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
// Fails (FALSE) for an invalid handle and for an object still selected into a
// device context, which then stays alive.
SIM_API BOOL DeleteObject(HGDIOBJ ho);
// BITMAP for a bitmap, LOGBRUSH for a brush: the bytes stored, or the size
// needed when `pv` is NULL; 0 when `c` is too small or `h` is neither.
SIM_API int GetObjectA(HANDLE h, int c, LPVOID pv);
SIM_API DWORD GetObjectType(HGDIOBJ h);

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------
#define SRCCOPY 0x00CC0020u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u

// Fills left/top inclusive, right/bottom exclusive with a brush handle (a
// user32 function on Windows). Colours landing on a monochrome bitmap become
// the nearer of black and white.
SIM_API int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
SIM_API BOOL TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c);
// 8 pixels per character by 16.
SIM_API BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR lpString, int c, LPSIZE psizl);
// SRCCOPY, BLACKNESS and WHITENESS. Between a colour and a monochrome surface
// the documented conversion applies: a colour equal to the source context's
// background colour becomes white, every other black; black becomes the
// destination context's text colour and white its background colour.
SIM_API BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);
// The colour of the last fill covering the pixel (texts are not rasterised),
// else the surface's initial colour; CLR_INVALID outside the surface.
SIM_API COLORREF GetPixel(HDC hdc, int x, int y);
