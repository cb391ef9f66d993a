// The simulated KS drivers' shared parts: the filter and pin handle objects,
// the common end of every property request, and the driver worker thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine_state.h"
#include "ntstatus.h"

namespace sim::detail {

class FilterObject final : public Object {
public:
    FilterObject(std::shared_ptr<DeviceState> device, uint32_t generation)
        : Object(Kind::Filter), device(std::move(device)), generation(generation) {}
    void Closed() override;
    const std::shared_ptr<DeviceState> device;
    const uint32_t generation;  // the device instance it was opened on
};

struct PinInstance;  // pin_instance.h

class PinObject final : public Object {
public:
    explicit PinObject(std::shared_ptr<PinInstance> pin) : Object(Kind::Pin), pin(std::move(pin)) {}
    void Closed() override;
    const std::shared_ptr<PinInstance> pin;
};

// The request being answered, as DeviceIoControl received it.
struct IoRequest {
    const uint8_t* in;
    DWORD in_size;
    uint8_t* out;
    DWORD out_size;
    DWORD* returned;          // may be null when `overlapped` is given
    OVERLAPPED* overlapped;   // null: synchronous
    HANDLE event;             // the OVERLAPPED's event, low bit masked off
    HANDLE handle = nullptr;  // the handle it was sent on
};

// What the driver answers a property request with.
struct PropertyAnswer {
    DWORD error = 0;             // nonzero: the request fails with it
    std::vector<uint8_t> value;  // a get's value
    DWORD needed = 0;            // a set's value size (checked against the output size)
    std::optional<DWORD> size_answer;  // what a size query reports, when a rule says so
    bool never_complete = false;       // a rule keeps the request pending until it is cancelled
};

// A request the driver holds pending, which CancelIoEx and CancelIo reach.
struct HeldRequest {
    uintptr_t handle_key = 0;  // the handle it was sent on, tag bits cleared
    DWORD thread = 0;          // the thread that sent it
    OVERLAPPED* overlapped = nullptr;
    HANDLE event = nullptr;
    bool done = false;         // completed or cancelled; guarded by KsMutex()
};
// The key of a handle in the handle table: its tag bits cleared.
inline uintptr_t HandleKeyOf(HANDLE handle) { return reinterpret_cast<uintptr_t>(handle) & ~uintptr_t{3}; }
// Adds a request that goes pending to the held ones. Caller holds KsMutex().
std::shared_ptr<HeldRequest> HoldLocked(const IoRequest& request);
// A held request's completion takes it out; false when a cancellation came
// first and the driver must not touch it. Caller holds KsMutex().
bool ReleaseLocked(HeldRequest& held);
// Completes a request with STATUS_CANCELLED and nothing transferred.
void CompleteCancelled(OVERLAPPED* overlapped, HANDLE event);
// Cancels the held writes of a pin instance sent on `handle_key` (only that
// OVERLAPPED's, when given; only `thread`'s, when nonzero); how many.
// Caller holds KsMutex().
size_t CancelWritesLocked(PinInstance& pin, const OVERLAPPED* overlapped, DWORD thread);
// CancelIoEx (`this_thread` false) and CancelIo (true) on a device handle.
BOOL CancelDeviceRequests(HANDLE handle, const OVERLAPPED* overlapped, bool this_thread);

// Looks up the rule for (set, id), first match wins.
const PropertyRule* FindRule(const std::vector<PropertyRule>& rules, const GUID& set, ULONG id);
// True when the rule fails this request (a size query is spared when the rule
// fails reads only).
bool RuleFails(const PropertyRule* rule, const IoRequest& request);
// Replaces the answer's bytes and header fields as the rule says.
void ApplyRule(const PropertyRule& rule, PropertyAnswer* answer);

// Ends a property request the way a WDM driver completes it: size queries,
// too-small buffers, the value, an OVERLAPPED's fields and event. With `pend`
// and an OVERLAPPED every outcome goes pending and is completed later by the
// worker (before returning when `pend_done`), failures and size queries too.
BOOL FinishProperty(const IoRequest& request, bool get, PropertyAnswer answer, bool pend, bool pend_done);
// Fails a request before the driver takes it: no OVERLAPPED field or event
// is touched.
BOOL FailAtOnce(const IoRequest& request, DWORD error);

// Adds a request to PropertyRequests(). Caller holds KsMutex().
void RecordRequestLocked(PropertyRequest request);
void ResetKsPropertyRecords();

// Runs `completion` on the driver worker thread soon, without KsMutex() held.
void CompleteLater(std::function<void()> completion);

// A pin's journal lines and record bytes (pin_journal.cpp). The
// appending calls need KsMutex() held.
std::string JournalCreate(const uint8_t* wave);  // the WAVEFORMATEX(TENSIBLE) KsCreatePin took
std::string JournalState(int32_t state, DWORD error);
std::string JournalBuffer(ULONG requested, ULONG actual, ULONG notifications);
void JournalLocked(PinShared& pin, const std::string& line);
void RecordLocked(PinShared& pin, const uint8_t* data, size_t size);

// Pin instances: KsCreatePin's (ks_create.cpp) and their requests (ks_pin.cpp).
DWORD CreatePinInstance(HANDLE filter, const KSPIN_CONNECT* connect, HANDLE* pin);
// The device a pin instance belongs to, and the device instance it was created on.
std::shared_ptr<DeviceState> PinDeviceOf(const PinInstance& pin);
uint32_t PinGenerationOf(const PinInstance& pin);
BOOL PinIoControl(const std::shared_ptr<PinInstance>& pin, DWORD code, const IoRequest& request);

}  // namespace sim::detail
