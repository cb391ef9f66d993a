// The status window: a modeless dialog that shows the engine's state, repainted
// every 20 ms by a timer.
//
// The window lives on the thread that opened it (the host's window thread);
// the engine may be torn down on another one. So the window does not find its
// engine through a global: it keeps a StatusLink, which the engine's teardown
// cuts under g_srwStatus before anything of the engine goes away. The window
// reads the engine only under that lock, and only to take a StatusView; it
// draws outside the lock.
#include <cstdarg>
#include <cstdio>
#include <new>

#include "diag/status.h"
#include "engine/kscore.h"
#include "frame/tracelog.h"
#include "res/resource.h"

struct StatusLink {
    KSCore* pCore;        // none once the engine's teardown cut the link
    bool bOwnedByWindow;  // the window frees the link when it goes; set once it was created
};

namespace {

// Guards every StatusLink's pCore and every engine's m_hStatusWnd and
// m_pStatusLink. Static and never deleted: a window may outlive its engine.
SRWLOCK g_srwStatus = SRWLOCK_INIT;

class StatusLock {
public:
    StatusLock() { AcquireSRWLockExclusive(&g_srwStatus); }
    ~StatusLock() { ReleaseSRWLockExclusive(&g_srwStatus); }
    StatusLock(const StatusLock&) = delete;
    StatusLock& operator=(const StatusLock&) = delete;
};

constexpr UINT_PTR kTimerId = 1;
constexpr UINT kTimerPeriodMs = 20;

StatusLink* LinkOf(HWND hWnd) { return reinterpret_cast<StatusLink*>(GetWindowLongPtrA(hWnd, DWLP_USER)); }

// Formats into a buffer of 256 characters and draws the text at x, y.
void DrawTextLine(HDC hdc, int x, int y, const char* pszFormat, ...) {
    char szText[256];
    va_list args;
    va_start(args, pszFormat);
    const int n = vsnprintf(szText, sizeof(szText), pszFormat, args);
    va_end(args);
    if (n < 0) return;
    const int nLength = n < static_cast<int>(sizeof(szText)) ? n : static_cast<int>(sizeof(szText)) - 1;
    TextOutA(hdc, x, y, szText, nLength);
}

// The width in pixels of the formatted text; 0 when it cannot be measured.
int MeasureText(HDC hdc, const char* pszFormat, ...) {
    char szText[256];
    va_list args;
    va_start(args, pszFormat);
    const int n = vsnprintf(szText, sizeof(szText), pszFormat, args);
    va_end(args);
    if (n < 0) return 0;
    const int nLength = n < static_cast<int>(sizeof(szText)) ? n : static_cast<int>(sizeof(szText)) - 1;
    SIZE size = {0, 0};
    if (!GetTextExtentPoint32A(hdc, szText, nLength, &size)) return 0;
    return size.cx;
}

// Fills the rectangle when it is not empty; 1 when it filled.
int FillBar(int nLeft, int nRight, int nTop, int nBottom, HDC hdc, HBRUSH hBrush) {
    if (nLeft >= nRight || nTop >= nBottom) return 0;
    RECT rect = {nLeft, nTop, nRight, nBottom};
    FillRect(hdc, &rect, hBrush);
    return 1;
}

double Milliseconds(int32_t cb, uint32_t nAvgBytesPerSec) {
    if (nAvgBytesPerSec == 0) return 0.0;
    return static_cast<double>(cb) / static_cast<double>(nAvgBytesPerSec) * 1000.0;
}

// The fill level in percent, 0 to 100 whatever the values (64-bit product).
int UsagePercent(int32_t cbFill, int32_t cbInput) {
    if (cbInput <= 0) return 0;
    int64_t p = static_cast<int64_t>(cbFill) * 100 / cbInput;
    if (p < 0) p = 0;
    if (p > 100) p = 100;
    return static_cast<int>(p);
}

}  // namespace

void KSCore::OpenDiagnosticWindow() {
    TraceLog::Write(1, "OpenDiagnosticWindow - current thread (%d)", static_cast<int>(GetCurrentThreadId()));
    {
        StatusLock lock;
        if (m_hStatusWnd) return;
    }
    StatusLink* pLink = new (std::nothrow) StatusLink{this, false};
    if (!pLink) return;
    // The window gets its link with its creation; a window that failed to be
    // created has not taken it.
    HWND hWnd = CreateDialogParamA(m_hInstance, MAKEINTRESOURCEA(IDD_STATUS), nullptr, StatusDialogProc,
                                   reinterpret_cast<LPARAM>(pLink));
    if (!hWnd) {
        delete pLink;
        return;
    }
    {
        StatusLock lock;
        pLink->bOwnedByWindow = true;
        m_hStatusWnd = hWnd;
        m_pStatusLink = pLink;
    }
    ShowWindow(hWnd, SW_RESTORE);
}

void KSCore::CloseDiagnosticWindow() {
    HWND hWnd = nullptr;
    {
        StatusLock lock;
        if (m_pStatusLink) m_pStatusLink->pCore = nullptr;
        m_pStatusLink = nullptr;
        hWnd = m_hStatusWnd;
        m_hStatusWnd = nullptr;
    }
    if (!hWnd) return;
    // A window can be destroyed only by its own thread; any other thread asks
    // it to close itself, and never waits for it (that thread may be waiting
    // for this one).
    if (GetWindowThreadProcessId(hWnd, nullptr) == GetCurrentThreadId()) {
        DestroyWindow(hWnd);
    } else {
        PostMessageA(hWnd, WM_CLOSE, 0, 0);
    }
}

KSCore::StatusView KSCore::ReadStatus() const {
    StatusView view = {};
    view.bOpen = m_nMode != 0;
    view.bSleeping = m_bSleeping;
    view.cbInput = m_cbInput;
    view.cbFill = m_cbFill;
    view.cbPacket = m_cbPacket;
    view.nPackets = m_nPackets;
    view.nAvgBytesPerSec = m_cbPerSecond;
    view.nSamplesPerSec = m_nShownRate;
    view.nBits = m_nShownBits;
    view.nChannels = m_nShownChannels;
    view.bCyclic = m_bCyclic != 0;
    view.cbCyclic = m_Cyclic.cbShownSize;
    view.nNotifications = m_Cyclic.nShownNotifications;
    view.cbAhead = m_Cyclic.cbShownAhead;
    if (view.nPackets < 0) view.nPackets = 0;
    if (view.nPackets > kMaxPackets) view.nPackets = kMaxPackets;
    for (int i = 0; i < view.nPackets; ++i) {
        // A zero time-out leaves the manual-reset completion event as it is.
        // Before the first open no packet's event has been set yet.
        view.abFree[i] = !view.bOpen ||
                         (m_phEvents && m_phEvents[1 + i] && WaitForSingleObject(m_phEvents[1 + i], 0) == WAIT_OBJECT_0);
    }
    return view;
}

void KSCore::PaintStatus(HWND hWnd, HDC hdc) const { DrawStatus(hWnd, hdc, ReadStatus()); }

void KSCore::DrawStatus(HWND hWnd, HDC hdc, const StatusView& view) {
    RECT client = {0, 0, 0, 0};
    if (!GetClientRect(hWnd, &client)) return;
    const int nWidth = client.right - client.left;
    const int nHeight = client.bottom - client.top;

    HDC hdcMem = CreateCompatibleDC(hdc);
    if (!hdcMem) return;
    // Compatible with the paint's DC: one made compatible with the fresh
    // memory DC would be monochrome and lose the bars' colours.
    HBITMAP hBitmap = CreateCompatibleBitmap(hdc, nWidth, nHeight);
    if (!hBitmap) {
        DeleteDC(hdcMem);
        return;
    }
    HGDIOBJ hOldBitmap = SelectObject(hdcMem, hBitmap);

    HBRUSH hFace = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    if (hFace) {
        FillRect(hdcMem, &client, hFace);
        DeleteObject(hFace);
    }
    HBRUSH hGreen = CreateSolidBrush(RGB(0, 255, 0));
    HBRUSH hGrey = CreateSolidBrush(RGB(160, 160, 160));
    SetBkMode(hdcMem, TRANSPARENT);

    DrawTextLine(hdcMem, 20, 20, "Player Thread State: %s",
                 !view.bOpen ? "IDLE" : view.bSleeping ? "SLEEPING" : "AWAKE");
    DrawTextLine(hdcMem, 20, 60, "Input Buffer:");
    DrawTextLine(hdcMem, 20, 80, "Size: %d bytes (%.1fmS)", static_cast<int>(view.cbInput),
                 view.cbInput ? Milliseconds(view.cbInput, view.nAvgBytesPerSec) : 0.0);
    if (view.cbInput != 0) {
        DrawTextLine(hdcMem, 20, 100, "Usage:");
        const int w = MeasureText(hdcMem, "Usage:");
        const int p = UsagePercent(view.cbFill, view.cbInput);
        if (hGrey) FillBar(w + 30, w + 230, 100, 120, hdcMem, hGrey);
        if (hGreen) FillBar(w + 30, w + 30 + 2 * p, 100, 120, hdcMem, hGreen);
        const int t = MeasureText(hdcMem, "%d%%", p);
        DrawTextLine(hdcMem, w + 130 - (t >> 1), 100, "%d%%", p);
    }
    int y = 0;
    if (view.bCyclic) {
        // The driver's cyclic buffer and how far the audio reaches ahead of
        // what the device plays.
        const int32_t cbCyclic = static_cast<int32_t>(view.cbCyclic);
        const int32_t cbAhead = static_cast<int32_t>(view.cbAhead);
        DrawTextLine(hdcMem, 20, 140, "Cyclic Buffer:");
        DrawTextLine(hdcMem, 20, 160, "Size: %d bytes (%.1fmS)", static_cast<int>(cbCyclic),
                     Milliseconds(cbCyclic, view.nAvgBytesPerSec));
        if (view.nNotifications != 0) {
            DrawTextLine(hdcMem, 20, 180, "Notifications: %d per cycle", static_cast<int>(view.nNotifications));
        } else {
            DrawTextLine(hdcMem, 20, 180, "Notifications: none (position polled)");
        }
        DrawTextLine(hdcMem, 20, 200, "Ahead:");
        const int w = MeasureText(hdcMem, "Ahead:");
        const int p = UsagePercent(cbAhead, cbCyclic);
        if (cbCyclic != 0) {
            if (hGrey) FillBar(w + 30, w + 230, 200, 220, hdcMem, hGrey);
            if (hGreen) FillBar(w + 30, w + 30 + 2 * p, 200, 220, hdcMem, hGreen);
            const int t = MeasureText(hdcMem, "%d%%", p);
            DrawTextLine(hdcMem, w + 130 - (t >> 1), 200, "%d%%", p);
        }
        DrawTextLine(hdcMem, 20, 220, "%d bytes (%.1fmS) of the device", static_cast<int>(cbAhead),
                     Milliseconds(cbAhead, view.nAvgBytesPerSec));
        y = 240;
    } else {
        DrawTextLine(hdcMem, 20, 140, "Output Buffers:");
        DrawTextLine(hdcMem, 20, 160, "Size: %d bytes (%.1fmS x %d)", static_cast<int>(view.cbPacket),
                     Milliseconds(view.cbPacket, view.nAvgBytesPerSec), static_cast<int>(view.nPackets));
        for (int i = 0; i < view.nPackets; ++i) {
            DrawTextLine(hdcMem, 20, 180 + 20 * i, "%d : %s", i, view.abFree[i] ? "FREE" : "IN USE");
        }
        y = 180 + 20 * view.nPackets;
    }
    DrawTextLine(hdcMem, 20, y + 20, "Output Format:");
    DrawTextLine(hdcMem, 20, y + 40, "Frequency: %dHz", static_cast<int>(view.nSamplesPerSec));
    DrawTextLine(hdcMem, 20, y + 60, "Sample Size: %d bits", static_cast<int>(view.nBits));
    DrawTextLine(hdcMem, 20, y + 80, "Number of Channels: %d", static_cast<int>(view.nChannels));

    BitBlt(hdc, 0, 0, nWidth, nHeight, hdcMem, 0, 0, SRCCOPY);

    SelectObject(hdcMem, hOldBitmap);
    DeleteObject(hBitmap);
    if (hGreen) DeleteObject(hGreen);
    if (hGrey) DeleteObject(hGrey);
    DeleteDC(hdcMem);
}

INT_PTR CALLBACK StatusDialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    case WM_INITDIALOG:
        SetWindowLongPtrA(hWnd, DWLP_USER, lParam);
        break;
    case WM_SHOWWINDOW:
        SetTimer(hWnd, kTimerId, kTimerPeriodMs, StatusTimerProc);
        break;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hWnd, &ps);
        if (!hdc) break;
        bool bHaveEngine = false;
        KSCore::StatusView view = {};
        {
            StatusLock lock;
            StatusLink* pLink = LinkOf(hWnd);
            if (pLink && pLink->pCore) {
                view = pLink->pCore->ReadStatus();
                bHaveEngine = true;
            }
        }
        // A window whose engine is gone has been asked to close; it draws
        // nothing more.
        if (bHaveEngine) KSCore::DrawStatus(hWnd, hdc, view);
        EndPaint(hWnd, &ps);
        break;
    }
    case WM_CLOSE:
        DestroyWindow(hWnd);
        break;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL) DestroyWindow(hWnd);
        break;
    case WM_DESTROY: {
        KillTimer(hWnd, kTimerId);
        StatusLock lock;
        StatusLink* pLink = LinkOf(hWnd);
        // Only the engine's own window clears its handle: a newer window (or
        // none) stays as it is.
        if (pLink && pLink->pCore && pLink->pCore->m_hStatusWnd == hWnd) {
            pLink->pCore->m_hStatusWnd = nullptr;
            pLink->pCore->m_pStatusLink = nullptr;
        }
        break;
    }
    case WM_NCDESTROY: {
        StatusLink* pLink = nullptr;
        {
            StatusLock lock;
            pLink = LinkOf(hWnd);
            if (pLink && !pLink->bOwnedByWindow) pLink = nullptr;
            SetWindowLongPtrA(hWnd, DWLP_USER, 0);
        }
        delete pLink;
        break;
    }
    default:
        break;
    }
    return FALSE;
}

void CALLBACK StatusTimerProc(HWND hWnd, UINT, UINT_PTR idEvent, DWORD) {
    // The timer's own window, never "the engine's": that may be none.
    if (idEvent == kTimerId) InvalidateRect(hWnd, nullptr, FALSE);
}
