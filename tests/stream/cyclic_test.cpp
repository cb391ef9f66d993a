// Cyclic-buffer (WaveRT) pins through the module record: what the simulated
// hardware read from the buffer is the host's audio, framed by silence, for
// every format; gapless tracks share one pin; a late host gives silence,
// never old audio; pause and resume lose and repeat nothing; and a driver
// whose answers cannot be used fails the open or loses the device, cleanly.
#include <algorithm>

#include "stream_host.h"

namespace streamtest {
namespace {

const char kGapless[] = "logging_enabled=1\r\ngapless_enabled=1\r\n";

// What the hardware heard, without the silence after the audio. A correct
// start plays none before it: the first byte heard is the track's first.
Bytes Heard(const sim::PinInstanceRecord& pin, BYTE silence = 0) {
    size_t last = pin.consumed.size();
    while (last > 0 && pin.consumed[last - 1] == silence) --last;
    return Bytes(pin.consumed.begin(), pin.consumed.begin() + static_cast<long>(last));
}

// A pattern with no silent byte, so that the silence around it is told apart.
Bytes Audio(size_t size, uint32_t seed, BYTE silence = 0) {
    Bytes bytes = Pattern(size, seed);
    for (BYTE& b : bytes) {
        if (b == silence) b = static_cast<BYTE>(silence + 1);
    }
    return bytes;
}

// The default machine's first device, its render pin a WaveRT pin.
void MakeCyclic(sim::Pin& pin, sim::Clock clock = sim::Clock::RealTime, double scale = 4.0) {
    pin.streaming = sim::Streaming::Cyclic;
    pin.interfaces = {{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING, 0}};
    pin.clock = clock;
    pin.clock_scale = scale;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Cyclic : public StreamHost {
protected:
    static bool Started() {
        const std::vector<sim::PinInstanceRecord> pins = Pins();
        return !pins.empty() && !pins.back().states.empty() && pins.back().states[0] == KSSTATE_RUN;
    }
    // The hardware reads half a buffer (and a millisecond); then the player
    // thread answers: the time it gives out after filling what was freed
    // moves on (or `over` holds).
    void Step(const std::function<bool()>& over = [] { return false; }) {
        const sim::PinInstanceRecord pin = Pins().back();
        const uint64_t cbPerSecond = ConnectFormat(pin).Format.nAvgBytesPerSec;
        const int nBefore = m_record->GetOutputTime();
        sim::AdvanceVirtualClock(static_cast<DWORD>(pin.buffer_size / 2 * 1000 / cbPerSecond + 1));
        ASSERT_TRUE(test::WaitUntil([&] { return over() || m_record->GetOutputTime() > nBefore; }))
            << m_record->GetOutputTime() << " ms, as before the step";
    }
    // Writes an open track to a virtual-clock cyclic pin as a host that keeps
    // up does: on a thread of its own, while the hardware moves half a buffer
    // at a time, each step once the host has filled the ring. `pause` runs
    // once, after the first two steps.
    void WriteInSteps(const Bytes& track, size_t block, const std::function<void()>& pause = nullptr) {
        std::atomic<bool> done{false};
        std::atomic<bool> written{false};
        std::thread writer([&] {
            bool ok = true;
            for (size_t at = 0; ok && at < track.size(); at += block) {
                const size_t n = std::min(block, track.size() - at);
                ok = HostWrite(Bytes(track.begin() + static_cast<long>(at), track.begin() + static_cast<long>(at + n)), n);
            }
            written = ok;
            done = true;
        });
        struct Join {
            std::thread& thread;
            ~Join() { thread.join(); }
        } join{writer};
        ASSERT_TRUE(test::WaitUntil([&] { return done || Started(); }));
        int steps = 0;
        while (Started() && !done) {
            ASSERT_TRUE(test::WaitUntil([&] { return done || m_record->CanWrite() < static_cast<int>(block); }));
            if (done) break;  // what is left goes with the close
            ASSERT_NO_FATAL_FAILURE(Step());
            if (++steps == 2 && pause) pause();
        }
        ASSERT_TRUE(test::WaitUntil([&] { return done.load(); }));
        ASSERT_TRUE(written);
    }
    // The close, which waits while the hardware plays out: on a thread of
    // its own, while the hardware moves half a buffer at a time, each step
    // once the player thread has given out the time of what was read.
    void CloseInSteps() {
        std::atomic<bool> closed{false};
        std::thread closer([&] {
            m_record->Close();
            closed = true;
        });
        struct Join {
            std::thread& thread;
            ~Join() { thread.join(); }
        } join{closer};
        // The close has begun once nothing more is taken (a full ring takes
        // nothing either, and then no step drains it dry).
        ASSERT_TRUE(test::WaitUntil([&] { return closed || m_record->CanWrite() == 0; }));
        while (!closed) {
            // A track shorter than the buffer starts at its close.
            ASSERT_TRUE(test::WaitUntil([&] { return closed || Started(); }));
            if (closed) break;
            // Once the audio has all been read, the time stands still and
            // the close returns.
            ASSERT_NO_FATAL_FAILURE(Step([&] { return closed.load(); }));
        }
        ASSERT_TRUE(test::WaitUntil([&] { return closed.load(); }));
    }
    // A track written, then closed, in steps.
    void PlayInSteps(const Bytes& track, size_t block) {
        WriteInSteps(track, block);
        CloseInSteps();
    }
};
using CyclicFaults = Cyclic;

struct FormatCase {
    int rate, channels, bits;
    size_t bytes;  // whole frames of the host's format
    size_t block;
};

TEST_F(Cyclic, EveryFormatReachesTheHardwareUnchanged) {
    const FormatCase cases[] = {
        {8000, 1, 8, 8000, 576},             // silence is 0x80
        {11025, 2, 8, 44100, 1152},
        {44100, 2, 16, 176400, 2304},
        {44100, 3, 16, 60000, 3456},         // 6-byte frames: the buffer's end crosses frames
        {48000, 6, 16, 115200, 6912},
        {44100, 2, 24, 211680, 3456},        // widened into 32-bit containers
        {96000, 1, 24, 96000, 1728},
        {192000, 8, 32, 614400, 8192},       // 20 ms buffers
        {384000, 2, 32, 614400, 8192},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.bits << " bits");
        UseDevice([&](sim::Pin& pin) {
            MakeCyclic(pin, sim::Clock::Virtual);
            pin.ranges = {{KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 8, 8,
                           32, 8000, 384000}};
        });
        // A ring that holds more than half of the largest buffer: each step
        // frees half a buffer, which the host has already given.
        Initialise("logging_enabled=1\r\ninput_buffer_size=262144\r\n");
        const BYTE silence = c.bits == 8 ? 0x80 : 0x00;
        const Bytes track = Audio(c.bytes, static_cast<uint32_t>(c.rate + c.bits), silence);
        ASSERT_EQ(1000, m_record->Open(c.rate, c.channels, c.bits, 0, 0));
        PlayInSteps(track, c.block);
        const std::vector<sim::PinInstanceRecord> pins = Pins();
        ASSERT_EQ(1u, pins.size());
        EXPECT_TRUE(pins[0].cyclic);
        EXPECT_FALSE(pins[0].open);
        const Bytes expected = c.bits == 24 ? Widen24(track) : track;
        const Bytes heard = Heard(pins[0], silence);
        EXPECT_EQ(expected.size(), heard.size()) << Log().substr(Log().find("Output Opened"));
        EXPECT_TRUE(expected == heard);
        EXPECT_EQ((std::vector<KSSTATE>{KSSTATE_RUN, KSSTATE_PAUSE, KSSTATE_STOP, KSSTATE_STOP}), pins[0].states);
        EXPECT_EQ(0u, Count(Log(), "Cyclic buffer underrun")) << Log();
        Restart();
    }
}

// Packed 24-bit samples the host splits across writes are whole in the buffer.
TEST_F(Cyclic, TwentyFourBitSamplesSplitAcrossWritesArriveWhole) {
    for (const size_t block : {size_t{8192}, size_t{4097}, size_t{7}}) {
        SCOPED_TRACE(block);
        UseDevice([](sim::Pin& pin) { MakeCyclic(pin, sim::Clock::Virtual); });
        Initialise();
        const Bytes track = Audio(48000, static_cast<uint32_t>(block));
        ASSERT_EQ(1000, m_record->Open(48000, 2, 24, 0, 0));
        PlayInSteps(track, block);
        const Bytes expected = Widen24(track);
        const Bytes heard = Heard(Pins().back());
        EXPECT_EQ(expected.size(), heard.size());
        EXPECT_TRUE(expected == heard);
        Restart();
    }
}

TEST_F(Cyclic, TheLogSaysHowTheDeviceStreamsAndWhichBufferItGave) {
    UseDevice([](sim::Pin& pin) { MakeCyclic(pin); });
    Initialise();
    EXPECT_TRUE(LogHas("Filter streams with: cyclic buffer\r\n"));
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    // Eight packets of 8 KiB: 65536 bytes asked for, given as they are.
    EXPECT_TRUE(LogHas("OpenOutput - the device has no packet pins; streaming through its cyclic buffer\r\n"));
    EXPECT_TRUE(LogHas("OpenOutput - cyclic buffer of 65536 bytes (65536 asked for, 371 ms), "
                       "2 notifications per cycle, position from its register\r\n"));
    m_record->Close();
}

TEST_F(Cyclic, ADeviceWithBothKindsOfPinKeepsPackets) {
    sim::Machine machine = sim::DefaultMachine();
    sim::Pin cyclic = machine.devices[0].pins[0];
    MakeCyclic(cyclic);
    machine.devices[0].pins.push_back(cyclic);
    sim::SetMachine(machine);
    Initialise();
    EXPECT_TRUE(LogHas("Filter streams with: packets (cyclic buffer when no packet pin can be created)\r\n"));
    const Bytes track = Audio(40000, 1);
    PlayTrack(44100, 2, 16, track);
    ASSERT_EQ(1u, Pins().size());
    EXPECT_FALSE(Pins()[0].cyclic);
    EXPECT_EQ(0u, Pins()[0].pin_id);
    EXPECT_TRUE(track == Pins()[0].consumed);
}

TEST_F(Cyclic, APacketPinThatCannotBeCreatedLeavesTheCyclicBuffer) {
    sim::Machine machine = sim::DefaultMachine();
    machine.devices[0].pins[0].accepts_extensible = false;
    machine.devices[0].pins[0].accepts_plain = false;
    sim::Pin cyclic = sim::DefaultMachine().devices[0].pins[0];
    MakeCyclic(cyclic);
    machine.devices[0].pins.push_back(cyclic);
    const ULONG cyclic_id = static_cast<ULONG>(machine.devices[0].pins.size() - 1);
    sim::SetMachine(machine);
    Initialise();
    const Bytes track = Audio(40000, 2);
    PlayTrack(44100, 2, 16, track);
    ASSERT_EQ(1u, Pins().size()) << Log();
    EXPECT_TRUE(Pins()[0].cyclic);
    EXPECT_EQ(cyclic_id, Pins()[0].pin_id);
    EXPECT_TRUE(track == Heard(Pins()[0]));
    EXPECT_TRUE(LogHas("OpenOutput - no packet pin could be created; streaming through its cyclic buffer\r\n"));
}

TEST_F(Cyclic, GaplessTracksShareOnePinWithNothingBetweenThem) {
    // At the format's own rate, with a host that keeps up.
    UseDevice([](sim::Pin& pin) { MakeCyclic(pin, sim::Clock::RealTime, 1.0); });
    Initialise(kGapless);
    const Bytes first = Audio(100000, 3);  // neither is a whole number of buffers
    const Bytes second = Audio(77776, 4);
    PlayTrack(44100, 2, 16, first);
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    EXPECT_EQ(0, m_record->GetOutputTime());
    ASSERT_TRUE(HostWrite(second));
    m_record->Close();
    // With no track open the thread ends the output once the ring runs dry.
    ASSERT_TRUE(test::WaitUntil([] { return AllPinsClosed(); }));
    const std::vector<sim::PinInstanceRecord> pins = Pins();
    ASSERT_EQ(1u, pins.size()) << Log();
    EXPECT_TRUE(Join(first, second) == Heard(pins[0])) << Heard(pins[0]).size();
    EXPECT_EQ(0u, Count(Log(), "Cyclic buffer underrun"));
    EXPECT_TRUE(LogHas("Gapless mode buffer underrun - Player Thread is stopping KS player\r\n"));
}

TEST_F(Cyclic, AHostThatStallsMidTrackGivesSilenceNeverOldAudio) {
    // At the format's own rate: the device reads on while the host stalls.
    UseDevice([](sim::Pin& pin) { MakeCyclic(pin, sim::Clock::RealTime, 1.0); });
    Initialise();
    const Bytes first = Audio(100000, 5);
    const Bytes rest = Audio(50000, 6);
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    ASSERT_TRUE(HostWrite(first));
    // The host stalls until the hardware has read all it had, and more.
    ASSERT_TRUE(test::WaitUntil([&] { return Pins().back().consumed.size() > first.size() + 16384; }));
    ASSERT_TRUE(HostWrite(rest));
    m_record->Close();
    const sim::PinInstanceRecord pin = Pins().back();
    const Bytes heard = Heard(pin);
    // The first part, silence, the rest: nothing the buffer held before.
    ASSERT_GT(heard.size(), first.size() + rest.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), heard.begin()));
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), heard.end() - static_cast<long>(rest.size())));
    const size_t gap = heard.size() - first.size() - rest.size();
    EXPECT_TRUE(std::all_of(heard.begin() + static_cast<long>(first.size()),
                            heard.begin() + static_cast<long>(first.size() + gap), [](BYTE b) { return b == 0; }));
    EXPECT_EQ(0u, gap % 4);  // whole frames: the rest stays on its frames
    EXPECT_EQ(1u, Count(Log(), "Cyclic buffer underrun 1:"));
}

TEST_F(Cyclic, PauseAndResumeLoseAndRepeatNothing) {
    UseDevice([](sim::Pin& pin) { MakeCyclic(pin, sim::Clock::Virtual); });
    Initialise();
    const Bytes track = Audio(300000, 7);
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    WriteInSteps(track, 2304, [&] {
        EXPECT_EQ(0, m_record->Pause(1));
        // The position freezes: nothing more is read however far the clock goes.
        const size_t paused = Pins().back().consumed.size();
        const int time = m_record->GetOutputTime();
        for (int i = 0; i < 10; ++i) sim::AdvanceVirtualClock(50);
        EXPECT_EQ(paused, Pins().back().consumed.size());
        EXPECT_EQ(time, m_record->GetOutputTime());
        EXPECT_EQ(1, m_record->Pause(0));
    });
    ASSERT_TRUE(WhilePlaying([&] { m_record->Close(); }));
    const sim::PinInstanceRecord pin = Pins().back();
    EXPECT_TRUE(track == Heard(pin)) << Heard(pin).size();
    EXPECT_EQ((std::vector<KSSTATE>{KSSTATE_RUN, KSSTATE_PAUSE, KSSTATE_RUN, KSSTATE_PAUSE, KSSTATE_STOP, KSSTATE_STOP}),
              pin.states);
}

TEST_F(Cyclic, TheOutputTimeIsWhatTheHardwareHasPlayed) {
    UseDevice([](sim::Pin& pin) { MakeCyclic(pin, sim::Clock::Virtual); });
    Initialise();
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    ASSERT_TRUE(HostWrite(Audio(100000, 8)));
    ASSERT_TRUE(test::WaitUntil([&] { return Pins().back().states.size() == 1; }));
    EXPECT_EQ(0, m_record->GetOutputTime());  // started, but nothing played yet
    // 100 ms in steps of 10: the thread looks at the position as it moves.
    for (int i = 0; i < 10; ++i) {
        sim::AdvanceVirtualClock(10);
        const size_t played = Pins().back().consumed.size();
        ASSERT_TRUE(test::WaitUntil([&] {
            return m_record->GetOutputTime() >= static_cast<int>(played * 1000 / 176400) - 10;
        }));
    }
    EXPECT_LE(m_record->GetOutputTime(), 100);
    EXPECT_GE(m_record->GetOutputTime(), 80);
    ASSERT_TRUE(WhilePlaying([&] { m_record->Close(); }));
}

TEST_F(Cyclic, AWholeShortTrackStartsAtItsCloseAndPlaysOut) {
    UseDevice([](sim::Pin& pin) { MakeCyclic(pin); });
    Initialise();
    const Bytes track = Audio(20000, 9);  // far less than the buffer
    PlayTrack(44100, 2, 16, track);
    EXPECT_TRUE(track == Heard(Pins().back()));
    EXPECT_FALSE(Pins().back().open);
}

TEST_F(Cyclic, ACloseWhilePausedDropsTheAudioAndReturnsAtOnce) {
    UseDevice([](sim::Pin& pin) { MakeCyclic(pin, sim::Clock::Virtual); });
    Initialise();
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    ASSERT_TRUE(HostWrite(Audio(100000, 10)));
    ASSERT_TRUE(test::WaitUntil([&] { return Pins().back().states.size() == 1; }));
    EXPECT_EQ(0, m_record->Pause(1));
    m_record->Close();  // no clock moves: nothing could play out
    EXPECT_FALSE(Pins().back().open);
    EXPECT_FALSE(LogHas("Pause - the player thread did not answer"));
    EXPECT_FALSE(LogHas("the player thread did not"));
    EXPECT_FALSE(LogHas("did not play its cyclic buffer within"));
}

// Drivers whose answers cannot be used: the open fails with a log line and
// leaves nothing open, or the device is lost and every host call returns.
TEST_F(CyclicFaults, AnUnusableBufferFailsTheOpenAndLeavesNothingOpen) {
    struct Case {
        const char* name;
        std::function<void(sim::Pin&)> edit;
        const char* log;
    };
    auto rule = [](ULONG id, DWORD error) {
        sim::PropertyRule r;
        r.set = KSPROPSETID_RtAudio;
        r.id = id;
        r.fail_error = error;
        return r;
    };
    // A KSRTAUDIO_BUFFER with no address.
    sim::PropertyRule nullAddress;
    nullAddress.set = KSPROPSETID_RtAudio;
    nullAddress.id = KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION;
    KSRTAUDIO_BUFFER empty{};
    empty.ActualBufferSize = 65536;
    nullAddress.bytes = std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&empty),
                                             reinterpret_cast<const uint8_t*>(&empty) + sizeof(empty));
    // One claiming a gigabyte at an address nothing may touch.
    sim::PropertyRule huge = nullAddress;
    KSRTAUDIO_BUFFER claimed{};
    claimed.BufferAddress = reinterpret_cast<PVOID>(static_cast<uintptr_t>(0x1000));
    claimed.ActualBufferSize = 1u << 30;
    huge.bytes = std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&claimed),
                                      reinterpret_cast<const uint8_t*>(&claimed) + sizeof(claimed));
    const Case cases[] = {
        {"the request fails", [&](sim::Pin& p) { p.rules = {rule(KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION, ERROR_NOT_ENOUGH_MEMORY)}; },
         "OpenOutput - the driver gave no cyclic buffer of 65536 bytes\r\n"},
        {"no room for two frames per half", [](sim::Pin& p) { p.max_buffer = 12; p.buffer_align = 4; },
         "OpenOutput - the cyclic buffer of 12 bytes the driver gave cannot hold two frames in each half"},
        {"no address", [&](sim::Pin& p) { p.rules = {nullAddress}; },
         "OpenOutput - the cyclic buffer of 65536 bytes the driver gave has no address"},
        {"a gigabyte", [&](sim::Pin& p) { p.rules = {huge}; },
         "OpenOutput - the cyclic buffer of 1073741824 bytes the driver gave is larger than any buffer asked for"},
        {"no size", [](sim::Pin& p) { p.max_buffer = 0; },
         "OpenOutput - the cyclic buffer of 0 bytes the driver gave cannot hold two frames in each half"},
        {"the event is refused", [&](sim::Pin& p) { p.rules = {rule(KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT, ERROR_INVALID_PARAMETER)}; },
         "OpenOutput - the driver did not take the notification event\r\n"},
        {"no position at all",
         [&](sim::Pin& p) {
             p.position_register = false;
             sim::PropertyRule position;
             position.set = KSPROPSETID_Audio;
             position.id = KSPROPERTY_AUDIO_POSITION;
             position.fail_error = ERROR_NOT_FOUND;
             p.rules = {position};
         },
         "OpenOutput - the driver tells no play position\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseDevice([&](sim::Pin& pin) {
            MakeCyclic(pin);
            c.edit(pin);
        });
        Initialise();
        const size_t handles = sim::OpenHandleCount();
        EXPECT_EQ(-1, m_record->Open(44100, 2, 16, 0, 0));
        EXPECT_TRUE(LogHas(c.log)) << Log();
        EXPECT_TRUE(AllPinsClosed());
        EXPECT_EQ(0, m_record->CanWrite());
        EXPECT_EQ(handles, sim::OpenHandleCount());  // no event, no pin handle left
        Restart();
    }
}

TEST_F(CyclicFaults, OddDriversStillPlayEveryByte) {
    struct Case {
        const char* name;
        std::function<void(sim::Pin&)> edit;
        int channels;
        int bits = 16;
    };
    const Case cases[] = {
        {"no notifications: the thread looks at the position", [](sim::Pin& p) { p.notifications = false; }, 2},
        // Packed 24-bit samples in 6-byte frames, which the buffer's end cuts.
        {"the plain format's packed 24-bit samples",
         [](sim::Pin& p) {
             p.accepts_extensible = false;
             p.ranges[0].max_bits = 24;
         },
         2, 24},
        {"no position register: the driver is asked", [](sim::Pin& p) { p.position_register = false; }, 2},
        {"neither", [](sim::Pin& p) { p.notifications = false; p.position_register = false; }, 2},
        {"a 64-bit position register", [](sim::Pin& p) { p.position_register_width = 64; }, 2},
        {"a buffer not a whole number of frames", [](sim::Pin& p) { p.buffer_align = 1000; }, 3},
        {"a buffer smaller than asked for", [](sim::Pin& p) { p.max_buffer = 16384; }, 2},
        {"a memory barrier after every fill", [](sim::Pin& p) { p.call_memory_barrier = true; }, 2},
        // The wait for one is bounded; then the thread looks by itself.
        {"notifications that never come", [](sim::Pin& p) { p.notifications_signalled = false; }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseDevice([&](sim::Pin& pin) {
            MakeCyclic(pin, sim::Clock::Virtual);
            pin.ranges[0].max_channels = 8;
            c.edit(pin);
        });
        Initialise();
        const int frame = c.channels * c.bits / 8;
        const Bytes track = Audio(static_cast<size_t>(120000 - 120000 % frame), 11);
        ASSERT_EQ(1000, m_record->Open(44100, c.channels, c.bits, 0, 0));
        PlayInSteps(track, 384u * static_cast<size_t>(frame));
        {
            const Bytes heard = Heard(Pins().back());
            size_t diff = 0;
            while (diff < heard.size() && diff < track.size() && heard[diff] == track[diff]) ++diff;
            EXPECT_TRUE(track == heard) << heard.size() << " of " << track.size() << ", first difference at " << diff
                                        << "\n" << Log().substr(Log().find("Output Opened"));
        }
        EXPECT_EQ(0u, Count(Log(), "Cyclic buffer underrun")) << Log();
        EXPECT_EQ(std::string(c.name) == "notifications that never come" ? 1u : 0u,
                  Count(Log(), "Cyclic buffer: the driver's notifications do not come; looking at the position instead"));
        Restart();
    }
}

TEST_F(CyclicFaults, TheSoftwareVolumeScalesASampleSplitAtTheBuffersEnd) {
    // 60001 bytes: every cycle of the buffer splits a 16-bit sample (or a
    // 32-bit one) at its end.
    UseDevice([](sim::Pin& pin) {
        MakeCyclic(pin, sim::Clock::Virtual);
        pin.buffer_align = 1;
        pin.max_buffer = 60001;
        pin.ranges[0].max_bits = 32;
    });
    Initialise("logging_enabled=1\r\nvolume_enabled=1\r\nlogarithmic_volume=0\r\n");
    m_record->SetVolume(128);
    for (int bits : {16, 32}) {
        SCOPED_TRACE(bits);
        const int cb = bits / 8;
        // Samples whose halves differ, so a sample scaled out of step shows.
        const int32_t in[] = {1000 * 257, -1000 * 257, 3 * 257, -7 * 257};
        Bytes track, expected;
        for (int i = 0; i < 40000; ++i) {
            const int32_t v = in[i % 4] >> (bits == 16 ? 9 : 0);
            const int32_t scaled = bits == 16 ? (v * 128) >> 8 : (v >> 8) * 128;
            for (int b = 0; b < cb; ++b) {
                track.push_back(static_cast<BYTE>(static_cast<uint32_t>(v) >> (8 * b)));
                expected.push_back(static_cast<BYTE>(static_cast<uint32_t>(scaled) >> (8 * b)));
            }
        }
        ASSERT_EQ(1000, m_record->Open(44100, 2, bits, 0, 0));
        EXPECT_EQ(60001u, Pins().back().buffer_size);
        PlayInSteps(track, 576u * 2u * static_cast<size_t>(cb));
        const Bytes heard = Heard(Pins().back());
        size_t diff = 0;
        while (diff < heard.size() && diff < expected.size() && heard[diff] == expected[diff]) ++diff;
        EXPECT_TRUE(expected == heard) << "first difference at " << diff << " of " << expected.size() << ": "
                                       << testing::PrintToString(Bytes(heard.begin() + static_cast<long>(diff) - 4, heard.begin() + static_cast<long>(diff) + 8))
                                       << " against "
                                       << testing::PrintToString(Bytes(expected.begin() + static_cast<long>(diff) - 4, expected.begin() + static_cast<long>(diff) + 8));
    }
}

// A device whose hardware stops, or whose position makes no sense: the track
// ends as a lost device does (logged once, writes refused) or plays; either
// way every host call returns and nothing stays open. Hardware that reads on
// after the loss hears silence, not the buffer's audio round and round.
TEST_F(CyclicFaults, AHardwareThatStopsOrLiesNeverHangsTheHost) {
    struct Case {
        const char* name;
        std::function<void(sim::Pin&)> edit;
        bool lost;
        bool reads_on;  // the hardware goes on reading after the loss
    };
    const Case cases[] = {
        {"stops reading", [](sim::Pin& p) { p.stop_reading_after = 100000; }, true, false},
        {"a position beyond the buffer", [](sim::Pin& p) { p.position_fault = sim::PositionFault::BeyondBuffer; },
         true, true},
        // Backwards from the end meets the true position at every notification.
        {"a position going backwards, with notifications",
         [](sim::Pin& p) { p.position_fault = sim::PositionFault::Backwards; }, false, true},
        {"a position going backwards, looked at",
         [](sim::Pin& p) {
             p.position_fault = sim::PositionFault::Backwards;
             p.notifications = false;
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseDevice([&](sim::Pin& pin) {
            MakeCyclic(pin);
            c.edit(pin);
        });
        Initialise();
        ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
        // The host writes what the plug-in takes, for as long as the track
        // lasts, then closes.
        const Bytes block = Audio(2304, 12);
        size_t written = 0;
        ASSERT_TRUE(test::WaitUntil([&] {
            if (m_record->CanWrite() >= 2304 && m_record->Write(reinterpret_cast<const char*>(block.data()), 2304) == 0) {
                written += 2304;
            }
            return written >= 600000 || LogHas("Device lost: the render pin ");
        }));
        if (c.lost) {
            EXPECT_TRUE(test::WaitUntil([&] { return LogHas("Device lost: the render pin "); }));
            EXPECT_EQ(0, m_record->CanWrite());
            EXPECT_EQ(1, m_record->Write(reinterpret_cast<const char*>(block.data()), 2304));
        }
        if (c.lost && c.reads_on) {
            // Two buffers more: the second one heard is silence throughout.
            const size_t lost_at = Pins().back().consumed.size();
            const size_t size = Pins().back().buffer_size;
            ASSERT_TRUE(test::WaitUntil([&] { return Pins().back().consumed.size() >= lost_at + 2 * size; }));
            const Bytes heard = Pins().back().consumed;
            EXPECT_EQ(size, static_cast<size_t>(std::count(heard.end() - static_cast<long>(size), heard.end(), 0)));
        }
        m_record->Close();
        EXPECT_TRUE(AllPinsClosed());
        EXPECT_LE(Count(Log(), "Device lost: "), 1u);
        Restart();
    }
}

}  // namespace
}  // namespace streamtest
