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

    const char* m_pszFailReason;  // why the last pin creation failed; "" at its start
    // The last pin creation created no pin while a pin's instance counts,
    // read just before (or right after a failed creation), said every
    // instance is taken: another program uses the device. The counts of the
    // last such pin are kept for the log.
    BOOL m_fInUse;
    ULONG m_nInUsePinId;
    KSPIN_CINSTANCES m_InUseInstances;
    BOOL m_fInUseGlobal;                 // the driver answered GLOBALCINSTANCES
    KSPIN_CINSTANCES m_InUseGlobalInstances;

protected:
    // What the pin creation below says about the kind of sink pin it looks
    // for, in its trace and its fail reasons.
    struct SinkKind {
        const char* pszName;  // "Render", "Capture"
        const char* pszNoPin;
        const char* pszFormatRefused;
        const char* pszInstantiateFailed;
    };
    // The first sink pin of `list` that streams the asked way and supports
    // the format, or null.
    static CKsAudPin* FindViableSinkPin(const TList<CKsPin>& list, const WAVEFORMATEX* pwfx, BOOL fLooped);
    static BOOL OffersSinkStreaming(const TList<CKsPin>& list, BOOL fLooped);
    // A created pin of `list` with the format set, taken out of this filter's
    // lists and now owned by the caller; null when none takes the format.
    // Pins whose ranges claim the format come first, then every pin of the
    // list from its head, whatever its ranges say. *phr: the last attempt's result.
    CKsAudPin* CreateSinkPin(TList<CKsPin>& list, const WAVEFORMATEX* pwfx, BOOL fLooped, const SinkKind& kind,
                             HRESULT* phr);

private:
    // Creates the pin unless its counts say it is taken; records them when
    // they do.
    HRESULT InstantiateIfFree(CKsAudPin* pPin, BOOL fLooped, const SinkKind& kind);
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
};

class CKsAudCapFilter : public CKsAudFilter {
public:
    CKsAudCapFilter(LPCSTR pszName, HRESULT* phr, LPCSTR pszFriendlyName);

    // The capture side of the same: a created capture sink pin (data flowing
    // out of the device) with the format set, now owned by the caller.
    CKsAudPin* CreateCapturePin(const WAVEFORMATEX* pwfx, BOOL fLooped);
    BOOL OffersStreaming(BOOL fLooped) const;
};
