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
struct Packet {
    const uint8_t* data;
    ULONG size;
    ULONG done = 0;
    OVERLAPPED* overlapped;
    HANDLE event;
    DWORD thread = 0;  // the thread that wrote it, for CancelIo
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
