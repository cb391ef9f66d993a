// The input ring: writes, wrap-around, 24-bit widening, writable space, time.
#include <gtest/gtest.h>
#include <sim/control.h>

#include <memory>
#include <numeric>

#include "engine/probe.h"
#include "frame/settings.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

// Each test builds a fresh KSCore with no device behind it and opens it only through KSCoreProbe.
// TearDown closes it back to mode 0 with an empty ring before the core is destroyed.
class RingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The simulation is reset and given a host executable path inside this test's temporary
        // directory, so no simulated state carries over from an earlier test.
        sim::Reset();
        sim::SetHostExecutablePath(m_dir.File("host.exe"));
        m_settings = std::make_unique<PluginSettings>();
        m_core = std::make_unique<KSCore>(nullptr, nullptr, m_settings.get());
        ASSERT_TRUE(m_core->Constructed());
    }
    void TearDown() override {
        KSCoreProbe::CloseWithoutDevice(*m_core);
        m_core.reset();
    }
    void Open(int bits) { KSCoreProbe::OpenWithoutDevice(*m_core, TestFormat(44100, 2, bits)); }
    // A zero timeout checks the wake event's state without blocking the test.
    bool WakeSignalled() { return WaitForSingleObject(KSCoreProbe::WakeEvent(*m_core), 0) == WAIT_OBJECT_0; }
    // Byte i is (7 * i + seed) mod 256. With seed 1 that is 1, 8, 15, and so on; because 7 and 256
    // share no factor, any 256 consecutive bytes are all different, so a misplaced byte shows.
    static std::vector<char> Pattern(size_t n, int seed = 1) {
        std::vector<char> bytes(n);
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xFF);
        return bytes;
    }

    test::TempDir m_dir;
    std::unique_ptr<PluginSettings> m_settings;
    std::unique_ptr<KSCore> m_core;
};

// Mode 1 is the open state the probe sets. In modes 0 and 2 a write returns 1 and stores nothing,
// and the core reports no writable space and no playing.
TEST_F(RingTest, WritesAreRefusedUnlessTheOutputIsOpen) {
    const std::vector<char> bytes = Pattern(64);
    for (int mode : {0, 2}) {
        SCOPED_TRACE(mode);
        KSCoreProbe::SetMode(*m_core, mode);
        EXPECT_EQ(1, m_core->Write(bytes.data(), 64));
        EXPECT_EQ(0, m_core->CanWrite());
        EXPECT_EQ(0, m_core->IsPlaying());
        EXPECT_EQ(0, KSCoreProbe::Fill(*m_core));
    }
}

// Zero and negative lengths return 0 yet leave the fill, the write offset and the wake event as
// they were. The 64-byte write that follows shows the event was clear before it and is set by a
// real write.
TEST_F(RingTest, EmptyOrNegativeWritesStoreNothingAndDoNotWake) {
    Open(16);
    const std::vector<char> bytes = Pattern(64);
    EXPECT_EQ(0, m_core->Write(bytes.data(), 0));
    EXPECT_EQ(0, m_core->Write(bytes.data(), -1));
    EXPECT_EQ(0, m_core->Write(bytes.data(), INT32_MIN));
    EXPECT_EQ(0, KSCoreProbe::Fill(*m_core));
    EXPECT_EQ(0, KSCoreProbe::WriteOffset(*m_core));
    EXPECT_FALSE(WakeSignalled());

    EXPECT_EQ(0, m_core->Write(bytes.data(), 64));
    EXPECT_EQ(64, KSCoreProbe::Fill(*m_core));
    EXPECT_TRUE(WakeSignalled());
}

// With the ring positioned 10 bytes before its end, 30 bytes split as 10 at the end and 20 from
// offset 0, which leaves the write offset at 20.
TEST_F(RingTest, WriteReachingPastTheEndContinuesAtTheStart) {
    Open(16);
    const int32_t ring = KSCoreProbe::RingSize(*m_core);
    KSCoreProbe::MoveEmptyRing(*m_core, ring - 10);
    const std::vector<char> bytes = Pattern(30);
    ASSERT_EQ(0, m_core->Write(bytes.data(), 30));

    const std::vector<BYTE> tail = KSCoreProbe::Ring(*m_core, ring - 10, 10);
    const std::vector<BYTE> head = KSCoreProbe::Ring(*m_core, 0, 20);
    std::vector<BYTE> stored(tail);
    stored.insert(stored.end(), head.begin(), head.end());
    EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.end()), stored);
    EXPECT_EQ(20, KSCoreProbe::WriteOffset(*m_core));
    EXPECT_EQ(30, KSCoreProbe::Fill(*m_core));
}

// Each three packed bytes become a four-byte container with a zero low byte, so {1,2,3} is stored
// as {0,1,2,3}. Seven or eight bytes store two samples (8 bytes), and two bytes store nothing.
TEST_F(RingTest, PackedTwentyFourBitSamplesAreWidenedToContainers) {
    struct Case {
        int cb;
        std::vector<BYTE> stored;
    } cases[] = {
        {3, {0x00, 0x01, 0x02, 0x03}},
        {6, {0x00, 0x01, 0x02, 0x03, 0x00, 0x04, 0x05, 0x06}},
        {7, {0x00, 0x01, 0x02, 0x03, 0x00, 0x04, 0x05, 0x06}},  // the seventh byte waits for the next write
        {8, {0x00, 0x01, 0x02, 0x03, 0x00, 0x04, 0x05, 0x06}},
        {2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cb);
        // Closing and reopening empties the ring and, through the probe's open, drops any partial
        // sample left over from the previous case.
        KSCoreProbe::CloseWithoutDevice(*m_core);
        Open(24);
        const char bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(0, m_core->Write(bytes, c.cb));
        EXPECT_EQ(static_cast<int32_t>(c.stored.size()), KSCoreProbe::Fill(*m_core));
        EXPECT_EQ(c.stored, KSCoreProbe::Ring(*m_core, 0, static_cast<int32_t>(c.stored.size())));
        EXPECT_EQ(static_cast<int32_t>(c.stored.size()), KSCoreProbe::WriteOffset(*m_core));
    }
}

// Trace of the four writes. The first stores {1,2,3} and keeps byte 4. The second adds byte 5, so
// the fill stays 4. The third completes {4,5,6} and keeps 7 and 8. The fourth completes {7,8,9}
// and stores {10,11,12}, for a fill of 16.
TEST_F(RingTest, ASampleSplitAcrossWritesIsCompletedByTheNextOne) {
    Open(24);
    const char bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // 4 + 1 + 3 + 4 bytes: the second sample comes in three writes, the
    // fourth in two; every write is taken.
    EXPECT_EQ(0, m_core->Write(bytes, 4));
    EXPECT_EQ(0, m_core->Write(bytes + 4, 1));
    EXPECT_EQ(4, KSCoreProbe::Fill(*m_core));
    EXPECT_EQ(0, m_core->Write(bytes + 5, 3));
    EXPECT_EQ(0, m_core->Write(bytes + 8, 4));
    EXPECT_EQ(16, KSCoreProbe::Fill(*m_core));
    EXPECT_EQ((std::vector<BYTE>{0, 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12}), KSCoreProbe::Ring(*m_core, 0, 16));

    // The sample still unfinished when a new output opens is dropped with it.
    EXPECT_EQ(0, m_core->Write(bytes, 2));
    KSCoreProbe::CloseWithoutDevice(*m_core);
    Open(24);
    // After the reopen, {7,8,9} forms a sample on its own. Had the old carry survived, 1, 2 and 7
    // would have formed the first sample instead.
    EXPECT_EQ(0, m_core->Write(bytes + 6, 3));
    EXPECT_EQ((std::vector<BYTE>{0, 7, 8, 9}), KSCoreProbe::Ring(*m_core, 0, 4));
    EXPECT_EQ(4, KSCoreProbe::Fill(*m_core));
}

// The first write puts {1,2,3} in the last container and keeps byte 4, and the write position
// wraps to 0. The second write completes {4,5,6} at offset 0 and {7,8,9} at offset 4.
TEST_F(RingTest, ACarriedSampleWrapsWithTheRing) {
    Open(24);
    const int32_t ring = KSCoreProbe::RingSize(*m_core);
    KSCoreProbe::MoveEmptyRing(*m_core, ring - 4);
    const char bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // One sample fills the ring's last container; the carried one starts it again.
    EXPECT_EQ(0, m_core->Write(bytes, 4));
    EXPECT_EQ(0, m_core->Write(bytes + 4, 5));
    EXPECT_EQ((std::vector<BYTE>{0, 1, 2, 3}), KSCoreProbe::Ring(*m_core, ring - 4, 4));
    EXPECT_EQ((std::vector<BYTE>{0, 4, 5, 6, 0, 7, 8, 9}), KSCoreProbe::Ring(*m_core, 0, 8));
    EXPECT_EQ(8, KSCoreProbe::WriteOffset(*m_core));
    EXPECT_EQ(12, KSCoreProbe::Fill(*m_core));
}

// Eighteen packed bytes are six samples, or 24 wide bytes: 8 land before the end and 16 from the
// start.
TEST_F(RingTest, TwentyFourBitWriteWrapsOnContainerBoundaries) {
    Open(24);
    const int32_t ring = KSCoreProbe::RingSize(*m_core);
    KSCoreProbe::MoveEmptyRing(*m_core, ring - 8);
    // Six packed samples: two fit before the end, four continue at the start.
    const std::vector<char> bytes = Pattern(18);
    ASSERT_EQ(0, m_core->Write(bytes.data(), 18));
    std::vector<BYTE> stored = KSCoreProbe::Ring(*m_core, ring - 8, 8);
    const std::vector<BYTE> head = KSCoreProbe::Ring(*m_core, 0, 16);
    stored.insert(stored.end(), head.begin(), head.end());
    std::vector<BYTE> expected;
    for (size_t k = 0; k < 6; ++k) {
        expected.push_back(0);
        for (size_t b = 0; b < 3; ++b) expected.push_back(static_cast<BYTE>(bytes[3 * k + b]));
    }
    EXPECT_EQ(expected, stored);
    EXPECT_EQ(16, KSCoreProbe::WriteOffset(*m_core));
    EXPECT_EQ(24, KSCoreProbe::Fill(*m_core));
}

// Each sample lands in the top three bytes of its container, so the container reads as the sample
// times 256 with its sign kept. Pack24 returns the wide byte count: 9 packed bytes give 12, and
// zero or negative lengths give 0.
TEST_F(RingTest, Pack24KeepsTheSignOfEverySample) {
    // -1, the largest and the smallest 24-bit values, little-endian.
    const BYTE packed[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80};
    BYTE wide[12] = {};
    ASSERT_EQ(12, KSCore::Pack24(wide, packed, 9));
    const int32_t expected[] = {-1 * 256, 0x7FFFFF * 256, -0x800000 * 256};
    for (int k = 0; k < 3; ++k) {
        int32_t sample;
        memcpy(&sample, wide + 4 * k, 4);
        EXPECT_EQ(expected[k], sample) << "sample " << k;
    }
    EXPECT_EQ(0, KSCore::Pack24(wide, packed, 0));
    EXPECT_EQ(0, KSCore::Pack24(wide, packed, -3));
}

// For 16-bit, 57344 held leaves 8192 free, which is offered. 57345 held leaves 8191, which is
// below a packet, so the answer is 0. For 24-bit, 10920 free bytes are 2730 containers, which
// carry 8190 packed bytes. An empty ring is 16384 containers, or 49152 packed bytes.
TEST_F(RingTest, WritableSpaceNeverInvitesLessThanOnePacket) {
    // Ring 65536 bytes, packets of 8192 bytes.
    struct Case {
        int bits;
        int32_t held;
        int expected;
    } cases[] = {
        {16, 57344, 8192},
        {16, 57345, 0},
        {16, 0, 65536},
        // 24-bit: the threshold is 10920 free ring bytes, the answer in packed units.
        {24, 65536 - 10920, 8190},
        {24, 65536 - 10919, 0},
        {24, 0, 49152},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.held << " held");
        KSCoreProbe::CloseWithoutDevice(*m_core);
        Open(c.bits);
        KSCoreProbe::Preload(*m_core, c.held);
        EXPECT_EQ(c.expected, m_core->CanWrite());
    }
}

// After 57345 bytes are preloaded, 8191 bytes are free. An 8192-byte write is refused with the
// fill unchanged, 8191 bytes fit exactly and fill the ring to 65536, and then even a single byte
// is refused.
TEST_F(RingTest, WriteThatDoesNotFitIsRefusedWhole) {
    Open(16);
    const std::vector<char> bytes = Pattern(8192);
    KSCoreProbe::Preload(*m_core, 57345);
    EXPECT_EQ(1, m_core->Write(bytes.data(), 8192));
    EXPECT_EQ(57345, KSCoreProbe::Fill(*m_core));
    EXPECT_EQ(0, m_core->Write(bytes.data(), 8191));
    EXPECT_EQ(65536, KSCoreProbe::Fill(*m_core));
    EXPECT_EQ(1, m_core->Write(bytes.data(), 1));
}

// The core reports playing only when the output is open, the ring is empty and every packet event
// is set.
TEST_F(RingTest, PlayingOnlyWhenRingIsEmptyAndEveryPacketIsBack) {
    EXPECT_EQ(0, m_core->IsPlaying());  // nothing open
    Open(16);
    EXPECT_EQ(0, m_core->IsPlaying());  // packets still with the device
    KSCoreProbe::Preload(*m_core, 4);
    KSCoreProbe::FreeAllPackets(*m_core);
    EXPECT_EQ(0, m_core->IsPlaying());  // audio still buffered
    KSCoreProbe::MoveEmptyRing(*m_core, 4);
    EXPECT_EQ(1, m_core->IsPlaying());
    // Event 3 is packet 2's event, since packet i uses event 1 + i. Clearing it marks that packet
    // as back with the device.
    ResetEvent(KSCoreProbe::Event(*m_core, 3));
    EXPECT_EQ(0, m_core->IsPlaying());
}

// The time is the played bytes times 1000 over the bytes per second, truncated. At 176400 B/s,
// 176399 bytes give 999. 0xFFFFFFFF bytes give 24347887, because 24347 s leaves 156495 bytes,
// which is 887 ms. At 384 kHz with 8 channels of 32 bits the rate is 12288000 B/s, so 12287999 ×
// 1000 exceeds 32 bits. The 24-bit format uses 4-byte containers, 768000 B/s, so 94 minutes is
// 4331520000 bytes.
TEST_F(RingTest, TimeCountsBytesHandedToTheDevice) {
    EXPECT_EQ(0u, m_core->GetTime());  // no format before the first open
    struct Case {
        int rate, channels, bits;
        uint64_t played;
        uint32_t expected;
    } cases[] = {
        {44100, 2, 16, 176400, 1000},
        {44100, 2, 16, 88200, 500},
        {44100, 2, 16, 176399, 999},
        {44100, 2, 16, 0xFFFFFFFFu, 24347887},
        // 384 kHz, 8 channels of 32 bits: the part below one second must not
        // overflow 32 bits on its way.
        {384000, 8, 32, 12287999, 999},
        // 94 minutes of 96 kHz 24-bit stereo: more bytes than 32 bits count.
        {96000, 2, 24, 768000ull * 94 * 60, 94 * 60 * 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << "/" << c.channels << "/" << c.bits << " " << c.played);
        KSCoreProbe::SetFormat(*m_core, TestFormat(c.rate, c.channels, c.bits));
        KSCoreProbe::SetPlayed(*m_core, c.played);
        EXPECT_EQ(c.expected, m_core->GetTime());
    }
}

// The volume starts at 255. A negative value leaves the previous 100 in place, 300 is clamped to
// 255, and 0 is accepted as is.
TEST_F(RingTest, VolumeIsClampedAndNegativeIgnored) {
    EXPECT_EQ(255, KSCoreProbe::Volume(*m_core));
    m_core->SetVolume(100);
    m_core->SetVolume(-5);
    EXPECT_EQ(100, KSCoreProbe::Volume(*m_core));
    m_core->SetVolume(300);
    EXPECT_EQ(255, KSCoreProbe::Volume(*m_core));
    m_core->SetVolume(0);
    EXPECT_EQ(0, KSCoreProbe::Volume(*m_core));
}

}  // namespace
