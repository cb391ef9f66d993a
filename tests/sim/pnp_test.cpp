// cfgmgr32's handle notifications and the removal of a device the user asks
// for: every watcher is asked first, on the PnP thread; the removal goes
// through only when nobody vetoed and no handle to the device is left open.
#include <gtest/gtest.h>
#include <sim/machine.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ks_helpers.h"
#include "pin_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using simtest::kPath;

typedef CONFIGRET(WINAPI* RegisterFunction)(PCM_NOTIFY_FILTER, PVOID, PCM_NOTIFY_CALLBACK, PHCMNOTIFICATION);
typedef CONFIGRET(WINAPI* UnregisterFunction)(HCMNOTIFICATION);

// A watcher of one handle: what it heard, on which thread, and what it does
// when asked to let the device go.
struct Watcher {
    enum class OnQuery { CloseHandle, Veto, KeepHandle };

    HANDLE handle = nullptr;  // closed by CloseHandle on a query
    OnQuery on_query = OnQuery::CloseHandle;
    HCMNOTIFICATION registration = nullptr;
    std::mutex mutex;
    std::vector<CM_NOTIFY_ACTION> heard;
    std::vector<DWORD> threads;

    std::vector<CM_NOTIFY_ACTION> Heard() {
        std::lock_guard<std::mutex> lock(mutex);
        return heard;
    }

    static DWORD CALLBACK Callback(HCMNOTIFICATION hNotify, PVOID context, CM_NOTIFY_ACTION action,
                                   PCM_NOTIFY_EVENT_DATA data, DWORD size) {
        auto* self = static_cast<Watcher*>(context);
        EXPECT_EQ(self->registration, hNotify);
        EXPECT_EQ(sizeof(CM_NOTIFY_EVENT_DATA), size);
        EXPECT_EQ(CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE, data->FilterType);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->heard.push_back(action);
            self->threads.push_back(GetCurrentThreadId());
        }
        if (action != CM_NOTIFY_ACTION_DEVICEQUERYREMOVE) return ERROR_SUCCESS;
        switch (self->on_query) {
            case OnQuery::Veto:
                return ERROR_CANCELLED;
            case OnQuery::CloseHandle:
                CloseHandle(self->handle);
                self->handle = nullptr;
                return ERROR_SUCCESS;
            case OnQuery::KeepHandle:
                return ERROR_SUCCESS;
        }
        return ERROR_SUCCESS;
    }
};

class PnpTest : public simtest::PinTest {
protected:
    void SetUp() override {
        simtest::PinTest::SetUp();
        m_cfgmgr32 = LoadLibraryA("cfgmgr32.dll");
        ASSERT_NE(nullptr, m_cfgmgr32);
        m_register = reinterpret_cast<RegisterFunction>(
            reinterpret_cast<void (*)(void)>(GetProcAddress(m_cfgmgr32, "CM_Register_Notification")));
        m_unregister = reinterpret_cast<UnregisterFunction>(
            reinterpret_cast<void (*)(void)>(GetProcAddress(m_cfgmgr32, "CM_Unregister_Notification")));
        ASSERT_NE(nullptr, m_register);
        ASSERT_NE(nullptr, m_unregister);
    }
    void TearDown() override {
        for (auto& watcher : m_watchers) {
            if (watcher->registration != nullptr) {
                EXPECT_EQ(CR_SUCCESS, m_unregister(watcher->registration));
            }
            if (watcher->handle != nullptr) {
                // Handles the fixture does not know close here.
                auto it = std::find(m_handles.begin(), m_handles.end(), watcher->handle);
                if (it == m_handles.end()) CloseHandle(watcher->handle);
            }
        }
        EXPECT_TRUE(FreeLibrary(m_cfgmgr32));
        simtest::PinTest::TearDown();
    }

    static CM_NOTIFY_FILTER HandleFilter(HANDLE handle) {
        CM_NOTIFY_FILTER filter;
        std::memset(&filter, 0, sizeof(filter));
        filter.cbSize = sizeof(filter);
        filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE;
        filter.u.DeviceHandle.hTarget = handle;
        return filter;
    }
    // A watcher, the fixture's until the test ends.
    Watcher& NewWatcher() {
        m_watchers.push_back(std::make_unique<Watcher>());
        return *m_watchers.back();
    }
    // A watcher of a handle of its own to the device.
    Watcher& Watch(Watcher::OnQuery on_query) {
        Watcher& watcher = NewWatcher();
        watcher.on_query = on_query;
        watcher.handle = CreateFileA(kPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OVERLAPPED, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, watcher.handle);
        CM_NOTIFY_FILTER filter = HandleFilter(watcher.handle);
        EXPECT_EQ(CR_SUCCESS, m_register(&filter, &watcher, &Watcher::Callback, &watcher.registration));
        return watcher;
    }
    std::vector<std::string> Journal() { return simtest::Lines(m_dir.File("journal.jsonl")); }
    void UseJournalledDevice(const std::function<void(sim::Pin&)>& edit = nullptr) {
        OpenFilter([&](sim::Pin& pin) {
            pin.journal = m_dir.File("journal.jsonl");
            if (edit) edit(pin);
        });
        // The fixture's own filter handle would veto every removal.
        CloseHandle(m_handles.back());
        m_handles.pop_back();
    }

    test::TempDir m_dir;
    HMODULE m_cfgmgr32 = nullptr;
    RegisterFunction m_register = nullptr;
    UnregisterFunction m_unregister = nullptr;
    std::vector<std::unique_ptr<Watcher>> m_watchers;
};

const char kRemoved[] = R"({"event":"removal","vetoed":false})";
const char kVetoed[] = R"({"event":"removal","vetoed":true})";

TEST_F(PnpTest, WatchersThatCloseTheirHandlesLetTheDeviceGo) {
    UseJournalledDevice();
    Watcher& first = Watch(Watcher::OnQuery::CloseHandle);
    Watcher& second = Watch(Watcher::OnQuery::CloseHandle);
    EXPECT_FALSE(sim::RequestDeviceRemoval("no-such-device"));
    EXPECT_TRUE(sim::RequestDeviceRemoval(kPath));
    const std::vector<CM_NOTIFY_ACTION> asked_then_gone = {CM_NOTIFY_ACTION_DEVICEQUERYREMOVE,
                                                           CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE};
    EXPECT_EQ(asked_then_gone, first.Heard());
    EXPECT_EQ(asked_then_gone, second.Heard());
    // On a thread of the system's, the same for every callback.
    EXPECT_NE(GetCurrentThreadId(), first.threads[0]);
    EXPECT_EQ(first.threads[0], second.threads[1]);
    EXPECT_EQ(std::vector<std::string>{kRemoved}, Journal());
    // Gone as a removed device: not opened again until it is plugged back.
    SetLastError(0xDEADBEEF);
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA(kPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(DWORD{ERROR_FILE_NOT_FOUND}, GetLastError());
    EXPECT_FALSE(sim::RequestDeviceRemoval(kPath));
    ASSERT_TRUE(sim::PlugDevice(kPath));
    HANDLE back = CreateFileA(kPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, back);
    m_handles.push_back(back);
}

TEST_F(PnpTest, AVetoStopsTheAskingAndTheAskedHearItFailed) {
    UseJournalledDevice();
    Watcher& closes = Watch(Watcher::OnQuery::CloseHandle);
    Watcher& vetoes = Watch(Watcher::OnQuery::Veto);
    Watcher& never_asked = Watch(Watcher::OnQuery::CloseHandle);
    EXPECT_FALSE(sim::RequestDeviceRemoval(kPath));
    const std::vector<CM_NOTIFY_ACTION> asked_then_failed = {CM_NOTIFY_ACTION_DEVICEQUERYREMOVE,
                                                             CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED};
    EXPECT_EQ(asked_then_failed, closes.Heard());
    EXPECT_EQ(asked_then_failed, vetoes.Heard());
    EXPECT_TRUE(never_asked.Heard().empty());
    EXPECT_EQ(std::vector<std::string>{kVetoed}, Journal());
    // Still there: a watcher that closed its handle opens a new one.
    HANDLE again = CreateFileA(kPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, again);
    m_handles.push_back(again);
}

TEST_F(PnpTest, AHandleLeftOpenVetoesTheRemoval) {
    UseJournalledDevice();
    Watcher& keeps = Watch(Watcher::OnQuery::KeepHandle);
    Watcher& closes = Watch(Watcher::OnQuery::CloseHandle);
    EXPECT_FALSE(sim::RequestDeviceRemoval(kPath));
    EXPECT_EQ(CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED, closes.Heard().back());

    // A pin instance is a handle to the device too; with it closed and the
    // watcher's handle closed, the next request succeeds.
    HANDLE filter = CreateFileA(kPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                                nullptr);
    HANDLE pin = nullptr;
    ASSERT_EQ(DWORD{ERROR_SUCCESS}, Create(filter, simtest::Connect(0, 2, 16, 48000), &pin));
    CloseHandle(filter);
    CloseHandle(keeps.handle);
    keeps.handle = nullptr;
    EXPECT_FALSE(sim::RequestDeviceRemoval(kPath));
    CloseHandle(pin);
    m_handles.pop_back();
    EXPECT_TRUE(sim::RequestDeviceRemoval(kPath));
    EXPECT_EQ((std::vector<std::string>{
                  kVetoed,
                  R"({"event":"create","format":{"tag":1,"channels":2,"rate":48000,"bits":16,"block_align":4,"avg_bytes":192000}})",
                  kVetoed, R"({"event":"close"})", kRemoved}),
              Journal());
}

TEST_F(PnpTest, AWatchOnAPinHandleHearsOfItsDevice) {
    HANDLE filter = OpenFilter();
    Watcher& watcher = NewWatcher();
    watcher.on_query = Watcher::OnQuery::KeepHandle;
    HANDLE pin = nullptr;
    ASSERT_EQ(DWORD{ERROR_SUCCESS}, Create(filter, simtest::Connect(0, 2, 16, 48000), &pin));
    CM_NOTIFY_FILTER target = HandleFilter(pin);
    ASSERT_EQ(CR_SUCCESS, m_register(&target, &watcher, &Watcher::Callback, &watcher.registration));
    EXPECT_FALSE(sim::RequestDeviceRemoval(kPath));
    EXPECT_EQ(CM_NOTIFY_ACTION_DEVICEQUERYREMOVE, watcher.Heard().front());
}

TEST_F(PnpTest, ASurpriseRemovalIsToldAfterTheFactWithoutAQuery) {
    UseJournalledDevice();
    Watcher& watcher = Watch(Watcher::OnQuery::Veto);
    ASSERT_TRUE(sim::UnplugDevice(kPath));
    ASSERT_TRUE(test::WaitUntil([&] { return !watcher.Heard().empty(); }));
    EXPECT_EQ(std::vector<CM_NOTIFY_ACTION>{CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE}, watcher.Heard());
    EXPECT_TRUE(Journal().empty());
}

TEST_F(PnpTest, ARemovalRequestAfterSomeWritesRunsOnItsOwnAndTheWritesAreTaken) {
    std::string journal = m_dir.File("journal.jsonl");
    HANDLE pin = MakePin([&](sim::Pin& p) {
        p.journal = journal;
        p.removal_request_after_writes = 2;
    });
    for (uint8_t i = 0; i < 4; ++i) {
        simtest::Packet& packet = Write(pin, simtest::Bytes(64, i));
        EXPECT_TRUE(packet.WaitDone());
    }
    // The third write set it going; the handles still open vetoed it.
    ASSERT_TRUE(test::WaitUntil([&] { return simtest::Lines(journal).size() == 3; }));
    EXPECT_EQ(kVetoed, simtest::Lines(journal).back());
    EXPECT_EQ(4u, Record().completed);
    EXPECT_EQ(4u * 64, Record().consumed.size());
}

TEST_F(PnpTest, NoCallbackComesAfterUnregistering) {
    UseJournalledDevice();
    Watcher& watcher = Watch(Watcher::OnQuery::CloseHandle);
    EXPECT_EQ(CR_SUCCESS, m_unregister(watcher.registration));
    EXPECT_EQ(CR_INVALID_POINTER, m_unregister(watcher.registration));
    watcher.registration = nullptr;
    EXPECT_FALSE(sim::RequestDeviceRemoval(kPath));  // its handle stays open
    EXPECT_TRUE(watcher.Heard().empty());
}

TEST_F(PnpTest, RegistrationsAreChecked) {
    HANDLE filter = OpenFilter();
    Watcher& watcher = NewWatcher();
    HCMNOTIFICATION registration = reinterpret_cast<HCMNOTIFICATION>(0x7);
    CM_NOTIFY_FILTER good = HandleFilter(filter);
    EXPECT_EQ(CR_INVALID_POINTER, m_register(nullptr, &watcher, &Watcher::Callback, &registration));
    EXPECT_EQ(CR_INVALID_POINTER, m_register(&good, &watcher, nullptr, &registration));
    EXPECT_EQ(CR_INVALID_POINTER, m_register(&good, &watcher, &Watcher::Callback, nullptr));
    CM_NOTIFY_FILTER bad = good;
    bad.cbSize = sizeof(bad) - 4;
    EXPECT_EQ(CR_INVALID_DATA, m_register(&bad, &watcher, &Watcher::Callback, &registration));
    bad = good;
    bad.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    EXPECT_EQ(CR_INVALID_DATA, m_register(&bad, &watcher, &Watcher::Callback, &registration));
    bad = good;
    bad.Flags = 1;
    EXPECT_EQ(CR_INVALID_FLAG, m_register(&bad, &watcher, &Watcher::Callback, &registration));
    bad = good;
    bad.u.DeviceHandle.hTarget = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(CR_INVALID_DATA, m_register(&bad, &watcher, &Watcher::Callback, &registration));
    CloseHandle(bad.u.DeviceHandle.hTarget);
    EXPECT_EQ(reinterpret_cast<HCMNOTIFICATION>(0x7), registration);  // untouched by every failure
    EXPECT_EQ(CR_INVALID_POINTER, m_unregister(nullptr));
}

TEST(PnpModule, AMachineMayHaveNoCfgmgr32) {
    sim::Machine machine = sim::DefaultMachine();
    machine.cfgmgr32_present = false;
    sim::SetMachine(machine);
    SetLastError(0xDEADBEEF);
    EXPECT_EQ(nullptr, LoadLibraryA("CFGMGR32"));
    EXPECT_EQ(DWORD{ERROR_MOD_NOT_FOUND}, GetLastError());
    sim::Reset();
}

}  // namespace
