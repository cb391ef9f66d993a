// Shortens the plug-in's bounds on a request that a driver keeps pending for
// the life of the object, so that tests of such drivers take milliseconds.
#pragma once

#include "ks/irptgt.h"

namespace test {

class ShortRequestBounds {
public:
    explicit ShortRequestBounds(DWORD dwPendingMs = 30, DWORD dwCancelMs = 30)
        : m_dwPendingMs(CKsIrpTarget::s_dwPendingMs.exchange(dwPendingMs)),
          m_dwCancelMs(CKsIrpTarget::s_dwCancelMs.exchange(dwCancelMs)) {}
    ~ShortRequestBounds() {
        CKsIrpTarget::s_dwPendingMs = m_dwPendingMs;
        CKsIrpTarget::s_dwCancelMs = m_dwCancelMs;
    }
    ShortRequestBounds(const ShortRequestBounds&) = delete;
    ShortRequestBounds& operator=(const ShortRequestBounds&) = delete;

private:
    DWORD m_dwPendingMs;
    DWORD m_dwCancelMs;
};

}  // namespace test
