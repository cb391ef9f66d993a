// Timers on the UI clock, which only the test moves (sim::AdvanceUiClock). A
// due timer holds one pending WM_TIMER, handed out when nothing else is
// queued; however many periods pass before it is taken, it stays one.
#include <algorithm>

#include "user_internal.h"

namespace sim::detail::user {

void ResetTimersLocked() {
    Ui().timers.clear();
    Ui().clock = 0;
    Ui().nextThreadTimerId = 0x7F00;
}

}  // namespace sim::detail::user

using namespace sim::detail::user;

SIM_API UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
    uElapse = std::min(std::max(uElapse, static_cast<UINT>(USER_TIMER_MINIMUM)), static_cast<UINT>(USER_TIMER_MAXIMUM));
    std::lock_guard<std::mutex> lock(Ui().mutex);
    UiState& ui = Ui();
    std::shared_ptr<ThreadQueue> queue;
    if (hWnd) {
        const Window* window = FindLocked(hWnd);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // The window must belong to the calling thread.
        if (window->thread != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
        queue = window->queue;
    } else {
        queue = CurrentQueueLocked();
    }
    // The same window and id (or the same thread timer) replaces the timer
    // and starts its period again.
    for (Timer& timer : ui.timers) {
        const bool same = hWnd ? timer.hwnd == hWnd && timer.id == nIDEvent
                               : !timer.hwnd && timer.queue == queue && nIDEvent != 0 && timer.id == nIDEvent;
        if (same) {
            timer.elapse = uElapse;
            timer.due = ui.clock + uElapse;
            timer.proc = lpTimerFunc;
            timer.pending = false;
            return hWnd ? (nIDEvent ? nIDEvent : 1) : nIDEvent;
        }
    }
    UINT_PTR id = nIDEvent;
    if (!hWnd) id = ui.nextThreadTimerId++;
    ui.timers.push_back(Timer{hWnd, id, queue, uElapse, ui.clock + uElapse, lpTimerFunc, false});
    return hWnd ? (id ? id : 1) : id;
}

SIM_API BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    UiState& ui = Ui();
    std::shared_ptr<ThreadQueue> queue = hWnd ? nullptr : CurrentQueueLocked();
    for (auto it = ui.timers.begin(); it != ui.timers.end(); ++it) {
        const bool same = hWnd ? it->hwnd == hWnd : (!it->hwnd && it->queue == queue);
        if (same && it->id == uIDEvent) {
            ui.timers.erase(it);  // with it, its pending WM_TIMER
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

namespace sim {

SIM_CONTROL void AdvanceUiClock(DWORD milliseconds) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    UiState& ui = Ui();
    ui.clock += milliseconds;
    for (Timer& timer : ui.timers) {
        if (ui.clock < timer.due) continue;
        timer.pending = true;
        timer.queue->newBits |= QS_TIMER;
        timer.due += static_cast<ULONGLONG>(timer.elapse) * ((ui.clock - timer.due) / timer.elapse + 1);
    }
    ui.cv.notify_all();
}

SIM_CONTROL ULONGLONG UiClock() {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    return Ui().clock;
}

SIM_CONTROL size_t ActiveTimerCount() {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    return Ui().timers.size();
}

SIM_CONTROL size_t ActiveTimerCount(HWND hwnd) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    return static_cast<size_t>(
        std::count_if(Ui().timers.begin(), Ui().timers.end(), [&](const Timer& timer) { return timer.hwnd == hwnd; }));
}

}  // namespace sim
