// The WaveRT side of an audio pin: requests to the driver of an instantiated
// looped pin. Every one is a GET of KSPROPSETID_RtAudio (or of
// KSPROPSETID_Audio for the position) sent to the pin instance.
#include <cstring>

#include "ks/audpin.h"
#include "ks/util.h"

// Sends one property request to the pin instance and accepts the answer only if it fills the whole
// value. With ppKept null, a fresh request goes out through SyncIoctl. With a kept request, that
// request is reused through SyncIoctlWith. If the kept slot holds none, hr stays E_FAIL.
HRESULT CKsAudPin::GetWholeValue(PVOID pRequest, ULONG cbRequest, PVOID pvValue, ULONG cbValue,
                                 KsSyncRequest** ppKept) {
    ULONG cbReturned = 0;
    HRESULT hr = E_FAIL;
    if (ppKept == nullptr) {
        hr = SyncIoctl(m_handle, IOCTL_KS_PROPERTY, pRequest, cbRequest, pvValue, cbValue, &cbReturned);
    } else if (*ppKept != nullptr) {
        hr = SyncIoctlWith(ppKept, m_handle, IOCTL_KS_PROPERTY, pRequest, cbRequest, pvValue, cbValue, &cbReturned);
    }
    // A kept request the driver never gave back is gone: the requests it
    // served fail from then on.
    // A driver that answers with fewer bytes than the value has left the
    // rest unwritten: nothing of it can be trusted.
    if (SUCCEEDED(hr) && cbValue != 0 && cbReturned < cbValue) {
        // For example, KSAUDIO_POSITION is two 64-bit counters, 16 bytes; an answer of 8 bytes
        // ends here as E_FAIL even though the ioctl succeeded. Requests with no value (cbValue 0)
        // skip this check.
        DebugTrace(kTraceError, "WaveRT property answered %u of %u bytes", static_cast<unsigned>(cbReturned),
                   static_cast<unsigned>(cbValue));
        hr = E_FAIL;
    }
    return hr;
}

namespace {

// A zeroed GET of one KSPROPSETID_RtAudio property; zeroing leaves no stray bytes in fields the
// callers do not set.
KSPROPERTY RtAudioGet(ULONG nProperty) {
    KSPROPERTY property;
    std::memset(&property, 0, sizeof(property));
    property.Set = KSPROPSETID_RtAudio;
    property.Id = nProperty;
    property.Flags = KSPROPERTY_TYPE_GET;
    return property;
}

}  // namespace

HRESULT CKsAudPin::QueryNotificationSupport(BOOL* pfSupported) {
    TraceEnter("CKsAudPin::QueryNotificationSupport()");
    *pfSupported = FALSE;
    KSPROPERTY property = RtAudioGet(KSPROPERTY_RTAUDIO_QUERY_NOTIFICATION_SUPPORT);
    BOOL fSupported = FALSE;
    const HRESULT hr = GetWholeValue(&property, sizeof(property), &fSupported, sizeof(fSupported));
    // Any nonzero answer is reported as TRUE. On failure the caller's flag keeps the FALSE written
    // before the request.
    if (SUCCEEDED(hr)) *pfSupported = fSupported ? TRUE : FALSE;
    TraceLeave("CKsAudPin::QueryNotificationSupport", hr);
    return hr;
}

HRESULT CKsAudPin::AllocateCyclicBuffer(ULONG cbRequested, ULONG nNotifications, KSRTAUDIO_BUFFER* pBuffer) {
    TraceEnter("CKsAudPin::AllocateCyclicBuffer()");
    std::memset(pBuffer, 0, sizeof(*pBuffer));
    // The position is asked for over and over while streaming, which must not
    // allocate: its request is made once, here.
    if (m_pPositionRequest == nullptr) {
        // While m_pPositionRequest is null, GetAudioPosition passes a kept slot holding none and
        // gets E_FAIL, so this method has to run before positions are read.
        m_pPositionRequest = NewSyncRequest(static_cast<ULONG>(sizeof(KSPROPERTY) + 8 + sizeof(KSAUDIO_POSITION)));
    }
    HRESULT hr;
    // A count of zero asks for a plain cyclic buffer. Any other count asks for the buffer with
    // NotificationCount set to it.
    if (nNotifications == 0) {
        KSRTAUDIO_BUFFER_PROPERTY request;
        std::memset(&request, 0, sizeof(request));
        request.Property = RtAudioGet(KSPROPERTY_RTAUDIO_BUFFER);
        request.BaseAddress = nullptr;  // wherever the driver maps it
        request.RequestedBufferSize = cbRequested;
        hr = GetWholeValue(&request, sizeof(request), pBuffer, sizeof(*pBuffer));
    } else {
        KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION request;
        std::memset(&request, 0, sizeof(request));
        request.Property = RtAudioGet(KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION);
        request.BaseAddress = nullptr;
        request.RequestedBufferSize = cbRequested;
        request.NotificationCount = nNotifications;
        hr = GetWholeValue(&request, sizeof(request), pBuffer, sizeof(*pBuffer));
    }
    // Cleared again so that a failed or short answer leaves no partial address or size for the
    // caller.
    if (FAILED(hr)) std::memset(pBuffer, 0, sizeof(*pBuffer));
    TraceLeave("CKsAudPin::AllocateCyclicBuffer", hr);
    return hr;
}

// Registering and unregistering differ only in the property id. No value comes back, so cbValue 0
// bypasses the length check and success rests on the ioctl alone.
HRESULT CKsAudPin::NotificationEventRequest(ULONG nProperty, HANDLE hEvent) {
    KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY request;
    std::memset(&request, 0, sizeof(request));
    request.Property = RtAudioGet(nProperty);
    request.NotificationEvent = hEvent;
    return GetWholeValue(&request, sizeof(request), nullptr, 0);
}

HRESULT CKsAudPin::RegisterNotificationEvent(HANDLE hEvent) {
    TraceEnter("CKsAudPin::RegisterNotificationEvent()");
    const HRESULT hr = NotificationEventRequest(KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT, hEvent);
    TraceLeave("CKsAudPin::RegisterNotificationEvent", hr);
    return hr;
}

HRESULT CKsAudPin::UnregisterNotificationEvent(HANDLE hEvent) {
    TraceEnter("CKsAudPin::UnregisterNotificationEvent()");
    const HRESULT hr = NotificationEventRequest(KSPROPERTY_RTAUDIO_UNREGISTER_NOTIFICATION_EVENT, hEvent);
    TraceLeave("CKsAudPin::UnregisterNotificationEvent", hr);
    return hr;
}

HRESULT CKsAudPin::MapPositionRegister(KSRTAUDIO_HWREGISTER* pRegister) {
    TraceEnter("CKsAudPin::MapPositionRegister()");
    std::memset(pRegister, 0, sizeof(*pRegister));
    KSRTAUDIO_HWREGISTER_PROPERTY request;
    std::memset(&request, 0, sizeof(request));
    request.Property = RtAudioGet(KSPROPERTY_RTAUDIO_POSITIONREGISTER);
    request.BaseAddress = nullptr;
    const HRESULT hr = GetWholeValue(&request, sizeof(request), pRegister, sizeof(*pRegister));
    if (FAILED(hr)) std::memset(pRegister, 0, sizeof(*pRegister));
    TraceLeave("CKsAudPin::MapPositionRegister", hr);
    return hr;
}

// The position is a KSPROPSETID_Audio property, not an RtAudio one. It goes through the request
// kept by AllocateCyclicBuffer, so no call here allocates.
HRESULT CKsAudPin::GetAudioPosition(KSAUDIO_POSITION* pPosition) {
    TraceEnter("CKsAudPin::GetAudioPosition()");
    std::memset(pPosition, 0, sizeof(*pPosition));
    KSPROPERTY property;
    std::memset(&property, 0, sizeof(property));
    property.Set = KSPROPSETID_Audio;
    property.Id = KSPROPERTY_AUDIO_POSITION;
    property.Flags = KSPROPERTY_TYPE_GET;
    const HRESULT hr = GetWholeValue(&property, sizeof(property), pPosition, sizeof(*pPosition), &m_pPositionRequest);
    TraceLeave("CKsAudPin::GetAudioPosition", hr);
    return hr;
}
