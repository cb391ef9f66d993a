// Critical sections as recursive mutexes kept inside the caller's structure,
// slim locks as one atomic word, and interlocked arithmetic.
#include "internal.h"

#include <pthread.h>

#include <new>
#include <thread>

namespace {

static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::Opaque),
              "CRITICAL_SECTION storage too small for the lock");
static_assert(alignof(std::recursive_mutex) <= alignof(CRITICAL_SECTION),
              "CRITICAL_SECTION storage under-aligned for the lock");

std::recursive_mutex& Lock(LPCRITICAL_SECTION cs) {
    return *std::launder(reinterpret_cast<std::recursive_mutex*>(cs->Opaque));
}

}  // namespace

SIM_API void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    new (lpCriticalSection->Opaque) std::recursive_mutex;
}

SIM_API void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    // The statically initialised mutex's destructor destroys nothing; the
    // thread sanitizer must hear that the lock is gone, or a later one at the
    // same address inherits its place in the lock order.
    pthread_mutex_destroy(Lock(lpCriticalSection).native_handle());
    Lock(lpCriticalSection).~recursive_mutex();
}

SIM_API void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    Lock(lpCriticalSection).lock();
}

SIM_API void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    Lock(lpCriticalSection).unlock();
}

SIM_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    return Lock(lpCriticalSection).try_lock() ? TRUE : FALSE;
}

SIM_API LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value) {
    return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}

SIM_API void MemoryBarrier(void) {
    static LONG word = 0;
    __atomic_fetch_add(&word, 1, __ATOMIC_SEQ_CST);
}

// The word is 0 while free and 1 while held. Waiters yield: these locks guard
// short sections, and a lock with no storage beyond the word needs no set-up.
SIM_API void AcquireSRWLockExclusive(PSRWLOCK SRWLock) {
    for (;;) {
        void* expected = nullptr;
        if (__atomic_compare_exchange_n(&SRWLock->Ptr, &expected, reinterpret_cast<void*>(1), false,
                                        __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
            return;
        }
        std::this_thread::yield();
    }
}

SIM_API void ReleaseSRWLockExclusive(PSRWLOCK SRWLock) {
    __atomic_store_n(&SRWLock->Ptr, nullptr, __ATOMIC_RELEASE);
}
