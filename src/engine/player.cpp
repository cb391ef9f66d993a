// The player thread: moves ring bytes to the device with the software volume.
// Its loop and the packet path are here: full packets are handed to the
// render pin. The cyclic-buffer path is in cyclic.cpp.
#include <cstring>

#include "engine/kscore.h"
#include "engine/samples.h"
#include "frame/settings.h"
#include "frame/tracelog.h"
#include "ks/audpin.h"

std::atomic<void (*)(KSCore* pCore)> KSCore::s_pfnBeforeSleepLock{nullptr};
std::atomic<void (*)(KSCore* pCore)> KSCore::s_pfnInSleepLock{nullptr};

DWORD WINAPI PlayerThreadProc(LPVOID pvEngine) {
    // The engine comes with the thread rather than from g_pActiveCore, which a
    // newer engine may already have taken by the time this thread runs.
    static_cast<KSCore*>(pvEngine)->PlayerThread();
    return 0;
}

void KSCore::PlayerThread() {
    for (;;) {
        if (m_bCyclicWait) {
            m_bCyclicWait = false;
            CyclicWait();
        } else {
            WaitForSingleObject(m_hWakeEvent, m_dwSleepMs);
        }
        m_dwSleepMs = INFINITE;
        m_bSleeping = 0;
        // Fixed for the pass: an open or a close changes it only while the
        // thread has nothing of the output in hand.
        const bool bCyclic = m_bCyclic != 0;
        // The requests this pass answers, read before the state they changed
        // and after the pass's last wait: a request that woke the thread is
        // answered by this pass, whatever the device holds.
        uint32_t nPause = 0;
        uint32_t nEnd = 0;
        if (bCyclic) {
            nPause = m_nPauseRequest;
            nEnd = m_nEndRequest;
            CyclicPass();
        } else {
            PacketPass(&nPause, &nEnd);
        }

        m_bPauseAck = m_bPaused.load();
        m_nPauseDone = nPause;
        // An end may go on once a pass that saw its request finds nothing left
        // to hand over.
        if (m_nMode == 2 && (bCyclic ? CyclicDrained() : PacketsDrained())) m_nEndDone = nEnd;
        if (m_bExitThread) break;
        if (bCyclic) CyclicSleepStep(nPause, nEnd);
    }
    TraceLog::Write(1, "Player Thread - closing");
    // The teardown polls for this; the engine may be gone right after it.
    m_hThread = nullptr;
}

void KSCore::PacketPass(uint32_t* pnPause, uint32_t* pnEnd) {
    // The abort event comes first, so it wins over any free packet; among
    // free packets the lowest-numbered is taken. A packet being filled
    // keeps its event signalled, so the wait then returns at once.
    const DWORD dwWait =
        WaitForMultipleObjects(static_cast<DWORD>(m_nPackets + 1), m_phEvents, FALSE, INFINITE);
    // A pause or an end sets the abort event after making its request.
    const uint32_t nPause = m_nPauseRequest;
    const uint32_t nEnd = m_nEndRequest;
    *pnPause = nPause;
    *pnEnd = nEnd;
    if (dwWait == WAIT_OBJECT_0) {
        ResetEvent(m_phEvents[0]);
    } else if (m_iFillPacket == -1 && dwWait > WAIT_OBJECT_0 &&
               dwWait <= WAIT_OBJECT_0 + static_cast<DWORD>(m_nPackets) && !Idle()) {
        // Only with work to do: a closed or ended output's packets belong
        // to whoever opens the next one.
        const DeviceLock lock(&m_csDevice);
        TakePacket(static_cast<int>(dwWait - WAIT_OBJECT_0 - 1));
    }

    // The sleep step may end the output, which takes the device lock's
    // holders out of the way: it runs without it.
    if (Idle()) {
        SleepStep(nPause, nEnd);
        return;
    }
    // A removal waits while a packet goes to the pin.
    const DeviceLock lock(&m_csDevice);
    if (m_nMode == 2 && (m_bDiscard || m_bPaused)) {
        // An end that drops the audio: the packet being filled goes too.
        // Its event is still signalled, so it is simply free again.
        if (m_iFillPacket != -1) m_Packets[m_iFillPacket].header.DataUsed = 0;
        m_iFillPacket = -1;
    } else if (m_iFillPacket != -1) {
        const int32_t cbAvail = m_cbFill;
        const int bFull = cbAvail > 0 ? FillPacket(m_iFillPacket, cbAvail) : 0;
        // While an end drains the ring every fill goes to the device at
        // once, the last partly filled packet included.
        if (bFull || m_nMode == 2) {
            if (m_Packets[m_iFillPacket].header.DataUsed != 0) {
                SubmitPacket(m_iFillPacket);
            } else {
                m_iFillPacket = -1;
            }
        }
    }
    // Otherwise the abort event ended the wait with no packet in hand and
    // the next pass waits for one again.
}

bool KSCore::PacketsDrained() const {
    return (m_iFillPacket == -1 || m_Packets[m_iFillPacket].header.DataUsed == 0) &&
           (m_cbFill == 0 || m_bDiscard || m_bPaused);
}

bool KSCore::Idle() const {
    switch (m_nMode) {
    case 1:
        // A partial frame waits for the rest of it.
        return m_cbFill < m_cbFrame || m_bPaused || m_bDeviceLost;
    case 2:
        if (m_bDiscard || m_bPaused) return m_iFillPacket == -1;
        return m_cbFill == 0 &&
               (m_iFillPacket == -1 || m_Packets[m_iFillPacket].header.DataUsed == 0);
    default:
        return true;
    }
}

void KSCore::SleepStep(uint32_t nPauseSeen, uint32_t nEndSeen) {
    if (auto pfnHook = s_pfnBeforeSleepLock.load()) pfnHook(this);
    bool bStop = false;
    EnterCriticalSection(&m_csWake);
    // Test again under the wake lock: a write that landed since the first
    // test has already signalled the wake event, and resetting it now would
    // leave its data in the ring with the thread asleep. A pause or an end
    // asked for since this pass began waits for the next pass's answer.
    if (Idle() && m_nPauseRequest == nPauseSeen && m_nEndRequest == nEndSeen) {
        if (auto pfnHook = s_pfnInSleepLock.load()) pfnHook(this);
        ResetEvent(m_hWakeEvent);
        m_bSleeping = 1;
        bStop = m_nMode != 2 && !m_bTrackOpen && m_pSettings->gapless_enabled;
    }
    LeaveCriticalSection(&m_csWake);
    // The stop takes the control lock, so it runs outside the wake lock: a
    // host write waking the thread must never wait for an end.
    if (!bStop) {
        m_dwDryTick = 0;
        return;
    }
    if (m_nMode == 0) {
        GaplessStop();  // nothing is open: it only says so
        return;
    }
    // The stream ends here unless the next track continues it: the packet
    // being filled goes to the device now, and the output waits a little for
    // the host's next start before it closes.
    if (m_dwDryTick == 0) {
        m_dwDryTick = GetTickCount() | 1;
        if (!m_bPaused && m_iFillPacket != -1 && m_Packets[m_iFillPacket].header.DataUsed != 0) {
            const DeviceLock lock(&m_csDevice);
            SubmitPacket(m_iFillPacket);
        }
    }
    // Signed: the tick stored may lie a millisecond ahead (0 is reserved).
    const int32_t nWaited = static_cast<int32_t>(GetTickCount() - m_dwDryTick);
    if (nWaited < static_cast<int32_t>(kGaplessGraceMs)) {
        m_dwSleepMs = kGaplessGraceMs - static_cast<DWORD>(nWaited > 0 ? nWaited : 0);
    } else if (GaplessStop()) {
        m_dwDryTick = 0;
    }
}

bool KSCore::GaplessStop() {
    // A host thread holding the control lock may be waiting for this thread
    // (a pause for its pass, an end for its drain): never wait for the lock.
    // Look again shortly instead.
    if (!TryEnterCriticalSection(&m_csControl)) {
        WaitForSingleObject(m_phEvents[0], 10);
        Wake();
        return false;
    }
    // A start may have continued the stream with a new track since the test.
    if (m_nMode != 2 && !m_bTrackOpen && m_pSettings->gapless_enabled) {
        TraceLog::Write(1, "Gapless mode buffer underrun - Player Thread is stopping KS player");
        TraceLog::Write(1, "End(force=%d)", 1);
        EndInternal(1);
    }
    LeaveCriticalSection(&m_csControl);
    return true;
}

void KSCore::DrainOnThread(DWORD dwTimeoutMs) {
    const DWORD dwStart = GetTickCount();
    for (;;) {
        if (m_bDiscard || m_bPaused) {
            if (m_iFillPacket != -1) m_Packets[m_iFillPacket].header.DataUsed = 0;
            m_iFillPacket = -1;
            return;
        }
        if (m_iFillPacket == -1) {
            if (m_cbFill == 0) return;
            const DWORD dwElapsed = GetTickCount() - dwStart;
            const DWORD dwWait =
                WaitForMultipleObjects(static_cast<DWORD>(m_nPackets), m_phEvents + 1, FALSE,
                                       dwElapsed < dwTimeoutMs ? dwTimeoutMs - dwElapsed : 0);
            if (dwWait >= WAIT_OBJECT_0 + static_cast<DWORD>(m_nPackets)) {
                TraceLog::Write(1, "Gapless stop: the device returned no packet within %u ms; the rest is dropped",
                                static_cast<unsigned>(dwTimeoutMs));
                m_bDiscard = 1;
                continue;
            }
            const DeviceLock lock(&m_csDevice);
            TakePacket(static_cast<int>(dwWait - WAIT_OBJECT_0));
        }
        const DeviceLock lock(&m_csDevice);
        const int32_t cbAvail = m_cbFill;
        if (cbAvail > 0) FillPacket(m_iFillPacket, cbAvail);
        if (m_Packets[m_iFillPacket].header.DataUsed != 0) {
            SubmitPacket(m_iFillPacket);
        } else {
            m_iFillPacket = -1;
        }
    }
}

void KSCore::TakePacket(int iPacket) {
    Packet& packet = m_Packets[iPacket];
    // A packet the current pin handed back: how did its write end? A cancel
    // is our own stop's doing only while an end runs.
    if (m_nMode == 1 && m_anSubmitted[iPacket] == m_nOutput && m_pRenderPin != nullptr) {
        m_anSubmitted[iPacket] = 0;
        DWORD cbDone = 0;
        if (!GetOverlappedResult(m_pRenderPin->GetHandle(), &packet.overlapped, &cbDone, FALSE)) {
            const DWORD dwError = GetLastError();
            if (dwError != ERROR_IO_INCOMPLETE) DeviceLost("returned a packet with an error", dwError);
        }
    }
    m_iFillPacket = iPacket;
    packet.header.DataUsed = 0;
}

int KSCore::FillPacket(int iPacket, int32_t cbAvail) {
    Packet& packet = m_Packets[iPacket];
    // A packet is full at whole frames: the next one must start on a frame.
    const int32_t cbRoom = m_cbPacketFull - static_cast<int32_t>(packet.header.DataUsed);
    int32_t cb = cbAvail < cbRoom ? cbAvail : cbRoom;
    // Whole frames only, so that samples are scaled whole and packets stay
    // on frames; an end's drain takes the rest as it is.
    if (m_nMode == 1) cb -= cb % m_cbFrame;
    BYTE* pDest = static_cast<BYTE*>(packet.header.Data) + packet.header.DataUsed;

    const int32_t cbTail = static_cast<int32_t>(m_pInput + m_cbInput - m_pRead);
    const int32_t cbFirst = cb < cbTail ? cb : cbTail;
    const int32_t cbSecond = cb - cbFirst;
    if (cbFirst != 0) {
        CopyWithVolume(pDest, m_pRead, cbFirst);
        m_pRead += cbFirst;
        pDest += cbFirst;
    }
    if (cbSecond != 0) {
        m_pRead = m_pInput;
        CopyWithVolume(pDest, m_pRead, cbSecond);
        m_pRead += cbSecond;
    }
    packet.header.DataUsed += static_cast<ULONG>(cb);
    m_cbFill -= cb;
    return static_cast<int32_t>(packet.header.DataUsed) == m_cbPacketFull ? 1 : 0;
}

void KSCore::SubmitPacket(int iPacket) {
    Packet& packet = m_Packets[iPacket];
    packet.header.FrameExtent = packet.header.DataUsed;
    // The system signals the event again when the device is done with the
    // packet; header and OVERLAPPED must stay untouched until then.
    ResetEvent(m_phEvents[1 + iPacket]);
    if (SUCCEEDED(WritePacket(&packet))) {
        m_anSubmitted[iPacket] = m_nOutput;
        m_cbPlayed += packet.header.DataUsed;
    } else {
        TraceLog::Write(1, "KS Packet write failed (buffer %d)", iPacket);
        // No completion will come for a write that never started: the packet
        // is free again, or every wait for all packets would block for ever.
        SetEvent(m_phEvents[1 + iPacket]);
        DeviceLost("refused a packet", 0);
    }
    m_iFillPacket = -1;
}

HRESULT KSCore::WritePacket(Packet* pPacket) {
    if (m_pRenderPin == nullptr) return E_FAIL;
    return m_pRenderPin->WriteData(&pPacket->header, &pPacket->overlapped);
}

void KSCore::DeviceLost(const char* pszWhat, DWORD dwError) {
    // Once is enough: the device is gone until the next open finds it again.
    if (m_bDeviceLost.exchange(1) != 0) return;
    TraceLog::Write(1, "Device lost: the render pin %s (error %u); no more audio is taken until the next open",
                    pszWhat, static_cast<unsigned>(dwError));
}

void KSCore::CopyWithVolume(BYTE* pDest, const BYTE* pSource, int32_t cb) {
    const int32_t v = m_nVolume;
    if (v == 255 || !m_pSettings->volume_enabled) {
        memcpy(pDest, pSource, static_cast<size_t>(cb));
        return;
    }
    ScaleSamples(pDest, pSource, cb, m_nSampleBits, v);
}
