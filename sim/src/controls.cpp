// The controls sim implements: buttons and check boxes, static texts, list
// boxes, and from comctl32 track bars and tooltips, with the documented
// effects of the messages the plug-in and our dialog scripts use.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "user_internal.h"

namespace sim::detail::user {
namespace {

constexpr int kListLineHeight = 13;

const WindowClass kButton{"Button", ButtonProc, 0, 0, nullptr, 0, Builtin::Button};
const WindowClass kStatic{"Static", StaticProc, 0, 0, nullptr, 0, Builtin::Static};
const WindowClass kListBox{"ListBox", ListBoxProc, 0, 0, nullptr, 0, Builtin::ListBox};
const WindowClass kDialog{"#32770", DialogWindowProc, 0, static_cast<int>(DWLP_USER + sizeof(LONG_PTR)),
                          reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(COLOR_BTNFACE + 1)), 0, Builtin::Dialog};
const WindowClass kTrackbar{TRACKBAR_CLASSA, TrackbarProc, 0, 0, nullptr, 0, Builtin::Trackbar};
const WindowClass kTooltip{TOOLTIPS_CLASSA, TooltipProc, 0, 0, nullptr, 0, Builtin::Tooltip};

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The controls' state lives in their Window; each message handler runs
// with the lock and may hand back a notification to send after it.
struct Notify {
    HWND target = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

template <class Handler>
LRESULT WithWindow(HWND hwnd, Handler&& handler) {
    Notify notify;
    LRESULT result;
    {
        std::lock_guard<std::mutex> lock(Ui().mutex);
        Window* window = FindLocked(hwnd);
        if (!window) return 0;
        result = handler(*window, &notify);
    }
    if (notify.target) Send(notify.target, notify.message, notify.wParam, notify.lParam);
    return result;
}

bool Checkable(DWORD style) {
    switch (style & BS_TYPEMASK) {
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_RADIOBUTTON:
        case BS_3STATE:
        case BS_AUTO3STATE:
        case BS_AUTORADIOBUTTON:
            return true;
        default:
            return false;
    }
}

bool ThreeState(DWORD style) {
    return (style & BS_TYPEMASK) == static_cast<DWORD>(BS_3STATE) ||
           (style & BS_TYPEMASK) == static_cast<DWORD>(BS_AUTO3STATE);
}

// Fonts: every control keeps what WM_SETFONT gave it; WM_GETFONT answers it.
LRESULT FontMessage(HWND hwnd, UINT message, WPARAM wParam) {
    return WithWindow(hwnd, [&](Window& window, Notify*) -> LRESULT {
        if (message == WM_SETFONT) {
            window.font = reinterpret_cast<HFONT>(wParam);
            return 0;
        }
        return reinterpret_cast<LRESULT>(window.font);
    });
}

// A list box without LBS_DISABLENOSCROLL shows its scroll bar, and so
// WS_VSCROLL, only while its lines do not fit.
void UpdateListScrollLocked(Window& window) {
    if (!window.wantsScroll) return;
    const RECT client = ClientRectLocked(window);
    const size_t fits = static_cast<size_t>(std::max<LONG>(client.bottom / kListLineHeight, 1));
    if (window.items.size() > fits) {
        window.style |= static_cast<DWORD>(WS_VSCROLL);
    } else {
        window.style &= ~static_cast<DWORD>(WS_VSCROLL);
    }
}

int Clamp(int value, int low, int high) {
    if (value < low) value = low;
    if (value > high) value = high;
    return value;
}

void FillToolInfo(const Tool& tool, TTTOOLINFOA* info) {
    info->uFlags = tool.flags;
    info->hwnd = tool.hwnd;
    info->uId = tool.id;
    info->rect = tool.rect;
    info->hinst = tool.hinst;
    if (info->lpszText) {
        if (tool.callback) {
            info->lpszText = LPSTR_TEXTCALLBACKA;
        } else if (tool.resourceId) {
            info->lpszText = MAKEINTRESOURCEA(tool.resourceId);
        } else if (!IS_INTRESOURCE(info->lpszText) && info->lpszText != LPSTR_TEXTCALLBACKA) {
            // The caller's buffer holds 80 characters, as tooltip texts did
            // before the text could be longer.
            const size_t n = std::min<size_t>(tool.text.size(), 79);
            std::memcpy(info->lpszText, tool.text.data(), n);
            info->lpszText[n] = '\0';
        }
    }
    if (info->cbSize >= TTTOOLINFOA_V2_SIZE) info->lParam = tool.lParam;
}

}  // namespace

const WindowClass* SystemClassLocked(const std::string& name) {
    for (const WindowClass* cls : {&kButton, &kStatic, &kListBox, &kDialog}) {
        if (SameName(cls->name, name)) return cls;
    }
    // The common controls exist once InitCommonControlsEx registered them.
    const DWORD registered = Ui().commonControls;
    if (SameName(kTrackbar.name, name) && (registered & ICC_BAR_CLASSES)) return &kTrackbar;
    if (SameName(kTooltip.name, name) && (registered & (ICC_BAR_CLASSES | ICC_TAB_CLASSES | ICC_TREEVIEW_CLASSES))) {
        return &kTooltip;
    }
    return nullptr;
}

void PrepareControlLocked(Window& window) {
    if (window.builtin == Builtin::ListBox) {
        window.wantsScroll = (window.style & WS_VSCROLL) && !(window.style & LBS_DISABLENOSCROLL);
        UpdateListScrollLocked(window);
    }
}

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case BM_GETCHECK:
            return WithWindow(hwnd, [](Window& w, Notify*) -> LRESULT { return Checkable(w.style) ? w.check : 0; });
        case BM_SETCHECK:
            return WithWindow(hwnd, [&](Window& w, Notify*) -> LRESULT {
                if (!Checkable(w.style)) return 0;
                int state = static_cast<int>(wParam) & (BST_CHECKED | BST_INDETERMINATE);
                if (state == BST_INDETERMINATE && !ThreeState(w.style)) state = BST_CHECKED;
                if (state == (BST_CHECKED | BST_INDETERMINATE)) state = BST_CHECKED;
                w.check = state;
                return 0;
            });
        case BM_GETSTATE:
            return WithWindow(hwnd, [](Window& w, Notify*) -> LRESULT {
                return (Checkable(w.style) ? w.check : 0) | (w.pushed ? BST_PUSHED : 0);
            });
        case BM_SETSTATE:
            return WithWindow(hwnd, [&](Window& w, Notify*) -> LRESULT {
                w.pushed = wParam != 0;
                return 0;
            });
        case BM_CLICK:
            // A click: an automatic button changes its state, then the parent
            // hears BN_CLICKED. A disabled button takes no clicks.
            return WithWindow(hwnd, [&](Window& w, Notify* notify) -> LRESULT {
                if (w.style & WS_DISABLED) return 0;
                switch (w.style & BS_TYPEMASK) {
                    case BS_AUTOCHECKBOX: w.check = w.check == BST_UNCHECKED ? BST_CHECKED : BST_UNCHECKED; break;
                    case BS_AUTO3STATE: w.check = (w.check + 1) % 3; break;
                    case BS_AUTORADIOBUTTON: w.check = BST_CHECKED; break;
                    default: break;
                }
                if (w.parent) {
                    *notify = Notify{w.parent, WM_COMMAND,
                                     MAKEWPARAM(static_cast<WORD>(w.id), BN_CLICKED), reinterpret_cast<LPARAM>(hwnd)};
                }
                return 0;
            });
        case WM_SETFONT:
        case WM_GETFONT:
            return FontMessage(hwnd, message, wParam);
        default:
            return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

LRESULT CALLBACK StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETFONT || message == WM_GETFONT) {
        return FontMessage(hwnd, message, wParam);
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK ListBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const int index = static_cast<int>(wParam);
    switch (message) {
        case LB_ADDSTRING:
        case LB_INSERTSTRING: {
            const bool noSpace = message == LB_ADDSTRING && sim::detail::ConsumeFault(sim::Fault::ListBoxAddString);
            const bool error = message == LB_ADDSTRING && !noSpace &&
                               sim::detail::ConsumeFault(sim::Fault::ListBoxAddStringError);
            return WithWindow(hwnd, [&](Window& w, Notify*) -> LRESULT {
                if (noSpace) return LB_ERRSPACE;
                if (error) return LB_ERR;
                const char* text = reinterpret_cast<const char*>(lParam);
                ListItem item{text ? text : "", 0};
                size_t at = w.items.size();
                if (message == LB_INSERTSTRING) {
                    if (index < -1 || index > static_cast<int>(w.items.size())) return LB_ERR;
                    if (index >= 0) at = static_cast<size_t>(index);
                } else if (w.style & LBS_SORT) {
                    // Sorted lines compare without regard to case.
                    auto less = [](const std::string& a, const std::string& b) {
                        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
                            return std::tolower(static_cast<unsigned char>(x)) <
                                   std::tolower(static_cast<unsigned char>(y));
                        });
                    };
                    at = static_cast<size_t>(std::upper_bound(w.items.begin(), w.items.end(), item,
                                                              [&](const ListItem& a, const ListItem& b) {
                                                                  return less(a.text, b.text);
                                                              }) -
                                             w.items.begin());
                }
                w.items.insert(w.items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
                if (w.cursel >= static_cast<int>(at)) ++w.cursel;
                UpdateListScrollLocked(w);
                return static_cast<LRESULT>(at);
            });
        }
        case LB_DELETESTRING:
            return WithWindow(hwnd, [&](Window& w, Notify*) -> LRESULT {
                if (index < 0 || index >= static_cast<int>(w.items.size())) return LB_ERR;
                w.items.erase(w.items.begin() + index);
                if (w.cursel == index) {
                    w.cursel = -1;
                } else if (w.cursel > index) {
                    --w.cursel;
                }
                UpdateListScrollLocked(w);
                return static_cast<LRESULT>(w.items.size());
            });
        case LB_RESETCONTENT:
            return WithWindow(hwnd, [&](Window& w, Notify*) -> LRESULT {
                w.items.clear();
                w.cursel = -1;
                UpdateListScrollLocked(w);
                return 0;
            });
        case LB_GETCOUNT:
            return WithWindow(hwnd, [&](Window& w, Notify*) -> LRESULT { return static_cast<LRESULT>(w.items.size()); });
        case LB_SETCURSEL:
            // -1 clears the selection and answers LB_ERR all the same; a line
            // that does not exist leaves the selection as it was.
            return WithWindow(hwnd, [&](Window& w, Notify*) -> LRESULT {
                if (index == -1) {
                    w.cursel = -1;
                    return LB_ERR;
                }
                if (index < 0 || index >= static_cast<int>(w.items.size())) return LB_ERR;
                w.cursel = index;
                return index;
            });
        case LB_GETCURSEL:
            return WithWindow(hwnd, [&](Window& w, Notify*) -> LRESULT { return w.cursel; });
        case LB_SETITEMDATA:
            // -1 sets the data of every line.
            return WithWindow(hwnd, [&](Window& w, Notify*) -> LRESULT {
                if (index == -1) {
                    for (ListItem& item : w.items) item.data = lParam;
                    return 0;
                }
                if (index < 0 || index >= static_cast<int>(w.items.size())) return LB_ERR;
                w.items[static_cast<size_t>(index)].data = lParam;
                return 0;
            });
        case LB_GETITEMDATA:
            return WithWindow(hwnd, [&](Window& w, Notify*) -> LRESULT {
                if (index < 0 || index >= static_cast<int>(w.items.size())) return LB_ERR;
                return w.items[static_cast<size_t>(index)].data;
            });
        case LB_GETTEXT:
            return WithWindow(hwnd, [&](Window& w, Notify*) -> LRESULT {
                if (index < 0 || index >= static_cast<int>(w.items.size()) || lParam == 0) return LB_ERR;
                const std::string& text = w.items[static_cast<size_t>(index)].text;
                std::memcpy(reinterpret_cast<char*>(lParam), text.c_str(), text.size() + 1);
                return static_cast<LRESULT>(text.size());
            });
        case LB_GETTEXTLEN:
            return WithWindow(hwnd, [&](Window& w, Notify*) -> LRESULT {
                if (index < 0 || index >= static_cast<int>(w.items.size())) return LB_ERR;
                return static_cast<LRESULT>(w.items[static_cast<size_t>(index)].text.size());
            });
        case LB_FINDSTRINGEXACT:
            // From the line after wParam on, wrapping; case does not matter.
            return WithWindow(hwnd, [&](Window& w, Notify*) -> LRESULT {
                const char* text = reinterpret_cast<const char*>(lParam);
                const int count = static_cast<int>(w.items.size());
                if (!text || count == 0) return LB_ERR;
                const int start = (index < -1 || index >= count) ? -1 : index;
                for (int i = 1; i <= count; ++i) {
                    const int at = (start + i) % count;
                    if (SameName(w.items[static_cast<size_t>(at)].text, text)) return at;
                }
                return LB_ERR;
            });
        case LB_GETITEMHEIGHT:
            return kListLineHeight;
        case WM_SETFONT:
        case WM_GETFONT:
            return FontMessage(hwnd, message, wParam);
        default:
            return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

LRESULT CALLBACK TrackbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Moving the range pulls the position into it; no message notifies the
    // parent of a change made by a message.
    switch (message) {
        case TBM_GETPOS:
            return WithWindow(hwnd, [](Window& w, Notify*) -> LRESULT { return w.tbPos; });
        case TBM_GETRANGEMIN:
            return WithWindow(hwnd, [](Window& w, Notify*) -> LRESULT { return w.tbMin; });
        case TBM_GETRANGEMAX:
            return WithWindow(hwnd, [](Window& w, Notify*) -> LRESULT { return w.tbMax; });
        case TBM_SETPOS:
            return WithWindow(hwnd, [&](Window& w, Notify*) -> LRESULT {
                w.tbPos = Clamp(static_cast<int>(lParam), w.tbMin, w.tbMax);
                return 0;
            });
        case TBM_SETRANGE:
            return WithWindow(hwnd, [&](Window& w, Notify*) -> LRESULT {
                w.tbMin = static_cast<SHORT>(LOWORD(lParam));
                w.tbMax = static_cast<SHORT>(HIWORD(lParam));
                if (w.tbPos < w.tbMin) w.tbPos = w.tbMin;
                if (w.tbPos > w.tbMax) w.tbPos = w.tbMax;
                return 0;
            });
        case TBM_SETRANGEMIN:
            return WithWindow(hwnd, [&](Window& w, Notify*) -> LRESULT {
                w.tbMin = static_cast<int>(lParam);
                if (w.tbPos < w.tbMin) w.tbPos = w.tbMin;
                return 0;
            });
        case TBM_SETRANGEMAX:
            return WithWindow(hwnd, [&](Window& w, Notify*) -> LRESULT {
                w.tbMax = static_cast<int>(lParam);
                if (w.tbPos > w.tbMax) w.tbPos = w.tbMax;
                return 0;
            });
        case TBM_SETPAGESIZE:
            return WithWindow(hwnd, [&](Window& w, Notify*) -> LRESULT {
                const int old = w.tbPage;
                w.tbPage = static_cast<int>(lParam);
                return old;
            });
        case TBM_GETPAGESIZE:
            return WithWindow(hwnd, [](Window& w, Notify*) -> LRESULT { return w.tbPage; });
        case TBM_SETLINESIZE:
            return WithWindow(hwnd, [&](Window& w, Notify*) -> LRESULT {
                const int old = w.tbLine;
                w.tbLine = static_cast<int>(lParam);
                return old;
            });
        case TBM_GETLINESIZE:
            return WithWindow(hwnd, [](Window& w, Notify*) -> LRESULT { return w.tbLine; });
        case TBM_SETTICFREQ:
            return 0;
        default:
            return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

LRESULT CALLBACK TooltipProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    TTTOOLINFOA* info = reinterpret_cast<TTTOOLINFOA*>(lParam);
    switch (message) {
        case TTM_ADDTOOLA:
            return WithWindow(hwnd, [&](Window& w, Notify*) -> LRESULT {
                if (!info || info->cbSize < TTTOOLINFOA_V1_SIZE) return FALSE;
                Tool tool{info->cbSize, info->uFlags, info->hwnd, info->uId, info->rect, info->hinst, "", false, 0,
                          info->cbSize >= TTTOOLINFOA_V2_SIZE ? info->lParam : 0};
                if (info->lpszText == LPSTR_TEXTCALLBACKA) {
                    tool.callback = true;
                } else if (info->lpszText && IS_INTRESOURCE(info->lpszText)) {
                    tool.resourceId = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(info->lpszText));
                } else if (info->lpszText) {
                    tool.text = info->lpszText;
                }
                w.tools.push_back(std::move(tool));
                return TRUE;
            });
        case TTM_DELTOOLA:
            return WithWindow(hwnd, [&](Window& w, Notify*) -> LRESULT {
                if (!info || info->cbSize < TTTOOLINFOA_V1_SIZE) return 0;
                for (auto it = w.tools.begin(); it != w.tools.end(); ++it) {
                    if (it->hwnd == info->hwnd && it->id == info->uId) {
                        w.tools.erase(it);
                        break;
                    }
                }
                return 0;
            });
        case TTM_GETTOOLCOUNT:
            return WithWindow(hwnd, [](Window& w, Notify*) -> LRESULT { return static_cast<LRESULT>(w.tools.size()); });
        case TTM_ENUMTOOLSA:
            return WithWindow(hwnd, [&](Window& w, Notify*) -> LRESULT {
                if (!info || info->cbSize < TTTOOLINFOA_V1_SIZE || wParam >= w.tools.size()) return FALSE;
                FillToolInfo(w.tools[wParam], info);
                return TRUE;
            });
        case TTM_GETTOOLINFOA:
            return WithWindow(hwnd, [&](Window& w, Notify*) -> LRESULT {
                if (!info || info->cbSize < TTTOOLINFOA_V1_SIZE) return FALSE;
                for (const Tool& tool : w.tools) {
                    if (tool.hwnd == info->hwnd && tool.id == info->uId) {
                        FillToolInfo(tool, info);
                        return TRUE;
                    }
                }
                return FALSE;
            });
        case TTM_SETMAXTIPWIDTH:
            return WithWindow(hwnd, [&](Window& w, Notify*) -> LRESULT {
                const int old = w.maxTipWidth;
                w.maxTipWidth = static_cast<int>(lParam);
                return old;
            });
        case TTM_GETMAXTIPWIDTH:
            return WithWindow(hwnd, [](Window& w, Notify*) -> LRESULT { return w.maxTipWidth; });
        case TTM_ACTIVATE:
        case TTM_SETDELAYTIME:
            return 0;
        default:
            return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

}  // namespace sim::detail::user

using namespace sim::detail::user;

SIM_API BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
    if (!picce || picce->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(Ui().mutex);
    Ui().commonControls |= picce->dwICC;
    return TRUE;
}

SIM_API void InitCommonControls(void) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    Ui().commonControls |= ICC_WIN95_CLASSES;
}

namespace sim {

SIM_CONTROL std::vector<ToolRecord> Tools(HWND tooltip) {
    std::lock_guard<std::mutex> lock(Ui().mutex);
    std::vector<ToolRecord> records;
    const Window* window = FindLocked(tooltip);
    if (!window) return records;
    for (const Tool& tool : window->tools) {
        records.push_back(ToolRecord{tool.cbSize, tool.flags, tool.hwnd, tool.id, tool.hinst, tool.text, tool.callback,
                                     tool.resourceId});
    }
    return records;
}

}  // namespace sim
