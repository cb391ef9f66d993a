// The simulated Plug and Play manager. Watchers register a callback on a
// handle to a device (CM_Register_Notification with a handle filter); a
// request to remove a device asks each of them first, on the PnP thread, and
// succeeds only when no handle to the device is left open. Windows calls the
// callbacks on a thread of its own, one request at a time, and so does sim.
#include "pnp.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "ks_internal.h"

namespace sim::detail {
namespace {

struct Watch {
    std::shared_ptr<DeviceState> device;
    uint32_t generation = 0;  // the device instance its handle was opened on
    PCM_NOTIFY_CALLBACK callback = nullptr;
    PVOID context = nullptr;
    // Guarded by the store's mutex.
    int in_flight = 0;          // callbacks running now
    DWORD calling_thread = 0;   // the thread running them
};

// Never destroyed: the PnP thread runs until the process ends.
struct PnpStore {
    std::mutex mutex;  // taken after KsMutex(), never before it
    std::condition_variable changed;
    std::map<uintptr_t, std::shared_ptr<Watch>> watches;  // by HCMNOTIFICATION
    uintptr_t next_id = 0x1000;
    std::deque<std::function<void()>> jobs;
    bool thread_started = false;
};
PnpStore& Store() {
    static PnpStore* store = new PnpStore;
    return *store;
}

void ThreadLoop() {
    PnpStore& store = Store();
    std::unique_lock<std::mutex> lock(store.mutex);
    for (;;) {
        store.changed.wait(lock, [&] { return !store.jobs.empty(); });
        std::function<void()> job = std::move(store.jobs.front());
        store.jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
}

// Caller holds the store's mutex.
void QueueLocked(std::function<void()> job) {
    PnpStore& store = Store();
    store.jobs.push_back(std::move(job));
    if (!store.thread_started) {
        std::thread(ThreadLoop).detach();
        store.thread_started = true;
    }
    store.changed.notify_all();
}

// The registrations on handles to this device instance, in registration order.
std::vector<std::pair<uintptr_t, std::shared_ptr<Watch>>> WatchersOf(const DeviceState& device,
                                                                        uint32_t generation) {
    PnpStore& store = Store();
    std::lock_guard<std::mutex> lock(store.mutex);
    std::vector<std::pair<uintptr_t, std::shared_ptr<Watch>>> found;
    for (const auto& entry : store.watches) {
        if (entry.second->device.get() == &device && entry.second->generation == generation) found.push_back(entry);
    }
    return found;
}

// Calls one watcher, unless it has been unregistered; ERROR_SUCCESS then.
DWORD Notify(uintptr_t id, const std::shared_ptr<Watch>& watch, CM_NOTIFY_ACTION action) {
    PnpStore& store = Store();
    {
        std::lock_guard<std::mutex> lock(store.mutex);
        if (store.watches.count(id) == 0) return ERROR_SUCCESS;
        ++watch->in_flight;
        watch->calling_thread = GetCurrentThreadId();
    }
    CM_NOTIFY_EVENT_DATA data;
    std::memset(&data, 0, sizeof(data));
    data.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE;
    const DWORD answer =
        watch->callback(reinterpret_cast<HCMNOTIFICATION>(id), watch->context, action, &data, sizeof(data));
    {
        std::lock_guard<std::mutex> lock(store.mutex);
        --watch->in_flight;
    }
    store.changed.notify_all();
    return answer;
}

void JournalRemoval(DeviceState& device, bool vetoed) {
    std::lock_guard<std::mutex> lock(KsMutex());
    for (PinShared& pin : device.pins) {
        JournalLocked(pin, vetoed ? "{\"event\":\"removal\",\"vetoed\":true}" : "{\"event\":\"removal\",\"vetoed\":false}");
    }
}

// The removal of a device, as the user's "safely remove" asks for it. Runs
// on the PnP thread.
bool RunRemoval(const std::shared_ptr<DeviceState>& device) {
    uint32_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(KsMutex());
        if (!device->present) return false;
        generation = device->generation;
    }
    // Every watcher is asked; the first that vetoes ends the asking.
    const auto watchers = WatchersOf(*device, generation);
    std::vector<std::pair<uintptr_t, std::shared_ptr<Watch>>> asked;
    bool vetoed = false;
    for (const auto& watcher : watchers) {
        asked.push_back(watcher);
        if (Notify(watcher.first, watcher.second, CM_NOTIFY_ACTION_DEVICEQUERYREMOVE) == ERROR_CANCELLED) {
            vetoed = true;
            break;
        }
    }
    // A handle left open vetoes too: the device cannot be stopped under it.
    {
        std::lock_guard<std::mutex> lock(KsMutex());
        if (!vetoed && (device->open_handles > 0 || !AliveLocked(*device, generation))) vetoed = true;
        if (!vetoed) {
            device->present = false;
            std::fill(device->live.begin(), device->live.end(), 0);
        }
    }
    JournalRemoval(*device, vetoed);
    if (vetoed) {
        for (const auto& watcher : asked) Notify(watcher.first, watcher.second, CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED);
        return false;
    }
    for (const auto& watcher : WatchersOf(*device, generation)) {
        Notify(watcher.first, watcher.second, CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE);
    }
    return true;
}

std::shared_ptr<DeviceState> FindDevice(const std::string& path) {
    const auto machine = CurrentSnapshot();
    for (const auto& device : machine->devices) {
        if (DeviceNamed(*device, path)) return device;
    }
    return nullptr;
}

}  // namespace

CONFIGRET WINAPI CmRegisterNotification(PCM_NOTIFY_FILTER pFilter, PVOID pContext, PCM_NOTIFY_CALLBACK pCallback,
                                        PHCMNOTIFICATION pNotifyContext) {
    if (pFilter == nullptr || pCallback == nullptr || pNotifyContext == nullptr) return CR_INVALID_POINTER;
    if (pFilter->cbSize != sizeof(CM_NOTIFY_FILTER) || pFilter->Reserved != 0) return CR_INVALID_DATA;
    // The flags belong to the other filter types, which sim does not have.
    if (pFilter->FilterType != CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE) return CR_INVALID_DATA;
    if (pFilter->Flags != 0) return CR_INVALID_FLAG;
    // The handle names the device; it need stay open only during this call.
    std::shared_ptr<Object> object;
    {
        std::lock_guard<std::mutex> lock(KernelMutex());
        object = LookupLocked(pFilter->u.DeviceHandle.hTarget);
    }
    auto watch = std::make_shared<Watch>();
    if (object && object->kind() == Kind::Filter) {
        const auto& filter = static_cast<const FilterObject&>(*object);
        watch->device = filter.device;
        watch->generation = filter.generation;
    } else if (object && object->kind() == Kind::Pin) {
        const auto& pin = static_cast<const PinObject&>(*object);
        watch->device = PinDeviceOf(*pin.pin);
        watch->generation = PinGenerationOf(*pin.pin);
    } else {
        return CR_INVALID_DATA;
    }
    watch->callback = pCallback;
    watch->context = pContext;
    PnpStore& store = Store();
    std::lock_guard<std::mutex> lock(store.mutex);
    const uintptr_t id = store.next_id;
    store.next_id += 4;
    store.watches.emplace(id, std::move(watch));
    *pNotifyContext = reinterpret_cast<HCMNOTIFICATION>(id);
    return CR_SUCCESS;
}

CONFIGRET WINAPI CmUnregisterNotification(HCMNOTIFICATION NotifyContext) {
    PnpStore& store = Store();
    std::unique_lock<std::mutex> lock(store.mutex);
    const auto it = store.watches.find(reinterpret_cast<uintptr_t>(NotifyContext));
    if (it == store.watches.end()) return CR_INVALID_POINTER;
    const std::shared_ptr<Watch> watch = it->second;
    store.watches.erase(it);
    // No callback runs once this returns. Called from the callback itself it
    // would wait for ever, as the documentation warns; sim returns instead.
    store.changed.wait(lock, [&] { return watch->in_flight == 0 || watch->calling_thread == GetCurrentThreadId(); });
    return CR_SUCCESS;
}

void RequestRemovalLater(const std::shared_ptr<DeviceState>& device) {
    std::lock_guard<std::mutex> lock(Store().mutex);
    QueueLocked([device] { RunRemoval(device); });
}

void NotifyRemovedLater(const std::shared_ptr<DeviceState>& device, uint32_t generation) {
    std::lock_guard<std::mutex> lock(Store().mutex);
    QueueLocked([device, generation] {
        for (const auto& watcher : WatchersOf(*device, generation)) {
            Notify(watcher.first, watcher.second, CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE);
        }
    });
}

}  // namespace sim::detail

namespace sim {

SIM_CONTROL bool RequestDeviceRemoval(const std::string& path) {
    const std::shared_ptr<detail::DeviceState> device = detail::FindDevice(path);
    if (!device) return false;
    auto outcome = std::make_shared<std::promise<bool>>();
    std::future<bool> removed = outcome->get_future();
    {
        std::lock_guard<std::mutex> lock(detail::Store().mutex);
        detail::QueueLocked([device, outcome] { outcome->set_value(detail::RunRemoval(device)); });
    }
    return removed.get();
}

}  // namespace sim
