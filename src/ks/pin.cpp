/*
 * Opens one pin of a KS filter and streams through it. The constructor reads the pin properties
 * through the owning filter into m_Descriptor and the three owned list answers. A derived class
 * then sets up m_pksPinCreate, and Instantiate hands it to KsCreatePin. KsCreatePin comes from
 * ksuser.dll, which is loaded at the first call and cached process-wide. On the open handle,
 * SetState and the read and write calls go to the driver, while ReadInstances and InstancesTaken
 * check whether the pin is already in use. ClosePin and the destructor stop the pin, close the
 * handle and free what Init and the derived class allocated.
 */
#include "ks/pin.h"

#include <atomic>
#include <cstring>
#include <new>

#include "ks/filter.h"
#include "ks/multiitem.h"
#include "ks/util.h"

namespace {

// Matches the KsCreatePin export that CreatePin calls; the result is a Win32 code.
typedef DWORD(WINAPI* KsCreatePinFunction)(HANDLE, PKSPIN_CONNECT, ACCESS_MASK, PHANDLE);

// Process-wide; the module is never unloaded.
std::atomic<HMODULE> g_hKsUser{nullptr};
std::atomic<KsCreatePinFunction> g_pfnKsCreatePin{nullptr};

}  // namespace

DWORD KsUserLibrary::CreatePin(HANDLE hFilter, PKSPIN_CONNECT pConnect, ACCESS_MASK dwDesiredAccess,
                               PHANDLE phConnection) {
    // Two threads racing here both load and store the same module and pointer; an extra
    // LoadLibraryA reference only keeps ksuser.dll loaded, and the module is never unloaded
    // anyway.
    KsCreatePinFunction pfn = g_pfnKsCreatePin.load();
    if (pfn == nullptr) {
        HMODULE hModule = g_hKsUser.load();
        if (hModule == nullptr) {
            hModule = LoadLibraryA("ksuser.dll");
            if (hModule == nullptr) return ERROR_FILE_NOT_FOUND;
            g_hKsUser.store(hModule);
        }
        // Through the generic function pointer type, which converts to any other.
        const FARPROC pProc = GetProcAddress(hModule, "KsCreatePin");
        // The module stays cached in g_hKsUser, so a retry goes straight to GetProcAddress.
        if (pProc == nullptr) return ERROR_FILE_NOT_FOUND;
        pfn = reinterpret_cast<KsCreatePinFunction>(reinterpret_cast<void (*)(void)>(pProc));
        g_pfnKsCreatePin.store(pfn);
    }
    return pfn(hFilter, pConnect, dwDesiredAccess, phConnection);
}

// Starts with no open handle and reads the pin properties at once. S_FALSE through `phr` still
// leaves a usable object whose unread fields are empty.
CKsPin::CKsPin(CKsFilter* pFilter, ULONG nId, HRESULT* phr)
    : CKsIrpTarget(INVALID_HANDLE_VALUE),
      m_pksPinCreate(nullptr),
      m_cbPinCreateSize(0),
      m_nId(nId),
      m_pFilter(pFilter),
      m_guidCategory(GUID{}),
      m_nPinType(0),
      m_ksState(KSSTATE_STOP),
      m_fLooped(FALSE),
      m_pLinkPin(nullptr) {
    TraceEnter("CKsPin::CKsPin()");
    // Zeroed before Init, so a failed query leaves its field 0 or null. The destructor can then
    // free the three answer pointers whether or not they were read.
    std::memset(&m_Descriptor, 0, sizeof(m_Descriptor));
    m_pksDataRanges = nullptr;
    m_pksMediums = nullptr;
    m_pksInterfaces = nullptr;
    std::memset(m_szPinName, 0, sizeof(m_szPinName));

    const HRESULT hr = Init();
    TraceLeave("CKsPin::CKsPin", hr);
    *phr = hr;
}

HRESULT CKsPin::Init() {
    TraceEnter("CKsPin::Init()");
    bool bComplete = true;
    const int nPinId = static_cast<int>(m_nId);

    // A property that cannot be read leaves its field empty; the next follows.
    auto ReadSimple = [&](ULONG nProperty, PVOID pvValue, ULONG cbValue, const char* pszFailure) {
        if (FAILED(m_pFilter->GetPinPropertySimple(m_nId, KSPROPSETID_Pin, nProperty, pvValue, cbValue))) {
            DebugTrace(kTracePinProperty, pszFailure, nPinId);
            bComplete = false;
        }
    };
    // A list answer; true when it was read and a buffer came back.
    auto ReadMulti = [&](ULONG nProperty, PKSMULTIPLE_ITEM* ppItem, const char* pszFailure) {
        if (FAILED(m_pFilter->GetPinPropertyMulti(m_nId, KSPROPSETID_Pin, nProperty, ppItem))) {
            DebugTrace(kTracePinProperty, pszFailure, nPinId);
            bComplete = false;
            return false;
        }
        // A query that succeeded but handed back no buffer also yields false, so that property's
        // count and pointer stay 0 and null.
        return *ppItem != nullptr;
    };
    // Interfaces and mediums are fixed-size items: the counts kept are those
    // the answers really hold.
    auto HeldCount = [&](const KSMULTIPLE_ITEM* pItem, const char* pszProperty) {
        // The count is trimmed to the items the answer really holds: an answer claiming Count 4
        // but holding only 2 identifiers keeps 2, with a trace.
        const ULONG nHeld = MultipleItemCount(pItem, sizeof(KSIDENTIFIER));
        if (nHeld < pItem->Count) {
            DebugTrace(kTraceError, "%s on PinID: %d lists %u items but holds %u", pszProperty, nPinId,
                       static_cast<unsigned>(pItem->Count), static_cast<unsigned>(nHeld));
        }
        return nHeld;
    };

    ReadSimple(KSPROPERTY_PIN_COMMUNICATION, &m_Descriptor.Communication, sizeof(ULONG),
               "Failed to retrieve pin property KSPROPERTY_PIN_COMMUNICATION on PinID: %d");
    if (ReadMulti(KSPROPERTY_PIN_INTERFACES, &m_pksInterfaces,
                  "Failed to retrieve pin property KSPROPETY_PIN_INTERFACES on PinID: %d")) {
        m_Descriptor.InterfacesCount = HeldCount(m_pksInterfaces, "KSPROPERTY_PIN_INTERFACES");
        // The items start right after the KSMULTIPLE_ITEM header (Size and Count), which is what
        // `+ 1` steps over.
        m_Descriptor.Interfaces = reinterpret_cast<const KSPIN_INTERFACE*>(m_pksInterfaces + 1);
    }
    if (ReadMulti(KSPROPERTY_PIN_MEDIUMS, &m_pksMediums,
                  "Failed to retrieve pin property KSPROPERTY_PIN_MEDIUMS on PinID: %d")) {
        m_Descriptor.MediumsCount = HeldCount(m_pksMediums, "KSPROPERTY_PIN_MEDIUMS");
        m_Descriptor.Mediums = reinterpret_cast<const KSPIN_MEDIUM*>(m_pksMediums + 1);
    }
    // Data ranges vary in size; their walk checks every range against the
    // end of the answer.
    if (ReadMulti(KSPROPERTY_PIN_DATARANGES, &m_pksDataRanges,
                  "Failed to retrieve pin property KSPROPERTY_PIN_DATARANGES on PinID: %d")) {
        m_Descriptor.DataRangesCount = m_pksDataRanges->Count;
        m_Descriptor.DataRanges = reinterpret_cast<const KSDATARANGE*>(m_pksDataRanges + 1);
    }
    ReadSimple(KSPROPERTY_PIN_DATAFLOW, &m_Descriptor.DataFlow, sizeof(ULONG),
               "Failed to retrieve pin property KSPROPERTY_PIN_DATAFLOW on PinID: %d");
    ReadSimple(KSPROPERTY_PIN_CINSTANCES, &m_Descriptor.CInstances, sizeof(KSPIN_CINSTANCES),
               "Failed to retrieve pin property KSPROPERTY_PIN_CINSTANCES on PinID: %d");
    ReadSimple(KSPROPERTY_PIN_GLOBALCINSTANCES, &m_Descriptor.CInstancesGlobal, sizeof(KSPIN_CINSTANCES),
               "Failed to retrieve pin property KSPROPERTY_PIN_GLOBALCINSTANCES on PinID: %d");
    ReadSimple(KSPROPERTY_PIN_CATEGORY, &m_guidCategory, sizeof(GUID),
               "Failed to retrieve pin property KSPROPERTY_PIN_CATEGORY on PinID: %d");
    // 259 bytes: the last byte of the name always stays a terminator.
    ReadSimple(KSPROPERTY_PIN_NAME, m_szPinName, sizeof(m_szPinName) - 1,
               "Failed to retrieve pin property KSPROPERTY_PIN_NAME on PinID: %d");

    // A partial read is not a failure: the pin is still created and listed.
    const HRESULT hr = bComplete ? S_OK : S_FALSE;
    TraceLeave("CKsPin::Init", hr);
    return hr;
}

HRESULT CKsPin::GetDataFlow(KSPIN_DATAFLOW* pDataFlow) {
    TraceEnter("CKsPin::GetDataFlow()");
    // The assert catches a null pointer in debug builds; release builds skip the write and still
    // return S_OK.
    QUARROW_ASSERT(NULL != pDataFlow);
    if (pDataFlow != nullptr) *pDataFlow = m_Descriptor.DataFlow;
    TraceLeave("CKsPin::GetDataFlow", S_OK);
    return S_OK;
}

HRESULT CKsPin::GetCommunication(KSPIN_COMMUNICATION* pCommunication) {
    TraceEnter("CKsPin::GetCommunication()");
    QUARROW_ASSERT(NULL != pCommunication);
    if (pCommunication != nullptr) *pCommunication = m_Descriptor.Communication;
    TraceLeave("CKsPin::GetCommunication", S_OK);
    return S_OK;
}

HRESULT CKsPin::Instantiate(BOOL fLooped) {
    TraceEnter("CKsPin::Instantiate()");
    // Without a connect block there is nothing to create; m_handle stays invalid and the call
    // still reports success.
    if (m_pksPinCreate == nullptr) return S_OK;

    if (m_pLinkPin != nullptr) {
        QUARROW_ASSERT(KSPIN_COMMUNICATION_SINK == m_pLinkPin->m_Descriptor.Communication ||
                       KSPIN_COMMUNICATION_BOTH == m_pLinkPin->m_Descriptor.Communication);
        // The current handle of the linked sink pin is copied, so that pin must have been
        // instantiated before this one.
        m_pksPinCreate->PinToHandle = m_pLinkPin->m_handle;
    }
    m_fLooped = fLooped;
    // The interface in the connect block decides the mode: looped streaming over a cyclic buffer,
    // or standard streaming of individual headers.
    m_pksPinCreate->Interface.Id = fLooped ? KSINTERFACE_STANDARD_LOOPED_STREAMING : KSINTERFACE_STANDARD_STREAMING;

    // On success, KsCreatePin writes the new pin handle straight into m_handle.
    const DWORD dwResult = KsUserLibrary::CreatePin(m_pFilter->m_handle, m_pksPinCreate,
                                                    GENERIC_READ | GENERIC_WRITE, &m_handle);
    HRESULT hr = S_OK;
    if (dwResult != 0) {
        // A Win32 code becomes its HRESULT; a negative value already is one.
        hr = static_cast<LONG>(dwResult) < 0
                 ? static_cast<HRESULT>(dwResult)
                 : static_cast<HRESULT>(0x80070000u | (dwResult & 0xFFFFu));
        DebugTrace(kTraceError, "Failed to instantiate pin. hr=0x%08x", static_cast<unsigned>(hr));
    }
    TraceLeave("CKsPin::Instantiate", hr);
    return hr;
}

HRESULT CKsPin::SetState(KSSTATE ksState) {
    TraceEnter("CKsPin::SetState()");
    const HRESULT hr =
        SetPropertySimple(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, &ksState, sizeof(ksState));
    if (SUCCEEDED(hr)) {
        // m_ksState tracks only states the driver accepted, so after a failure it still holds the
        // previous state.
        m_ksState = ksState;
    } else {
        DebugTrace(kTraceError, "Failed to Set Pin State");
    }
    TraceLeave("CKsPin::SetState", hr);
    return hr;
}

HRESULT CKsPin::StreamData(DWORD dwIoctl, const char* pszName, KSSTREAM_HEADER* pKSStreamHeader,
                           OVERLAPPED* pOverlapped) {
    DWORD dwReturned = 0;
    // The header goes in the output buffer with its own Size as the length. With the caller's
    // OVERLAPPED, a request that completes at once returns TRUE and yields S_OK.
    if (!DeviceIoControl(m_handle, dwIoctl, nullptr, 0, pKSStreamHeader, pKSStreamHeader->Size, &dwReturned,
                         pOverlapped)) {
        const DWORD dwError = GetLastError();
        // ERROR_IO_PENDING is the normal path: the caller waits on its own OVERLAPPED event.
        if (dwError != ERROR_IO_PENDING) {
            DebugTrace(kTraceError, "CKsPin::%s's DeviceIoControl Failed!  Error=0x%#08x", pszName,
                       static_cast<unsigned>(dwError));
            return E_FAIL;
        }
    }
    return S_OK;
}

HRESULT CKsPin::WriteData(KSSTREAM_HEADER* pKSStreamHeader, OVERLAPPED* pOverlapped) {
    TraceEnter("CKsPin::WriteData()");
    const HRESULT hr = StreamData(IOCTL_KS_WRITE_STREAM, "WriteData", pKSStreamHeader, pOverlapped);
    TraceLeave("CKsPin::WriteData", hr);
    return hr;
}

HRESULT CKsPin::ReadData(KSSTREAM_HEADER* pKSStreamHeader, OVERLAPPED* pOverlapped) {
    TraceEnter("CKsPin::ReadData()");
    const HRESULT hr = StreamData(IOCTL_KS_READ_STREAM, "ReadData", pKSStreamHeader, pOverlapped);
    TraceLeave("CKsPin::ReadData", hr);
    return hr;
}

BOOL CKsPin::ReadInstances(BOOL* pfGlobal) {
    TraceEnter("CKsPin::ReadInstances()");
    *pfGlobal = FALSE;
    KSPIN_CINSTANCES local = {0, 0};
    if (FAILED(m_pFilter->GetPinPropertySimple(m_nId, KSPROPSETID_Pin, KSPROPERTY_PIN_CINSTANCES, &local,
                                               sizeof(local)))) {
        TraceLeave("CKsPin::ReadInstances()");
        return FALSE;
    }
    // The descriptor changes only after a successful read; a failure leaves the last counts in
    // place.
    m_Descriptor.CInstances = local;
    KSPIN_CINSTANCES global = {0, 0};
    if (SUCCEEDED(m_pFilter->GetPinPropertySimple(m_nId, KSPROPSETID_Pin, KSPROPERTY_PIN_GLOBALCINSTANCES, &global,
                                                  sizeof(global)))) {
        m_Descriptor.CInstancesGlobal = global;
        *pfGlobal = TRUE;
    }
    TraceLeave("CKsPin::ReadInstances()");
    return TRUE;
}

BOOL CKsPin::InstancesTaken(BOOL fGlobal) const {
    // A PossibleCount of KSINSTANCE_INDETERMINATE ((ULONG)-1) means no limit;
    // a pin of no instances at all is not in anyone's use.
    auto full = [](const KSPIN_CINSTANCES& counts) {
        // PossibleCount 1 with CurrentCount 1 is full. PossibleCount 0 with CurrentCount 0 is not
        // full, because nothing is running. KSINSTANCE_INDETERMINATE is never full.
        return counts.PossibleCount != 0xFFFFFFFFu && counts.CurrentCount != 0 &&
               counts.CurrentCount >= counts.PossibleCount;
    };
    // The global counts count only when the caller says the driver answered them.
    return full(m_Descriptor.CInstances) || (fGlobal && full(m_Descriptor.CInstancesGlobal)) ? TRUE : FALSE;
}

void CKsPin::ClosePin() {
    TraceEnter("CKsPin::ClosePin()");
    if (IsValidHandle(m_handle)) {
        // The pin is stopped before its handle closes. A failed stop is only traced, and the
        // handle is closed regardless.
        SetState(KSSTATE_STOP);
        SafeCloseHandle(m_handle);
    }
    TraceLeave("CKsPin::ClosePin()");
}

CKsPin::~CKsPin() {
    TraceEnter("CKsPin::~CKsPin()");
    // The handle is closed first, and only then are the connect block and the list answers freed;
    // deleting a null pointer does nothing.
    ClosePin();
    operator delete(m_pksPinCreate);
    operator delete(m_pksDataRanges);
    operator delete(m_pksInterfaces);
    operator delete(m_pksMediums);
    TraceLeave("CKsPin::~CKsPin()");
}
