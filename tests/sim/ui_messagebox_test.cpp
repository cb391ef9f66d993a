// Message boxes and their owner: a box disables its owner's top-level window
// while it is up, across threads by a sent WM_ENABLE, and a handle that is no
// window gives no box at all.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "sim_thread.h"
#include "support/wait.h"
#include "ui_helpers.h"

namespace {

using simtest::Log;

class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        Log().Clear();
        simtest::RegisterRecorderClass();
    }
    void TearDown() override { sim::Reset(); }
};

TEST_F(MessageBoxTest, OwnerThatIsNoWindowFailsTheCall) {
    const HWND notAWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10010));
    SetLastError(0);
    const int answer = MessageBoxA(notAWindow, "text", "No Owner", MB_OK);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
    if (!simtest::WineDiffers("Wine's failed MessageBoxA answers -1")) {
        EXPECT_EQ(0, answer);
    }
#ifndef _WIN32
    EXPECT_TRUE(sim::MessageBoxes().empty());
#endif
}

#ifndef _WIN32
TEST_F(MessageBoxTest, BoxDisablesItsOwnersTopLevelWindowWhileUp) {
    HWND owner = simtest::CreateRecorder("owner");
    HWND child = simtest::CreateRecorder("child", WS_CHILD | WS_VISIBLE, owner, 5);
    ASSERT_NE(nullptr, child);
    Log().Watch({WM_ENABLE});
    std::vector<BOOL> enabledWhileUp;
    std::vector<HWND> boxOwners;
    sim::SetMessageBoxHook([&](const sim::MessageBoxRecord& box) {
        enabledWhileUp.push_back(IsWindowEnabled(owner));
        boxOwners.push_back(box.owner);
        Log().Add(owner, WM_APP, 0);
    });
    Log().Watch({WM_APP});
    sim::SetMessageBoxAnswer(IDYES);
    EXPECT_EQ(IDYES, MessageBoxA(child, "Sure?", "Question", MB_YESNO));
    EXPECT_EQ(std::vector<BOOL>{FALSE}, enabledWhileUp);
    EXPECT_EQ(std::vector<HWND>{child}, boxOwners);  // the box keeps the handle it was given
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_TRUE(IsWindowEnabled(child));  // the child keeps its own state
    EXPECT_EQ((std::vector<std::string>{"owner:ENABLE 0", "owner:" + simtest::MessageLog::Describe(WM_APP, 0),
                                        "owner:ENABLE 1"}),
              Log().Take());

    // An owner that was disabled already stays so, and hears nothing.
    EnableWindow(owner, FALSE);
    Log().Take();
    MessageBoxA(owner, "again", "Question", MB_OK);
    EXPECT_FALSE(IsWindowEnabled(owner));
    EXPECT_EQ(std::vector<std::string>{"owner:" + simtest::MessageLog::Describe(WM_APP, 0)}, Log().Take());
    EXPECT_EQ(2u, sim::MessageBoxes().size());
}

// The owner belongs to another thread: disabling it is a send that waits
// until that thread takes its messages, so a box shown for a busy thread
// waits with it.
TEST_F(MessageBoxTest, OwnerOfAnotherThreadHoldsTheBoxUntilItsThreadPumps) {
    std::atomic<HWND> owner{nullptr};
    std::atomic<DWORD> ownerThread{0};
    std::atomic<bool> pump{false};
    std::function<DWORD()> body = [&]() -> DWORD {
        owner = simtest::CreateRecorder("owner");
        ownerThread = GetCurrentThreadId();
        if (!test::WaitUntil([&] { return pump.load(); })) return 1;
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
        return 0;
    };
    HANDLE thread = simtest::StartThread(body);
    ASSERT_TRUE(test::WaitUntil([&] { return ownerThread.load() != 0; }));
    Log().Watch({WM_ENABLE});

    std::atomic<bool> boxReturned{false};
    std::function<DWORD()> caller = [&]() -> DWORD {
        MessageBoxA(owner, "Error text", "Error!", MB_OK);
        boxReturned = true;
        return 0;
    };
    HANDLE callerThread = simtest::StartThread(caller);
    // The box waits in its send of WM_ENABLE.
    ASSERT_TRUE(test::WaitUntil([&] { return sim::PendingSentMessages(ownerThread) == 1; }));
    EXPECT_FALSE(boxReturned);
    EXPECT_TRUE(sim::MessageBoxes().size() == 1);
    pump = true;
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(callerThread, simtest::kLongWaitMs));
    EXPECT_TRUE(boxReturned);
    EXPECT_EQ((std::vector<std::string>{"owner:ENABLE 0", "owner:ENABLE 1"}), Log().Take());
    EXPECT_TRUE(IsWindowEnabled(owner));
    PostThreadMessageA(ownerThread, WM_QUIT, 0, 0);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, simtest::kLongWaitMs));
    CloseHandle(thread);
    CloseHandle(callerThread);
    EXPECT_EQ(0u, sim::StalledUiWaits());
}
#endif

}  // namespace
