// Simulated WaveRT hardware: what it reads from the cyclic buffer and when,
// its record and journal, the states that start, freeze and reset it, its
// notifications, a device that dies under the stream or goes away, writes it
// refuses, and the end of it all when the pin closes.
#include <gtest/gtest.h>
#include <sim/machine.h>

#include <string>
#include <vector>

#include "cyclic_fixture.h"
#include "ks_helpers.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using simtest::Bytes;
using simtest::Cycled;
using simtest::EventRequest;
using simtest::Packet;
using simtest::Reply;
using simtest::Request;
using simtest::kBytesPerMs;

class CyclicHardwareTest : public simtest::CyclicPinTest {
protected:
    // A running pin with a 960-byte buffer (5 ms) holding a counting pattern,
    // and `notifications` per cycle, each registered event signalled.
    KSRTAUDIO_BUFFER Start(HANDLE pin, ULONG notifications = 0, std::vector<HANDLE> events = {}) {
        const KSRTAUDIO_BUFFER buffer = Allocate(pin, 960, notifications);
        Fill(buffer, m_pattern);
        for (HANDLE event : events) {
            const Reply registered = Request(pin, EventRequest(event), 0);
            EXPECT_TRUE(registered.ok) << registered.error;
        }
        EXPECT_TRUE(SetState(pin, KSSTATE_RUN));
        return buffer;
    }

    const std::vector<uint8_t> m_pattern = Bytes(960, 1);
};

TEST_F(CyclicHardwareTest, TheRecordHoldsWhatTheHardwareReadInOrder) {
    test::TempDir dir;
    auto recorded = [&](sim::Pin& p) {
        p.record = dir.File("played.raw");
        p.journal = dir.File("journal.jsonl");
    };
    HANDLE pin = MakeCyclic(recorded);
    const KSRTAUDIO_BUFFER buffer = Allocate(pin, 960);
    // What the client has not written yet is heard as it is.
    ASSERT_TRUE(SetState(pin, KSSTATE_RUN));
    sim::AdvanceVirtualClock(1);
    EXPECT_EQ(simtest::Repeated(kBytesPerMs, 0xA5), Consumed());
    ASSERT_TRUE(SetState(pin, KSSTATE_PAUSE));

    Fill(buffer, m_pattern);
    ASSERT_TRUE(SetState(pin, KSSTATE_RUN));
    sim::AdvanceVirtualClock(7);  // from 192 on, round the end and on to 576
    std::vector<uint8_t> expected = simtest::Repeated(kBytesPerMs, 0xA5);
    const std::vector<uint8_t> read = Cycled(m_pattern, kBytesPerMs, 7 * kBytesPerMs);
    expected.insert(expected.end(), read.begin(), read.end());
    EXPECT_EQ(expected, Consumed());

    // The client overwrites what the hardware has passed: it hears the new bytes.
    Fill(buffer, simtest::Repeated(960, 0));
    sim::AdvanceVirtualClock(1);
    const std::vector<uint8_t> silence = simtest::Repeated(kBytesPerMs, 0);
    expected.insert(expected.end(), silence.begin(), silence.end());
    EXPECT_EQ(expected, Consumed());
    EXPECT_TRUE(CloseHandle(pin));
    m_handles.pop_back();

    // A second instance adds to the same files.
    HANDLE filter = m_handles.front();
    ASSERT_EQ(DWORD{ERROR_SUCCESS}, Create(filter, simtest::Looped(simtest::Connect(0, 2, 16, 48000)), &pin));
    Start(pin);
    sim::AdvanceVirtualClock(1);
    const std::vector<uint8_t> second = Consumed();
    EXPECT_EQ(std::vector<uint8_t>(m_pattern.begin(), m_pattern.begin() + kBytesPerMs), second);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(std::string(expected.begin(), expected.end()), test::ReadFile(dir.File("played.raw")));

    // No underruns: the hardware cannot tell silence from audio.
    const std::string create =
        R"({"event":"create","format":{"tag":1,"channels":2,"rate":48000,"bits":16,"block_align":4,"avg_bytes":192000}})";
    const std::string buffer_line = R"({"event":"buffer","requested":960,"actual":960,"notifications":0})";
    const std::vector<std::string> lines = {
        create,
        buffer_line,
        R"({"event":"state","state":"RUN"})",
        R"({"event":"state","state":"PAUSE"})",
        R"({"event":"state","state":"RUN"})",
        R"({"event":"close"})",
        create,
        buffer_line,
        R"({"event":"state","state":"RUN"})",
    };
    EXPECT_EQ(lines, simtest::Lines(dir.File("journal.jsonl")));
}

TEST_F(CyclicHardwareTest, PauseFreezesThePositionAndStopResetsIt) {
    HANDLE pin = MakeCyclic();
    const KSRTAUDIO_HWREGISTER mapped = MapRegister(pin);
    Start(pin);
    sim::AdvanceVirtualClock(2);
    EXPECT_EQ(384u, PlayOffset(pin));
    for (KSSTATE frozen : {KSSTATE_PAUSE, KSSTATE_ACQUIRE}) {
        SCOPED_TRACE(frozen);
        ASSERT_TRUE(SetState(pin, frozen));
        sim::AdvanceVirtualClock(3);
        EXPECT_EQ(384u, PlayOffset(pin));
        EXPECT_EQ(384u, ReadRegister(mapped));
        EXPECT_EQ(384u, Consumed().size());
    }
    // Running again goes on from there.
    ASSERT_TRUE(SetState(pin, KSSTATE_RUN));
    sim::AdvanceVirtualClock(1);
    EXPECT_EQ(576u, PlayOffset(pin));
    EXPECT_EQ(Cycled(m_pattern, 0, 576), Consumed());

    // Stop starts again at the beginning of the buffer.
    ASSERT_TRUE(SetState(pin, KSSTATE_STOP));
    EXPECT_EQ(0u, PlayOffset(pin));
    EXPECT_EQ(0u, ReadRegister(mapped));
    sim::AdvanceVirtualClock(3);
    EXPECT_EQ(576u, Consumed().size());
    ASSERT_TRUE(SetState(pin, KSSTATE_RUN));
    sim::AdvanceVirtualClock(1);
    std::vector<uint8_t> expected = Cycled(m_pattern, 0, 576);
    expected.insert(expected.end(), m_pattern.begin(), m_pattern.begin() + kBytesPerMs);
    EXPECT_EQ(expected, Consumed());
    EXPECT_EQ(192u, PlayOffset(pin));
}

TEST_F(CyclicHardwareTest, EventsAreSignalledAtTheMiddleAndTheEndWhileRunning) {
    const struct Case {
        ULONG count;
        bool at_middle;
    } cases[] = {{1, false}, {2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        HANDLE pin = MakeCyclic();
        HANDLE automatic = MakeEvent();
        HANDLE manual = MakeEvent(true);
        HANDLE unregistered = MakeEvent();
        Start(pin, c.count, {automatic, manual, unregistered});
        ASSERT_TRUE(Request(pin, EventRequest(unregistered, false), 0).ok);
        auto both = [&] {
            const bool a = Signalled(automatic);
            const bool m = Signalled(manual);
            EXPECT_EQ(a, m);
            ResetEvent(manual);
            return a && m;
        };
        sim::AdvanceVirtualClock(2);  // to 384
        EXPECT_FALSE(both());
        sim::AdvanceVirtualClock(1);  // past 480, the middle
        EXPECT_EQ(c.at_middle, both());
        sim::AdvanceVirtualClock(1);  // to 768
        EXPECT_FALSE(both());
        sim::AdvanceVirtualClock(1);  // to 960: the end, back to 0
        EXPECT_TRUE(both());
        sim::AdvanceVirtualClock(5);  // a whole cycle in one step
        EXPECT_TRUE(both());
        EXPECT_FALSE(Signalled(unregistered));

        // Nothing while paused, stopped or started again short of a point.
        ASSERT_TRUE(SetState(pin, KSSTATE_PAUSE));
        sim::AdvanceVirtualClock(5);
        ASSERT_TRUE(SetState(pin, KSSTATE_STOP));
        ASSERT_TRUE(SetState(pin, KSSTATE_RUN));
        sim::AdvanceVirtualClock(2);
        EXPECT_FALSE(both());

        // An event closed while registered is passed over.
        EXPECT_TRUE(CloseHandle(automatic));
        m_handles.erase(std::find(m_handles.begin(), m_handles.end(), automatic));
        sim::AdvanceVirtualClock(3);
        EXPECT_TRUE(Signalled(manual));
        EXPECT_EQ(2u, Record().registered_events);
        EXPECT_TRUE(CloseHandle(pin));
        m_handles.erase(std::find(m_handles.begin(), m_handles.end(), pin));
    }
}

// The virtual clock's byte counts carry their fractions, and the hardware
// moves whole frames only.
TEST_F(CyclicHardwareTest, TheHardwareMovesWholeFrames) {
    const struct Case {
        WORD channels;
        WORD bits;
        DWORD rate;
    } cases[] = {{2, 16, 44100}, {2, 24, 44100}, {1, 8, 8000}, {6, 32, 88200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " x " << c.bits << " bits, " << c.rate << " Hz");
        HANDLE filter = OpenFilter(simtest::MakeCyclicPin);
        HANDLE pin = nullptr;
        const simtest::ConnectBlock block = simtest::Looped(simtest::Connect(0, c.channels, c.bits, c.rate));
        ASSERT_EQ(DWORD{ERROR_SUCCESS}, Create(filter, block, &pin));
        const ULONG frame = c.channels * c.bits / 8;
        Allocate(pin, 100000);
        ASSERT_TRUE(SetState(pin, KSSTATE_RUN));
        for (DWORD ms = 1; ms <= 10; ++ms) {
            sim::AdvanceVirtualClock(1);
            const uint64_t due = uint64_t{ms} * c.rate / 1000;  // whole frames so far
            EXPECT_EQ(due * frame, Consumed().size());
            EXPECT_EQ(due * frame, PlayOffset(pin));
        }
    }
}

// A device that dies under the stream: the hardware stops reading for good.
TEST_F(CyclicHardwareTest, TheHardwareStopsReadingAfterItsLimit) {
    HANDLE pin = MakeCyclic([](sim::Pin& p) { p.stop_reading_after = 1500; });
    HANDLE event = MakeEvent();
    const KSRTAUDIO_HWREGISTER mapped = MapRegister(pin);
    Start(pin, 2, {event});
    sim::AdvanceVirtualClock(5);  // once round: the end is signalled
    EXPECT_TRUE(Signalled(event));
    sim::AdvanceVirtualClock(5);  // past the middle (1440), stopping at 1500
    EXPECT_TRUE(Signalled(event));
    EXPECT_EQ(Cycled(m_pattern, 0, 1500), Consumed());
    EXPECT_EQ(540u, PlayOffset(pin));
    EXPECT_EQ(540u, ReadRegister(mapped));
    sim::AdvanceVirtualClock(10);
    EXPECT_EQ(1500u, Consumed().size());
    EXPECT_EQ(540u, PlayOffset(pin));
    EXPECT_FALSE(Signalled(event));
    // Still running, still answering; stop and run do not revive it.
    EXPECT_EQ(KSSTATE_RUN, simtest::As<int32_t>(GetState(pin).bytes));
    ASSERT_TRUE(SetState(pin, KSSTATE_STOP));
    ASSERT_TRUE(SetState(pin, KSSTATE_RUN));
    sim::AdvanceVirtualClock(10);
    EXPECT_EQ(1500u, Consumed().size());
}

TEST_F(CyclicHardwareTest, WritesAreRefusedAtOnce) {
    test::TempDir dir;
    HANDLE pin = MakeCyclic([&](sim::Pin& p) { p.journal = dir.File("journal.jsonl"); });
    Start(pin);
    Packet packet(Bytes(192, 1));
    packet.overlapped().Internal = 0x1234;
    EXPECT_FALSE(packet.Write(pin));
    EXPECT_EQ(DWORD{ERROR_INVALID_FUNCTION}, packet.error());
    EXPECT_FALSE(packet.Done());
    EXPECT_EQ(0x1234u, packet.overlapped().Internal);  // untouched
    const sim::PinInstanceRecord record = Record();
    EXPECT_EQ(0u, record.writes);
    EXPECT_EQ(1u, record.failed);
    EXPECT_EQ(0u, record.pending);
    EXPECT_TRUE(record.consumed.empty());
    EXPECT_EQ(R"({"event":"write_failed"})", simtest::Lines(dir.File("journal.jsonl")).back());
}

TEST_F(CyclicHardwareTest, AnUnpluggedDeviceStopsTheHardwareAndFailsRequests) {
    HANDLE pin = MakeCyclic();
    const KSRTAUDIO_HWREGISTER mapped = MapRegister(pin);
    Start(pin);
    sim::AdvanceVirtualClock(1);
    ASSERT_TRUE(sim::UnplugDevice(simtest::kPath));
    sim::AdvanceVirtualClock(2);
    EXPECT_EQ(kBytesPerMs, Consumed().size());
    EXPECT_EQ(kBytesPerMs, ReadRegister(mapped));
    const Reply position =
        Request(pin, simtest::Property(KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION), sizeof(KSAUDIO_POSITION));
    EXPECT_EQ(DWORD{ERROR_DEVICE_REMOVED}, position.error);
    EXPECT_EQ(DWORD{ERROR_DEVICE_REMOVED},
              Request(pin, simtest::BufferRequest(960), sizeof(KSRTAUDIO_BUFFER)).error);
    EXPECT_FALSE(SetState(pin, KSSTATE_STOP));
    EXPECT_EQ(DWORD{ERROR_DEVICE_REMOVED}, GetLastError());
    Packet packet(Bytes(8, 1));
    EXPECT_FALSE(packet.Write(pin));
    EXPECT_EQ(DWORD{ERROR_DEVICE_REMOVED}, packet.error());
}

// Closing frees the buffer and the register: the hardware reads no more and
// the handle is gone.
TEST_F(CyclicHardwareTest, ClosingEndsTheHardware) {
    HANDLE pin = MakeCyclic();
    HANDLE event = MakeEvent();
    MapRegister(pin);
    Start(pin, 1, {event});
    sim::AdvanceVirtualClock(1);
    EXPECT_TRUE(CloseHandle(pin));
    m_handles.erase(std::find(m_handles.begin(), m_handles.end(), pin));
    sim::AdvanceVirtualClock(10);
    const sim::PinInstanceRecord record = Record();
    EXPECT_FALSE(record.open);
    EXPECT_EQ(kBytesPerMs, record.consumed.size());
    EXPECT_EQ(0u, record.registered_events);
    EXPECT_FALSE(Signalled(event));
    const Reply position =
        Request(pin, simtest::Property(KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION), sizeof(KSAUDIO_POSITION));
    EXPECT_EQ(DWORD{ERROR_INVALID_HANDLE}, position.error);
}

// On the real-time clock the hardware reads on its own at the byte rate, in
// small steps, and signals exactly at the notification points, never before.
// The immediate clock means nothing to DMA: it reads in real time too.
TEST_F(CyclicHardwareTest, TheRealTimeClockReadsOnItsOwn) {
    const std::vector<uint8_t> pattern = Bytes(48000, 3);  // 250 ms
    for (sim::Clock clock : {sim::Clock::RealTime, sim::Clock::Immediate}) {
        SCOPED_TRACE(static_cast<int>(clock));
        HANDLE pin = MakeCyclic([&](sim::Pin& p) { p.clock = clock; });
        HANDLE event = MakeEvent();
        const KSRTAUDIO_HWREGISTER mapped = MapRegister(pin);
        Fill(Allocate(pin, 48000, 2), pattern);
        ASSERT_TRUE(Request(pin, EventRequest(event), 0).ok);
        ASSERT_TRUE(SetState(pin, KSSTATE_RUN));
        EXPECT_LT(Consumed().size(), 24000u);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, simtest::kLongWaitMs));
        // At the middle, with half of the buffer's time still to go.
        const size_t at_middle = Consumed().size();
        EXPECT_GE(at_middle, 24000u);
        EXPECT_LT(at_middle, 48000u);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, simtest::kLongWaitMs));
        EXPECT_GE(Consumed().size(), 48000u);
        ASSERT_TRUE(SetState(pin, KSSTATE_PAUSE));
        const std::vector<uint8_t> consumed = Consumed();
        EXPECT_EQ(Cycled(pattern, 0, consumed.size()), consumed);
        EXPECT_EQ(0u, consumed.size() % 4);  // whole frames
        EXPECT_EQ(consumed.size() % 48000, ReadRegister(mapped));
        EXPECT_TRUE(CloseHandle(pin));
        m_handles.erase(std::find(m_handles.begin(), m_handles.end(), pin));
    }
}

// A client refills the half the hardware has just played while it reads the
// other, as a WaveRT client does, with plain stores, woken by the
// notification or looking at the register: the hardware's reads are DMA, not
// a racing thread, and the record holds only what the client wrote.
TEST_F(CyclicHardwareTest, AClientRefillsTheBufferWhileTheHardwareReadsIt) {
    for (ULONG notifications : {2u, 0u}) {
        SCOPED_TRACE(notifications);
        HANDLE pin = MakeCyclic([](sim::Pin& p) { p.clock = sim::Clock::RealTime; });
        HANDLE event = MakeEvent();
        const KSRTAUDIO_HWREGISTER mapped = MapRegister(pin);
        const KSRTAUDIO_BUFFER buffer = Allocate(pin, 3840, notifications);  // 20 ms
        auto* bytes = static_cast<uint8_t*>(buffer.BufferAddress);
        for (ULONG i = 0; i < buffer.ActualBufferSize; ++i) bytes[i] = 1;
        if (notifications != 0) {
            ASSERT_TRUE(Request(pin, EventRequest(event), 0).ok);
        }
        ASSERT_TRUE(SetState(pin, KSSTATE_RUN));
        bool in_first_half = true;
        for (uint8_t fill = 2; fill < 12; ++fill) {
            if (notifications != 0) {
                ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, simtest::kLongWaitMs));
            } else {
                // Only the register: no call into the driver between the writes and its reads.
                ASSERT_TRUE(test::WaitUntil([&] { return (ReadRegister(mapped) < 1920) != in_first_half; }));
            }
            in_first_half = ReadRegister(mapped) < 1920;
            const ULONG played = in_first_half ? 1920 : 0;  // the half behind the position
            for (ULONG i = 0; i < 1920; ++i) bytes[played + i] = fill;
        }
        ASSERT_TRUE(SetState(pin, KSSTATE_STOP));
        const std::vector<uint8_t> consumed = Consumed();
        EXPECT_GE(consumed.size(), 4u * 3840);
        for (uint8_t byte : consumed) {
            ASSERT_GE(byte, 1);
            ASSERT_LT(byte, 12);
        }
        EXPECT_TRUE(CloseHandle(pin));
        m_handles.erase(std::find(m_handles.begin(), m_handles.end(), pin));
    }
}

}  // namespace
