#include "timer_watch.h"

#include <atomic>

namespace winhost {
namespace {

std::atomic<HWND> g_watched{nullptr};
std::atomic<UINT_PTR> g_id{0};
std::atomic<long> g_count{0};
std::atomic<long> g_all{0};

LRESULT CALLBACK GetMessageHook(int code, WPARAM wParam, LPARAM lParam) {
    // A message only looked at (PM_NOREMOVE) is seen again when it is taken.
    if (code == HC_ACTION && wParam == PM_REMOVE) {
        const MSG* msg = reinterpret_cast<const MSG*>(lParam);
        if (msg->message == WM_TIMER) {
            ++g_all;
            if (msg->hwnd == g_watched.load() && msg->wParam == g_id.load()) ++g_count;
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

TimerWatch::TimerWatch() {
    m_hHook = SetWindowsHookExA(WH_GETMESSAGE, GetMessageHook, nullptr, GetCurrentThreadId());
}

TimerWatch::~TimerWatch() {
    if (m_hHook) UnhookWindowsHookEx(m_hHook);
}

void TimerWatch::Watch(HWND window, UINT_PTR id) {
    g_watched = nullptr;
    g_id = id;
    g_count = 0;
    g_watched = window;
}

long TimerWatch::Count() const { return g_count.load(); }

long TimerWatch::AllTimers() const { return g_all.load(); }

}  // namespace winhost
