// The controls' documented answers to the messages the plug-in sends: list
// box lines and their data, check boxes and clicks, track bar ranges and
// positions, tooltip tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui_helpers.h"

namespace {

using simtest::Log;

class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        Log().Clear();
        simtest::RegisterRecorderClass();
        ASSERT_TRUE(simtest::RegisterBarClasses());
        m_parent = simtest::CreateRecorder("parent");
        ASSERT_NE(nullptr, m_parent);
    }
    void TearDown() override {
        DestroyWindow(m_parent);
        sim::Reset();
    }
    HWND Control(const char* className, DWORD style, int id = 100) {
        return CreateWindowExA(0, className, "", WS_CHILD | WS_VISIBLE | style, 0, 0, 200, 100, m_parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), simtest::TemplateModule(), nullptr);
    }
    LRESULT Send(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return SendMessageA(hwnd, message, wParam, lParam);
    }
    LRESULT Add(HWND list, const char* text) { return Send(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)); }
    std::string Line(HWND list, int index) {
        char text[64] = {};
        const LRESULT n = Send(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
        return n == LB_ERR ? "<LB_ERR>" : std::string(text, static_cast<size_t>(n));
    }
    HWND m_parent = nullptr;
};

TEST_F(ControlsTest, ListBoxKeepsLinesSelectionAndData) {
    HWND list = Control("ListBox", LBS_NOTIFY | WS_VSCROLL);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(0, Add(list, "Speakers"));  // not sorted: appended
    EXPECT_EQ(1, Add(list, "Headphones"));
    EXPECT_EQ(2, Add(list, "Speakers"));  // the same name twice is two lines
    EXPECT_EQ(3, Send(list, LB_GETCOUNT));
    EXPECT_EQ("Headphones", Line(list, 1));
    EXPECT_EQ(10, Send(list, LB_GETTEXTLEN, 1));
    EXPECT_EQ("<LB_ERR>", Line(list, 3));

    constexpr LRESULT kNoError = 1000;  // any answer but LB_ERR
    const struct Step {
        const char* what;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT result;
        LRESULT selection;  // LB_GETCURSEL afterwards
    } steps[] = {
        {"nothing selected at first", LB_GETCURSEL, 0, 0, LB_ERR, LB_ERR},
        {"select a line", LB_SETCURSEL, 1, 0, 1, 1},
        {"a line that does not exist", LB_SETCURSEL, 7, 0, LB_ERR, 1},
        {"-1 clears and answers LB_ERR", LB_SETCURSEL, static_cast<WPARAM>(-1), 0, LB_ERR, LB_ERR},
        {"select the last", LB_SETCURSEL, 2, 0, 2, 2},
        {"data of one line", LB_SETITEMDATA, 1, 0x1111, kNoError, 2},
        {"read it back", LB_GETITEMDATA, 1, 0, 0x1111, 2},
        {"untouched lines hold 0", LB_GETITEMDATA, 0, 0, 0, 2},
        {"no data beyond the end", LB_GETITEMDATA, 3, 0, LB_ERR, 2},
        {"nor setting it", LB_SETITEMDATA, 3, 5, LB_ERR, 2},
        {"delete a line before the selection", LB_DELETESTRING, 0, 0, 2, 1},
        {"empty the list", LB_RESETCONTENT, 0, 0, 0, LB_ERR},
        {"nothing left", LB_GETCOUNT, 0, 0, 0, LB_ERR},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.message == LB_RESETCONTENT) {
            // Before the list is emptied: a line found by its text, any case.
            EXPECT_EQ(1, Send(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                              reinterpret_cast<LPARAM>("speakers")));
        }
        const LRESULT result = Send(list, step.message, step.wParam, step.lParam);
        if (step.result == kNoError) {
            EXPECT_NE(LB_ERR, result);
        } else {
            EXPECT_EQ(step.result, result);
        }
        EXPECT_EQ(step.selection, Send(list, LB_GETCURSEL));
    }
}

TEST_F(ControlsTest, ListBoxDataForLineMinusOneGoesToEveryLine) {
    if (simtest::WineDiffers("Wine refuses LB_SETITEMDATA for line -1 with LB_ERR")) return;
    HWND list = Control("ListBox", 0);
    Add(list, "a");
    Add(list, "b");
    EXPECT_NE(LB_ERR, Send(list, LB_SETITEMDATA, static_cast<WPARAM>(-1), 77));
    EXPECT_EQ(77, Send(list, LB_GETITEMDATA, 0));
    EXPECT_EQ(77, Send(list, LB_GETITEMDATA, 1));
}

TEST_F(ControlsTest, SortedListBoxPlacesLinesWithoutRegardToCase) {
    HWND list = Control("ListBox", LBS_SORT);
    EXPECT_EQ(0, Add(list, "beta"));
    EXPECT_EQ(0, Add(list, "Alpha"));
    EXPECT_EQ(2, Add(list, "gamma"));
    EXPECT_EQ(2, Add(list, "Delta"));
    EXPECT_EQ("Alpha", Line(list, 0));
    EXPECT_EQ("Delta", Line(list, 2));
}

#ifndef _WIN32
TEST_F(ControlsTest, FailedAddLeavesTheListAsItWas) {
    HWND list = Control("ListBox", 0);
    Add(list, "first");
    sim::FailAfter(sim::Fault::ListBoxAddString, 0);
    EXPECT_EQ(LB_ERRSPACE, Add(list, "second"));
    sim::ClearFaults();
    sim::FailAfter(sim::Fault::ListBoxAddStringError, 0);
    EXPECT_EQ(LB_ERR, Add(list, "second"));
    sim::ClearFaults();
    EXPECT_EQ(1, Send(list, LB_GETCOUNT));
    EXPECT_EQ(1, Add(list, "third"));
}

// The scroll bar shows only while the lines overflow the box.
TEST_F(ControlsTest, ListBoxScrollBarFollowsItsLines) {
    HWND list = Control("ListBox", WS_VSCROLL);  // 100 px high: 7 lines of 13 px
    auto scrolls = [&] { return (GetWindowLongA(list, GWL_STYLE) & WS_VSCROLL) != 0; };
    EXPECT_FALSE(scrolls());
    for (int i = 0; i < 7; ++i) Add(list, "line");
    EXPECT_FALSE(scrolls());
    Add(list, "line");
    EXPECT_TRUE(scrolls());
    Send(list, LB_DELETESTRING, 0);
    EXPECT_FALSE(scrolls());
}
#endif

TEST_F(ControlsTest, CheckBoxesKeepTheirStateAndClicksNotifyTheParent) {
    HWND box = Control("Button", BS_AUTOCHECKBOX, 1003);
    HWND push = Control("Button", BS_PUSHBUTTON, 1005);
    ASSERT_NE(nullptr, box);
    Log().Watch({WM_COMMAND});

    EXPECT_EQ(BST_UNCHECKED, Send(box, BM_GETCHECK));
    Send(box, BM_SETCHECK, BST_CHECKED);
    EXPECT_EQ(BST_CHECKED, Send(box, BM_GETCHECK));
    EXPECT_EQ(BST_CHECKED, Send(box, BM_GETSTATE) & BST_CHECKED);
    EXPECT_TRUE(Log().Take().empty());  // setting the state is no click

    Send(box, BM_CLICK);
    EXPECT_EQ(BST_UNCHECKED, Send(box, BM_GETCHECK));
    EXPECT_EQ(0, Send(box, BM_GETSTATE) & BST_CHECKED);
    Send(box, BM_CLICK);
    EXPECT_EQ(BST_CHECKED, Send(box, BM_GETCHECK));
    Send(push, BM_CLICK);
    EXPECT_EQ((std::vector<std::string>{"parent:COMMAND 1003", "parent:COMMAND 1003", "parent:COMMAND 1005"}),
              Log().Take());
    // A push button has no check state.
    Send(push, BM_SETCHECK, BST_CHECKED);
    EXPECT_EQ(BST_UNCHECKED, Send(push, BM_GETCHECK));
    // A disabled button takes no clicks.
    if (simtest::WineDiffers("Wine's disabled buttons take BM_CLICK")) return;
    EnableWindow(box, FALSE);
    Send(box, BM_CLICK);
    EXPECT_EQ(BST_CHECKED, Send(box, BM_GETCHECK));
    EXPECT_TRUE(Log().Take().empty());
}

TEST_F(ControlsTest, TrackBarPositionStaysInItsRange) {
    HWND bar = Control(TRACKBAR_CLASSA, TBS_AUTOTICKS);
    ASSERT_NE(nullptr, bar);
    const struct Step {
        const char* what;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        int min, max, pos;  // afterwards
    } steps[] = {
        {"a new bar", TBM_GETPOS, 0, 0, 0, 100, 0},
        {"a range above the position pulls it up", TBM_SETRANGE, FALSE, MAKELONG(2, 8), 2, 8, 2},
        {"inside", TBM_SETPOS, TRUE, 6, 2, 8, 6},
        {"above the range", TBM_SETPOS, TRUE, 20, 2, 8, 8},
        {"below the range", TBM_SETPOS, TRUE, -3, 2, 8, 2},
        {"the lower end", TBM_SETPOS, TRUE, 2, 2, 8, 2},
        {"back inside", TBM_SETPOS, TRUE, 6, 2, 8, 6},
        {"a lower maximum pulls it down", TBM_SETRANGEMAX, TRUE, 4, 2, 4, 4},
        {"a higher minimum pulls it up", TBM_SETRANGEMIN, TRUE, 3, 3, 4, 4},
        {"a wider range leaves it", TBM_SETRANGE, TRUE, MAKELONG(0, 3), 0, 3, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        Send(bar, step.message, step.wParam, step.lParam);
        EXPECT_EQ(step.min, Send(bar, TBM_GETRANGEMIN));
        EXPECT_EQ(step.max, Send(bar, TBM_GETRANGEMAX));
        EXPECT_EQ(step.pos, Send(bar, TBM_GETPOS));
    }
}

TEST_F(ControlsTest, TooltipListsItsToolsUntilRemoved) {
    HWND tip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                               simtest::TemplateModule(), nullptr);
    ASSERT_NE(nullptr, tip);
    EXPECT_TRUE(SetWindowPos(tip, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
    HWND first = Control("Button", BS_PUSHBUTTON, 1);
    HWND second = Control("Button", BS_PUSHBUTTON, 2);
    auto info = [&](HWND tool, const char* text) {
        TTTOOLINFOA ti = {};
        ti.cbSize = TTTOOLINFOA_V2_SIZE;
        ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        ti.uId = reinterpret_cast<UINT_PTR>(tool);
        ti.hinst = simtest::TemplateModule();
        ti.lpszText = const_cast<LPSTR>(text);
        return ti;
    };
    TTTOOLINFOA a = info(first, "first tip");
    TTTOOLINFOA b = info(second, "second tip");
    EXPECT_TRUE(Send(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&a)));
    EXPECT_TRUE(Send(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&b)));
    EXPECT_TRUE(Send(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&a)));  // again: listed twice
    EXPECT_EQ(3, Send(tip, TTM_GETTOOLCOUNT));

    TTTOOLINFOA found = {};
    found.cbSize = TTTOOLINFOA_V2_SIZE;
    EXPECT_TRUE(Send(tip, TTM_ENUMTOOLSA, 1, reinterpret_cast<LPARAM>(&found)));
    EXPECT_EQ(reinterpret_cast<UINT_PTR>(second), found.uId);
    EXPECT_TRUE(found.uFlags & TTF_IDISHWND);
    EXPECT_FALSE(Send(tip, TTM_ENUMTOOLSA, 3, reinterpret_cast<LPARAM>(&found)));

    // Removal takes the first tool with that window and id.
    Send(tip, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&a));
    EXPECT_EQ(2, Send(tip, TTM_GETTOOLCOUNT));
    found.uId = 0;
    EXPECT_TRUE(Send(tip, TTM_ENUMTOOLSA, 0, reinterpret_cast<LPARAM>(&found)));
    EXPECT_EQ(reinterpret_cast<UINT_PTR>(second), found.uId);
#ifndef _WIN32
    const std::vector<sim::ToolRecord> tools = sim::Tools(tip);
    ASSERT_EQ(2u, tools.size());
    EXPECT_EQ("second tip", tools[0].text);
    EXPECT_EQ("first tip", tools[1].text);
    EXPECT_EQ(static_cast<UINT>(TTF_IDISHWND | TTF_SUBCLASS), tools[1].flags);
    EXPECT_EQ(static_cast<UINT>(TTTOOLINFOA_V2_SIZE), tools[1].cbSize);
    EXPECT_EQ(nullptr, tools[1].hwnd);
#endif
    Send(tip, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&a));
    Send(tip, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&b));
    EXPECT_EQ(0, Send(tip, TTM_GETTOOLCOUNT));

    if (!simtest::WineDiffers("Wine's tooltips take a TOOLINFO of any size")) {
        TTTOOLINFOA small = info(first, "too small");
        small.cbSize = TTTOOLINFOA_V1_SIZE - 1;
        EXPECT_FALSE(Send(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&small)));
        EXPECT_EQ(0, Send(tip, TTM_GETTOOLCOUNT));
    }
    TTTOOLINFOA v1 = info(first, "oldest size");
    v1.cbSize = TTTOOLINFOA_V1_SIZE;
    EXPECT_TRUE(Send(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&v1)));
    EXPECT_EQ(1, Send(tip, TTM_GETTOOLCOUNT));
    EXPECT_TRUE(DestroyWindow(tip));
}

}  // namespace
