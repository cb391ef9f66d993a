// CKsDeviceWatch: hears when Windows wants a device gone. It registers for
// Plug and Play notifications on a handle to the device with
// CM_Register_Notification (cfgmgr32.dll, Windows 8 and later, loaded at run
// time); where the system has none, nothing is watched.
//
// Threading: the callback runs on a thread of the system's, one notification
// at a time; a query to remove the device waits for it, so it must close the
// holder's handles promptly (or the removal is vetoed: "the device cannot be
// stopped"). Stop waits for a callback in flight: never call it from the
// callback, nor while holding a lock the callback takes.
//
// Lifetime: watching from Start to Stop (or the destructor); the object must
// stay where it is meanwhile, the callback's context with it.
#pragma once

#include "platform/platform.h"

class CKsDeviceWatch {
public:
    enum Event {
        kQueryRemove,   // the device is to be removed: close every handle to it now
        kRemoveFailed,  // the removal was called off
        kRemoved,       // the device is gone (also after a surprise removal)
    };
    typedef void (*Callback)(void* pContext, Event event);

    CKsDeviceWatch();
    ~CKsDeviceWatch();
    CKsDeviceWatch(const CKsDeviceWatch&) = delete;
    CKsDeviceWatch& operator=(const CKsDeviceWatch&) = delete;

    // Watches the device that `handle` is open on (the handle need not stay
    // open); false when no notification can be had.
    bool Start(HANDLE handle, Callback pfnCallback, void* pContext);
    void Stop();
    bool Watching() const { return m_hNotify != nullptr; }

private:
    static DWORD CALLBACK OnNotify(HCMNOTIFICATION hNotify, PVOID pContext, CM_NOTIFY_ACTION action,
                                   PCM_NOTIFY_EVENT_DATA pEventData, DWORD cbEventData);

    HCMNOTIFICATION m_hNotify;  // the registration, or none
    Callback m_pfnCallback;
    void* m_pContext;
};
