// Opening, pausing and ending the output, and the device list.
#include <cstdio>
#include <cstring>

#include <new>

#include "engine/kscore.h"
#include "frame/settings.h"
#include "frame/tracelog.h"
#include "ks/audfilter.h"
#include "ks/audpin.h"
#include "ks/enum.h"

namespace {

// Added to every wait for the thread or the device: time enough for a busy
// machine, short enough that an unplugged device does not hold the host.
constexpr DWORD kMarginMs = 2000;
// The longest any single wait for buffered audio may take.
constexpr DWORD kLongestDrainMs = 120000;

// Device paths compare without regard to ASCII letter case.
bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char ca = *a;
        char cb = *b;
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
        if (ca != cb) return false;
        if (ca == '\0') return true;
    }
}

void LogFormat(const char* pszHeading, const WAVEFORMATEXTENSIBLE& format) {
    TraceLog::Write(1,
                    "%sFormat.nChannels            = %d\nFormat.nSamplesPerSec       = %d\n"
                    "Format.wBitsPerSample       = %d\nFormat.nBlockAlign          = %d\n"
                    "Format.nAvgBytesPerSec      = %d\nFormat.cbSize               = %d\n"
                    "Samples.wValidBitsPerSample = %d\ndwChannelMask               = %08x\n\n",
                    pszHeading, static_cast<int>(format.Format.nChannels),
                    static_cast<int>(format.Format.nSamplesPerSec), static_cast<int>(format.Format.wBitsPerSample),
                    static_cast<int>(format.Format.nBlockAlign), static_cast<int>(format.Format.nAvgBytesPerSec),
                    static_cast<int>(format.Format.cbSize), static_cast<int>(format.Samples.wValidBitsPerSample),
                    static_cast<unsigned>(format.dwChannelMask));
}

bool Reached(uint32_t nDone, uint32_t nWanted) { return static_cast<int32_t>(nDone - nWanted) >= 0; }

}  // namespace

void KSCore::ShowError(const char* pszText) {
    if (m_Errors.nCount < static_cast<int>(sizeof(m_Errors.apszText) / sizeof(m_Errors.apszText[0]))) {
        m_Errors.apszText[m_Errors.nCount++] = pszText;
    }
}

KSCore::ErrorList KSCore::TakeErrors() {
    const ErrorList errors = m_Errors;
    m_Errors.nCount = 0;
    return errors;
}

void KSCore::ShowErrors(const ErrorList& errors) const {
    if (errors.nCount == 0) return;
    // A box disables its owner, which waits for the owner's thread. From any
    // other thread (an open on the host's decoding thread) the box has no
    // owner: the window thread may be waiting for this one, and both would hang.
    HWND hOwner = m_hParentWnd;
    if (hOwner && GetWindowThreadProcessId(hOwner, nullptr) != GetCurrentThreadId()) hOwner = nullptr;
    for (int i = 0; i < errors.nCount; ++i) MessageBoxA(hOwner, errors.apszText[i], "Error!", MB_OK);
}

int KSCore::Start(int32_t nRate, int32_t nChannels, int32_t nBits) {
    // Arguments that make no wave format touch no device.
    WAVEFORMATEXTENSIBLE format;
    if (!MakeExtensibleFormat(&format, nRate, nChannels, nBits)) {
        TraceLog::Write(1, "Start: no wave format has %d Hz, %d channels, %d bits", static_cast<int>(nRate),
                        static_cast<int>(nChannels), static_cast<int>(nBits));
        return -1;
    }
    EnterCriticalSection(&m_csControl);
    const int result = StartInternal(nRate, nChannels, nBits);
    const ErrorList errors = TakeErrors();
    LeaveCriticalSection(&m_csControl);
    // A message box runs a message loop that may call back into the plug-in:
    // never with the control lock held.
    ShowErrors(errors);
    return result;
}

int KSCore::StartInternal(int32_t nRate, int32_t nChannels, int32_t nBits) {
    WAVEFORMATEXTENSIBLE format;
    if (!MakeExtensibleFormat(&format, nRate, nChannels, nBits)) return -1;
    if (nBits == 20) {
        ShowError("20 bit audio is not currently supported");
        return -1;
    }
    if (nBits == 24) {
        if (nChannels != 1 && nChannels != 2) {
            ShowError("Only 1 or 2 channels is supported for 24 bit playback.");
            return -1;
        }
        format.Format.wBitsPerSample = 32;
        format.Format.nBlockAlign = static_cast<WORD>(4 * nChannels);
        format.Format.nAvgBytesPerSec = static_cast<DWORD>(format.Format.nBlockAlign) * format.Format.nSamplesPerSec;
    }

    if (m_nMode == 1) {
        if (!m_bPaused && !m_bDeviceLost && m_pSettings->gapless_enabled) {
            WAVEFORMATEXTENSIBLE plain;
            MakePlainFormat(&plain, &format);
            if (memcmp(&format, &m_Format, sizeof(format)) == 0 ||
                memcmp(&plain, &m_Format, sizeof(plain)) == 0) {
                // Same format: the running pin carries the new track without a
                // gap. Its time starts when its first byte reaches the device,
                // and its first sample with its first byte.
                m_cbTrackStart = m_cbTaken.load();
                ++m_nCarryEpoch;
                m_bTrackOpen = 1;
                return 1000;
            }
        }
        TraceLog::Write(1, "StartInternal - Forcing End");
        End(1);
    }
    if (m_bPacketsStuck) {
        TraceLog::Write(1, "StartInternal - a packet of an earlier output never came back; no output opens");
        return -1;
    }

    // A list this open did not enumerate may be stale (the device was switched
    // off and on since): when the open fails with it, look once more.
    const bool bFreshList = m_pEnumFilters == nullptr;
    const int nErrorsBefore = m_Errors.nCount;
    int bOpened = OpenOutput(&format);
    if (!bOpened && !bFreshList) {
        TraceLog::Write(1, "StartInternal - enumerating the devices again");
        ReleaseDeviceList();
        m_Errors.nCount = nErrorsBefore;
        m_bQuietDeviceList = true;
        bOpened = OpenOutput(&format);
        m_bQuietDeviceList = false;
    }
    if (!bOpened) return -1;

    // A cyclic buffer's hardware starts once the player thread has filled it.
    if (!m_bCyclic && FAILED(SetPinState(KSSTATE_RUN))) {
        // A stopped pin must not stay open: the next gapless track would
        // continue into it and wait for ever.
        TraceLog::Write(1, "StartInternal - the device refused KSSTATE_RUN; closing the output");
        CloseOutput();
        return -1;
    }
    m_bTrackOpen = 1;
    return 1000;
}

bool KSCore::PrepareBuffers(const WAVEFORMATEXTENSIBLE& format) {
    const int32_t cbPacket = m_pSettings->output_buffer_size;
    int32_t cbInput = m_pSettings->input_buffer_size;
    // Writable space is offered only when a packet's worth fits: a smaller
    // ring would never take a write. Give it room for two packets.
    const int64_t cbThreshold =
        format.Samples.wValidBitsPerSample == 24 ? static_cast<int64_t>(cbPacket / 3) * 4 : cbPacket;
    if (cbInput < cbThreshold) {
        const int64_t cbEnlarged = (2 * cbThreshold + 1023) / 1024 * 1024;
        if (cbEnlarged > INT32_MAX) {
            TraceLog::Write(1, "OpenOutput - no input buffer can hold packets of %d bytes", static_cast<int>(cbPacket));
            return false;
        }
        TraceLog::Write(1, "OpenOutput - an input buffer of %d bytes cannot take a packet of %d bytes; using %d bytes",
                        static_cast<int>(cbInput), static_cast<int>(cbPacket), static_cast<int>(cbEnlarged));
        cbInput = static_cast<int32_t>(cbEnlarged);
    }
    if (cbInput != m_cbInput || m_pInput == nullptr) ConfigureInputBuffer(cbInput);
    if (m_pInput == nullptr) {
        TraceLog::Write(1, "OpenOutput - the input buffer of %d bytes could not be allocated", static_cast<int>(cbInput));
        return false;
    }
    if (cbPacket != m_cbPacket || m_pPacketData == nullptr) {
        ConfigureOutputBuffers(cbPacket);
        InitPackets(false);
    }
    if (m_pPacketData == nullptr) {
        TraceLog::Write(1, "OpenOutput - %d packets of %d bytes could not be allocated", static_cast<int>(m_nPackets),
                        static_cast<int>(cbPacket));
        return false;
    }
    return true;
}

int KSCore::OpenOutput(WAVEFORMATEXTENSIBLE* pFormat) {
    if (!PrepareBuffers(*pFormat)) return 0;
    GetDeviceList();
    // A removal waits while the device's handles are used and the output
    // takes form; it finds either no output or the whole one.
    const DeviceLock lock(&m_csDevice);
    return OpenOutputOnDevice(pFormat);
}

int KSCore::OpenOutputOnDevice(WAVEFORMATEXTENSIBLE* pFormat) {
    m_pRenderFilter = ChooseRenderFilter();
    if (m_pRenderFilter == nullptr) {
        ShowError("Could not find suitable output filter");
        return 0;
    }
    TraceLog::Write(1,
                    "OpenOutput - Current Settings:\nChosen Filter:       %s\nInput Buffer Size:   %d\n"
                    "Output Buffer Size   %d\nOutput Buffer Count: %d\n\n",
                    m_pRenderFilter->m_szFriendlyName, static_cast<int>(m_pSettings->input_buffer_size),
                    static_cast<int>(m_pSettings->output_buffer_size),
                    static_cast<int>(m_pSettings->output_buffer_cnt));

    // Packets where a pin takes them; a WaveRT cyclic buffer otherwise, or
    // when no packet pin can be created.
    const WAVEFORMATEXTENSIBLE extensible = *pFormat;
    const bool bPackets = m_pRenderFilter->OffersStreaming(FALSE) != FALSE;
    const bool bCyclic = m_pRenderFilter->OffersStreaming(TRUE) != FALSE;
    bool bLooped = false;
    bool bInUse = false;
    if (bPackets) bInUse = CreatePinBothWays(pFormat, FALSE);
    if (m_pRenderPin == nullptr && bCyclic) {
        TraceLog::Write(1, "OpenOutput - %s; streaming through its cyclic buffer",
                        bPackets ? "no packet pin could be created" : "the device has no packet pins");
        *pFormat = extensible;
        bInUse = CreatePinBothWays(pFormat, TRUE) || bInUse;
        bLooped = true;
    }
    if (m_pRenderPin == nullptr) {
        if (bInUse) {
            const CKsAudRenFilter& filter = *m_pRenderFilter;
            char szGlobal[64] = "not told over all its filters";
            if (filter.m_fInUseGlobal) {
                snprintf(szGlobal, sizeof(szGlobal), "%u of %u over all its filters",
                         static_cast<unsigned>(filter.m_InUseGlobalInstances.CurrentCount),
                         static_cast<unsigned>(filter.m_InUseGlobalInstances.PossibleCount));
            }
            TraceLog::Write(1, "OpenOutput - the device is in use: pin %u has %u of %u instances taken, %s",
                            static_cast<unsigned>(filter.m_nInUsePinId),
                            static_cast<unsigned>(filter.m_InUseInstances.CurrentCount),
                            static_cast<unsigned>(filter.m_InUseInstances.PossibleCount), szGlobal);
            ShowError(
                "The output device is in use by another program. Close that program, or choose another device in "
                "the settings.");
        }
        return 0;
    }

    const int32_t cbFrame = pFormat->Format.nBlockAlign;
    if (cbFrame == 0 || (!bLooped && cbFrame > m_cbPacket)) {
        TraceLog::Write(1, "OpenOutput - a frame of %d bytes does not fit a packet of %d bytes",
                        static_cast<int>(cbFrame), static_cast<int>(m_cbPacket));
        delete m_pRenderPin;
        m_pRenderPin = nullptr;
        return 0;
    }
    if (bLooped && !OpenCyclicBuffer(*pFormat)) {
        // Nothing of the pin stays: its event, its buffer, its handle.
        CloseCyclicBuffer();
        delete m_pRenderPin;
        m_pRenderPin = nullptr;
        return 0;
    }
    TraceLog::Write(1, "OpenOutput: Successfully Created Pin, Format - BPS: %d FREQ: %d NCHANNELS: %d VALIDBPS: %d",
                    static_cast<int>(pFormat->Format.wBitsPerSample),
                    static_cast<int>(pFormat->Format.nSamplesPerSec), static_cast<int>(pFormat->Format.nChannels),
                    static_cast<int>(pFormat->Samples.wValidBitsPerSample));

    for (int i = 0; i < m_nPackets; ++i) {
        SetEvent(m_phEvents[1 + i]);
        m_Packets[i].header.FrameExtent = 0;
        m_Packets[i].header.DataUsed = 0;
    }
    ResetEvent(m_phEvents[0]);

    AdoptFormat(*pFormat);
    m_cbFrame = cbFrame;
    m_cbPacketFull = m_cbPacket / cbFrame * cbFrame;
    // The ring is empty; its positions go back to the start so that every
    // format's frames and containers lie on the ring's grid.
    EmptyRing();
    ++m_nCarryEpoch;
    m_cbTaken = 0;
    m_cbTrackStart = 0;
    m_cbPlayed = 0;
    m_bDeviceLost = 0;
    m_bDiscard = 0;
    ++m_nOutput;
    m_bPaused = 0;
    m_bCyclicStarted = 0;
    m_bCyclic = bLooped ? 1 : 0;
    m_nMode = 1;
    TraceLog::Write(1, "Output Opened");
    return 1;
}

bool KSCore::CreatePinBothWays(WAVEFORMATEXTENSIBLE* pFormat, BOOL fLooped) {
    LogFormat("Attempting to CreateRenderPin with the following WaveFormatExtensible (first attempt):\n", *pFormat);
    m_pRenderPin = m_pRenderFilter->CreateRenderPin(&pFormat->Format, fLooped);
    if (m_pRenderPin != nullptr) return false;
    TraceLog::Write(1, "Failed to create pin on first attempt!\n");
    // Taken by another program: the plain format would be refused the same way.
    if (m_pRenderFilter->m_fInUse) return true;
    MakePlainFormat(pFormat, pFormat);
    LogFormat("Attempting to CreateRenderPin with the following WaveFormat (2nd attempt):\n", *pFormat);
    m_pRenderPin = m_pRenderFilter->CreateRenderPin(&pFormat->Format, fLooped);
    return m_pRenderPin == nullptr && m_pRenderFilter->m_fInUse;
}

CKsEnumFilters* KSCore::GetDeviceList() {
    if (m_pEnumFilters != nullptr) return m_pEnumFilters;

    auto report = [this](const char* pszText) {
        if (m_bQuietDeviceList) {
            TraceLog::Write(1, "%s", pszText);
        } else {
            ShowError(pszText);
        }
    };
    HRESULT hr = S_OK;
    m_pEnumFilters = new (std::nothrow) CKsEnumFilters(&hr);
    if (m_pEnumFilters == nullptr) {
        report("Failed to allocate CKsEnumFilters");
        return nullptr;
    }
    if (FAILED(hr)) {
        // A KS object whose constructor failed is deleted at once.
        ReleaseDeviceList();
        report("Failed to create CKsEnumFilters");
        return nullptr;
    }

    const GUID aguidCategories[2] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};
    hr = m_pEnumFilters->EnumFilters(1, aguidCategories, 2, TRUE, FALSE, TRUE);
    // Every device it opened holds a handle: each is watched for its removal.
    WatchDeviceList();
    if (FAILED(hr)) {
        // The object stays, with whatever it found, and is reused as it is.
        report("CKsEnumFilters::EnumFilters failed");
        return nullptr;
    }
    return m_pEnumFilters;
}

void KSCore::ReleaseDeviceList() {
    // The watches end first: a removal in flight still finds its filter.
    UnwatchDeviceList();
    CKsEnumFilters* pEnumFilters = nullptr;
    {
        const DeviceLock lock(&m_csDevice);
        pEnumFilters = m_pEnumFilters;
        m_pEnumFilters = nullptr;
        m_pRenderFilter = nullptr;
    }
    delete pEnumFilters;
}

void KSCore::VisitDeviceList(void (*pfnVisit)(CKsEnumFilters*, void*), void* pContext) {
    EnterCriticalSection(&m_csControl);
    pfnVisit(m_pEnumFilters, pContext);
    LeaveCriticalSection(&m_csControl);
}

CKsAudRenFilter* KSCore::ChooseRenderFilter() {
    if (m_pEnumFilters == nullptr) return nullptr;
    const TList<CKsFilter>& list = m_pEnumFilters->m_listEnumeratedFilters;
    for (TListItem<CKsFilter>* pItem = list.m_pHead; pItem != nullptr && pItem->pData != nullptr;
         pItem = pItem->pNext) {
        if (EqualsIgnoringAsciiCase(pItem->pData->m_szFilterName, m_pSettings->output_device)) {
            return static_cast<CKsAudRenFilter*>(pItem->pData);
        }
    }
    if (list.m_pHead == nullptr) return nullptr;
    return static_cast<CKsAudRenFilter*>(list.m_pHead->pData);
}

void KSCore::CloseOutput() {
    CloseOutputPin();
    ReleaseDeviceList();
    m_nMode = 0;
    TraceLog::Write(1, "Output Closed");
}

void KSCore::CloseOutputPin() {
    const DeviceLock lock(&m_csDevice);
    if (m_bCyclic && m_bPacketsStuck) {
        // The player thread may still write into the buffer: the pin, which
        // holds the buffer's mapping, stays open rather than free it under it.
        TraceLog::Write(1, "CloseOutput - the player thread may still use the cyclic buffer; the pin stays open");
        m_pRenderPin = nullptr;
    } else if (m_bCyclic) {
        CloseCyclicBuffer();
    }
    m_bCyclic = 0;
    if (m_pRenderPin != nullptr) {
        m_pRenderPin->ClosePin();
        // A packet that never came back may belong to a write the driver still
        // runs; its pin object stays with it.
        if (!m_bPacketsStuck) delete m_pRenderPin;
        m_pRenderPin = nullptr;
    }
}

void KSCore::End() {
    TraceLog::Write(1, "End()");
    m_bTrackOpen = 0;
    End(0);
}

void KSCore::End(int bForce) {
    EnterCriticalSection(&m_csControl);
    TraceLog::Write(1, "End(force=%d)", bForce);
    EndInternal(bForce);
    LeaveCriticalSection(&m_csControl);
}

void KSCore::EndInternal(int bForce) {
    TraceLog::Write(1, "EndInternal() - mode=%d force=%d", static_cast<int>(m_nMode), bForce);
    if (m_nMode != 1) return;
    if (m_pSettings->gapless_enabled && !bForce) {
        // The output plays on into the next track, or the player thread ends
        // it when the ring runs dry; it may already sleep on an empty ring, so
        // wake it to find the track closed.
        Wake();
        return;
    }
    if (m_bCyclic) {
        DrainCyclicAndStop(m_bPaused != 0, GetCurrentThreadId() == m_dwThreadId);
    } else {
        DrainAndStop(m_bPaused != 0, GetCurrentThreadId() == m_dwThreadId);
    }
    CloseOutput();
}

void KSCore::DrainCyclicAndStop(bool bPaused, bool bOnPlayerThread) {
    const int64_t cbBuffered = static_cast<int64_t>(m_cbFill) + static_cast<int64_t>(m_Cyclic.cbShownSize);
    m_nMode = 2;
    WaitForWriters();
    // A paused end drops the buffered audio; a lost device takes none of it.
    if (bPaused || m_bDeviceLost) m_bDiscard = 1;
    const DWORD dwDrainMs = BufferedMs(cbBuffered) + kMarginMs;
    if (bOnPlayerThread) {
        CyclicDrainOnThread(dwDrainMs);
    } else if (!m_bDiscard) {
        if (!WaitForThreadEnd(dwDrainMs)) {
            TraceLog::Write(1, "EndInternal - the player thread did not put the audio into the cyclic buffer within %u ms",
                            static_cast<unsigned>(dwDrainMs));
        } else {
            // Every byte the host gave plays before the device stops.
            const DWORD dwStart = GetTickCount();
            while (m_Cyclic.cbAudioAhead != 0 && !m_bDeviceLost && GetTickCount() - dwStart < dwDrainMs) Sleep(10);
            if (m_Cyclic.cbAudioAhead != 0) {
                TraceLog::Write(1, "EndInternal - the device did not play its cyclic buffer within %u ms; the rest is dropped",
                                static_cast<unsigned>(dwDrainMs));
            }
        }
    }
    // From here on the player thread leaves the buffer alone; the close
    // takes the buffer away with the pin.
    m_bDiscard = 1;
    if (!bOnPlayerThread && !WaitForThreadEnd(kMarginMs)) {
        TraceLog::Write(1, "EndInternal - the player thread did not finish its pass");
        m_bPacketsStuck = true;
    }
    SetPinState(KSSTATE_PAUSE);
    SetPinState(KSSTATE_STOP);
}

void KSCore::DrainAndStop(bool bPaused, bool bOnPlayerThread) {
    const int64_t cbBuffered = static_cast<int64_t>(m_cbFill) + static_cast<int64_t>(m_nPackets) * m_cbPacket;
    // From now on host writes are refused and the player thread hands every
    // fill to the device at once.
    m_nMode = 2;
    WaitForWriters();
    // A paused end drops the buffered audio; a lost device takes none of it.
    if (bPaused || m_bDeviceLost) m_bDiscard = 1;

    const DWORD dwDrainMs = BufferedMs(cbBuffered) + kMarginMs;
    bool bThreadDone = true;
    if (bOnPlayerThread) {
        DrainOnThread(dwDrainMs);
    } else if (!WaitForThreadEnd(dwDrainMs)) {
        TraceLog::Write(1, "EndInternal - the device took no audio for %u ms; the rest is dropped",
                        static_cast<unsigned>(dwDrainMs));
        m_bDiscard = 1;
        // Stopping the pin hands back the packets the thread waits for.
        SetPinState(KSSTATE_PAUSE);
        SetPinState(KSSTATE_STOP);
        bThreadDone = WaitForThreadEnd(kMarginMs);
        if (!bThreadDone) TraceLog::Write(1, "EndInternal - the player thread did not finish its pass");
    }
    // The thread takes nothing from a discarded ring any more.
    if (m_bDiscard && bThreadDone) EmptyRing();

    // All audio handed to the device plays out.
    if (!m_bDiscard) {
        const DWORD dwPacketsMs = BufferedMs(static_cast<int64_t>(m_nPackets) * m_cbPacket) + kMarginMs;
        if (!AllPacketsFree(dwPacketsMs)) {
            TraceLog::Write(1, "EndInternal - the device did not return its packets within %u ms",
                            static_cast<unsigned>(dwPacketsMs));
        }
    }
    // Stopping the pin returns any packet the device still holds.
    SetPinState(KSSTATE_PAUSE);
    SetPinState(KSSTATE_STOP);
    if (!AllPacketsFree(kMarginMs) && m_pRenderPin != nullptr) {
        // Closing the handle cancels whatever the driver still holds.
        TraceLog::Write(1, "EndInternal - the stopped pin kept its packets; closing it");
        ClosePinHandle();
        if (!AllPacketsFree(kMarginMs)) {
            TraceLog::Write(1, "EndInternal - packets never came back; their memory stays reserved");
            m_bPacketsStuck = true;
        }
    }
    if (!bThreadDone) m_bPacketsStuck = true;
}

void KSCore::AdoptFormat(const WAVEFORMATEXTENSIBLE& format) {
    m_Format = format;
    // Host writes, CanWrite, the time queries and the player thread may run
    // at any moment; they read the format through these, never m_Format.
    m_cbPerSecond = format.Format.nAvgBytesPerSec;
    m_nSampleBits = format.Format.wBitsPerSample;
    m_nShownRate = format.Format.nSamplesPerSec;
    m_nShownChannels = format.Format.nChannels;
    m_nShownBits = format.Samples.wValidBitsPerSample ? format.Samples.wValidBitsPerSample : format.Format.wBitsPerSample;
    m_bPacked24 = format.Samples.wValidBitsPerSample == 24 ? 1 : 0;
}

bool KSCore::WaitForThreadEnd(DWORD dwTimeoutMs) {
    const uint32_t nRequest = ++m_nEndRequest;
    // A thread waiting for a packet the device holds, or serving a full
    // cyclic buffer, waits for the device, not for the wake event: the abort
    // event reaches it there too.
    SetEvent(m_phEvents[0]);
    Wake();
    const DWORD dwStart = GetTickCount();
    while (!Reached(m_nEndDone, nRequest)) {
        if (GetTickCount() - dwStart >= dwTimeoutMs) return false;
        Sleep(10);
    }
    return true;
}

void KSCore::WaitForWriters() {
    // A write never blocks: it leaves within a copy.
    const DWORD dwStart = GetTickCount();
    while (m_nWriters != 0 && GetTickCount() - dwStart < kMarginMs) Sleep(1);
}

DWORD KSCore::BufferedMs(int64_t cb) const {
    const uint32_t cbPerSec = m_cbPerSecond;
    if (cbPerSec == 0) return 0;
    // Twice the duration: a device may run behind its nominal rate.
    const int64_t ms = 2 * cb * 1000 / cbPerSec;
    return ms > kLongestDrainMs ? kLongestDrainMs : static_cast<DWORD>(ms);
}

int KSCore::Pause(int bPause) {
    EnterCriticalSection(&m_csControl);
    const int bWasPaused = m_bPaused;
    if (m_nMode == 1 && m_pRenderPin != nullptr) {
        // A cyclic buffer's hardware that has not started yet is left to the
        // player thread, which starts it once the buffer is full.
        const bool bHardware = !m_bCyclic || m_bCyclicStarted;
        if (bPause) {
            m_bPaused = 1;
            const uint32_t nRequest = ++m_nPauseRequest;
            // The thread may sleep, or wait for a packet the device holds:
            // wake it out of both, so a pass sees the pause.
            SetEvent(m_phEvents[0]);
            Wake();
            const DWORD dwStart = GetTickCount();
            while (!Reached(m_nPauseDone, nRequest) && GetTickCount() - dwStart < kMarginMs) Sleep(10);
            if (!Reached(m_nPauseDone, nRequest)) TraceLog::Write(1, "Pause - the player thread did not answer");
            // Read after the thread's answer: it starts nothing while paused.
            if (!m_bCyclic || m_bCyclicStarted) SetPinState(KSSTATE_PAUSE);
        } else if (!bHardware) {
            m_bPaused = 0;
            Wake();
        } else if (SUCCEEDED(SetPinState(KSSTATE_RUN))) {
            m_bPaused = 0;
            Wake();
        } else {
            TraceLog::Write(1, "Pause - the device refused KSSTATE_RUN; the output stays paused");
        }
    }
    LeaveCriticalSection(&m_csControl);
    return bWasPaused;
}

HRESULT KSCore::SetPinState(KSSTATE ksState) {
    const DeviceLock lock(&m_csDevice);
    if (m_pRenderPin == nullptr || !CKsIrpTarget::IsValidHandle(m_pRenderPin->GetHandle())) return E_FAIL;
    return m_pRenderPin->SetState(ksState);
}

void KSCore::ClosePinHandle() {
    const DeviceLock lock(&m_csDevice);
    if (m_pRenderPin != nullptr) m_pRenderPin->ClosePin();
}
