#include "ks/audfilter.h"

#include <cstring>
#include <new>

#include "ks/audpin.h"
#include "ks/util.h"

CKsAudFilter::CKsAudFilter(LPCSTR pszName, HRESULT* phr, LPCSTR pszFriendlyName)
    : CKsFilter(pszName, phr, pszFriendlyName),
      m_pszFailReason(""),
      m_fInUse(FALSE),
      m_nInUsePinId(0),
      m_InUseInstances(),
      m_fInUseGlobal(FALSE),
      m_InUseGlobalInstances() {
    TraceEnter("CKsAudFilter::CKsAudFilter()");
    TraceLeave("CKsAudFilter::CKsAudFilter", *phr);
}

HRESULT CKsAudFilter::EnumeratePins() {
    TraceEnter("CKsAudFilter::EnumeratePins()");
    ULONG cPins = 0;
    bool bOutOfMemory = false;
    if (FAILED(GetPinPropertySimple(0, KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, &cPins, sizeof(cPins)))) {
        DebugTrace(kTraceError, "Failed to retrieve count of pins in audio filter");
        cPins = 0;
    }
    cPins = BoundedPinCount(cPins);

    for (ULONG nPinId = 0; nPinId < cPins && !bOutOfMemory; ++nPinId) {
        LONG lCommunication = 0;
        if (FAILED(GetPinPropertySimple(nPinId, KSPROPSETID_Pin, KSPROPERTY_PIN_COMMUNICATION, &lCommunication,
                                        sizeof(lCommunication)))) {
            DebugTrace(kTraceError, "Failed to retrieve pin property KSPROPERTY_PIN_COMMUNICATION");
            continue;
        }
        if (lCommunication != KSPIN_COMMUNICATION_SINK && lCommunication != KSPIN_COMMUNICATION_SOURCE &&
            lCommunication != KSPIN_COMMUNICATION_BOTH) {
            DebugTrace(kTraceError, "Pin communication value doesn't make sense");
            continue;
        }
        LONG lDataFlow = 0;
        if (FAILED(GetPinPropertySimple(nPinId, KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, &lDataFlow,
                                        sizeof(lDataFlow)))) {
            DebugTrace(kTraceError, "Failed to retrieve pin property KSPROPERTY_PIN_DATAFLOW");
            continue;
        }

        HRESULT hr = S_OK;
        CKsAudPin* pPin;
        if (lCommunication == KSPIN_COMMUNICATION_SINK && lDataFlow == KSPIN_DATAFLOW_IN) {
            pPin = new (std::nothrow) CKsAudRenPin(this, nPinId, &hr);
        } else if (lCommunication == KSPIN_COMMUNICATION_SINK && lDataFlow == KSPIN_DATAFLOW_OUT) {
            pPin = new (std::nothrow) CKsAudCapPin(this, nPinId, &hr);
        } else {
            pPin = new (std::nothrow) CKsAudPin(this, nPinId, &hr);
        }
        if (pPin == nullptr) {
            DebugTrace(kTraceError, "Failed to create audio pin");
            bOutOfMemory = true;
        } else if (FAILED(hr)) {
            delete pPin;
        } else if (m_listPins.AddTail(pPin) == nullptr) {
            delete pPin;
            DebugTrace(kTraceError, "Unable to allocate list entry to save pin in");
            bOutOfMemory = true;
        }
    }

    if (bOutOfMemory) {
        DebugTrace(kTraceError, "Ran out of memory enumerating pins - deleting all pins");
        while (m_listPins.m_pHead != nullptr) delete m_listPins.RemoveHead();
        TraceLeave("CKsAudFilter::EnumeratePins", E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }

    ClassifyPins();

    HRESULT hr = S_OK;
    if (m_listRenderSinkPins.m_lCount == 0 && m_listRenderSourcePins.m_lCount == 0 &&
        m_listCaptureSinkPins.m_lCount == 0 && m_listCaptureSourcePins.m_lCount == 0) {
        DebugTrace(kTraceError, "No valid pins found on the filter");
        hr = E_FAIL;
    }
    TraceLeave("CKsAudFilter::EnumeratePins", hr);
    return hr;
}

CKsAudPin* CKsAudFilter::FindViableSinkPin(const TList<CKsPin>& list, const WAVEFORMATEX* pwfx, BOOL fLooped) {
    QUARROW_ASSERT(pwfx);
    if (pwfx == nullptr) return nullptr;
    for (TListItem<CKsPin>* pItem = list.m_pHead; pItem != nullptr; pItem = pItem->pNext) {
        CKsAudPin* pPin = static_cast<CKsAudPin*>(pItem->pData);
        if (pPin != nullptr && pPin->SupportsStreaming(fLooped) && pPin->IsFormatSupported(pwfx)) return pPin;
    }
    return nullptr;
}

BOOL CKsAudFilter::OffersSinkStreaming(const TList<CKsPin>& list, BOOL fLooped) {
    for (TListItem<CKsPin>* pItem = list.m_pHead; pItem != nullptr; pItem = pItem->pNext) {
        const CKsAudPin* pPin = static_cast<const CKsAudPin*>(pItem->pData);
        if (pPin != nullptr && pPin->SupportsStreaming(fLooped)) return TRUE;
    }
    return FALSE;
}

HRESULT CKsAudFilter::InstantiateIfFree(CKsAudPin* pPin, BOOL fLooped, const SinkKind& kind) {
    // Another program's instances are counted by the driver; what KsCreatePin
    // answers when they take the pin is not documented, so the counts decide,
    // read before the creation and again after a failed one.
    BOOL fGlobal = FALSE;
    BOOL fTaken = pPin->ReadInstances(&fGlobal) && pPin->InstancesTaken(fGlobal);
    HRESULT hr = E_FAIL;
    if (!fTaken) {
        hr = pPin->Instantiate(fLooped);
        if (FAILED(hr)) fTaken = pPin->ReadInstances(&fGlobal) && pPin->InstancesTaken(fGlobal);
    }
    if (fTaken) {
        DebugTrace(kTraceError, "%s pin %u is in use: %u of %u instances", kind.pszName,
                   static_cast<unsigned>(pPin->m_nId),
                   static_cast<unsigned>(pPin->m_Descriptor.CInstances.CurrentCount),
                   static_cast<unsigned>(pPin->m_Descriptor.CInstances.PossibleCount));
        m_fInUse = TRUE;
        m_nInUsePinId = pPin->m_nId;
        m_InUseInstances = pPin->m_Descriptor.CInstances;
        m_fInUseGlobal = fGlobal;
        m_InUseGlobalInstances = pPin->m_Descriptor.CInstancesGlobal;
    }
    return hr;
}

CKsAudPin* CKsAudFilter::CreateSinkPin(TList<CKsPin>& list, const WAVEFORMATEX* pwfx, BOOL fLooped,
                                       const SinkKind& kind, HRESULT* phr) {
    m_pszFailReason = "";
    m_fInUse = FALSE;
    HRESULT hr = S_OK;
    CKsAudPin* pPin = FindViableSinkPin(list, pwfx, fLooped);
    bool bCreated = false;

    if (pPin == nullptr) {
        m_pszFailReason = kind.pszNoPin;
        hr = E_FAIL;
    } else {
        hr = pPin->SetFormat(pwfx);
        if (FAILED(hr)) {
            m_pszFailReason = kind.pszFormatRefused;
        } else {
            hr = InstantiateIfFree(pPin, fLooped, kind);
            if (SUCCEEDED(hr)) {
                DebugTrace(kTraceInfo, "Successfully instantiated %s Pin.  Handle = 0x%08x", kind.pszName,
                           static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(pPin->GetHandle())));
                bCreated = true;
            } else {
                m_pszFailReason = kind.pszInstantiateFailed;
            }
        }
    }

    // Fallback: every sink pin of the list from the head, whatever its ranges say.
    if (!bCreated) {
        pPin = nullptr;
        for (TListItem<CKsPin>* pItem = list.m_pHead; pItem != nullptr; pItem = pItem->pNext) {
            CKsAudPin* pCandidate = static_cast<CKsAudPin*>(pItem->pData);
            if (pCandidate == nullptr || !pCandidate->SupportsStreaming(fLooped)) continue;
            hr = pCandidate->SetFormat(pwfx);
            if (SUCCEEDED(hr)) hr = InstantiateIfFree(pCandidate, fLooped, kind);
            if (SUCCEEDED(hr)) {
                pPin = pCandidate;
                break;
            }
        }
    }

    // Hand-over: the caller owns the pin from now on.
    if (pPin != nullptr) {
        m_fInUse = FALSE;
        TListItem<CKsPin>* listPosPinNode = m_listPins.Find(pPin);
        QUARROW_ASSERT(listPosPinNode);
        if (listPosPinNode != nullptr) m_listPins.Remove(listPosPinNode);
        listPosPinNode = list.Find(pPin);
        QUARROW_ASSERT(listPosPinNode);
        if (listPosPinNode != nullptr) list.Remove(listPosPinNode);
    }
    *phr = hr;
    return pPin;
}

CKsAudRenFilter::CKsAudRenFilter(LPCSTR pszName, HRESULT* phr, LPCSTR pszFriendlyName)
    : CKsAudFilter(pszName, phr, pszFriendlyName) {
    TraceEnter("CKsAudRenFilter::CKsAudRenFilter()");
    m_nFilterType = 1;
    TraceLeave("CKsAudRenFilter::CKsAudRenFilter", *phr);
}

BOOL CKsAudRenFilter::OffersStreaming(BOOL fLooped) const {
    return OffersSinkStreaming(m_listRenderSinkPins, fLooped);
}

CKsAudPin* CKsAudRenFilter::FindViablePin(const WAVEFORMATEX* pwfx, BOOL fLooped) {
    TraceEnter("CKsAudRenFilter::FindViablePin()");
    CKsAudPin* pFound = FindViableSinkPin(m_listRenderSinkPins, pwfx, fLooped);
    TraceLeave("CKsAudRenFilter::FindViablePin()");
    return pFound;
}

CKsAudPin* CKsAudRenFilter::CreateRenderPin(const WAVEFORMATEX* pwfx, BOOL fLooped) {
    TraceEnter("CKsAudRenFilter::CreateRenderPin()");
    static const SinkKind kRender = {
        "Render", "Could not find a Render pin that supports the given wave format",
        "Failed to set Render Pin format - the pin lied about its supported formats",
        "Failed to instantiate Render Pin"};
    HRESULT hr = S_OK;
    CKsAudPin* pPin = CreateSinkPin(m_listRenderSinkPins, pwfx, fLooped, kRender, &hr);
    TraceLeave("CKsAudRenFilter::CreateRenderPin", hr);
    return pPin;
}

CKsAudCapFilter::CKsAudCapFilter(LPCSTR pszName, HRESULT* phr, LPCSTR pszFriendlyName)
    : CKsAudFilter(pszName, phr, pszFriendlyName) {
    TraceEnter("CKsAudCapFilter::CKsAudCapFilter()");
    m_nFilterType = 2;
    TraceLeave("CKsAudCapFilter::CKsAudCapFilter", *phr);
}

BOOL CKsAudCapFilter::OffersStreaming(BOOL fLooped) const {
    return OffersSinkStreaming(m_listCaptureSinkPins, fLooped);
}

CKsAudPin* CKsAudCapFilter::CreateCapturePin(const WAVEFORMATEX* pwfx, BOOL fLooped) {
    TraceEnter("CKsAudCapFilter::CreateCapturePin()");
    static const SinkKind kCapture = {
        "Capture", "Could not find a Capture pin that supports the given wave format",
        "Failed to set Capture Pin format - the pin lied about its supported formats",
        "Failed to instantiate Capture Pin"};
    HRESULT hr = S_OK;
    CKsAudPin* pPin = CreateSinkPin(m_listCaptureSinkPins, pwfx, fLooped, kCapture, &hr);
    TraceLeave("CKsAudCapFilter::CreateCapturePin", hr);
    return pPin;
}
