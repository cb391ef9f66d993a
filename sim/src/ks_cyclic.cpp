// The simulated WaveRT driver behind a cyclic pin instance: the buffer it
// shares with its client, the hardware that reads that buffer while the pin
// runs (as DMA does: in order from its position, wrapping at the end, whatever
// the buffer holds) or, on a capture pin, writes what it captures into it the
// same way, its position as a mapped register and as
// KSPROPERTY_AUDIO_POSITION, and the events it signals at the middle and the
// end of the buffer. Every function here runs with KsMutex() held.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "pin_instance.h"

namespace sim::detail {
namespace {

// What a new buffer holds until the client writes it: not silence, so that
// playing a buffer before filling it is heard in the record.
constexpr uint8_t kFreshBufferByte = 0xA5;

// The hardware's latencies: a FIFO of 192 bytes, no chipset delay, half a
// millisecond through the codec (in 100-nanosecond units).
constexpr KSRTAUDIO_HWLATENCY kLatency = {192, 0, 5000};

// How often the worker moves a real-time hardware position on, at most.
constexpr auto kStep = std::chrono::milliseconds(1);

// The hardware reads the client's buffer as DMA does, unseen by the thread
// sanitizer: the client fills the buffer with plain stores while the hardware
// reads it, which on a real machine is no data race in the program. The
// volatile loop keeps the compiler from making it a memcpy, which the
// sanitizer would intercept.
__attribute__((no_sanitize("thread"))) void DmaRead(const uint8_t* from, size_t size, uint8_t* to) {
    const volatile uint8_t* source = from;
    for (size_t i = 0; i < size; ++i) to[i] = source[i];
}

// The capture hardware writes the client's buffer as DMA does, while the
// client reads the part written before: unseen by the thread sanitizer, as
// DmaRead is.
__attribute__((no_sanitize("thread"))) void DmaWrite(const uint8_t* from, size_t size, uint8_t* to) {
    volatile uint8_t* target = to;
    for (size_t i = 0; i < size; ++i) target[i] = from[i];
}

template <class T>
std::vector<uint8_t> ValueOf(const T& value) {
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

PropertyAnswer Fail(DWORD error) {
    PropertyAnswer answer;
    answer.error = error;
    return answer;
}

// The request's input structure, when the input is long enough to hold it.
template <class T>
bool ReadInput(const IoRequest& request, T* input) {
    if (request.in_size < sizeof(T)) return false;
    std::memcpy(input, request.in, sizeof(T));
    return true;
}

// KS answers a size query, or refuses an output buffer too short for the
// value, before the driver sees the request: the driver does nothing then.
bool OutputFits(const IoRequest& request, size_t size) { return request.out_size >= size; }

double Rate(const PinInstance& pin) { return pin.bytes_per_second * pin.config().clock_scale; }

// The hardware moves a whole frame at a time.
uint64_t WholeFrames(const PinInstance& pin, uint64_t bytes) { return bytes - bytes % pin.block_align; }

// The position as the driver reports it: the offset the hardware reads (a
// capture pin's writes) next, or what a faulty driver makes of it.
uint64_t ReportedPosition(const PinInstance& pin) {
    const CyclicState& c = *pin.cyclic;
    if (c.size == 0) return 0;
    switch (pin.config().position_fault) {
        case PositionFault::None:
            break;
        case PositionFault::BeyondBuffer:
            return uint64_t{c.position} + c.size;
        case PositionFault::Backwards:
            return (uint64_t{c.size} - c.position) % c.size;
    }
    return c.position;
}

// The mapped register follows the hardware; a client reads it with acquire
// loads and never sees a position ahead of what was read and recorded.
void PublishLocked(PinInstance& pin) {
    CyclicState& c = *pin.cyclic;
    const uint64_t value = ReportedPosition(pin);
    if (c.register32) __atomic_store_n(c.register32.get(), static_cast<uint32_t>(value), __ATOMIC_RELEASE);
    if (c.register64) __atomic_store_n(c.register64.get(), value, __ATOMIC_RELEASE);
}

// True while the hardware reads: running, on a device that is there, with a
// buffer, and not dead.
bool Reading(const PinInstance& pin) {
    const CyclicState& c = *pin.cyclic;
    return pin.state == KSSTATE_RUN && !pin.closed && pin.AliveLocked() && c.buffer != nullptr && c.size > 0 &&
           !c.stopped_reading;
}

// Where the next notification falls: the middle of the buffer while the
// hardware is in its first half (two per buffer), else its end.
ULONG NextBoundary(const CyclicState& c) {
    const ULONG half = c.size / 2;
    return c.notification_count == 2 && c.position < half ? half : c.size;
}

// The hardware reads up to `budget` bytes from where it stands, into the
// record, signalling the registered events at each notification point. A
// capture pin's hardware writes what it captures there instead, into the
// record too.
void ReadLocked(PinInstance& pin, uint64_t budget) {
    CyclicState& c = *pin.cyclic;
    const int64_t limit = pin.config().stop_reading_after;
    while (budget > 0 && Reading(pin)) {
        uint64_t take = budget;
        if (limit >= 0) {
            if (c.read >= static_cast<uint64_t>(limit)) {
                c.stopped_reading = true;
                break;
            }
            take = std::min<uint64_t>(take, static_cast<uint64_t>(limit) - c.read);
        }
        const ULONG boundary = NextBoundary(c);
        take = std::min<uint64_t>(take, boundary - c.position);
        std::vector<uint8_t>& consumed = pin.record.consumed;
        const size_t start = consumed.size();
        consumed.resize(start + take);
        if (pin.Capture()) {
            CaptureBytesLocked(pin, consumed.data() + start, take);
            DmaWrite(consumed.data() + start, take, c.buffer.get() + c.position);
        } else {
            DmaRead(c.buffer.get() + c.position, take, consumed.data() + start);
            FeedLoopbacksLocked(pin, c.read, consumed.data() + start, take);
        }
        RecordLocked(pin.shared(), consumed.data() + start, take);
        c.position += static_cast<ULONG>(take);
        c.read += take;
        budget -= take;
        const bool notify =
            c.notification_count > 0 && c.position == boundary && pin.config().notifications_signalled;
        if (c.position == c.size) c.position = 0;
        PublishLocked(pin);
        if (notify) {
            for (HANDLE event : c.events) SetEventSignal(event, true);  // a closed handle is passed over
        }
    }
    if (limit >= 0 && c.read >= static_cast<uint64_t>(limit)) c.stopped_reading = true;
}

// KSPROPERTY_RTAUDIO_BUFFER and KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION:
// a new buffer, in STOP only, replacing the one before.
PropertyAnswer BufferLocked(PinInstance& pin, const IoRequest& request, bool with_notifications) {
    const Pin& config = pin.config();
    ULONG requested = 0;
    ULONG count = 0;
    if (with_notifications) {
        KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION input;
        if (!ReadInput(request, &input)) return Fail(ERROR_INVALID_PARAMETER);
        if (input.NotificationCount != 1 && input.NotificationCount != 2) return Fail(ERROR_INVALID_PARAMETER);
        requested = input.RequestedBufferSize;
        count = input.NotificationCount;
    } else {
        KSRTAUDIO_BUFFER_PROPERTY input;
        if (!ReadInput(request, &input)) return Fail(ERROR_INVALID_PARAMETER);
        requested = input.RequestedBufferSize;
    }
    PropertyAnswer answer;
    answer.value.resize(sizeof(KSRTAUDIO_BUFFER));
    if (!OutputFits(request, sizeof(KSRTAUDIO_BUFFER))) return answer;
    if (pin.state != KSSTATE_STOP) return Fail(ERROR_NOT_READY);

    // The request rounded up to the hardware's alignment (a request of
    // nothing gets one unit), then cut to what the hardware can take.
    const uint64_t align = std::max<ULONG>(config.buffer_align, 1);
    const uint64_t rounded = requested == 0 ? align : (uint64_t{requested} + align - 1) / align * align;
    const auto actual = static_cast<ULONG>(std::min<uint64_t>(rounded, config.max_buffer));
    std::unique_ptr<uint8_t[]> memory(new (std::nothrow) uint8_t[actual]);
    if (!memory) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    std::memset(memory.get(), kFreshBufferByte, actual);

    CyclicState& c = *pin.cyclic;
    c.buffer = std::move(memory);  // frees the buffer before, if any
    c.size = actual;
    c.notification_count = count;
    c.position = 0;
    c.virtual_rest = 0;
    PublishLocked(pin);
    pin.record.buffer_size = actual;
    pin.record.notification_count = count;
    JournalLocked(pin.shared(), JournalBuffer(requested, actual, count));

    KSRTAUDIO_BUFFER buffer;
    std::memset(&buffer, 0, sizeof(buffer));
    buffer.BufferAddress = c.buffer.get();
    buffer.ActualBufferSize = actual;
    buffer.CallMemoryBarrier = config.call_memory_barrier ? TRUE : FALSE;
    answer.value = ValueOf(buffer);
    return answer;
}

// KSPROPERTY_RTAUDIO_POSITIONREGISTER: mapped once in the life of the pin
// instance; until a buffer exists it reads 0.
PropertyAnswer PositionRegisterLocked(PinInstance& pin, const IoRequest& request) {
    const Pin& config = pin.config();
    KSRTAUDIO_HWREGISTER_PROPERTY input;
    if (!ReadInput(request, &input)) return Fail(ERROR_INVALID_PARAMETER);
    PropertyAnswer answer;
    answer.value.resize(sizeof(KSRTAUDIO_HWREGISTER));
    if (!OutputFits(request, sizeof(KSRTAUDIO_HWREGISTER))) return answer;
    CyclicState& c = *pin.cyclic;
    if (c.register32 || c.register64) return Fail(ERROR_GEN_FAILURE);

    KSRTAUDIO_HWREGISTER mapped;
    std::memset(&mapped, 0, sizeof(mapped));
    if (config.position_register_width == 64) {
        c.register64.reset(new (std::nothrow) uint64_t(0));
        mapped.Register = c.register64.get();
        mapped.Width = 64;
    } else {
        c.register32.reset(new (std::nothrow) uint32_t(0));
        mapped.Register = c.register32.get();
        mapped.Width = 32;
    }
    if (mapped.Register == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    mapped.Accuracy = pin.block_align;  // the hardware moves a frame at a time
    PublishLocked(pin);
    answer.value = ValueOf(mapped);
    return answer;
}

// KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT and its unregistering twin:
// events are registered once a buffer with notifications exists.
PropertyAnswer EventLocked(PinInstance& pin, const IoRequest& request, bool registering) {
    KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY input;
    if (!ReadInput(request, &input)) return Fail(ERROR_INVALID_PARAMETER);
    CyclicState& c = *pin.cyclic;
    if (registering) {
        if (c.notification_count == 0) return Fail(ERROR_NOT_SUPPORTED);
        if (input.NotificationEvent == nullptr || !IsEventOrNull(input.NotificationEvent)) {
            return Fail(ERROR_INVALID_HANDLE);
        }
        c.events.push_back(input.NotificationEvent);
    } else {
        const auto found = std::find(c.events.begin(), c.events.end(), input.NotificationEvent);
        if (found == c.events.end()) return Fail(ERROR_INVALID_PARAMETER);
        c.events.erase(found);
    }
    pin.record.registered_events = c.events.size();
    return PropertyAnswer{};
}

PropertyAnswer RtAudioLocked(PinInstance& pin, ULONG id, bool get, const IoRequest& request) {
    const Pin& config = pin.config();
    switch (id) {
        case KSPROPERTY_RTAUDIO_QUERY_NOTIFICATION_SUPPORT: {
            if (!get) return Fail(ERROR_INVALID_FUNCTION);
            PropertyAnswer answer;
            answer.value = ValueOf(BOOL{config.notifications ? TRUE : FALSE});
            return answer;
        }
        case KSPROPERTY_RTAUDIO_BUFFER:
            if (!get) return Fail(ERROR_INVALID_FUNCTION);
            return BufferLocked(pin, request, false);
        case KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION:
            if (!config.notifications) return Fail(ERROR_NOT_FOUND);
            if (!get) return Fail(ERROR_INVALID_FUNCTION);
            return BufferLocked(pin, request, true);
        case KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT:
        case KSPROPERTY_RTAUDIO_UNREGISTER_NOTIFICATION_EVENT:
            // Documented as both get and set.
            if (!config.notifications) return Fail(ERROR_NOT_FOUND);
            return EventLocked(pin, request, id == KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT);
        case KSPROPERTY_RTAUDIO_POSITIONREGISTER:
            if (!config.position_register) return Fail(ERROR_NOT_FOUND);
            if (!get) return Fail(ERROR_INVALID_FUNCTION);
            return PositionRegisterLocked(pin, request);
        case KSPROPERTY_RTAUDIO_HWLATENCY: {
            if (!get) return Fail(ERROR_INVALID_FUNCTION);
            PropertyAnswer answer;
            answer.value = ValueOf(kLatency);
            return answer;
        }
        default:
            // No clock register, no packet mode, no kernel-mode position function.
            return Fail(ERROR_NOT_FOUND);
    }
}

}  // namespace

PropertyAnswer CyclicPropertyLocked(PinInstance& pin, const KSPROPERTY& property, const IoRequest& request) {
    const bool get = (property.Flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET)) == KSPROPERTY_TYPE_GET;
    if (SameGuid(property.Set, KSPROPSETID_RtAudio)) return RtAudioLocked(pin, property.Id, get, request);
    // KSPROPSETID_Audio: the position only, as an offset within the buffer.
    if (property.Id != KSPROPERTY_AUDIO_POSITION) return Fail(ERROR_NOT_FOUND);
    if (!get) return Fail(ERROR_INVALID_FUNCTION);
    KSAUDIO_POSITION position;
    position.PlayOffset = ReportedPosition(pin);
    position.WriteOffset = 0;
    PropertyAnswer answer;
    answer.value = ValueOf(position);
    return answer;
}

void ServiceCyclicLocked(PinInstance& pin, Steady::time_point now) {
    if (pin.config().clock == Clock::Virtual || !Reading(pin)) return;
    ServiceSourcesLocked(pin, now);  // a capture's loopback source plays what was due first
    CyclicState& c = *pin.cyclic;
    const double elapsed = std::chrono::duration<double>(now - c.anchor).count();
    const auto due = c.anchor_read + static_cast<uint64_t>(elapsed * Rate(pin));
    if (due > c.read) ReadLocked(pin, WholeFrames(pin, due - c.read));
}

std::optional<Steady::time_point> NextCyclicDueLocked(const PinInstance& pin, Steady::time_point now) {
    if (pin.config().clock == Clock::Virtual || !Reading(pin)) return std::nullopt;
    // Small steps, and exactly at the next notification point.
    Steady::time_point next = now + kStep;
    const CyclicState& c = *pin.cyclic;
    if (c.notification_count > 0) {
        const uint64_t ahead = NextBoundary(c) - c.position;
        const uint64_t target = c.read + WholeFrames(pin, ahead + pin.block_align - 1) - c.anchor_read;
        // Rounded up, and a microsecond late rather than early.
        const auto ns = static_cast<int64_t>(std::ceil(static_cast<double>(target) * 1e9 / Rate(pin))) + 1000;
        next = std::min(next, c.anchor + std::chrono::nanoseconds(ns));
    }
    return next;
}

void AdvanceCyclicLocked(PinInstance& pin, DWORD milliseconds) {
    if (pin.config().clock != Clock::Virtual || !Reading(pin)) return;
    CyclicState& c = *pin.cyclic;
    // In thousandths of a byte; what is not a whole frame yet is carried.
    const uint64_t total = uint64_t{milliseconds} * pin.bytes_per_second + c.virtual_rest;
    const uint64_t bytes = WholeFrames(pin, total / 1000);
    c.virtual_rest = total - bytes * 1000;
    ReadLocked(pin, bytes);
}

void SetCyclicStateLocked(PinInstance& pin, KSSTATE state) {
    const Steady::time_point now = Steady::now();
    ServiceCyclicLocked(pin, now);  // what was due before the change is read
    const KSSTATE previous = pin.state;
    pin.state = state;
    CyclicState& c = *pin.cyclic;
    if (state == KSSTATE_RUN && previous != KSSTATE_RUN) {
        // The DMA starts where the position stands.
        c.anchor = now;
        c.anchor_read = c.read;
        if (pin.config().clock != Clock::Virtual) WakeWorkerLocked();
    }
    if (state == KSSTATE_STOP) {
        c.position = 0;
        c.virtual_rest = 0;
        PublishLocked(pin);
    }
}

void CloseCyclicLocked(PinInstance& pin) {
    ServiceCyclicLocked(pin, Steady::now());
    CyclicState& c = *pin.cyclic;
    c.buffer.reset();
    c.size = 0;
    c.register32.reset();
    c.register64.reset();
    c.events.clear();
    pin.record.registered_events = 0;
}

}  // namespace sim::detail
