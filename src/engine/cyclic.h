// The state of a cyclic-buffer output: a WaveRT pin's buffer, shared with the
// driver, which the hardware reads in a loop while the pin runs.
//
// Stream positions count bytes from the open on: `cbWritten` is what the
// player thread has put into the buffer (audio and silence), `cbRead` what
// the hardware has read, learnt from its play position (an offset within the
// buffer, read from the position register or asked of the driver). The bytes
// between the two are ahead of the hardware; the rest of the buffer is free.
//
// Threading: an open sets the buffer up under the engine's control lock while
// the player thread has no output to serve; the close tears it down once the
// thread has answered a pass that saw the output drop its audio. In between,
// the fields under "player thread" are the player thread's alone. Other
// threads read only the atomics.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

struct CyclicBuffer {
    // Silence written while audio was late, kept until the hardware has read
    // it, so that the time the host reads counts audio only.
    static constexpr int kMaxSilenceSpans = 16;
    struct Span {
        uint64_t cbStart;  // stream positions, [start, end)
        uint64_t cbEnd;
    };

    BYTE* pBase = nullptr;           // the driver's mapping; gone when the pin closes
    uint32_t cbSize = 0;             // ActualBufferSize in bytes
    uint32_t nNotifications = 0;     // notification events per cycle: 2, or 0 when the thread looks by itself
    bool bMemoryBarrier = false;     // CallMemoryBarrier: a memory barrier follows every fill
    HANDLE hNotify = nullptr;        // auto-reset event registered with the driver, or none
    bool bRegistered = false;        // hNotify is registered and must be unregistered before the close
    const volatile BYTE* pRegister = nullptr;  // the mapped position register, or none
    uint32_t nRegisterBits = 0;      // its width: 32 or 64
    DWORD dwDurationMs = 0;          // the buffer's duration at the format's byte rate, at least 1

    // Player thread only.
    uint64_t cbWritten = 0;          // stream bytes put into the buffer since the open, silence included
    uint64_t cbRead = 0;             // stream bytes the hardware has read
    uint64_t cbAudioEnd = 0;         // the stream position just after the last audio written
    uint64_t cbReadBefore = 0;       // cbRead at the pass before
    uint32_t nLastOffset = 0;        // the play position last read, within the buffer
    uint64_t cbSilenceRead = 0;      // silence among cbRead, for the spans the hardware has passed
    uint64_t cbAudioRead = 0;        // audio among cbRead: the time given to the host
    Span aSpans[kMaxSilenceSpans] = {};
    int iFirstSpan = 0;
    int nSpans = 0;
    DWORD dwMovedTick = 0;           // when the position last moved (or the hardware was set running)
    DWORD dwLookMs = 0;              // the wait between looks at the position without notifications
    DWORD dwStarvedTick = 0;         // when the ring was first found empty before the start; 0 if not
    int nOddReadings = 0;            // position readings in a row that made no sense
    bool bPolling = false;           // notifications failed to come: the thread looks at the position itself
    bool bStarving = false;          // silence is being written because an open track's audio is late
    bool bWarnedOdd = false;         // an odd position has been logged once
    bool bPauseSeen = false;         // a pass found the output paused; the position stood still of right
    bool bTimedOut = false;          // the last wait ended by its time-out

    // Read by other threads (the status window, the host's queries).
    std::atomic<uint32_t> cbShownSize{0};     // cbSize while the output is open, else 0
    std::atomic<uint32_t> cbShownAhead{0};    // bytes written ahead of the play position
    std::atomic<uint64_t> cbAudioAhead{0};    // audio written that the hardware has not read yet
    std::atomic<uint32_t> nShownNotifications{0};
    std::atomic<uint32_t> nUnderruns{0};      // times this output ran out of audio while a track was open

    // Back to no buffer, as before an open.
    void Clear();
};
