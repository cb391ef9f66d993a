#include "dialog/controls.h"

#include <cstdio>

#include "support/wait.h"

namespace dialog {

std::string WindowText(HWND hwnd) {
    char text[1024] = "";
    GetWindowTextA(hwnd, text, sizeof(text));
    return text;
}

std::string ClassName(HWND hwnd) {
    char name[256] = "";
    GetClassNameA(hwnd, name, sizeof(name));
    return name;
}

RECT RectIn(HWND hwnd, HWND parent) {
    RECT rect = {0, 0, 0, 0};
    GetWindowRect(hwnd, &rect);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

RECT DialogUnits(HWND dialog, int x, int y, int cx, int cy) {
    RECT mapped = {x, y, cx, cy};
    MapDialogRect(dialog, &mapped);
    return {mapped.left, mapped.top, mapped.left + mapped.right, mapped.top + mapped.bottom};
}

std::string DescribeRect(const RECT& rect) {
    char text[96];
    snprintf(text, sizeof(text), "(%ld,%ld)-(%ld,%ld)", static_cast<long>(rect.left), static_cast<long>(rect.top),
             static_cast<long>(rect.right), static_cast<long>(rect.bottom));
    return text;
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::vector<Child> Children(HWND dialog) {
    std::vector<Child> children;
    for (HWND child = GetWindow(dialog, GW_CHILD); child && children.size() < 256;
         child = GetWindow(child, GW_HWNDNEXT)) {
        children.push_back({child, GetDlgCtrlID(child), ClassName(child), WindowText(child),
                            GetWindowLongA(child, GWL_STYLE), RectIn(child, dialog)});
    }
    return children;
}

std::vector<HWND> WindowsCaptioned(const char* caption) {
    std::vector<HWND> found;
    for (HWND hwnd = FindWindowExA(nullptr, nullptr, nullptr, caption); hwnd && found.size() < 64;
         hwnd = FindWindowExA(nullptr, hwnd, nullptr, caption)) {
        found.push_back(hwnd);
    }
    return found;
}

HWND WaitForWindow(Reporter& reporter, const char* caption, DWORD timeoutMs) {
    std::vector<HWND> found;
    const bool shown = test::WaitUntil(
        [&] {
            found = WindowsCaptioned(caption);
            return found.size() == 1 && IsWindowVisible(found[0]);
        },
        std::chrono::milliseconds(timeoutMs));
    if (!reporter.Check(shown, "the window " + Quote(caption) + " is shown",
                        std::to_string(found.size()) + " such windows after " + std::to_string(timeoutMs) + " ms")) {
        return nullptr;
    }
    // Visible means that ShowWindow has sent WM_SHOWWINDOW; the round trip
    // waits until the window's thread is back in its message loop.
    RoundTrip(found[0]);
    return found[0];
}

bool WaitDestroyed(Reporter& reporter, HWND hwnd, const std::string& what, DWORD timeoutMs) {
    const bool gone = test::WaitUntil([&] { return !IsWindow(hwnd); }, std::chrono::milliseconds(timeoutMs));
    return reporter.Check(gone, what, "still there after " + std::to_string(timeoutMs) + " ms");
}

void RoundTrip(HWND hwnd) { SendMessageA(hwnd, WM_NULL, 0, 0); }

void SelectLine(HWND dialog, int listId, int line) {
    SendDlgItemMessageA(dialog, listId, LB_SETCURSEL, static_cast<WPARAM>(line), 0);
}

void SetCheck(HWND dialog, int id, bool checked) {
    SendDlgItemMessageA(dialog, id, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void MoveBar(HWND dialog, int id, int position, int code) {
    HWND bar = GetDlgItem(dialog, id);
    SendMessageA(bar, TBM_SETPOS, TRUE, position);
    SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(code, position), reinterpret_cast<LPARAM>(bar));
}

void Press(HWND dialog, int id) {
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

}  // namespace dialog
