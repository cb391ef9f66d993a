// A host of our own for the streaming tests: a simulated machine built in
// code, the built plug-in library driven only through its module record, and
// what the device received read back from the simulated driver.
#pragma once

#include <gtest/gtest.h>
#include <sim/control.h>
#include <sim/machine.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/device_bytes.h"
#include "support/host.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace streamtest {

using test::Bytes;
using test::ConnectFormat;
using test::Pattern;

inline Bytes Join(const Bytes& a, const Bytes& b) {
    Bytes joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    return joined;
}

// Packed 24-bit samples as the device receives them in 32-bit containers
// (a trailing partial sample is not played).
inline Bytes Widen24(const Bytes& packed) {
    Bytes wide;
    test::AppendWidened24(&wide, packed.data(), packed.size());
    return wide;
}

class StreamHost : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        sim::SetHostExecutablePath(m_dir.File("host.exe"));
        m_record = m_library.Record();
        ASSERT_NE(nullptr, m_record) << m_library.Error();
    }
    void TearDown() override {
        if (m_initialised) m_record->Quit();
        sim::ClearFaults();
        sim::SetMachine(sim::DefaultMachine());
        sim::Reset();
    }

    // The default machine's first device alone, its render pin changed by
    // `edit`: the device every open plays on, with none to fall back to.
    void UseDevice(const std::function<void(sim::Pin&)>& edit) {
        sim::Machine machine = sim::DefaultMachine();
        machine.devices.resize(1);
        edit(machine.devices[0].pins[0]);
        sim::SetMachine(machine);
    }
    void WriteIni(const std::string& body) { test::WriteFile(m_dir.File("host.ini"), "[Quarrow]\r\n" + body); }
    void Initialise(const std::string& ini = "logging_enabled=1\r\n") {
        WriteIni(ini);
        m_hMain = test::CreateHostWindow();
        m_record->hMainWindow = m_hMain;
        m_record->hDllInstance = test::FakeInstance();
        m_record->Init();
        m_initialised = true;
    }
    void Quit() {
        m_record->Quit();
        m_initialised = false;
    }
    // Between the cases of a table: the plug-in quits and the machine goes
    // back to the start, the host's folder kept.
    void Restart() {
        Quit();
        sim::Reset();
        sim::SetHostExecutablePath(m_dir.File("host.exe"));
    }
    std::string Log() { return test::ReadFile(m_dir.File("quarrow log.txt")); }
    bool LogHas(const std::string& text) { return Log().find(text) != std::string::npos; }

    // Writes `data` as a host does: blocks of at most `block` bytes whenever
    // the writable space allows one. False when the plug-in stops taking
    // audio for the whole time-out.
    bool HostWrite(const Bytes& data, size_t block = 8192) {
        size_t at = 0;
        while (at < data.size()) {
            const size_t n = std::min(block, data.size() - at);
            if (!test::WaitUntil([&] { return m_record->CanWrite() >= static_cast<int>(n); })) return false;
            const int taken = m_record->Write(reinterpret_cast<const char*>(data.data() + at), static_cast<int>(n));
            if (taken != 0) return false;
            at += n;
        }
        return true;
    }
    // Open, write, close: one track in the host's order.
    void PlayTrack(int rate, int channels, int bits, const Bytes& data, size_t block = 8192) {
        ASSERT_EQ(1000, m_record->Open(rate, channels, bits, 0, 0));
        ASSERT_TRUE(HostWrite(data, block));
        m_record->Close();
    }

    // Runs `call` (a close, say) on another thread while a virtual clock
    // plays, until it returns; false when it does not within the time-out.
    static bool WhilePlaying(const std::function<void()>& call) {
        std::atomic<bool> done{false};
        std::thread caller([&] {
            call();
            done = true;
        });
        const bool finished = test::WaitUntil([&] {
            sim::AdvanceVirtualClock(5);
            return done.load();
        });
        caller.join();
        return finished;
    }

    static std::vector<sim::PinInstanceRecord> Pins() { return sim::PinInstances(); }
    // Every byte every pin instance played, in creation order.
    static Bytes Played() {
        Bytes all;
        for (const sim::PinInstanceRecord& pin : sim::PinInstances()) {
            all.insert(all.end(), pin.consumed.begin(), pin.consumed.end());
        }
        return all;
    }
    static bool AllPinsClosed() {
        for (const sim::PinInstanceRecord& pin : sim::PinInstances()) {
            if (pin.open) return false;
        }
        return true;
    }

    test::TempDir m_dir;
    test::PluginLibrary m_library;
    test::HostModuleRecord* m_record = nullptr;
    bool m_initialised = false;
    HWND m_hMain = nullptr;  // the host's main window, owner of the engine's boxes
};

}  // namespace streamtest
