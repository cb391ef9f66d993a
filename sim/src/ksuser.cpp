// Modules loaded at run time, simulated: ksuser.dll with its KsCreatePin,
// kernel32.dll (always loaded) with CancelIoEx, and cfgmgr32.dll with its
// Plug and Play notifications (pnp.cpp).
#include <mutex>
#include <string>
#include <vector>

#include "ks_internal.h"
#include "pnp.h"

namespace {

enum ModuleId { kKsUser, kKernel32, kCfgMgr32, kModuleCount };

// Never destroyed, so a late caller during process exit stays safe.
struct ModuleStore {
    std::mutex mutex;
    std::vector<std::string> loaded;  // names that loaded, since the last reset
    int references[kModuleCount] = {0, 1, 0};  // load counts; kernel32 is never unloaded
};
ModuleStore& Modules() {
    static ModuleStore* store = new ModuleStore;
    return *store;
}

// A module handle stands for the module's image; any distinct address will do.
char g_images[kModuleCount];
HMODULE HandleOf(ModuleId id) { return reinterpret_cast<HMODULE>(&g_images[id]); }

const char* const kModuleNames[kModuleCount] = {"ksuser.dll", "kernel32.dll", "cfgmgr32.dll"};

// The module a name stands for, in any case, with or without a folder or the
// extension; kModuleCount when none.
ModuleId Named(const std::string& name) {
    const size_t slash = name.find_last_of("\\/");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.find('.') == std::string::npos) base += ".dll";
    for (int id = 0; id < kModuleCount; ++id) {
        if (sim::detail::EqualsNoCase(base, kModuleNames[id])) return static_cast<ModuleId>(id);
    }
    return kModuleCount;
}

// The module of a handle that is loaded now; kModuleCount when none.
ModuleId Loaded(HMODULE hModule) {
    for (int id = 0; id < kModuleCount; ++id) {
        if (hModule == HandleOf(static_cast<ModuleId>(id))) {
            return Modules().references[id] > 0 ? static_cast<ModuleId>(id) : kModuleCount;
        }
    }
    return kModuleCount;
}

bool Present(ModuleId id, const sim::Machine& machine) {
    switch (id) {
        case kKsUser:
            return machine.ksuser_present;
        case kCfgMgr32:
            return machine.cfgmgr32_present;
        default:
            return true;
    }
}

DWORD WINAPI KsCreatePin(HANDLE FilterHandle, PKSPIN_CONNECT Connect, ACCESS_MASK, PHANDLE ConnectionHandle) {
    return sim::detail::CreatePinInstance(FilterHandle, Connect, ConnectionHandle);
}

// Through void(*)(void), the type any function pointer converts to quietly.
template <class F>
FARPROC Export(F* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(function));
}

}  // namespace

SIM_API HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    const auto machine = sim::detail::CurrentSnapshot();
    const ModuleId id = lpLibFileName != nullptr ? Named(lpLibFileName) : kModuleCount;
    if (id == kModuleCount || !Present(id, machine->config)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(Modules().mutex);
    Modules().loaded.emplace_back(lpLibFileName);
    ++Modules().references[id];
    return HandleOf(id);
}

SIM_API HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
    // The executable's own module is not one sim has.
    const ModuleId id = lpModuleName != nullptr ? Named(lpModuleName) : kModuleCount;
    std::lock_guard<std::mutex> lock(Modules().mutex);
    if (id == kModuleCount || Modules().references[id] == 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return HandleOf(id);
}

SIM_API FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    ModuleId id;
    {
        std::lock_guard<std::mutex> lock(Modules().mutex);
        id = Loaded(hModule);
    }
    if (id == kModuleCount) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Values below 0x10000 are ordinals, which the simulated modules have none of.
    const std::string name = reinterpret_cast<uintptr_t>(lpProcName) >= 0x10000 ? lpProcName : "";
    const sim::Machine& machine = sim::detail::CurrentSnapshot()->config;
    FARPROC proc = nullptr;
    switch (id) {
        case kKsUser:
            if (name == "KsCreatePin" && machine.ksuser_exports_create_pin) proc = Export(&KsCreatePin);
            break;
        case kKernel32:
            if (name == "CancelIoEx" && machine.kernel32_exports_cancel_io_ex) proc = Export(&CancelIoEx);
            if (name == "CancelIo") proc = Export(&CancelIo);
            break;
        case kCfgMgr32:
            if (name == "CM_Register_Notification") proc = Export(&sim::detail::CmRegisterNotification);
            if (name == "CM_Unregister_Notification") proc = Export(&sim::detail::CmUnregisterNotification);
            break;
        default:
            break;
    }
    if (proc == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
    return proc;
}

SIM_API BOOL FreeLibrary(HMODULE hLibModule) {
    std::lock_guard<std::mutex> lock(Modules().mutex);
    const ModuleId id = Loaded(hLibModule);
    if (id == kModuleCount) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if (id != kKernel32) --Modules().references[id];
    return TRUE;
}

namespace sim {

namespace detail {
void ResetModuleRecords() {
    std::lock_guard<std::mutex> lock(Modules().mutex);
    Modules().loaded.clear();
}
}  // namespace detail

SIM_CONTROL std::vector<std::string> LoadedModules() {
    std::lock_guard<std::mutex> lock(Modules().mutex);
    return Modules().loaded;
}

}  // namespace sim
