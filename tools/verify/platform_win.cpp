// quarrow-verify on Windows: the real devices; the plug-in beside the tool
// unless named, its settings in the INI beside the tool.
#include <windows.h>

#include <string>

#include "verify/platform.h"

namespace verify::platform {

namespace {

std::string ModulePath() {
    // The buffer has one spare zeroed char. A path that fills MAX_PATH is truncated, and the API
    // then returns MAX_PATH itself, so the check below treats it as a failure, like a return of 0.
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::string(path, length) : std::string();
}

std::string Folder(const std::string& path) {
    // Both separators are accepted. A bare name with neither gives ".", the current folder.
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string ErrorText(DWORD error) {
    char text[256] = {};
    // Lookup failure gives length 0, which makes the fallback "error N" below.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                        0, text, sizeof(text), nullptr);
    std::string line(text, length);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.pop_back();
    return line.empty() ? "error " + std::to_string(error) : line;
}

}  // namespace

// The Windows SetUp makes no temporary folder: the INI and log sit beside the real executable, so
// TearDown only deletes the INI.
bool SetUp(const std::string& machine, HostPaths* paths, std::string* error) {
    if (!machine.empty()) {
        *error = "--machine is for the simulated machine of the Linux build";
        return false;
    }
    paths->executable = ModulePath();
    if (paths->executable.empty()) {
        *error = "cannot tell where quarrow-verify.exe is";
        return false;
    }
    paths->ini = IniPathFor(paths->executable);
    paths->log = Folder(paths->executable) + "\\quarrow log.txt";
    return true;
}

void TearDown(const HostPaths& paths) {
    // A failed delete is ignored; teardown reports nothing.
    if (!paths.ini.empty()) DeleteFileA(paths.ini.c_str());
}

std::string DefaultPlugin() { return Folder(ModulePath()) + "\\out_quarrow3.dll"; }

void* LoadPlugin(const std::string& path, std::string* error) {
    HMODULE library = LoadLibraryA(path.c_str());
    // On failure the returned handle is null, and the caller must check it before using
    // FindExport.
    if (library == nullptr) *error = "cannot load the plug-in " + path + ": " + ErrorText(GetLastError());
    return reinterpret_cast<void*>(library);
}

void* FindExport(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void UnloadPlugin(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::vector<std::string> NewMessageBoxes() { return {}; }

}  // namespace verify::platform
