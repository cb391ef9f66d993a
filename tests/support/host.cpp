#include "support/host.h"

#include <dlfcn.h>

#include <mutex>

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

HWND FakeMainWindow() {
    // A real window, since a message box refuses an owner that is none. Made
    // on first use by the calling thread, and again once sim::Reset (or the
    // end of that thread) destroyed it.
    static std::mutex mutex;
    static HWND window = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (!IsWindow(window)) {
        WNDCLASSA cls = {};
        cls.lpfnWndProc = DefWindowProcA;
        cls.lpszClassName = "QuarrowTestHost";
        RegisterClassA(&cls);  // fails harmlessly while registered
        window = CreateWindowExA(0, cls.lpszClassName, "Test Host", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr,
                                 nullptr, nullptr, nullptr);
    }
    return window;
}
HINSTANCE FakeInstance() { return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x20020)); }

}  // namespace test
