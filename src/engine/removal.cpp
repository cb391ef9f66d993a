// Devices that Windows wants to remove (the user removes one safely,
// disables it or updates its driver). Windows asks every holder of a handle
// to the device first; one that keeps its handles open vetoes the removal.
// The engine watches every device of its device list, and on the question
// closes that device's handles at once: the output's pin and filter when the
// output plays on it, which then ends as a lost device does (writes refused,
// host calls return at once), and the next open enumerates afresh. A removal
// called off afterwards changes nothing more.
#include <new>

#include "engine/kscore.h"
#include "frame/tracelog.h"
#include "ks/audfilter.h"
#include "ks/audpin.h"
#include "ks/enum.h"

void KSCore::WatchDeviceList() {
    if (m_pEnumFilters == nullptr || m_pDeviceWatches != nullptr) return;
    const TList<CKsFilter>& list = m_pEnumFilters->m_listEnumeratedFilters;
    int nFilters = 0;
    for (TListItem<CKsFilter>* pItem = list.m_pHead; pItem != nullptr; pItem = pItem->pNext) ++nFilters;
    if (nFilters == 0) return;
    m_pDeviceWatches = new (std::nothrow) DeviceWatch[nFilters];
    if (m_pDeviceWatches == nullptr) {
        TraceLog::Write(1, "Device removal: no memory to watch %d devices; a removal would be vetoed", nFilters);
        return;
    }
    m_nDeviceWatches = nFilters;
    int i = 0;
    int nWatched = 0;
    for (TListItem<CKsFilter>* pItem = list.m_pHead; pItem != nullptr; pItem = pItem->pNext, ++i) {
        DeviceWatch& entry = m_pDeviceWatches[i];
        entry.pCore = this;
        entry.pFilter = pItem->pData;
        if (entry.pFilter != nullptr && CKsIrpTarget::IsValidHandle(entry.pFilter->m_handle) &&
            entry.watch.Start(entry.pFilter->m_handle, &KSCore::OnDeviceEvent, &entry)) {
            ++nWatched;
        }
    }
    if (nWatched == 0) TraceLog::Write(1, "Device removal: the system tells nothing of removals; none is watched");
}

void KSCore::UnwatchDeviceList() {
    // Each Stop waits for a notification in flight, which takes m_csDevice:
    // never called with it held.
    for (int i = 0; i < m_nDeviceWatches; ++i) m_pDeviceWatches[i].watch.Stop();
    delete[] m_pDeviceWatches;
    m_pDeviceWatches = nullptr;
    m_nDeviceWatches = 0;
}

void KSCore::OnDeviceEvent(void* pContext, CKsDeviceWatch::Event event) {
    DeviceWatch* pEntry = static_cast<DeviceWatch*>(pContext);
    pEntry->pCore->DeviceRemoval(pEntry->pFilter, event);
}

void KSCore::DeviceRemoval(CKsFilter* pFilter, CKsDeviceWatch::Event event) {
    if (event == CKsDeviceWatch::kRemoveFailed) {
        // The handles stay closed: the next open enumerates afresh.
        TraceLog::Write(1, "Device removal: the removal of %s was called off", pFilter->m_szFriendlyName);
        return;
    }
    bool bOutput = false;
    {
        const DeviceLock lock(&m_csDevice);
        bOutput = m_pRenderPin != nullptr && pFilter == m_pRenderFilter &&
                  CKsIrpTarget::IsValidHandle(m_pRenderPin->GetHandle());
        if (!bOutput && !CKsIrpTarget::IsValidHandle(pFilter->m_handle)) return;
        TraceLog::Write(1, "Device removal: %s %s; its handles are closed", pFilter->m_szFriendlyName,
                        event == CKsDeviceWatch::kQueryRemove ? "is to be removed" : "was removed");
        if (bOutput) {
            // The player thread touches the pin and its buffer only under
            // this lock, and nothing more once the device is lost.
            DeviceLost("was closed for its device's removal", 0);
            m_pRenderPin->ClosePin();
        }
        CKsIrpTarget::SafeCloseHandle(pFilter->m_handle);
    }
    // The pin's close handed its packets back; a thread asleep looks again.
    if (bOutput) Wake();
}
