// The configuration dialog, its tooltips and its device list.
#include "frame/config.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "frame/out_quarrow.h"
#include "frame/settings.h"
#include "frame/tracelog.h"
#include "ks/enum.h"
#include "ks/filter.h"
#include "res/resource.h"

TooltipWindow* g_pTooltipWindow = nullptr;
int32_t g_cbPendingInput = 0;
int32_t g_cbPendingPacket = 0;
int32_t g_nPendingPackets = 0;

namespace {

OutputDeviceEntry* g_pDeviceHead = nullptr;
OutputDeviceEntry* g_pDeviceTail = nullptr;

const int32_t kInputSizes[] = {16384, 32768, 65536, 131072};
const int32_t kPacketSizes[] = {8192, 16384, 32768};

struct Tip {
    int nId;
    const char* pszText;
};
const Tip kTips[] = {
    {IDC_DEVICE_LIST, "Choose the output device you wish to stream to"},
    {IDC_VOLUME,
     "If checked the WinAmp volume control will work although, if outputting to SPDIF having the volume set to any "
     "value other than 100% will cause the bitstream to be modified"},
    {IDC_GAPLESS, "If checked, playback will not be interrupted between tracks"},
    {IDC_DEFAULTS, "Restores the default configuration"},
    {IDOK, "Accepts and applies the new settings"},
    {IDCANCEL, "Disregards the new settings"},
    {IDC_LOG_VOLUME, "Makes it easier to finely adjust low volume levels"},
    {IDC_LOGGING, "Activates diagnostic logging. Diagnostic information is output to \"quarrow.txt\""},
};

// A dialog's DWLP_USER holds this once it was initialised: the dialog may be
// hidden and shown again, and initialising twice would register the tips and
// list the devices twice.
constexpr LONG_PTR kInitialised = 1;

char* CopyText(const char* pszText) {
    const size_t cb = strlen(pszText) + 1;
    char* pszCopy = new (std::nothrow) char[cb];
    if (pszCopy) memcpy(pszCopy, pszText, cb);
    return pszCopy;
}

int IndexOf(const int32_t* pValues, int nCount, int32_t value) {
    for (int i = 0; i < nCount; ++i) {
        if (pValues[i] == value) return i;
    }
    return 0;
}

void SetKbLabel(HWND hDlg, int nId, int32_t cb) {
    char szText[32];
    snprintf(szText, sizeof(szText), "%dKB", static_cast<int>(cb / 1024));
    SetDlgItemTextA(hDlg, nId, szText);
}

void SetCountLabel(HWND hDlg, int nId, int32_t n) {
    char szText[32];
    snprintf(szText, sizeof(szText), "%d", static_cast<int>(n));
    SetDlgItemTextA(hDlg, nId, szText);
}

void SetCheck(HWND hDlg, int nId, int32_t value) {
    SendDlgItemMessageA(hDlg, nId, BM_SETCHECK, value ? BST_CHECKED : BST_UNCHECKED, 0);
}

int32_t GetCheck(HWND hDlg, int nId) {
    return (SendDlgItemMessageA(hDlg, nId, BM_GETSTATE, 0, 0) & BST_CHECKED) ? 1 : 0;
}

void InitialiseDialog(HWND hDlg, PluginSettings* pSettings) {
    if (g_pTooltipWindow) {
        for (const Tip& tip : kTips) g_pTooltipWindow->AddTool(GetDlgItem(hDlg, tip.nId), tip.pszText);
    }

    HWND hList = GetDlgItem(hDlg, IDC_DEVICE_LIST);
    for (OutputDeviceEntry* pEntry = g_pDeviceHead; pEntry; pEntry = pEntry->next) {
        const LRESULT index = SendMessageA(hList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(pEntry->name));
        // A failed add gives a negative index, and item data set at -1 would
        // land on every line.
        if (index < 0) continue;
        if (pSettings->output_device[0] == '\0' && index == 0) {
            SendMessageA(hList, LB_SETCURSEL, 0, 0);
        } else if (strcmp(pEntry->path, pSettings->output_device) == 0) {
            SendMessageA(hList, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
        }
        SendMessageA(hList, LB_SETITEMDATA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(pEntry->path));
    }

    // Centred on the primary screen.
    RECT rect;
    if (GetWindowRect(hDlg, &rect)) {
        const int x = (GetSystemMetrics(SM_CXSCREEN) - (rect.right - rect.left)) >> 1;
        const int y = (GetSystemMetrics(SM_CYSCREEN) - (rect.bottom - rect.top)) >> 1;
        SetWindowPos(hDlg, HWND_TOP, x, y, 0, 0, SWP_NOSIZE);
    }

    SetCheck(hDlg, IDC_VOLUME, pSettings->volume_enabled);
    SetCheck(hDlg, IDC_GAPLESS, pSettings->gapless_enabled);
    SetCheck(hDlg, IDC_LOG_VOLUME, pSettings->logarithmic_volume);
    SetCheck(hDlg, IDC_LOGGING, pSettings->logging_enabled);

    g_cbPendingInput = pSettings->input_buffer_size;
    SendDlgItemMessageA(hDlg, IDC_INPUT_BAR, TBM_SETRANGE, FALSE, MAKELPARAM(0, 3));
    SendDlgItemMessageA(hDlg, IDC_INPUT_BAR, TBM_SETPOS, TRUE, IndexOf(kInputSizes, 4, g_cbPendingInput));
    SetKbLabel(hDlg, IDC_INPUT_LABEL, g_cbPendingInput);

    g_cbPendingPacket = pSettings->output_buffer_size;
    SendDlgItemMessageA(hDlg, IDC_PACKET_BAR, TBM_SETRANGE, FALSE, MAKELPARAM(0, 2));
    SendDlgItemMessageA(hDlg, IDC_PACKET_BAR, TBM_SETPOS, TRUE, IndexOf(kPacketSizes, 3, g_cbPendingPacket));
    SetKbLabel(hDlg, IDC_PACKET_LABEL, g_cbPendingPacket);

    g_nPendingPackets = pSettings->output_buffer_cnt;
    SendDlgItemMessageA(hDlg, IDC_COUNT_BAR, TBM_SETRANGE, FALSE, MAKELPARAM(2, 8));
    SendDlgItemMessageA(hDlg, IDC_COUNT_BAR, TBM_SETPOS, TRUE, g_nPendingPackets);
    SetCountLabel(hDlg, IDC_COUNT_LABEL, g_nPendingPackets);
}

void TrackBarChanged(HWND hDlg, WPARAM wParam, HWND hBar) {
    const bool bInput = hBar == GetDlgItem(hDlg, IDC_INPUT_BAR);
    const bool bPacket = !bInput && hBar == GetDlgItem(hDlg, IDC_PACKET_BAR);
    const bool bCount = !bInput && !bPacket && hBar == GetDlgItem(hDlg, IDC_COUNT_BAR);
    if (!bInput && !bPacket && !bCount) return;
    if (LOWORD(wParam) > TB_ENDTRACK) {
        TraceLog::Write(1, "Unknown message");
        return;
    }
    const LRESULT position = SendMessageA(hBar, TBM_GETPOS, 0, 0);
    if (bInput) {
        const uint32_t i = static_cast<uint32_t>(position) > 3 ? 3 : static_cast<uint32_t>(position);
        g_cbPendingInput = kInputSizes[i];
        SetKbLabel(hDlg, IDC_INPUT_LABEL, g_cbPendingInput);
    } else if (bPacket) {
        const uint32_t i = static_cast<uint32_t>(position) > 2 ? 2 : static_cast<uint32_t>(position);
        g_cbPendingPacket = kPacketSizes[i];
        SetKbLabel(hDlg, IDC_PACKET_LABEL, g_cbPendingPacket);
    } else {
        g_nPendingPackets = static_cast<int32_t>(position);
        SetCountLabel(hDlg, IDC_COUNT_LABEL, g_nPendingPackets);
    }
}

// Stores `value` and says whether it changed.
bool Store(std::atomic<int32_t>& setting, int32_t value) {
    if (setting == value) return false;
    setting = value;
    return true;
}

void AcceptSettings(HWND hDlg) {
    PluginSettings* pSettings = g_pSettings;
    if (!pSettings) {
        EndDialog(hDlg, 0);
        return;
    }
    // Everything is read before the warning box: its message loop may run
    // code that closes the dialog or quits the plug-in, which frees the
    // device texts the list box points to.
    char szDevice[PluginSettings::kPathSize];
    bool bHaveDevice = false;
    HWND hList = GetDlgItem(hDlg, IDC_DEVICE_LIST);
    const LRESULT selected = SendMessageA(hList, LB_GETCURSEL, 0, 0);
    if (selected >= 0) {
        const LRESULT data = SendMessageA(hList, LB_GETITEMDATA, static_cast<WPARAM>(selected), 0);
        if (data != LB_ERR && data != 0) {
            snprintf(szDevice, sizeof(szDevice), "%s", reinterpret_cast<const char*>(data));
            bHaveDevice = true;
        }
    }
    const int32_t bVolume = GetCheck(hDlg, IDC_VOLUME);
    const int32_t bGapless = GetCheck(hDlg, IDC_GAPLESS);
    const int32_t bLogVolume = GetCheck(hDlg, IDC_LOG_VOLUME);
    const int32_t bLogging = GetCheck(hDlg, IDC_LOGGING);
    int32_t cbInput = g_cbPendingInput;
    const int32_t cbPacket = g_cbPendingPacket;
    const int32_t nPackets = g_nPendingPackets;

    if (cbInput <= cbPacket) {
        MessageBoxA(hDlg, "The input buffer MUST be larger than output buffer.\nThis has been corrected.", "Warning!",
                    MB_OK);
        cbInput = cbPacket * 2;
        g_cbPendingInput = cbInput;
        // The dialog or the plug-in went away while the box was up: nothing
        // is stored, and a dialog still there has nothing left to edit.
        if (!IsWindow(hDlg)) return;
        if (g_pSettings != pSettings) {
            EndDialog(hDlg, 0);
            return;
        }
    }

    bool bChanged = false;
    if (bHaveDevice && strcmp(szDevice, pSettings->output_device) != 0) {
        snprintf(pSettings->output_device, sizeof(pSettings->output_device), "%s", szDevice);
        bChanged = true;
    }
    bChanged |= Store(pSettings->volume_enabled, bVolume);
    bChanged |= Store(pSettings->gapless_enabled, bGapless);
    bChanged |= Store(pSettings->input_buffer_size, cbInput);
    bChanged |= Store(pSettings->output_buffer_size, cbPacket);
    bChanged |= Store(pSettings->output_buffer_cnt, nPackets);
    if (Store(pSettings->logarithmic_volume, bLogVolume)) {
        bChanged = true;
        ApplyHostVolume(g_nHostVolume);
    }
    if (Store(pSettings->logging_enabled, bLogging)) {
        bChanged = true;
        TraceLog::SetEnabled(bLogging);
    }
    pSettings->Save();
    // Set once, after every store: an open that takes the flag reads the new
    // values.
    if (bChanged) g_bSettingsChanged = 1;
    EndDialog(hDlg, 0);
}

void RestoreDefaults(HWND hDlg) {
    if (g_pSettings) {
        g_pSettings->SetDefaults();
        g_pSettings->Save();
        g_bSettingsChanged = 1;
    }
    EndDialog(hDlg, 0);
}

}  // namespace

INT_PTR CALLBACK ConfigDialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    case WM_SHOWWINDOW:
        if (GetWindowLongPtrA(hDlg, DWLP_USER) != kInitialised && g_pSettings) {
            SetWindowLongPtrA(hDlg, DWLP_USER, kInitialised);
            InitialiseDialog(hDlg, g_pSettings);
        }
        return TRUE;
    case WM_HSCROLL:
        TrackBarChanged(hDlg, wParam, reinterpret_cast<HWND>(lParam));
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            AcceptSettings(hDlg);
            return TRUE;
        case IDCANCEL:
            EndDialog(hDlg, 0);
            return TRUE;
        case IDC_DEFAULTS:
            RestoreDefaults(hDlg);
            return TRUE;
        case IDC_OPEN_STATUS:
            OpenStatusWindow();
            return TRUE;
        default:
            return FALSE;
        }
    case WM_DESTROY:
        if (g_pTooltipWindow) {
            for (const Tip& tip : kTips) g_pTooltipWindow->RemoveTool(GetDlgItem(hDlg, tip.nId));
        }
        return FALSE;
    default:
        return FALSE;
    }
}

TooltipWindow::TooltipWindow(HINSTANCE hInstance) : m_hWnd(nullptr), m_hInstance(hInstance) {
    m_hWnd = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, hInstance,
                             nullptr);
    if (!m_hWnd) {
        TraceLog::Write(1, "Tooltip window could not be created (error %lu)", static_cast<unsigned long>(GetLastError()));
        return;
    }
    SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

TooltipWindow::~TooltipWindow() {
    if (m_hWnd) DestroyWindow(m_hWnd);
}

bool TooltipWindow::Reachable() const {
    // The tooltip window belongs to initialise's thread. From another thread
    // a message to it would wait until that thread takes messages, which it
    // may never do while this one waits: the tips are left out instead.
    return m_hWnd && GetWindowThreadProcessId(m_hWnd, nullptr) == GetCurrentThreadId();
}

BOOL TooltipWindow::AddTool(HWND hControl, const char* pszText) {
    if (!Reachable()) return TRUE;
    TOOLINFOA ti;
    memset(&ti, 0, sizeof(ti));
    ti.cbSize = TTTOOLINFOA_V2_SIZE;
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = nullptr;
    ti.uId = reinterpret_cast<UINT_PTR>(hControl);
    ti.hinst = m_hInstance;
    ti.lpszText = const_cast<char*>(pszText);
    SendMessageA(m_hWnd, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
    return TRUE;
}

LRESULT TooltipWindow::RemoveTool(HWND hControl) {
    if (!Reachable()) return 0;
    TOOLINFOA ti;
    memset(&ti, 0, sizeof(ti));
    ti.cbSize = TTTOOLINFOA_V2_SIZE;
    ti.uFlags = TTF_IDISHWND;
    ti.hwnd = nullptr;
    ti.uId = reinterpret_cast<UINT_PTR>(hControl);
    ti.hinst = m_hInstance;
    return SendMessageA(m_hWnd, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
}

OutputDeviceEntry::OutputDeviceEntry(const char* pszName, const char* pszPath)
    : next(nullptr), prev(nullptr), name(CopyText(pszName)), path(CopyText(pszPath)) {
    if (!Linked()) return;
    prev = g_pDeviceTail;
    if (g_pDeviceTail) {
        g_pDeviceTail->next = this;
    } else {
        g_pDeviceHead = this;
    }
    g_pDeviceTail = this;
}

OutputDeviceEntry::~OutputDeviceEntry() {
    delete[] name;
    delete[] path;
}

OutputDeviceEntry* OutputDeviceListHead() { return g_pDeviceHead; }

OutputDeviceEntry* BuildOutputDeviceList(CKsEnumFilters* pEnumFilters) {
    g_pDeviceHead = nullptr;
    g_pDeviceTail = nullptr;
    if (!pEnumFilters) return nullptr;
    for (TListItem<CKsFilter>* pItem = pEnumFilters->m_listEnumeratedFilters.m_pHead; pItem && pItem->pData;
         pItem = pItem->pNext) {
        OutputDeviceEntry* pEntry =
            new (std::nothrow) OutputDeviceEntry(pItem->pData->m_szFriendlyName, pItem->pData->m_szFilterName);
        // An entry without its texts is left out.
        if (pEntry && !pEntry->Linked()) delete pEntry;
    }
    return g_pDeviceHead;
}

void FreeOutputDeviceList() {
    while (g_pDeviceHead) {
        OutputDeviceEntry* pEntry = g_pDeviceHead;
        g_pDeviceHead = pEntry->next;
        if (g_pDeviceHead) {
            g_pDeviceHead->prev = nullptr;
        } else {
            g_pDeviceTail = nullptr;
        }
        delete pEntry;
    }
}
