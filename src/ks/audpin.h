// Audio pins: KS pins that know which wave formats they accept and how they
// stream. Construction checks for standard streaming (packets) or looped
// streaming (a WaveRT cyclic buffer) and keeps copies of the pin's audio data
// ranges; IsFormatSupported tests a wave format against them and SetFormat
// writes one into the connect block that Instantiate hands to KsCreatePin.
// An instantiated looped pin is driven through the WaveRT properties below:
// the driver's cyclic buffer, its notification events and the hardware's
// play position. Their answers come from the driver and are the caller's to
// check.
#pragma once

#include "ks/pin.h"
#include "ks/tlist.h"
#include "platform/platform.h"

class CKsAudPin : public CKsPin {
public:
    CKsAudPin(CKsFilter* pFilter, ULONG nId, HRESULT* phr);
    ~CKsAudPin() override;

    HRESULT Init();
    // TRUE when one kept range accepts the format (a WAVEFORMATEX, or a
    // WAVEFORMATEXTENSIBLE when its tag says so).
    BOOL IsFormatSupported(const WAVEFORMATEX* pwfx);
    // Writes the format behind the KSDATAFORMAT of the connect block, growing
    // or shrinking the block to fit it.
    HRESULT SetFormat(const WAVEFORMATEX* pwfx);
    // TRUE when the pin can be instantiated for this kind of streaming:
    // standard streaming for packets, looped streaming (or any pin of a
    // KSCATEGORY_REALTIME filter) for a cyclic buffer.
    BOOL SupportsStreaming(BOOL fLooped) const;

    // WaveRT, on an instantiated looped pin (audpin_rt.cpp). Each is one
    // KSPROPSETID_RtAudio or KSPROPSETID_Audio request; a failure is E_FAIL.
    // Notification support; FALSE when the driver does not answer.
    HRESULT QueryNotificationSupport(BOOL* pfSupported);
    // Asks for a cyclic buffer of `cbRequested` bytes, with `nNotifications`
    // events per cycle (1 or 2), or without notifications when 0.
    HRESULT AllocateCyclicBuffer(ULONG cbRequested, ULONG nNotifications, KSRTAUDIO_BUFFER* pBuffer);
    HRESULT RegisterNotificationEvent(HANDLE hEvent);
    HRESULT UnregisterNotificationEvent(HANDLE hEvent);
    // Maps the hardware's position register, where the driver has one.
    HRESULT MapPositionRegister(KSRTAUDIO_HWREGISTER* pRegister);
    // KSPROPERTY_AUDIO_POSITION: the play offset within the cyclic buffer.
    // Asked over and over while streaming, through an event the pin keeps
    // from its buffer's allocation on.
    HRESULT GetAudioPosition(KSAUDIO_POSITION* pPosition);

    TList<KSDATARANGE_AUDIO> m_listAudioRanges;    // owned full-size copies, in the pin's order
    PKSDATAFORMAT_WAVEFORMATEX m_pksDataFormatWfx;  // inside m_pksPinCreate, behind the KSPIN_CONNECT
    BOOL m_fStandardInterface;  // KSPROPERTY_PIN_INTERFACES lists standard streaming
    BOOL m_fLoopedInterface;    // KSPROPERTY_PIN_INTERFACES lists looped streaming
    KsSyncRequest* m_pPositionRequest;  // the position requests' memory; made with the cyclic buffer, owned
                                        // (none once the driver kept one for good)

private:
    // One GET request of a property whose descriptor is `pRequest` (a
    // KSPROPERTY followed by the property's own fields); succeeds only when
    // the driver filled all `cbValue` bytes of the value. With `ppKept` the
    // request goes through that request made beforehand (and fails when
    // there is none) instead of one of its own.
    HRESULT GetWholeValue(PVOID pRequest, ULONG cbRequest, PVOID pvValue, ULONG cbValue,
                          KsSyncRequest** ppKept = nullptr);
    // Registers or unregisters (`nProperty`) a notification event.
    HRESULT NotificationEventRequest(ULONG nProperty, HANDLE hEvent);
};

class CKsAudRenPin : public CKsAudPin {
public:
    CKsAudRenPin(CKsFilter* pFilter, ULONG nId, HRESULT* phr);
    ~CKsAudRenPin() override;
};

class CKsAudCapPin : public CKsAudPin {
public:
    CKsAudCapPin(CKsFilter* pFilter, ULONG nId, HRESULT* phr);
    ~CKsAudCapPin() override;
};

// Bytes of the connect block for a wave format of `cbFormat` bytes: the
// KSPIN_CONNECT, the KSDATAFORMAT and the format (128 + n on 32-bit Windows).
constexpr ULONG PinCreateSize(ULONG cbFormat) {
    return static_cast<ULONG>(sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT)) + cbFormat;
}
