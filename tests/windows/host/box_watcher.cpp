#include "box_watcher.h"

namespace winhost {
namespace {

constexpr DWORD kCloseTimeoutMs = 20000;
constexpr int kMessageTextId = 0xFFFF;

struct Search {
    DWORD pid;
    HINSTANCE ignored;
    HWND found;
};

BOOL CALLBACK FindVisibleDialog(HWND hwnd, LPARAM lParam) {
    Search* search = reinterpret_cast<Search*>(lParam);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != search->pid || !IsWindowVisible(hwnd)) return TRUE;
    char className[64] = "";
    GetClassNameA(hwnd, className, sizeof(className));
    if (lstrcmpA(className, "#32770") != 0) return TRUE;
    // The plug-in's own dialogs are windows of this class too, made from its
    // module's templates; a message box is the system's.
    if (search->ignored &&
        reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(hwnd, GWLP_HINSTANCE)) == search->ignored) {
        return TRUE;
    }
    search->found = hwnd;
    return FALSE;
}

BOOL CALLBACK CollectButton(HWND hwnd, LPARAM lParam) {
    char className[64] = "";
    GetClassNameA(hwnd, className, sizeof(className));
    if (lstrcmpiA(className, "Button") == 0) {
        reinterpret_cast<std::vector<int>*>(lParam)->push_back(GetDlgCtrlID(hwnd));
    }
    return TRUE;
}

std::string WindowText(HWND hwnd) {
    char text[4096] = "";
    GetWindowTextA(hwnd, text, sizeof(text));
    return text;
}

}  // namespace

BoxWatcher::BoxWatcher() {
    InitializeCriticalSection(&m_cs);
    m_hStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (m_hStop) m_hThread = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
}

BoxWatcher::~BoxWatcher() {
    if (m_hThread) {
        SetEvent(m_hStop);
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
    }
    if (m_hStop) CloseHandle(m_hStop);
    DeleteCriticalSection(&m_cs);
}

std::vector<SeenBox> BoxWatcher::Take() {
    EnterCriticalSection(&m_cs);
    std::vector<SeenBox> boxes;
    boxes.swap(m_boxes);
    LeaveCriticalSection(&m_cs);
    return boxes;
}

bool BoxWatcher::Stuck() {
    EnterCriticalSection(&m_cs);
    const bool stuck = m_bStuck;
    LeaveCriticalSection(&m_cs);
    return stuck;
}

DWORD WINAPI BoxWatcher::ThreadProc(LPVOID parameter) {
    static_cast<BoxWatcher*>(parameter)->Run();
    return 0;
}

void BoxWatcher::Run() {
    // Polls: a box gives no notice to another thread when it appears.
    while (WaitForSingleObject(m_hStop, 5) == WAIT_TIMEOUT) {
        Search search = {GetCurrentProcessId(), m_hIgnored.load(), nullptr};
        EnumWindows(FindVisibleDialog, reinterpret_cast<LPARAM>(&search));
        if (!search.found) continue;
        HWND box = search.found;

        SeenBox seen;
        seen.caption = WindowText(box);
        HWND text = GetDlgItem(box, kMessageTextId);
        seen.text = text ? WindowText(text) : std::string();
        seen.owner = GetWindow(box, GW_OWNER);
        EnumChildWindows(box, CollectButton, reinterpret_cast<LPARAM>(&seen.buttons));
        // A box stays until it is answered: a window that went away while it
        // was read was a dialog ending, not a box.
        if (!IsWindow(box) || !IsWindowVisible(box)) continue;

        // Recorded before it is answered: the caller's MessageBoxA may return
        // as soon as the box closes.
        EnterCriticalSection(&m_cs);
        m_boxes.push_back(seen);
        LeaveCriticalSection(&m_cs);

        PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        // The same box must not be read twice: wait until it is gone.
        const DWORD start = GetTickCount();
        while (IsWindow(box) && IsWindowVisible(box)) {
            if (GetTickCount() - start >= kCloseTimeoutMs) {
                EnterCriticalSection(&m_cs);
                m_bStuck = true;
                LeaveCriticalSection(&m_cs);
                return;
            }
            if (WaitForSingleObject(m_hStop, 1) != WAIT_TIMEOUT) return;
        }
    }
}

}  // namespace winhost
