// Audio filters: KS filters whose pins are audio pins. The render filter adds
// the one operation the engine needs from a device: find a render pin that
// takes a wave format, create it and hand it over.
#pragma once

#include "ks/filter.h"
#include "platform/platform.h"

class CKsAudPin;

class CKsAudFilter : public CKsFilter {
public:
    CKsAudFilter(LPCSTR pszName, HRESULT* phr, LPCSTR pszFriendlyName);
    // Every usable pin becomes a CKsAudRenPin, a CKsAudCapPin or a CKsAudPin.
    HRESULT EnumeratePins() override;
};

class CKsAudRenFilter : public CKsAudFilter {
public:
    CKsAudRenFilter(LPCSTR pszName, HRESULT* phr, LPCSTR pszFriendlyName);

    // The first render sink pin that supports the format, or null. Only pins
    // that stream the asked way count: packets, or a cyclic buffer when
    // `fLooped`.
    CKsAudPin* FindViablePin(const WAVEFORMATEX* pwfx, BOOL fLooped = FALSE);
    // A created pin with the format set, taken out of this filter's lists and
    // now owned by the caller; null when no render sink pin takes the format.
    // The pin is created for looped streaming (a WaveRT cyclic buffer) when
    // `fLooped`, else for standard streaming (packets).
    CKsAudPin* CreateRenderPin(const WAVEFORMATEX* pwfx, BOOL fLooped);
    // TRUE when a render sink pin streams that way.
    BOOL OffersStreaming(BOOL fLooped) const;

    const char* m_pszFailReason;  // why the last CreateRenderPin failed; "" at its start
    // The last CreateRenderPin created no pin while a pin's instance counts,
    // read just before (or right after a failed creation), said every
    // instance is taken: another program uses the device. The counts of the
    // last such pin are kept for the log.
    BOOL m_fInUse;
    ULONG m_nInUsePinId;
    KSPIN_CINSTANCES m_InUseInstances;
    BOOL m_fInUseGlobal;                 // the driver answered GLOBALCINSTANCES
    KSPIN_CINSTANCES m_InUseGlobalInstances;

private:
    // Creates the pin unless its counts say it is taken; records them when
    // they do.
    HRESULT InstantiateIfFree(CKsAudPin* pPin, BOOL fLooped);
};

class CKsAudCapFilter : public CKsAudFilter {
public:
    CKsAudCapFilter(LPCSTR pszName, HRESULT* phr, LPCSTR pszFriendlyName);
};
