// The settings dialog on sim, driven by the shared scripts as a user: what it
// shows for the stored settings and devices, what OK, Defaults and Cancel
// store, its tooltips, and the ways it must not fail.
#include <string>
#include <thread>
#include <vector>

#include "ui/ui_host.h"
#include "res/resource.h"

namespace uitest {
namespace {

using dialog::kKeep;
using dialog::Session;
using dialog::Stored;

class SettingsDialog : public UiHost {
protected:
    // Three devices, two sharing a friendly name.
    void UseThreeDevices() {
        sim::Machine machine;
        for (size_t i = 0; i < kNames.size(); ++i) machine.devices.push_back(sim::RenderDevice(kPaths[i], kNames[i]));
        sim::SetMachine(machine);
    }
    static std::string StoredIni(const Stored& stored) { return dialog::SettingsKeys(stored); }
    // The tooltip window the plug-in made at initialise.
    static HWND Tooltip() { return FindWindowExA(nullptr, nullptr, "tooltips_class32", nullptr); }

    const std::vector<std::string> kNames = {"Speakers", "Speakers", "USB DAC"};
    const std::vector<std::string> kPaths = {"\\\\?\\sim#speakers#1", "\\\\?\\sim#speakers#2", "\\\\?\\sim#usb#dac"};
};

TEST_F(SettingsDialog, ShowsItsTemplateAndTheStoredStateAndCancelKeepsTheFile) {
    UseThreeDevices();
    Stored stored;
    stored.output_device = kPaths[2];
    stored.volume_enabled = 1;
    stored.logging_enabled = 1;
    stored.input_buffer_size = 65536;
    stored.output_buffer_size = 8192;
    stored.output_buffer_cnt = 8;
    Initialise(StoredIni(stored));
    const std::string before = Ini();

    Session session;
    session.name = "template, shown state, bars, Cancel";
    session.checkTemplate = true;
    session.checkShown = true;
    session.shown = dialog::ShownFor(stored, kNames, kPaths);
    session.sweepBars = true;
    session.edit.line = 0;
    session.edit.gapless = 1;
    session.button = dialog::kCancel;
    RunSession(session);

    EXPECT_EQ(before, Ini());
    EXPECT_TRUE(m_record->Open(44100, 2, 16, 0, 0) == 1000);
    m_record->Close();
    EXPECT_EQ(1u, EnginesConstructed()) << "Cancel changed nothing";
}

// Device lines are matched to the stored path byte for byte: a path stored
// in other letters selects no line; none stored selects the first.
TEST_F(SettingsDialog, TheStoredDeviceIsSelectedOnlyByItsExactPath) {
    UseThreeDevices();
    struct Case {
        std::string stored;
        int selected;
    };
    std::string upper = kPaths[1];
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (const Case& c : {Case{"", 0}, Case{kPaths[1], 1}, Case{upper, -1}, Case{"\\\\?\\gone", -1}}) {
        SCOPED_TRACE(c.stored);
        Stored stored;
        stored.output_device = c.stored;
        Initialise(StoredIni(stored));
        Session session;
        session.name = "device " + c.stored;
        session.checkShown = true;
        session.shown = dialog::ShownFor(stored, kNames, kPaths);
        EXPECT_EQ(c.selected, session.shown.selected);
        RunSession(session);
        Quit();
    }
}

TEST_F(SettingsDialog, OkStoresTheChosenDeviceAndOptionsAndTheNextOpenUsesThem) {
    UseThreeDevices();
    Stored stored;
    stored.logging_enabled = 1;
    Initialise(StoredIni(stored));
    Session session;
    session.name = "choose the second Speakers";
    session.edit.line = 1;
    session.edit.volume = 1;
    session.edit.gapless = 1;
    session.edit.logVolume = 0;
    session.edit.countPos = 5;
    session.button = dialog::kOk;
    RunSession(session);

    EXPECT_EQ(kPaths[1], IniValue("output_device"));
    EXPECT_EQ("1", IniValue("volume_enabled"));
    EXPECT_EQ("1", IniValue("gapless_enabled"));
    EXPECT_EQ("0", IniValue("logarithmic_volume"));
    EXPECT_EQ("5", IniValue("output_buffer_cnt"));
    EXPECT_EQ("65536", IniValue("input_buffer_size"));
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    m_record->Close();
    EXPECT_EQ(2u, EnginesConstructed());
    EXPECT_NE(std::string::npos, Log().find("(Output Cnt 5)")) << Log();
}

// The input buffer must be larger than a packet: OK corrects it to twice the
// packet and says so in a box owned by the dialog.
TEST_F(SettingsDialog, OkMakesTheInputBufferLargerThanAPacket) {
    struct Case {
        const char* name;
        int storedInput;  // before the dialog
        int inputPos, packetPos;
        bool warning;
        int storedAfter;
    };
    const Case cases[] = {
        {"16K in, 16K out", 65536, 0, 1, true, 32768},
        {"32K in, 32K out", 65536, 1, 2, true, 65536},
        {"16K in, 32K out", 65536, 0, 2, true, 65536},
        {"128K in, 32K out", 65536, 3, 2, false, 131072},
        {"128K in, 8K out", 65536, 3, 0, false, 131072},
        // A stored size off the bar's table: the bar shows position 0, the
        // label and the working value keep the size.
        {"4K stored, untouched", 4096, kKeep, 1, true, 32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stored stored;
        stored.input_buffer_size = c.storedInput;
        Initialise(StoredIni(stored));
        Session session;
        session.name = c.name;
        session.checkShown = true;
        // The default machine's devices, in their order.
        std::vector<std::string> names, paths;
        for (const sim::Device& device : sim::DefaultMachine().devices) {
            const std::vector<uint8_t>& text = device.friendly_name->data;
            names.emplace_back(text.begin(), std::find(text.begin(), text.end(), uint8_t{0}));
            paths.push_back(device.path);
        }
        session.shown = dialog::ShownFor(stored, names, paths);
        session.edit.inputPos = c.inputPos;
        session.edit.packetPos = c.packetPos;
        session.button = dialog::kOk;
        session.warning = c.warning;
        RunSession(session);
        EXPECT_EQ(std::to_string(c.storedAfter), IniValue("input_buffer_size"));
        EXPECT_EQ(std::to_string(dialog::kPacketSizes[c.packetPos]), IniValue("output_buffer_size"));
        Quit();
    }
}

TEST_F(SettingsDialog, OkWithoutAChangeSavesTheFileButKeepsTheEngine) {
    Stored stored;
    stored.logging_enabled = 1;
    // With no device stored, the first line is selected and OK stores it.
    stored.output_device = sim::DefaultMachine().devices[0].path;
    Initialise(StoredIni(stored));
    WriteIni("");  // the file now lacks every key
    Session session;
    session.name = "OK unchanged";
    session.button = dialog::kOk;
    RunSession(session);
    EXPECT_EQ("65536", IniValue("input_buffer_size"));
    EXPECT_EQ("1", IniValue("logarithmic_volume"));
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    m_record->Close();
    EXPECT_EQ(1u, EnginesConstructed());
}

TEST_F(SettingsDialog, DefaultsStoresTheDefaultsAndTheNextOpeningShowsThem) {
    UseThreeDevices();
    Stored changed;
    changed.output_device = kPaths[2];
    changed.volume_enabled = 1;
    changed.gapless_enabled = 1;
    changed.input_buffer_size = 131072;
    changed.output_buffer_size = 32768;
    changed.output_buffer_cnt = 3;
    changed.logarithmic_volume = 0;
    changed.logging_enabled = 1;
    Initialise(StoredIni(changed));

    Session defaults;
    defaults.name = "Defaults";
    defaults.edit.countPos = 6;  // not stored: Defaults reads no control
    defaults.button = dialog::kDefaults;
    RunSession(defaults);
    EXPECT_EQ("", IniValue("output_device"));
    EXPECT_EQ("8", IniValue("output_buffer_cnt"));
    EXPECT_EQ("65536", IniValue("input_buffer_size"));

    Session again;
    again.name = "after Defaults";
    again.checkShown = true;
    again.shown = dialog::ShownFor(Stored{}, kNames, kPaths);
    RunSession(again);
}

TEST_F(SettingsDialog, WithoutDevicesTheListIsEmptyAndOkKeepsTheStoredDevice) {
    sim::SetMachine(sim::Machine{});
    Stored stored;
    stored.output_device = "\\\\?\\unplugged";
    Initialise(StoredIni(stored));
    sim::ClearMessageBoxes();
    Session session;
    session.name = "no devices";
    session.checkShown = true;
    session.shown = dialog::ShownFor(stored);
    session.button = dialog::kOk;
    RunSession(session);
    EXPECT_EQ(stored.output_device, IniValue("output_device"));
}

// The eight tips, in order, on the controls; gone with the dialog. Shown a
// second time (hidden and shown with its owner), the dialog is not set up
// again: no second set of tips or device lines, the moved bar's value kept.
TEST_F(SettingsDialog, TipsAreGivenOnceAndTakenBackWithTheDialog) {
    UseThreeDevices();
    Initialise(StoredIni(Stored{}));
    HWND tooltip = Tooltip();
    ASSERT_NE(nullptr, tooltip);
    Session session;
    session.name = "tips";
    session.edit.countPos = 3;
    session.button = dialog::kOk;
    RunSession(session, [&](HWND dialog) {
        ShowWindow(dialog, SW_HIDE);
        ShowWindow(dialog, SW_SHOW);
        const std::vector<sim::ToolRecord> tools = sim::Tools(tooltip);
        const int ids[] = {IDC_DEVICE_LIST, IDC_VOLUME, IDC_GAPLESS, IDC_DEFAULTS, IDOK, IDCANCEL, IDC_LOG_VOLUME, IDC_LOGGING};
        ASSERT_EQ(8u, tools.size());
        for (size_t i = 0; i < tools.size(); ++i) {
            SCOPED_TRACE(ids[i]);
            EXPECT_EQ(reinterpret_cast<UINT_PTR>(GetDlgItem(dialog, ids[i])), tools[i].id);
            EXPECT_EQ(static_cast<UINT>(TTF_IDISHWND | TTF_SUBCLASS), tools[i].flags);
            EXPECT_EQ(nullptr, tools[i].hwnd);
            EXPECT_EQ(static_cast<UINT>(TTTOOLINFOA_V2_SIZE), tools[i].cbSize);
        }
        EXPECT_EQ("Choose the output device you wish to stream to", tools[0].text);
        EXPECT_EQ("Activates diagnostic logging. Diagnostic information is output to \"quarrow.txt\"", tools[7].text);
        EXPECT_EQ(3, SendDlgItemMessageA(dialog, IDC_DEVICE_LIST, LB_GETCOUNT, 0, 0));
        EXPECT_EQ("3", dialog::WindowText(GetDlgItem(dialog, IDC_COUNT_LABEL)));
    });
    EXPECT_TRUE(sim::Tools(tooltip).empty());
    EXPECT_EQ("3", IniValue("output_buffer_cnt"));
}

// A line the list box could not take is left out: its index is negative, and
// item data set there would land on every line (LB_ERR is -1, "all lines").
TEST_F(SettingsDialog, ALineTheListCouldNotTakeIsLeftOut) {
    UseThreeDevices();
    for (sim::Fault fault : {sim::Fault::ListBoxAddString, sim::Fault::ListBoxAddStringError}) {
        Initialise(StoredIni(Stored{}));
        sim::FailAfter(fault, 1);
        Session session;
        session.name = "one line of three";
        session.checkShown = true;
        session.shown = dialog::ShownFor(Stored{}, {kNames[0]}, {kPaths[0]});
        session.button = dialog::kOk;
        RunSession(session);
        sim::ClearFaults();
        EXPECT_EQ(kPaths[0], IniValue("output_device"));
        Quit();
    }
}

// The host quits the plug-in while OK's warning is up: nothing is stored and
// nothing freed is touched (the sanitizers watch); the dialog ends.
TEST_F(SettingsDialog, APlugInThatQuitsWhileTheWarningIsUpStoresNothing) {
    Stored stored;
    stored.input_buffer_size = 16384;
    stored.output_buffer_size = 16384;
    Initialise(StoredIni(stored));
    const std::string before = Ini();
    sim::SetMessageBoxHook([&](const sim::MessageBoxRecord&) { Quit(); });
    Session session;
    session.name = "quit during the warning";
    session.edit.gapless = 1;
    session.button = dialog::kOk;
    session.warning = true;
    RunSession(session);
    sim::SetMessageBoxHook(nullptr);
    EXPECT_EQ(before, Ini());
}

TEST_F(SettingsDialog, ADialogThatCannotOpenIsReported) {
    Initialise();
    sim::ClearMessageBoxes();
    sim::FailAfter(sim::Fault::CreateWindow, 0);
    m_record->Configure(m_hMain);
    sim::ClearFaults();
    const std::vector<sim::MessageBoxRecord> boxes = sim::MessageBoxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("The settings dialog could not be opened.", boxes[0].text);
    EXPECT_NE(std::string::npos, Log().find("The settings dialog could not be opened")) << Log();
}

// The tooltip window belongs to initialise's thread. A dialog on another
// thread, while that one waits without taking messages, has no tips and no
// wait for it.
TEST_F(SettingsDialog, ADialogOnAnotherThreadThanInitialiseDoesNotWaitForIt) {
    Stored stored;
    stored.output_device = sim::DefaultMachine().devices[0].path;
    WriteIni(StoredIni(stored));
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread initialiser([&] {
        m_record->hMainWindow = nullptr;
        m_record->hDllInstance = test::FakeInstance();
        m_record->Init();
        SetEvent(ready);
        WaitForSingleObject(done, INFINITE);
        m_record->Quit();
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000));
    sim::SetUiWaitBound(2000);  // a send that waits for the initialiser gives up soon and is counted
    Session session;
    session.name = "dialog away from initialise's thread";
    session.edit.countPos = 4;
    session.button = dialog::kOk;
    RunSession(session);
    EXPECT_EQ(0u, sim::StalledUiWaits());
    EXPECT_TRUE(sim::Tools(Tooltip()).empty());
    EXPECT_EQ("4", IniValue("output_buffer_cnt"));
    SetEvent(done);
    initialiser.join();
    CloseHandle(ready);
    CloseHandle(done);
}

TEST_F(SettingsDialog, WithoutATooltipWindowTheDialogStillWorks) {
    sim::FailAfter(sim::Fault::CreateWindow, 0);
    Initialise(StoredIni(Stored{}));
    sim::ClearFaults();
    EXPECT_EQ(nullptr, Tooltip());
    Session session;
    session.name = "no tips";
    session.edit.countPos = 4;
    session.button = dialog::kOk;
    RunSession(session);
    EXPECT_EQ("4", IniValue("output_buffer_cnt"));
}

}  // namespace
}  // namespace uitest

namespace uitest {
namespace {

// A change stored while an open constructs the new engine (here: from the
// construction's own error box) is not lost: the open took the changed flag
// before it read any setting, so the next open builds another engine.
TEST_F(SettingsDialog, AChangeStoredWhileAnOpenBuildsItsEngineReachesTheNextOpen) {
    sim::SetMachine(sim::Machine{});  // every engine tells the user it found no device
    Stored stored;
    stored.logging_enabled = 1;
    Initialise(StoredIni(stored));
    m_reporter.TakeBoxes();  // initialise's own
    Session first;
    first.name = "count 4";
    first.edit.countPos = 4;
    first.button = dialog::kOk;
    RunSession(first);

    bool changedDuringOpen = false;
    sim::SetMessageBoxHook([&](const sim::MessageBoxRecord&) {
        if (changedDuringOpen) return;
        changedDuringOpen = true;
        m_reporter.TakeBoxes();  // this one
        Session second;
        second.name = "count 3, while the engine is built";
        second.edit.countPos = 3;
        second.button = dialog::kOk;
        RunSession(second);
    });
    EXPECT_EQ(-1, m_record->Open(44100, 2, 16, 0, 0));
    sim::SetMessageBoxHook(nullptr);
    ASSERT_TRUE(changedDuringOpen);
    EXPECT_EQ(2u, EnginesConstructed());

    EXPECT_EQ(-1, m_record->Open(44100, 2, 16, 0, 0));
    EXPECT_EQ(3u, EnginesConstructed()) << "the second change made a new engine";
}

}  // namespace
}  // namespace uitest
