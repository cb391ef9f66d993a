// The scenarios of the plug-in's windows: the settings dialog driven by the
// shared dialog scripts (tests/dialog) while the host's thread is in
// Configure, and the status window it opens.
#pragma once

#include <string>

namespace winhost {

void SettingsDialog(const std::string& dll, const std::string& work, const std::string& self);
void StatusWindow(const std::string& dll, const std::string& work, const std::string& self);

}  // namespace winhost
