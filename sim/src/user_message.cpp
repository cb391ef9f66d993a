// Messages: sends (direct on the window's thread, queued and waited for from
// any other), posts, the retrieval order of GetMessage and PeekMessage, and
// dispatch.
#include <cstdio>

#include "user_internal.h"

namespace sim::detail::user {
namespace {

bool InRange(UINT message, UINT min, UINT max) {
    return (min == 0 && max == 0) || (message >= min && message <= max);
}

// A message for `target` passes the hwnd filter of GetMessage or
// PeekMessage: NULL takes all, (HWND)-1 only thread messages, a window its
// own messages and its children's.
bool PassesFilterLocked(HWND filter, HWND target) {
    if (filter == nullptr) return true;
    if (filter == reinterpret_cast<HWND>(-1)) return target == nullptr;
    return target == filter || IsDescendantLocked(filter, target);
}

// The first window of this thread, parents before children, that is
// visible and has something to paint.
HWND PaintableLocked(const ThreadQueue& queue, HWND filter) {
    std::vector<HWND> order;
    for (HWND top : Ui().topLevel) CollectTreeLocked(top, &order);
    for (HWND hwnd : order) {
        const Window* window = FindLocked(hwnd);
        if (window->thread == queue.thread && window->invalid && IsVisibleLocked(*window) &&
            PassesFilterLocked(filter, hwnd)) {
            return hwnd;
        }
    }
    return nullptr;
}

UINT PresentBitsLocked(const ThreadQueue& queue) {
    UINT bits = 0;
    if (!queue.posted.empty() || queue.quit) bits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    if (!queue.sent.empty()) bits |= QS_SENDMESSAGE;
    for (const Timer& timer : Ui().timers) {
        if (timer.queue.get() == &queue && timer.pending) bits |= QS_TIMER;
    }
    if (PaintableLocked(queue, nullptr)) bits |= QS_PAINT;
    return bits;
}

MSG Make(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg{};
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = static_cast<DWORD>(Ui().clock);
    return msg;
}

const char* Hex(UINT value, char (&buffer)[16]) {
    std::snprintf(buffer, sizeof(buffer), "0x%04X", value);
    return buffer;
}

}  // namespace

Deadline DeadlineLocked() { return std::chrono::steady_clock::now() + std::chrono::milliseconds(Ui().waitBoundMs); }

bool WaitLocked(std::unique_lock<std::mutex>& lock, Deadline deadline) {
    return Ui().cv.wait_until(lock, deadline) == std::cv_status::no_timeout ||
           std::chrono::steady_clock::now() < deadline;
}

void ReportStallLocked(const std::string& what) {
    ++Ui().stalls;
    std::fprintf(stderr, "sim: %s for %u ms; Windows would wait for good (a deadlock, or a thread nobody drives)\n",
                 what.c_str(), static_cast<unsigned>(Ui().waitBoundMs));
    SetLastError(ERROR_TIMEOUT);
}

void RunSentLocked(std::unique_lock<std::mutex>& lock, ThreadQueue& queue) {
    while (!queue.sent.empty()) {
        std::shared_ptr<SentMessage> sent = queue.sent.front();
        queue.sent.pop_front();
        const Window* window = FindLocked(sent->hwnd);
        LRESULT result = 0;
        if (window) {
            const WNDPROC proc = window->proc;
            lock.unlock();
            result = proc(sent->hwnd, sent->message, sent->wParam, sent->lParam);
            lock.lock();
        }
        sent->result = result;
        sent->done = true;
        Ui().cv.notify_all();
    }
}

LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    std::unique_lock<std::mutex> lock(Ui().mutex);
    const Window* window = FindLocked(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::shared_ptr<ThreadQueue> mine = CurrentQueueLocked();
    if (window->thread == mine->thread) {
        const WNDPROC proc = window->proc;
        lock.unlock();
        return proc(hwnd, message, wParam, lParam);
    }
    // Another thread's window: its thread runs the message when it next looks
    // for messages; meanwhile this thread answers messages sent to it.
    std::shared_ptr<ThreadQueue> target = window->queue;
    auto sent = std::make_shared<SentMessage>(SentMessage{hwnd, message, wParam, lParam});
    target->sent.push_back(sent);
    target->newBits |= QS_SENDMESSAGE;
    Ui().cv.notify_all();
    const Deadline deadline = DeadlineLocked();
    while (!sent->done) {
        if (!mine->sent.empty()) {
            RunSentLocked(lock, *mine);
            continue;
        }
        if (!target->alive) return 0;
        if (!WaitLocked(lock, deadline) && !sent->done) {
            for (auto it = target->sent.begin(); it != target->sent.end(); ++it) {
                if (*it == sent) {
                    target->sent.erase(it);
                    break;
                }
            }
            char hex[16];
            ReportStallLocked(std::string("SendMessage(") + Hex(message, hex) + ") from thread " +
                              std::to_string(mine->thread) + " waited on thread " + std::to_string(target->thread));
            return 0;
        }
    }
    return sent->result;
}

bool PostLocked(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const Window* window = FindLocked(hwnd);
    if (!window || !window->queue->alive) return false;
    window->queue->posted.push_back(Make(hwnd, message, wParam, lParam));
    window->queue->newBits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    Ui().cv.notify_all();
    return true;
}

bool PeekLocked(std::unique_lock<std::mutex>& lock, ThreadQueue& queue, LPMSG msg, HWND hwnd, UINT min, UINT max,
                bool remove) {
    RunSentLocked(lock, queue);
    queue.newBits = 0;
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
        if (InRange(it->message, min, max) && PassesFilterLocked(hwnd, it->hwnd)) {
            *msg = *it;
            if (remove) queue.posted.erase(it);
            return true;
        }
    }
    // WM_QUIT passes every filter.
    if (queue.quit) {
        *msg = Make(nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0);
        if (remove) queue.quit = false;
        return true;
    }
    if (InRange(WM_PAINT, min, max)) {
        // Stays until BeginPaint or ValidateRect empties the region.
        HWND paint = PaintableLocked(queue, hwnd);
        if (paint) {
            *msg = Make(paint, WM_PAINT, 0, 0);
            return true;
        }
    }
    if (InRange(WM_TIMER, min, max)) {
        for (Timer& timer : Ui().timers) {
            if (timer.queue.get() == &queue && timer.pending && PassesFilterLocked(hwnd, timer.hwnd)) {
                *msg = Make(timer.hwnd, WM_TIMER, timer.id, reinterpret_cast<LPARAM>(timer.proc));
                if (remove) timer.pending = false;
                return true;
            }
        }
    }
    return false;
}

void ResetMessagesLocked() {
    for (auto& entry : Ui().queues) {
        ThreadQueue& queue = *entry.second;
        queue.posted.clear();
        for (const auto& sent : queue.sent) sent->done = true;
        queue.sent.clear();
        queue.quit = false;
        queue.newBits = 0;
    }
}

}  // namespace sim::detail::user

using namespace sim::detail::user;

SIM_API LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return Send(hWnd, Msg, wParam, lParam);
}

SIM_API LRESULT SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
    HWND control = GetDlgItem(hDlg, nIDDlgItem);
    return control ? Send(control, Msg, wParam, lParam) : 0;
}

SIM_API BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (!hWnd) return PostThreadMessageA(GetCurrentThreadId(), Msg, wParam, lParam);
    std::lock_guard<std::mutex> lock(Ui().mutex);
    if (!PostLocked(hWnd, Msg, wParam, lParam)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

SIM_API BOOL PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    if (idThread == GetCurrentThreadId()) CurrentQueueLocked();
    const auto it = Ui().queues.find(idThread);
    // Only a thread that has a message queue can take one.
    if (it == Ui().queues.end() || !it->second->alive) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    MSG msg{};
    msg.message = Msg;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = static_cast<DWORD>(Ui().clock);
    it->second->posted.push_back(msg);
    it->second->newBits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    Ui().cv.notify_all();
    return TRUE;
}

SIM_API void PostQuitMessage(int nExitCode) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    std::shared_ptr<ThreadQueue> queue = CurrentQueueLocked();
    queue->quit = true;
    queue->quitCode = nExitCode;
    queue->newBits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    Ui().cv.notify_all();
}

SIM_API BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    std::unique_lock<std::mutex> lock(Ui().mutex);
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (hWnd && hWnd != reinterpret_cast<HWND>(-1) && !FindLocked(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    std::shared_ptr<ThreadQueue> queue = CurrentQueueLocked();
    const Deadline deadline = DeadlineLocked();
    for (;;) {
        if (PeekLocked(lock, *queue, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true)) {
            return lpMsg->message != WM_QUIT;
        }
        if (!WaitLocked(lock, deadline)) {
            if (PeekLocked(lock, *queue, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true)) {
                return lpMsg->message != WM_QUIT;
            }
            ReportStallLocked("GetMessage on thread " + std::to_string(queue->thread) + " found no message");
            *lpMsg = Make(nullptr, WM_QUIT, 0, 0);
            return FALSE;
        }
    }
}

SIM_API BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
    std::unique_lock<std::mutex> lock(Ui().mutex);
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<ThreadQueue> queue = CurrentQueueLocked();
    return PeekLocked(lock, *queue, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0);
}

SIM_API BOOL WaitMessage(void) {
    std::unique_lock<std::mutex> lock(Ui().mutex);
    std::shared_ptr<ThreadQueue> queue = CurrentQueueLocked();
    const Deadline deadline = DeadlineLocked();
    for (;;) {
        RunSentLocked(lock, *queue);
        if (PresentBitsLocked(*queue) & ~static_cast<UINT>(QS_SENDMESSAGE)) return TRUE;
        if (!WaitLocked(lock, deadline)) {
            ReportStallLocked("WaitMessage on thread " + std::to_string(queue->thread) + " found no message");
            return FALSE;
        }
    }
}

SIM_API DWORD GetQueueStatus(UINT flags) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    std::shared_ptr<ThreadQueue> queue = CurrentQueueLocked();
    const UINT present = PresentBitsLocked(*queue) & flags;
    const UINT added = queue->newBits & present;
    queue->newBits &= ~flags;
    return static_cast<DWORD>(MAKELONG(added, present));
}

SIM_API BOOL TranslateMessage(const MSG* lpMsg) {
    // Key presses would make WM_CHAR; sim has no keyboard layout to make them.
    return lpMsg && lpMsg->message == WM_KEYDOWN;
}

SIM_API LRESULT DispatchMessageA(const MSG* lpMsg) {
    if (!lpMsg) return 0;
    if (lpMsg->message == WM_TIMER && lpMsg->lParam != 0) {
        // Only a procedure of a timer that still exists is called.
        const auto proc = reinterpret_cast<TIMERPROC>(lpMsg->lParam);
        bool known = false;
        {
            std::lock_guard<std::mutex> lock(Ui().mutex);
            for (const Timer& timer : Ui().timers) {
                known = known || (timer.hwnd == lpMsg->hwnd && timer.id == lpMsg->wParam && timer.proc == proc);
            }
        }
        if (known) proc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, lpMsg->time);
        return 0;
    }
    if (!lpMsg->hwnd) return 0;
    WNDPROC proc;
    {
        std::lock_guard<std::mutex> lock(Ui().mutex);
        const Window* window = FindLocked(lpMsg->hwnd);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (window->thread != GetCurrentThreadId()) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return 0;
        }
        proc = window->proc;
    }
    return proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

namespace sim {

SIM_CONTROL void PumpMessages() {
    // A window whose WM_PAINT never validates would keep this busy for good,
    // as it would a Windows message loop; the bound makes that a report.
    constexpr int kMaxMessages = 100000;
    for (int i = 0; i < kMaxMessages; ++i) {
        MSG msg;
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return;
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    std::lock_guard<std::mutex> lock(Ui().mutex);
    ReportStallLocked("PumpMessages was still busy after " + std::to_string(kMaxMessages) + " messages");
}

SIM_CONTROL void SetUiWaitBound(DWORD milliseconds) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    Ui().waitBoundMs = milliseconds;
    Ui().cv.notify_all();
}

SIM_CONTROL size_t StalledUiWaits() {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    return Ui().stalls;
}

SIM_CONTROL size_t PendingSentMessages(DWORD thread_id) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    const auto it = Ui().queues.find(thread_id);
    return it == Ui().queues.end() ? 0 : it->second->sent.size();
}

}  // namespace sim
