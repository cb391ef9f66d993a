// GetOverlappedResult: the final status and byte count of an overlapped
// request, read from the OVERLAPPED record its driver completes; CancelIo and
// CancelIoEx, which make a driver complete what it holds.
#include <thread>

#include "ks_internal.h"

SIM_API BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred,
                                 BOOL bWait) {
    (void)hFile;
    using namespace sim::detail;
    ULONG_PTR status = __atomic_load_n(&lpOverlapped->Internal, __ATOMIC_ACQUIRE);
    if (status == kStatusPending) {
        if (!bWait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        HANDLE event = EventOf(lpOverlapped->hEvent);
        if (event != nullptr) {
            if (WaitForSingleObject(event, INFINITE) != WAIT_OBJECT_0) return FALSE;
        }
        // Without an event the system waits on the file handle; sim's device
        // handles are not waitable, so watch the record itself.
        while ((status = __atomic_load_n(&lpOverlapped->Internal, __ATOMIC_ACQUIRE)) == kStatusPending) {
            std::this_thread::yield();
        }
    }
    *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
    const auto code = static_cast<uint32_t>(status);
    // Success and informational statuses have the top bit clear.
    if ((code & 0x80000000u) == 0) return TRUE;
    SetLastError(ErrorOfStatus(code));
    return FALSE;
}

SIM_API BOOL CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped) {
    return sim::detail::CancelDeviceRequests(hFile, lpOverlapped, false);
}

SIM_API BOOL CancelIo(HANDLE hFile) { return sim::detail::CancelDeviceRequests(hFile, nullptr, true); }
