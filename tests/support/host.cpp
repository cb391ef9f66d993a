#include "support/host.h"

#include <dlfcn.h>

namespace test {

PluginLibrary::PluginLibrary(const std::string& path) {
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) m_error = dlerror();
}

PluginLibrary::~PluginLibrary() {
    if (m_handle) dlclose(m_handle);
}

HostModuleRecord* PluginLibrary::Record() {
    if (!m_handle) return nullptr;
    auto get = reinterpret_cast<host::GetModuleFunction>(dlsym(m_handle, "winampGetOutModule"));
    if (!get) {
        m_error = "winampGetOutModule is not exported";
        return nullptr;
    }
    return get();
}

HWND CreateHostWindow() {
    // Registered again after every sim reset; a second registration fails
    // harmlessly while the class exists.
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "QuarrowTestHost";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "QuarrowTestHost", "Host", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                           nullptr, nullptr);
}

HINSTANCE FakeInstance() { return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x20020)); }

}  // namespace test
