// What quarrow-verify needs from the system it runs on beyond Win32 and the
// KS layer: on Windows the real devices, the tool's own folder and
// LoadLibrary; on Linux the simulated machine, a folder of its own for the
// plug-in's INI and log, and dlopen.
#pragma once

#include <string>
#include <vector>

#include "verify/host.h"

namespace verify::platform {

// Sets the process up as the plug-in's host. On sim `machine` names a machine
// description to load (empty: QUARROW_SIM_MACHINE, else the default machine).
// False with a reason.
bool SetUp(const std::string& machine, HostPaths* paths, std::string* error);
// Removes what SetUp made for the run (sim's folder); the INI a Windows run
// wrote is removed too, so that no setting of this run stays behind.
void TearDown(const HostPaths& paths);

// The plug-in library beside the tool (on Linux, the build's own when none is
// there).
std::string DefaultPlugin();

void* LoadPlugin(const std::string& path, std::string* error);
void* FindExport(void* library, const char* name);
void UnloadPlugin(void* library);

// Texts of the message boxes the plug-in showed since the last call (sim
// only; on Windows the user sees them).
std::vector<std::string> NewMessageBoxes();

}  // namespace verify::platform
