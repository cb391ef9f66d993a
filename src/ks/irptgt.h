// CKsIrpTarget: the base of every KS object that owns a kernel handle (filters
// and pins). It keeps the handle, closes it safely and offers the one
// synchronous path to the driver: SyncIoctl on a handle opened for overlapped
// I/O, with the property helpers on top. Stream writes do not come through
// here; the pin issues them itself so they can stay pending.
//
// A synchronous request waits a bounded time for the driver. One that stays
// pending is cancelled (CancelIoEx, or CancelIo on the issuing thread where
// the system has no CancelIoEx) and waited for once more; one that still does
// not complete is reported failed, and the memory the driver was given (the
// OVERLAPPED, its event, the copies of the buffers) stays allocated for good.
#pragma once

#include <atomic>

#include "platform/platform.h"

// The memory one synchronous request lends the driver: its OVERLAPPED, the
// completion event, and room for copies of the request's input and output
// buffers, which the driver may read and write until the request completes.
struct KsSyncRequest {
    OVERLAPPED overlapped;
    HANDLE hEvent;                   // manual reset; owned
    ULONG cbCapacity;                // bytes of room behind this header
    KsSyncRequest* pNextAbandoned;   // in the list of requests that never completed
};

class CKsIrpTarget {
public:
    explicit CKsIrpTarget(HANDLE handle);

    HANDLE GetHandle();

    // 1 unless the handle is null or INVALID_HANDLE_VALUE.
    static BOOL IsValidHandle(HANDLE handle);
    // Closes a valid handle and leaves INVALID_HANDLE_VALUE in the variable;
    // TRUE when there was nothing to close, else CloseHandle's result.
    static BOOL SafeCloseHandle(HANDLE& handle);
    // Sends one device I/O control request and waits for it, bounded. A
    // property size query (IOCTL_KS_PROPERTY with no output) succeeds with
    // the size the driver needs in *pdwBytesReturned.
    static HRESULT SyncIoctl(HANDLE handle, ULONG ulIoctl, PVOID pvInBuffer, ULONG cbInBuffer,
                             PVOID pvOutBuffer, ULONG cbOutBuffer, ULONG* pulBytesReturned);
    // The same through a request made beforehand, for requests made over and
    // over on the streaming path, which must not allocate. The request's room
    // must hold both buffers. When the driver never completed it, the request
    // is no longer the caller's (*ppRequest becomes null) and E_FAIL returns.
    static HRESULT SyncIoctlWith(KsSyncRequest** ppRequest, HANDLE handle, ULONG ulIoctl, PVOID pvInBuffer,
                                 ULONG cbInBuffer, PVOID pvOutBuffer, ULONG cbOutBuffer, ULONG* pulBytesReturned);
    // A request with room for `cbCapacity` bytes and its event; null when
    // either cannot be had. Deleted by DeleteSyncRequest.
    static KsSyncRequest* NewSyncRequest(ULONG cbCapacity);
    static void DeleteSyncRequest(KsSyncRequest* pRequest);

    // How long a request may stay pending before it is cancelled, and then
    // how long its cancellation may take, in milliseconds. Tests shorten them.
    static std::atomic<DWORD> s_dwPendingMs;
    static std::atomic<DWORD> s_dwCancelMs;
    // Requests that never completed: their memory is never reused or freed.
    static KsSyncRequest* AbandonedRequests();

    // Reads a variable-size property into a buffer it allocates; the buffer
    // handed back through `ppKsMultipleItem` is the caller's in every case.
    HRESULT GetPropertyMulti(const GUID& guidPropertySet, ULONG nProperty,
                             PKSMULTIPLE_ITEM* ppKsMultipleItem);
    // Writes a property value, with optional extra request data behind the
    // KSPROPERTY.
    HRESULT SetPropertySimple(const GUID& guidPropertySet, ULONG nProperty, PVOID pvValue,
                              ULONG cbValue, PVOID pvExtra = nullptr, ULONG cbExtra = 0);

    HANDLE m_handle;
};
