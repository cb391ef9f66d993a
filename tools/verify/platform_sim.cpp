// quarrow-verify on Linux: the simulated machine, with the plug-in built
// beside the tool or in the build tree.
#include <dlfcn.h>
#include <sim/control.h>
#include <sim/machine.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "verify/platform.h"

namespace verify::platform {

namespace {

std::string ToolFolder() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

}  // namespace

bool SetUp(const std::string& machine, HostPaths* paths, std::string* error) {
    if (!machine.empty()) {
        sim::Machine loaded;
        std::string message;
        if (!sim::LoadMachineFile(machine, &loaded, &message)) {
            *error = "machine description " + message;
            return false;
        }
        setenv("QUARROW_SIM_MACHINE", machine.c_str(), 1);
        sim::SetMachine(loaded);
    }
    // The plug-in keeps its INI and log beside the host executable: a folder
    // of this run's own, without a dot in its path so the INI lands in it.
    std::string pattern = "/tmp/quarrow-verify-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        *error = "cannot make a folder for the run under /tmp";
        return false;
    }
    paths->executable = pattern + "/quarrow-verify.exe";
    paths->ini = IniPathFor(paths->executable);
    paths->log = pattern + "/quarrow log.txt";
    sim::SetHostExecutablePath(paths->executable);
    return true;
}

void TearDown(const HostPaths& paths) {
    if (paths.executable.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(paths.executable).parent_path(), ec);
}

std::string DefaultPlugin() {
    const std::string beside = ToolFolder() + "/out_quarrow3.so";
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) return beside;
    return QUARROW_PLUGIN_PATH;
}

void* LoadPlugin(const std::string& path, std::string* error) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        *error = "cannot load the plug-in " + path + ": " + (reason ? reason : "unknown reason");
    }
    return library;
}

void* FindExport(void* library, const char* name) { return dlsym(library, name); }

void UnloadPlugin(void* library) { dlclose(library); }

std::vector<std::string> NewMessageBoxes() {
    std::vector<std::string> texts;
    for (const sim::MessageBoxRecord& box : sim::MessageBoxes()) texts.push_back(box.text);
    sim::ClearMessageBoxes();
    return texts;
}

}  // namespace verify::platform
