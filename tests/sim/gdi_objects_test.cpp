// gdi32's objects: device contexts and their attributes, compatible bitmaps,
// brushes, selection and deletion.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "conformance.h"
#include "gdi_window.h"

namespace {

using simtest::WindowDc;

class GdiObjectsTest : public ::testing::Test {
protected:
    void SetUp() override { sim::Reset(); }
    void TearDown() override { sim::Reset(); }
};

BITMAP BitmapOf(HBITMAP bitmap) {
    BITMAP info = {};
    EXPECT_EQ(static_cast<int>(sizeof(BITMAP)), GetObjectA(bitmap, sizeof(BITMAP), &info));
    return info;
}

// The format of a compatible bitmap follows the context it is made from: a
// fresh memory context holds a 1 x 1 monochrome bitmap, so a bitmap made
// compatible with it is monochrome too.
TEST_F(GdiObjectsTest, CompatibleBitmapTakesTheFormatOfTheContextsDevice) {
    WindowDc window;
    ASSERT_NE(nullptr, window.get());
    const int screenBits = GetDeviceCaps(window.get(), BITSPIXEL);
    EXPECT_GT(screenBits, 1);
    EXPECT_EQ(1, GetDeviceCaps(window.get(), PLANES));
#ifndef _WIN32
    EXPECT_EQ(32, screenBits);
#endif

    HDC fromScreen = CreateCompatibleDC(nullptr);
    HDC fromWindow = CreateCompatibleDC(window.get());
    HDC holdingColour = CreateCompatibleDC(window.get());
    ASSERT_NE(nullptr, fromScreen);
    ASSERT_NE(nullptr, fromWindow);
    ASSERT_NE(nullptr, holdingColour);
    EXPECT_EQ(static_cast<DWORD>(OBJ_MEMDC), GetObjectType(fromScreen));
    EXPECT_EQ(static_cast<DWORD>(OBJ_DC), GetObjectType(window.get()));
    HBITMAP colour = CreateCompatibleBitmap(window.get(), 8, 8);
    ASSERT_NE(nullptr, colour);
    HGDIOBJ original = SelectObject(holdingColour, colour);
    ASSERT_NE(nullptr, original);

    const struct Case {
        const char* name;
        HDC dc;
        int cx, cy;
        LONG width, height;
        int bits;
    } cases[] = {
        {"window context", window.get(), 30, 20, 30, 20, screenBits},
        {"fresh memory context of the screen", fromScreen, 10, 3, 10, 3, 1},
        {"fresh memory context of a window", fromWindow, 200, 100, 200, 100, 1},
        {"memory context holding a colour bitmap", holdingColour, 5, 5, 5, 5, screenBits},
        {"zero width", window.get(), 0, 5, 1, 1, 1},
        {"zero height", window.get(), 5, 0, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HBITMAP bitmap = CreateCompatibleBitmap(c.dc, c.cx, c.cy);
        ASSERT_NE(nullptr, bitmap);
        EXPECT_EQ(static_cast<DWORD>(OBJ_BITMAP), GetObjectType(bitmap));
        const BITMAP info = BitmapOf(bitmap);
        EXPECT_EQ(c.width, info.bmWidth);
        EXPECT_EQ(c.height, info.bmHeight);
        EXPECT_EQ(c.bits, info.bmBitsPixel);
        EXPECT_EQ(1, info.bmPlanes);
        // Rows of a device-dependent bitmap are whole 16-bit words.
        EXPECT_EQ((c.width * c.bits + 15) / 16 * 2, info.bmWidthBytes);
#ifndef _WIN32
        EXPECT_EQ(c.bits, sim::BitmapBitsPerPixel(bitmap));
#endif
        EXPECT_TRUE(DeleteObject(bitmap));
    }

    EXPECT_EQ(nullptr, CreateCompatibleBitmap(nullptr, 5, 5));
    // GetObject's size query and a short buffer.
    BITMAP info = {};
    EXPECT_EQ(static_cast<int>(sizeof(BITMAP)), GetObjectA(colour, 0, nullptr));
    EXPECT_EQ(0, GetObjectA(colour, sizeof(BITMAP) - 1, &info));

    EXPECT_EQ(colour, SelectObject(holdingColour, original));
    EXPECT_TRUE(DeleteObject(colour));
    EXPECT_TRUE(DeleteDC(holdingColour));
    EXPECT_TRUE(DeleteDC(fromWindow));
    EXPECT_TRUE(DeleteDC(fromScreen));
}

TEST_F(GdiObjectsTest, SelectObjectReturnsThePreviousObjectOfItsKind) {
    WindowDc window;
    HDC dc = CreateCompatibleDC(window.get());
    HDC other = CreateCompatibleDC(window.get());
    ASSERT_NE(nullptr, dc);
    ASSERT_NE(nullptr, other);
    HBITMAP first = CreateCompatibleBitmap(window.get(), 4, 4);
    HBITMAP second = CreateCompatibleBitmap(window.get(), 4, 4);
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    ASSERT_NE(nullptr, brush);

    // The default bitmap: 1 x 1, monochrome.
    HGDIOBJ defaultBitmap = SelectObject(dc, first);
    ASSERT_NE(nullptr, defaultBitmap);
    EXPECT_EQ(static_cast<DWORD>(OBJ_BITMAP), GetObjectType(defaultBitmap));
    const BITMAP info = BitmapOf(static_cast<HBITMAP>(defaultBitmap));
    EXPECT_EQ(1, info.bmWidth);
    EXPECT_EQ(1, info.bmHeight);
    EXPECT_EQ(1, info.bmBitsPixel);

    EXPECT_EQ(first, SelectObject(dc, second));
    // A bitmap lives in one context at a time, and only in a memory one.
    EXPECT_EQ(nullptr, SelectObject(other, second));
    EXPECT_EQ(nullptr, SelectObject(window.get(), first));
    EXPECT_EQ(second, SelectObject(dc, defaultBitmap));
    EXPECT_NE(nullptr, SelectObject(other, second));

    // Brushes: a new context holds the white stock brush.
    EXPECT_EQ(GetStockObject(WHITE_BRUSH), SelectObject(dc, brush));
    // A brush may be in several contexts at once.
    EXPECT_EQ(GetStockObject(WHITE_BRUSH), SelectObject(other, brush));
    EXPECT_EQ(brush, SelectObject(other, GetStockObject(WHITE_BRUSH)));
    EXPECT_EQ(brush, SelectObject(dc, GetStockObject(BLACK_BRUSH)));

    EXPECT_EQ(nullptr, SelectObject(nullptr, brush));
    EXPECT_EQ(nullptr, SelectObject(dc, nullptr));

    EXPECT_TRUE(DeleteDC(other));
    EXPECT_TRUE(DeleteDC(dc));
    for (HGDIOBJ object : {static_cast<HGDIOBJ>(first), static_cast<HGDIOBJ>(second),
                           static_cast<HGDIOBJ>(brush)}) {
        EXPECT_TRUE(DeleteObject(object));
    }
}

// Deleting what a context still holds fails and leaves the object alive; once
// let go (by a selection or by deleting the context) it deletes.
TEST_F(GdiObjectsTest, DeleteObjectRefusesWhatIsSelectedAndEndsTheRest) {
    WindowDc window;
    HDC dc = CreateCompatibleDC(window.get());
    ASSERT_NE(nullptr, dc);
    HBITMAP bitmap = CreateCompatibleBitmap(window.get(), 4, 4);
    HBRUSH brush = CreateSolidBrush(RGB(0, 255, 0));
    ASSERT_NE(nullptr, bitmap);
    ASSERT_NE(nullptr, brush);
    HGDIOBJ defaultBitmap = SelectObject(dc, bitmap);
    HGDIOBJ defaultBrush = SelectObject(dc, brush);

    if (!simtest::WineDiffers("Wine deletes a selected object once it is let go; Windows refuses")) {
        EXPECT_FALSE(DeleteObject(bitmap));
        EXPECT_FALSE(DeleteObject(brush));
        EXPECT_EQ(static_cast<DWORD>(OBJ_BITMAP), GetObjectType(bitmap));
        EXPECT_EQ(static_cast<DWORD>(OBJ_BRUSH), GetObjectType(brush));
    }
    EXPECT_EQ(brush, SelectObject(dc, defaultBrush));
    EXPECT_EQ(bitmap, SelectObject(dc, defaultBitmap));
    if (GetObjectType(brush) != 0) {
        EXPECT_TRUE(DeleteObject(brush));
    }
    EXPECT_EQ(0u, GetObjectType(brush));
    EXPECT_FALSE(DeleteObject(brush));

    // Deleting the context lets its bitmap go.
    EXPECT_EQ(defaultBitmap, SelectObject(dc, bitmap));
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_EQ(static_cast<DWORD>(OBJ_BITMAP), GetObjectType(bitmap));
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_EQ(0u, GetObjectType(bitmap));
    EXPECT_FALSE(DeleteDC(dc));

    // Stock objects survive deletion.
    HGDIOBJ white = GetStockObject(WHITE_BRUSH);
    EXPECT_TRUE(DeleteObject(white));
    EXPECT_EQ(static_cast<DWORD>(OBJ_BRUSH), GetObjectType(white));
    LOGBRUSH info = {};
    ASSERT_EQ(static_cast<int>(sizeof(LOGBRUSH)), GetObjectA(white, sizeof(info), &info));
    EXPECT_EQ(static_cast<UINT>(BS_SOLID), info.lbStyle);
    EXPECT_EQ(RGB(255, 255, 255), info.lbColor);
}

TEST_F(GdiObjectsTest, ContextAttributesReturnTheirPreviousValues) {
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(nullptr, dc);
    EXPECT_EQ(OPAQUE, GetBkMode(dc));
    EXPECT_EQ(OPAQUE, SetBkMode(dc, TRANSPARENT));
    EXPECT_EQ(TRANSPARENT, SetBkMode(dc, TRANSPARENT));
    EXPECT_EQ(0, SetBkMode(dc, 7));
    EXPECT_EQ(TRANSPARENT, GetBkMode(dc));
    EXPECT_EQ(TRANSPARENT, SetBkMode(dc, OPAQUE));

    EXPECT_EQ(RGB(0, 0, 0), SetTextColor(dc, RGB(1, 2, 3)));
    EXPECT_EQ(RGB(1, 2, 3), GetTextColor(dc));
    EXPECT_EQ(RGB(255, 255, 255), SetBkColor(dc, RGB(4, 5, 6)));
    EXPECT_EQ(RGB(4, 5, 6), SetBkColor(dc, RGB(7, 8, 9)));
    EXPECT_EQ(RGB(7, 8, 9), GetBkColor(dc));

    // A context made afterwards starts with the defaults again.
    HDC fresh = CreateCompatibleDC(nullptr);
    ASSERT_NE(nullptr, fresh);
    EXPECT_EQ(OPAQUE, GetBkMode(fresh));
    EXPECT_EQ(RGB(0, 0, 0), GetTextColor(fresh));
    EXPECT_EQ(RGB(255, 255, 255), GetBkColor(fresh));

    EXPECT_EQ(0, SetBkMode(nullptr, OPAQUE));
    EXPECT_EQ(CLR_INVALID, SetTextColor(nullptr, 0));
    EXPECT_EQ(CLR_INVALID, SetBkColor(nullptr, 0));
    EXPECT_TRUE(DeleteDC(fresh));
    EXPECT_TRUE(DeleteDC(dc));
}

TEST_F(GdiObjectsTest, TextExtentGrowsWithTheNumberOfCharacters) {
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(nullptr, dc);
    const std::string text = "WWWWWWWW";
    SIZE one = {}, four = {}, eight = {};
    ASSERT_TRUE(GetTextExtentPoint32A(dc, text.c_str(), 1, &one));
    ASSERT_TRUE(GetTextExtentPoint32A(dc, text.c_str(), 4, &four));
    ASSERT_TRUE(GetTextExtentPoint32A(dc, text.c_str(), 8, &eight));
    EXPECT_GT(one.cx, 0);
    EXPECT_EQ(4 * one.cx, four.cx);
    EXPECT_EQ(8 * one.cx, eight.cx);
    EXPECT_GT(one.cy, 0);
    EXPECT_EQ(one.cy, eight.cy);
#ifndef _WIN32
    // sim's fixed metric.
    EXPECT_EQ(8, one.cx);
    EXPECT_EQ(16, one.cy);
    SIZE mixed = {};
    ASSERT_TRUE(GetTextExtentPoint32A(dc, "Usage:", 6, &mixed));
    EXPECT_EQ(48, mixed.cx);
#endif
    SIZE unchanged = {};
    EXPECT_FALSE(GetTextExtentPoint32A(dc, text.c_str(), -1, &unchanged));
    EXPECT_TRUE(DeleteDC(dc));
}

#ifndef _WIN32
// sim counts what is alive; a paint that forgets one object shows here.
TEST_F(GdiObjectsTest, LiveObjectsAreCountedUntilDeletedOrReset) {
    EXPECT_EQ(0u, sim::LiveGdiObjectCount());
    HDC window = sim::detail::BeginWindowDraw(reinterpret_cast<HWND>(uintptr_t{0x100}), 50, 50);
    GetStockObject(GRAY_BRUSH);
    EXPECT_EQ(1u, sim::LiveGdiObjectCount());
    HDC dc = CreateCompatibleDC(window);
    HBITMAP bitmap = CreateCompatibleBitmap(window, 10, 10);
    HBRUSH brush = CreateSolidBrush(RGB(1, 1, 1));
    EXPECT_EQ(4u, sim::LiveGdiObjectCount());
    SelectObject(dc, bitmap);
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_EQ(1u, sim::LiveGdiObjectCount());
    // A window's context is the window manager's to release, never deleted.
    EXPECT_FALSE(DeleteDC(window));
    sim::detail::EndWindowDraw(window);
    EXPECT_EQ(0u, sim::LiveGdiObjectCount());
    EXPECT_EQ(0u, GetObjectType(window));

    CreateSolidBrush(RGB(2, 2, 2));
    CreateCompatibleDC(nullptr);
    EXPECT_EQ(2u, sim::LiveGdiObjectCount());
    sim::Reset();
    EXPECT_EQ(0u, sim::LiveGdiObjectCount());
    EXPECT_EQ(static_cast<DWORD>(OBJ_BRUSH), GetObjectType(GetStockObject(GRAY_BRUSH)));
}

TEST_F(GdiObjectsTest, CreationFaultsFailWithNoMemoryUntilCleared) {
    HDC screen = CreateCompatibleDC(nullptr);
    ASSERT_NE(nullptr, screen);
    const struct Case {
        sim::GdiFault fault;
        std::function<HGDIOBJ()> create;
    } cases[] = {
        {sim::GdiFault::CreateCompatibleDC, [] { return static_cast<HGDIOBJ>(CreateCompatibleDC(nullptr)); }},
        {sim::GdiFault::CreateCompatibleBitmap,
         [screen] { return static_cast<HGDIOBJ>(CreateCompatibleBitmap(screen, 4, 4)); }},
        {sim::GdiFault::CreateSolidBrush, [] { return static_cast<HGDIOBJ>(CreateSolidBrush(0)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        sim::FailGdiAfter(c.fault, 1);
        EXPECT_NE(nullptr, c.create());
        SetLastError(0);
        EXPECT_EQ(nullptr, c.create());
        EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), GetLastError());
        EXPECT_EQ(nullptr, c.create());
        sim::ClearGdiFaults();
        EXPECT_NE(nullptr, c.create());
    }
    sim::FailGdiAfter(sim::GdiFault::CreateSolidBrush, 0);
    sim::Reset();
    EXPECT_NE(nullptr, CreateSolidBrush(0));
}
#endif

}  // namespace
