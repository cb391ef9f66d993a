// Dialogs built from the plug-in's templates: the modal lifecycle, modeless
// dialogs and ShowWindow, the default dialog processing, the controls the
// dialog manager creates, and a second thread driving an open dialog.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim_thread.h"
#include "support/wait.h"
#include "ui_helpers.h"

namespace {

using simtest::Log;

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        Log().Clear();
        simtest::RegisterRecorderClass();
        ASSERT_TRUE(simtest::RegisterBarClasses());
    }
    void TearDown() override { sim::Reset(); }
};

// The state a test's dialog procedure works with.
struct DialogScript {
    HWND dialog = nullptr;
    HWND owner = nullptr;
    BOOL ownerEnabledAtInit = TRUE;
    BOOL visibleAtInit = TRUE;
    LPARAM initParam = 0;
    int initFocus = 0;
    INT_PTR endValue = 0;
    bool endOnShow = false;
};
DialogScript g_script;

INT_PTR CALLBACK ScriptedDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Log().Add(hwnd, message, wParam);
    switch (message) {
        case WM_INITDIALOG:
            g_script.dialog = hwnd;
            g_script.initParam = lParam;
            g_script.initFocus = GetDlgCtrlID(reinterpret_cast<HWND>(wParam));
            g_script.ownerEnabledAtInit = g_script.owner ? IsWindowEnabled(g_script.owner) : TRUE;
            g_script.visibleAtInit = IsWindowVisible(hwnd);
            // The controls log too, to show the order of destruction.
            simtest::SubclassForLog(GetDlgItem(hwnd, IDOK), "ok");
            simtest::SubclassForLog(GetDlgItem(hwnd, IDC_DEVICE_LIST), "list");
            return TRUE;
        case WM_SHOWWINDOW:
            if (wParam && g_script.endOnShow) PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            return FALSE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(hwnd, LOWORD(wParam) == IDOK ? g_script.endValue : IDCANCEL);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

TEST_F(DialogTest, ModalDialogDisablesItsOwnerShowsWhenIdleAndEndsWithItsValue) {
    g_script = DialogScript{};
    g_script.owner = simtest::CreateRecorder("owner");
    ASSERT_NE(nullptr, g_script.owner);
    g_script.endValue = 7;
    g_script.endOnShow = true;
    Log().Watch({WM_ENABLE, WM_SETFONT, WM_INITDIALOG, WM_SHOWWINDOW, WM_COMMAND, WM_DESTROY, WM_NCDESTROY});

    const INT_PTR result = DialogBoxParamA(simtest::TemplateModule(), MAKEINTRESOURCEA(IDD_CONFIG), g_script.owner,
                                           ScriptedDialogProc, 1234);

    EXPECT_EQ(7, result);
    EXPECT_EQ(1234, g_script.initParam);
    EXPECT_FALSE(g_script.ownerEnabledAtInit);
    EXPECT_FALSE(g_script.visibleAtInit);
    // The first control with a tab stop is offered the focus.
    EXPECT_EQ(IDOK, g_script.initFocus);
    EXPECT_FALSE(IsWindow(g_script.dialog));
    EXPECT_TRUE(IsWindowEnabled(g_script.owner));
    Log().Name(g_script.dialog, "dialog");
    const std::vector<std::string> expected = {
        "owner:ENABLE 0",     "dialog:SETFONT",     "dialog:INITDIALOG", "dialog:SHOWWINDOW 1",
        "dialog:COMMAND 1",   "owner:ENABLE 1",     "dialog:DESTROY",    "ok:DESTROY",
        "list:DESTROY",       "ok:NCDESTROY",       "list:NCDESTROY",    "dialog:NCDESTROY",
    };
    // Entries logged before the dialog had its name read "?"; rename them.
    std::vector<std::string> log = Log().Take();
    for (std::string& entry : log) {
        if (entry.rfind("?:", 0) == 0) entry = "dialog" + entry.substr(1);
    }
    EXPECT_EQ(expected, log);
    EXPECT_TRUE(DestroyWindow(g_script.owner));
}

TEST_F(DialogTest, DialogEndedDuringItsInitialisationIsNeverShown) {
    struct Local {
        static INT_PTR CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
            Log().Add(hwnd, message, wParam);
            if (message == WM_INITDIALOG) EndDialog(hwnd, 3);
            return FALSE;
        }
    };
    Log().Watch({WM_SHOWWINDOW});
    EXPECT_EQ(3, DialogBoxParamA(simtest::TemplateModule(), MAKEINTRESOURCEA(IDD_STATUS), nullptr, Local::Proc, 0));
    EXPECT_TRUE(Log().Take().empty());
}

TEST_F(DialogTest, DialogBoxFailsForAMissingTemplateOrAnOwnerThatIsNoWindow) {
    SetLastError(0xDEADBEEF);
    EXPECT_EQ(-1, DialogBoxParamA(simtest::TemplateModule(), MAKEINTRESOURCEA(999), nullptr, ScriptedDialogProc, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND), GetLastError());
    EXPECT_EQ(nullptr,
              CreateDialogParamA(simtest::TemplateModule(), MAKEINTRESOURCEA(999), nullptr, ScriptedDialogProc, 0));

    const HWND notAWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10010));
    g_script = DialogScript{};
    EXPECT_EQ(0, DialogBoxParamA(simtest::TemplateModule(), MAKEINTRESOURCEA(IDD_CONFIG), notAWindow,
                                 ScriptedDialogProc, 0));
    EXPECT_EQ(nullptr, g_script.dialog);
}

INT_PTR CALLBACK LoggingDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
    Log().Add(hwnd, message, wParam);
    return FALSE;
}

TEST_F(DialogTest, ModelessDialogShowsOnlyWhenShownAndHearsEachChangeOnce) {
    HWND status = CreateDialogParamA(simtest::TemplateModule(), MAKEINTRESOURCEA(IDD_STATUS), nullptr,
                                     LoggingDialogProc, 0);
    ASSERT_NE(nullptr, status);
    Log().Name(status, "status");
    Log().Watch({WM_SHOWWINDOW, WM_DESTROY});
    EXPECT_FALSE(IsWindowVisible(status));

    const struct Step {
        int command;
        BOOL wasVisible;
        std::vector<std::string> messages;
    } steps[] = {
        {SW_RESTORE, FALSE, {"status:SHOWWINDOW 1"}},
        {SW_RESTORE, TRUE, {}},
        {SW_SHOW, TRUE, {}},
        {SW_HIDE, TRUE, {"status:SHOWWINDOW 0"}},
        {SW_HIDE, FALSE, {}},
        {SW_SHOWNORMAL, FALSE, {"status:SHOWWINDOW 1"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        EXPECT_EQ(step.wasVisible, ShowWindow(status, step.command) != FALSE);
        EXPECT_EQ(step.command != SW_HIDE, IsWindowVisible(status) != FALSE);
        EXPECT_EQ(step.messages, Log().Take());
    }

    // The template's position, with the client area its size in dialog
    // units and a modal frame and caption around it.
    RECT client;
    ASSERT_TRUE(GetClientRect(status, &client));
    RECT units = {0, 0, 192, 284};
    ASSERT_TRUE(MapDialogRect(status, &units));
    EXPECT_EQ(units.right, client.right);
    EXPECT_EQ(units.bottom, client.bottom);
    RECT window;
    ASSERT_TRUE(GetWindowRect(status, &window));
    EXPECT_EQ(0, window.left);
    EXPECT_EQ(0, window.top);
    EXPECT_EQ(client.right + 6, window.right - window.left);
    EXPECT_EQ(client.bottom + 25, window.bottom - window.top);
    POINT origin = {0, 0};
    ASSERT_TRUE(ClientToScreen(status, &origin));
    EXPECT_EQ(3, origin.x);
    EXPECT_EQ(22, origin.y);

    // Destruction hides without WM_SHOWWINDOW.
    EXPECT_TRUE(DestroyWindow(status));
    EXPECT_EQ(std::vector<std::string>{"status:DESTROY"}, Log().Take());
}

TEST_F(DialogTest, CloseBecomesAPostedCancelUnlessTheProcedureTakesIt) {
    HWND dialog = CreateDialogParamA(simtest::TemplateModule(), MAKEINTRESOURCEA(IDD_CONFIG), nullptr,
                                     LoggingDialogProc, 0);
    ASSERT_NE(nullptr, dialog);
    simtest::Pump();
    Log().Name(dialog, "dialog");
    Log().Watch({WM_CLOSE, WM_COMMAND, WM_DESTROY});
    EXPECT_EQ(0, SendMessageA(dialog, WM_CLOSE, 0, 0));
    EXPECT_EQ(std::vector<std::string>{"dialog:CLOSE"}, Log().Take());
    simtest::Pump();
    EXPECT_EQ(std::vector<std::string>{"dialog:COMMAND 2"}, Log().Take());
    EXPECT_TRUE(IsWindow(dialog));  // a dialog closes only by its own hand
    EXPECT_TRUE(DestroyWindow(dialog));
}

// The dialog manager's keys: Escape is Cancel, Enter the default button;
// every other message for the dialog or its controls is dispatched, and
// messages of other windows are left to the caller.
TEST_F(DialogTest, DialogMessagesTurnKeysIntoCommands) {
    HWND dialog = CreateDialogParamA(simtest::TemplateModule(), MAKEINTRESOURCEA(IDD_CONFIG), nullptr,
                                     LoggingDialogProc, 0);
    ASSERT_NE(nullptr, dialog);
    HWND other = simtest::CreateRecorder("other");
    Log().Name(dialog, "dialog");
    Log().Watch({WM_COMMAND, WM_APP});
    const struct Case {
        const char* what;
        HWND hwnd;
        UINT message;
        WPARAM wParam;
        BOOL taken;
        std::vector<std::string> log;
    } cases[] = {
        {"escape", dialog, WM_KEYDOWN, VK_ESCAPE, TRUE, {"dialog:COMMAND 2"}},
        {"enter", dialog, WM_KEYDOWN, VK_RETURN, TRUE, {"dialog:COMMAND 1"}},
        {"a message of the dialog", dialog, WM_APP, 3, TRUE, {"dialog:" + simtest::MessageLog::Describe(WM_APP, 3)}},
        {"a window outside", other, WM_APP, 4, FALSE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MSG msg = {};
        msg.hwnd = c.hwnd;
        msg.message = c.message;
        msg.wParam = c.wParam;
        EXPECT_EQ(c.taken, IsDialogMessageA(dialog, &msg));
        EXPECT_EQ(c.log, Log().Take());
    }
    EXPECT_TRUE(DestroyWindow(dialog));
    EXPECT_TRUE(DestroyWindow(other));
}

// A few controls of the settings dialog as the dialog manager creates them:
// in template order, with the template's id, class, text and style, bordered
// controls with a client edge instead, each placed at its template position.
TEST_F(DialogTest, SettingsDialogControlsFollowTheTemplate) {
    HWND dialog = CreateDialogParamA(simtest::TemplateModule(), MAKEINTRESOURCEA(IDD_CONFIG), nullptr,
                                     LoggingDialogProc, 0);
    ASSERT_NE(nullptr, dialog);
    char text[64];
    ASSERT_GT(GetWindowTextA(dialog, text, sizeof(text)), 0);
    EXPECT_STREQ("Quarrow Settings", text);
    EXPECT_EQ(static_cast<DWORD>(WS_POPUP | WS_CLIPSIBLINGS | WS_CAPTION | WS_SYSMENU | DS_SETFONT | DS_MODALFRAME |
                                 DS_FIXEDSYS | DS_3DLOOK),
              static_cast<DWORD>(GetWindowLongA(dialog, GWL_STYLE)));
    EXPECT_EQ(static_cast<DWORD>(WS_EX_CONTROLPARENT | WS_EX_WINDOWEDGE | WS_EX_DLGMODALFRAME),
              static_cast<DWORD>(GetWindowLongA(dialog, GWL_EXSTYLE)));
    EXPECT_EQ(dialog, FindWindowA("#32770", "quarrow settings"));  // any case

    const DWORD child = WS_CHILD | WS_VISIBLE;
    const struct Control {
        int index;  // in template order
        int id;
        const char* className;
        const char* text;
        DWORD style;
        DWORD exStyle;
        RECT units;  // x, y, width, height
    } controls[] = {
        {0, IDOK, "Button", "OK", child | WS_TABSTOP | BS_DEFPUSHBUTTON, WS_EX_NOPARENTNOTIFY, {279, 7, 50, 14}},
        {2, IDC_DEVICE_LIST, "ListBox", "", child | WS_TABSTOP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
         WS_EX_NOPARENTNOTIFY | WS_EX_CLIENTEDGE, {7, 22, 253, 84}},
        {3, -1, "Static", "Output Device", child | WS_GROUP | SS_LEFT, WS_EX_NOPARENTNOTIFY, {7, 7, 47, 8}},
        {4, IDC_VOLUME, "Button", "Enable Volume Control", child | WS_TABSTOP | BS_AUTOCHECKBOX,
         WS_EX_NOPARENTNOTIFY, {188, 124, 111, 12}},
        {10, IDC_INPUT_LABEL, "Static", "Static", child | WS_GROUP | SS_LEFT, WS_EX_NOPARENTNOTIFY,
         {107, 127, 39, 8}},
        {14, IDC_COUNT_BAR, "msctls_trackbar32", "", child | WS_TABSTOP | TBS_AUTOTICKS, WS_EX_NOPARENTNOTIFY,
         {7, 196, 81, 23}},
        {18, IDC_LOGGING, "Button", "Enable Logging", child | WS_TABSTOP | BS_AUTOCHECKBOX, WS_EX_NOPARENTNOTIFY,
         {188, 184, 64, 10}},
    };
    std::vector<HWND> order;
    for (HWND h = GetWindow(dialog, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) order.push_back(h);
    ASSERT_EQ(19u, order.size());
    for (const Control& c : controls) {
        SCOPED_TRACE(c.text);
        HWND h = order[static_cast<size_t>(c.index)];
        EXPECT_EQ(c.id, GetDlgCtrlID(h));
        if (c.id != -1) {
            EXPECT_EQ(h, GetDlgItem(dialog, c.id));
        }
        EXPECT_EQ(dialog, GetParent(h));
        char name[64];
        ASSERT_GT(GetClassNameA(h, name, sizeof(name)), 0);
        EXPECT_STREQ(c.className, name);
        EXPECT_EQ(static_cast<int>(std::strlen(c.text)), GetWindowTextA(h, text, sizeof(text)));
        EXPECT_STREQ(c.text, text);
        EXPECT_EQ(c.style, static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)));
        EXPECT_EQ(c.exStyle, static_cast<DWORD>(GetWindowLongA(h, GWL_EXSTYLE)));
        // Position and size are each mapped on their own.
        RECT position = {c.units.left, c.units.top, c.units.right, c.units.bottom};
        ASSERT_TRUE(MapDialogRect(dialog, &position));
        RECT rect;
        ASSERT_TRUE(GetWindowRect(h, &rect));
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
        EXPECT_EQ(position.left, rect.left);
        EXPECT_EQ(position.top, rect.top);
        EXPECT_EQ(position.right, rect.right - rect.left);
        EXPECT_EQ(position.bottom, rect.bottom - rect.top);
    }
    EXPECT_TRUE(DestroyWindow(dialog));
}

// What a user's script does from another thread while the dialog's own
// thread sits in DialogBoxParamA: find it, read and set controls with sent
// messages, press OK with a posted one.
struct ScriptResult {
    std::atomic<int> okSeen{0};
    std::atomic<LRESULT> selection{-2};
    std::atomic<LRESULT> checked{-2};
    std::atomic<LRESULT> position{-2};
};
ScriptResult* g_result = nullptr;

INT_PTR CALLBACK SettingsLikeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG: {
            HWND list = GetDlgItem(hwnd, IDC_DEVICE_LIST);
            SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("First"));
            SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Second"));
            SendDlgItemMessageA(hwnd, IDC_COUNT_BAR, TBM_SETRANGE, FALSE, MAKELONG(2, 8));
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                g_result->okSeen++;
                g_result->selection = SendDlgItemMessageA(hwnd, IDC_DEVICE_LIST, LB_GETCURSEL, 0, 0);
                g_result->checked = SendDlgItemMessageA(hwnd, IDC_GAPLESS, BM_GETSTATE, 0, 0) & BST_CHECKED;
                g_result->position = SendDlgItemMessageA(hwnd, IDC_COUNT_BAR, TBM_GETPOS, 0, 0);
                EndDialog(hwnd, 55);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

TEST_F(DialogTest, AnotherThreadDrivesTheOpenModalDialogThroughMessages) {
    ScriptResult result;
    g_result = &result;
    std::atomic<bool> found{false};
    std::string labelSeen;
    std::function<DWORD()> script = [&]() -> DWORD {
        HWND dialog = nullptr;
        if (!test::WaitUntil([&] {
                dialog = FindWindowA(nullptr, "Quarrow Settings");
                return dialog && IsWindowVisible(dialog);
            })) {
            return 1;
        }
        found = true;
        char text[32] = {};
        GetWindowTextA(GetDlgItem(dialog, IDC_INPUT_LABEL), text, sizeof(text));  // a sent WM_GETTEXT
        labelSeen = text;
        SendDlgItemMessageA(dialog, IDC_DEVICE_LIST, LB_SETCURSEL, 1, 0);
        SendDlgItemMessageA(dialog, IDC_GAPLESS, BM_SETCHECK, BST_CHECKED, 0);
        SendDlgItemMessageA(dialog, IDC_COUNT_BAR, TBM_SETPOS, TRUE, 6);
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
        return 0;
    };
    HANDLE thread = simtest::StartThread(script);
    ASSERT_NE(nullptr, thread);
    EXPECT_EQ(55, DialogBoxParamA(simtest::TemplateModule(), MAKEINTRESOURCEA(IDD_CONFIG), nullptr, SettingsLikeProc,
                                  0));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, simtest::kLongWaitMs));
    DWORD code = 99;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(0u, code);
    CloseHandle(thread);
    EXPECT_TRUE(found);
    EXPECT_EQ("Static", labelSeen);
    EXPECT_EQ(1, result.okSeen);
    EXPECT_EQ(1, result.selection);
    EXPECT_EQ(BST_CHECKED, result.checked);
    EXPECT_EQ(6, result.position);
    g_result = nullptr;
}

TEST_F(DialogTest, OnlyTheCreatingThreadDestroysAWindow) {
    HWND window = simtest::CreateRecorder("window");
    ASSERT_NE(nullptr, window);
    DWORD error = 0;
    BOOL destroyed = TRUE;
    std::function<DWORD()> other = [&]() -> DWORD {
        SetLastError(0xDEADBEEF);
        destroyed = DestroyWindow(window);
        error = GetLastError();
        return 0;
    };
    HANDLE thread = simtest::StartThread(other);
    ASSERT_NE(nullptr, thread);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, simtest::kLongWaitMs));
    CloseHandle(thread);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), error);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_FALSE(IsWindow(window));
}

#ifndef _WIN32
// sim's fixed base units of "MS Shell Dlg" 8 (6 by 13) and frame metrics.
TEST_F(DialogTest, DialogUnitsMapWithTheFixedBaseUnits) {
    HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_CONFIG), nullptr, LoggingDialogProc, 0);
    ASSERT_NE(nullptr, dialog);
    const struct Case {
        RECT units;
        RECT pixels;
    } cases[] = {
        {{279, 7, 329, 21}, {419, 11, 494, 34}},  // halves round away from zero
        {{0, 0, 336, 228}, {0, 0, 504, 371}},
        {{-7, -3, 1, 1}, {-11, -5, 2, 2}},
    };
    for (const Case& c : cases) {
        RECT rect = c.units;
        ASSERT_TRUE(MapDialogRect(dialog, &rect));
        EXPECT_EQ(c.pixels.left, rect.left);
        EXPECT_EQ(c.pixels.top, rect.top);
        EXPECT_EQ(c.pixels.right, rect.right);
        EXPECT_EQ(c.pixels.bottom, rect.bottom);
    }
    RECT window;
    ASSERT_TRUE(GetWindowRect(dialog, &window));
    EXPECT_EQ(504 + 6, window.right - window.left);
    EXPECT_EQ(371 + 25, window.bottom - window.top);
    EXPECT_EQ(1024, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(768, GetSystemMetrics(SM_CYSCREEN));
    sim::SetScreenSize(800, 600);
    EXPECT_EQ(800, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(600, GetSystemMetrics(SM_CYSCREEN));
    // A window that is not a dialog has no dialog units.
    HWND plain = simtest::CreateRecorder("plain");
    RECT rect = {1, 1, 1, 1};
    SetLastError(0);
    EXPECT_FALSE(MapDialogRect(plain, &rect));
    EXPECT_EQ(static_cast<DWORD>(ERROR_WINDOW_NOT_DIALOG), GetLastError());
    EXPECT_TRUE(DestroyWindow(dialog));
}

// Every control of both templates as sim read them from the resource script.
TEST_F(DialogTest, EveryTemplateControlIsCreatedAsWritten) {
    for (int id : {IDD_CONFIG, IDD_STATUS}) {
        SCOPED_TRACE(id);
        const std::optional<sim::DialogTemplateInfo> tmpl = sim::DialogTemplate(id);
        ASSERT_TRUE(tmpl.has_value());
        HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(id), nullptr, LoggingDialogProc, 0);
        ASSERT_NE(nullptr, dialog);
        HWND h = GetWindow(dialog, GW_CHILD);
        for (const sim::ControlTemplateInfo& c : tmpl->controls) {
            SCOPED_TRACE(c.text);
            ASSERT_NE(nullptr, h);
            EXPECT_EQ(c.id, GetDlgCtrlID(h));
            char text[64];
            GetWindowTextA(h, text, sizeof(text));
            EXPECT_EQ(c.text, text);
            GetClassNameA(h, text, sizeof(text));
            EXPECT_EQ(c.className, text);
            // A border becomes a client edge; an empty list box shows no
            // scroll bar.
            const DWORD border = c.style & WS_BORDER;
            const DWORD scroll = c.className == "ListBox" ? static_cast<DWORD>(WS_VSCROLL) : 0;
            EXPECT_EQ(c.style & ~(border | scroll), static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)));
            EXPECT_EQ(c.exStyle | WS_EX_NOPARENTNOTIFY | (border ? WS_EX_CLIENTEDGE : 0),
                      static_cast<DWORD>(GetWindowLongA(h, GWL_EXSTYLE)));
            h = GetWindow(h, GW_HWNDNEXT);
        }
        EXPECT_EQ(nullptr, h);
        EXPECT_TRUE(DestroyWindow(dialog));
    }
    EXPECT_EQ(0u, sim::LiveWindowCount());
}

// The track bars need comctl32's classes: without them the dialog cannot be
// made, and says which class it missed.
TEST_F(DialogTest, SettingsDialogFailsWithoutTheCommonControlClasses) {
    sim::Reset();
    SetLastError(0);
    EXPECT_EQ(-1, DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_CONFIG), nullptr, LoggingDialogProc, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS), GetLastError());
    EXPECT_EQ(0u, sim::LiveWindowCount());
    SetLastError(0);
    EXPECT_EQ(nullptr, CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                       nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS), GetLastError());

    // Either set that holds them will do; the status dialog has no controls.
    for (DWORD classes : {static_cast<DWORD>(ICC_BAR_CLASSES), static_cast<DWORD>(ICC_WIN95_CLASSES)}) {
        sim::Reset();
        INITCOMMONCONTROLSEX icc = {sizeof(icc), classes};
        EXPECT_TRUE(InitCommonControlsEx(&icc));
        HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_CONFIG), nullptr, LoggingDialogProc, 0);
        EXPECT_NE(nullptr, dialog);
        DestroyWindow(dialog);
    }
    INITCOMMONCONTROLSEX wrong = {sizeof(wrong) + 1, ICC_BAR_CLASSES};
    EXPECT_FALSE(InitCommonControlsEx(&wrong));
}

// A control that cannot be created fails the whole dialog, which leaves no
// window behind.
TEST_F(DialogTest, FailedControlCreationFailsTheDialog) {
    HWND owner = simtest::CreateRecorder("owner");
    sim::FailAfter(sim::Fault::CreateWindow, 5);  // the dialog and four controls
    SetLastError(0);
    EXPECT_EQ(-1, DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_CONFIG), owner, LoggingDialogProc, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), GetLastError());
    sim::ClearFaults();
    EXPECT_EQ(1u, sim::LiveWindowCount());
    EXPECT_TRUE(IsWindowEnabled(owner));
}

// A modal loop that nobody drives would wait for good on Windows; sim ends
// it at the wait bound and says so.
TEST_F(DialogTest, UndrivenModalLoopEndsAtTheWaitBound) {
    sim::SetUiWaitBound(50);
    SetLastError(0);
    EXPECT_EQ(-1, DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_STATUS), nullptr, LoggingDialogProc, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_TIMEOUT), GetLastError());
    EXPECT_EQ(1u, sim::StalledUiWaits());
    EXPECT_EQ(0u, sim::LiveWindowCount());
}
#endif

}  // namespace
