// The Win32 the dialog scripts run against: the real one (Windows, Wine) or
// sim's. The scripts use only what both provide.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <commctrl.h>
#else
#include <sim/win32.h>
#endif
