// Messages between threads and within one: a send waits for the receiving
// thread to take it, a post queues on the window's thread, WM_PAINT comes
// after everything posted while a window has something to paint, timers
// fire on the clock the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <string>
#include <vector>

#include "sim_thread.h"
#include "support/wait.h"
#include "ui_helpers.h"

namespace {

using simtest::Log;

class MessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        Log().Clear();
        simtest::RegisterRecorderClass();
    }
    void TearDown() override { sim::Reset(); }
};

// A thread with a window of its own that does nothing with its queue until
// told to: `Step` runs the given call on it and waits for it.
class WindowThread {
public:
    WindowThread() {
        m_body = [this]() -> DWORD {
            m_window = simtest::CreateRecorder("remote");
            m_id = GetCurrentThreadId();
            m_ready = true;
            for (;;) {
                std::function<void()> work;
                {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    m_cv.wait(lock, [&] { return m_work || m_quit; });
                    if (m_quit && !m_work) return 0;
                    work = std::move(m_work);
                    m_work = nullptr;
                }
                work();
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    ++m_done;
                }
                m_cv.notify_all();
            }
        };
        m_thread = simtest::StartThread(m_body);
        test::WaitUntil([&] { return m_ready.load(); });
    }
    ~WindowThread() { Finish(); }

    void Post(std::function<void()> work) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_work = std::move(work);
        }
        m_cv.notify_all();
    }
    // Runs `work` on the thread and waits until it returned.
    bool Step(std::function<void()> work) {
        int before;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            before = m_done;
        }
        Post(std::move(work));
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_done > before; });
    }
    void Finish() {
        if (!m_thread) return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_cv.notify_all();
        WaitForSingleObject(m_thread, simtest::kLongWaitMs);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    HWND window() const { return m_window; }
    DWORD id() const { return m_id; }

private:
    std::function<DWORD()> m_body;
    HANDLE m_thread = nullptr;
    std::atomic<bool> m_ready{false};
    HWND m_window = nullptr;
    DWORD m_id = 0;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::function<void()> m_work;
    int m_done = 0;
    bool m_quit = false;
};

// A thread that sends once and keeps what it got.
struct Sender {
    explicit Sender(HWND target, UINT message = WM_APP) {
        m_body = [=]() -> DWORD {
            m_result = SendMessageA(target, message, 1, 2);
            m_done = true;
            return 0;
        };
        m_thread = simtest::StartThread(m_body);
    }
    ~Sender() {
        WaitForSingleObject(m_thread, simtest::kLongWaitMs);
        CloseHandle(m_thread);
    }
    bool Join() { return WaitForSingleObject(m_thread, simtest::kLongWaitMs) == WAIT_OBJECT_0; }
    std::function<DWORD()> m_body;
    HANDLE m_thread = nullptr;
    std::atomic<bool> m_done{false};
    std::atomic<LRESULT> m_result{-1};
};

// True once the calling thread has a sent message waiting for it.
bool SendWaiting() { return (HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) != 0; }

TEST_F(MessageTest, SendToAnotherThreadWaitsUntilThatThreadLooksForMessages) {
    WindowThread remote;
    Log().Watch({WM_APP});
    Sender sender(remote.window());
    bool waiting = false;
    bool doneBeforePeek = true;
    ASSERT_TRUE(remote.Step([&] {
        waiting = test::WaitUntil(SendWaiting);
        doneBeforePeek = sender.m_done;
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // runs the sent message
    }));
    EXPECT_TRUE(waiting);
    EXPECT_FALSE(doneBeforePeek);
    ASSERT_TRUE(sender.Join());
    EXPECT_EQ(42, sender.m_result);
    EXPECT_EQ(std::vector<std::string>{"remote:" + simtest::MessageLog::Describe(WM_APP, 1)}, Log().Take());
}

TEST_F(MessageTest, SendAnswersZeroWhenTheWindowOrItsThreadIsGone) {
    Log().Watch({WM_APP});
    {
        SCOPED_TRACE("window destroyed before its thread took the message");
        WindowThread remote;
        Sender sender(remote.window());
        ASSERT_TRUE(remote.Step([&] {
            test::WaitUntil(SendWaiting);
            DestroyWindow(remote.window());
            MSG msg;
            PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        }));
        ASSERT_TRUE(sender.Join());
        EXPECT_EQ(0, sender.m_result);
    }
    {
        SCOPED_TRACE("thread ended without taking the message");
        WindowThread remote;
        Sender sender(remote.window());
        ASSERT_TRUE(remote.Step([&] { test::WaitUntil(SendWaiting); }));
        remote.Finish();
        ASSERT_TRUE(sender.Join());
        EXPECT_EQ(0, sender.m_result);
        EXPECT_FALSE(IsWindow(remote.window()));  // a thread's windows end with it
        SetLastError(0);
        EXPECT_EQ(0, SendMessageA(remote.window(), WM_APP, 0, 0));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
    }
    EXPECT_TRUE(Log().Take().empty());
}

// While a thread waits for its own send it answers those sent to it, so two
// threads sending to each other do not lock up.
TEST_F(MessageTest, BlockedSenderAnswersSendsToItsOwnWindows) {
    WindowThread remote;
    HWND mine = simtest::CreateRecorder("mine");
    Log().Watch({WM_APP, WM_APP + 1});
    struct Local {
        static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
            if (message == WM_APP + 1) {
                // Calls back into the sender's window while the sender waits.
                return SendMessageA(reinterpret_cast<HWND>(lParam), WM_APP, 7, 0) + 1;
            }
            return simtest::RecorderProc(hwnd, message, wParam, lParam);
        }
    };
    ASSERT_TRUE(remote.Step([&] {
        SetWindowLongPtrA(remote.window(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Local::Proc));
    }));
    remote.Post([&] {
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
    });
    EXPECT_EQ(43, SendMessageA(remote.window(), WM_APP + 1, 0, reinterpret_cast<LPARAM>(mine)));
    EXPECT_EQ(std::vector<std::string>{"mine:" + simtest::MessageLog::Describe(WM_APP, 7)}, Log().Take());
    PostThreadMessageA(remote.id(), WM_QUIT, 0, 0);
    remote.Finish();
    EXPECT_TRUE(DestroyWindow(mine));
}

TEST_F(MessageTest, PostQueuesOnTheWindowsThreadInOrder) {
    WindowThread remote;
    Log().Watch({WM_APP, WM_APP + 1});
    EXPECT_TRUE(PostMessageA(remote.window(), WM_APP, 1, 0));
    EXPECT_TRUE(PostMessageA(remote.window(), WM_APP + 1, 2, 0));
    MSG mine;
    EXPECT_FALSE(PeekMessageA(&mine, nullptr, 0, 0, PM_REMOVE));  // nothing came here
    std::vector<UINT> taken;
    DWORD takenOn = 0;
    ASSERT_TRUE(remote.Step([&] {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.hwnd == remote.window() && msg.message >= WM_APP) taken.push_back(msg.message);
            DispatchMessageA(&msg);
        }
        takenOn = GetCurrentThreadId();
    }));
    EXPECT_EQ((std::vector<UINT>{WM_APP, WM_APP + 1}), taken);
    EXPECT_EQ(remote.id(), takenOn);
    EXPECT_EQ((std::vector<std::string>{"remote:" + simtest::MessageLog::Describe(WM_APP, 1),
                                        "remote:" + simtest::MessageLog::Describe(WM_APP + 1, 2)}),
              Log().Take());
    remote.Finish();
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(remote.window(), WM_APP, 0, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
}

TEST_F(MessageTest, QuitEndsGetMessageAfterWhatWasPostedBefore) {
    HWND window = simtest::CreateRecorder("window");
    PostMessageA(window, WM_APP, 0, 0);
    PostQuitMessage(5);
    PostMessageA(window, WM_APP + 1, 0, 0);
    MSG msg;
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(WM_APP, msg.message);
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(WM_APP + 1, msg.message);  // posted messages come first
    EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(WM_QUIT, msg.message);
    EXPECT_EQ(5u, msg.wParam);
    EXPECT_TRUE(DestroyWindow(window));
}

struct PaintLog {
    std::vector<RECT> painted;
    bool validate = true;
};
PaintLog* g_paint = nullptr;

LRESULT CALLBACK PaintingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT && g_paint) {
        if (!g_paint->validate) {
            g_paint->painted.push_back(RECT{});
            return 0;
        }
        PAINTSTRUCT ps;
        if (BeginPaint(hwnd, &ps)) {
            g_paint->painted.push_back(ps.rcPaint);
            EndPaint(hwnd, &ps);
        }
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

TEST_F(MessageTest, PaintComesAfterPostedMessagesUntilTheWindowIsValid) {
    PaintLog paint;
    g_paint = &paint;
    HWND window = simtest::CreateRecorder("window", WS_POPUP | WS_VISIBLE);
    ASSERT_NE(nullptr, window);
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PaintingProc));
    simtest::Pump();  // the first paint of a window just shown
    ASSERT_FALSE(paint.painted.empty());
    paint.painted.clear();

    RECT part = {5, 6, 50, 60};
    EXPECT_TRUE(InvalidateRect(window, &part, FALSE));
    PostMessageA(window, WM_APP, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(WM_APP, msg.message);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(WM_PAINT, msg.message);
    EXPECT_EQ(window, msg.hwnd);
    DispatchMessageA(&msg);
    ASSERT_EQ(1u, paint.painted.size());
    EXPECT_EQ(5, paint.painted[0].left);
    EXPECT_EQ(6, paint.painted[0].top);
    EXPECT_EQ(50, paint.painted[0].right);
    EXPECT_EQ(60, paint.painted[0].bottom);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));  // BeginPaint validated it

    // A paint that does not validate comes again and again.
    paint.validate = false;
    InvalidateRect(window, nullptr, FALSE);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(WM_PAINT, msg.message);
        DispatchMessageA(&msg);
    }
    EXPECT_TRUE(ValidateRect(window, nullptr));
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));

    // A hidden window is not painted.
    ShowWindow(window, SW_HIDE);
    InvalidateRect(window, nullptr, FALSE);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));
    EXPECT_TRUE(DestroyWindow(window));
    g_paint = nullptr;
}

#ifndef _WIN32
// InvalidateRect without a window repaints the whole desktop, every window
// of every thread.
TEST_F(MessageTest, InvalidatingNoWindowRepaintsEveryWindowAndIsCounted) {
    PaintLog paint;
    g_paint = &paint;
    HWND window = simtest::CreateRecorder("window", WS_POPUP | WS_VISIBLE);
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PaintingProc));
    sim::PumpMessages();
    paint.painted.clear();
    EXPECT_EQ(0u, sim::DesktopInvalidations());
    EXPECT_TRUE(InvalidateRect(nullptr, nullptr, FALSE));
    EXPECT_EQ(1u, sim::DesktopInvalidations());
    sim::PumpMessages();
    EXPECT_EQ(1u, paint.painted.size());
    g_paint = nullptr;
}

struct TimerCalls {
    std::vector<std::string> calls;
};
TimerCalls* g_timers = nullptr;

void CALLBACK RecordTimer(HWND hwnd, UINT message, UINT_PTR id, DWORD time) {
    if (g_timers) {
        g_timers->calls.push_back(std::string(hwnd ? "window" : "thread") + " " + std::to_string(message) + " " +
                                  std::to_string(id) + " at " + std::to_string(time));
    }
}

TEST_F(MessageTest, TimersFireOnTheUiClockOnceHoweverLateAndCallTheirProcedure) {
    TimerCalls timers;
    g_timers = &timers;
    HWND window = simtest::CreateRecorder("window");
    Log().Watch({WM_TIMER});
    EXPECT_EQ(1u, SetTimer(window, 1, 20, RecordTimer));
    EXPECT_EQ(2u, SetTimer(window, 2, 30, nullptr));
    EXPECT_EQ(2u, sim::ActiveTimerCount(window));

    MSG msg;
    sim::AdvanceUiClock(19);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    sim::AdvanceUiClock(81);  // five periods of timer 1, three of timer 2
    PostMessageA(window, WM_APP, 0, 0);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(WM_APP, msg.message);  // timers wait for everything posted
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(WM_TIMER, msg.message);
    std::vector<WPARAM> ids;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ASSERT_EQ(WM_TIMER, msg.message);
        ids.push_back(msg.wParam);
        EXPECT_EQ(100u, msg.time);
        EXPECT_EQ(msg.wParam == 1 ? reinterpret_cast<LPARAM>(RecordTimer) : 0, msg.lParam);
        DispatchMessageA(&msg);
    }
    EXPECT_EQ((std::vector<WPARAM>{1, 2}), ids);
    // The procedure takes the message; the window hears only the other timer.
    EXPECT_EQ(std::vector<std::string>{"window 275 1 at 100"}, timers.calls);
    EXPECT_EQ(std::vector<std::string>{"window:TIMER 2"}, Log().Take());

    // The next period starts from where the last one was due: both are due
    // again at 120, not at once.
    sim::AdvanceUiClock(19);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    // Killing a timer takes its pending message with it; destroying the
    // window kills the rest.
    sim::AdvanceUiClock(21);
    EXPECT_TRUE(KillTimer(window, 1));
    EXPECT_FALSE(KillTimer(window, 1));
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(2u, msg.wParam);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_EQ(0u, sim::ActiveTimerCount());

    // A thread timer gets an id of its own and comes with no window.
    timers.calls.clear();
    const UINT_PTR id = SetTimer(nullptr, 0, 10, RecordTimer);
    EXPECT_NE(0u, id);
    sim::AdvanceUiClock(10);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(nullptr, msg.hwnd);
    DispatchMessageA(&msg);
    EXPECT_EQ(std::vector<std::string>{"thread 275 " + std::to_string(id) + " at 150"}, timers.calls);
    EXPECT_TRUE(KillTimer(nullptr, id));
    g_timers = nullptr;
}

// The clock wakes a thread that waits in GetMessage.
TEST_F(MessageTest, DueTimerWakesAWaitingThread) {
    WindowThread remote;
    std::atomic<bool> timerSeen{false};
    ASSERT_TRUE(remote.Step([&] { SetTimer(remote.window(), 9, 20, nullptr); }));
    remote.Post([&] {
        MSG msg;
        if (GetMessageA(&msg, nullptr, 0, 0) && msg.message == WM_TIMER && msg.wParam == 9) timerSeen = true;
    });
    EXPECT_TRUE(test::WaitUntil([&] {
        sim::AdvanceUiClock(20);
        return timerSeen.load();
    }));
    remote.Finish();
    EXPECT_EQ(0u, sim::ActiveTimerCount());  // gone with its window and thread
}

// Where Windows would wait for good, sim waits up to its bound and says so.
TEST_F(MessageTest, WaitsWithoutAnAnswerEndAtTheBound) {
    sim::SetUiWaitBound(50);
    MSG msg;
    SetLastError(0);
    EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(WM_QUIT, msg.message);
    EXPECT_EQ(static_cast<DWORD>(ERROR_TIMEOUT), GetLastError());

    WindowThread remote;  // never looks at its queue
    SetLastError(0);
    EXPECT_EQ(0, SendMessageA(remote.window(), WM_APP, 0, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_TIMEOUT), GetLastError());
    EXPECT_EQ(0u, sim::PendingSentMessages(remote.id()));  // taken back
    EXPECT_EQ(2u, sim::StalledUiWaits());
}

TEST_F(MessageTest, ResetDestroysWindowsWithoutMessages) {
    Log().Watch({WM_DESTROY, WM_NCDESTROY});
    HWND window = simtest::CreateRecorder("window");
    SetTimer(window, 1, 10, nullptr);
    PostMessageA(window, WM_APP, 0, 0);
    EXPECT_EQ(1u, sim::LiveWindowCount());
    sim::Reset();
    EXPECT_EQ(0u, sim::LiveWindowCount());
    EXPECT_EQ(0u, sim::ActiveTimerCount());
    EXPECT_FALSE(IsWindow(window));
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_TRUE(Log().Take().empty());
}
#endif

}  // namespace
