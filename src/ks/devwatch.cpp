/*
 * Finds the cfgmgr32 notification functions once per process and uses them to register a
 * per-object callback on an open device handle. Start drops any earlier registration, stores the
 * callback and its context, then registers with the object itself as the notification context. The
 * system then calls OnNotify, which turns query-remove and removal actions into the object's own
 * three events. Stop, also run by the destructor, ends the registration.
 */
#include "ks/devwatch.h"

#include <atomic>
#include <cstring>

#include "ks/util.h"

namespace {

typedef CONFIGRET(WINAPI* RegisterFunction)(PCM_NOTIFY_FILTER, PVOID, PCM_NOTIFY_CALLBACK, PHCMNOTIFICATION);
typedef CONFIGRET(WINAPI* UnregisterFunction)(HCMNOTIFICATION);

// cfgmgr32.dll and its two functions, found once and kept for the life of
// the process; looked for again while they are not found.
std::atomic<RegisterFunction> g_pfnRegister{nullptr};
std::atomic<UnregisterFunction> g_pfnUnregister{nullptr};

// Once Register is set this returns at once. Otherwise it loads the library; if either function is
// missing, it frees the library and returns false, so a later call tries again.
bool FindFunctions() {
    if (g_pfnRegister.load() != nullptr) return true;
    HMODULE hModule = LoadLibraryA("cfgmgr32.dll");
    if (hModule == nullptr) return false;
    // Through the generic function pointer type, which converts to any other.
    const FARPROC pRegister = GetProcAddress(hModule, "CM_Register_Notification");
    const FARPROC pUnregister = GetProcAddress(hModule, "CM_Unregister_Notification");
    if (pRegister == nullptr || pUnregister == nullptr) {
        FreeLibrary(hModule);
        return false;
    }
    // Unregister is stored before Register. With these sequentially consistent atomics, a thread
    // that sees Register set also sees Unregister.
    g_pfnUnregister = reinterpret_cast<UnregisterFunction>(reinterpret_cast<void (*)(void)>(pUnregister));
    g_pfnRegister = reinterpret_cast<RegisterFunction>(reinterpret_cast<void (*)(void)>(pRegister));
    return true;
}

}  // namespace

CKsDeviceWatch::CKsDeviceWatch() : m_hNotify(nullptr), m_pfnCallback(nullptr), m_pContext(nullptr) {}

CKsDeviceWatch::~CKsDeviceWatch() { Stop(); }

bool CKsDeviceWatch::Start(HANDLE handle, Callback pfnCallback, void* pContext) {
    TraceEnter("CKsDeviceWatch::Start()");
    // Drops any earlier registration, so a second Start leaves exactly one watch.
    Stop();
    if (!FindFunctions()) {
        DebugTrace(kTraceTolerated, "CKsDeviceWatch::Start cfgmgr32 has no device notifications");
        TraceLeave("CKsDeviceWatch::Start()");
        return false;
    }
    // These are stored before registering, because a notification can arrive as soon as
    // registration succeeds.
    m_pfnCallback = pfnCallback;
    m_pContext = pContext;
    CM_NOTIFY_FILTER filter;
    std::memset(&filter, 0, sizeof(filter));
    filter.cbSize = sizeof(filter);
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE;
    filter.u.DeviceHandle.hTarget = handle;
    HCMNOTIFICATION hNotify = nullptr;
    // Passes this object as the context that OnNotify casts back to reach the callback.
    const CONFIGRET cr = g_pfnRegister.load()(&filter, this, &CKsDeviceWatch::OnNotify, &hNotify);
    if (cr != CR_SUCCESS) {
        DebugTrace(kTraceError, "CKsDeviceWatch::Start CM_Register_Notification failed: %#x", static_cast<unsigned>(cr));
        hNotify = nullptr;
    }
    // On failure this stays null, so Watching reports false and Stop does nothing.
    m_hNotify = hNotify;
    TraceLeave("CKsDeviceWatch::Start()");
    return m_hNotify != nullptr;
}

void CKsDeviceWatch::Stop() {
    if (m_hNotify == nullptr) return;
    // No callback runs once this returns.
    g_pfnUnregister.load()(m_hNotify);
    m_hNotify = nullptr;
}

DWORD CALLBACK CKsDeviceWatch::OnNotify(HCMNOTIFICATION, PVOID pContext, CM_NOTIFY_ACTION action,
                                        PCM_NOTIFY_EVENT_DATA, DWORD) {
    // The context is the object that Start registered; Stop is what keeps it from being called
    // after that object is gone.
    const CKsDeviceWatch* self = static_cast<const CKsDeviceWatch*>(pContext);
    switch (action) {
        case CM_NOTIFY_ACTION_DEVICEQUERYREMOVE:
            self->m_pfnCallback(self->m_pContext, kQueryRemove);
            break;
        case CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED:
            self->m_pfnCallback(self->m_pContext, kRemoveFailed);
            break;
        case CM_NOTIFY_ACTION_DEVICEREMOVEPENDING:
        // A pending and a completed removal both report kRemoved. Every other action is ignored.
        case CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE:
            self->m_pfnCallback(self->m_pContext, kRemoved);
            break;
        default:
            break;
    }
    // The handles are closed by now: the removal is never vetoed.
    return ERROR_SUCCESS;
}
