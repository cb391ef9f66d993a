// The status window through the host's eyes: opened from the settings
// dialog, repainted by its own timer, closed with its engine.
#include <atomic>
#include <thread>

#include "support/wait.h"
#include "ui/ui_host.h"
#include "res/resource.h"

namespace uitest {
namespace {

using StatusWindow = UiHost;
using dialog::Press;
using dialog::WindowsCaptioned;

TEST_F(StatusWindow, OneWindowPerEngineRepaintedByItsTimerAndGoneAfterQuit) {
    Initialise();
    // Two presses: one window, at the template's place.
    HWND status = OpenStatusFromSettings();
    ASSERT_NE(nullptr, status);
    const std::string entry = "OpenDiagnosticWindow - current thread (" + std::to_string(GetCurrentThreadId()) + ")";
    const std::string log = Log();
    const size_t first = log.find(entry);
    ASSERT_NE(std::string::npos, first) << log;
    EXPECT_NE(std::string::npos, log.find(entry, first + 1)) << "the second press writes its entry too";

    EXPECT_EQ(1u, sim::ActiveTimerCount());
    Tick();
    EXPECT_TRUE(Painted(status, "Size: 65536 bytes (0.0mS)"));
    EXPECT_TRUE(Painted(status, "Number of Channels: 0"));
    EXPECT_EQ(0, sim::DesktopInvalidations());

    Quit();
    EXPECT_FALSE(IsWindow(status));
    EXPECT_EQ(0u, sim::ActiveTimerCount());
    EXPECT_EQ(1u, sim::LiveWindowCount()) << "only the host's own window is left";
}

TEST_F(StatusWindow, ClosedByTheUserItOpensAgainAsANewWindow) {
    Initialise();
    HWND first = OpenStatusFromSettings();
    ASSERT_NE(nullptr, first);
    PostMessageA(first, WM_CLOSE, 0, 0);
    Pump();
    EXPECT_FALSE(IsWindow(first));
    EXPECT_EQ(0u, sim::ActiveTimerCount());
    HWND second = OpenStatusFromSettings();
    ASSERT_NE(nullptr, second);
    EXPECT_TRUE(IsWindow(second));
    EXPECT_EQ(1u, WindowsCaptioned(dialog::kStatusCaption).size());
}

// An open on another thread replaces the engine after a settings change. The
// old engine cannot destroy a window of this thread: the window is asked to
// close, and until it does, it neither paints the gone engine nor makes the
// whole desktop repaint.
TEST_F(StatusWindow, AnEngineReplacedOnAnotherThreadClosesItsWindowWithoutTouchingIt) {
    Initialise("logging_enabled=1\r\noutput_buffer_cnt=8\r\n");
    HWND status = nullptr;
    RunSettings([&] {
        HWND dialog = dialog::WaitForWindow(m_reporter, dialog::kSettingsCaption);
        if (!dialog) return;
        Press(dialog, IDC_OPEN_STATUS);
        status = dialog::WaitForWindow(m_reporter, dialog::kStatusCaption);
        dialog::MoveBar(dialog, IDC_COUNT_BAR, 4, TB_THUMBPOSITION);
        Press(dialog, IDOK);
        dialog::WaitDestroyed(m_reporter, dialog, "OK ends the dialog");
    });
    ASSERT_NE(nullptr, status);
    Tick();
    ASSERT_TRUE(Painted(status, "Size: 8192 bytes (0.0mS x 8)"));

    sim::AdvanceUiClock(20);  // a tick waits in this thread's queue
    std::thread opener([&] {
        EXPECT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
        m_record->Close();
    });
    opener.join();
    EXPECT_TRUE(IsWindow(status)) << "another thread cannot destroy this thread's window";

    // The tick and its paint come first; the old engine is gone by now, and
    // the paint draws nothing.
    MSG msg;
    while (PeekMessageA(&msg, status, WM_TIMER, WM_TIMER, PM_REMOVE)) DispatchMessageA(&msg);
    bool painted = false;
    while (PeekMessageA(&msg, status, WM_PAINT, WM_PAINT, PM_REMOVE)) {
        DispatchMessageA(&msg);
        painted = true;
    }
    ASSERT_TRUE(painted);
    EXPECT_TRUE(sim::WindowDrawing(status).empty());
    EXPECT_EQ(0, sim::DesktopInvalidations());
    Pump();
    EXPECT_FALSE(IsWindow(status)) << "the posted close was handled";
    EXPECT_EQ(0u, sim::ActiveTimerCount());

    // The new engine has its own window, with its own packets and the format
    // its output had.
    HWND next = OpenStatusFromSettings();
    ASSERT_NE(nullptr, next);
    Tick();
    EXPECT_TRUE(Painted(next, "Size: 8192 bytes (46.4mS x 4)"));
}

// The window reads the engine while the player thread and a host thread
// stream: every value whole (the sanitizers check the reads).
TEST_F(StatusWindow, PaintsWhileTheEngineStreams) {
    sim::Machine machine = sim::DefaultMachine();
    machine.devices[0].pins[0].clock = sim::Clock::RealTime;
    machine.devices[0].pins[0].clock_scale = 8.0;
    sim::SetMachine(machine);
    Initialise();
    HWND status = OpenStatusFromSettings();
    ASSERT_NE(nullptr, status);

    std::atomic<bool> done{false};
    std::thread writer([&] {
        EXPECT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
        std::vector<char> block(4096, 1);
        for (int written = 0; written < 44100 * 4;) {
            if (m_record->CanWrite() >= static_cast<int>(block.size())) {
                EXPECT_EQ(0, m_record->Write(block.data(), static_cast<int>(block.size())));
                written += static_cast<int>(block.size());
            } else {
                std::this_thread::yield();
            }
        }
        m_record->Close();
        done = true;
    });
    bool sawFormat = false;
    while (!done) {
        Tick();
        sawFormat = sawFormat || static_cast<bool>(Painted(status, "Frequency: 44100Hz"));
    }
    writer.join();
    EXPECT_TRUE(sawFormat);
}

// An engine's message box disables its owner, which waits for the owner's
// thread. Shown from another thread while this one (the owner's) waits for
// it, the box must have no owner, or both threads would hang.
TEST_F(StatusWindow, AnErrorBoxFromAnotherThreadHasNoOwner) {
    sim::SetMachine(sim::Machine{});  // no device: every open fails with a box
    Initialise();
    sim::ClearMessageBoxes();
    std::atomic<bool> finished{false};
    std::thread thread([&] {
        EXPECT_EQ(-1, m_record->Open(44100, 2, 16, 0, 0));
        finished = true;
    });
    // This thread waits without pumping, as a host stopping playback does.
    EXPECT_TRUE(test::WaitUntil([&] { return finished.load(); }, std::chrono::seconds(5)))
        << "the opening thread waited for this thread's window";
    while (!finished) Pump();
    thread.join();
    std::vector<sim::MessageBoxRecord> boxes = sim::MessageBoxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(nullptr, boxes[0].owner);

    sim::ClearMessageBoxes();
    EXPECT_EQ(-1, m_record->Open(44100, 2, 16, 0, 0));
    boxes = sim::MessageBoxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(m_hMain, boxes[0].owner) << "from the owner's own thread the box keeps its owner";
}

}  // namespace
}  // namespace uitest
