// Watches the timer messages that one thread's message loops take, through a
// WH_GETMESSAGE hook on that thread: the only honest way to see that a window
// of the plug-in gets its timer without changing the plug-in.
#pragma once

#include <windows.h>

namespace winhost {

class TimerWatch {
public:
    // Hooks the calling thread. One watch per process at a time.
    TimerWatch();
    ~TimerWatch();
    TimerWatch(const TimerWatch&) = delete;
    TimerWatch& operator=(const TimerWatch&) = delete;

    bool Installed() const { return m_hHook != nullptr; }
    // Counts from now on the WM_TIMER messages with this timer id that the
    // thread takes from its queue for `window`. Any thread may call it.
    void Watch(HWND window, UINT_PTR id);
    long Count() const;
    // Every WM_TIMER the thread took, for any window.
    long AllTimers() const;

private:
    HHOOK m_hHook = nullptr;
};

// Runs this thread's message loop until `done` returns true or `timeoutMs`
// passes; true when `done` did. `done` is tested after every message and at
// least every 10 ms, since what it waits for may come without a message.
template <typename Done>
bool PumpUntil(Done done, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (done()) return true;
        const DWORD waited = GetTickCount() - start;
        if (waited >= timeoutMs) return done();
        const DWORD left = timeoutMs - waited;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, left < 10 ? left : 10, QS_ALLINPUT);
    }
}

}  // namespace winhost
