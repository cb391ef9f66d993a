// gdi32: device contexts, bitmaps, brushes, text and block transfers. Nothing
// is rasterised; each surface keeps the list of fills and texts that landed
// on it (see sim/gdi.h).
#include <sim/gdi.h>

#include "internal.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using sim::DrawOp;

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kNoColour = CLR_INVALID;
constexpr int kScreenBits = 32;

// What drawing lands on: a bitmap's pixels or a window's client area.
struct Surface {
    LONG width = 0;
    LONG height = 0;
    int bitsPerPixel = kScreenBits;
    COLORREF initial = kBlack;  // what a pixel never drawn on shows
    bool keepsNothing = false;  // the shared default bitmap of memory contexts
    std::vector<DrawOp> ops;
};

enum class Type { MemoryDc, WindowDc, Bitmap, Brush, Pen, Font };

// Every GDI object, one structure for all kinds: only the fields of its type
// are used.
struct GdiObject {
    explicit GdiObject(Type kind) : type(kind) {}
    Type type;
    bool stock = false;
    // Bitmaps: the surface, and the one context holding a non-stock bitmap.
    std::shared_ptr<Surface> surface;
    HDC selectedInto = nullptr;
    // Brushes, pens and fonts: how many contexts hold the object.
    int selections = 0;
    // Brushes.
    bool nullBrush = false;
    COLORREF colour = kBlack;
    // Device contexts.
    HWND window = nullptr;
    HGDIOBJ bitmap = nullptr;
    HGDIOBJ brush = nullptr;
    HGDIOBJ pen = nullptr;
    HGDIOBJ font = nullptr;
    COLORREF text = kBlack;
    COLORREF background = kWhite;
    int bkMode = OPAQUE;
};

constexpr int kStockCount = 18;
constexpr int kFaultCount = 3;
static_assert(static_cast<int>(sim::GdiFault::CreateSolidBrush) + 1 == kFaultCount,
              "every GdiFault needs a counter");

// Never destroyed, so a late caller during process exit stays safe.
struct GdiState {
    std::mutex mutex;
    std::map<uintptr_t, GdiObject> objects;
    // Handle values are multiples of 4, never reused.
    uintptr_t next = 0x01000000;
    std::map<HWND, std::shared_ptr<Surface>> windows;
    HGDIOBJ stock[kStockCount] = {};
    HGDIOBJ defaultBitmap = nullptr;
    int faults[kFaultCount] = {-1, -1, -1};
};
GdiState& State() {
    static GdiState* state = new GdiState;
    return *state;
}

uintptr_t Key(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

// All helpers below run with State().mutex held.

HGDIOBJ Insert(GdiState& s, GdiObject object) {
    const uintptr_t key = s.next;
    s.next += 4;
    s.objects.emplace(key, std::move(object));
    return reinterpret_cast<HGDIOBJ>(key);
}

GdiObject* Find(GdiState& s, const void* handle) {
    auto it = s.objects.find(Key(handle));
    return it == s.objects.end() ? nullptr : &it->second;
}

GdiObject* FindDc(GdiState& s, HDC hdc) {
    GdiObject* object = Find(s, hdc);
    if (!object || (object->type != Type::MemoryDc && object->type != Type::WindowDc)) return nullptr;
    return object;
}

bool ConsumeGdiFault(GdiState& s, sim::GdiFault fault) {
    int& remaining = s.faults[static_cast<int>(fault)];
    if (remaining < 0) return false;
    if (remaining > 0) {
        --remaining;
        return false;
    }
    return true;
}

void EnsureStock(GdiState& s) {
    if (s.defaultBitmap) return;
    auto brush = [&](int index, COLORREF colour, bool null) {
        GdiObject o{Type::Brush};
        o.stock = true;
        o.colour = colour;
        o.nullBrush = null;
        s.stock[index] = Insert(s, o);
    };
    brush(WHITE_BRUSH, kWhite, false);
    brush(LTGRAY_BRUSH, RGB(192, 192, 192), false);
    brush(GRAY_BRUSH, RGB(128, 128, 128), false);
    brush(DKGRAY_BRUSH, RGB(64, 64, 64), false);
    brush(BLACK_BRUSH, kBlack, false);
    brush(NULL_BRUSH, kBlack, true);
    for (int index : {WHITE_PEN, BLACK_PEN, NULL_PEN}) {
        GdiObject o{Type::Pen};
        o.stock = true;
        s.stock[index] = Insert(s, o);
    }
    for (int index : {SYSTEM_FONT, DEFAULT_GUI_FONT}) {
        GdiObject o{Type::Font};
        o.stock = true;
        s.stock[index] = Insert(s, o);
    }
    GdiObject bitmap{Type::Bitmap};
    bitmap.stock = true;
    bitmap.surface = std::make_shared<Surface>();
    bitmap.surface->width = 1;
    bitmap.surface->height = 1;
    bitmap.surface->bitsPerPixel = 1;
    bitmap.surface->keepsNothing = true;
    s.defaultBitmap = Insert(s, bitmap);
}

// A new context holds the default objects.
GdiObject NewDc(GdiState& s, Type type) {
    EnsureStock(s);
    GdiObject dc{type};
    dc.brush = s.stock[WHITE_BRUSH];
    dc.pen = s.stock[BLACK_PEN];
    dc.font = s.stock[SYSTEM_FONT];
    for (HGDIOBJ h : {dc.brush, dc.pen, dc.font}) ++Find(s, h)->selections;
    if (type == Type::MemoryDc) dc.bitmap = s.defaultBitmap;
    return dc;
}

// Lets go of everything a context holds, so that it may be deleted.
void ReleaseSelections(GdiState& s, GdiObject& dc) {
    for (HGDIOBJ h : {dc.brush, dc.pen, dc.font}) {
        if (GdiObject* o = Find(s, h)) --o->selections;
    }
    if (GdiObject* bitmap = Find(s, dc.bitmap)) {
        if (!bitmap->stock) bitmap->selectedInto = nullptr;
    }
}

std::shared_ptr<Surface> SurfaceOf(GdiState& s, const GdiObject& dc) {
    if (dc.type == Type::MemoryDc) {
        GdiObject* bitmap = Find(s, dc.bitmap);
        return bitmap ? bitmap->surface : nullptr;
    }
    auto it = s.windows.find(dc.window);
    return it == s.windows.end() ? nullptr : it->second;
}

bool IsEmpty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

RECT Intersect(const RECT& a, const RECT& b) {
    RECT r = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
    if (IsEmpty(r)) r = {0, 0, 0, 0};
    return r;
}

RECT Offset(RECT r, LONG dx, LONG dy) { return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

RECT Bounds(const Surface& surface) { return {0, 0, surface.width, surface.height}; }

// The colour that lands on the surface: a monochrome one takes the nearer of
// black and white.
COLORREF Land(const Surface& surface, COLORREF colour) {
    if (colour == kNoColour) return colour;
    colour &= 0x00FFFFFFu;
    if (surface.bitsPerPixel != 1) return colour;
    const unsigned sum = GetRValue(colour) + GetGValue(colour) + GetBValue(colour);
    // Squared distance to white is below that to black exactly when the
    // components' mean exceeds 127.5.
    return sum * 2 > 3 * 255 ? kWhite : kBlack;
}

// Keeps the visible part of `op`; a fill over the whole surface hides all
// that came before.
void Append(Surface& surface, DrawOp op) {
    if (surface.keepsNothing) return;
    op.rect = Intersect(op.rect, Bounds(surface));
    if (IsEmpty(op.rect)) return;
    if (op.kind == DrawOp::Kind::Fill && op.rect.left == 0 && op.rect.top == 0 &&
        op.rect.right == surface.width && op.rect.bottom == surface.height) {
        surface.ops.clear();
    }
    surface.ops.push_back(std::move(op));
}

DrawOp Fill(const RECT& rect, COLORREF colour) {
    DrawOp op{DrawOp::Kind::Fill, rect, colour, std::string(), 0, 0, 0, kNoColour};
    return op;
}

}  // namespace

// ---------------------------------------------------------------------------
// Device contexts
// ---------------------------------------------------------------------------
SIM_API HDC CreateCompatibleDC(HDC hdc) {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (hdc && !FindDc(s, hdc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (ConsumeGdiFault(s, sim::GdiFault::CreateCompatibleDC)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return static_cast<HDC>(Insert(s, NewDc(s, Type::MemoryDc)));
}

SIM_API BOOL DeleteDC(HDC hdc) {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    GdiObject* dc = Find(s, hdc);
    if (!dc || dc->type != Type::MemoryDc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ReleaseSelections(s, *dc);
    s.objects.erase(Key(hdc));
    return TRUE;
}

SIM_API int GetDeviceCaps(HDC hdc, int index) {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!FindDc(s, hdc)) return 0;
    // A memory context answers for its device, the screen, whatever bitmap it
    // holds.
    switch (index) {
    case BITSPIXEL:
        return kScreenBits;
    case PLANES:
        return 1;
    default:
        return 0;
    }
}

SIM_API int SetBkMode(HDC hdc, int mode) {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    GdiObject* dc = FindDc(s, hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (mode != TRANSPARENT && mode != OPAQUE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int previous = dc->bkMode;
    dc->bkMode = mode;
    return previous;
}

SIM_API int GetBkMode(HDC hdc) {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    GdiObject* dc = FindDc(s, hdc);
    return dc ? dc->bkMode : 0;
}

namespace {
COLORREF SwapColour(HDC hdc, COLORREF GdiObject::*field, const COLORREF* value) {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    GdiObject* dc = FindDc(s, hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return CLR_INVALID;
    }
    const COLORREF previous = dc->*field;
    if (value) dc->*field = *value;
    return previous;
}
}  // namespace

SIM_API COLORREF SetTextColor(HDC hdc, COLORREF color) { return SwapColour(hdc, &GdiObject::text, &color); }
SIM_API COLORREF GetTextColor(HDC hdc) { return SwapColour(hdc, &GdiObject::text, nullptr); }
SIM_API COLORREF SetBkColor(HDC hdc, COLORREF color) { return SwapColour(hdc, &GdiObject::background, &color); }
SIM_API COLORREF GetBkColor(HDC hdc) { return SwapColour(hdc, &GdiObject::background, nullptr); }

// ---------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------
SIM_API HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    GdiObject* dc = FindDc(s, hdc);
    if (!dc || cx < 0 || cy < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (ConsumeGdiFault(s, sim::GdiFault::CreateCompatibleBitmap)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto surface = std::make_shared<Surface>();
    if (cx == 0 || cy == 0) {
        surface->width = 1;
        surface->height = 1;
        surface->bitsPerPixel = 1;
    } else {
        std::shared_ptr<Surface> device = SurfaceOf(s, *dc);
        surface->width = cx;
        surface->height = cy;
        surface->bitsPerPixel =
            dc->type == Type::MemoryDc && device ? device->bitsPerPixel : kScreenBits;
    }
    GdiObject bitmap{Type::Bitmap};
    bitmap.surface = std::move(surface);
    return static_cast<HBITMAP>(Insert(s, std::move(bitmap)));
}

SIM_API HBRUSH CreateSolidBrush(COLORREF color) {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (ConsumeGdiFault(s, sim::GdiFault::CreateSolidBrush)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    GdiObject brush{Type::Brush};
    brush.colour = color;
    return static_cast<HBRUSH>(Insert(s, brush));
}

SIM_API HGDIOBJ GetStockObject(int i) {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    EnsureStock(s);
    return i >= 0 && i < kStockCount ? s.stock[i] : nullptr;
}

SIM_API HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    GdiObject* dc = FindDc(s, hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    GdiObject* object = Find(s, h);
    if (!object) return nullptr;
    HGDIOBJ* slot = nullptr;
    switch (object->type) {
    case Type::Bitmap: {
        if (dc->type != Type::MemoryDc) return nullptr;
        if (!object->stock && object->selectedInto && object->selectedInto != hdc) return nullptr;
        const HGDIOBJ previous = dc->bitmap;
        if (GdiObject* old = Find(s, previous)) {
            if (!old->stock) old->selectedInto = nullptr;
        }
        if (!object->stock) object->selectedInto = hdc;
        dc->bitmap = h;
        return previous;
    }
    case Type::Brush:
        slot = &dc->brush;
        break;
    case Type::Pen:
        slot = &dc->pen;
        break;
    case Type::Font:
        slot = &dc->font;
        break;
    default:
        return nullptr;
    }
    const HGDIOBJ previous = *slot;
    if (GdiObject* old = Find(s, previous)) --old->selections;
    ++object->selections;
    *slot = h;
    return previous;
}

SIM_API BOOL DeleteObject(HGDIOBJ ho) {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    GdiObject* object = Find(s, ho);
    if (!object || object->type == Type::MemoryDc || object->type == Type::WindowDc) return FALSE;
    if (object->stock) return TRUE;
    if (object->selectedInto || object->selections > 0) return FALSE;
    s.objects.erase(Key(ho));
    return TRUE;
}

SIM_API int GetObjectA(HANDLE h, int c, LPVOID pv) {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    GdiObject* object = Find(s, h);
    if (!object) return 0;
    if (object->type == Type::Bitmap) {
        if (!pv) return static_cast<int>(sizeof(BITMAP));
        if (c < static_cast<int>(sizeof(BITMAP))) return 0;
        const Surface& surface = *object->surface;
        BITMAP bitmap = {};
        bitmap.bmWidth = surface.width;
        bitmap.bmHeight = surface.height;
        // Rows of a device-dependent bitmap are whole 16-bit words.
        bitmap.bmWidthBytes = (surface.width * surface.bitsPerPixel + 15) / 16 * 2;
        bitmap.bmPlanes = 1;
        bitmap.bmBitsPixel = static_cast<WORD>(surface.bitsPerPixel);
        *static_cast<BITMAP*>(pv) = bitmap;
        return static_cast<int>(sizeof(BITMAP));
    }
    if (object->type == Type::Brush) {
        if (!pv) return static_cast<int>(sizeof(LOGBRUSH));
        if (c < static_cast<int>(sizeof(LOGBRUSH))) return 0;
        LOGBRUSH brush = {};
        brush.lbStyle = object->nullBrush ? BS_NULL : BS_SOLID;
        brush.lbColor = object->colour;
        *static_cast<LOGBRUSH*>(pv) = brush;
        return static_cast<int>(sizeof(LOGBRUSH));
    }
    return 0;
}

SIM_API DWORD GetObjectType(HGDIOBJ h) {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    GdiObject* object = Find(s, h);
    if (!object) return 0;
    switch (object->type) {
    case Type::MemoryDc:
        return OBJ_MEMDC;
    case Type::WindowDc:
        return OBJ_DC;
    case Type::Bitmap:
        return OBJ_BITMAP;
    case Type::Brush:
        return OBJ_BRUSH;
    case Type::Pen:
        return OBJ_PEN;
    case Type::Font:
        return OBJ_FONT;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------
SIM_API int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    GdiObject* dc = FindDc(s, hDC);
    GdiObject* brush = Find(s, hbr);
    if (!dc || !brush || brush->type != Type::Brush) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!lprc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::shared_ptr<Surface> surface = SurfaceOf(s, *dc);
    if (surface && !brush->nullBrush) Append(*surface, Fill(*lprc, Land(*surface, brush->colour)));
    return 1;
}

SIM_API BOOL TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c) {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    GdiObject* dc = FindDc(s, hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (c < 0 || (c > 0 && !lpString)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<Surface> surface = SurfaceOf(s, *dc);
    if (surface && c > 0) {
        const RECT cell = {x, y, x + sim::kCharWidth * c, y + sim::kCharHeight};
        const bool opaque = dc->bkMode == OPAQUE;
        DrawOp op{DrawOp::Kind::Text,
                  cell,
                  Land(*surface, dc->text),
                  std::string(lpString, static_cast<size_t>(c)),
                  x,
                  y,
                  dc->bkMode,
                  opaque ? Land(*surface, dc->background) : kNoColour};
        Append(*surface, std::move(op));
    }
    return TRUE;
}

SIM_API BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR lpString, int c, LPSIZE psizl) {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!FindDc(s, hdc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (c < 0 || (c > 0 && !lpString) || !psizl) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    psizl->cx = sim::kCharWidth * c;
    psizl->cy = sim::kCharHeight;
    return TRUE;
}

SIM_API BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    GdiObject* dst = FindDc(s, hdc);
    if (!dst) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::shared_ptr<Surface> target = SurfaceOf(s, *dst);
    if (rop == BLACKNESS || rop == WHITENESS) {
        if (target && cx > 0 && cy > 0) {
            Append(*target, Fill({x, y, x + cx, y + cy}, rop == BLACKNESS ? kBlack : kWhite));
        }
        return TRUE;
    }
    if (rop != SRCCOPY) {
        // The other raster operations are not simulated.
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    GdiObject* src = FindDc(s, hdcSrc);
    if (!src) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::shared_ptr<Surface> source = SurfaceOf(s, *src);
    if (!target || !source || cx <= 0 || cy <= 0) return TRUE;

    // Only pixels inside both surfaces are copied; the rest of the
    // destination stays as it was.
    const LONG dx = x - x1;
    const LONG dy = y - y1;
    const RECT from = Intersect({x1, y1, x1 + cx, y1 + cy}, Bounds(*source));
    const RECT to = Intersect(Offset(from, dx, dy), Bounds(*target));
    if (IsEmpty(to)) return TRUE;
    const RECT clip = Offset(to, -dx, -dy);

    const bool fromMono = source->bitsPerPixel == 1;
    const bool toMono = target->bitsPerPixel == 1;
    const COLORREF srcBackground = src->background & 0x00FFFFFFu;
    const COLORREF dstText = dst->text & 0x00FFFFFFu;
    const COLORREF dstBackground = dst->background & 0x00FFFFFFu;
    auto convert = [&](COLORREF colour) {
        if (colour == kNoColour) return colour;
        if (fromMono && !toMono) return colour == kBlack ? dstText : dstBackground;
        if (!fromMono && toMono) return colour == srcBackground ? kWhite : kBlack;
        return colour;
    };

    // Copied first, so that a transfer within one surface reads it unchanged.
    const std::vector<DrawOp> picture = source->ops;
    Append(*target, Fill(to, convert(source->initial)));
    for (DrawOp op : picture) {
        op.rect = Intersect(op.rect, clip);
        if (IsEmpty(op.rect)) continue;
        op.rect = Offset(op.rect, dx, dy);
        if (op.kind == DrawOp::Kind::Text) {
            op.x += dx;
            op.y += dy;
        }
        op.colour = convert(op.colour);
        op.background = convert(op.background);
        Append(*target, std::move(op));
    }
    return TRUE;
}

SIM_API COLORREF GetPixel(HDC hdc, int x, int y) {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    GdiObject* dc = FindDc(s, hdc);
    if (!dc) return CLR_INVALID;
    std::shared_ptr<Surface> surface = SurfaceOf(s, *dc);
    if (!surface || x < 0 || y < 0 || x >= surface->width || y >= surface->height) return CLR_INVALID;
    for (auto it = surface->ops.rbegin(); it != surface->ops.rend(); ++it) {
        const RECT& r = it->rect;
        if (it->kind == DrawOp::Kind::Fill && x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
            return it->colour;
        }
    }
    return surface->initial;
}

// ---------------------------------------------------------------------------
// user32's painting, and the control API
// ---------------------------------------------------------------------------
namespace sim {
namespace detail {

SIM_CONTROL HDC BeginWindowDraw(HWND hwnd, LONG clientWidth, LONG clientHeight) {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto surface = std::make_shared<Surface>();
    surface->width = std::max<LONG>(clientWidth, 0);
    surface->height = std::max<LONG>(clientHeight, 0);
    surface->initial = kWhite;
    s.windows[hwnd] = std::move(surface);
    GdiObject dc = NewDc(s, Type::WindowDc);
    dc.window = hwnd;
    return static_cast<HDC>(Insert(s, std::move(dc)));
}

SIM_CONTROL void EndWindowDraw(HDC hdc) {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    GdiObject* dc = Find(s, hdc);
    if (!dc || dc->type != Type::WindowDc) return;
    ReleaseSelections(s, *dc);
    s.objects.erase(Key(hdc));
}

void ForgetWindowDrawing(HWND hwnd) {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.windows.erase(hwnd);
}

void ResetGdi() {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto it = s.objects.begin(); it != s.objects.end();) {
        if (it->second.stock) {
            it->second.selections = 0;
            ++it;
        } else {
            it = s.objects.erase(it);
        }
    }
    s.windows.clear();
    for (int& remaining : s.faults) remaining = -1;
}

}  // namespace detail

SIM_CONTROL std::vector<DrawOp> WindowDrawing(HWND hwnd) {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.windows.find(hwnd);
    return it == s.windows.end() ? std::vector<DrawOp>() : it->second->ops;
}

SIM_CONTROL std::vector<DrawOp> BitmapDrawing(HBITMAP bitmap) {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    GdiObject* object = Find(s, bitmap);
    if (!object || object->type != Type::Bitmap) return {};
    return object->surface->ops;
}

SIM_CONTROL int BitmapBitsPerPixel(HBITMAP bitmap) {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    GdiObject* object = Find(s, bitmap);
    if (!object || object->type != Type::Bitmap) return 0;
    return object->surface->bitsPerPixel;
}

SIM_CONTROL size_t LiveGdiObjectCount() {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    size_t count = 0;
    for (const auto& entry : s.objects) {
        const GdiObject& o = entry.second;
        if (o.stock || o.type == Type::Pen || o.type == Type::Font) continue;
        ++count;
    }
    return count;
}

SIM_CONTROL void FailGdiAfter(GdiFault fault, int successes) {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.faults[static_cast<int>(fault)] = successes < 0 ? 0 : successes;
}

SIM_CONTROL void ClearGdiFaults() {
    GdiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (int& remaining : s.faults) remaining = -1;
}

}  // namespace sim
