// Simulated KS pins: the connection state, a render pin instance that holds
// the packets written to it and plays them by its clock while it runs, a
// capture pin instance that holds the reads given to it and fills them by its
// clock, and the property requests on instances (cyclic ones answer their own
// sets in ks_cyclic.cpp). Also the driver worker thread, which serves
// real-time pins and completes pending requests, and devices that go away and
// come back.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>

#include "pin_instance.h"
#include "pnp.h"

namespace sim::detail {

PinStore& Pins() {
    static PinStore* store = new PinStore;
    return *store;
}

namespace {

bool Playing(const PinInstance& pin) {
    return pin.state == KSSTATE_RUN && !pin.config().never_complete_writes;
}

// A read tells what was filled, whatever ends it, in its header's DataUsed
// too; a write its size once played, else nothing.
void Complete(const Packet& packet, uint32_t status) {
    const ULONG bytes = packet.header != nullptr ? packet.done : status == kStatusSuccess ? packet.size : 0;
    if (packet.header != nullptr) {
        std::memcpy(packet.header + offsetof(KSSTREAM_HEADER, DataUsed), &bytes, sizeof(bytes));
    }
    packet.overlapped->InternalHigh = bytes;
    __atomic_store_n(&packet.overlapped->Internal, ULONG_PTR{status}, __ATOMIC_RELEASE);
    SetEventSignal(packet.event, true);
}

// A running pin whose clock waits for data has nothing left to play. The
// immediate clock never waits, so it never runs dry.
void UnderrunLocked(PinInstance& pin) {
    if (pin.config().clock == Clock::Immediate) return;
    ++pin.record.underruns;
    JournalLocked(pin.shared(), "{\"event\":\"underrun\"}");
}

void WriteFailedLocked(PinInstance& pin) {
    ++pin.record.failed;
    JournalLocked(pin.shared(), "{\"event\":\"write_failed\"}");
}

void ReadFailedLocked(PinInstance& pin) {
    ++pin.record.failed;
    JournalLocked(pin.shared(), "{\"event\":\"read_failed\"}");
}

// A capture instance's clock runs in RUN on a device that is there.
bool Capturing(const PinInstance& pin) { return pin.state == KSSTATE_RUN && !pin.closed && pin.AliveLocked(); }

// Bytes produced with no read held are lost: once per dry spell, after the
// reads began.
void OverrunLocked(PinInstance& pin) {
    if (pin.record.reads == 0 || pin.overrun) return;
    pin.overrun = true;
    ++pin.record.overruns;
    JournalLocked(pin.shared(), "{\"event\":\"overrun\"}");
}

// Plays up to `budget` bytes from the held packets, in order, completing each
// one played to its end.
void PlayLocked(PinInstance& pin, uint64_t budget) {
    while (!pin.held.empty()) {
        Packet& packet = pin.held.front();
        const ULONG left = packet.size - packet.done;
        if (left > 0) {
            if (budget == 0) return;
            const auto take = static_cast<ULONG>(std::min<uint64_t>(left, budget));
            const uint8_t* from = packet.data + packet.done;
            pin.record.consumed.insert(pin.record.consumed.end(), from, from + take);
            RecordLocked(pin.shared(), from, take);
            FeedLoopbacksLocked(pin, pin.played, from, take);
            packet.done += take;
            pin.played += take;
            budget -= take;
            if (packet.done < packet.size) return;
        }
        const Packet finished = packet;
        pin.held.pop_front();
        ++pin.record.completed;
        Complete(finished, kStatusSuccess);
        if (pin.held.empty()) UnderrunLocked(pin);
    }
}

// A capture instance's clock produced `budget` bytes (whole frames): they
// fill the held reads in order, completing each one filled to its extent;
// what no read takes is lost.
void CaptureLocked(PinInstance& pin, uint64_t budget) {
    std::vector<uint8_t> bytes(budget);
    CaptureBytesLocked(pin, bytes.data(), bytes.size());
    pin.played += budget;
    size_t at = 0;
    while (!pin.held.empty()) {
        Packet& read = pin.held.front();
        const size_t take = std::min<size_t>(read.size - read.done, bytes.size() - at);
        if (take > 0) {
            const uint8_t* from = bytes.data() + at;
            std::memcpy(read.data + read.done, from, take);
            pin.record.consumed.insert(pin.record.consumed.end(), from, from + take);
            RecordLocked(pin.shared(), from, take);
            read.done += static_cast<ULONG>(take);
            at += take;
        }
        if (read.done < read.size) break;
        const Packet finished = read;
        pin.held.pop_front();
        ++pin.record.completed;
        Complete(finished, kStatusSuccess);
    }
    if (at < bytes.size()) OverrunLocked(pin);
}

// Hands back every held packet unplayed: cancelled by a stop or a close.
void ReturnAllLocked(PinInstance& pin) {
    while (!pin.held.empty()) {
        const Packet packet = pin.held.front();
        pin.held.pop_front();
        ++pin.record.returned;
        Complete(packet, kStatusCancelled);
    }
}

// Fails every held packet: the device went away under them.
void FailAllLocked(PinInstance& pin) {
    while (!pin.held.empty()) {
        const Packet packet = pin.held.front();
        pin.held.pop_front();
        if (pin.Capture()) {
            ReadFailedLocked(pin);
        } else {
            WriteFailedLocked(pin);
        }
        Complete(packet, kStatusDeviceRemoved);
    }
}

double RealTimeRate(const PinInstance& pin) { return pin.bytes_per_second * pin.config().clock_scale; }

// A running real-time pin plays what its clock has reached by `now`. With
// nothing to play, its clock starts again when the next packet arrives.
void ServiceRealTimeLocked(PinInstance& pin, Steady::time_point now) {
    if (pin.config().clock != Clock::RealTime || !Playing(pin)) return;
    if (!pin.held.empty()) {
        const double elapsed = std::chrono::duration<double>(now - pin.anchor).count();
        const auto due = pin.anchor_played + static_cast<uint64_t>(elapsed * RealTimeRate(pin));
        PlayLocked(pin, due > pin.played ? due - pin.played : 0);
    }
    if (pin.held.empty()) {
        pin.anchor = now;
        pin.anchor_played = pin.played;
    }
}

// The bytes of whole frames in `bytes`, rounded down or up.
uint64_t FramesDown(const PinInstance& pin, uint64_t bytes) { return bytes - bytes % pin.block_align; }
uint64_t FramesUp(const PinInstance& pin, uint64_t bytes) { return FramesDown(pin, bytes + pin.block_align - 1); }

// A running real-time capture instance produces what its clock has reached
// by `now`, a whole frame at a time, after its loopback source has played
// what it had due by then. `immediate` means nothing to an input: it runs as
// `real_time`.
void ServiceCaptureLocked(PinInstance& pin, Steady::time_point now) {
    if (pin.config().clock == Clock::Virtual || !Capturing(pin)) return;
    ServiceSourcesLocked(pin, now);
    const double elapsed = std::chrono::duration<double>(now - pin.anchor).count();
    const uint64_t due = pin.anchor_played + FramesDown(pin, static_cast<uint64_t>(elapsed * RealTimeRate(pin)));
    if (due > pin.played) CaptureLocked(pin, due - pin.played);
}

// A running capture instance is looked at every millisecond, its input being
// fed, and exactly when the read at its head is due to be full.
std::optional<Steady::time_point> NextCaptureDueLocked(const PinInstance& pin, Steady::time_point now) {
    if (pin.config().clock == Clock::Virtual || !Capturing(pin)) return std::nullopt;
    Steady::time_point next = now + std::chrono::milliseconds(1);
    if (!pin.held.empty()) {
        const Packet& head = pin.held.front();
        const uint64_t target = pin.played + FramesUp(pin, head.size - head.done) - pin.anchor_played;
        const auto ns = static_cast<int64_t>(std::ceil(static_cast<double>(target) * 1e9 / RealTimeRate(pin))) + 1000;
        next = std::min(next, pin.anchor + std::chrono::nanoseconds(ns));
    }
    return next;
}

// When the packet at the head of a running real-time pin is due to finish.
std::optional<Steady::time_point> NextDueLocked(const PinInstance& pin) {
    if (pin.config().clock != Clock::RealTime || !Playing(pin) || pin.held.empty()) return std::nullopt;
    const Packet& head = pin.held.front();
    const uint64_t target = pin.played + (head.size - head.done) - pin.anchor_played;
    // Rounded up, and a microsecond late rather than early.
    const auto ns = static_cast<int64_t>(std::ceil(static_cast<double>(target) * 1e9 / RealTimeRate(pin))) + 1000;
    return pin.anchor + std::chrono::nanoseconds(ns);
}

void WorkerLoop() {
    PinStore& store = Pins();
    std::unique_lock<std::mutex> lock(KsMutex());
    for (;;) {
        while (!store.completions.empty()) {
            std::function<void()> completion = std::move(store.completions.front());
            store.completions.pop_front();
            lock.unlock();
            completion();
            completion = nullptr;
            lock.lock();
        }
        const Steady::time_point now = Steady::now();
        std::optional<Steady::time_point> next;
        for (const auto& pin : store.live) {
            ServiceLocked(*pin, now);
            std::optional<Steady::time_point> due;
            if (pin->cyclic) {
                due = NextCyclicDueLocked(*pin, now);
            } else if (pin->Capture()) {
                due = NextCaptureDueLocked(*pin, now);
            } else {
                due = NextDueLocked(*pin);
            }
            if (due && (!next || *due < *next)) next = due;
        }
        if (!store.completions.empty()) continue;
        if (next) {
            store.wake.wait_until(lock, *next);
        } else {
            store.wake.wait(lock);
        }
    }
}

// Starts playing what a running pin holds, by its clock.
void KickLocked(PinInstance& pin) {
    if (!Playing(pin)) return;
    switch (pin.config().clock) {
        case Clock::Immediate:
            PlayLocked(pin, UINT64_MAX);
            break;
        case Clock::RealTime:
            WakeWorkerLocked();
            break;
        case Clock::Virtual:
            break;
    }
}

// A capture instance's clock starts in RUN where it stood and freezes
// outside it, its reads kept; STOP hands them back; its input forgets what it
// held once it no longer runs.
void SetCaptureStateLocked(PinInstance& pin, KSSTATE state) {
    const Steady::time_point now = Steady::now();
    ServiceCaptureLocked(pin, now);  // what was due before the change is captured
    const KSSTATE previous = pin.state;
    pin.state = state;
    pin.record.states.push_back(state);
    if (state != KSSTATE_RUN) DrainLoopbackLocked(pin);
    if (state == KSSTATE_STOP) ReturnAllLocked(pin);
    if (state == KSSTATE_RUN && previous != KSSTATE_RUN) {
        pin.anchor = now;
        pin.anchor_played = pin.played;
        pin.virtual_rest = 0;
        if (pin.config().clock != Clock::Virtual) WakeWorkerLocked();
    }
}

void SetStateLocked(PinInstance& pin, KSSTATE state) {
    if (pin.cyclic) {
        pin.record.states.push_back(state);
        SetCyclicStateLocked(pin, state);
        if (state != KSSTATE_RUN) DrainLoopbackLocked(pin);
        return;
    }
    if (pin.Capture()) {
        SetCaptureStateLocked(pin, state);
        return;
    }
    const Steady::time_point now = Steady::now();
    ServiceRealTimeLocked(pin, now);  // what was due before the change plays
    const KSSTATE previous = pin.state;
    pin.state = state;
    pin.record.states.push_back(state);
    if (state == KSSTATE_STOP) ReturnAllLocked(pin);
    if (state == KSSTATE_RUN && previous != KSSTATE_RUN) {
        pin.anchor = now;
        pin.anchor_played = pin.played;
        // Running with nothing to play, once the stream has begun.
        if (pin.held.empty() && pin.record.writes > 0) UnderrunLocked(pin);
    }
    KickLocked(pin);
}

void CloseLocked(PinInstance& pin) {
    if (pin.closed) return;
    if (pin.cyclic) {
        CloseCyclicLocked(pin);
    } else {
        ServiceLocked(pin, Steady::now());
    }
    pin.closed = true;
    ReturnAllLocked(pin);
    JournalLocked(pin.shared(), "{\"event\":\"close\"}");
    pin.record.open = false;
    if (pin.counted) --pin.device->live[pin.pin_id];
    if (pin.generation == pin.device->generation && pin.device->open_handles > 0) --pin.device->open_handles;
    auto& live = Pins().live;
    live.erase(std::remove_if(live.begin(), live.end(), [&](const auto& p) { return p.get() == &pin; }),
               live.end());
}

// The property sets a pin instance answers: the connection state and, on a
// cyclic instance, the WaveRT set and the audio position. A pin's rules cover
// them all.
bool AnsweredSet(const PinInstance& pin, const GUID& set) {
    return SameGuid(set, KSPROPSETID_Connection) ||
           (pin.cyclic && (SameGuid(set, KSPROPSETID_RtAudio) || SameGuid(set, KSPROPSETID_Audio)));
}

BOOL InstanceProperty(const std::shared_ptr<PinInstance>& pin, const IoRequest& request) {
    if (request.in == nullptr || request.in_size < sizeof(KSPROPERTY)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    KSPROPERTY property;
    std::memcpy(&property, request.in, sizeof(property));
    const ULONG kind = property.Flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET);
    const bool get = kind == KSPROPERTY_TYPE_GET;
    const bool state_set = kind == KSPROPERTY_TYPE_SET && SameGuid(property.Set, KSPROPSETID_Connection) &&
                           property.Id == KSPROPERTY_CONNECTION_STATE && request.out_size >= sizeof(KSSTATE);
    PropertyAnswer answer;
    {
        std::lock_guard<std::mutex> lock(KsMutex());
        PropertyRequest record;
        record.device_path = pin->device->config.path;
        record.on_pin_instance = true;
        record.set = property.Set;
        record.id = property.Id;
        record.flags = property.Flags;
        record.in_size = request.in_size;
        record.out_size = request.out_size;
        RecordRequestLocked(std::move(record));

        // A state request, as the journal tells it: the state asked for and,
        // when the pin refuses it, the error.
        int32_t state = 0;
        if (state_set) std::memcpy(&state, request.out, sizeof(state));

        const PropertyRule* rule =
            AnsweredSet(*pin, property.Set) ? FindRule(pin->config().rules, property.Set, property.Id) : nullptr;
        // A request the driver holds for good: it acts on nothing of it.
        answer.never_complete = rule != nullptr && rule->never_complete && request.overlapped != nullptr;
        if (pin->closed) {
            answer.error = ERROR_INVALID_HANDLE;
        } else if (!pin->AliveLocked()) {
            if (state_set) JournalLocked(pin->shared(), JournalState(state, ERROR_DEVICE_REMOVED));
            return FailAtOnce(request, ERROR_DEVICE_REMOVED);
        } else if (kind != KSPROPERTY_TYPE_GET && kind != KSPROPERTY_TYPE_SET) {
            answer.error = ERROR_INVALID_PARAMETER;
        } else if (RuleFails(rule, request)) {
            answer.error = rule->fail_error;
        } else if (answer.never_complete) {
            answer.needed = state_set ? sizeof(KSSTATE) : 0;
        } else if (!AnsweredSet(*pin, property.Set)) {
            answer.error = ERROR_SET_NOT_FOUND;
        } else if (!SameGuid(property.Set, KSPROPSETID_Connection)) {
            answer = CyclicPropertyLocked(*pin, property, request);
        } else if (property.Id != KSPROPERTY_CONNECTION_STATE) {
            answer.error = ERROR_NOT_FOUND;
        } else if (get) {
            const int32_t current = pin->state;
            answer.value.resize(sizeof(current));
            std::memcpy(answer.value.data(), &current, sizeof(current));
        } else {
            answer.needed = sizeof(KSSTATE);
            if (state_set && (state < KSSTATE_STOP || state > KSSTATE_RUN)) answer.error = ERROR_INVALID_PARAMETER;
        }
        if (state_set) JournalLocked(pin->shared(), JournalState(state, answer.error));
        // A request the driver never completes never changes the state either.
        if (state_set && answer.error == 0 && !answer.never_complete) SetStateLocked(*pin, static_cast<KSSTATE>(state));
        if (rule != nullptr && get) ApplyRule(*rule, &answer);
    }
    return FinishProperty(request, get, std::move(answer), pin->device->config.pending_properties,
                          pin->device->config.pending_completes_at_once);
}

// The device goes away: its pins' held packets fail and its handles die.
void UnplugLocked(const std::shared_ptr<DeviceState>& removed) {
    DeviceState& device = *removed;
    if (!device.present) return;
    // A cyclic buffer's hardware has read what was due until now, then stops;
    // a capture instance has captured it.
    const Steady::time_point now = Steady::now();
    for (const auto& pin : Pins().live) {
        if (pin->device.get() == &device && (pin->cyclic || pin->Capture())) ServiceLocked(*pin, now);
    }
    device.present = false;
    // Once the drivers know, the PnP manager tells the watchers of its handles.
    NotifyRemovedLater(removed, device.generation);
    // The instances die with the device; the one that comes back has none.
    std::fill(device.live.begin(), device.live.end(), 0);
    for (const auto& pin : Pins().live) {
        if (pin->device.get() != &device) continue;
        FailAllLocked(*pin);
        pin->counted = false;
    }
}

// Why a write cannot be taken, or 0 when it can.
DWORD WriteRefusalLocked(PinInstance& pin) {
    if (pin.closed) return ERROR_INVALID_HANDLE;
    if (!pin.AliveLocked()) return ERROR_DEVICE_REMOVED;
    const Pin& config = pin.config();
    PinShared& shared = pin.shared();
    if (config.unplug_after_writes >= 0 && !shared.unplugged &&
        shared.writes >= static_cast<uint64_t>(config.unplug_after_writes)) {
        shared.unplugged = true;
        UnplugLocked(pin.device);
        return ERROR_DEVICE_REMOVED;
    }
    if (config.fail_writes_after >= 0 && pin.record.writes >= static_cast<size_t>(config.fail_writes_after)) {
        return config.write_error;
    }
    if (config.removal_request_after_writes >= 0 && !shared.removal_requested &&
        shared.writes >= static_cast<uint64_t>(config.removal_request_after_writes)) {
        // The user asks to remove the device: the request runs on its own,
        // and this write is taken as any other.
        shared.removal_requested = true;
        RequestRemovalLater(pin.device);
    }
    return 0;
}

// The one KSSTREAM_HEADER of a stream request, in its output buffer, as the
// driver captures it on arrival: 0, or the error of a malformed request (no
// OVERLAPPED, a header cut short or sized otherwise, data announced without
// a buffer: DataUsed for a write, FrameExtent for a read).
DWORD TakeStreamHeader(const IoRequest& request, bool read, KSSTREAM_HEADER* header) {
    std::memset(header, 0, sizeof(*header));
    if (request.overlapped == nullptr || request.out == nullptr || request.out_size < sizeof(KSSTREAM_HEADER)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::memcpy(header, request.out, sizeof(*header));
    const ULONG announced = read ? header->FrameExtent : header->DataUsed;
    if (header->Size < sizeof(KSSTREAM_HEADER) || header->Size != request.out_size ||
        (announced > 0 && header->Data == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    return 0;
}

BOOL WriteStream(const std::shared_ptr<PinInstance>& pin, const IoRequest& request) {
    KSSTREAM_HEADER header;
    DWORD error = TakeStreamHeader(request, false, &header);
    std::lock_guard<std::mutex> lock(KsMutex());
    if (error == 0) error = WriteRefusalLocked(*pin);
    if (error != 0) {
        WriteFailedLocked(*pin);
        SetLastError(error);
        return FALSE;
    }
    ++pin->record.writes;
    ++pin->shared().writes;
    request.overlapped->InternalHigh = 0;
    __atomic_store_n(&request.overlapped->Internal, ULONG_PTR{kStatusPending}, __ATOMIC_RELEASE);
    ServiceRealTimeLocked(*pin, Steady::now());  // a starved clock starts again with this packet
    pin->held.push_back(Packet{static_cast<uint8_t*>(header.Data), header.DataUsed, 0, request.overlapped,
                               request.event, GetCurrentThreadId()});
    KickLocked(*pin);
    if (pin->config().writes_complete_at_once && pin->held.empty()) {
        // Played during the call: it completed synchronously.
        if (request.returned != nullptr) *request.returned = header.DataUsed;
        return TRUE;
    }
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

// A read (IOCTL_KS_READ_STREAM, one KSSTREAM_HEADER in the output buffer, as
// for writes) on a packet capture instance: held in order and filled from
// Data on by the instance's clock; it completes once FrameExtent bytes are
// in, or when a stop, a close, a cancel or the device's going ends it, with
// DataUsed (and the byte count) telling what was filled. Always pending.
BOOL ReadStream(const std::shared_ptr<PinInstance>& pin, const IoRequest& request) {
    KSSTREAM_HEADER header;
    DWORD error = TakeStreamHeader(request, true, &header);
    std::lock_guard<std::mutex> lock(KsMutex());
    if (error == 0 && pin->closed) error = ERROR_INVALID_HANDLE;
    if (error == 0 && !pin->AliveLocked()) error = ERROR_DEVICE_REMOVED;
    if (error != 0) {
        ReadFailedLocked(*pin);
        SetLastError(error);
        return FALSE;
    }
    ++pin->record.reads;
    request.overlapped->InternalHigh = 0;
    __atomic_store_n(&request.overlapped->Internal, ULONG_PTR{kStatusPending}, __ATOMIC_RELEASE);
    ServiceCaptureLocked(*pin, Steady::now());  // what was due went to the reads before, or was lost
    pin->overrun = false;
    pin->held.push_back(Packet{static_cast<uint8_t*>(header.Data), header.FrameExtent, 0, request.overlapped,
                               request.event, GetCurrentThreadId(), request.out});
    if (Capturing(*pin)) {
        CaptureLocked(*pin, 0);  // a read of nothing at the head completes at once
        if (pin->config().clock != Clock::Virtual) WakeWorkerLocked();
    }
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

// The device of the current machine at `path`, or null.
std::shared_ptr<DeviceState> FindDevice(const std::string& path) {
    const auto machine = CurrentSnapshot();
    for (const auto& device : machine->devices) {
        if (DeviceNamed(*device, path)) return device;
    }
    return nullptr;
}

// A stream request the instance has no data path for (a write to a WaveRT
// pin or to a capture pin, a read of a cyclic capture instance) fails before
// the driver takes it, nothing signalled.
BOOL NoDataPath(const std::shared_ptr<PinInstance>& pin, const IoRequest& request, bool read) {
    std::lock_guard<std::mutex> lock(KsMutex());
    if (read) {
        ReadFailedLocked(*pin);
    } else {
        WriteFailedLocked(*pin);
    }
    return FailAtOnce(request, pin->AliveLocked() ? ERROR_INVALID_FUNCTION : ERROR_DEVICE_REMOVED);
}

}  // namespace

void ServiceLocked(PinInstance& pin, Steady::time_point now) {
    if (pin.cyclic) {
        ServiceCyclicLocked(pin, now);
    } else if (pin.Capture()) {
        ServiceCaptureLocked(pin, now);
    } else {
        ServiceRealTimeLocked(pin, now);
    }
}

void WakeWorkerLocked() {
    PinStore& store = Pins();
    if (!store.worker_started) {
        std::thread(WorkerLoop).detach();
        store.worker_started = true;
    }
    store.wake.notify_all();
}

size_t CancelWritesLocked(PinInstance& pin, const OVERLAPPED* overlapped, DWORD thread) {
    ServiceLocked(pin, Steady::now());  // what was due plays (is captured) first
    size_t cancelled = 0;
    for (auto it = pin.held.begin(); it != pin.held.end();) {
        if ((overlapped != nullptr && it->overlapped != overlapped) || (thread != 0 && it->thread != thread)) {
            ++it;
            continue;
        }
        const Packet packet = *it;
        it = pin.held.erase(it);
        ++pin.record.returned;
        Complete(packet, kStatusCancelled);
        ++cancelled;
    }
    return cancelled;
}

std::shared_ptr<DeviceState> PinDeviceOf(const PinInstance& pin) { return pin.device; }
uint32_t PinGenerationOf(const PinInstance& pin) { return pin.generation; }

void PinObject::Closed() {
    std::lock_guard<std::mutex> lock(KsMutex());
    CloseLocked(*pin);
}

void CompleteLater(std::function<void()> completion) {
    std::lock_guard<std::mutex> lock(KsMutex());
    Pins().completions.push_back(std::move(completion));
    WakeWorkerLocked();
}

BOOL PinIoControl(const std::shared_ptr<PinInstance>& pin, DWORD code, const IoRequest& request) {
    switch (code) {
        case IOCTL_KS_PROPERTY:
            return InstanceProperty(pin, request);
        case IOCTL_KS_WRITE_STREAM:
            return pin->cyclic || pin->Capture() ? NoDataPath(pin, request, false) : WriteStream(pin, request);
        case IOCTL_KS_READ_STREAM:
            // A render pin does not know the request.
            if (!pin->Capture()) break;
            return pin->cyclic ? NoDataPath(pin, request, true) : ReadStream(pin, request);
        default:
            break;
    }
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

void ResetKsRecords() {
    ResetKsPropertyRecords();
    std::lock_guard<std::mutex> lock(KsMutex());
    Pins().records.clear();
}

}  // namespace sim::detail

namespace sim {

SIM_CONTROL std::vector<PinInstanceRecord> PinInstances() {
    std::lock_guard<std::mutex> lock(detail::KsMutex());
    std::vector<PinInstanceRecord> records;
    for (const auto& pin : detail::Pins().records) {
        records.push_back(pin->record);
        records.back().pending = pin->held.size();
    }
    return records;
}

SIM_CONTROL bool UnplugDevice(const std::string& path) {
    const std::shared_ptr<detail::DeviceState> device = detail::FindDevice(path);
    if (!device) return false;
    std::lock_guard<std::mutex> lock(detail::KsMutex());
    detail::UnplugLocked(device);
    return true;
}

SIM_CONTROL bool PlugDevice(const std::string& path) {
    const std::shared_ptr<detail::DeviceState> device = detail::FindDevice(path);
    if (!device) return false;
    std::lock_guard<std::mutex> lock(detail::KsMutex());
    if (!device->present) {
        device->present = true;
        ++device->generation;
        device->open_handles = 0;
    }
    return true;
}

SIM_CONTROL void AdvanceVirtualClock(DWORD milliseconds) {
    std::lock_guard<std::mutex> lock(detail::KsMutex());
    // Render instances first, so that a loopback's capture finds what they played.
    for (const bool capture : {false, true}) {
        for (const auto& pin : detail::Pins().live) {
            if (pin->Capture() != capture) continue;
            if (pin->cyclic) {
                detail::AdvanceCyclicLocked(*pin, milliseconds);
                continue;
            }
            if (pin->config().clock != Clock::Virtual) continue;
            const uint64_t total = uint64_t{milliseconds} * pin->bytes_per_second + pin->virtual_rest;
            if (capture) {
                if (!detail::Capturing(*pin)) continue;
                // A whole frame at a time; the rest is carried, in thousandths of a byte.
                const uint64_t bytes = detail::FramesDown(*pin, total / 1000);
                pin->virtual_rest = total - bytes * 1000;
                detail::CaptureLocked(*pin, bytes);
                continue;
            }
            if (!detail::Playing(*pin)) continue;
            pin->virtual_rest = total % 1000;
            detail::PlayLocked(*pin, total / 1000);
        }
    }
}

}  // namespace sim
