// KSCore: the playback engine.
//
// Overview: the host's writes go into an input ring (packed 24-bit samples are
// widened to 32-bit containers on the way); the player thread moves ring bytes
// to the device, applying the software volume, one of two ways chosen per
// render pin. Packets: fixed-size packets, each handed to the pin as an
// asynchronous stream write and free again when its completion event is
// signalled. A cyclic buffer (WaveRT pins): the driver's buffer, kept filled
// ahead of the hardware's play position (cyclic.cpp). Start opens a render pin
// on the chosen device (or continues the running one for a gapless track), End
// drains and closes it, Pause pauses and resumes it.
//
// Threading: the host's threads call Start, End, Pause, Write and the queries;
// the player thread (PlayerThread) is the ring's only consumer. The ring is a
// single-producer, single-consumer queue whose fill count both sides change
// with atomic adds. Writes, queries and volume changes take no lock. Start,
// End, Pause and the teardown hold m_csControl; while they wait for the player
// thread they never hold a lock it needs: the thread only tries m_csControl
// (for the gapless stop) and holds m_csWake for a few instructions. A request
// from Windows to remove a device comes on a thread of the system's
// (removal.cpp): it closes the device's handles under m_csDevice, which
// everyone holds only around a call on those handles and never while waiting
// for another thread.
// Lock order: m_csControl, then m_csDevice, then m_csWake, then the trace
// log's lock.
//
// Lifetime: constructed at initialise (and by an open after the settings
// changed), destroyed at quit through Destroy, which keeps the engine in memory
// when a device still holds one of its packets. The ring, packets, events,
// locks and player thread live as long as the engine; the device list and the
// render pin from an open to the matching close.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/cyclic.h"
#include "ks/devwatch.h"
#include "platform/platform.h"

class PluginSettings;
class CKsEnumFilters;
class CKsFilter;
class CKsAudRenFilter;
class CKsAudPin;
class KSCore;
struct StatusLink;

// The engine the player thread and the status window reach; set by every
// constructor, cleared by the teardown of that engine.
extern std::atomic<KSCore*> g_pActiveCore;

class KSCore {
public:
    static constexpr int kMaxPackets = 8;
    // How long an output whose ring ran dry with no track open waits for the
    // host's next start before it closes. A device that consumes packets at
    // once leaves the ring dry whenever the host closes a track; without this
    // wait every gapless pair would need a new pin.
    static constexpr DWORD kGaplessGraceMs = 500;

    KSCore(HWND hParentWnd, HINSTANCE hInstance, PluginSettings* pSettings);
    ~KSCore();
    KSCore(const KSCore&) = delete;
    KSCore& operator=(const KSCore&) = delete;

    // Tears the engine down and frees it; an engine whose packets a device may
    // still write into, or whose thread did not end, is left allocated.
    static void Destroy(KSCore* pCore);

    // True when the ring, the packets, every event and the player thread were
    // created; an engine without them must be torn down at once.
    bool Constructed() const;

    // Takes all `cb` bytes into the ring (0) or none of them (1).
    int Write(const char* pBuffer, int32_t cb);
    // Bytes the host may write now, in the host's units; 0 below one packet.
    int CanWrite();
    // 1 when the output is open, the ring is empty and every packet is back.
    int IsPlaying();
    // Milliseconds of the current track handed to the device.
    uint32_t GetTime();
    void SetVolume(int32_t v);
    // Widens packed 24-bit samples to 32-bit containers; returns bytes written.
    static int32_t Pack24(BYTE* pDest, const BYTE* pSource, int32_t cbSource);
    void Wake();

    void ConfigureInputBuffer(int32_t cbSize);
    // Both ring positions back to the start, nothing buffered.
    void EmptyRing();
    void ConfigureOutputBuffers(int32_t cbSize);
    void InitPackets(bool bCreateEvents);

    // The host's open: 1000 (the latency in ms) when the output runs, else -1.
    int Start(int32_t nRate, int32_t nChannels, int32_t nBits);
    // The host's close.
    void End();
    void End(int bForce);
    // Returns the pause state before the call.
    int Pause(int bPause);

    // The extensible format offered first for the host's rate, channels and
    // bits; false when they make no format (a value of 0 or less, or sizes
    // that do not fit the format's fields).
    static bool MakeExtensibleFormat(WAVEFORMATEXTENSIBLE* pDest, int32_t nRate, int32_t nChannels,
                                     int32_t nBits);
    // The plain WAVEFORMATEX offered when the device refuses the extensible one.
    static void MakePlainFormat(WAVEFORMATEXTENSIBLE* pDest, const WAVEFORMATEXTENSIBLE* pSource);

    // Calls `pfnVisit` with the device list (none when there is none) while
    // no open or close can change it.
    void VisitDeviceList(void (*pfnVisit)(CKsEnumFilters* pEnumFilters, void* pContext), void* pContext);

    // The status window (src/diag/status.cpp). Opens this engine's window on
    // the calling thread unless it has one.
    void OpenDiagnosticWindow();
    // What the status window shows, read without a lock: each value whole, the
    // picture possibly a moment old.
    struct StatusView {
        // No output is open: the packets are all free and the thread idle,
        // whatever their events and the thread's last sleep say.
        bool bOpen;
        int32_t bSleeping;
        int32_t cbInput;
        int32_t cbFill;
        int32_t cbPacket;
        int32_t nPackets;
        uint32_t nAvgBytesPerSec;
        uint32_t nSamplesPerSec;
        int32_t nBits;
        int32_t nChannels;
        bool abFree[kMaxPackets];
        // A cyclic-buffer output shows its buffer instead of the packets.
        bool bCyclic;
        uint32_t cbCyclic;        // the buffer's size in bytes
        uint32_t nNotifications;  // notification events per cycle
        uint32_t cbAhead;         // bytes written ahead of the play position
    };
    StatusView ReadStatus() const;
    // Draws this engine's state into the window's client area.
    void PaintStatus(HWND hWnd, HDC hdc) const;
    static void DrawStatus(HWND hWnd, HDC hdc, const StatusView& view);

    // Tests only: called by the player thread between its test of the sleep
    // conditions and the wake lock, where a write may land; and inside the
    // wake lock once it has decided to sleep, before it resets the wake event.
    static std::atomic<void (*)(KSCore* pCore)> s_pfnBeforeSleepLock;
    static std::atomic<void (*)(KSCore* pCore)> s_pfnInSleepLock;

private:
    struct Packet {
        KSSTREAM_HEADER header;  // Data: the packet's slice; DataUsed: bytes filled
        OVERLAPPED overlapped;   // hEvent: the packet's completion event
    };

    // One watched device of the device list (removal.cpp).
    struct DeviceWatch {
        KSCore* pCore;
        CKsFilter* pFilter;       // owned by the device list
        CKsDeviceWatch watch;
    };

    // Holds m_csDevice for a scope.
    class DeviceLock {
    public:
        explicit DeviceLock(CRITICAL_SECTION* pcs) : m_pcs(pcs) { EnterCriticalSection(m_pcs); }
        ~DeviceLock() { LeaveCriticalSection(m_pcs); }
        DeviceLock(const DeviceLock&) = delete;
        DeviceLock& operator=(const DeviceLock&) = delete;

    private:
        CRITICAL_SECTION* m_pcs;
    };

    // Message boxes found while m_csControl is held are shown after it is
    // released: the box's message loop may call back into the plug-in.
    struct ErrorList {
        const char* apszText[4];
        int nCount;
    };

    friend DWORD WINAPI PlayerThreadProc(LPVOID);
    friend struct KSCoreProbe;  // tests
    friend INT_PTR CALLBACK StatusDialogProc(HWND, UINT, WPARAM, LPARAM);

    // Closes the status window (destroys it on its own thread, else posts it
    // WM_CLOSE) and cuts its link to this engine.
    void CloseDiagnosticWindow();
    // Teardown up to the release of the memory; false when it is not safe to
    // free the engine.
    bool Shutdown();

    int StartInternal(int32_t nRate, int32_t nChannels, int32_t nBits);
    void EndInternal(int bForce);
    int OpenOutput(WAVEFORMATEXTENSIBLE* pFormat);
    // OpenOutput's part on the device, under m_csDevice.
    int OpenOutputOnDevice(WAVEFORMATEXTENSIBLE* pFormat);
    // The render pin's state, under m_csDevice; E_FAIL when a removal took
    // the pin's handle.
    HRESULT SetPinState(KSSTATE ksState);
    // Stops the render pin and closes its handle, under m_csDevice.
    void ClosePinHandle();

    // Removals (removal.cpp). Every device of a new list is watched; the
    // watches stop before the list goes.
    void WatchDeviceList();
    void UnwatchDeviceList();
    static void OnDeviceEvent(void* pContext, CKsDeviceWatch::Event event);
    // Windows removes the device of `pFilter`: its handles are closed at
    // once, the output's pin among them when the output plays on it.
    void DeviceRemoval(CKsFilter* pFilter, CKsDeviceWatch::Event event);
    // Asks the chosen device for a pin streaming one way: the extensible
    // format, then the plain one (which replaces *pFormat). True when no pin
    // was had because another program takes every instance.
    bool CreatePinBothWays(WAVEFORMATEXTENSIBLE* pFormat, BOOL fLooped);
    // Stores the open output's format and the copies other threads read.
    void AdoptFormat(const WAVEFORMATEXTENSIBLE& format);
    // Ring and packet sizes for the format; false when they cannot be had.
    bool PrepareBuffers(const WAVEFORMATEXTENSIBLE& format);
    int TakeIntoRing(const BYTE* pSource, int32_t cb);
    // The same for packed 24-bit samples, which may end inside a sample.
    int TakePacked24(const BYTE* pSource, int32_t cb);
    void CloseOutput();
    // The close's part on the pin: its cyclic buffer, its handle, the object.
    void CloseOutputPin();
    // The device list, enumerated once and then reused until a close releases
    // it; none when it cannot be had (the user is told why).
    CKsEnumFilters* GetDeviceList();
    void ReleaseDeviceList();
    // The device whose path equals the output_device setting (any letter
    // case), else the first device, else none.
    CKsAudRenFilter* ChooseRenderFilter();
    // Queues a message box while m_csControl is held; the caller takes the
    // queue before it releases the lock and shows it afterwards.
    void ShowError(const char* pszText);
    ErrorList TakeErrors();
    void ShowErrors(const ErrorList& errors) const;

    // The end's steps that wait for the thread and the device.
    void DrainAndStop(bool bPaused, bool bOnPlayerThread);
    void DrainCyclicAndStop(bool bPaused, bool bOnPlayerThread);
    bool WaitForThreadEnd(DWORD dwTimeoutMs);
    void WaitForWriters();
    DWORD BufferedMs(int64_t cb) const;

    void PlayerThread();
    // One pass of the packet path: waits for a free packet (or the abort
    // event), then reads the pause and end requests it answers.
    void PacketPass(uint32_t* pnPause, uint32_t* pnEnd);
    // True when an end may go on: the packets have everything.
    bool PacketsDrained() const;

    // The cyclic-buffer path (cyclic.cpp). The open's part: the buffer, its
    // notification event and the position; false (logged) when the driver's
    // answers cannot be used. The close's part unregisters and forgets them.
    bool OpenCyclicBuffer(const WAVEFORMATEXTENSIBLE& format);
    void CloseCyclicBuffer();
    // One pass of the player thread: position, fill, start, silence.
    void CyclicPass();
    // True when an end may go on: the ring is in the buffer and the device
    // runs, or the thread will not touch the buffer again.
    bool CyclicDrained() const;
    bool CyclicHasWork() const;
    // Chooses what the next wait waits for, or runs the gapless stop.
    void CyclicSleepStep(uint32_t nPauseSeen, uint32_t nEndSeen);
    void CyclicWait();
    // The gapless stop's drain on the player thread.
    void CyclicDrainOnThread(DWORD dwTimeoutMs);
    bool ReadCyclicOffset(uint64_t* pcbOffset);
    void UpdateCyclicPosition();
    void OddCyclicReading(const char* pszWhat);
    // DeviceLost for a cyclic buffer's device, on the player thread: the
    // buffer is silenced too.
    void CyclicDeviceLost(const char* pszWhat);
    void PaceCyclicLooks();
    void AddCyclicSilence(uint64_t cbStart, uint64_t cbEnd);
    void CountCyclicUnderrun();
    void CopyIntoCyclic(const BYTE* pSource, uint32_t cb);
    uint32_t FillCyclic();
    void PadCyclic(uint32_t cb);
    uint32_t CyclicCover() const;
    void CoverCyclic(bool bLate);
    void StartCyclic();
    // True when a pass has nothing to do: the thread may sleep.
    bool Idle() const;
    // Sleeps unless there is work, or a request newer than the pass's own.
    void SleepStep(uint32_t nPauseSeen, uint32_t nEndSeen);
    // The gapless stop's drain, run by the player thread itself.
    void DrainOnThread(DWORD dwTimeoutMs);
    // True when the stop ran; false when the control lock was busy.
    bool GaplessStop();
    void TakePacket(int iPacket);
    int FillPacket(int iPacket, int32_t cbAvail);
    void SubmitPacket(int iPacket);
    HRESULT WritePacket(Packet* pPacket);
    void DeviceLost(const char* pszWhat, DWORD dwError);
    void CopyWithVolume(BYTE* pDest, const BYTE* pSource, int32_t cb);
    bool AllPacketsFree(DWORD dwTimeout);

    std::atomic<int32_t> m_bPaused;     // pause requested by the host; under m_csControl
    std::atomic<int32_t> m_bPauseAck;   // the player thread's copy of m_bPaused after each pass
    std::atomic<int32_t> m_nMode;       // 0 closed, 1 open, 2 ending (draining)
    BYTE* m_pInput;                     // the ring, m_cbInput bytes
    std::atomic<int32_t> m_cbInput;     // ring size in bytes; set at construction and open
    int32_t m_nPackets;                 // packets in use, 2 to 8, fixed for the engine's life
    std::atomic<int32_t> m_bTrackOpen;  // a host track is open
    BYTE* m_pRead;                      // next ring byte the player thread takes; moved by it only
    BYTE* m_pWrite;                     // next ring byte a host write fills; moved by writes only
    std::atomic<int32_t> m_cbFill;      // bytes held in the ring; both sides add atomically
    std::atomic<int32_t> m_nVolume;     // 0 to 255; 255 is unity and disables scaling
    std::atomic<int32_t> m_cbPacket;    // bytes per packet; set at construction and open
    HWND m_hStatusWnd;                  // status window or none; under the status lock
    HWND m_hParentWnd;                  // owner of every message box the engine shows
    HINSTANCE m_hInstance;              // instance for dialog resources
    DWORD m_dwThreadId;                 // the player thread's id
    std::atomic<HANDLE> m_hThread;      // the player thread; it sets none as its last act
    HANDLE* m_phEvents;                 // [0] abort event, [1 + i] completion event of packet i
    Packet m_Packets[kMaxPackets];      // only the first m_nPackets are used
    CKsEnumFilters* m_pEnumFilters;     // device list or none; under m_csControl
    DeviceWatch* m_pDeviceWatches;      // one per device of the list, or none; under m_csControl
    int m_nDeviceWatches;
    CKsAudRenFilter* m_pRenderFilter;   // chosen device, owned by the device list
    CKsAudPin* m_pRenderPin;            // open render pin or none; owned by the engine
    BYTE* m_pPacketData;                // m_nPackets * m_cbPacket bytes
    int32_t m_iFillPacket;              // packet being filled, -1 when none; player thread only
    HANDLE m_hWakeEvent;                // manual reset; the player thread runs while signalled
    std::atomic<int32_t> m_bSleeping;   // the player thread has gone to sleep
    CRITICAL_SECTION m_csWake;          // pairs each wake with the thread's going to sleep; after m_csControl
    CRITICAL_SECTION m_csControl;       // start, end, pause and teardown; re-entrant; taken first
    // The render pin's handle and the device list's filter handles against a
    // removal that closes them; also m_pRenderPin and m_pRenderFilter change
    // under it (and under m_csControl). Held around
    // calls on those handles and the player thread's use of the pin or its
    // cyclic buffer, never while waiting for a thread; after m_csControl.
    CRITICAL_SECTION m_csDevice;
    std::atomic<uint64_t> m_cbPlayed;   // ring bytes handed to the device (packets) or played by it (cyclic buffer) since the open
    PluginSettings* m_pSettings;        // read whenever needed, never copied
    WAVEFORMATEXTENSIBLE m_Format;      // format of the open output; zero before the first open
    std::atomic<int32_t> m_bExitThread; // asks the player thread to end

    // Beyond the engine's core data: what keeps streaming exact and every
    // wait bounded.
    int32_t m_cbFrame;                  // bytes of one frame of m_Format in the ring; set at open
    int32_t m_cbPacketFull;             // bytes that fill a packet: whole frames; set at open
    std::atomic<uint64_t> m_cbTaken;    // bytes taken into the ring since the output opened; host writes
    std::atomic<uint64_t> m_cbTrackStart;  // stream position (m_cbTaken) of the current track's first byte
    std::atomic<int32_t> m_nWriters;    // host writes in progress; the first one in writes, an end waits for none
    std::atomic<uint32_t> m_nPauseRequest;  // pause requests made; the thread answers each in a pass
    std::atomic<uint32_t> m_nPauseDone;     // the last pause request a finished pass saw
    std::atomic<uint32_t> m_nEndRequest;    // end requests made (mode 2 set first)
    std::atomic<uint32_t> m_nEndDone;       // the last end request a pass saw completed
    std::atomic<int32_t> m_bDiscard;    // an end drops the ring and the packet being filled
    std::atomic<int32_t> m_bDeviceLost; // a packet came back with an error or a write failed
    std::atomic<uint32_t> m_cbPerSecond;  // m_Format's byte rate, for the time queries of other threads
    std::atomic<int32_t> m_nSampleBits; // m_Format's container bits, for the player thread's volume
    std::atomic<int32_t> m_bPacked24;   // the host writes packed 24-bit samples; read by host writes and CanWrite
    std::atomic<uint32_t> m_nShownRate;      // m_Format's rate, channels and valid bits (or container
    std::atomic<int32_t> m_nShownChannels;   // bits when 0), for the status window
    std::atomic<int32_t> m_nShownBits;
    StatusLink* m_pStatusLink;          // the status window's link to this engine; under the status lock
    bool m_bPacketsStuck;               // a packet never came back: its memory is never reused; under m_csControl
    bool m_bQuietDeviceList;            // a retried open's enumeration logs its failures instead of showing them
    bool m_bShutDown;                   // Shutdown has run
    bool m_bSafeToFree;                 // Shutdown found no packet and no thread still running
    ErrorList m_Errors;                 // message boxes waiting for m_csControl's release; under it
    std::atomic<uint32_t> m_nOutput;    // outputs opened so far; names the pin a packet went to
    uint32_t m_anSubmitted[kMaxPackets];  // m_nOutput when packet i was last handed over; player thread only
    std::atomic<DWORD> m_dwDryTick;     // tick when the ring ran dry with no track open, 0 if not; set by the player thread
    DWORD m_dwSleepMs;                  // time-out of the thread's next sleep; player thread only

    // The cyclic-buffer output (WaveRT pins).
    std::atomic<int32_t> m_bCyclic;        // the open output streams through a cyclic buffer; set at open and close
    std::atomic<int32_t> m_bCyclicStarted; // the device was set running; set by the player thread, cleared at close
    CyclicBuffer m_Cyclic;                 // see cyclic.h for who owns what
    bool m_bCyclicWait;                    // the thread's next wait is the cyclic one; player thread only
    bool m_bWatchWake;                     // ... and includes the wake event
    bool m_bWatchNotify;                   // ... and the driver's notification event

    // A packed 24-bit sample that a host write ended inside of. Host writes
    // only (one at a time), except the epoch.
    std::atomic<uint32_t> m_nCarryEpoch;   // moved on by every open and gapless track start: drops the carry
    uint32_t m_nCarrySeen;                 // the epoch the carried bytes belong to
    BYTE m_abCarry[2];                     // the first bytes of the unfinished sample
    int32_t m_cbCarry;                     // how many: 0 to 2
};
