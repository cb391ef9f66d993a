// KSCore construction and teardown, the input ring and the host's queries.
#include "engine/kscore.h"
#include "engine/samples.h"

#include <cstring>
#include <new>

#include "frame/settings.h"
#include "frame/tracelog.h"
#include "ks/enum.h"

std::atomic<KSCore*> g_pActiveCore{nullptr};

namespace {

// How long the teardown waits for the player thread to leave its loop; it
// never waits for a device, so this is a safety net only.
constexpr DWORD kThreadExitMs = 5000;

}  // namespace

DWORD WINAPI PlayerThreadProc(LPVOID);

KSCore::KSCore(HWND hParentWnd, HINSTANCE hInstance, PluginSettings* pSettings)
    : m_bPaused(0),
      m_bPauseAck(0),
      m_nMode(0),
      m_pInput(nullptr),
      m_cbInput(0),
      m_nPackets(0),
      m_bTrackOpen(0),
      m_pRead(nullptr),
      m_pWrite(nullptr),
      m_cbFill(0),
      m_nVolume(255),
      m_cbPacket(0),
      m_hStatusWnd(nullptr),
      m_hParentWnd(hParentWnd),
      m_hInstance(hInstance),
      m_dwThreadId(0),
      m_hThread(nullptr),
      m_phEvents(nullptr),
      m_Packets(),
      m_pEnumFilters(nullptr),
      m_pDeviceWatches(nullptr),
      m_nDeviceWatches(0),
      m_pRenderFilter(nullptr),
      m_pRenderPin(nullptr),
      m_pPacketData(nullptr),
      m_iFillPacket(-1),
      m_hWakeEvent(nullptr),
      m_bSleeping(0),
      m_csWake(),
      m_csControl(),
      m_csDevice(),
      m_cbPlayed(0),
      m_pSettings(pSettings),
      m_Format(),
      m_bExitThread(0),
      m_cbFrame(1),
      m_cbPacketFull(0),
      m_cbTaken(0),
      m_cbTrackStart(0),
      m_nWriters(0),
      m_nPauseRequest(0),
      m_nPauseDone(0),
      m_nEndRequest(0),
      m_nEndDone(0),
      m_bDiscard(0),
      m_bDeviceLost(0),
      m_cbPerSecond(0),
      m_nSampleBits(0),
      m_bPacked24(0),
      m_nShownRate(0),
      m_nShownChannels(0),
      m_nShownBits(0),
      m_pStatusLink(nullptr),
      m_bPacketsStuck(false),
      m_bQuietDeviceList(false),
      m_bShutDown(false),
      m_bSafeToFree(false),
      m_Errors(),
      m_nOutput(0),
      m_anSubmitted(),
      m_dwDryTick(0),
      m_dwSleepMs(INFINITE),
      m_bCyclic(0),
      m_bCyclicStarted(0),
      m_Cyclic(),
      m_bCyclicWait(false),
      m_bWatchWake(false),
      m_bWatchNotify(false),
      m_nCarryEpoch(0),
      m_nCarrySeen(0),
      m_abCarry(),
      m_cbCarry(0) {
    g_pActiveCore = this;

    m_nPackets = m_pSettings->output_buffer_cnt;
    if (m_nPackets < 2) m_nPackets = 2;
    if (m_nPackets > kMaxPackets) m_nPackets = kMaxPackets;
    m_phEvents = new (std::nothrow) HANDLE[m_nPackets + 1]();

    ConfigureInputBuffer(m_pSettings->input_buffer_size);
    ConfigureOutputBuffers(m_pSettings->output_buffer_size);
    InitPackets(true);

    m_iFillPacket = -1;
    if (m_phEvents) m_phEvents[0] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_hWakeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_bExitThread = 0;
    m_nMode = 0;

    InitializeCriticalSection(&m_csWake);
    InitializeCriticalSection(&m_csControl);
    InitializeCriticalSection(&m_csDevice);

    TraceLog::SetEnabled(m_pSettings->logging_enabled ? 1 : 0);

    // Enumerated now, so the configuration dialog's device list can be built
    // right after construction.
    EnterCriticalSection(&m_csControl);
    GetDeviceList();
    const ErrorList errors = TakeErrors();
    LeaveCriticalSection(&m_csControl);
    ShowErrors(errors);

    // The thread's loop relies on every event existing: it starts only when
    // the rest of the engine did.
    bool bReady = m_pInput && m_pPacketData && m_phEvents && m_hWakeEvent;
    for (int i = 0; bReady && i <= m_nPackets; ++i) bReady = m_phEvents[i] != nullptr;
    if (bReady) {
        DWORD dwThreadId = 0;
        HANDLE hThread = CreateThread(nullptr, 0, PlayerThreadProc, this, 0, &dwThreadId);
        if (hThread) {
            m_dwThreadId = dwThreadId;
            m_hThread = hThread;
            SetThreadPriority(hThread, THREAD_PRIORITY_TIME_CRITICAL);
        }
    }

    TraceLog::Write(1, "Constructed KSCore (Input Size:%d) (Output Size %d) (Output Cnt %d)",
                    static_cast<int>(m_pSettings->input_buffer_size),
                    static_cast<int>(m_pSettings->output_buffer_size),
                    static_cast<int>(m_pSettings->output_buffer_cnt));
}

bool KSCore::Constructed() const { return m_hThread.load() != nullptr; }

bool KSCore::Shutdown() {
    if (m_bShutDown) return m_bSafeToFree;
    m_bShutDown = true;

    EnterCriticalSection(&m_csControl);
    TraceLog::Write(1, "End(force=%d)", 1);
    EndInternal(1);
    // No notification may reach the engine, or the library, after the quit.
    ReleaseDeviceList();
    LeaveCriticalSection(&m_csControl);

    CloseDiagnosticWindow();

    TraceLog::Write(1, "Attempting to close player thread");
    // The thread clears m_hThread as its last act; keep the handle to close it.
    HANDLE hThread = m_hThread.load();
    m_bExitThread = 1;
    // The abort event ends the thread's wait for a packet the device may never return.
    if (m_phEvents && m_phEvents[0]) SetEvent(m_phEvents[0]);
    Wake();
    bool bThreadEnded = true;
    if (hThread) {
        for (DWORD dwWaited = 0; m_hThread.load() != nullptr && dwWaited < kThreadExitMs; dwWaited += 10) {
            Sleep(10);
        }
        // After clearing m_hThread the thread still returns through this
        // module's code; wait until it has left, so the library can be
        // unloaded after quit.
        bThreadEnded = WaitForSingleObject(hThread, kThreadExitMs) == WAIT_OBJECT_0;
        if (bThreadEnded) CloseHandle(hThread);
    }
    if (bThreadEnded) {
        TraceLog::Write(1, "Player thread has closed");
    } else {
        TraceLog::Write(1, "Player thread did not end within %d ms", static_cast<int>(kThreadExitMs));
    }
    m_bSafeToFree = bThreadEnded && !m_bPacketsStuck;
    return m_bSafeToFree;
}

KSCore::~KSCore() {
    Shutdown();
    if (!m_bSafeToFree) {
        // Someone deleted an engine that Destroy would have kept: free nothing
        // a running thread or a device may still touch.
        TraceLog::Write(1, "KSCore deleted while still in use; its resources are left allocated");
        return;
    }
    DeleteCriticalSection(&m_csDevice);
    DeleteCriticalSection(&m_csControl);
    DeleteCriticalSection(&m_csWake);

    if (m_phEvents) {
        for (int i = 0; i <= m_nPackets; ++i) {
            if (m_phEvents[i]) CloseHandle(m_phEvents[i]);
        }
    }
    if (m_hWakeEvent) CloseHandle(m_hWakeEvent);


    delete[] m_pPacketData;
    delete[] m_pInput;
    delete[] m_phEvents;

    KSCore* self = this;
    g_pActiveCore.compare_exchange_strong(self, nullptr);
    TraceLog::Write(1, "Destructed KSCore");
}

void KSCore::Destroy(KSCore* pCore) {
    if (pCore == nullptr) return;
    if (pCore->Shutdown()) {
        delete pCore;
        return;
    }
    // A packet the device never returned may still be written into, and its
    // OVERLAPPED record lives in the engine: keep it all rather than free
    // memory that is still in flight.
    KSCore* self = pCore;
    g_pActiveCore.compare_exchange_strong(self, nullptr);
    TraceLog::Write(1, "KSCore left allocated: a packet or the player thread is still in use");
}

void KSCore::ConfigureInputBuffer(int32_t cbSize) {
    delete[] m_pInput;
    m_pInput = cbSize > 0 ? new (std::nothrow) BYTE[cbSize] : nullptr;
    m_cbInput = m_pInput ? cbSize : 0;
    EmptyRing();
    TraceLog::Write(1, "input buffer configured to %d bytes", static_cast<int>(cbSize));
}

void KSCore::EmptyRing() {
    m_pRead = m_pInput;
    m_pWrite = m_pInput;
    m_cbFill = 0;
}

void KSCore::ConfigureOutputBuffers(int32_t cbSize) {
    delete[] m_pPacketData;
    const int64_t cbTotal = static_cast<int64_t>(m_nPackets) * cbSize;
    m_pPacketData = (cbSize > 0 && cbTotal <= INT32_MAX)
                        ? new (std::nothrow) BYTE[static_cast<size_t>(cbTotal)]
                        : nullptr;
    m_cbPacket = m_pPacketData ? cbSize : 0;
    TraceLog::Write(1, "output buffer configured to %d bytes per packet", static_cast<int>(cbSize));
}

void KSCore::InitPackets(bool bCreateEvents) {
    for (int i = 0; i < m_nPackets; ++i) {
        if (bCreateEvents && m_phEvents) {
            m_phEvents[1 + i] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        }
        Packet& packet = m_Packets[i];
        memset(&packet, 0, sizeof(packet));
        packet.header.Size = sizeof(KSSTREAM_HEADER);
        packet.header.PresentationTime.Numerator = 1;
        packet.header.PresentationTime.Denominator = 1;
        packet.header.Data = m_pPacketData ? m_pPacketData + static_cast<size_t>(i) * m_cbPacket : nullptr;
        packet.header.FrameExtent = 0;
        packet.header.DataUsed = 0;
        packet.overlapped.hEvent = m_phEvents ? m_phEvents[1 + i] : nullptr;
    }
}

int KSCore::Write(const char* pBuffer, int32_t cb) {
    // The ring takes one writer at a time: a host thread that writes while
    // another one is inside is told to offer its bytes again, never made to
    // wait. An end waits until no write is inside before it trusts the fill.
    int result = 1;
    if (m_nWriters.fetch_add(1) == 0 && m_nMode == 1 && !m_bDeviceLost) {
        result = TakeIntoRing(reinterpret_cast<const BYTE*>(pBuffer), cb);
    }
    m_nWriters.fetch_sub(1);
    return result;
}

int KSCore::TakeIntoRing(const BYTE* pSource, int32_t cb) {
    // Nothing to store; a negative count or a missing buffer is a caller's
    // fault that must not touch the ring.
    if (cb <= 0 || !pSource) return 0;
    if (m_bPacked24) return TakePacked24(pSource, cb);

    const int32_t cbFree = m_cbInput - m_cbFill;
    if (cbFree < cb) return 1;
    const int32_t cbTail = static_cast<int32_t>(m_pInput + m_cbInput - m_pWrite);
    const int32_t cbFirst = cb < cbTail ? cb : cbTail;
    const int32_t cbSecond = cb - cbFirst;
    memcpy(m_pWrite, pSource, static_cast<size_t>(cbFirst));
    m_pWrite += cbFirst;
    if (cbSecond != 0) {
        m_pWrite = m_pInput;
        memcpy(m_pWrite, pSource + cbFirst, static_cast<size_t>(cbSecond));
        m_pWrite += cbSecond;
    }
    m_cbTaken += static_cast<uint64_t>(cb);
    m_cbFill += cb;
    Wake();
    return 0;
}

int KSCore::TakePacked24(const BYTE* pSource, int32_t cb) {
    // A new output or a new track starts on a sample of its own: whatever an
    // earlier write left unfinished is dropped.
    const uint32_t nCarryEpoch = m_nCarryEpoch;
    if (m_nCarrySeen != nCarryEpoch) {
        m_nCarrySeen = nCarryEpoch;
        m_cbCarry = 0;
    }
    // Each packed 3-byte sample becomes a 4-byte container in the ring. A
    // write may end inside a sample: its one or two bytes are kept and the
    // next write completes the sample. Counted in 64 bits: a count near
    // 2 GiB widens beyond 32.
    const int64_t cbWide = (static_cast<int64_t>(m_cbCarry) + cb) / 3 * 4;
    if (cbWide > m_cbInput - m_cbFill) return 1;

    int32_t cbStored = 0;
    if (m_cbCarry != 0 && m_cbCarry + cb >= 3) {
        const int32_t cbRest = 3 - m_cbCarry;
        BYTE abSample[3];
        memcpy(abSample, m_abCarry, static_cast<size_t>(m_cbCarry));
        memcpy(abSample + m_cbCarry, pSource, static_cast<size_t>(cbRest));
        if (m_pWrite == m_pInput + m_cbInput) m_pWrite = m_pInput;
        Pack24(m_pWrite, abSample, 3);
        m_pWrite += 4;
        pSource += cbRest;
        cb -= cbRest;
        m_cbCarry = 0;
        cbStored = 4;
    }
    // The ring holds whole containers, so its end falls between two of them.
    const int32_t cbNeed = cb / 3 * 4;
    const int32_t cbTail = static_cast<int32_t>(m_pInput + m_cbInput - m_pWrite);
    const int32_t cbFirst = cbNeed < cbTail ? cbNeed : cbTail;
    const int32_t cbSecond = cbNeed - cbFirst;
    if (cbFirst != 0) {
        Pack24(m_pWrite, pSource, cbFirst / 4 * 3);
        m_pWrite += cbFirst;
        pSource += cbFirst / 4 * 3;
    }
    if (cbSecond != 0) {
        m_pWrite = m_pInput;
        Pack24(m_pWrite, pSource, cbSecond / 4 * 3);
        m_pWrite += cbSecond;
        pSource += cbSecond / 4 * 3;
    }
    cbStored += cbNeed;
    // The unfinished sample's bytes wait for the next write.
    const int32_t cbLeft = cb % 3;
    memcpy(m_abCarry + m_cbCarry, pSource, static_cast<size_t>(cbLeft));
    m_cbCarry += cbLeft;
    if (cbStored == 0) return 0;
    m_cbTaken += static_cast<uint64_t>(cbStored);
    m_cbFill += cbStored;
    Wake();
    return 0;
}

int32_t KSCore::Pack24(BYTE* pDest, const BYTE* pSource, int32_t cbSource) {
    return WidenPacked24(pDest, pSource, cbSource);
}

int KSCore::CanWrite() {
    // A lost device takes nothing more: the host's time stands still instead
    // of racing through the playlist.
    if (m_nMode != 1 || m_bDeviceLost) return 0;
    const int32_t cbFree = m_cbInput - m_cbFill;
    if (m_bPacked24) {
        const int32_t cbThreshold = (m_cbPacket / 3) * 4;
        return cbFree < cbThreshold ? 0 : (cbFree / 4) * 3;
    }
    return cbFree < m_cbPacket ? 0 : cbFree;
}

bool KSCore::AllPacketsFree(DWORD dwTimeout) {
    return WaitForMultipleObjects(static_cast<DWORD>(m_nPackets), m_phEvents + 1, TRUE, dwTimeout) ==
           WAIT_OBJECT_0;
}

int KSCore::IsPlaying() {
    if (m_nMode != 1 || m_cbFill != 0) return 0;
    if (m_bCyclic) return m_Cyclic.cbAudioAhead == 0 ? 1 : 0;
    return AllPacketsFree(0) ? 1 : 0;
}

uint32_t KSCore::GetTime() {
    // Counted in 64 bits: 32 would wrap after 93 minutes of 96 kHz 24-bit
    // stereo. A gapless track's time starts when its own first byte reaches
    // the device, not while the previous track's tail still plays.
    const uint64_t cbPlayed = m_cbPlayed;
    const uint64_t cbStart = m_cbTrackStart;
    const uint64_t cb = cbPlayed > cbStart ? cbPlayed - cbStart : 0;
    const uint64_t cbPerSec = m_cbPerSecond;
    if (cbPerSec == 0) return 0;
    return static_cast<uint32_t>((cb / cbPerSec) * 1000u + (cb % cbPerSec) * 1000u / cbPerSec);
}

void KSCore::SetVolume(int32_t v) {
    if (v < 0) return;
    m_nVolume = v > 255 ? 255 : v;
}

void KSCore::Wake() {
    EnterCriticalSection(&m_csWake);
    SetEvent(m_hWakeEvent);
    LeaveCriticalSection(&m_csWake);
}
