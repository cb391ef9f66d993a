// The module record and its entry points: a thin layer over the engine.
#include "frame/out_quarrow.h"

#include <cstdio>
#include <new>

#include "engine/kscore.h"
#include "frame/config.h"
#include "frame/settings.h"
#include "frame/tracelog.h"
#include "res/resource.h"

PluginSettings* g_pSettings = nullptr;
std::atomic<KSCore*> g_pCore{nullptr};
std::atomic<int32_t> g_bSettingsChanged{0};
std::atomic<int32_t> g_nHostVolume{255};
std::atomic<int32_t> g_nTimeOffset{0};
int32_t g_LogVolumeTable[256];

namespace {

const char kAboutText[] =
    "Quarrow Plugin v3.62 (x86)\n"
    "Copyright (c) 2026 the Quarrow developers\n"
    "\n"
    "Contains portions of code designed\n"
    "and written by the Quarrow developers\n"
    "\n"
    "Compiled on " __DATE__ "\n";

// The square of i/255, scaled back to 0..255 and truncated.
void BuildLogVolumeTable() {
    for (int32_t i = 0; i < 256; ++i) g_LogVolumeTable[i] = i * i / 255;
}

// A new engine, or none when it could not get its ring, packets, events or
// thread: the entry points then answer as a closed output does.
KSCore* CreateEngine(const OutModule& module) {
    KSCore* pCore = new (std::nothrow) KSCore(module.hMainWindow, module.hDllInstance, g_pSettings);
    if (pCore && !pCore->Constructed()) {
        KSCore::Destroy(pCore);
        pCore = nullptr;
    }
    if (!pCore) TraceLog::Write(1, "Failed to construct KSCore");
    return pCore;
}

// The host may call the entry points from several threads, while another one
// replaces or destroys the engine. Every entry point that talks to the engine
// holds an EngineUse for the call; a replacement bars new uses, waits until the
// current ones have left (each returns in bounded time) and only then touches
// the engine.
constexpr int32_t kReplacing = 0x40000000;
std::atomic<int32_t> g_nEngineUses{0};  // uses in progress, plus kReplacing while barred

class EngineUse {
public:
    EngineUse() {
        if (g_nEngineUses.fetch_add(1) & kReplacing) {
            g_nEngineUses.fetch_sub(1);
            return;
        }
        m_bHeld = true;
        m_pCore = g_pCore;
    }
    ~EngineUse() {
        if (m_bHeld) g_nEngineUses.fetch_sub(1);
    }
    EngineUse(const EngineUse&) = delete;
    EngineUse& operator=(const EngineUse&) = delete;
    // The engine, or none while there is none or it is being replaced.
    KSCore* get() const { return m_pCore; }

private:
    bool m_bHeld = false;
    KSCore* m_pCore = nullptr;
};

// Bars new uses and waits for the current ones to leave; one replacement at a
// time. The caller must hold no EngineUse.
void BeginReplacement() {
    for (;;) {
        int32_t n = g_nEngineUses.load();
        if (!(n & kReplacing) && g_nEngineUses.compare_exchange_weak(n, n | kReplacing)) break;
        Sleep(1);
    }
    while (g_nEngineUses.load() != kReplacing) Sleep(1);
}

void EndReplacement() { g_nEngineUses.fetch_and(~kReplacing); }

void __cdecl Configure(HWND hwndParent) {
    // Before initialise (or after quit) there are no settings to show.
    if (!g_pSettings) return;
    const INT_PTR result = DialogBoxParamA(winampGetOutModule()->hDllInstance, MAKEINTRESOURCEA(IDD_CONFIG), hwndParent,
                                           ConfigDialogProc, 0);
    if (result == -1) {
        const DWORD dwError = GetLastError();
        TraceLog::Write(1, "The settings dialog could not be opened (error %lu)", static_cast<unsigned long>(dwError));
        MessageBoxA(hwndParent, "The settings dialog could not be opened.", "Quarrow", MB_OK | MB_ICONERROR);
    }
}

void __cdecl About(HWND hwndParent) { MessageBoxA(hwndParent, kAboutText, "About", MB_OK); }

void __cdecl Init() {
    if (g_pSettings) return;  // already initialised
    g_pSettings = new (std::nothrow) PluginSettings;
    TraceLog::Open();
    TraceLog::SetEnabled(g_pSettings && g_pSettings->logging_enabled ? 1 : 0);
    TraceLog::Write(1, "Quarrow Plugin v3.62 (x86) Diagnostic log\n");
    BuildLogVolumeTable();
    // Without settings there can be no engine: every entry answers as closed.
    if (g_pSettings) g_pCore = CreateEngine(*winampGetOutModule());
    KSCore* pCore = g_pCore;
    if (pCore) {
        pCore->VisitDeviceList([](CKsEnumFilters* pEnumFilters, void*) { BuildOutputDeviceList(pEnumFilters); },
                               nullptr);
    } else {
        BuildOutputDeviceList(nullptr);
    }
    // The dialog's track bars and the tooltips need the common controls'
    // classes; registering them again is harmless when the host already did.
    INITCOMMONCONTROLSEX controls = {sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    if (!InitCommonControlsEx(&controls)) TraceLog::Write(1, "Common controls could not be registered");
    g_pTooltipWindow = new (std::nothrow) TooltipWindow(winampGetOutModule()->hDllInstance);
}

void __cdecl Quit() {
    delete g_pTooltipWindow;
    g_pTooltipWindow = nullptr;
    FreeOutputDeviceList();
    BeginReplacement();
    KSCore::Destroy(g_pCore.exchange(nullptr));
    delete g_pSettings;
    g_pSettings = nullptr;
    EndReplacement();
    TraceLog::Close();
}

int __cdecl Open(int nRate, int nChannels, int nBits) {
    g_nTimeOffset = 0;
    // The flag is taken before any setting is read: a change stored after
    // this point sets it again for the next open.
    if (g_pSettings && g_bSettingsChanged.exchange(0)) {
        BeginReplacement();
        KSCore::Destroy(g_pCore.exchange(nullptr));
        g_pCore = CreateEngine(*winampGetOutModule());
        EndReplacement();
        ApplyHostVolume(g_nHostVolume);
    }
    EngineUse engine;
    return engine.get() ? engine.get()->Start(nRate, nChannels, nBits) : -1;
}

void __cdecl Close() {
    EngineUse engine;
    if (engine.get()) engine.get()->End();
}

int __cdecl Write(const char* pBuffer, int cb) {
    EngineUse engine;
    return engine.get() ? engine.get()->Write(pBuffer, cb) : 1;
}

int __cdecl CanWrite() {
    EngineUse engine;
    return engine.get() ? engine.get()->CanWrite() : 0;
}

int __cdecl IsPlaying() {
    EngineUse engine;
    return engine.get() ? engine.get()->IsPlaying() : 0;
}

int __cdecl Pause(int bPause) {
    EngineUse engine;
    return engine.get() ? engine.get()->Pause(bPause) : 0;
}

void __cdecl SetVolume(int nVolume) {
    if (nVolume < 0 || nVolume > 255) return;
    ApplyHostVolume(nVolume);
}

void __cdecl SetPan(int) {}

uint32_t EngineTime() {
    EngineUse engine;
    return engine.get() ? engine.get()->GetTime() : 0;
}

// Output time is the engine's time plus the offset, in 32-bit wrapping arithmetic.
void __cdecl Flush(int nPosition) {
    g_nTimeOffset = static_cast<int32_t>(static_cast<uint32_t>(nPosition) - EngineTime());
}

int __cdecl GetOutputTime() {
    return static_cast<int32_t>(EngineTime() + static_cast<uint32_t>(g_nTimeOffset.load()));
}

OutModule g_Module = {
    0x10,
    "Quarrow Output v3.62",
    0x10000,
    nullptr,
    nullptr,
    Configure,
    About,
    Init,
    Quit,
    Open,
    Close,
    Write,
    CanWrite,
    IsPlaying,
    Pause,
    SetVolume,
    SetPan,
    Flush,
    GetOutputTime,
    GetOutputTime,
};

}  // namespace

void ApplyHostVolume(int32_t v) {
    g_nHostVolume = v;
    EngineUse engine;
    if (!engine.get()) return;
    // The settings live as long as the engine: quit frees them after it.
    const bool bLogarithmic = g_pSettings && g_pSettings->logarithmic_volume;
    engine.get()->SetVolume(bLogarithmic ? g_LogVolumeTable[v] : v);
}

void OpenStatusWindow() {
    EngineUse engine;
    if (engine.get()) engine.get()->OpenDiagnosticWindow();
}

OutModule* winampGetOutModule() { return &g_Module; }
