// A host with windows for the dialog tests: the built plug-in driven through
// its module record, a real main window on the test's thread, and a second
// thread that acts as the user while the host thread sits in Configure.
#pragma once

#include <gtest/gtest.h>
#include <sim/control.h>
#include <sim/gdi.h>
#include <sim/machine.h>
#include <sim/ui.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/host.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace uitest {

constexpr char kSettingsCaption[] = "Quarrow Settings";
constexpr char kStatusCaption[] = "Quarrow Status";

// The windows of this process with this caption.
std::vector<HWND> WindowsCaptioned(const char* caption);
// The one window with this caption, waited for; none after the time-out.
HWND WaitForWindow(const char* caption);

// User actions from another thread: a press is posted, since the button may
// open a modal box while the user's thread must stay free.
void Press(HWND dialog, int id);
void MoveBar(HWND dialog, int id, int position);
std::string Text(HWND hwnd);
// Every line of the list box.
std::vector<std::string> Lines(HWND list);

class UiHost : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void WriteIni(const std::string& body);
    std::string Ini();
    void Initialise(const std::string& ini = "logging_enabled=1\r\n");
    void Quit();
    std::string Log();
    bool LogHas(const std::string& text) { return Log().find(text) != std::string::npos; }

    // Runs Configure on this thread while `user` acts on the dialog from
    // another thread. If the user leaves the dialog open, it is cancelled.
    void RunSettings(const std::function<void(HWND dialog)>& user);
    // Processes everything waiting for this thread's windows.
    void Pump() { sim::PumpMessages(); }
    // One tick of the status window's timer, handled.
    void Tick() {
        sim::AdvanceUiClock(20);
        Pump();
    }

    test::TempDir m_dir;
    test::PluginLibrary m_library;
    test::HostModuleRecord* m_record = nullptr;
    HWND m_hMain = nullptr;
    bool m_initialised = false;
};

}  // namespace uitest
