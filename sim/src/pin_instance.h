// A pin instance of the simulated KS drivers, as KsCreatePin made it: a
// packet instance holds the writes it is given and plays them by its clock; a
// cyclic instance (a WaveRT pin) shares a buffer with its client and its
// hardware reads that buffer by itself. One driver worker thread serves the
// clocks of both and completes pending requests.
//
// Threading: every field marked "guarded" is read and written with KsMutex()
// held, by the caller's thread or the worker. Lifetime: the handle's
// PinObject and the pin store hold the instance; closing the handle ends it
// (CloseLocked), but the record lives on until sim::Reset.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ks_internal.h"

namespace sim::detail {

using Steady = std::chrono::steady_clock;

// A write a packet instance holds: the header's fields as they were when it
// arrived (a driver captures them then), the data itself read as it plays.
// A read a capture instance holds is one too: its data filled as the clock
// produces bytes, and the client's header given DataUsed as it completes.
struct Packet {
    uint8_t* data;
    ULONG size;        // a write: DataUsed; a read: FrameExtent
    ULONG done = 0;    // bytes played, or filled
    OVERLAPPED* overlapped;
    HANDLE event;
    DWORD thread = 0;  // the thread that wrote it, for CancelIo
    uint8_t* header = nullptr;  // a read: the client's KSSTREAM_HEADER
};

// The samples a format carries, as a loopback compares them.
struct SampleFormat {
    GUID sub{};
    ULONG rate = 0;
    ULONG channels = 0;
    ULONG bits = 0;        // container
    ULONG valid_bits = 0;  // the high ones of the container
};

// The input of a capture instance with a loopback source: what its source
// played while the instance ran, changed by the impairments, waiting for the
// capture's clock. Guarded by KsMutex().
struct Loopback {
    std::deque<uint8_t> fifo;  // whole frames, in the capture's format
    bool dry = true;           // the clock found it empty: the next data waits a cushion
    uint64_t yielded = 0;      // bytes the capture's clock has taken, data or silence
    std::vector<uint8_t> partial;  // a frame not yet whole
    uint64_t received = 0;         // frames received (drop_every counts them)
    uint64_t passed = 0;           // frames that went on to insert_every
    // resample_to: input frames taken, output frames made, the last input frame.
    uint64_t resample_in = 0;
    uint64_t resample_out = 0;
    std::vector<int64_t> last;
};

// The hardware of a cyclic instance and what its driver handed the client.
// Guarded by KsMutex().
struct CyclicState {
    // The buffer the client writes and the hardware reads: sim's memory,
    // freed when it is replaced or the pin closes.
    std::unique_ptr<uint8_t[]> buffer;
    ULONG size = 0;                // bytes: ActualBufferSize
    ULONG notification_count = 0;  // 0: allocated without notifications
    ULONG position = 0;            // byte offset the hardware reads next; below `size`
    uint64_t read = 0;             // bytes read since the instance was created
    bool stopped_reading = false;  // stop_reading_after was reached: the hardware is dead
    std::vector<HANDLE> events;    // registered notification events, as the client named them
    // The mapped position register: one of the two, by its width.
    std::unique_ptr<uint32_t> register32;
    std::unique_ptr<uint64_t> register64;
    // Real time: the hardware had read `anchor_read` bytes at `anchor`.
    Steady::time_point anchor{};
    uint64_t anchor_read = 0;
    uint64_t virtual_rest = 0;  // virtual clock: what is not yet a whole frame, in thousandths of a byte
};

struct PinInstance {
    PinInstance(std::shared_ptr<DeviceState> device, ULONG pin_id, ULONG bytes_per_second, ULONG block_align,
                uint32_t generation)
        : device(std::move(device)), pin_id(pin_id), bytes_per_second(bytes_per_second), block_align(block_align),
          generation(generation) {}
    const Pin& config() const { return device->config.pins[pin_id]; }
    PinShared& shared() const { return device->pins[pin_id]; }
    bool AliveLocked() const { return detail::AliveLocked(*device, generation); }

    const std::shared_ptr<DeviceState> device;
    const ULONG pin_id;
    const ULONG bytes_per_second;  // of the format it was created with
    const ULONG block_align;       // bytes per frame of that format
    const uint32_t generation;     // the device instance it was created on

    // The rest is guarded by KsMutex().
    KSSTATE state = KSSTATE_STOP;
    std::deque<Packet> held;
    PinInstanceRecord record;
    bool closed = false;
    bool counted = true;  // among its device's open instances (a removed device forgets them)
    uint64_t played = 0;  // bytes played since creation
    // Real time: the pin has played `anchor_played` bytes at `anchor`.
    Steady::time_point anchor{};
    uint64_t anchor_played = 0;
    uint64_t virtual_rest = 0;  // virtual clock: byte fraction, in thousandths
    std::unique_ptr<CyclicState> cyclic;  // null: a packet instance
    // Set at creation, before the instance is shared.
    SampleFormat samples;
    std::shared_ptr<DeviceState> source;  // a capture instance's loopback source, or null
    // The rest is guarded by KsMutex() again.
    std::unique_ptr<Loopback> loopback;   // a capture instance with a source
    bool overrun = false;  // the current dry spell of a capture instance is journalled
    bool Capture() const { return IsCapturePin(config()); }
};

// Every pin instance. Never destroyed: the worker thread runs until the
// process ends. Guarded by KsMutex().
struct PinStore {
    std::vector<std::shared_ptr<PinInstance>> records;  // created since the last reset
    std::vector<std::shared_ptr<PinInstance>> live;     // open
    std::deque<std::function<void()>> completions;
    std::condition_variable wake;
    bool worker_started = false;
};
PinStore& Pins();
// Starts the worker if needed and makes it look at the clocks again.
void WakeWorkerLocked();

// What a running instance's clock has reached by `now` is played, read or
// captured. Needs KsMutex() held.
void ServiceLocked(PinInstance& pin, Steady::time_point now);

// Loopbacks (ks_loopback.cpp). All need KsMutex() held.
// A render instance played `size` bytes, the first of them at byte `offset`
// of its stream: the running capture instances fed by its device receive them.
void FeedLoopbacksLocked(const PinInstance& source, uint64_t offset, const uint8_t* data, size_t size);
// The render instances of a capture instance's source play what is due by
// `now`, so that its input holds it.
void ServiceSourcesLocked(const PinInstance& capture, Steady::time_point now);
// The next `size` bytes a capture instance's input yields: its source's, or silence.
void CaptureBytesLocked(PinInstance& capture, uint8_t* out, size_t size);
// The capture instance leaves RUN: its input forgets what it held.
void DrainLoopbackLocked(PinInstance& capture);

// Cyclic instances (ks_cyclic.cpp). All need KsMutex() held.
// The driver's answer to a KSPROPSETID_RtAudio or KSPROPSETID_Audio request.
PropertyAnswer CyclicPropertyLocked(PinInstance& pin, const KSPROPERTY& property, const IoRequest& request);
// The hardware reads what the real-time clock has reached by `now`.
void ServiceCyclicLocked(PinInstance& pin, Steady::time_point now);
// When the worker must look at the instance next, if it runs in real time.
std::optional<Steady::time_point> NextCyclicDueLocked(const PinInstance& pin, Steady::time_point now);
// The virtual clock advanced by `milliseconds`.
void AdvanceCyclicLocked(PinInstance& pin, DWORD milliseconds);
// The state is set: RUN starts the hardware where it stands, PAUSE and
// ACQUIRE freeze it, STOP freezes it at offset 0.
void SetCyclicStateLocked(PinInstance& pin, KSSTATE state);
// The pin closes: the buffer and the register mapping are freed and the
// registrations dropped.
void CloseCyclicLocked(PinInstance& pin);

}  // namespace sim::detail
