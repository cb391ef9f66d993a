// The engine's own view of opening and streaming: the formats it offers,
// the sleep step's wake-up guard, the gapless stop's second look, and an
// open whose packets cannot be had.
#include <gtest/gtest.h>
#include <sim/machine.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "engine/probe.h"
#include "frame/settings.h"
#include "ks/irptgt.h"
#include "support/request_bounds.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

TEST(EngineFormats, OffersFollowTheHostsRateChannelsAndBits) {
    const struct {
        int rate, channels, bits;
        WORD container, block;
        DWORD perSecond, mask;
    } rows[] = {
        {44100, 2, 16, 16, 4, 176400, 0x3},  {22050, 1, 12, 16, 2, 44100, 0x4},
        {48000, 8, 16, 16, 16, 768000, 0x3F}, {48000, 3, 8, 8, 3, 144000, 0x7},
        {48000, 4, 8, 8, 4, 192000, 0x33},   {48000, 5, 8, 8, 5, 240000, 0x37},
        {96000, 7, 32, 32, 28, 2688000, 0x3F},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.rate << "/" << r.channels << "/" << r.bits);
        WAVEFORMATEXTENSIBLE format;
        ASSERT_TRUE(KSCore::MakeExtensibleFormat(&format, r.rate, r.channels, r.bits));
        EXPECT_EQ(WAVE_FORMAT_EXTENSIBLE, format.Format.wFormatTag);
        EXPECT_EQ(r.container, format.Format.wBitsPerSample);
        EXPECT_EQ(r.block, format.Format.nBlockAlign);
        EXPECT_EQ(r.perSecond, format.Format.nAvgBytesPerSec);
        EXPECT_EQ(22, format.Format.cbSize);
        EXPECT_EQ(r.bits, format.Samples.wValidBitsPerSample);
        EXPECT_EQ(r.mask, format.dwChannelMask);

        WAVEFORMATEXTENSIBLE plain;
        KSCore::MakePlainFormat(&plain, &format);
        EXPECT_EQ(WAVE_FORMAT_PCM, plain.Format.wFormatTag);
        EXPECT_EQ(r.block, plain.Format.nBlockAlign);
        EXPECT_EQ(0, plain.Format.cbSize);
        // Nothing after the WAVEFORMATEX part survives.
        const std::vector<BYTE> tail(reinterpret_cast<BYTE*>(&plain) + sizeof(WAVEFORMATEX),
                                     reinterpret_cast<BYTE*>(&plain) + sizeof(plain));
        EXPECT_EQ(std::vector<BYTE>(tail.size(), 0), tail);
    }
    // 24 bits travel packed in the plain format.
    WAVEFORMATEXTENSIBLE wide = TestFormat(44100, 2, 24), plain;
    KSCore::MakePlainFormat(&plain, &wide);
    EXPECT_EQ(24, plain.Format.wBitsPerSample);
    EXPECT_EQ(6, plain.Format.nBlockAlign);
    EXPECT_EQ(264600u, plain.Format.nAvgBytesPerSec);

    WAVEFORMATEXTENSIBLE none;
    for (const auto& bad : {std::vector<int>{0, 2, 16}, {44100, 0, 16}, {44100, 2, 0}, {-1, 2, 16},
                            {0x7FFFFFFF, 2, 16}, {44100, 65536, 8}, {44100, 2, 70000}}) {
        EXPECT_FALSE(KSCore::MakeExtensibleFormat(&none, bad[0], bad[1], bad[2])) << bad[0] << " " << bad[1];
    }
}

class EngineOutput : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        sim::SetHostExecutablePath(m_dir.File("host.exe"));
        m_settings = std::make_unique<PluginSettings>();
    }
    void TearDown() override {
        KSCore::s_pfnBeforeSleepLock = nullptr;
        KSCore::s_pfnInSleepLock = nullptr;
        sim::Reset();
    }
    static size_t Played() {
        size_t cb = 0;
        for (const sim::PinInstanceRecord& pin : sim::PinInstances()) cb += pin.consumed.size();
        return cb;
    }

    test::TempDir m_dir;
    std::unique_ptr<PluginSettings> m_settings;
};

std::atomic<int> g_nLateWrites{0};

TEST_F(EngineOutput, AWriteBetweenTheSleepTestAndTheWakeLockIsNotLost) {
    KSCore core(nullptr, nullptr, m_settings.get());
    ASSERT_EQ(1000, core.Start(44100, 2, 16));
    // The first time the thread is about to sleep on an empty ring, a packet
    // arrives; nothing else will ever wake it.
    g_nLateWrites = 1;
    KSCore::s_pfnBeforeSleepLock = [](KSCore* pCore) {
        if (g_nLateWrites.exchange(0) == 1) {
            static const std::vector<char> packet(8192, 5);
            // The test's own write may still be on its way out.
            test::WaitUntil([&] { return pCore->Write(packet.data(), 8192) == 0; });
        }
    };
    const std::vector<char> first(8192, 4);
    ASSERT_EQ(0, core.Write(first.data(), 8192));
    EXPECT_TRUE(test::WaitUntil([] { return Played() == 16384; })) << Played();
    KSCore::s_pfnBeforeSleepLock = nullptr;
    core.End();
}

// A write's wake takes the wake lock: one that lands while the thread, under
// that lock, has decided to sleep waits until the thread has reset the event,
// and its signal then wakes the thread. Without the lock the reset would
// swallow the signal and the data would stay in the ring.
std::atomic<KSCore*> g_pLateCore{nullptr};
std::atomic<int> g_nLateWriterState{0};  // 0 idle, 1 asked to write, 2 written

TEST_F(EngineOutput, AWriteWhileTheThreadGoesToSleepWakesIt) {
    KSCore core(nullptr, nullptr, m_settings.get());
    ASSERT_EQ(1000, core.Start(44100, 2, 16));
    g_pLateCore = &core;
    g_nLateWriterState = 0;
    std::thread writer([] {
        ASSERT_TRUE(test::WaitUntil([] { return g_nLateWriterState.load() == 1; }));
        static const std::vector<char> packet(8192, 6);
        test::WaitUntil([] { return g_pLateCore.load()->Write(packet.data(), 8192) == 0; });
        g_nLateWriterState = 2;
    });
    KSCore::s_pfnInSleepLock = [](KSCore*) {
        int expected = 0;
        if (!g_nLateWriterState.compare_exchange_strong(expected, 1)) return;
        // The write cannot finish while this thread holds the wake lock; give
        // it the time it would need if it could.
        test::WaitUntil([] { return g_nLateWriterState.load() == 2; }, std::chrono::milliseconds(200));
    };
    const std::vector<char> first(8192, 4);
    ASSERT_EQ(0, core.Write(first.data(), 8192));
    EXPECT_TRUE(test::WaitUntil([] { return Played() == 16384; })) << Played();
    writer.join();
    KSCore::s_pfnInSleepLock = nullptr;
    core.End();
}

// In gapless mode the output waits for the next track after the ring ran dry
// with no track open: 200 ms later the next start still continues the pin,
// on packets and on a cyclic buffer alike.
TEST_F(EngineOutput, AStartWithinTheGraceTimeContinuesThePin) {
    for (const bool cyclic : {false, true}) {
        SCOPED_TRACE(cyclic ? "cyclic buffer" : "packets");
        sim::Reset();
        // The default machine's second device streams through a cyclic buffer.
        const std::string path = sim::DefaultMachine().devices[cyclic ? 1 : 0].path;
        snprintf(m_settings->output_device, sizeof(m_settings->output_device), "%s", path.c_str());
        m_settings->gapless_enabled = 1;
        KSCore core(nullptr, nullptr, m_settings.get());
        ASSERT_EQ(1000, core.Start(44100, 2, 16));
        const std::vector<char> audio(12000, 3);
        ASSERT_EQ(0, core.Write(audio.data(), 12000));
        core.End();
        ASSERT_TRUE(test::WaitUntil([&] { return KSCoreProbe::DryTick(core) != 0; }));
        const DWORD dwDry = KSCoreProbe::DryTick(core);
        ASSERT_TRUE(test::WaitUntil([&] { return GetTickCount() - dwDry >= 200; }));
        ASSERT_EQ(1u, sim::PinInstances().size());
        EXPECT_EQ(cyclic, sim::PinInstances()[0].cyclic);
        EXPECT_TRUE(sim::PinInstances()[0].open);
        EXPECT_EQ(1000, core.Start(44100, 2, 16));
        EXPECT_EQ(1u, sim::PinInstances().size());
        EXPECT_EQ(1, KSCoreProbe::Mode(core));
        ASSERT_EQ(0, core.Write(audio.data(), 12000));
        core.End(1);
        EXPECT_EQ(1u, sim::PinInstances().size());
        if (!cyclic) {
            EXPECT_EQ(24000u, Played());
        }
    }
}

// A driver that never completes a request the open needs: the open gives it
// up after its bound (shortened here) and fails; the packet pin's state
// request and the cyclic pin's buffer alike.
TEST_F(EngineOutput, AnOpenWhoseDriverNeverAnswersFailsInTime) {
    const test::ShortRequestBounds bounds;
    const struct Case {
        const char* name;
        int device;  // of the default machine
        GUID set;
        ULONG id;
    } cases[] = {
        {"packets: the state", 0, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE},
        {"cyclic buffer: the buffer", 1, KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Machine machine = sim::DefaultMachine();
        sim::PropertyRule rule;
        rule.set = c.set;
        rule.id = c.id;
        rule.never_complete = true;
        machine.devices[static_cast<size_t>(c.device)].pins[0].rules.push_back(rule);
        sim::SetMachine(machine);
        snprintf(m_settings->output_device, sizeof(m_settings->output_device), "%s",
                 machine.devices[static_cast<size_t>(c.device)].path.c_str());
        {
            KSCore core(nullptr, nullptr, m_settings.get());
            EXPECT_EQ(-1, core.Start(44100, 2, 16));
            EXPECT_EQ(0, core.CanWrite());
        }
        const std::vector<sim::PinInstanceRecord> pins = sim::PinInstances();
        ASSERT_FALSE(pins.empty());
        EXPECT_FALSE(pins.back().open);
        const std::vector<KSSTATE>& states = pins.back().states;
        EXPECT_EQ(states.end(), std::find(states.begin(), states.end(), KSSTATE_RUN));  // it never ran
    }
}

TEST_F(EngineOutput, TheGaplessStopLooksAgainAfterTakingTheLock) {
    m_settings->gapless_enabled = 1;
    KSCore core(nullptr, nullptr, m_settings.get());
    ASSERT_EQ(1000, core.Start(44100, 2, 16));
    const std::vector<char> audio(12000, 3);
    ASSERT_EQ(0, core.Write(audio.data(), 12000));
    core.End();  // the ring runs dry with no track open
    ASSERT_TRUE(test::WaitUntil([&] { return KSCoreProbe::DryTick(core) != 0; }));
    // A host thread holds the control lock while the thread wants to stop,
    // and continues the stream with a new track before it lets go.
    EnterCriticalSection(KSCoreProbe::ControlLock(core));
    const DWORD dwDry = KSCoreProbe::DryTick(core);
    ASSERT_TRUE(test::WaitUntil([&] { return GetTickCount() - dwDry > 700; }));
    EXPECT_EQ(1000, core.Start(44100, 2, 16));
    LeaveCriticalSection(KSCoreProbe::ControlLock(core));

    ASSERT_TRUE(test::WaitUntil([] { return Played() == 12000; }));
    EXPECT_EQ(0, core.Write(audio.data(), 12000));  // still open for the new track
    ASSERT_TRUE(test::WaitUntil([] { return Played() >= 16384; }));
    ASSERT_EQ(1u, sim::PinInstances().size());
    EXPECT_TRUE(sim::PinInstances()[0].open);
    core.End(1);
    EXPECT_EQ(24000u, Played());
}

TEST_F(EngineOutput, PacketsThatCannotBeAllocatedFailTheOpen) {
    KSCore core(nullptr, nullptr, m_settings.get());
    m_settings->output_buffer_size = 512 << 20;  // eight of them exceed what a packet block may take
    EXPECT_EQ(-1, core.Start(44100, 2, 16));
    EXPECT_EQ(0, core.CanWrite());
    EXPECT_TRUE(sim::PinInstances().empty());
    // With sizes that can be had, the same engine opens.
    m_settings->output_buffer_size = 8192;
    EXPECT_EQ(1000, core.Start(44100, 2, 16));
    core.End();
}

}  // namespace
