// What the host writes is what the device plays, byte for byte, across
// formats, ring wraps, odd lengths and the plain-format fallback.
#include "stream_host.h"

namespace streamtest {
namespace {

using BitExact = StreamHost;

struct FormatCase {
    int rate, channels, bits;
    size_t bytes;  // the track's length; not always whole frames
    size_t block;  // the host's write size
};

TEST_F(BitExact, EveryFormatReachesTheDeviceUnchanged) {
    const FormatCase cases[] = {
        {22050, 1, 8, 100001, 4096},      // odd length, several rings
        {44100, 2, 16, 200002, 8192},     // ends in half a frame
        {44100, 3, 16, 60000, 3456},      // 6-byte frames: packets full at 8190
        {48000, 6, 16, 150000, 6912},     // 12-byte frames
        {44100, 2, 24, 211680, 3456},     // widened into 32-bit containers
        {96000, 1, 24, 99999, 1728},
        {96000, 8, 32, 300000, 8192},
        {44100, 5, 32, 123460, 8180},     // 20-byte frames
    };
    Initialise("logging_enabled=1\r\ninput_buffer_size=65536\r\noutput_buffer_size=8192\r\n");
    size_t instance = 0;
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.bits << " bits, "
                                        << c.bytes << " bytes");
        const Bytes track = Pattern(c.bytes, static_cast<uint32_t>(c.bits * 100 + c.channels));
        PlayTrack(c.rate, c.channels, c.bits, track, c.block);
        const std::vector<sim::PinInstanceRecord> pins = Pins();
        ASSERT_EQ(instance + 1, pins.size());
        const sim::PinInstanceRecord& pin = pins[instance++];
        // Every 3-byte sample widens into a 32-bit container.
        const Bytes expected = c.bits == 24 ? Widen24(track) : track;
        EXPECT_EQ(expected.size(), pin.consumed.size());
        EXPECT_TRUE(expected == pin.consumed);
        EXPECT_FALSE(pin.open);
        EXPECT_EQ((std::vector<KSSTATE>{KSSTATE_RUN, KSSTATE_PAUSE, KSSTATE_STOP, KSSTATE_STOP}), pin.states);
        const WAVEFORMATEXTENSIBLE format = ConnectFormat(pin);
        EXPECT_EQ(WAVE_FORMAT_EXTENSIBLE, format.Format.wFormatTag);
        EXPECT_EQ(c.bits, format.Samples.wValidBitsPerSample);
        EXPECT_EQ(c.bits == 24 ? 32 : c.bits, format.Format.wBitsPerSample);
    }
}

TEST_F(BitExact, TwentyFourBitSamplesSplitAcrossWritesArriveWhole) {
    // A host may hand over any number of bytes up to 8192: 8192 bytes of
    // packed stereo end two bytes into a sample.
    const struct {
        int channels;
        size_t block;
    } cases[] = {{2, 8192}, {2, 8191}, {2, 4097}, {1, 8192}, {1, 1000}, {2, 7}, {1, 2}, {2, 1}};
    Initialise();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " ch in blocks of " << c.block);
        const Bytes track = Pattern(60000, static_cast<uint32_t>(c.block));
        PlayTrack(48000, c.channels, 24, track, c.block);
        const sim::PinInstanceRecord pin = Pins().back();
        const Bytes expected = Widen24(track);
        ASSERT_EQ(expected.size(), pin.consumed.size());
        EXPECT_TRUE(expected == pin.consumed);
    }
}

TEST_F(BitExact, ThePlainFormatCarriesPackedTwentyFourBitAudio) {
    UseDevice([](sim::Pin& pin) { pin.accepts_extensible = false; });
    Initialise();
    const struct {
        int channels, bits;
        WORD block;
    } cases[] = {{2, 24, 6}, {1, 24, 3}, {2, 16, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " ch " << c.bits << " bits");
        const Bytes track = Pattern(50001 - 50001 % c.block, 7);
        PlayTrack(44100, c.channels, c.bits, track, 576u * c.block);
        const sim::PinInstanceRecord pin = Pins().back();
        EXPECT_TRUE(track == pin.consumed) << pin.consumed.size() << " of " << track.size();
        const WAVEFORMATEXTENSIBLE format = ConnectFormat(pin);
        EXPECT_EQ(WAVE_FORMAT_PCM, format.Format.wFormatTag);
        EXPECT_EQ(c.bits, format.Format.wBitsPerSample);
        EXPECT_EQ(c.block, format.Format.nBlockAlign);
        EXPECT_EQ(0, format.Format.cbSize);
    }
    EXPECT_TRUE(LogHas("Failed to create pin on first attempt!\n\r\n"));
    EXPECT_TRUE(LogHas("Attempting to CreateRenderPin with the following WaveFormat (2nd attempt):\n"
                       "Format.nChannels            = 2\nFormat.nSamplesPerSec       = 44100\n"
                       "Format.wBitsPerSample       = 24\nFormat.nBlockAlign          = 6\n"
                       "Format.nAvgBytesPerSec      = 264600\nFormat.cbSize               = 0\n"
                       "Samples.wValidBitsPerSample = 0\ndwChannelMask               = 00000000\n\n\r\n"));
}

TEST_F(BitExact, TheFirstOfferIsTheExtensibleFormatAndTheLogSaysSo) {
    Initialise();
    ASSERT_EQ(1000, m_record->Open(44100, 2, 16, 0, 0));
    const sim::PinInstanceRecord pin = Pins().back();
    // Connect block: KSPIN_CONNECT, KSDATAFORMAT, then the format itself.
    ASSERT_EQ(sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEXTENSIBLE), pin.connect.size());
    const WAVEFORMATEXTENSIBLE format = ConnectFormat(pin);
    EXPECT_EQ(0xFFFE, format.Format.wFormatTag);
    EXPECT_EQ(2, format.Format.nChannels);
    EXPECT_EQ(44100u, format.Format.nSamplesPerSec);
    EXPECT_EQ(16, format.Format.wBitsPerSample);
    EXPECT_EQ(4, format.Format.nBlockAlign);
    EXPECT_EQ(176400u, format.Format.nAvgBytesPerSec);
    EXPECT_EQ(22, format.Format.cbSize);
    EXPECT_EQ(16, format.Samples.wValidBitsPerSample);
    EXPECT_EQ(3u, format.dwChannelMask);
    EXPECT_EQ(0, std::memcmp(&format.SubFormat, &KSDATAFORMAT_SUBTYPE_PCM, sizeof(GUID)));
    EXPECT_EQ(std::vector<KSSTATE>{KSSTATE_RUN}, pin.states);
    m_record->Close();
    EXPECT_TRUE(LogHas("OpenOutput - Current Settings:\nChosen Filter:       Simulated Speakers\n"
                       "Input Buffer Size:   65536\nOutput Buffer Size   8192\nOutput Buffer Count: 8\n\n\r\n"
                       "Attempting to CreateRenderPin with the following WaveFormatExtensible (first attempt):\n"
                       "Format.nChannels            = 2\nFormat.nSamplesPerSec       = 44100\n"
                       "Format.wBitsPerSample       = 16\nFormat.nBlockAlign          = 4\n"
                       "Format.nAvgBytesPerSec      = 176400\nFormat.cbSize               = 22\n"
                       "Samples.wValidBitsPerSample = 16\ndwChannelMask               = 00000003\n\n\r\n"
                       "OpenOutput: Successfully Created Pin, Format - BPS: 16 FREQ: 44100 NCHANNELS: 2 VALIDBPS: 16\r\n"
                       "Output Opened\r\n"));
}

TEST_F(BitExact, PacketsAreFullAtWholeFrames) {
    // Three channels of 16 bits: 6-byte frames, so a packet of 8192 bytes is
    // full at 8190; the next packet starts on a frame.
    UseDevice([](sim::Pin& pin) { pin.clock = sim::Clock::Virtual; });
    Initialise();
    ASSERT_EQ(1000, m_record->Open(44100, 3, 16, 0, 0));
    const Bytes track = Pattern(6 * 1366, 3);  // 8196 bytes
    ASSERT_TRUE(HostWrite(track));
    ASSERT_TRUE(test::WaitUntil([] { return sim::PinInstances().back().writes == 1; }));
    sim::AdvanceVirtualClock(1000);
    EXPECT_EQ(Bytes(track.begin(), track.begin() + 8190), Pins().back().consumed);
    ASSERT_TRUE(WhilePlaying([&] { m_record->Close(); }));
    EXPECT_EQ(track, Pins().back().consumed);
}

}  // namespace
}  // namespace streamtest
