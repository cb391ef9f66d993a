// The dialog manager: dialogs built from the templates of the resource
// script, the modal loop, EndDialog, the default dialog procedure and
// dialog-unit mapping.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "user_internal.h"

namespace sim::detail::user {
namespace {

// Every dialog uses the base units of "MS Shell Dlg" 8.
constexpr int kBaseX = 6;
constexpr int kBaseY = 13;

// The font handle a DS_SETFONT dialog hands its controls. sim's dialogs
// draw no text, so it names the template's font without being a GDI object.
HFONT DialogFont() {
    static char font;
    return reinterpret_cast<HFONT>(&font);
}

const sim::DialogTemplateInfo* FindTemplate(LPCSTR name) {
    const sim::ResourceScript& script = sim::BuiltInResources();
    if (!script.error.empty()) {
        static bool said = false;
        if (!said) std::fprintf(stderr, "sim: the plug-in's resource script cannot be read: %s\n", script.error.c_str());
        said = true;
        return nullptr;
    }
    int id = 0;
    std::string text;
    if (IS_INTRESOURCE(name)) {
        id = static_cast<int>(reinterpret_cast<ULONG_PTR>(name));
    } else if (name && name[0] == '#') {
        id = std::atoi(name + 1);
    } else if (name) {
        for (const char* c = name; *c; ++c) text.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*c))));
    }
    for (const sim::DialogTemplateInfo& dialog : script.dialogs) {
        if (text.empty() ? (dialog.name.empty() && dialog.id == id) : dialog.name == text) return &dialog;
    }
    return nullptr;
}

DLGPROC DialogProcLocked(const Window& window) {
    DLGPROC proc = nullptr;
    if (window.extra.size() >= DWLP_DLGPROC + sizeof(proc)) std::memcpy(&proc, &window.extra[DWLP_DLGPROC], sizeof(proc));
    return proc;
}

// Messages whose dialog-procedure result is the message's result itself,
// not DWLP_MSGRESULT.
bool ReturnsDirectly(UINT message) {
    return message == WM_INITDIALOG || (message >= 0x0132 && message <= 0x0138) /* WM_CTLCOLOR* */ ||
           message == 0x0039 /* WM_COMPAREITEM */ || message == 0x002E /* WM_VKEYTOITEM */ ||
           message == 0x002F /* WM_CHARTOITEM */ || message == 0x0037 /* WM_QUERYDRAGICON */;
}

LRESULT DefaultDialogMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE: {
            // As a click on Cancel, posted; unless Cancel is there and disabled.
            HWND cancel = nullptr;
            {
                std::lock_guard<std::mutex> lock(Ui().mutex);
                const Window* window = FindLocked(hwnd);
                if (!window) return 0;
                for (HWND child : window->children) {
                    const Window* control = FindLocked(child);
                    if (control && control->id == IDCANCEL) {
                        if (control->style & WS_DISABLED) return 0;
                        cancel = child;
                        break;
                    }
                }
                PostLocked(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
            }
            return 0;
        }
        case WM_ERASEBKGND:
            return TRUE;  // the dialog's face colour; sim draws nothing
        case WM_SETFONT: {
            std::lock_guard<std::mutex> lock(Ui().mutex);
            Window* window = FindLocked(hwnd);
            if (window) window->font = reinterpret_cast<HFONT>(wParam);
            return 0;
        }
        case WM_GETFONT: {
            std::lock_guard<std::mutex> lock(Ui().mutex);
            const Window* window = FindLocked(hwnd);
            return window ? reinterpret_cast<LRESULT>(window->font) : 0;
        }
        case DM_GETDEFID: {
            std::lock_guard<std::mutex> lock(Ui().mutex);
            const Window* window = FindLocked(hwnd);
            if (!window) return 0;
            for (HWND child : window->children) {
                const Window* control = FindLocked(child);
                if (control && control->builtin == Builtin::Button &&
                    (control->style & BS_TYPEMASK) == static_cast<DWORD>(BS_DEFPUSHBUTTON)) {
                    return MAKELONG(static_cast<WORD>(control->id), DC_HASDEFID);
                }
            }
            return 0;
        }
        case WM_INITDIALOG:
            return FALSE;
        default:
            return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

int MapX(int value) { return MulDiv(value, kBaseX, 4); }
int MapY(int value) { return MulDiv(value, kBaseY, 8); }

// Creates the dialog and its controls, sends WM_INITDIALOG and shows a
// template with WS_VISIBLE. NULL with the last error when a control fails.
HWND CreateDialogFromTemplate(const sim::DialogTemplateInfo& tmpl, HINSTANCE instance, HWND parent, DLGPROC proc,
                              LPARAM param, bool modal) {
    DWORD style = tmpl.style | static_cast<DWORD>(DS_3DLOOK);
    DWORD exStyle = tmpl.exStyle | static_cast<DWORD>(WS_EX_CONTROLPARENT);
    if (style & DS_MODALFRAME) exStyle |= static_cast<DWORD>(WS_EX_DLGMODALFRAME);
    if ((style & (WS_DLGFRAME | WS_THICKFRAME)) || (exStyle & WS_EX_DLGMODALFRAME)) {
        exStyle |= static_cast<DWORD>(WS_EX_WINDOWEDGE);
    }
    const bool child = (style & WS_CHILD) != 0;
    const DWORD windowStyle = (style & ~static_cast<DWORD>(WS_VISIBLE)) | (child ? 0 : static_cast<DWORD>(WS_CLIPSIBLINGS));
    const RECT insets = InsetsOf(windowStyle, exStyle);
    const int width = MapX(tmpl.cx) + insets.left + insets.right;
    const int height = MapY(tmpl.cy) + insets.top + insets.bottom;
    int x = MapX(tmpl.x);
    int y = MapY(tmpl.y);
    {
        std::lock_guard<std::mutex> lock(Ui().mutex);
        if (style & DS_CENTER) {
            x = (Ui().screenCx - width) / 2;
            y = (Ui().screenCy - height) / 2;
        } else if (!child && parent && (style & DS_ABSALIGN) == 0) {
            // Placed relative to the owner's client area.
            const Window* owner = FindLocked(TopLevelLocked(parent));
            if (owner) {
                const POINT origin = ClientOriginLocked(*owner);
                x += origin.x;
                y += origin.y;
            }
        }
    }
    HWND dialog = CreateWindowExA(exStyle, "#32770", tmpl.caption.c_str(), style & ~static_cast<DWORD>(WS_VISIBLE), x,
                                  y, width, height, parent, nullptr, instance, nullptr);
    if (!dialog) return nullptr;
    HFONT font = (style & DS_SETFONT) ? DialogFont() : nullptr;
    {
        std::lock_guard<std::mutex> lock(Ui().mutex);
        Window* window = FindLocked(dialog);
        if (!window) return nullptr;
        window->modal = modal;
        std::memcpy(&window->extra[DWLP_DLGPROC], &proc, sizeof(proc));
    }
    if (font) Send(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

    for (const sim::ControlTemplateInfo& item : tmpl.controls) {
        // The dialog manager's three-dimensional look: a bordered control gets
        // a sunken client edge instead; no control notifies its parent of its
        // creation.
        DWORD controlStyle = item.style;
        DWORD controlEx = item.exStyle | static_cast<DWORD>(WS_EX_NOPARENTNOTIFY);
        if (controlStyle & WS_BORDER) {
            controlStyle &= ~static_cast<DWORD>(WS_BORDER);
            controlEx |= static_cast<DWORD>(WS_EX_CLIENTEDGE);
        }
        // Position and size are mapped each on its own, so a control's right
        // edge may differ by a pixel from MapDialogRect of its right edge.
        const int cx = MapX(item.cx);
        const int cy = MapY(item.cy);
        HWND control = CreateWindowExA(controlEx, item.className.c_str(), item.text.c_str(), controlStyle, MapX(item.x),
                                       MapY(item.y), cx, cy, dialog,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)), instance, nullptr);
        if (!control) {
            if (style & DS_NOFAILCREATE) continue;
            const DWORD error = GetLastError();
            DestroyWindow(dialog);
            SetLastError(error);
            return nullptr;
        }
        if (font) Send(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }

    // WM_INITDIALOG names the first control that takes the keyboard focus.
    HWND focus = nullptr;
    {
        std::lock_guard<std::mutex> lock(Ui().mutex);
        const Window* window = FindLocked(dialog);
        for (HWND child_window : window ? window->children : std::vector<HWND>{}) {
            const Window* control = FindLocked(child_window);
            if (control && (control->style & WS_TABSTOP) && (control->style & WS_VISIBLE) &&
                !(control->style & WS_DISABLED)) {
                focus = child_window;
                break;
            }
        }
    }
    Send(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), param);
    if (!IsWindow(dialog)) return nullptr;
    if (tmpl.style & WS_VISIBLE) ShowWindow(dialog, SW_SHOWNORMAL);
    return dialog;
}

// The modal loop: until EndDialog, dispatch what comes, through
// IsDialogMessage; the dialog shows when the loop first finds nothing to do.
INT_PTR RunModalLoop(HWND dialog) {
    bool showAtIdle = true;
    std::unique_lock<std::mutex> lock(Ui().mutex);
    std::shared_ptr<ThreadQueue> queue = CurrentQueueLocked();
    Deadline deadline = DeadlineLocked();
    for (;;) {
        const Window* window = FindLocked(dialog);
        if (!window) return 0;
        if (window->ended) return window->endResult;
        MSG msg;
        if (PeekLocked(lock, *queue, &msg, nullptr, 0, 0, true)) {
            lock.unlock();
            if (msg.message == WM_QUIT) {
                // The loop ends and leaves the quit for the thread's own loop.
                PostQuitMessage(static_cast<int>(msg.wParam));
                return 0;
            }
            if (!IsDialogMessageA(dialog, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            lock.lock();
            deadline = DeadlineLocked();
            continue;
        }
        if (showAtIdle) {
            showAtIdle = false;
            if ((window->style & WS_VISIBLE) == 0) {
                lock.unlock();
                ShowWindow(dialog, SW_SHOWNORMAL);
                lock.lock();
            }
            continue;
        }
        if (!WaitLocked(lock, deadline)) {
            window = FindLocked(dialog);
            if (!window) return 0;
            if (window->ended) return window->endResult;
            if (PeekLocked(lock, *queue, &msg, nullptr, 0, 0, false)) continue;
            ReportStallLocked("the modal dialog loop of thread " + std::to_string(queue->thread) +
                              " found no message");
            return -1;
        }
    }
}

}  // namespace

LRESULT CALLBACK DialogWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    DLGPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> lock(Ui().mutex);
        const Window* window = FindLocked(hwnd);
        if (window) proc = DialogProcLocked(*window);
    }
    if (proc) {
        const INT_PTR handled = proc(hwnd, message, wParam, lParam);
        if (handled) {
            if (ReturnsDirectly(message)) return handled;
            std::lock_guard<std::mutex> lock(Ui().mutex);
            const Window* window = FindLocked(hwnd);
            LONG_PTR result = 0;
            if (window) std::memcpy(&result, &window->extra[DWLP_MSGRESULT], sizeof(result));
            return result;
        }
    }
    return DefaultDialogMessage(hwnd, message, wParam, lParam);
}

}  // namespace sim::detail::user

using namespace sim::detail::user;

SIM_API LRESULT DefDlgProcA(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return DialogWindowProc(hDlg, Msg, wParam, lParam);
}

SIM_API INT_PTR DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                                LPARAM dwInitParam) {
    if (hWndParent && !IsWindow(hWndParent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const sim::DialogTemplateInfo* tmpl = FindTemplate(lpTemplateName);
    if (!tmpl) {
        SetLastError(sim::BuiltInResources().error.empty() ? ERROR_RESOURCE_NAME_NOT_FOUND
                                                           : ERROR_RESOURCE_DATA_NOT_FOUND);
        return -1;
    }
    // The owner is disabled first, so that the dialog is the one window of
    // the two that takes input from its creation on.
    HWND owner = nullptr;
    {
        std::lock_guard<std::mutex> lock(Ui().mutex);
        owner = TopLevelLocked(hWndParent);
    }
    const bool reenable = owner && IsWindowEnabled(owner);
    if (reenable) EnableWindow(owner, FALSE);
    HWND dialog = CreateDialogFromTemplate(*tmpl, hInstance, hWndParent, lpDialogFunc, dwInitParam, true);
    if (!dialog) {
        const DWORD error = GetLastError();
        if (reenable) EnableWindow(owner, TRUE);
        SetLastError(error);
        return -1;
    }
    const INT_PTR result = RunModalLoop(dialog);
    const DWORD error = GetLastError();
    // The owner takes over before the dialog goes, as on Windows.
    if (reenable) EnableWindow(owner, TRUE);
    if (IsWindow(dialog)) DestroyWindow(dialog);
    SetLastError(error);
    return result;
}

SIM_API HWND CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                                LPARAM dwInitParam) {
    if (hWndParent && !IsWindow(hWndParent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    const sim::DialogTemplateInfo* tmpl = FindTemplate(lpTemplateName);
    if (!tmpl) {
        SetLastError(sim::BuiltInResources().error.empty() ? ERROR_RESOURCE_NAME_NOT_FOUND
                                                           : ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    return CreateDialogFromTemplate(*tmpl, hInstance, hWndParent, lpDialogFunc, dwInitParam, false);
}

SIM_API BOOL EndDialog(HWND hDlg, INT_PTR nResult) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    Window* window = FindLocked(hDlg);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The modal loop ends when the current message returns.
    window->ended = true;
    window->endResult = nResult;
    Ui().cv.notify_all();
    return TRUE;
}

SIM_API BOOL MapDialogRect(HWND hDlg, LPRECT lpRect) {
    {
        std::lock_guard<std::mutex> lock(Ui().mutex);
        const Window* window = FindLocked(hDlg);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (!window->dialog) {
            SetLastError(ERROR_WINDOW_NOT_DIALOG);
            return FALSE;
        }
    }
    if (!lpRect) return FALSE;
    lpRect->left = MapX(lpRect->left);
    lpRect->right = MapX(lpRect->right);
    lpRect->top = MapY(lpRect->top);
    lpRect->bottom = MapY(lpRect->bottom);
    return TRUE;
}

// The system font's base units, which dialogs without a font of their own use.
SIM_API LONG GetDialogBaseUnits(void) { return MAKELONG(8, 16); }

SIM_API int MulDiv(int nNumber, int nNumerator, int nDenominator) {
    if (nDenominator == 0) return -1;
    // Rounded half away from zero.
    long long product = static_cast<long long>(nNumber) * nNumerator;
    long long divisor = nDenominator;
    const bool negative = (product < 0) != (divisor < 0);
    if (product < 0) product = -product;
    if (divisor < 0) divisor = -divisor;
    long long result = (product + divisor / 2) / divisor;
    if (negative) result = -result;
    if (result > 0x7FFFFFFFll || result < -0x80000000ll) return -1;
    return static_cast<int>(result);
}

SIM_API BOOL IsDialogMessageA(HWND hDlg, LPMSG lpMsg) {
    if (!hDlg || !lpMsg) return FALSE;
    {
        std::lock_guard<std::mutex> lock(Ui().mutex);
        if (!FindLocked(hDlg)) return FALSE;
        if (lpMsg->hwnd != hDlg && !IsDescendantLocked(hDlg, lpMsg->hwnd)) return FALSE;
    }
    if (lpMsg->message == WM_KEYDOWN) {
        switch (lpMsg->wParam) {
            case VK_ESCAPE:
                SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(hDlg, IDCANCEL)));
                return TRUE;
            case VK_RETURN: {
                const LRESULT def = SendMessageA(hDlg, DM_GETDEFID, 0, 0);
                const int id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
                SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(hDlg, id)));
                return TRUE;
            }
            case VK_TAB:
                return TRUE;  // focus moves; sim keeps no keyboard focus
            default:
                break;
        }
    }
    DispatchMessageA(lpMsg);
    return TRUE;
}
