// The cyclic-buffer output of WaveRT pins: the player thread keeps the
// driver's buffer filled ahead of the hardware's play position with ring
// bytes, and with silence when the ring has none, so the hardware never plays
// old audio again. The hardware starts once the buffer is full of the track's
// first audio (or an end or a stalled host needs it to). Everything the
// driver answers is checked before it is used.
#include <cstring>

#include "engine/kscore.h"
#include "engine/samples.h"
#include "frame/settings.h"
#include "frame/tracelog.h"
#include "ks/audpin.h"

namespace {

// The shortest buffer asked for: at high rates the packets of the settings
// hold only a few milliseconds.
constexpr uint64_t kMinBufferMs = 20;
// No buffer is asked for, or believed, beyond these.
constexpr uint64_t kMaxBufferBytes = 64u << 20;
constexpr uint64_t kMaxBufferFactor = 16;
// Position readings in a row that make no sense before the device counts as lost.
constexpr int kMaxOddReadings = 4;
// An open track whose audio stops coming before the buffer is full starts
// the hardware after this long: the host is late, and its time must move.
constexpr DWORD kStartStallMs = 200;

uint32_t Min32(uint64_t a, uint64_t b) { return static_cast<uint32_t>(a < b ? a : b); }

// Milliseconds since `dwTick`, a tick stored as GetTickCount() | 1 (0 means
// none), which may lie a millisecond ahead: never negative.
DWORD MsSince(DWORD dwTick) {
    const int32_t nWaited = static_cast<int32_t>(GetTickCount() - dwTick);
    return nWaited > 0 ? static_cast<DWORD>(nWaited) : 0;
}

}  // namespace

void CyclicBuffer::Clear() {
    pBase = nullptr;
    cbSize = 0;
    nNotifications = 0;
    bMemoryBarrier = false;
    hNotify = nullptr;
    bRegistered = false;
    pRegister = nullptr;
    nRegisterBits = 0;
    dwDurationMs = 0;
    cbWritten = 0;
    cbRead = 0;
    cbAudioEnd = 0;
    nLastOffset = 0;
    cbSilenceRead = 0;
    iFirstSpan = 0;
    nSpans = 0;
    dwMovedTick = 0;
    dwLookMs = 0;
    dwStarvedTick = 0;
    nOddReadings = 0;
    bPolling = false;
    bStarving = false;
    bWarnedOdd = false;
    bPauseSeen = false;
    bTimedOut = false;
    cbReadBefore = 0;
    cbAudioRead = 0;
    cbShownSize = 0;
    cbShownAhead = 0;
    cbAudioAhead = 0;
    nShownNotifications = 0;
    nUnderruns = 0;
}

bool KSCore::OpenCyclicBuffer(const WAVEFORMATEXTENSIBLE& format) {
    CyclicBuffer& c = m_Cyclic;
    c.Clear();
    CKsAudPin* pPin = m_pRenderPin;
    const uint64_t cbFrame = format.Format.nBlockAlign;
    const uint64_t cbPerSec = format.Format.nAvgBytesPerSec;
    if (cbFrame == 0 || cbPerSec == 0) return false;

    // The packets of the settings, but never less than 20 ms of the format.
    uint64_t cbRequest = static_cast<uint64_t>(m_cbPacket) * static_cast<uint64_t>(m_nPackets);
    const uint64_t cbMinimum = (cbPerSec * kMinBufferMs / 1000 + cbFrame - 1) / cbFrame * cbFrame;
    if (cbRequest < cbMinimum) cbRequest = cbMinimum;
    if (cbRequest > kMaxBufferBytes) cbRequest = kMaxBufferBytes / cbFrame * cbFrame;

    BOOL fNotifications = FALSE;
    if (FAILED(pPin->QueryNotificationSupport(&fNotifications))) fNotifications = FALSE;
    KSRTAUDIO_BUFFER buffer;
    if (FAILED(pPin->AllocateCyclicBuffer(static_cast<ULONG>(cbRequest), fNotifications ? 2 : 0, &buffer))) {
        TraceLog::Write(1, "OpenOutput - the driver gave no cyclic buffer of %u bytes", static_cast<unsigned>(cbRequest));
        return false;
    }
    // The driver's answer decides where the audio goes: nothing touches the
    // buffer before it is believed.
    const uint64_t cbActual = buffer.ActualBufferSize;
    const char* pszRefusal = nullptr;
    if (buffer.BufferAddress == nullptr) {
        pszRefusal = "has no address";
    } else if (cbActual / 2 < 2 * cbFrame) {
        pszRefusal = "cannot hold two frames in each half";
    } else if (cbActual > kMaxBufferBytes || cbActual > kMaxBufferFactor * cbRequest) {
        pszRefusal = "is larger than any buffer asked for";
    }
    if (pszRefusal != nullptr) {
        TraceLog::Write(1, "OpenOutput - the cyclic buffer of %u bytes the driver gave %s (%u bytes asked for)",
                        static_cast<unsigned>(cbActual), pszRefusal, static_cast<unsigned>(cbRequest));
        return false;
    }
    if (cbActual % cbFrame != 0) {
        TraceLog::Write(1, "OpenOutput - the cyclic buffer of %u bytes is not a whole number of %u-byte frames; "
                        "frames cross its end",
                        static_cast<unsigned>(cbActual), static_cast<unsigned>(cbFrame));
    }
    c.pBase = static_cast<BYTE*>(buffer.BufferAddress);
    c.cbSize = static_cast<uint32_t>(cbActual);
    c.bMemoryBarrier = buffer.CallMemoryBarrier != FALSE;
    const uint64_t dwDurationMs = cbActual * 1000 / cbPerSec;
    c.dwDurationMs = dwDurationMs > 0 ? static_cast<DWORD>(dwDurationMs) : 1;

    if (fNotifications) {
        // Auto-reset: each signal wakes the thread once.
        c.hNotify = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (c.hNotify == nullptr) {
            TraceLog::Write(1, "OpenOutput - no event for the cyclic buffer's notifications");
            return false;
        }
        if (FAILED(pPin->RegisterNotificationEvent(c.hNotify))) {
            TraceLog::Write(1, "OpenOutput - the driver did not take the notification event");
            return false;
        }
        c.bRegistered = true;
        c.nNotifications = 2;
    }

    // The position register is read as memory; a width or an address that
    // cannot be read whole leaves the driver to be asked instead.
    KSRTAUDIO_HWREGISTER reg;
    if (SUCCEEDED(pPin->MapPositionRegister(&reg)) && reg.Register != nullptr) {
        const ULONG_PTR address = reinterpret_cast<ULONG_PTR>(reg.Register);
        if ((reg.Width == 32 && address % 4 == 0) || (reg.Width == 64 && address % 8 == 0)) {
            c.pRegister = static_cast<const volatile BYTE*>(reg.Register);
            c.nRegisterBits = reg.Width;
        } else {
            TraceLog::Write(1, "OpenOutput - the position register (%u bits at %p) cannot be read; asking the driver",
                            static_cast<unsigned>(reg.Width), reg.Register);
        }
    }
    if (c.pRegister == nullptr) {
        KSAUDIO_POSITION position;
        if (FAILED(pPin->GetAudioPosition(&position))) {
            TraceLog::Write(1, "OpenOutput - the driver tells no play position");
            return false;
        }
    }
    c.dwLookMs = c.dwDurationMs / 16 > 0 ? c.dwDurationMs / 16 : 1;
    c.cbShownSize = c.cbSize;
    c.nShownNotifications = c.nNotifications;
    TraceLog::Write(1, "OpenOutput - cyclic buffer of %u bytes (%u asked for, %u ms), %s, position from %s",
                    static_cast<unsigned>(c.cbSize), static_cast<unsigned>(cbRequest),
                    static_cast<unsigned>(c.dwDurationMs),
                    c.nNotifications != 0 ? "2 notifications per cycle" : "no notifications",
                    c.pRegister != nullptr ? "its register" : "the driver");
    return true;
}

void KSCore::CloseCyclicBuffer() {
    CyclicBuffer& c = m_Cyclic;
    // The event goes before the pin, as the driver expects; a pin a removal
    // closed has given it back with its handle.
    if (c.bRegistered && m_pRenderPin != nullptr && CKsIrpTarget::IsValidHandle(m_pRenderPin->GetHandle()) &&
        FAILED(m_pRenderPin->UnregisterNotificationEvent(c.hNotify))) {
        TraceLog::Write(1, "CloseOutput - the driver did not give back the notification event");
    }
    c.bRegistered = false;
    if (c.hNotify != nullptr) CloseHandle(c.hNotify);
    c.Clear();
    m_bCyclicStarted = 0;
    m_bCyclic = 0;
}

bool KSCore::ReadCyclicOffset(uint64_t* pcbOffset) {
    const CyclicBuffer& c = m_Cyclic;
    if (c.pRegister != nullptr) {
        // The hardware updates the register under us: one whole read.
        if (c.nRegisterBits == 64) {
            *pcbOffset = __atomic_load_n(reinterpret_cast<const volatile uint64_t*>(c.pRegister), __ATOMIC_ACQUIRE);
        } else {
            *pcbOffset = __atomic_load_n(reinterpret_cast<const volatile uint32_t*>(c.pRegister), __ATOMIC_ACQUIRE);
        }
        return true;
    }
    KSAUDIO_POSITION position;
    if (FAILED(m_pRenderPin->GetAudioPosition(&position))) return false;
    *pcbOffset = position.PlayOffset;
    return true;
}

void KSCore::OddCyclicReading(const char* pszWhat) {
    CyclicBuffer& c = m_Cyclic;
    if (!c.bWarnedOdd) {
        c.bWarnedOdd = true;
        TraceLog::Write(1, "Cyclic buffer: the driver %s", pszWhat);
    }
    if (++c.nOddReadings >= kMaxOddReadings) CyclicDeviceLost("reports no play position that makes sense");
}

void KSCore::CyclicDeviceLost(const char* pszWhat) {
    DeviceLost(pszWhat, 0);
    // Its hardware may read on until the close: silence in the whole buffer,
    // so that it never plays the buffer's audio round and round.
    CyclicBuffer& c = m_Cyclic;
    memset(c.pBase, m_nSampleBits == 8 ? 0x80 : 0x00, c.cbSize);
    if (c.bMemoryBarrier) MemoryBarrier();
}

void KSCore::UpdateCyclicPosition() {
    CyclicBuffer& c = m_Cyclic;
    const DWORD dwNow = GetTickCount();
    if (!m_bCyclicStarted || c.bPauseSeen) {
        // Not running: the position stands still of right.
        c.dwMovedTick = dwNow;
        c.bPauseSeen = false;
        if (!m_bCyclicStarted) return;
    }
    uint64_t cbOffset = 0;
    if (!ReadCyclicOffset(&cbOffset)) {
        OddCyclicReading("did not answer a position request");
        return;
    }
    if (cbOffset >= c.cbSize) {
        OddCyclicReading("reported a play position beyond its buffer");
        return;
    }
    const uint32_t nOffset = static_cast<uint32_t>(cbOffset);
    const uint32_t cbMoved = static_cast<uint32_t>((static_cast<uint64_t>(nOffset) + c.cbSize - c.nLastOffset) % c.cbSize);
    if (cbMoved == 0) {
        // A running device whose position stands still for more than twice
        // the buffer's duration (and a second more, for a busy machine) has
        // stopped reading: it is gone.
        const DWORD dwStallMs = 2 * c.dwDurationMs + 1000;
        if (static_cast<int32_t>(dwNow - c.dwMovedTick) > static_cast<int32_t>(dwStallMs)) {
            CyclicDeviceLost("stopped reading its cyclic buffer");
        }
        return;
    }
    const uint64_t cbAhead = c.cbWritten - c.cbRead;
    c.nLastOffset = nOffset;
    c.dwMovedTick = dwNow;
    c.cbRead += cbMoved;
    if (cbMoved > cbAhead) {
        // Past everything written: the hardware played what the buffer held
        // from before (the thread was late), or the position went backwards.
        // Either way writing goes on from the position.
        AddCyclicSilence(c.cbWritten, c.cbRead);
        c.cbWritten = c.cbRead;
        // Silence up to the next frame: the audio after it stays on its frames.
        const uint64_t cbPart = c.cbWritten % static_cast<uint64_t>(m_cbFrame);
        if (cbPart != 0) PadCyclic(static_cast<uint32_t>(static_cast<uint64_t>(m_cbFrame) - cbPart));
        if (m_nMode == 1 && m_bTrackOpen) CountCyclicUnderrun();
        OddCyclicReading("reported a play position past the audio written");
    } else {
        c.nOddReadings = 0;
    }
    // Silence the hardware has passed no longer counts.
    while (c.nSpans > 0 && c.aSpans[c.iFirstSpan].cbEnd <= c.cbRead) {
        c.cbSilenceRead += c.aSpans[c.iFirstSpan].cbEnd - c.aSpans[c.iFirstSpan].cbStart;
        c.iFirstSpan = (c.iFirstSpan + 1) % CyclicBuffer::kMaxSilenceSpans;
        --c.nSpans;
    }
    uint64_t cbSilence = c.cbSilenceRead;
    if (c.nSpans > 0 && c.aSpans[c.iFirstSpan].cbStart < c.cbRead) cbSilence += c.cbRead - c.aSpans[c.iFirstSpan].cbStart;
    // The host's time counts the audio the hardware has played; the pass
    // gives it out once it has filled what the hardware freed.
    const uint64_t cbPlayed = c.cbRead > cbSilence ? c.cbRead - cbSilence : 0;
    if (cbPlayed > c.cbAudioRead) c.cbAudioRead = cbPlayed;
}

void KSCore::AddCyclicSilence(uint64_t cbStart, uint64_t cbEnd) {
    CyclicBuffer& c = m_Cyclic;
    if (cbEnd <= cbStart) return;
    if (c.nSpans > 0) {
        CyclicBuffer::Span& last = c.aSpans[(c.iFirstSpan + c.nSpans - 1) % CyclicBuffer::kMaxSilenceSpans];
        // Contiguous silence is one span; with every span taken the last one
        // grows over the audio between, and the time runs a little behind.
        if (last.cbEnd == cbStart || c.nSpans == CyclicBuffer::kMaxSilenceSpans) {
            last.cbEnd = cbEnd;
            return;
        }
    }
    c.aSpans[(c.iFirstSpan + c.nSpans) % CyclicBuffer::kMaxSilenceSpans] = {cbStart, cbEnd};
    ++c.nSpans;
}

void KSCore::CountCyclicUnderrun() {
    CyclicBuffer& c = m_Cyclic;
    if (c.bStarving) return;
    c.bStarving = true;
    const uint32_t n = ++c.nUnderruns;
    TraceLog::Write(1, "Cyclic buffer underrun %u: the host's audio was late; the device plays silence",
                    static_cast<unsigned>(n));
}

void KSCore::CopyIntoCyclic(const BYTE* pSource, uint32_t cb) {
    CyclicBuffer& c = m_Cyclic;
    // One volume for the whole fill, so a sample split at the buffer's end
    // is scaled as one.
    const int32_t v = m_pSettings->volume_enabled ? m_nVolume.load() : 255;
    const int32_t nBits = m_nSampleBits;
    const bool bScaled = v != 255;
    const uint32_t cbSample = bScaled && (nBits == 16 || nBits == 32) ? static_cast<uint32_t>(nBits / 8) : 1;
    auto copy = [&](BYTE* pDest, const BYTE* pFrom, uint32_t n) {
        if (bScaled) {
            ScaleSamples(pDest, pFrom, static_cast<int32_t>(n), nBits, v);
        } else {
            memcpy(pDest, pFrom, n);
        }
    };
    while (cb > 0) {
        const uint32_t nOffset = static_cast<uint32_t>(c.cbWritten % c.cbSize);
        const uint32_t cbRoom = c.cbSize - nOffset;
        uint32_t n = cb < cbRoom ? cb : cbRoom;
        const uint32_t cbPart = n % cbSample;
        if (n < cb && cbPart != 0 && n - cbPart + cbSample <= cb) {
            // A sample crosses the buffer's end: scaled whole, then split.
            const uint32_t cbWhole = n - cbPart;
            copy(c.pBase + nOffset, pSource, cbWhole);
            BYTE abSample[4];
            copy(abSample, pSource + cbWhole, cbSample);
            memcpy(c.pBase + nOffset + cbWhole, abSample, cbPart);
            memcpy(c.pBase, abSample + cbPart, cbSample - cbPart);
            n = cbWhole + cbSample;
        } else {
            copy(c.pBase + nOffset, pSource, n);
        }
        pSource += n;
        cb -= n;
        c.cbWritten += n;
    }
}

uint32_t KSCore::FillCyclic() {
    CyclicBuffer& c = m_Cyclic;
    const uint64_t cbFree = c.cbSize - (c.cbWritten - c.cbRead);
    const int32_t cbFill = m_cbFill;
    const uint64_t cbAvail = cbFill > 0 ? static_cast<uint64_t>(cbFill) : 0;
    const uint64_t cbFrame = static_cast<uint64_t>(m_cbFrame);
    // Whole frames, so that the ring and the buffer stay on their frames and
    // silence written after them keeps them in step; only an end's last
    // bytes go as they are.
    uint64_t cbTake = cbAvail < cbFree ? cbAvail : cbFree;
    if (m_nMode != 2 || cbAvail > cbFree) cbTake -= cbTake % cbFrame;
    const uint32_t cb = static_cast<uint32_t>(cbTake);
    if (cb == 0) return 0;
    const uint32_t cbTail = static_cast<uint32_t>(m_pInput + m_cbInput - m_pRead);
    const uint32_t cbFirst = cb < cbTail ? cb : cbTail;
    if (cbFirst != 0) {
        CopyIntoCyclic(m_pRead, cbFirst);
        m_pRead += cbFirst;
    }
    if (cb > cbFirst) {
        m_pRead = m_pInput;
        CopyIntoCyclic(m_pRead, cb - cbFirst);
        m_pRead += cb - cbFirst;
    }
    m_cbFill -= static_cast<int32_t>(cb);
    c.cbAudioEnd = c.cbWritten;
    return cb;
}

void KSCore::PadCyclic(uint32_t cb) {
    CyclicBuffer& c = m_Cyclic;
    const BYTE bSilence = m_nSampleBits == 8 ? 0x80 : 0x00;
    const uint64_t cbStart = c.cbWritten;
    while (cb > 0) {
        const uint32_t nOffset = static_cast<uint32_t>(c.cbWritten % c.cbSize);
        const uint32_t n = cb < c.cbSize - nOffset ? cb : c.cbSize - nOffset;
        memset(c.pBase + nOffset, bSilence, n);
        c.cbWritten += n;
        cb -= n;
    }
    AddCyclicSilence(cbStart, c.cbWritten);
}

uint32_t KSCore::CyclicCover() const {
    const CyclicBuffer& c = m_Cyclic;
    // What the hardware may read before the thread's next look, and a margin.
    uint32_t cbNext = c.cbSize / 2;
    if (c.nNotifications != 0 && !c.bPolling) {
        const uint32_t cbHalf = c.cbSize / 2;
        const uint32_t nOffset = static_cast<uint32_t>(c.cbRead % c.cbSize);
        cbNext = nOffset < cbHalf ? cbHalf - nOffset : c.cbSize - nOffset;
    }
    return Min32(static_cast<uint64_t>(cbNext) + c.cbSize / 8, c.cbSize);
}

void KSCore::CoverCyclic(bool bLate) {
    CyclicBuffer& c = m_Cyclic;
    const uint64_t cbAhead = c.cbWritten - c.cbRead;
    // An end's audio is all written: silence fills the rest, which no later
    // audio has to wait behind.
    const uint32_t cbCover = m_nMode == 2 && m_cbFill == 0 ? c.cbSize : CyclicCover();
    if (cbAhead >= cbCover) return;
    // Whole frames: audio that follows stays on its frames.
    const uint32_t cbFrame = static_cast<uint32_t>(m_cbFrame);
    uint64_t cb = (cbCover - cbAhead + cbFrame - 1) / cbFrame * cbFrame;
    const uint64_t cbFree = c.cbSize - cbAhead;
    if (cb > cbFree) cb = cbFree / cbFrame * cbFrame;
    if (cb == 0) return;
    PadCyclic(static_cast<uint32_t>(cb));
    if (bLate) CountCyclicUnderrun();
    if (c.bMemoryBarrier) MemoryBarrier();
}

void KSCore::StartCyclic() {
    CyclicBuffer& c = m_Cyclic;
    // DMA starts at RUN: everything it reads first is already in place.
    if (FAILED(m_pRenderPin->SetState(KSSTATE_RUN))) {
        DeviceLost("refused KSSTATE_RUN", 0);
        return;
    }
    m_bCyclicStarted = 1;
    c.dwMovedTick = GetTickCount();
    TraceLog::Write(1, "Cyclic buffer: the device runs with %u bytes ahead",
                    static_cast<unsigned>(c.cbWritten - c.cbRead));
}

void KSCore::CyclicPass() {
    // The buffer goes with the pin's handle, which a removal closes.
    const DeviceLock lock(&m_csDevice);
    CyclicBuffer& c = m_Cyclic;
    const int32_t nMode = m_nMode;
    if (nMode == 0 || m_bDiscard || m_bDeviceLost) return;
    if (m_bPaused) {
        c.bPauseSeen = true;
        return;
    }
    UpdateCyclicPosition();
    if (m_bDeviceLost) return;
    PaceCyclicLooks();
    if (FillCyclic() != 0) {
        c.bStarving = false;
        c.dwStarvedTick = 0;
    }
    const bool bDry = m_cbFill < (nMode == 1 ? m_cbFrame : 1);
    if (!m_bCyclicStarted) {
        bool bStart = false;
        if (c.cbWritten > 0) {
            const uint64_t cbFree = c.cbSize - (c.cbWritten - c.cbRead);
            if (cbFree < static_cast<uint64_t>(m_cbFrame) || (nMode == 2 && bDry)) {
                bStart = true;
            } else if (bDry && m_bTrackOpen) {
                // The host stopped short of a full buffer: start rather than
                // hold its audio back for ever.
                if (c.dwStarvedTick == 0) {
                    c.dwStarvedTick = GetTickCount() | 1;
                } else if (MsSince(c.dwStarvedTick) >= kStartStallMs) {
                    bStart = true;
                }
            }
        }
        if (bStart) {
                CoverCyclic(false);
            StartCyclic();
        }
    } else if (bDry) {
        CoverCyclic(nMode == 1 && m_bTrackOpen);
    }
    const uint64_t cbAhead = c.cbWritten - c.cbRead;
    c.cbShownAhead = static_cast<uint32_t>(cbAhead);
    c.cbAudioAhead = c.cbAudioEnd > c.cbRead ? c.cbAudioEnd - c.cbRead : 0;
    m_cbPlayed = c.cbAudioRead;
}

bool KSCore::CyclicDrained() const {
    // An end may go on once the thread has put the whole ring into the
    // buffer and set the hardware going, or will not touch the buffer again.
    if (m_bDiscard || m_bPaused || m_bDeviceLost) return true;
    return m_cbFill == 0 && (m_bCyclicStarted || m_Cyclic.cbWritten == 0);
}

bool KSCore::CyclicHasWork() const {
    const CyclicBuffer& c = m_Cyclic;
    if (m_nMode == 0 || m_bDiscard || m_bPaused || m_bDeviceLost) return false;
    const uint64_t cbFree = c.cbSize - (c.cbWritten - c.cbRead);
    return m_cbFill >= (m_nMode == 1 ? m_cbFrame : 1) && cbFree >= static_cast<uint64_t>(m_cbFrame);
}

void KSCore::CyclicSleepStep(uint32_t nPauseSeen, uint32_t nEndSeen) {
    m_bCyclicWait = true;
    m_bWatchWake = true;
    m_bWatchNotify = false;
    m_dwSleepMs = INFINITE;

    // The gapless stop, as on the packet path: the ring ran dry with no track
    // open, and the next start did not come within the grace time.
    DWORD dwGraceLeft = INFINITE;
    if (m_nMode == 1 && m_cbFill < m_cbFrame && !m_bTrackOpen && m_pSettings->gapless_enabled) {
        if (m_dwDryTick == 0) m_dwDryTick = GetTickCount() | 1;
        const DWORD dwWaited = MsSince(m_dwDryTick);
        if (dwWaited >= kGaplessGraceMs) {
            // The stop closes the output; the next pass finds it closed.
            if (GaplessStop()) m_dwDryTick = 0;
            m_bCyclicWait = false;
            m_dwSleepMs = 0;
            return;
        }
        dwGraceLeft = kGaplessGraceMs - dwWaited;
    } else {
        m_dwDryTick = 0;
    }

    if (m_nMode == 0 || m_bDiscard || m_bPaused || m_bDeviceLost) {
        // Nothing to serve, and an end may be closing the buffer right now:
        // wait for a request or a resume, touching nothing of the buffer.
        EnterCriticalSection(&m_csWake);
        if (m_nPauseRequest == nPauseSeen && m_nEndRequest == nEndSeen && (m_bPaused || m_bDiscard || m_bDeviceLost)) {
            ResetEvent(m_hWakeEvent);
            m_bSleeping = dwGraceLeft == INFINITE ? 1 : 0;
        }
        LeaveCriticalSection(&m_csWake);
        m_dwSleepMs = dwGraceLeft;
        return;
    }
    CyclicBuffer& c = m_Cyclic;
    const bool bRunning = m_bCyclicStarted != 0;
    const bool bDry = m_cbFill < (m_nMode == 1 ? m_cbFrame : 1);
    const uint64_t cbFree = c.cbSize - (c.cbWritten - c.cbRead);
    // The ring's audio wakes the thread only where the buffer has room for it;
    // otherwise the hardware's notifications (or looks at its position) pace it.
    const bool bWatchWake = !bRunning || (bDry && cbFree >= static_cast<uint64_t>(m_cbFrame));
    DWORD dwTimeout = dwGraceLeft;
    if (bRunning) {
        const DWORD dwLook = c.nNotifications != 0 && !c.bPolling ? c.dwDurationMs * 3 / 4 + 1 : c.dwLookMs;
        if (dwLook < dwTimeout) dwTimeout = dwLook;
        // With no more audio coming for now, a look when the last of it
        // should have played: an end waits for that, and so does the host.
        const uint64_t cbAudioAhead = c.cbAudioAhead;
        const uint64_t cbPerSecond = m_cbPerSecond;
        if (bDry && cbAudioAhead != 0 && cbPerSecond != 0) {
            const uint64_t dwLeft = cbAudioAhead * 1000 / cbPerSecond + 1;
            if (dwLeft < dwTimeout) dwTimeout = static_cast<DWORD>(dwLeft);
        }
    } else if (c.dwStarvedTick != 0) {
        const DWORD dwWaited = MsSince(c.dwStarvedTick);
        const DWORD dwLeft = dwWaited < kStartStallMs ? kStartStallMs - dwWaited : 0;
        if (dwLeft < dwTimeout) dwTimeout = dwLeft;
    }
    if (bWatchWake) {
        EnterCriticalSection(&m_csWake);
        // Tested again under the wake lock: a write that landed since the
        // pass has signalled the event already and must not be lost.
        if (!CyclicHasWork() && m_nPauseRequest == nPauseSeen && m_nEndRequest == nEndSeen) {
            ResetEvent(m_hWakeEvent);
            m_bSleeping = dwTimeout == INFINITE ? 1 : 0;
        }
        LeaveCriticalSection(&m_csWake);
    }
    m_bWatchWake = bWatchWake;
    m_bWatchNotify = bRunning && c.hNotify != nullptr && !c.bPolling;
    m_dwSleepMs = dwTimeout;
}

void KSCore::CyclicWait() {
    HANDLE ahWait[3];
    DWORD nWait = 0;
    // The abort event first: pauses, ends and the teardown come through it.
    ahWait[nWait++] = m_phEvents[0];
    if (m_bWatchWake) ahWait[nWait++] = m_hWakeEvent;
    if (m_bWatchNotify) ahWait[nWait++] = m_Cyclic.hNotify;
    const DWORD dwWait = WaitForMultipleObjects(nWait, ahWait, FALSE, m_dwSleepMs);
    if (dwWait == WAIT_OBJECT_0) ResetEvent(m_phEvents[0]);
    m_Cyclic.bTimedOut = dwWait == WAIT_TIMEOUT;
}

void KSCore::PaceCyclicLooks() {
    CyclicBuffer& c = m_Cyclic;
    const uint64_t cbMoved = c.cbRead - c.cbReadBefore;
    const bool bTimedOut = c.bTimedOut;
    c.cbReadBefore = c.cbRead;
    c.bTimedOut = false;
    if (!m_bCyclicStarted || !bTimedOut) return;
    if (c.nNotifications != 0 && !c.bPolling) {
        // Most of a cycle without a notification while the hardware went
        // past a notification point: the driver does not signal. The thread
        // looks at the position by itself from now on.
        const uint64_t cbHalf = c.cbSize / 2;
        if (cbHalf != 0 && c.cbRead / cbHalf != (c.cbRead - cbMoved) / cbHalf) {
            c.bPolling = true;
            TraceLog::Write(1, "Cyclic buffer: the driver's notifications do not come; looking at the position instead");
        }
        return;
    }
    // Looks about a quarter of the buffer apart, at whatever pace the
    // hardware really reads.
    const DWORD dwLongest = c.dwDurationMs / 4 > 0 ? c.dwDurationMs / 4 : 1;
    if (cbMoved > c.cbSize * 3 / 8) {
        c.dwLookMs = c.dwLookMs / 2 > 0 ? c.dwLookMs / 2 : 1;
    } else if (cbMoved < c.cbSize / 8 && c.dwLookMs < dwLongest) {
        c.dwLookMs = c.dwLookMs * 2 < dwLongest ? c.dwLookMs * 2 : dwLongest;
    }
}

void KSCore::CyclicDrainOnThread(DWORD dwTimeoutMs) {
    CyclicBuffer& c = m_Cyclic;
    const DWORD dwStart = GetTickCount();
    for (;;) {
        if (m_bDiscard || m_bPaused || m_bDeviceLost) return;
        CyclicPass();
        if (m_bDeviceLost) return;
        if (m_cbFill == 0 && c.cbAudioAhead == 0 && (m_bCyclicStarted || c.cbWritten == 0)) return;
        const DWORD dwElapsed = GetTickCount() - dwStart;
        if (dwElapsed >= dwTimeoutMs) {
            TraceLog::Write(1, "Gapless stop: the device did not play its cyclic buffer within %u ms; the rest is dropped",
                            static_cast<unsigned>(dwTimeoutMs));
            m_bDiscard = 1;
            return;
        }
        // The control lock is held: no host request comes; only the device
        // (its notification, or the next look at its position) moves on.
        const bool bNotify = c.hNotify != nullptr && !c.bPolling && m_bCyclicStarted;
        DWORD dwWait = bNotify ? c.dwDurationMs * 3 / 4 + 1 : c.dwLookMs;
        if (dwWait > dwTimeoutMs - dwElapsed) dwWait = dwTimeoutMs - dwElapsed;
        HANDLE ahWait[2] = {m_phEvents[0], c.hNotify};
        const DWORD dwResult = WaitForMultipleObjects(bNotify ? 2 : 1, ahWait, FALSE, dwWait);
        c.bTimedOut = dwResult == WAIT_TIMEOUT;
    }
}
