// Devices and hosts that misbehave: refused formats and states, writes that
// fail or never complete, bad arguments, settings that would never play.
// Every call returns, and the log says why.
#include <climits>

#include "stream_host.h"

namespace streamtest {
namespace {

using Faults = StreamHost;

// Writes as much as the plug-in takes, one packet at a time, until it takes
// nothing more for a while; returns the bytes taken.
size_t WriteUntilRefused(test::HostModuleRecord* record, size_t limit) {
    const Bytes block = Pattern(8192, 21);
    size_t taken = 0;
    while (taken < limit) {
        if (!test::WaitUntil([&] { return record->CanWrite() >= 8192; }, std::chrono::milliseconds(500))) break;
        if (record->Write(reinterpret_cast<const char*>(block.data()), 8192) != 0) break;
        taken += 8192;
    }
    return taken;
}

TEST_F(Faults, ADeviceThatStopsTakingPacketsStopsTheHostToo) {
    UseDevice([](sim::Pin& pin) { pin.fail_writes_after = 3; });
    Initialise();
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    // The host gets no further than the ring and the packets after the loss.
    const size_t taken = WriteUntilRefused(m_record, 10u << 20);
    EXPECT_LE(taken, 3u * 8192 + 65536 + 8 * 8192);
    EXPECT_EQ(0, m_record->CanWrite());
    const char pcm[4] = {};
    EXPECT_EQ(1, m_record->Write(pcm, 4));
    // An immediate device frees each packet at once, so packet 0 takes every write.
    EXPECT_TRUE(LogHas("KS Packet write failed (buffer 0)\r\n"));
    EXPECT_TRUE(LogHas("Device lost: the render pin refused a packet"));
    m_record->Close();  // returns at once: nothing is waited for
    const sim::PinInstanceRecord lost = Pins().back();
    EXPECT_FALSE(lost.open);
    EXPECT_EQ(3u * 8192, lost.consumed.size());

    // The next open finds the device again and plays.
    const Bytes track = Pattern(20000, 22);
    PlayTrack(44100, 2, 16, track);
    EXPECT_TRUE(track == Pins().back().consumed);
}

TEST_F(Faults, AnUnpluggedDeviceEndsTheTrackAndAReplugGetsItBack) {
    UseDevice([](sim::Pin& pin) { pin.unplug_after_writes = 5; });
    Initialise();
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    const size_t taken = WriteUntilRefused(m_record, 10u << 20);
    EXPECT_LE(taken, 5u * 8192 + 65536 + 8 * 8192);
    EXPECT_TRUE(LogHas("Device lost: the render pin"));
    EXPECT_EQ(0, m_record->CanWrite());
    m_record->Close();
    EXPECT_EQ(5u * 8192, Played().size());

    // Gone: the next open enumerates afresh and finds nothing.
    EXPECT_EQ(-1, m_record->Open(44100, 2, 16, 0, 0));
    ASSERT_EQ(2u, sim::MessageBoxes().size());
    EXPECT_EQ("CKsEnumFilters::EnumFilters failed", sim::MessageBoxes()[0].text);
    EXPECT_EQ("Could not find suitable output filter", sim::MessageBoxes()[1].text);
    // Back again: the open after that plays on it.
    ASSERT_TRUE(sim::PlugDevice(sim::DefaultMachine().devices[0].path));
    const Bytes track = Pattern(30000, 27);
    PlayTrack(44100, 2, 16, track);
    EXPECT_TRUE(track == Pins().back().consumed);
    EXPECT_EQ(2u, sim::MessageBoxes().size());
}

// Another program (or Windows' own audio engine) holds the device: the open
// says so in one box and the log gives the counts; no pin is asked for.
TEST_F(Faults, ADeviceInUseElsewhereIsToldOncePerOpen) {
    const char kInUse[] =
        "The output device is in use by another program. Close that program, or choose another device in the "
        "settings.";
    const struct Case {
        const char* name;
        ULONG possible, global, elsewhere;
        DWORD busy_error;
        const char* counts;
        bool cyclic;  // a WaveRT pin, created for its cyclic buffer
    } cases[] = {
        {"its one instance", 1, 1, 1, ERROR_ACCESS_DENIED,
         "pin 0 has 1 of 1 instances taken, 1 of 1 over all its filters", false},
        {"every instance, another error", 2, 4, 2, ERROR_BUSY,
         "pin 0 has 2 of 2 instances taken, 2 of 4 over all its filters", false},
        {"over all filters only", 3, 1, 1, ERROR_ACCESS_DENIED,
         "pin 0 has 1 of 3 instances taken, 1 of 1 over all its filters", false},
        {"a cyclic-buffer pin", 1, 1, 1, ERROR_ACCESS_DENIED,
         "pin 0 has 1 of 1 instances taken, 1 of 1 over all its filters", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseDevice([&](sim::Pin& pin) {
            pin.possible_instances = c.possible;
            pin.global_possible_instances = c.global;
            pin.in_use_elsewhere = c.elsewhere;
            pin.busy_error = c.busy_error;
            if (c.cyclic) {
                pin.streaming = sim::Streaming::Cyclic;
                pin.interfaces = {{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING, 0}};
            }
        });
        sim::ClearMessageBoxes();
        Initialise();
        EXPECT_EQ(-1, m_record->Open(44100, 2, 16, 0, 0));
        ASSERT_EQ(1u, sim::MessageBoxes().size());
        EXPECT_EQ(kInUse, sim::MessageBoxes()[0].text);
        EXPECT_EQ("Error!", sim::MessageBoxes()[0].caption);
        EXPECT_EQ(m_hMain, sim::MessageBoxes()[0].owner);
        EXPECT_TRUE(LogHas(std::string("OpenOutput - the device is in use: ") + c.counts + "\r\n")) << Log();
        EXPECT_TRUE(Pins().empty());
        EXPECT_EQ(0, m_record->CanWrite());
        // One box for each open.
        EXPECT_EQ(-1, m_record->Open(44100, 2, 16, 0, 0));
        EXPECT_EQ(2u, sim::MessageBoxes().size());
        Quit();
    }
}

TEST_F(Faults, ADeviceThisHostHoldsIsInUseUntilItLetsGo) {
    Initialise();
    // The host holds the pin's one instance itself, as another program would.
    const std::string path = sim::DefaultMachine().devices[0].path;
    HANDLE filter = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, filter);
    HMODULE ksuser = LoadLibraryA("ksuser.dll");
    auto create = reinterpret_cast<DWORD(WINAPI*)(HANDLE, PKSPIN_CONNECT, ACCESS_MASK, PHANDLE)>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(ksuser, "KsCreatePin")));
    ASSERT_NE(nullptr, create);
    struct alignas(8) {
        KSPIN_CONNECT connect;
        KSDATAFORMAT format;
        WAVEFORMATEX wave;
    } block = {};
    block.connect.Interface.Set = KSINTERFACESETID_Standard;
    block.connect.Medium.Set = KSMEDIUMSETID_Standard;
    block.format.FormatSize = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);
    block.format.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    block.format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    block.format.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    block.wave = {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    HANDLE held = nullptr;
    ASSERT_EQ(DWORD{ERROR_SUCCESS}, create(filter, &block.connect, GENERIC_WRITE, &held));

    EXPECT_EQ(-1, m_record->Open(44100, 2, 16, 0, 0));
    ASSERT_EQ(1u, sim::MessageBoxes().size());
    EXPECT_EQ(1u, Pins().size());  // the host's own
    CloseHandle(held);
    CloseHandle(filter);
    FreeLibrary(ksuser);
    const Bytes track = Pattern(20000, 29);
    PlayTrack(44100, 2, 16, track);
    EXPECT_TRUE(track == Pins().back().consumed);
    EXPECT_EQ(1u, sim::MessageBoxes().size());
}

// A driver that never completes a request the enumeration makes: Init gives
// it up after its bound and the device still plays. (Its 2 s are this test's.)
TEST_F(Faults, APropertyRequestTheDriverNeverCompletesHoldsNothing) {
    UseDevice([](sim::Pin& pin) {
        sim::PropertyRule rule;
        rule.set = KSPROPSETID_Pin;
        rule.id = KSPROPERTY_PIN_NAME;
        rule.never_complete = true;
        pin.rules.push_back(rule);
    });
    Initialise();
    EXPECT_TRUE(LogHas("SyncIoctl - the driver did not complete a request (control code 0x2f0003) within 2000 ms; "
                       "cancelling it\r\n"))
        << Log();
    EXPECT_FALSE(LogHas("its memory stays reserved"));  // the cancellation reached it
    const Bytes track = Pattern(20000, 30);
    PlayTrack(44100, 2, 16, track);
    EXPECT_TRUE(track == Pins().back().consumed);
}

TEST_F(Faults, AStaleDeviceListIsEnumeratedAgainByTheOpen) {
    Initialise();  // enumerates the device and opens it
    // The device is switched off and on: the handles of the list are dead.
    const std::string path = sim::DefaultMachine().devices[0].path;
    ASSERT_TRUE(sim::UnplugDevice(path));
    ASSERT_TRUE(sim::PlugDevice(path));
    const Bytes track = Pattern(40000, 28);
    PlayTrack(44100, 2, 16, track);
    EXPECT_TRUE(track == Played());
    EXPECT_TRUE(sim::MessageBoxes().empty());
    EXPECT_TRUE(LogHas("StartInternal - enumerating the devices again\r\n"));
}

TEST_F(Faults, AResumeTheDeviceRefusesLeavesTheOutputPaused) {
    Initialise();
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    EXPECT_EQ(0, m_record->Pause(1));
    ASSERT_TRUE(sim::UnplugDevice(sim::DefaultMachine().devices[0].path));
    EXPECT_EQ(1, m_record->Pause(0));
    EXPECT_EQ(1, m_record->Pause(0));  // still paused
    EXPECT_TRUE(LogHas("Pause - the device refused KSSTATE_RUN; the output stays paused\r\n"));
    m_record->Close();
    EXPECT_FALSE(Pins().back().open);
}

TEST_F(Faults, AFailedWriteLeavesItsPacketFree) {
    // Two packets: the first plays, the second's write fails.
    UseDevice([](sim::Pin& pin) { pin.fail_writes_after = 1; });
    Initialise();
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    ASSERT_TRUE(HostWrite(Pattern(16384, 23)));
    // Everything handed over is back: the playing query can say so.
    ASSERT_TRUE(test::WaitUntil([&] { return m_record->IsPlaying() == 1; }));
    m_record->Close();
    EXPECT_FALSE(LogHas("did not return its packets"));
}

TEST_F(Faults, ADeviceThatNeverCompletesCannotHoldTheHost) {
    UseDevice([](sim::Pin& pin) { pin.never_complete_writes = true; });
    Initialise("logging_enabled=1\r\ninput_buffer_size=16384\r\noutput_buffer_cnt=2\r\n");
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    ASSERT_TRUE(HostWrite(Pattern(30000, 24)));
    std::atomic<bool> closed{false};
    std::thread host([&] {
        m_record->Close();
        closed = true;
    });
    ASSERT_TRUE(test::WaitUntil([&] { return closed.load(); }));
    host.join();
    EXPECT_TRUE(LogHas("EndInternal - the device took no audio for"));
    EXPECT_FALSE(LogHas("the player thread did not finish its pass"));
    const sim::PinInstanceRecord pin = Pins().back();
    EXPECT_FALSE(pin.open);
    EXPECT_EQ(0u, pin.pending);
    EXPECT_TRUE(pin.consumed.empty());
    // The engine is still good for the next track and for quit.
    UseDevice([](sim::Pin&) {});
    m_record->Quit();
    m_initialised = false;
    EXPECT_FALSE(LogHas("KSCore left allocated"));
    Initialise();
    const Bytes track = Pattern(9000, 25);
    PlayTrack(44100, 2, 16, track);
    EXPECT_TRUE(track == Pins().back().consumed);
}

TEST_F(Faults, AFormatNoPinTakesFailsQuietlyAndKeepsTheDeviceList) {
    UseDevice([](sim::Pin& pin) {
        pin.accepts_extensible = false;
        pin.accepts_plain = false;
    });
    Initialise();
    EXPECT_EQ(-1, m_record->Open(44100, 2, 16, 0, 0));
    EXPECT_TRUE(sim::MessageBoxes().empty());
    EXPECT_TRUE(Pins().empty());
    EXPECT_TRUE(LogHas("(first attempt)"));
    EXPECT_TRUE(LogHas("(2nd attempt)"));
    EXPECT_EQ(0, m_record->CanWrite());
}

TEST_F(Faults, ARefusedRunClosesThePinAndTheNextTrackDoesNotContinueIntoIt) {
    UseDevice([](sim::Pin& pin) {
        sim::PropertyRule refuse;
        refuse.set = KSPROPSETID_Connection;
        refuse.id = KSPROPERTY_CONNECTION_STATE;
        refuse.fail_error = ERROR_GEN_FAILURE;
        pin.rules.push_back(refuse);
    });
    Initialise("logging_enabled=1\r\ngapless_enabled=1\r\n");
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(-1, m_record->Open(44100, 2, 16, 0, 0));
        EXPECT_EQ(static_cast<size_t>(attempt + 1), Pins().size());
        EXPECT_FALSE(Pins().back().open);
        EXPECT_EQ(0, m_record->CanWrite());
    }
    EXPECT_TRUE(LogHas("StartInternal - the device refused KSSTATE_RUN; closing the output\r\n"));
}

TEST_F(Faults, ArgumentsThatMakeNoFormatTouchNoDevice) {
    Initialise();
    const struct {
        int rate, channels, bits;
    } cases[] = {{0, 2, 16},     {44100, 0, 16},      {44100, 2, 0},       {-44100, 2, 16},
                 {44100, -2, 16}, {44100, 2, -16},    {INT_MAX, 8, 32},    {44100, 70000, 16},
                 {44100, 2, INT_MAX}, {200000000, 8, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " " << c.channels << " " << c.bits);
        EXPECT_EQ(-1, m_record->Open(c.rate, c.channels, c.bits, 0, 0));
        EXPECT_EQ(0, m_record->CanWrite());
    }
    EXPECT_TRUE(Pins().empty());
    EXPECT_TRUE(sim::MessageBoxes().empty());

    // Bit depths the engine does not play are told, before any device.
    EXPECT_EQ(-1, m_record->Open(44100, 2, 20, 0, 0));
    EXPECT_EQ(-1, m_record->Open(44100, 6, 24, 0, 0));
    const std::vector<sim::MessageBoxRecord> boxes = sim::MessageBoxes();
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ("20 bit audio is not currently supported", boxes[0].text);
    EXPECT_EQ("Only 1 or 2 channels is supported for 24 bit playback.", boxes[1].text);
    for (const sim::MessageBoxRecord& box : boxes) {
        EXPECT_EQ("Error!", box.caption);
        EXPECT_EQ(m_hMain, box.owner);
        EXPECT_EQ(static_cast<UINT>(MB_OK), box.flags);
    }
    EXPECT_TRUE(Pins().empty());
}

TEST_F(Faults, AWriteTooLargeToWidenIsRefused) {
    Initialise();
    ASSERT_EQ(1000, m_record->Open(44100, 2, 24, 0, 0));
    const char pcm[6] = {};
    // (count / 3) * 4 would not fit 32 bits: refused before a byte is read.
    EXPECT_EQ(1, m_record->Write(pcm, INT_MAX));
    EXPECT_EQ(0, m_record->Write(pcm, 6));
    m_record->Close();
    EXPECT_EQ(8u, Pins().back().consumed.size());
}

TEST_F(Faults, ARingSmallerThanAPacketIsEnlargedAndPlays) {
    Initialise("logging_enabled=1\r\ninput_buffer_size=4096\r\noutput_buffer_size=8192\r\n");
    for (int bits : {16, 24}) {
        SCOPED_TRACE(bits);
        const Bytes track = Pattern(60000, 26);
        PlayTrack(44100, 2, bits, track, 3456);
        EXPECT_TRUE((bits == 24 ? Widen24(track) : track) == Pins().back().consumed);
    }
    EXPECT_TRUE(LogHas("OpenOutput - an input buffer of 4096 bytes cannot take a packet of 8192 bytes; using 16384 bytes"));
    EXPECT_TRUE(LogHas("using 22528 bytes"));  // 24-bit: two packets of 10920 ring bytes
}

TEST_F(Faults, MessageBoxesAreShownWithoutTheControlLock) {
    Initialise();
    // While the box is up another host thread can still pause: the control
    // lock is free.
    std::atomic<bool> paused{false};
    std::thread other;
    bool answered = false;
    sim::SetMessageBoxHook([&](const sim::MessageBoxRecord&) {
        other = std::thread([&] {
            m_record->Pause(1);
            paused = true;
        });
        answered = test::WaitUntil([&] { return paused.load(); }, std::chrono::milliseconds(3000));
    });
    EXPECT_EQ(-1, m_record->Open(44100, 2, 20, 0, 0));
    if (other.joinable()) other.join();
    EXPECT_TRUE(answered);
    sim::SetMessageBoxHook(nullptr);
}

}  // namespace
}  // namespace streamtest
