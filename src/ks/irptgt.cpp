#include "ks/irptgt.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "frame/tracelog.h"
#include "ks/multiitem.h"
#include "ks/util.h"

CKsIrpTarget::CKsIrpTarget(HANDLE handle) {
    TraceEnter("CKsIrpTarget::CKsIrpTarget()");
    m_handle = handle;
    TraceLeave("CKsIrpTarget::CKsIrpTarget()");
}

HANDLE CKsIrpTarget::GetHandle() {
    TraceEnter("CKsIrpTarget::GetHandle()");
    TraceLeave("CKsIrpTarget::GetHandle()");
    return m_handle;
}

BOOL CKsIrpTarget::IsValidHandle(HANDLE handle) {
    TraceEnter("CKsIrpTarget::IsValidHandle()");
    const BOOL bValid = (handle != nullptr && handle != INVALID_HANDLE_VALUE) ? 1 : 0;
    TraceLeave("CKsIrpTarget::IsValidHandle()");
    return bValid;
}

BOOL CKsIrpTarget::SafeCloseHandle(HANDLE& handle) {
    TraceEnter("CKsIrpTarget::SafeCloseHandle()");
    BOOL bResult = TRUE;
    if (IsValidHandle(handle)) {
        bResult = CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    TraceLeave("CKsIrpTarget::SafeCloseHandle()");
    return bResult;
}

std::atomic<DWORD> CKsIrpTarget::s_dwPendingMs{2000};
std::atomic<DWORD> CKsIrpTarget::s_dwCancelMs{1000};

namespace {

// Requests that never completed, newest first; kept reachable for good.
std::atomic<KsSyncRequest*> g_pAbandoned{nullptr};

// The room behind a request's header, aligned for any value a driver answers.
constexpr size_t kHeaderSize = (sizeof(KsSyncRequest) + 15) & ~size_t{15};
BYTE* RoomOf(KsSyncRequest* pRequest) { return reinterpret_cast<BYTE*>(pRequest) + kHeaderSize; }
// Where the output goes in the room: after the input, 8-byte aligned.
uint64_t OutputOffset(ULONG cbIn) { return (uint64_t{cbIn} + 7) & ~uint64_t{7}; }

// The system leaves STATUS_PENDING in Internal until the driver completes
// the request, and the final status then; read whole, as the driver writes it.
bool Completed(const OVERLAPPED& overlapped) {
    return __atomic_load_n(&overlapped.Internal, __ATOMIC_ACQUIRE) != STATUS_PENDING;
}

typedef BOOL(WINAPI* CancelIoExFunction)(HANDLE, LPOVERLAPPED);

// Asks the driver to give the request back: CancelIoEx where kernel32 has
// it (Windows Vista and later), else CancelIo, which cancels the calling
// thread's requests on the handle; the waiting thread issued this one.
void CancelRequest(HANDLE handle, OVERLAPPED* pOverlapped) {
    HMODULE hKernel = GetModuleHandleA("kernel32.dll");
    const FARPROC pProc = hKernel != nullptr ? GetProcAddress(hKernel, "CancelIoEx") : nullptr;
    BOOL bCancelled = FALSE;
    if (pProc != nullptr) {
        const CancelIoExFunction pfnCancelIoEx =
            reinterpret_cast<CancelIoExFunction>(reinterpret_cast<void (*)(void)>(pProc));
        bCancelled = pfnCancelIoEx(handle, pOverlapped);
    } else {
        bCancelled = CancelIo(handle);
    }
    // ERROR_NOT_FOUND: the driver holds nothing of it any more; the wait that
    // follows finds it complete, or not at all.
    if (!bCancelled) {
        DebugTrace(kTraceError, "CKsIrpTarget::SyncIoctl cancelling failed, error %u",
                   static_cast<unsigned>(GetLastError()));
    }
}

void Abandon(KsSyncRequest* pRequest) {
    KsSyncRequest* pHead = g_pAbandoned.load();
    do {
        pRequest->pNextAbandoned = pHead;
    } while (!g_pAbandoned.compare_exchange_weak(pHead, pRequest));
}

}  // namespace

KsSyncRequest* CKsIrpTarget::NewSyncRequest(ULONG cbCapacity) {
    if (kHeaderSize + uint64_t{cbCapacity} > 0x7FFFFFFFu) return nullptr;
    KsSyncRequest* pRequest = static_cast<KsSyncRequest*>(operator new(kHeaderSize + cbCapacity, std::nothrow));
    if (pRequest == nullptr) {
        DebugTrace(kTraceError, "CKsIrpTarget::SyncIoctl could not allocate a request of %u bytes",
                   static_cast<unsigned>(cbCapacity));
        return nullptr;
    }
    std::memset(pRequest, 0, kHeaderSize);
    // Manual-reset: once the request is done the event stays signalled, as
    // reading an overlapped request's outcome expects.
    pRequest->hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (pRequest->hEvent == nullptr) {
        DebugTrace(kTraceError, "CKsIrpTarget::SyncIoctl CreateEvent failed");
        operator delete(pRequest);
        return nullptr;
    }
    pRequest->cbCapacity = cbCapacity;
    return pRequest;
}

void CKsIrpTarget::DeleteSyncRequest(KsSyncRequest* pRequest) {
    if (pRequest == nullptr) return;
    SafeCloseHandle(pRequest->hEvent);
    operator delete(pRequest);
}

KsSyncRequest* CKsIrpTarget::AbandonedRequests() { return g_pAbandoned.load(); }

HRESULT CKsIrpTarget::SyncIoctl(HANDLE handle, ULONG ulIoctl, PVOID pvInBuffer, ULONG cbInBuffer,
                                PVOID pvOutBuffer, ULONG cbOutBuffer, ULONG* pulBytesReturned) {
    TraceEnter("CKsIrpTarget::SyncIoctl()");
    if (!IsValidHandle(handle)) {
        DebugTrace(kTraceError, "CKsIrpTarget::SyncIoctl Invalid Handle");
        TraceLeave("CKsIrpTarget::SyncIoctl", E_FAIL);
        return E_FAIL;
    }
    const uint64_t cbRoom = OutputOffset(cbInBuffer) + cbOutBuffer;
    KsSyncRequest* pRequest = cbRoom <= 0x7FFFFFFFu ? NewSyncRequest(static_cast<ULONG>(cbRoom)) : nullptr;
    if (pRequest == nullptr) {
        TraceLeave("CKsIrpTarget::SyncIoctl", E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = SyncIoctlWith(&pRequest, handle, ulIoctl, pvInBuffer, cbInBuffer, pvOutBuffer, cbOutBuffer,
                                     pulBytesReturned);
    DeleteSyncRequest(pRequest);
    TraceLeave("CKsIrpTarget::SyncIoctl", hr);
    return hr;
}

HRESULT CKsIrpTarget::SyncIoctlWith(KsSyncRequest** ppRequest, HANDLE handle, ULONG ulIoctl, PVOID pvInBuffer,
                                    ULONG cbInBuffer, PVOID pvOutBuffer, ULONG cbOutBuffer,
                                    ULONG* pulBytesReturned) {
    ULONG ulLocalBytes = 0;
    if (pulBytesReturned == nullptr) pulBytesReturned = &ulLocalBytes;
    KsSyncRequest* pRequest = *ppRequest;
    const uint64_t cbOutAt = OutputOffset(cbInBuffer);
    if (!IsValidHandle(handle) || pRequest == nullptr || cbOutAt + cbOutBuffer > pRequest->cbCapacity) {
        *pulBytesReturned = 0;
        return E_FAIL;
    }

    // The driver gets the request's own copies: a request that never
    // completes must not be left holding the caller's buffers.
    BYTE* pIn = pvInBuffer != nullptr ? RoomOf(pRequest) : nullptr;
    BYTE* pOut = pvOutBuffer != nullptr ? RoomOf(pRequest) + cbOutAt : nullptr;
    if (pIn != nullptr && cbInBuffer != 0) std::memcpy(pIn, pvInBuffer, cbInBuffer);
    if (pOut != nullptr && cbOutBuffer != 0) std::memcpy(pOut, pvOutBuffer, cbOutBuffer);
    // The low bit keeps the completion away from an I/O completion port that
    // may be bound to the handle. The system resets the event as the
    // request starts.
    std::memset(&pRequest->overlapped, 0, sizeof(pRequest->overlapped));
    pRequest->overlapped.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(pRequest->hEvent) | 1);

    HRESULT hr = S_OK;
    DWORD dwError = ERROR_SUCCESS;
    DWORD cbReturned = 0;
    const BOOL bResult =
        DeviceIoControl(handle, ulIoctl, pIn, cbInBuffer, pOut, cbOutBuffer, &cbReturned, &pRequest->overlapped);
    if (!bResult) {
        dwError = GetLastError();
        if (dwError == ERROR_IO_PENDING) {
            // Completion signals the event; the OVERLAPPED and the copies
            // stay untouched until then.
            DWORD dwWait = WaitForSingleObject(pRequest->hEvent, s_dwPendingMs.load());
            if (dwWait == WAIT_FAILED) {
                QUARROW_ASSERT(WAIT_OBJECT_0 == dwWait);
                DebugTrace(kTraceError, "CKsIrpTarget::SyncIoctl WaitForSingleObject failed dwWait:0x%08x",
                           static_cast<unsigned>(dwWait));
                hr = E_FAIL;
            }
            // A wait that failed may still find the request complete; only
            // the signalled event says the driver is done with it otherwise.
            if (dwWait != WAIT_OBJECT_0 && !(dwWait == WAIT_FAILED && Completed(pRequest->overlapped))) {
                if (dwWait == WAIT_TIMEOUT) {
                    TraceLog::Write(1, "SyncIoctl - the driver did not complete a request (control code %#x) within "
                                    "%u ms; cancelling it",
                                    static_cast<unsigned>(ulIoctl), static_cast<unsigned>(s_dwPendingMs.load()));
                }
                CancelRequest(handle, &pRequest->overlapped);
                dwWait = WaitForSingleObject(pRequest->hEvent, s_dwCancelMs.load());
                if (dwWait != WAIT_OBJECT_0 && !(dwWait == WAIT_FAILED && Completed(pRequest->overlapped))) {
                    // The driver may still write into the request: its memory
                    // is never freed.
                    TraceLog::Write(1, "SyncIoctl - the driver did not give the request back within %u ms of its "
                                    "cancellation; its memory stays reserved",
                                    static_cast<unsigned>(s_dwCancelMs.load()));
                    Abandon(pRequest);
                    *ppRequest = nullptr;
                    *pulBytesReturned = 0;
                    return E_FAIL;
                }
            }
            if (SUCCEEDED(hr)) {
                // A pending request's byte count and final status are known
                // only once it has completed (a cancelled one failed with
                // ERROR_OPERATION_ABORTED); the OVERLAPPED holds them.
                DWORD cbTransferred = 0;
                dwError = GetOverlappedResult(handle, &pRequest->overlapped, &cbTransferred, FALSE)
                              ? ERROR_SUCCESS
                              : GetLastError();
                cbReturned = cbTransferred;
            }
        }
    }
    // The caller's output as the driver left it.
    if (pOut != nullptr && cbOutBuffer != 0) std::memcpy(pvOutBuffer, pOut, cbOutBuffer);
    *pulBytesReturned = cbReturned;
    if (SUCCEEDED(hr) && dwError != ERROR_SUCCESS) {
        if ((dwError == ERROR_INSUFFICIENT_BUFFER || dwError == ERROR_MORE_DATA) && ulIoctl == IOCTL_KS_PROPERTY &&
            cbOutBuffer == 0) {
            // A size query: the byte count holds the size the driver needs.
        } else {
            hr = E_FAIL;
        }
    }
    if (FAILED(hr)) *pulBytesReturned = 0;
    return hr;
}

HRESULT CKsIrpTarget::GetPropertyMulti(const GUID& guidPropertySet, ULONG nProperty,
                                       PKSMULTIPLE_ITEM* ppKsMultipleItem) {
    TraceEnter("CKsIrpTarget::GetPropertyMulti()");
    KSPROPERTY ksProperty;
    std::memset(&ksProperty, 0, sizeof(ksProperty));
    ksProperty.Set = guidPropertySet;
    ksProperty.Id = nProperty;
    ksProperty.Flags = KSPROPERTY_TYPE_GET;

    const HRESULT hr = ReadMultipleItem(m_handle, &ksProperty, sizeof(ksProperty), ppKsMultipleItem);
    TraceLeave("CKsIrpTarget::GetPropertyMulti", hr);
    return hr;
}

HRESULT CKsIrpTarget::SetPropertySimple(const GUID& guidPropertySet, ULONG nProperty, PVOID pvValue,
                                        ULONG cbValue, PVOID pvExtra, ULONG cbExtra) {
    TraceEnter("CKsIrpTarget::SetPropertySimple()");
    const ULONG cbRequest = static_cast<ULONG>(sizeof(KSPROPERTY)) + cbExtra;
    BYTE* pRequest = static_cast<BYTE*>(operator new(cbRequest, std::nothrow));
    if (pRequest == nullptr) {
        TraceLeave("CKsIrpTarget::SetPropertySimple", E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    KSPROPERTY ksProperty;
    std::memset(&ksProperty, 0, sizeof(ksProperty));
    ksProperty.Set = guidPropertySet;
    ksProperty.Id = nProperty;
    ksProperty.Flags = KSPROPERTY_TYPE_SET;
    std::memcpy(pRequest, &ksProperty, sizeof(ksProperty));
    if (pvExtra != nullptr && cbExtra != 0) std::memcpy(pRequest + sizeof(KSPROPERTY), pvExtra, cbExtra);

    // For a KS property the value travels in the output buffer, for a set too.
    const HRESULT hr = SyncIoctl(m_handle, IOCTL_KS_PROPERTY, pRequest, cbRequest, pvValue, cbValue,
                                 nullptr);
    operator delete(pRequest);
    TraceLeave("CKsIrpTarget::SetPropertySimple", hr);
    return hr;
}
