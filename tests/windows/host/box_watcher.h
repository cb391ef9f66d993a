// Reads and dismisses the message boxes of this process from a thread of its
// own, as a user would: every visible dialog-class window ("#32770") that
// belongs to the process is recorded (caption, text, owner, buttons) and
// answered with IDOK. The thread that called MessageBoxA then returns.
// Dialogs made from a given module's templates (the plug-in's settings dialog
// and status window) are left alone.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

namespace winhost {

struct SeenBox {
    std::string caption;
    std::string text;          // the static control 0xFFFF that holds the message
    HWND owner;                // GetWindow(box, GW_OWNER)
    std::vector<int> buttons;  // ids of the push buttons, in child order
};

class BoxWatcher {
public:
    BoxWatcher();
    ~BoxWatcher();
    BoxWatcher(const BoxWatcher&) = delete;
    BoxWatcher& operator=(const BoxWatcher&) = delete;

    bool Started() const { return m_hThread != nullptr; }
    // Leaves alone the dialog windows whose instance is `module`.
    void IgnoreDialogsOf(HMODULE module) { m_hIgnored = reinterpret_cast<HINSTANCE>(module); }
    // The boxes dismissed since the last call, oldest first.
    std::vector<SeenBox> Take();
    // A box that did not close within the time-out after IDOK was posted.
    bool Stuck();

private:
    static DWORD WINAPI ThreadProc(LPVOID parameter);
    void Run();

    HANDLE m_hThread = nullptr;
    HANDLE m_hStop = nullptr;
    CRITICAL_SECTION m_cs;  // guards m_boxes and m_bStuck
    std::vector<SeenBox> m_boxes;
    bool m_bStuck = false;
    std::atomic<HINSTANCE> m_hIgnored{nullptr};
};

}  // namespace winhost
