// The simulated Plug and Play manager: cfgmgr32's handle notifications and
// the removal of devices, run on a thread of its own as Windows runs them on
// a thread of the system's.
#pragma once

#include <memory>

#include "machine_state.h"

namespace sim::detail {

// cfgmgr32.dll's exports, as GetProcAddress hands them out.
CONFIGRET WINAPI CmRegisterNotification(PCM_NOTIFY_FILTER pFilter, PVOID pContext, PCM_NOTIFY_CALLBACK pCallback,
                                        PHCMNOTIFICATION pNotifyContext);
CONFIGRET WINAPI CmUnregisterNotification(HCMNOTIFICATION NotifyContext);

// Queues a request to remove the device, as sim::RequestDeviceRemoval makes
// it, without waiting for its outcome. May be called with KsMutex() held.
void RequestRemovalLater(const std::shared_ptr<DeviceState>& device);
// Queues the news that the device instance `generation` went away without
// being asked (a surprise removal): CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE to
// the watchers of its handles. May be called with KsMutex() held.
void NotifyRemovedLater(const std::shared_ptr<DeviceState>& device, uint32_t generation);

}  // namespace sim::detail
