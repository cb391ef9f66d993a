// Audio pins: which pins are usable, which ranges they keep, which formats
// they accept, and the connect block SetFormat writes. Malformed range answers
// must never be read outside the driver's answer (run under ASan).
#include <cstring>
#include <memory>
#include <string>

#include "ks/audpin.h"
#include "ks/filter.h"
#include "ks_fixture.h"

namespace {

using kstest::KsTest;

// Sub-format and major-format GUIDs that match none of the KS audio identifiers. They are used to
// build ranges that the pin must tell apart from PCM audio ranges.
const GUID kOtherSubFormat = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID kOtherMajorFormat = {0x87654321, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// The fixture builds one simulated device per Construct call and keeps its filter in filter_. The
// pin is built with a pointer to that filter, so the filter must outlive the pin.
class AudPinTest : public KsTest {
protected:
    // An audio pin on pin 0 of a device whose only pin is `described`.
    std::unique_ptr<CKsAudPin> Construct(const sim::Pin& described, HRESULT* phr) {
        // The described pin is the device's only pin, so it sits at index 0, which is the pin id
        // passed to CKsAudPin below.
        UseDevices({kstest::DeviceWithPins(kstest::kPathA, {described})});
        filter_.reset(new CKsFilter(kstest::kPathA, phr, "Device"));
        // EXPECT rather than ASSERT, because gtest ASSERT macros only compile in functions
        // returning void. A failed instantiation is reported, and a pin is still returned for the
        // caller to inspect.
        EXPECT_EQ(filter_->Instantiate(), S_OK);
        *phr = E_FAIL;
        // *phr is preset to E_FAIL, so a constructor that never writes it reads as a failure. An
        // S_OK seen by the caller therefore comes from the pin itself.
        return std::unique_ptr<CKsAudPin>(new CKsAudPin(filter_.get(), 0, phr));
    }

    // Number of data ranges the pin kept in its audio range list. Cases that fail construction
    // expect this to be zero.
    static size_t RangeCount(const CKsAudPin& pin) { return static_cast<size_t>(pin.m_listAudioRanges.m_lCount); }

    // Construct resets filter_, which destroys the previous filter. In the loops below each pin
    // goes out of scope at the end of its iteration, before the next Construct runs.
    std::unique_ptr<CKsFilter> filter_;
};

// Each case changes one of the interfaces, mediums or ranges offered by the pin. Failing cases
// name the trace line that tells which check rejected the pin.
TEST_F(AudPinTest, StandardInterfaceMediumAndRangesDecideWhetherThePinIsUsable) {
    struct Case {
        const char* name;
        std::vector<sim::Identifier> interfaces;
        std::vector<sim::Identifier> mediums;
        std::vector<sim::DataRange> ranges;
        HRESULT expected;
        const char* trace;
        size_t kept;
    };
    const sim::Identifier standard_interface{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
    const sim::Identifier looped_interface{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING, 0};
    // Uses the medium set GUID with the streaming id, so only the set differs from
    // standard_interface, and the pin is rejected.
    const sim::Identifier other_set{KSMEDIUMSETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
    const sim::Identifier standard_medium{KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
    // Same medium set as standard_medium with another id, so only the id differs.
    const sim::Identifier other_medium{KSMEDIUMSETID_Standard, 3, 0};
    // Each variant below starts as a copy of this default range and changes one field. A case's
    // outcome then follows from that field alone.
    sim::DataRange pcm;
    sim::DataRange other = pcm;
    other.sub = kOtherSubFormat;
    sim::DataRange wildcard = pcm;
    wildcard.sub = GUID{};
    sim::DataRange not_audio = pcm;
    // Only the major format differs. Per the last case, such a range lets construction succeed but
    // is not kept as an audio range.
    not_audio.major = kOtherMajorFormat;
    const Case cases[] = {
        {"no interfaces", {}, {standard_medium}, {pcm}, E_FAIL, "No standard streaming interfaces on the pin", 0},
        {"another interface set only", {other_set}, {standard_medium}, {pcm}, E_FAIL,
         "No standard streaming interfaces on the pin", 0},
        {"only looped streaming", {looped_interface, other_set}, {standard_medium}, {pcm}, S_OK, nullptr, 1},
        {"standard interface last", {looped_interface, standard_interface}, {standard_medium}, {pcm}, S_OK, nullptr, 1},
        {"standard medium second", {standard_interface}, {other_medium, standard_medium}, {pcm}, S_OK, nullptr, 1},
        {"no standard medium", {standard_interface}, {other_medium}, {pcm}, E_FAIL,
         "No standard streaming mediums on the pin", 0},
        {"no ranges", {standard_interface}, {standard_medium}, {}, E_FAIL, "No audio dataranges on the pin", 0},
        {"only foreign sub-formats", {standard_interface}, {standard_medium}, {other, other}, E_FAIL,
         "No audio dataranges on the pin", 0},
        {"foreign, PCM, foreign", {standard_interface}, {standard_medium}, {other, pcm, other}, S_OK, nullptr, 2},
        {"wildcard sub-format", {standard_interface}, {standard_medium}, {wildcard}, S_OK, nullptr, 1},
        {"PCM of another major format", {standard_interface}, {standard_medium}, {not_audio}, S_OK, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears simulator state left by the previous case before the next device is described.
        sim::Reset();
        sim::Pin described = kstest::RenderPin();
        described.interfaces = c.interfaces;
        described.mediums = c.mediums;
        described.ranges = c.ranges;
        // Turned on before Construct, so the constructor's trace lines are there for Traced to
        // find.
        TraceEverything();
        HRESULT hr = S_OK;
        auto pin = Construct(described, &hr);
        EXPECT_EQ(hr, c.expected);
        // Only failing cases name a required trace line; successful ones are not checked for a
        // message.
        if (c.trace != nullptr) {
            EXPECT_TRUE(Traced(c.trace));
        }
        // The range count is read even after a failed construction, so a failed pin must still
        // hold a readable, possibly empty, range list.
        EXPECT_EQ(RangeCount(*pin), c.kept);
    }
}

TEST_F(AudPinTest, KeptRangesDecideWhichFormatsAreSupported) {
    sim::Pin described = kstest::RenderPin();
    // Per the cases below, the range allows at most 2 channels, 8 to 16 bits and 44100 to 48000
    // Hz. Each bound is probed from both sides.
    described.ranges = {kstest::Range(2, 8, 16, 44100, 48000)};
    HRESULT hr = E_FAIL;
    auto pin = Construct(described, &hr);
    ASSERT_EQ(hr, S_OK);

    struct Case {
        const char* name;
        WAVEFORMATEX format;
        BOOL supported;
    };
    // Both rate bounds are inclusive: 44100 and 48000 pass, while 44099 and 48001 fail. Mono
    // passes against a two-channel maximum. Format tag 3 fails because the kept range has the PCM
    // sub-format.
    const Case cases[] = {
        {"16-bit stereo at the lowest rate", kstest::PlainFormat(2, 16, 44100), TRUE},
        {"16-bit stereo at the highest rate", kstest::PlainFormat(2, 16, 48000), TRUE},
        {"8-bit mono", kstest::PlainFormat(1, 8, 48000), TRUE},
        {"3 channels", kstest::PlainFormat(3, 16, 48000), FALSE},
        {"24 bits", kstest::PlainFormat(2, 24, 48000), FALSE},
        {"one hertz above", kstest::PlainFormat(2, 16, 48001), FALSE},
        {"one hertz below", kstest::PlainFormat(2, 16, 44099), FALSE},
        {"IEEE float", kstest::PlainFormat(2, 16, 48000, 3), FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pin->IsFormatSupported(&c.format), c.supported);
        // The extensible form with the same sub-format is judged alike.
        WAVEFORMATEXTENSIBLE extensible = kstest::ExtensibleFormat(
            c.format.nChannels, c.format.wBitsPerSample, c.format.nSamplesPerSec,
            c.format.wFormatTag == 3 ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM);
        // &extensible.Format points into the whole local WAVEFORMATEXTENSIBLE, so anything the pin
        // reads past the WAVEFORMATEX still lies inside that local.
        EXPECT_EQ(pin->IsFormatSupported(&extensible.Format), c.supported);
    }
}

// A range that names no particular sub-format or specifier accepts both PCM and IEEE float
// formats, as long as they fall within its channel, bit and rate limits.
TEST_F(AudPinTest, WildcardRangesAcceptAnySubFormat) {
    sim::Pin described = kstest::RenderPin();
    sim::DataRange wildcard = kstest::Range(2, 16, 32, 8000, 96000);
    wildcard.sub = GUID{};
    wildcard.specifier = GUID{};
    described.ranges = {wildcard};
    HRESULT hr = E_FAIL;
    auto pin = Construct(described, &hr);
    ASSERT_EQ(hr, S_OK);
    const WAVEFORMATEX pcm = kstest::PlainFormat(2, 16, 48000);
    // Format tag 3 at 32 bits also sits on the range's upper bit bound.
    const WAVEFORMATEX float32 = kstest::PlainFormat(2, 32, 48000, 3);
    EXPECT_TRUE(pin->IsFormatSupported(&pcm));
    EXPECT_TRUE(pin->IsFormatSupported(&float32));
}

// Each case builds a driver answer whose sizes or count do not match its contents. kept tells how
// far the pin's walk through the ranges got. supports_stereo tells whether a good range survived.
TEST_F(AudPinTest, MalformedRangeAnswersStayInsideTheAnswer) {
    struct Case {
        const char* name;
        std::vector<sim::DataRange> ranges;
        std::optional<ULONG> claim_count;
        HRESULT expected;
        size_t kept;
        bool supports_stereo;
    };
    // The good range accepts 16-bit stereo from 8000 to 48000 Hz, so the 44100 Hz probe below
    // passes only if a good range was kept.
    sim::DataRange good = kstest::Range(2, 16, 16, 8000, 48000);
    sim::DataRange zero = good;
    // When this range comes first, construction fails with nothing kept. When it follows a good
    // range, the walk stops there, so the good range after it is not kept either (kept 1).
    zero.format_size = 0;
    sim::DataRange tiny = good;
    // 32 bytes is below sizeof(KSDATARANGE), and the walk stops at this range just as it does for
    // size 0.
    tiny.format_size = 32;
    sim::DataRange beyond = good;
    beyond.format_size = 4096;
    // The range claims 4096 bytes but only an audio range's worth is written. It would reach past
    // the end of the answer, so it is dropped and the earlier good range stays.
    beyond.bytes_written = sizeof(KSDATARANGE_AUDIO);
    sim::DataRange bare = good;
    // A bare KSDATARANGE with the audio major format is kept (count 1). Lacking the audio limits,
    // it accepts no stereo format.
    bare.format_size = sizeof(KSDATARANGE);
    sim::DataRange short_audio = good;
    short_audio.format_size = sizeof(KSDATARANGE) + 8;  // ends after MaximumChannels and MinimumBitsPerSample
    // A size that is no multiple of 8: KS pads the range, so the next one
    // starts 5 bytes after its end.
    sim::DataRange odd = good;
    odd.format_size = sizeof(KSDATARANGE_AUDIO) + 3;
    sim::DataRange odd_unpadded = odd;
    // Exactly FormatSize bytes are written, with no padding after them.
    odd_unpadded.bytes_written = odd.format_size;
    const Case cases[] = {
        {"FormatSize 0 first", {zero, good}, {}, E_FAIL, 0, false},
        {"FormatSize 0 after a good range", {good, zero, good}, {}, S_OK, 1, true},
        {"FormatSize below a KSDATARANGE", {good, tiny, good}, {}, S_OK, 1, true},
        {"last range runs past the end", {good, beyond}, {}, S_OK, 1, true},
        {"count claims more ranges", {good}, 1000u, S_OK, 1, true},
        {"bare KSDATARANGE of the audio major format", {bare}, {}, S_OK, 1, false},
        {"audio range cut short", {short_audio, good}, {}, S_OK, 2, true},
        {"padded range of an odd size before another", {odd, good}, {}, S_OK, 2, true},
        {"odd sizes in a row", {odd, odd, good}, {}, S_OK, 3, true},
        {"last range of an odd size unpadded", {good, odd_unpadded}, {}, S_OK, 2, true},
        // Not the KS layout: the next range is looked for 8-aligned, inside
        // the one that follows, where no whole range is found.
        {"unpadded range before another", {odd_unpadded, good}, {}, S_OK, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Reset();
        sim::Pin described = kstest::RenderPin();
        described.ranges = c.ranges;
        // A property rule makes the range answer report more ranges than it holds. The pin keeps
        // the one real range and reads no further.
        if (c.claim_count) {
            sim::PropertyRule rule;
            rule.set = KSPROPSETID_Pin;
            rule.id = KSPROPERTY_PIN_DATARANGES;
            rule.claim_count = c.claim_count;
            described.rules.push_back(rule);
        }
        HRESULT hr = S_OK;
        auto pin = Construct(described, &hr);
        EXPECT_EQ(hr, c.expected);
        EXPECT_EQ(RangeCount(*pin), c.kept);
        // A 16-bit stereo format at 44100 Hz, which only a kept good range accepts.
        const WAVEFORMATEX stereo = kstest::PlainFormat(2, 16, 44100);
        EXPECT_EQ(pin->IsFormatSupported(&stereo) != FALSE, c.supports_stereo);
    }
}

// The pin's copy keeps MaximumChannels and MinimumBitsPerSample from a range cut short after them.
// The three fields past its end are zero instead of taking whatever followed in the answer.
TEST_F(AudPinTest, ARangeCutShortKeepsZerosInTheFieldsItLacks) {
    sim::Pin described = kstest::RenderPin();
    sim::DataRange short_audio = kstest::Range(6, 8, 24, 8000, 96000);
    short_audio.format_size = sizeof(KSDATARANGE) + 8;
    described.ranges = {short_audio};
    HRESULT hr = E_FAIL;
    auto pin = Construct(described, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(RangeCount(*pin), 1u);
    // The head of the list holds the pin's own copy of the range, so it can be read after
    // construction.
    const KSDATARANGE_AUDIO* kept = pin->m_listAudioRanges.m_pHead->pData;
    EXPECT_EQ(kept->MaximumChannels, 6u);
    EXPECT_EQ(kept->MinimumBitsPerSample, 8u);
    EXPECT_EQ(kept->MaximumBitsPerSample, 0u);
    EXPECT_EQ(kept->MinimumSampleFrequency, 0u);
    EXPECT_EQ(kept->MaximumSampleFrequency, 0u);
}

// After construction the pin holds one buffer: a KSPIN_CONNECT directly followed by a
// KSDATAFORMAT_WAVEFORMATEX, filled for standard streaming on pin 0 with a PCM format.
TEST_F(AudPinTest, TheConnectBlockIsFilledForStandardStreaming) {
    HRESULT hr = E_FAIL;
    auto pin = Construct(kstest::RenderPin(), &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(pin->m_pksPinCreate, nullptr);
    const KSPIN_CONNECT& connect = *pin->m_pksPinCreate;
    EXPECT_TRUE(SameGuid(connect.Interface.Set, KSINTERFACESETID_Standard));
    EXPECT_EQ(connect.Interface.Id, 0u);
    EXPECT_TRUE(SameGuid(connect.Medium.Set, KSMEDIUMSETID_Standard));
    EXPECT_EQ(connect.Medium.Id, 0u);
    EXPECT_EQ(connect.PinId, 0u);
    EXPECT_EQ(connect.PinToHandle, nullptr);
    EXPECT_EQ(connect.Priority.PriorityClass, KSPRIORITY_NORMAL);
    EXPECT_EQ(connect.Priority.PrioritySubClass, 1u);
    // The format part must start right where the KSPIN_CONNECT ends in the same allocation, which
    // is the layout KS expects for pin creation.
    ASSERT_EQ(reinterpret_cast<BYTE*>(pin->m_pksDataFormatWfx),
              reinterpret_cast<BYTE*>(pin->m_pksPinCreate) + sizeof(KSPIN_CONNECT));
    const KSDATAFORMAT& format = pin->m_pksDataFormatWfx->DataFormat;
    // FormatSize counts the KSDATAFORMAT header plus a plain WAVEFORMATEX, and excludes the
    // KSPIN_CONNECT.
    EXPECT_EQ(format.FormatSize, sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX));
    EXPECT_TRUE(SameGuid(format.MajorFormat, KSDATAFORMAT_TYPE_AUDIO));
    EXPECT_TRUE(SameGuid(format.SubFormat, KSDATAFORMAT_SUBTYPE_PCM));
    EXPECT_TRUE(SameGuid(format.Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX));
}

// The steps run in order on one pin, so both growing to the extensible size and shrinking back to
// the plain size are checked.
TEST_F(AudPinTest, SetFormatResizesTheBlockToTheFormat) {
    HRESULT hr = E_FAIL;
    auto pin = Construct(kstest::RenderPin(), &hr);
    ASSERT_EQ(hr, S_OK);
    KSPIN_CONNECT connect_before;
    // A copy of the connect part taken before any SetFormat. It is compared after every step to
    // show that only the format part changes.
    std::memcpy(&connect_before, pin->m_pksPinCreate, sizeof(connect_before));
    const ULONG plain_block = sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);
    const ULONG extensible_block = sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEXTENSIBLE);
    // The 32-bit layout: 146 and 168 bytes, FormatSize 82 and 104.
    static_assert(sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX) == 82, "plain FormatSize");
    static_assert(sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEXTENSIBLE) == 104, "extensible FormatSize");

    struct Step {
        const char* name;
        WAVEFORMATEXTENSIBLE format;
        ULONG block;
        ULONG format_size;
        // Expected SampleSize is channels times bytes per sample: 2 × 16/8 = 4, 2 × 24/8 = 6 and 2
        // × 32/8 = 8.
        ULONG sample_size;
        // The number of wave-format bytes expected after the KSDATAFORMAT header: a plain
        // WAVEFORMATEX for PCM, the whole extensible structure otherwise.
        ULONG copied;
    };
    // The plain formats are held in extensible-sized structs so every step shares one type. Only
    // their first sizeof(WAVEFORMATEX) bytes are compared.
    WAVEFORMATEXTENSIBLE plain16{};
    plain16.Format = kstest::PlainFormat(2, 16, 48000);
    plain16.Format.cbSize = 22;  // ignored for WAVE_FORMAT_PCM
    WAVEFORMATEXTENSIBLE plain24{};
    plain24.Format = kstest::PlainFormat(2, 24, 48000);
    const Step steps[] = {
        {"16-bit stereo on a fresh pin", plain16, plain_block, 82, 4, sizeof(WAVEFORMATEX)},
        {"24-bit stereo", plain24, plain_block, 82, 6, sizeof(WAVEFORMATEX)},
        {"extensible", kstest::ExtensibleFormat(2, 32, 96000), extensible_block, 104, 8, sizeof(WAVEFORMATEXTENSIBLE)},
        {"plain again", plain16, plain_block, 82, 4, sizeof(WAVEFORMATEX)},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(pin->SetFormat(&s.format.Format), S_OK);
        EXPECT_EQ(pin->m_cbPinCreateSize, s.block);
        const KSDATAFORMAT& format = pin->m_pksDataFormatWfx->DataFormat;
        EXPECT_EQ(format.FormatSize, s.format_size);
        EXPECT_EQ(format.SampleSize, s.sample_size);
        EXPECT_TRUE(SameGuid(format.SubFormat, KSDATAFORMAT_SUBTYPE_PCM));
        // The KSPIN_CONNECT bytes match the snapshot after every reallocation.
        EXPECT_EQ(std::memcmp(pin->m_pksPinCreate, &connect_before, sizeof(connect_before)), 0);
        EXPECT_EQ(std::memcmp(&pin->m_pksDataFormatWfx->WaveFormatEx, &s.format, s.copied), 0);
    }
}

// A failing SetFormat returns an error and leaves the block, its recorded size and the format
// pointer exactly as they were.
TEST_F(AudPinTest, SetFormatFailuresLeaveTheBlockAsItWas) {
    HRESULT hr = E_FAIL;
    auto pin = Construct(kstest::RenderPin(), &hr);
    ASSERT_EQ(hr, S_OK);
    TraceEverything();
    // A null format is refused with its own trace line before anything is allocated.
    EXPECT_EQ(pin->SetFormat(nullptr), E_FAIL);
    EXPECT_TRUE(Traced("pwfx or m_pksDataFormatWfx are NULL"));

    PKSPIN_CONNECT block = pin->m_pksPinCreate;
    const WAVEFORMATEXTENSIBLE extensible = kstest::ExtensibleFormat(2, 16, 48000);
    // With zero successes allowed, the next nothrow allocation fails; that is the larger block the
    // extensible format needs. The failure is disarmed right after so later allocations succeed.
    test::FailNothrowAllocationsAfter(0);
    EXPECT_EQ(pin->SetFormat(&extensible.Format), E_OUTOFMEMORY);
    test::DisarmAllocationFailure();
    EXPECT_TRUE(Traced("Unable to allocate KSPIN_CONNECT structure"));
    // The old block stays in place with its plain size, and the format pointer still points just
    // past its KSPIN_CONNECT.
    EXPECT_EQ(pin->m_pksPinCreate, block);
    EXPECT_EQ(pin->m_cbPinCreateSize, sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX));
    EXPECT_EQ(reinterpret_cast<BYTE*>(pin->m_pksDataFormatWfx), reinterpret_cast<BYTE*>(block) + sizeof(KSPIN_CONNECT));
}

TEST_F(AudPinTest, OutOfMemoryWhileKeepingRangesFailsThePin) {
    // The pin's own allocations end with the connect block and, for its one
    // range, the range's copy and its list item; every property request and
    // answer before them is counted on a pin that has all it needs.
    int total = 0;
    {
        // This first pass only counts. The budget of 1000 is large enough that the pin is built,
        // and it records how many nothrow allocations construction makes.
        UseDevices({kstest::DeviceWithPins(kstest::kPathA, {kstest::RenderPin()})});
        HRESULT hr = E_FAIL;
        CKsFilter filter(kstest::kPathA, &hr, "Device");
        ASSERT_EQ(filter.Instantiate(), S_OK);
        test::FailNothrowAllocationsAfter(1000);
        CKsAudPin counted(&filter, 0, &hr);
        total = test::NothrowAllocations();
        test::DisarmAllocationFailure();
        ASSERT_EQ(hr, S_OK);
    }
    struct Case {
        int successes;
        HRESULT expected;
        const char* trace;
    };
    // total - 3 successes fail the connect block, total - 2 fail the range copy, and total - 1
    // fail the list item. If total were 20, the first case lets 17 succeed and fails the 18th.
    const Case cases[] = {
        {total - 3, E_OUTOFMEMORY, "Failed to allocate m_pksPinCreate"},
        {total - 2, E_OUTOFMEMORY, "Unable to allocate memory to save datarange in"},
        {total - 1, E_OUTOFMEMORY, "Unable to allocate list entry to save datarange in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        // Each case rebuilds the device and filter, so the count of allocations starts from the
        // same state as in the counting pass.
        sim::Reset();
        UseDevices({kstest::DeviceWithPins(kstest::kPathA, {kstest::RenderPin()})});
        HRESULT hr = E_FAIL;
        CKsFilter filter(kstest::kPathA, &hr, "Device");
        ASSERT_EQ(filter.Instantiate(), S_OK);
        TraceEverything();
        test::FailNothrowAllocationsAfter(c.successes);
        // Held in a unique_ptr, so the failed pin is destroyed at the end of the iteration along
        // with whatever it did allocate.
        std::unique_ptr<CKsAudPin> pin(new CKsAudPin(&filter, 0, &hr));
        test::DisarmAllocationFailure();
        EXPECT_EQ(hr, c.expected);
        EXPECT_TRUE(Traced(c.trace));
    }
}

// All three classes are built on the same pin 0 and succeed. Only m_nPinType differs: 1 for
// render, 2 for capture, 0 for the base class.
TEST_F(AudPinTest, RenderAndCapturePinsOnlyDifferInTheirKind) {
    UseDevices({kstest::DeviceWithPins(kstest::kPathA, {kstest::RenderPin()})});
    HRESULT hr = E_FAIL;
    CKsFilter filter(kstest::kPathA, &hr, "Device");
    ASSERT_EQ(filter.Instantiate(), S_OK);
    CKsAudRenPin render(&filter, 0, &hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(render.m_nPinType, 1);
    CKsAudCapPin capture(&filter, 0, &hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(capture.m_nPinType, 2);
    CKsAudPin plain(&filter, 0, &hr);
    EXPECT_EQ(plain.m_nPinType, 0);
}

// For PCM the size is 18 bytes whatever cbSize says. Other tags add cbSize: 18 + 2 = 20 for tag 3,
// and 18 + 22 = 40 for WAVE_FORMAT_EXTENSIBLE.
TEST(WaveFormatSizeTest, PcmIsAlwaysEighteenBytes) {
    WAVEFORMATEX format = kstest::PlainFormat(2, 16, 48000);
    format.cbSize = 22;
    EXPECT_EQ(GetWaveFormatSize(&format), 18u);
    format.wFormatTag = 3;
    format.cbSize = 2;
    EXPECT_EQ(GetWaveFormatSize(&format), 20u);
    format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.cbSize = 22;
    EXPECT_EQ(GetWaveFormatSize(&format), 40u);
}

}  // namespace
