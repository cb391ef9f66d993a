// The user removes the device safely, disables it or updates its driver:
// Windows asks every holder of a handle first, and the plug-in lets go at
// once. The track then ends as a lost device's does, and the next open
// enumerates afresh.
#include <sstream>

#include "stream_host.h"

namespace streamtest {
namespace {

using Removal = StreamHost;

const char kGapless[] = "logging_enabled=1\r\ngapless_enabled=1\r\n";
const char kRemoved[] = R"({"event":"removal","vetoed":false})";
const char kVetoed[] = R"({"event":"removal","vetoed":true})";

std::string DevicePath() { return sim::DefaultMachine().devices[0].path; }

std::vector<std::string> Lines(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A pattern with no zero byte, so that a cyclic buffer's silence after it shows.
Bytes Audio(size_t size, uint32_t seed) {
    Bytes bytes = Pattern(size, seed);
    for (uint8_t& b : bytes) b = b == 0 ? 1 : b;
    return bytes;
}

// What the device played, without the silence a cyclic buffer's hardware
// read after the audio.
Bytes Heard(const sim::PinInstanceRecord& pin) {
    Bytes heard = pin.consumed;
    while (!heard.empty() && heard.back() == 0) heard.pop_back();
    return heard;
}

bool IsPrefix(const Bytes& part, const Bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

class RemovalTest : public Removal {
protected:
    std::string JournalPath() { return m_dir.File("journal.jsonl"); }
    std::vector<std::string> Journal() { return Lines(test::ReadFile(JournalPath())); }
    bool Journalled(const std::string& line) {
        const std::vector<std::string> lines = Journal();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The default device with a journal, and with its pin changed by `edit`.
    void UseJournalledDevice(const std::function<void(sim::Pin&)>& edit = nullptr) {
        UseDevice([&](sim::Pin& pin) {
            pin.journal = JournalPath();
            if (edit) edit(pin);
        });
    }
    // The removed device is gone: the next open finds nothing and says so;
    // plugged back, it plays. Quits at the end, which plays out the output.
    void ExpectAFreshOpenAfterThePlugIsBack() {
        sim::ClearMessageBoxes();
        EXPECT_EQ(-1, m_record->Open(44100, 2, 16, 0, 0));
        ASSERT_FALSE(sim::MessageBoxes().empty());
        EXPECT_EQ("Could not find suitable output filter", sim::MessageBoxes().back().text);
        ASSERT_TRUE(sim::PlugDevice(DevicePath()));
        const size_t pins = Pins().size();
        const Bytes track = Audio(30000, 41);
        ASSERT_TRUE(WhilePlaying([&] { PlayTrack(44100, 2, 16, track); }));
        ASSERT_EQ(pins + 1, Pins().size());
        ASSERT_TRUE(WhilePlaying([&] { Quit(); }));
        EXPECT_TRUE(AllPinsClosed());
        EXPECT_TRUE(track == Heard(Pins().back()));
    }
};

// Mid-track, with audio in the ring and at the device (in its packets, or
// in its cyclic buffer): the pin and the filter are closed at once, so the
// removal goes through.
TEST_F(RemovalTest, ARemovalMidTrackEndsTheTrackAsALostDevice) {
    for (const bool cyclic : {false, true}) {
        SCOPED_TRACE(cyclic ? "cyclic buffer" : "packets");
        UseJournalledDevice([&](sim::Pin& pin) {
            pin.clock = sim::Clock::Virtual;
            if (cyclic) {
                pin.streaming = sim::Streaming::Cyclic;
                pin.interfaces = {{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING, 0}};
            }
        });
        Initialise();
        ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
        const Bytes track = Audio(12 * 8192, 40);
        ASSERT_TRUE(HostWrite(track));
        // The device runs: eight packets are with it, or its buffer is full.
        ASSERT_TRUE(test::WaitUntil([&] {
            const sim::PinInstanceRecord pin = sim::PinInstances().back();
            return cyclic ? !pin.states.empty() : pin.writes == 8;
        }));
        sim::AdvanceVirtualClock(50);

        EXPECT_TRUE(sim::RequestDeviceRemoval(DevicePath()));
        EXPECT_TRUE(Journalled(kRemoved));
        EXPECT_TRUE(LogHas("Device removal: Simulated Speakers is to be removed; its handles are closed\r\n"));
        EXPECT_TRUE(LogHas("Device lost: the render pin was closed for its device's removal"));
        const sim::PinInstanceRecord pin = Pins().back();
        EXPECT_FALSE(pin.open);
        const Bytes heard = Heard(pin);
        EXPECT_TRUE(IsPrefix(heard, track));
        EXPECT_EQ(8820u, heard.size());
        // Writes are refused and every host call returns at once.
        const char pcm[4] = {};
        EXPECT_EQ(1, m_record->Write(pcm, 4));
        EXPECT_EQ(0, m_record->CanWrite());
        m_record->Close();
        const std::string log = Log();
        EXPECT_EQ(log.find("Device lost:"), log.rfind("Device lost:"));  // logged once
        // A closed pin gave its notification event back with its handle.
        EXPECT_EQ(std::string::npos, log.find("the driver did not give back the notification event"));
        ExpectAFreshOpenAfterThePlugIsBack();
    }
}

// In gapless mode the output outlives its track: paused mid-track, and
// between two tracks while the device still holds the first one's audio.
TEST_F(RemovalTest, ARemovalDuringAGaplessPauseEndsTheOutputAndTheNextTrackOpensAfresh) {
    for (const bool cyclic : {false, true}) {
        for (const bool paused : {true, false}) {
            SCOPED_TRACE(cyclic ? "cyclic buffer" : "packets");
            SCOPED_TRACE(paused ? "paused mid-track" : "between tracks");
            UseJournalledDevice([&](sim::Pin& pin) {
                pin.clock = sim::Clock::Virtual;
                if (cyclic) {
                    pin.streaming = sim::Streaming::Cyclic;
                    pin.interfaces = {{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING, 0}};
                }
            });
            Initialise(kGapless);
            ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
            ASSERT_TRUE(HostWrite(Pattern(10 * 8192, 42)));
            // The device runs: eight packets are with it, or its buffer is full.
            ASSERT_TRUE(test::WaitUntil([&] {
                const sim::PinInstanceRecord pin = sim::PinInstances().back();
                return cyclic ? !pin.states.empty() : pin.writes == 8;
            }));
            if (paused) {
                EXPECT_EQ(0, m_record->Pause(1));
            } else {
                m_record->Close();  // the output plays on into the next track
            }
            ASSERT_TRUE(Pins().back().open);

            EXPECT_TRUE(sim::RequestDeviceRemoval(DevicePath()));
            EXPECT_TRUE(Journalled(kRemoved));
            EXPECT_FALSE(Pins().back().open);
            if (paused) {
                EXPECT_EQ(1, m_record->Pause(0));
                m_record->Close();
            }
            // The next track of the same format does not continue the lost pin.
            ExpectAFreshOpenAfterThePlugIsBack();
        }
    }
}

// Nothing open: the device list's handles are let go of too, and the next
// open looks again. A removal another program vetoes leaves the device, and
// the next open finds it.
TEST_F(RemovalTest, AnIdlePlugInLetsGoOfItsDeviceList) {
    UseJournalledDevice();
    Initialise();  // enumerates: a handle to the device is held
    EXPECT_TRUE(sim::RequestDeviceRemoval(DevicePath()));
    EXPECT_TRUE(Journalled(kRemoved));
    ExpectAFreshOpenAfterThePlugIsBack();

    // Another program keeps a handle: the removal fails, the device stays.
    Initialise();
    const std::string path = DevicePath();
    HANDLE other = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, other);
    EXPECT_FALSE(sim::RequestDeviceRemoval(path));
    EXPECT_EQ(kVetoed, Journal().back());
    EXPECT_TRUE(LogHas("Device removal: the removal of Simulated Speakers was called off\r\n"));
    CloseHandle(other);
    const Bytes track = Pattern(20000, 43);
    PlayTrack(44100, 2, 16, track);
    EXPECT_TRUE(track == Pins().back().consumed);
}

// The request comes while the audio streams (the machine key), on the
// system's thread; the writes before it, and the one that brought it, play.
TEST_F(RemovalTest, ARemovalRequestedWhileWritesArriveGoesThrough) {
    UseJournalledDevice([](sim::Pin& pin) { pin.removal_request_after_writes = 3; });
    Initialise();
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    const Bytes track = Pattern(40 * 8192, 44);
    size_t at = 0;
    // The host writes until the plug-in takes nothing more.
    while (at < track.size() &&
           test::WaitUntil([&] { return m_record->CanWrite() >= 8192; }, std::chrono::milliseconds(200)) &&
           m_record->Write(reinterpret_cast<const char*>(track.data() + at), 8192) == 0) {
        at += 8192;
    }
    ASSERT_TRUE(test::WaitUntil([&] { return Journalled(kRemoved); }));
    m_record->Close();
    const sim::PinInstanceRecord pin = Pins().back();
    EXPECT_GE(pin.consumed.size(), 4u * 8192);
    EXPECT_TRUE(IsPrefix(pin.consumed, track));
    EXPECT_FALSE(pin.open);
    EXPECT_TRUE(LogHas("Device lost: the render pin was closed for its device's removal"));
}

// Where the system tells nothing of removals (cfgmgr32 without them, before
// Windows 8), the handles stay and the removal is vetoed: playing goes on.
TEST_F(RemovalTest, WithoutNotificationsTheRemovalIsVetoedAndPlayingGoesOn) {
    sim::Machine machine = sim::DefaultMachine();
    machine.cfgmgr32_present = false;
    machine.devices[0].pins[0].journal = JournalPath();
    sim::SetMachine(machine);
    Initialise();
    EXPECT_TRUE(LogHas("Device removal: the system tells nothing of removals; none is watched\r\n"));
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    const Bytes track = Pattern(50000, 45);
    ASSERT_TRUE(HostWrite(Bytes(track.begin(), track.begin() + 20000)));
    EXPECT_FALSE(sim::RequestDeviceRemoval(DevicePath()));
    EXPECT_TRUE(Journalled(kVetoed));
    ASSERT_TRUE(HostWrite(Bytes(track.begin() + 20000, track.end())));
    m_record->Close();
    EXPECT_TRUE(track == Pins().back().consumed);
}

}  // namespace
}  // namespace streamtest
