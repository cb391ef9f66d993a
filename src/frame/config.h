// The configuration dialog (template 101), its tooltips and the list of output
// devices it offers.
//
// Overview: Configure shows the dialog modally on the host's thread. It edits
// working copies of the three sizes and stores everything only on OK (or the
// defaults on Defaults); the next open re-creates the engine when anything
// changed. The device list is a snapshot of the engine's enumeration, taken at
// initialise and freed at quit; its texts are copies, so it outlives engines.
//
// Threading: everything here runs on the host's thread that calls initialise,
// configure and quit. Settings are written without a lock (see settings.h).
#pragma once

#include <cstdint>

#include "platform/platform.h"

class CKsEnumFilters;

INT_PTR CALLBACK ConfigDialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

// Owns the plug-in's tooltip window.
class TooltipWindow {
public:
    explicit TooltipWindow(HINSTANCE hInstance);
    ~TooltipWindow();
    TooltipWindow(const TooltipWindow&) = delete;
    TooltipWindow& operator=(const TooltipWindow&) = delete;

    // Gives the control its tip; TRUE. Without a tooltip window, or from a
    // thread other than the one that made it, nothing happens.
    BOOL AddTool(HWND hControl, const char* pszText);
    // The platform's answer to removing the control's tip.
    LRESULT RemoveTool(HWND hControl);

    HWND m_hWnd;  // none when it could not be created
    HINSTANCE m_hInstance;

private:
    bool Reachable() const;
};

extern TooltipWindow* g_pTooltipWindow;

// The track bars' choices until OK stores them.
extern int32_t g_cbPendingInput;
extern int32_t g_cbPendingPacket;
extern int32_t g_nPendingPackets;

struct OutputDeviceEntry {
    // Copies both texts; the entry joins the list only when both copies were
    // made (see Linked), so the list never holds an entry without its texts.
    OutputDeviceEntry(const char* pszName, const char* pszPath);
    ~OutputDeviceEntry();
    OutputDeviceEntry(const OutputDeviceEntry&) = delete;
    OutputDeviceEntry& operator=(const OutputDeviceEntry&) = delete;
    bool Linked() const { return name != nullptr && path != nullptr; }

    OutputDeviceEntry* next;
    OutputDeviceEntry* prev;
    char* name;  // friendly name, shown to the user
    char* path;  // device interface path, stored in output_device
};

// The list's first entry, or none.
OutputDeviceEntry* OutputDeviceListHead();
// Builds the list from the enumeration (none gives an empty list); returns its head.
OutputDeviceEntry* BuildOutputDeviceList(CKsEnumFilters* pEnumFilters);
void FreeOutputDeviceList();
