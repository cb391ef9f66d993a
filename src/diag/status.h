// The status window's dialog procedure and timer callback; the window itself
// is opened by KSCore::OpenDiagnosticWindow.
#pragma once

#include "platform/platform.h"

// Returns FALSE for every message.
INT_PTR CALLBACK StatusDialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
// Timer 1 repaints the window it belongs to.
void CALLBACK StatusTimerProc(HWND hWnd, UINT uMsg, UINT_PTR idEvent, DWORD dwTime);
