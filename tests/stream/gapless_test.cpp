// Gapless continuation, the player thread's own stop, pause and resume, and
// the software volume, all as the device receives them.
#include "stream_host.h"

namespace streamtest {
namespace {

using Gapless = StreamHost;
using PauseResume = StreamHost;
using Volume = StreamHost;

const char kGapless[] = "logging_enabled=1\r\ngapless_enabled=1\r\n";
const std::vector<KSSTATE> kRunThenEnd = {KSSTATE_RUN, KSSTATE_PAUSE, KSSTATE_STOP, KSSTATE_STOP};

TEST_F(Gapless, TwoTracksOfOneFormatAreOneStreamOnOnePin) {
    Initialise(kGapless);
    const Bytes first = Pattern(100002, 1);  // leaves a partly filled packet behind
    const Bytes second = Pattern(77778, 2);
    PlayTrack(44100, 2, 16, first);
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    EXPECT_EQ(0, m_record->GetOutputTime());
    ASSERT_TRUE(HostWrite(second));
    m_record->Close();

    // With no track open the thread ends the output once the ring runs dry.
    ASSERT_TRUE(test::WaitUntil([] { return AllPinsClosed(); }));
    const std::vector<sim::PinInstanceRecord> pins = Pins();
    ASSERT_EQ(1u, pins.size());
    EXPECT_TRUE(Join(first, second) == pins[0].consumed) << pins[0].consumed.size();
    EXPECT_EQ(kRunThenEnd, pins[0].states);
    EXPECT_TRUE(LogHas("Gapless mode buffer underrun - Player Thread is stopping KS player\r\nEnd(force=1)\r\n"));
}

TEST_F(Gapless, AnotherFormatPlaysTheFirstTrackOutThenOpensANewPin) {
    Initialise(kGapless);
    const Bytes first = Pattern(60002, 3);
    const Bytes second = Pattern(50000, 4);
    PlayTrack(44100, 2, 16, first);
    PlayTrack(48000, 2, 16, second);
    ASSERT_TRUE(test::WaitUntil([] { return AllPinsClosed(); }));
    const std::vector<sim::PinInstanceRecord> pins = Pins();
    ASSERT_EQ(2u, pins.size());
    EXPECT_TRUE(first == pins[0].consumed);
    EXPECT_TRUE(second == pins[1].consumed);
    EXPECT_EQ(kRunThenEnd, pins[0].states);
    EXPECT_TRUE(LogHas("StartInternal - Forcing End\r\nEnd(force=1)\r\nEndInternal() - mode=1 force=1\r\n"));
}

TEST_F(Gapless, ACloseAfterTheRingRanDryStillEndsTheOutputWithItsLastPacket) {
    Initialise(kGapless);
    const Bytes track = Pattern(5000, 5);  // less than one packet
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    ASSERT_TRUE(HostWrite(track));
    // The bytes sit in the packet being filled; the thread sleeps.
    ASSERT_TRUE(test::WaitUntil([&] { return m_record->IsPlaying() == 1; }));
    m_record->Close();
    ASSERT_TRUE(test::WaitUntil([] { return AllPinsClosed(); }));
    EXPECT_TRUE(track == Pins().back().consumed);
}

TEST_F(Gapless, TheNextTracksTimeStartsWithItsOwnFirstByte) {
    UseDevice([](sim::Pin& pin) { pin.clock = sim::Clock::Virtual; });
    Initialise(kGapless);
    // Eight packets wait with the device; 12288 bytes of the first track are
    // still in the ring when the second one opens.
    const Bytes first = Pattern(8 * 8192 + 12288, 6);
    PlayTrack(44100, 2, 16, first);
    ASSERT_TRUE(test::WaitUntil([] { return sim::PinInstances().back().writes == 8; }));
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    EXPECT_EQ(0, m_record->GetOutputTime());
    ASSERT_TRUE(HostWrite(Pattern(8192, 7)));

    // Two packets follow: the rest of the first track and 4096 bytes of the
    // second. Only those 4096 bytes are the second track's time.
    sim::AdvanceVirtualClock(500);
    ASSERT_TRUE(test::WaitUntil([] { return sim::PinInstances().back().writes == 10; }));
    EXPECT_EQ(4096 * 1000 / 176400, m_record->GetOutputTime());
    ASSERT_TRUE(WhilePlaying([&] { m_record->Close(); }));
    ASSERT_TRUE(WhilePlaying([] { ASSERT_TRUE(test::WaitUntil([] { return AllPinsClosed(); })); }));
    EXPECT_TRUE(Join(first, Pattern(8192, 7)) == Played());
    EXPECT_EQ(1u, Pins().size());
}

// A lost device's pin is never continued: the next track of the same
// format opens afresh, and plays once the device is back.
TEST_F(Gapless, ALostDeviceIsNotContinuedByTheNextTrack) {
    UseDevice([](sim::Pin& pin) { pin.unplug_after_writes = 3; });
    Initialise(kGapless);
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    const Bytes first = Pattern(20 * 8192, 17);
    // The host writes until the plug-in takes nothing more: the fourth
    // packet's write found the device gone.
    for (size_t at = 0; at < first.size() &&
                        test::WaitUntil([&] { return m_record->CanWrite() >= 8192; }, std::chrono::milliseconds(200));
         at += 8192) {
        if (m_record->Write(reinterpret_cast<const char*>(first.data() + at), 8192) != 0) break;
    }
    ASSERT_TRUE(LogHas("Device lost"));
    // The next track at once, before the thread could end the output.
    EXPECT_EQ(-1, m_record->Open(44100, 2, 16, 0, 0));
    EXPECT_FALSE(Pins().back().open);
    ASSERT_TRUE(sim::PlugDevice(sim::DefaultMachine().devices[0].path));
    const Bytes second = Pattern(30000, 18);
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    ASSERT_EQ(2u, Pins().size());
    ASSERT_TRUE(HostWrite(second));
    m_record->Close();
    Quit();  // the output plays out
    EXPECT_TRUE(second == Pins().back().consumed);
}

TEST_F(PauseResume, NothingIsHandedOverWhilePausedAndNothingIsLost) {
    UseDevice([](sim::Pin& pin) { pin.clock = sim::Clock::Virtual; });
    Initialise();
    const Bytes track = Pattern(120000, 8);
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    ASSERT_TRUE(HostWrite(Bytes(track.begin(), track.begin() + 40000)));
    ASSERT_TRUE(test::WaitUntil([] { return sim::PinInstances().back().writes == 4; }));

    EXPECT_EQ(0, m_record->Pause(1));
    EXPECT_EQ(1, m_record->Pause(1));  // asks the pin to pause once more
    const size_t writes = Pins().back().writes;
    // Writes still fill the ring; each wakes the thread for one pass.
    ASSERT_TRUE(HostWrite(Bytes(track.begin() + 40000, track.begin() + 80000)));
    sim::AdvanceVirtualClock(1000);  // a paused pin plays nothing
    EXPECT_EQ(writes, Pins().back().writes);
    EXPECT_TRUE(Pins().back().consumed.empty());

    EXPECT_EQ(1, m_record->Pause(0));
    ASSERT_TRUE(WhilePlaying([&] { ASSERT_TRUE(HostWrite(Bytes(track.begin() + 80000, track.end()))); }));
    ASSERT_TRUE(WhilePlaying([&] { m_record->Close(); }));
    const sim::PinInstanceRecord pin = Pins().back();
    EXPECT_TRUE(track == pin.consumed) << pin.consumed.size();
    EXPECT_EQ((std::vector<KSSTATE>{KSSTATE_RUN, KSSTATE_PAUSE, KSSTATE_PAUSE, KSSTATE_RUN, KSSTATE_PAUSE,
                                    KSSTATE_STOP, KSSTATE_STOP}),
              pin.states);
}

TEST_F(PauseResume, PausingASleepingThreadReturnsAtOnce) {
    Initialise();
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    ASSERT_TRUE(HostWrite(Pattern(100, 9)));
    ASSERT_TRUE(test::WaitUntil([&] { return m_record->IsPlaying() == 1; }));  // the thread sleeps
    EXPECT_EQ(0, m_record->Pause(1));
    EXPECT_FALSE(LogHas("Pause - the player thread did not answer"));
    EXPECT_EQ(1, m_record->Pause(0));
    m_record->Close();
    EXPECT_TRUE(Pattern(100, 9) == Pins().back().consumed);
}

TEST_F(PauseResume, CloseWhilePausedDropsTheBufferedAudio) {
    UseDevice([](sim::Pin& pin) { pin.clock = sim::Clock::Virtual; });
    Initialise();
    const Bytes track = Pattern(60000, 10);
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    ASSERT_TRUE(HostWrite(track));
    ASSERT_TRUE(test::WaitUntil([] { return sim::PinInstances().back().writes == 7; }));
    sim::AdvanceVirtualClock(100);  // 17640 bytes play
    EXPECT_EQ(0, m_record->Pause(1));
    m_record->Close();  // returns without the clock: nothing waits for the device

    const sim::PinInstanceRecord pin = Pins().back();
    EXPECT_FALSE(pin.open);
    EXPECT_TRUE(Bytes(track.begin(), track.begin() + 17640) == pin.consumed) << pin.consumed.size();
    EXPECT_EQ((std::vector<KSSTATE>{KSSTATE_RUN, KSSTATE_PAUSE, KSSTATE_PAUSE, KSSTATE_STOP, KSSTATE_STOP}),
              pin.states);
    EXPECT_EQ(1, m_record->Pause(0));  // closed: the flag stays as it was

    // The next track starts from an empty ring.
    const Bytes next = Pattern(30000, 11);
    ASSERT_TRUE(WhilePlaying([&] { PlayTrack(44100, 2, 16, next); }));
    EXPECT_TRUE(next == Pins().back().consumed);
}

// The packets an output hands over are its own: the next output takes them
// back free, and their cancelled writes are no failures of its pin.
TEST_F(PauseResume, TheNextOutputDoesNotCountTheCancelledPacketsOfTheLast) {
    UseDevice([](sim::Pin& pin) { pin.clock = sim::Clock::Virtual; });
    Initialise();
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    ASSERT_TRUE(HostWrite(Pattern(10 * 8192, 14)));
    ASSERT_TRUE(test::WaitUntil([] { return sim::PinInstances().back().writes == 8; }));
    EXPECT_EQ(0, m_record->Pause(1));
    m_record->Close();  // the stop hands every packet back cancelled
    ASSERT_EQ(8u, Pins().back().returned);

    const Bytes track = Pattern(12 * 8192, 15);
    ASSERT_TRUE(WhilePlaying([&] { PlayTrack(44100, 2, 16, track); }));
    ASSERT_EQ(2u, Pins().size());
    EXPECT_TRUE(track == Pins().back().consumed) << Pins().back().consumed.size();
    EXPECT_FALSE(LogHas("Device lost"));
}

TEST_F(PauseResume, PauseAndACloseWhilePausedDoNotWaitForADeviceThatHoldsEveryPacket) {
    // The device never frees a packet: its clock does not move.
    UseDevice([](sim::Pin& pin) { pin.clock = sim::Clock::Virtual; });
    Initialise();
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    ASSERT_TRUE(HostWrite(Pattern(10 * 8192, 13)));
    ASSERT_TRUE(test::WaitUntil([] { return sim::PinInstances().back().writes == 8; }));

    // The pass the abort event wakes answers the pause.
    EXPECT_EQ(0, m_record->Pause(1));
    EXPECT_FALSE(LogHas("Pause - the player thread did not answer"));
    // The close drops the audio: it waits neither for the thread's drain nor
    // for the device's packets.
    m_record->Close();
    EXPECT_FALSE(LogHas("EndInternal - the device took no audio"));
    EXPECT_FALSE(LogHas("did not return its packets"));
    const sim::PinInstanceRecord pin = Pins().back();
    EXPECT_FALSE(pin.open);
    EXPECT_TRUE(pin.consumed.empty());
    EXPECT_EQ(8u, pin.writes);
    EXPECT_EQ(8u, pin.returned);
    EXPECT_EQ((std::vector<KSSTATE>{KSSTATE_RUN, KSSTATE_PAUSE, KSSTATE_PAUSE, KSSTATE_STOP, KSSTATE_STOP}),
              pin.states);
}

// Samples of `width` bits, little-endian, as the host writes them.
Bytes Samples(int width, const std::vector<int32_t>& values) {
    Bytes bytes;
    for (int32_t v : values) {
        for (int b = 0; b < width / 8; ++b) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b)));
    }
    return bytes;
}

TEST_F(Volume, ScalingFollowsTheSampleWidth) {
    const struct {
        int bits;
        std::vector<int32_t> in, out;  // the device's container values
    } cases[] = {
        {8, {128, 255, 0, 129}, {128, 191, 64, 128}},
        {16, {1000, -1000, 1, -1}, {500, -500, 0, -1}},
        {32, {65536, -65536, 255, -255}, {32768, -32768, 0, -128}},
        {24, {256, -256, 1, -1}, {32768, -32768, 128, -128}},  // in 32-bit containers
    };
    Initialise("volume_enabled=1\r\nlogarithmic_volume=0\r\n");
    m_record->SetVolume(128);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        std::vector<int32_t> in, out;
        for (int i = 0; i < 512; ++i) {  // two channels, whole frames
            in.insert(in.end(), c.in.begin(), c.in.end());
            out.insert(out.end(), c.out.begin(), c.out.end());
        }
        PlayTrack(44100, 2, c.bits, Samples(c.bits, in));
        EXPECT_TRUE(Samples(c.bits == 24 ? 32 : c.bits, out) == Pins().back().consumed);
    }
}

TEST_F(Volume, UnityOffAndPackedSamplesAreBitExact) {
    const Bytes track = Pattern(30000, 12);
    for (const char* ini : {"volume_enabled=1\r\n", "volume_enabled=0\r\n"}) {
        SCOPED_TRACE(ini);
        Initialise(ini);
        m_record->SetVolume(std::string(ini) == "volume_enabled=1\r\n" ? 255 : 100);
        PlayTrack(44100, 2, 16, track);
        EXPECT_TRUE(track == Pins().back().consumed);
        Quit();
    }
    // The plain fallback's packed 24-bit samples are never scaled.
    UseDevice([](sim::Pin& pin) { pin.accepts_extensible = false; });
    Initialise("volume_enabled=1\r\n");
    m_record->SetVolume(100);
    PlayTrack(44100, 2, 24, track);
    EXPECT_TRUE(track == Pins().back().consumed);
}

}  // namespace
}  // namespace streamtest
