// gdi32's drawing: fills, texts and block transfers, the colours that land on
// colour and monochrome surfaces, and sim's records of them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "conformance.h"
#include "gdi_window.h"
#include "sim_thread.h"

namespace {

using simtest::WindowDc;

class GdiDrawingTest : public ::testing::Test {
protected:
    void SetUp() override { sim::Reset(); }
    void TearDown() override {
        for (HDC dc : m_dcs) {
            HGDIOBJ original = m_originals.front();
            m_originals.erase(m_originals.begin());
            SelectObject(dc, original);
            DeleteDC(dc);
        }
        for (HGDIOBJ object : m_objects) DeleteObject(object);
        sim::Reset();
    }

    // A memory context holding a new bitmap made compatible with `device`.
    HDC Canvas(HDC device, int cx, int cy, HBITMAP* bitmap = nullptr) {
        HDC dc = CreateCompatibleDC(device);
        EXPECT_NE(nullptr, dc);
        HBITMAP made = CreateCompatibleBitmap(device ? device : dc, cx, cy);
        EXPECT_NE(nullptr, made);
        m_originals.push_back(SelectObject(dc, made));
        m_dcs.push_back(dc);
        m_objects.push_back(made);
        if (bitmap) *bitmap = made;
        return dc;
    }
    HBRUSH Brush(COLORREF colour) {
        HBRUSH brush = CreateSolidBrush(colour);
        EXPECT_NE(nullptr, brush);
        m_objects.push_back(brush);
        return brush;
    }
    void Fill(HDC dc, RECT rect, COLORREF colour) { EXPECT_TRUE(FillRect(dc, &rect, Brush(colour))); }

    std::vector<HDC> m_dcs;
    std::vector<HGDIOBJ> m_originals;
    std::vector<HGDIOBJ> m_objects;
};

// A bitmap made compatible with a fresh memory context is monochrome: the
// colours drawn on it land black or white. One made compatible with a window
// keeps them.
TEST_F(GdiDrawingTest, ColoursOnAMonochromeBitmapLandBlackOrWhite) {
    WindowDc window;
    HDC mono = Canvas(nullptr, 8, 8);
    HDC colour = Canvas(window.get(), 8, 8);

    const struct Case {
        COLORREF drawn;
        COLORREF onMono;
    } cases[] = {
        {RGB(0, 255, 0), RGB(0, 0, 0)},          {RGB(255, 255, 255), RGB(255, 255, 255)},
        {RGB(240, 240, 240), RGB(255, 255, 255)}, {RGB(0, 0, 255), RGB(0, 0, 0)},
        {RGB(255, 255, 0), RGB(255, 255, 255)},   {RGB(0, 0, 0), RGB(0, 0, 0)},
    };
    const RECT square = {2, 2, 6, 6};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drawn);
        Fill(mono, square, c.drawn);
        Fill(colour, square, c.drawn);
        EXPECT_EQ(c.onMono, GetPixel(mono, 3, 3));
        EXPECT_EQ(c.drawn, GetPixel(colour, 3, 3));
        EXPECT_EQ(c.drawn, GetPixel(colour, 5, 5));
    }
    EXPECT_EQ(CLR_INVALID, GetPixel(colour, 8, 0));
    EXPECT_EQ(CLR_INVALID, GetPixel(colour, -1, 3));
}

TEST_F(GdiDrawingTest, BitBltCopiesTheSourceRectangleClippedToBothSurfaces) {
    WindowDc window;
    const COLORREF red = RGB(255, 0, 0), blue = RGB(0, 0, 255), green = RGB(0, 255, 0);
    HDC source = Canvas(window.get(), 10, 10);
    HDC target = Canvas(window.get(), 20, 20);
    Fill(source, {0, 0, 10, 10}, red);
    Fill(target, {0, 0, 20, 20}, blue);

    // 15 x 15 asked, the source has 10 x 10: the rest stays as it was.
    ASSERT_TRUE(BitBlt(target, 5, 5, 15, 15, source, 0, 0, SRCCOPY));
    // From partly outside the source.
    ASSERT_TRUE(BitBlt(target, 0, 0, 5, 5, source, -3, -3, SRCCOPY));
    // A picture copy: later drawing on the source does not reach the target.
    Fill(source, {0, 0, 10, 10}, green);

    const struct Case {
        int x, y;
        COLORREF expected;
    } cases[] = {
        {5, 5, red}, {14, 14, red}, {15, 15, blue}, {19, 5, blue}, {4, 5, blue},
        {0, 0, blue}, {2, 2, blue}, {3, 3, red},    {4, 4, red},   {0, 4, blue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(c.expected, GetPixel(target, c.x, c.y));
    }

    EXPECT_TRUE(BitBlt(target, 0, 0, 20, 20, nullptr, 0, 0, BLACKNESS));
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(target, 10, 10));
    EXPECT_TRUE(BitBlt(target, 1, 1, 2, 2, nullptr, 0, 0, WHITENESS));
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(target, 2, 2));
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(target, 3, 3));
    EXPECT_FALSE(BitBlt(target, 0, 0, 5, 5, nullptr, 0, 0, SRCCOPY));
}

// Documented conversion: colour to monochrome, the source context's background
// colour becomes white and every other colour black; monochrome to colour,
// black becomes the target context's text colour and white its background.
TEST_F(GdiDrawingTest, BitBltBetweenColourAndMonochromeUsesTheContextsColours) {
    WindowDc window;
    const COLORREF red = RGB(255, 0, 0), green = RGB(0, 255, 0);
    HDC colour = Canvas(window.get(), 10, 10);
    HDC mono = Canvas(nullptr, 10, 10);
    Fill(colour, {0, 0, 10, 10}, green);
    Fill(colour, {0, 0, 5, 5}, red);

    SetBkColor(colour, red);
    ASSERT_TRUE(BitBlt(mono, 0, 0, 10, 10, colour, 0, 0, SRCCOPY));
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(mono, 1, 1));
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(mono, 7, 7));
    SetBkColor(colour, RGB(0, 0, 0));
    ASSERT_TRUE(BitBlt(mono, 0, 0, 10, 10, colour, 0, 0, SRCCOPY));
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(mono, 1, 1));

    Fill(mono, {0, 0, 10, 10}, RGB(255, 255, 255));
    Fill(mono, {0, 0, 5, 5}, RGB(0, 0, 0));
    SetTextColor(colour, RGB(1, 2, 3));
    SetBkColor(colour, RGB(4, 5, 6));
    ASSERT_TRUE(BitBlt(colour, 0, 0, 10, 10, mono, 0, 0, SRCCOPY));
    EXPECT_EQ(RGB(1, 2, 3), GetPixel(colour, 1, 1));
    EXPECT_EQ(RGB(4, 5, 6), GetPixel(colour, 7, 7));
}

#ifndef _WIN32
// sim's records of what was drawn.

HWND FakeWindow(uintptr_t value) { return reinterpret_cast<HWND>(value); }

sim::DrawOp FillOp(RECT rect, COLORREF colour) {
    return {sim::DrawOp::Kind::Fill, rect, colour, "", 0, 0, 0, CLR_INVALID};
}
sim::DrawOp TextOp(RECT rect, std::string text, LONG x, LONG y, COLORREF colour, int mode,
                   COLORREF background = CLR_INVALID) {
    return {sim::DrawOp::Kind::Text, rect, colour, std::move(text), x, y, mode, background};
}

std::string DescribeOp(const sim::DrawOp& op) {
    std::string s = op.kind == sim::DrawOp::Kind::Fill ? "fill" : "text '" + op.text + "'";
    char buffer[160];
    snprintf(buffer, sizeof(buffer), " [%d,%d,%d,%d] colour %06x", op.rect.left, op.rect.top, op.rect.right,
             op.rect.bottom, op.colour);
    s += buffer;
    if (op.kind == sim::DrawOp::Kind::Text) {
        snprintf(buffer, sizeof(buffer), " at %d,%d mode %d background %08x", op.x, op.y, op.bkMode,
                 op.background);
        s += buffer;
    }
    return s;
}

std::vector<std::string> Describe(const std::vector<sim::DrawOp>& ops) {
    std::vector<std::string> lines;
    for (const sim::DrawOp& op : ops) lines.push_back(DescribeOp(op));
    return lines;
}

TEST_F(GdiDrawingTest, FillsAndTextsAreRecordedClippedWithTheColourThatLanded) {
    WindowDc window;
    HBITMAP bitmap = nullptr;
    HDC dc = Canvas(window.get(), 100, 50, &bitmap);
    const COLORREF grey = RGB(160, 160, 160), green = RGB(0, 255, 0);

    Fill(dc, {10, 10, 20, 20}, grey);    // inside
    Fill(dc, {90, 40, 120, 70}, green);  // partly outside: clipped
    Fill(dc, {100, 0, 120, 10}, green);  // wholly outside: dropped
    Fill(dc, {30, 30, 30, 40}, green);   // empty: dropped
    Fill(dc, {40, 10, 30, 20}, green);   // inverted: empty
    RECT rect = {0, 0, 5, 5};
    EXPECT_TRUE(FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))));
    EXPECT_FALSE(FillRect(dc, &rect, nullptr));
    EXPECT_FALSE(FillRect(dc, nullptr, Brush(green)));

    SetTextColor(dc, RGB(1, 2, 3));
    EXPECT_TRUE(TextOutA(dc, 20, 5, "Usage:", 6));  // opaque by default
    SetBkMode(dc, TRANSPARENT);
    EXPECT_TRUE(TextOutA(dc, 90, 45, "100%", 3));  // only "100" asked; partly outside
    EXPECT_TRUE(TextOutA(dc, -40, 0, "gone", 4));  // ends at the left edge
    EXPECT_TRUE(TextOutA(dc, 0, 0, "", 0));
    EXPECT_FALSE(TextOutA(dc, 0, 0, "x", -1));

    const std::vector<sim::DrawOp> expected = {
        FillOp({10, 10, 20, 20}, grey),
        FillOp({90, 40, 100, 50}, green),
        TextOp({20, 5, 68, 21}, "Usage:", 20, 5, RGB(1, 2, 3), OPAQUE, RGB(255, 255, 255)),
        TextOp({90, 45, 100, 50}, "100", 90, 45, RGB(1, 2, 3), TRANSPARENT),
    };
    EXPECT_EQ(Describe(expected), Describe(sim::BitmapDrawing(bitmap)));

    // A fill over the whole surface hides everything before it.
    Fill(dc, {-5, -5, 200, 200}, grey);
    EXPECT_EQ(Describe({FillOp({0, 0, 100, 50}, grey)}), Describe(sim::BitmapDrawing(bitmap)));
    EXPECT_TRUE(sim::BitmapDrawing(nullptr).empty());
}

TEST_F(GdiDrawingTest, TextOnAMonochromeBitmapLandsBlackOrWhite) {
    HBITMAP bitmap = nullptr;
    HDC dc = Canvas(nullptr, 100, 20, &bitmap);
    SetTextColor(dc, RGB(0, 255, 0));
    SetBkColor(dc, RGB(200, 200, 200));
    EXPECT_TRUE(TextOutA(dc, 0, 0, "AB", 2));
    EXPECT_EQ(Describe({TextOp({0, 0, 16, 16}, "AB", 0, 0, RGB(0, 0, 0), OPAQUE, RGB(255, 255, 255))}),
              Describe(sim::BitmapDrawing(bitmap)));
}

TEST_F(GdiDrawingTest, EachWindowDrawStartsAFreshRecordOfThatWindow) {
    const HWND first = FakeWindow(0x1000), second = FakeWindow(0x2000);
    EXPECT_TRUE(sim::WindowDrawing(first).empty());
    {
        WindowDc a(first, 40, 30);
        WindowDc b(second, 40, 30);
        Fill(a.get(), {0, 0, 10, 10}, RGB(1, 1, 1));
        Fill(b.get(), {0, 0, 10, 10}, RGB(2, 2, 2));
        Fill(a.get(), {30, 20, 50, 50}, RGB(3, 3, 3));
    }
    EXPECT_EQ(Describe({FillOp({0, 0, 10, 10}, RGB(1, 1, 1)), FillOp({30, 20, 40, 30}, RGB(3, 3, 3))}),
              Describe(sim::WindowDrawing(first)));
    EXPECT_EQ(Describe({FillOp({0, 0, 10, 10}, RGB(2, 2, 2))}), Describe(sim::WindowDrawing(second)));

    {
        WindowDc again(first, 40, 30);
        EXPECT_TRUE(sim::WindowDrawing(first).empty());
        EXPECT_TRUE(TextOutA(again.get(), 1, 2, "x", 1));
    }
    EXPECT_EQ(Describe({TextOp({1, 2, 9, 18}, "x", 1, 2, RGB(0, 0, 0), OPAQUE, RGB(255, 255, 255))}),
              Describe(sim::WindowDrawing(first)));
    sim::Reset();
    EXPECT_TRUE(sim::WindowDrawing(first).empty());
}

TEST_F(GdiDrawingTest, BitBltCopiesRecordsTranslatedAndClippedAsAPicture) {
    const HWND hwnd = FakeWindow(0x3000);
    WindowDc window(hwnd, 60, 40);
    HBITMAP bitmap = nullptr;
    HDC dc = Canvas(window.get(), 30, 30, &bitmap);
    Fill(dc, {0, 0, 10, 10}, RGB(9, 9, 9));
    Fill(dc, {20, 20, 30, 30}, RGB(8, 8, 8));
    SetBkMode(dc, TRANSPARENT);
    TextOutA(dc, 2, 12, "abcd", 4);  // cell 2..34 x 12..28, clipped to 2..30

    // The source's 5..30 square to 40,20: the target keeps 40..60 x 20..40.
    ASSERT_TRUE(BitBlt(window.get(), 40, 20, 25, 25, dc, 5, 5, SRCCOPY));
    // Within one surface the copy reads the picture as it was before.
    ASSERT_TRUE(BitBlt(dc, 10, 0, 10, 10, dc, 0, 0, SRCCOPY));
    const std::vector<sim::DrawOp> onBitmap = {
        FillOp({0, 0, 10, 10}, RGB(9, 9, 9)),
        FillOp({20, 20, 30, 30}, RGB(8, 8, 8)),
        TextOp({2, 12, 30, 28}, "abcd", 2, 12, RGB(0, 0, 0), TRANSPARENT),
        FillOp({10, 0, 20, 10}, RGB(0, 0, 0)),
        FillOp({10, 0, 20, 10}, RGB(9, 9, 9)),
    };
    EXPECT_EQ(Describe(onBitmap), Describe(sim::BitmapDrawing(bitmap)));
    Fill(dc, {0, 0, 30, 30}, RGB(7, 7, 7));  // too late to be copied

    const std::vector<sim::DrawOp> expected = {
        FillOp({40, 20, 60, 40}, RGB(0, 0, 0)),  // every pixel of the copy: a new bitmap is black
        FillOp({40, 20, 45, 25}, RGB(9, 9, 9)),
        FillOp({55, 35, 60, 40}, RGB(8, 8, 8)),
        TextOp({40, 27, 60, 40}, "abcd", 37, 27, RGB(0, 0, 0), TRANSPARENT),
    };
    EXPECT_EQ(Describe(expected), Describe(sim::WindowDrawing(hwnd)));
}

// Fault 5 of the status window in miniature: off-screen painting through a
// bitmap compatible with the memory context loses the colours.
TEST_F(GdiDrawingTest, OffScreenPaintingKeepsColoursOnlyThroughAWindowCompatibleBitmap) {
    const COLORREF face = RGB(240, 240, 240), grey = RGB(160, 160, 160), green = RGB(0, 255, 0);
    const HWND hwnd = FakeWindow(0x4000);
    for (bool compatibleWithWindow : {true, false}) {
        SCOPED_TRACE(compatibleWithWindow ? "bitmap compatible with the window" : "with the memory context");
        const size_t before = sim::LiveGdiObjectCount();
        {
            WindowDc window(hwnd, 100, 60);
            HDC memory = CreateCompatibleDC(window.get());
            ASSERT_NE(nullptr, memory);
            HBITMAP bitmap = CreateCompatibleBitmap(compatibleWithWindow ? window.get() : memory, 100, 60);
            ASSERT_NE(nullptr, bitmap);
            HGDIOBJ original = SelectObject(memory, bitmap);
            HBRUSH faceBrush = CreateSolidBrush(face);
            RECT all = {0, 0, 100, 60};
            FillRect(memory, &all, faceBrush);
            DeleteObject(faceBrush);
            HBRUSH greyBrush = CreateSolidBrush(grey), greenBrush = CreateSolidBrush(green);
            SetBkMode(memory, TRANSPARENT);
            RECT bar = {10, 20, 90, 30}, part = {10, 20, 30, 30};
            FillRect(memory, &bar, greyBrush);
            FillRect(memory, &part, greenBrush);
            TextOutA(memory, 20, 40, "50%", 3);
            BitBlt(window.get(), 0, 0, 100, 60, memory, 0, 0, SRCCOPY);
            SelectObject(memory, original);
            DeleteObject(bitmap);
            DeleteObject(greyBrush);
            DeleteObject(greenBrush);
            DeleteDC(memory);
        }
        EXPECT_EQ(before, sim::LiveGdiObjectCount());
        const COLORREF white = RGB(255, 255, 255), black = RGB(0, 0, 0);
        const std::vector<sim::DrawOp> expected = {
            FillOp({0, 0, 100, 60}, compatibleWithWindow ? face : white),
            FillOp({10, 20, 90, 30}, compatibleWithWindow ? grey : white),
            FillOp({10, 20, 30, 30}, compatibleWithWindow ? green : black),
            TextOp({20, 40, 44, 56}, "50%", 20, 40, black, TRANSPARENT),
        };
        EXPECT_EQ(Describe(expected), Describe(sim::WindowDrawing(hwnd)));
    }
}

TEST_F(GdiDrawingTest, TheDefaultBitmapOfAMemoryContextKeepsNothing) {
    const HWND hwnd = FakeWindow(0x5000);
    WindowDc window(hwnd, 50, 50);
    HDC memory = CreateCompatibleDC(window.get());
    ASSERT_NE(nullptr, memory);
    m_dcs.push_back(memory);
    m_originals.push_back(nullptr);
    Fill(memory, {0, 0, 50, 50}, RGB(255, 255, 255));
    EXPECT_TRUE(TextOutA(memory, 0, 0, "lost", 4));
    ASSERT_TRUE(BitBlt(window.get(), 0, 0, 50, 50, memory, 0, 0, SRCCOPY));
    // One black pixel copied: the default bitmap is 1 x 1.
    EXPECT_EQ(Describe({FillOp({0, 0, 1, 1}, RGB(0, 0, 0))}), Describe(sim::WindowDrawing(hwnd)));
}

// Painting runs on windows' threads while others create and delete objects.
TEST_F(GdiDrawingTest, ThreadsPaintTheirOwnWindowsWhileOthersMakeObjects) {
    constexpr int kRounds = 200;
    const size_t before = sim::LiveGdiObjectCount();
    std::function<DWORD()> painter[2];
    for (int t = 0; t < 2; ++t) {
        painter[t] = [t]() -> DWORD {
            const HWND hwnd = FakeWindow(0x6000 + 0x100 * t);
            for (int i = 0; i < kRounds; ++i) {
                HDC window = sim::detail::BeginWindowDraw(hwnd, 40, 40);
                HDC memory = CreateCompatibleDC(window);
                HBITMAP bitmap = CreateCompatibleBitmap(window, 40, 40);
                HGDIOBJ original = SelectObject(memory, bitmap);
                HBRUSH brush = CreateSolidBrush(RGB(t, i % 256, 0));
                RECT rect = {0, 0, 40, 40};
                FillRect(memory, &rect, brush);
                TextOutA(memory, 0, 0, "t", 1);
                BitBlt(window, 0, 0, 40, 40, memory, 0, 0, SRCCOPY);
                SelectObject(memory, original);
                DeleteObject(brush);
                DeleteObject(bitmap);
                DeleteDC(memory);
                sim::detail::EndWindowDraw(window);
            }
            return 0;
        };
    }
    std::function<DWORD()> maker = []() -> DWORD {
        for (int i = 0; i < kRounds; ++i) {
            HBRUSH brush = CreateSolidBrush(RGB(i % 256, 0, 0));
            HDC dc = CreateCompatibleDC(nullptr);
            DeleteObject(brush);
            DeleteDC(dc);
        }
        return 0;
    };
    HANDLE threads[] = {simtest::StartThread(painter[0]), simtest::StartThread(painter[1]),
                        simtest::StartThread(maker)};
    for (HANDLE thread : threads) ASSERT_NE(nullptr, thread);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(3, threads, TRUE, simtest::kLongWaitMs));
    for (HANDLE thread : threads) CloseHandle(thread);

    EXPECT_EQ(before, sim::LiveGdiObjectCount());
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(Describe({FillOp({0, 0, 40, 40}, RGB(t, (kRounds - 1) % 256, 0)),
                            TextOp({0, 0, 8, 16}, "t", 0, 0, RGB(0, 0, 0), OPAQUE, RGB(255, 255, 255))}),
                  Describe(sim::WindowDrawing(FakeWindow(0x6000 + 0x100 * t))));
    }
}
#endif

}  // namespace
