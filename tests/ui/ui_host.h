// A host with windows for the dialog tests: the built plug-in driven through
// its module record, a real main window on the test's thread, and the shared
// dialog scripts (tests/dialog) acting as the user from a second thread while
// the host thread sits in Configure.
#pragma once

#include <gtest/gtest.h>
#include <sim/control.h>
#include <sim/gdi.h>
#include <sim/machine.h>
#include <sim/ui.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "dialog/controls.h"
#include "dialog/reporter.h"
#include "dialog/scripts.h"
#include "dialog/settings_dialog.h"
#include "support/host.h"
#include "support/temp_dir.h"

namespace uitest {

// The scripts' checks become test failures; boxes come from sim's record
// (sim answers them itself).
class GTestReporter : public dialog::Reporter {
public:
    bool Check(bool passed, const std::string& what, const std::string& saw) override;
    std::vector<dialog::ShownBox> TakeBoxes() override;

private:
    std::mutex m_mutex;
    size_t m_boxesTaken = 0;
};

// What was painted on the window: success when `text` was among its texts.
::testing::AssertionResult Painted(HWND hwnd, const std::string& text);

class UiHost : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void WriteIni(const std::string& body);
    std::string Ini();
    // The value of `key` in the INI file ("" when missing).
    std::string IniValue(const char* key);
    void Initialise(const std::string& ini = "logging_enabled=1\r\n");
    void Quit();
    std::string Log();
    // How many engines were constructed so far (the log says each).
    size_t EnginesConstructed();

    // Runs Configure on this thread while `user` acts on the dialog from a
    // second thread; the scripts' waits are bounded.
    void RunSettings(const std::function<void()>& user);
    void RunSession(const dialog::Session& session, const std::function<void(HWND)>& beforePress = nullptr) {
        RunSettings([&] { dialog::RunSession(m_reporter, session, beforePress); });
    }
    // Opens the status window from the settings dialog, which it outlives.
    HWND OpenStatusFromSettings();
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
    GTestReporter m_reporter;
    HWND m_hMain = nullptr;
    bool m_initialised = false;
};

}  // namespace uitest
