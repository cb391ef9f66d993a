// What this process holds: its open handles with their object types, and the
// threads that started in a given module. Read through ntdll, because a
// handle or thread of the plug-in's is not visible through the record.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace winhost {

// Handle value -> object type name ("Event", "Thread", "File", "Key", ...).
// False when the system does not answer the query.
bool OpenHandles(std::map<ULONG_PTR, std::string>* handles);

// Identifiers of the process's threads whose start address lies inside
// `module`'s image. False when the system does not answer.
bool ThreadsStartedIn(HMODULE module, std::vector<DWORD>* threads);

// The top-level windows of this process, each as its handle, class and
// caption, sorted.
std::vector<std::string> ProcessWindows();

// "Event 0x54, Thread 0x60" for the handles of `after` that `before` lacks,
// leaving out handles whose type has no name.
std::string NewHandles(const std::map<ULONG_PTR, std::string>& before,
                       const std::map<ULONG_PTR, std::string>& after);

}  // namespace winhost
