// CKsPin: what construction reads, creating the pin through ksuser.dll, state
// changes, writes and closing.
#include <cstring>
#include <memory>
#include <string>

#include "ks/filter.h"
#include "ks/pin.h"
#include "ks_fixture.h"

namespace {

using kstest::KsTest;

// Helpers that build one simulated device with the given pins, open a filter on it, and create
// pins from a hand-built connect block.
class PinTest : public KsTest {
protected:
    // An open plain filter on one device with these pins.
    std::unique_ptr<CKsFilter> OpenFilter(std::vector<sim::Pin> pins) {
        UseDevices({kstest::DeviceWithPins(kstest::kPathA, std::move(pins))});
        HRESULT hr = E_FAIL;
        // The constructor's hr is not checked here. The test relies on Instantiate returning S_OK
        // instead.
        std::unique_ptr<CKsFilter> filter(new CKsFilter(kstest::kPathA, &hr, "Device"));
        EXPECT_EQ(filter->Instantiate(), S_OK);
        return filter;
    }

    // A pin with a hand-made connect block for a 16-bit stereo format.
    static void Prepare(CKsPin& pin) {
        // The connect block and the wave data format are one allocation. The format starts right
        // after the KSPIN_CONNECT, at m_pksPinCreate + 1.
        const ULONG size = sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT_WAVEFORMATEX);
        pin.m_pksPinCreate = static_cast<PKSPIN_CONNECT>(operator new(size));
        // Zeroing leaves every field not set below at 0, including the interface and medium Ids
        // and PinToHandle.
        std::memset(pin.m_pksPinCreate, 0, size);
        pin.m_cbPinCreateSize = size;
        pin.m_pksPinCreate->Interface.Set = KSINTERFACESETID_Standard;
        pin.m_pksPinCreate->Medium.Set = KSMEDIUMSETID_Standard;
        // PinId is taken from the pin itself, so the block matches whichever pin it is prepared
        // for.
        pin.m_pksPinCreate->PinId = pin.m_nId;
        pin.m_pksPinCreate->Priority.PriorityClass = KSPRIORITY_NORMAL;
        auto* format = reinterpret_cast<KSDATAFORMAT_WAVEFORMATEX*>(pin.m_pksPinCreate + 1);
        // FormatSize covers the KSDATAFORMAT header and the WAVEFORMATEX that follows it.
        format->DataFormat.FormatSize = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);
        format->DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
        format->DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        format->DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
        const WAVEFORMATEX wave = kstest::PlainFormat(2, 16, 48000);
        std::memcpy(&format->WaveFormatEx, &wave, sizeof(wave));
    }

    // Pin 0 of a device whose only pin is `described`, created and running.
    std::unique_ptr<CKsPin> RunningPin(const sim::Pin& described) {
        // The filter is kept in m_filter, so it stays alive as long as the fixture and the pin
        // returned from here.
        m_filter = OpenFilter({described});
        HRESULT hr = E_FAIL;
        std::unique_ptr<CKsPin> pin(new CKsPin(m_filter.get(), 0, &hr));
        Prepare(*pin);
        EXPECT_EQ(pin->Instantiate(FALSE), S_OK);
        EXPECT_EQ(pin->SetState(KSSTATE_RUN), S_OK);
        return pin;
    }

    // A stream header for `size` bytes at `data`, with an OVERLAPPED whose
    // manual-reset event signals its completion.
    struct StreamPacket {
        // FrameExtent and DataUsed are both the full size, so the whole buffer counts as data to
        // write.
        StreamPacket(BYTE* data, ULONG size) {
            std::memset(&header, 0, sizeof(header));
            header.Size = sizeof(header);
            header.Data = data;
            header.FrameExtent = size;
            header.DataUsed = size;
            std::memset(&overlapped, 0, sizeof(overlapped));
            // The event is manual-reset: it stays signalled after a wait, so it must be reset with
            // ResetEvent before the packet is reused.
            overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        }
        ~StreamPacket() { CloseHandle(overlapped.hEvent); }
        KSSTREAM_HEADER header;
        OVERLAPPED overlapped;
    };

    // Owns the filter that RunningPin opens, for the life of the test.
    std::unique_ptr<CKsFilter> m_filter;
};

TEST_F(PinTest, ConstructionReadsEveryPinProperty) {
    sim::Pin described = kstest::RenderPin();
    described.possible_instances = 3;
    described.global_possible_instances = 5;
    // Two data ranges, which the descriptor must count and point into.
    described.ranges = {kstest::Range(2, 16, 16, 44100, 48000), kstest::Range(8, 8, 32, 8000, 384000)};
    // The added medium, with Id 7, is the second one, after the render pin's own medium.
    described.mediums.push_back({KSMEDIUMSETID_Standard, 7, 0});
    auto filter = OpenFilter({described});
    HRESULT hr = E_FAIL;
    CKsPin pin(filter.get(), 0, &hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(pin.m_Descriptor.Communication, KSPIN_COMMUNICATION_SINK);
    EXPECT_EQ(pin.m_Descriptor.DataFlow, KSPIN_DATAFLOW_IN);
    EXPECT_EQ(pin.m_Descriptor.InterfacesCount, 1u);
    EXPECT_TRUE(SameGuid(pin.m_Descriptor.Interfaces[0].Set, KSINTERFACESETID_Standard));
    EXPECT_EQ(pin.m_Descriptor.MediumsCount, 2u);
    EXPECT_EQ(pin.m_Descriptor.Mediums[1].Id, 7u);
    EXPECT_EQ(pin.m_Descriptor.DataRangesCount, 2u);
    // DataRanges points into the buffer m_pksDataRanges, just past its KSMULTIPLE_ITEM header,
    // rather than at a copy.
    EXPECT_EQ(reinterpret_cast<const BYTE*>(pin.m_Descriptor.DataRanges),
              reinterpret_cast<const BYTE*>(pin.m_pksDataRanges) + sizeof(KSMULTIPLE_ITEM));
    EXPECT_EQ(pin.m_Descriptor.CInstances.PossibleCount, 3u);
    EXPECT_EQ(pin.m_Descriptor.CInstancesGlobal.PossibleCount, 5u);
    EXPECT_TRUE(SameGuid(pin.m_guidCategory, KSNODETYPE_SPEAKER));
    // sizeof includes the terminator, so the comparison also checks that the name ends there.
    const char16_t expected_name[] = u"Speakers";
    EXPECT_EQ(std::memcmp(pin.m_szPinName, expected_name, sizeof(expected_name)), 0);
    // Construction alone leaves the pin stopped and without a handle.
    EXPECT_EQ(pin.m_ksState, KSSTATE_STOP);
    EXPECT_EQ(pin.m_handle, INVALID_HANDLE_VALUE);
}

TEST_F(PinTest, APropertyThatCannotBeReadLeavesItsFieldEmpty) {
    struct Case {
        ULONG property;
        const char* text;
    };
    const Case cases[] = {
        {KSPROPERTY_PIN_COMMUNICATION, "Failed to retrieve pin property KSPROPERTY_PIN_COMMUNICATION on PinID: 0"},
        {KSPROPERTY_PIN_INTERFACES, "Failed to retrieve pin property KSPROPETY_PIN_INTERFACES on PinID: 0"},
        {KSPROPERTY_PIN_MEDIUMS, "Failed to retrieve pin property KSPROPERTY_PIN_MEDIUMS on PinID: 0"},
        {KSPROPERTY_PIN_DATARANGES, "Failed to retrieve pin property KSPROPERTY_PIN_DATARANGES on PinID: 0"},
        {KSPROPERTY_PIN_DATAFLOW, "Failed to retrieve pin property KSPROPERTY_PIN_DATAFLOW on PinID: 0"},
        {KSPROPERTY_PIN_CINSTANCES, "Failed to retrieve pin property KSPROPERTY_PIN_CINSTANCES on PinID: 0"},
        {KSPROPERTY_PIN_GLOBALCINSTANCES,
         "Failed to retrieve pin property KSPROPERTY_PIN_GLOBALCINSTANCES on PinID: 0"},
        {KSPROPERTY_PIN_CATEGORY, "Failed to retrieve pin property KSPROPERTY_PIN_CATEGORY on PinID: 0"},
        {KSPROPERTY_PIN_NAME, "Failed to retrieve pin property KSPROPERTY_PIN_NAME on PinID: 0"},
    };
    // Each case makes exactly one pin property fail on a fresh simulator, so the result shows
    // which field that property fills.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        sim::Reset();
        sim::Pin described = kstest::RenderPin();
        sim::PropertyRule rule;
        rule.set = KSPROPSETID_Pin;
        rule.id = c.property;
        rule.fail_error = ERROR_NOT_FOUND;
        described.rules.push_back(rule);
        auto filter = OpenFilter({described});
        TraceEverything();
        HRESULT hr = E_FAIL;
        CKsPin pin(filter.get(), 0, &hr);
        // A property that cannot be read makes construction return S_FALSE rather than fail.
        EXPECT_EQ(hr, S_FALSE);
        EXPECT_TRUE(Traced(c.text));
        // Only the failed field is empty.
        EXPECT_EQ(pin.m_Descriptor.Communication == KSPIN_COMMUNICATION_SINK,
                  c.property != KSPROPERTY_PIN_COMMUNICATION);
        EXPECT_EQ(pin.m_Descriptor.DataRangesCount != 0, c.property != KSPROPERTY_PIN_DATARANGES);
        EXPECT_EQ(pin.m_Descriptor.DataRanges != nullptr, c.property != KSPROPERTY_PIN_DATARANGES);
        EXPECT_EQ(pin.m_Descriptor.InterfacesCount != 0, c.property != KSPROPERTY_PIN_INTERFACES);
        EXPECT_EQ(pin.m_szPinName[0] != 0, c.property != KSPROPERTY_PIN_NAME);
    }
}

TEST_F(PinTest, ANameLongerThanTheBufferIsDroppedAndTheRestKept) {
    sim::Pin described = kstest::RenderPin();
    // The name does not fit the name buffer, so the whole name is dropped rather than cut short.
    described.name = std::u16string(200, u'n');  // 402 bytes with its terminator
    auto filter = OpenFilter({described});
    HRESULT hr = E_FAIL;
    CKsPin pin(filter.get(), 0, &hr);
    EXPECT_EQ(hr, S_FALSE);
    // Every byte of the buffer stays zero, so no part of the oversized name is kept.
    for (BYTE b : pin.m_szPinName) ASSERT_EQ(b, 0);
    EXPECT_EQ(pin.m_Descriptor.DataRangesCount, 1u);
    EXPECT_EQ(pin.m_Descriptor.Communication, KSPIN_COMMUNICATION_SINK);
}

TEST_F(PinTest, ListAnswersThatClaimMoreItemsThanTheyHoldAreCountedByWhatTheyHold) {
    sim::Pin described = kstest::RenderPin();
    sim::PropertyRule interfaces;
    interfaces.set = KSPROPSETID_Pin;
    interfaces.id = KSPROPERTY_PIN_INTERFACES;
    // The interfaces answer claims 0x10000000 items. The mediums answer claims 50 items in a size
    // of 0x7FFFFFFF. Each actually holds one item.
    interfaces.claim_count = 0x10000000u;
    sim::PropertyRule mediums;
    mediums.set = KSPROPSETID_Pin;
    mediums.id = KSPROPERTY_PIN_MEDIUMS;
    mediums.claim_size = 0x7FFFFFFFu;
    mediums.claim_count = 50;
    described.rules = {interfaces, mediums};
    auto filter = OpenFilter({described});
    HRESULT hr = E_FAIL;
    CKsPin pin(filter.get(), 0, &hr);
    // Both counts come out as 1, the number of items the answers really hold.
    EXPECT_EQ(pin.m_Descriptor.InterfacesCount, 1u);
    EXPECT_EQ(pin.m_Descriptor.MediumsCount, 1u);
}

TEST_F(PinTest, InstantiateWithoutAConnectBlockCreatesNothing) {
    auto filter = OpenFilter({kstest::RenderPin()});
    HRESULT hr = E_FAIL;
    CKsPin pin(filter.get(), 0, &hr);
    // Without Prepare there is no connect block. Instantiate returns S_OK, opens no handle,
    // creates no pin instance and loads no module.
    EXPECT_EQ(pin.Instantiate(FALSE), S_OK);
    EXPECT_EQ(pin.m_handle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(sim::PinInstances().empty());
    EXPECT_TRUE(sim::LoadedModules().empty());
}

TEST_F(PinTest, InstantiateWritesTheStreamingInterfaceAndCreatesThePin) {
    sim::Pin described = kstest::RenderPin();
    // Two possible instances let both loop iterations create a pin on the same filter.
    described.possible_instances = 2;
    // The looped streaming interface is offered next to the standard one, so either kind of pin
    // can be created.
    described.interfaces.push_back({KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING, 0});
    auto filter = OpenFilter({described});
    for (BOOL looped : {FALSE, TRUE}) {
        SCOPED_TRACE(looped);
        HRESULT hr = E_FAIL;
        CKsPin pin(filter.get(), 0, &hr);
        Prepare(pin);
        ASSERT_EQ(pin.Instantiate(looped), S_OK);
        EXPECT_TRUE(CKsIrpTarget::IsValidHandle(pin.m_handle));
        EXPECT_EQ(pin.m_fLooped, looped);
        const sim::PinInstanceRecord record = sim::PinInstances().back();
        KSPIN_CONNECT connect;
        ASSERT_GE(record.connect.size(), sizeof(connect));
        std::memcpy(&connect, record.connect.data(), sizeof(connect));
        // The connect block the driver received asks for the looped interface (Id 1) or plain
        // streaming (Id 0), according to the argument.
        EXPECT_EQ(connect.Interface.Id, looped ? 1u : 0u);
        EXPECT_EQ(connect.PinToHandle, nullptr);
    }
    // Loaded once for the process (earlier tests may have loaded it already).
    EXPECT_LE(sim::LoadedModules().size(), 1u);
}

TEST_F(PinTest, InstantiateReportsTheDriversRefusalAsAnHresult) {
    sim::Pin described = kstest::RenderPin();
    // The driver rejects the plain format, so creation fails with ERROR_NO_MATCH.
    described.accepts_plain = false;
    auto filter = OpenFilter({described});
    TraceEverything();
    HRESULT hr = E_FAIL;
    CKsPin pin(filter.get(), 0, &hr);
    Prepare(pin);
    // The Win32 error reaches the caller wrapped by HRESULT_FROM_WIN32, and the handle stays
    // invalid.
    const HRESULT refused = HRESULT_FROM_WIN32(ERROR_NO_MATCH);
    EXPECT_EQ(pin.Instantiate(FALSE), refused);
    EXPECT_EQ(pin.m_handle, INVALID_HANDLE_VALUE);
    char text[64];
    std::snprintf(text, sizeof(text), "Failed to instantiate pin. hr=0x%08x", static_cast<unsigned>(refused));
    EXPECT_TRUE(Traced(text));
}

TEST_F(PinTest, StatesAreSetOnTheDriverAndRememberedOnlyWhenTaken) {
    sim::Pin described = kstest::RenderPin();
    auto filter = OpenFilter({described});
    HRESULT hr = E_FAIL;
    CKsPin pin(filter.get(), 0, &hr);
    Prepare(pin);
    ASSERT_EQ(pin.Instantiate(FALSE), S_OK);
    EXPECT_EQ(pin.SetState(KSSTATE_PAUSE), S_OK);
    EXPECT_EQ(pin.SetState(KSSTATE_RUN), S_OK);
    EXPECT_EQ(pin.m_ksState, KSSTATE_RUN);
    // Closing sends STOP to the driver, as the recorded states show, and the second close sends
    // nothing more.
    pin.ClosePin();
    EXPECT_EQ(pin.m_handle, INVALID_HANDLE_VALUE);
    pin.ClosePin();  // nothing left to close
    const sim::PinInstanceRecord record = sim::PinInstances().back();
    EXPECT_EQ(record.states, (std::vector<KSSTATE>{KSSTATE_PAUSE, KSSTATE_RUN, KSSTATE_STOP}));
    EXPECT_FALSE(record.open);

    // A closed pin refuses, and the remembered state stays.
    TraceEverything();
    // On a closed pin, SetState fails with E_FAIL and m_ksState stays at the STOP that closing
    // left.
    EXPECT_EQ(pin.SetState(KSSTATE_PAUSE), E_FAIL);
    EXPECT_EQ(pin.m_ksState, KSSTATE_STOP);
    EXPECT_TRUE(Traced("Failed to Set Pin State"));
}

TEST_F(PinTest, ARefusedStateChangeKeepsThePreviousState) {
    sim::Pin described = kstest::RenderPin();
    sim::PropertyRule rule;
    rule.set = KSPROPSETID_Connection;
    rule.id = KSPROPERTY_CONNECTION_STATE;
    rule.fail_error = ERROR_GEN_FAILURE;
    described.rules.push_back(rule);
    auto filter = OpenFilter({described});
    HRESULT hr = E_FAIL;
    CKsPin pin(filter.get(), 0, &hr);
    Prepare(pin);
    ASSERT_EQ(pin.Instantiate(FALSE), S_OK);
    // A state the driver refuses is not remembered, so m_ksState stays STOP.
    EXPECT_EQ(pin.SetState(KSSTATE_RUN), E_FAIL);
    EXPECT_EQ(pin.m_ksState, KSSTATE_STOP);
}

TEST_F(PinTest, WriteDataHandsThePacketOverWithoutWaiting) {
    sim::Pin described = kstest::RenderPin();
    // With a virtual clock, the driver consumes nothing until the test moves the clock.
    // fail_writes_after 1 makes it fail every write after the first.
    described.clock = sim::Clock::Virtual;
    described.fail_writes_after = 1;
    std::unique_ptr<CKsPin> pin = RunningPin(described);

    BYTE data[192];
    for (size_t i = 0; i < sizeof(data); ++i) data[i] = static_cast<BYTE>(i);
    StreamPacket packet(data, sizeof(data));
    // S_OK while the write is still pending, shown by the unsignalled event on the next line.
    EXPECT_EQ(pin->WriteData(&packet.header, &packet.overlapped), S_OK);  // pending: the clock has not moved
    EXPECT_EQ(WaitForSingleObject(packet.overlapped.hEvent, 0), WAIT_TIMEOUT);
    // Moving the clock lets the driver consume the packet and signal its event.
    sim::AdvanceVirtualClock(1000);
    EXPECT_EQ(WaitForSingleObject(packet.overlapped.hEvent, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(sim::PinInstances().back().consumed, std::vector<uint8_t>(data, data + sizeof(data)));

    // The device fails writes after one packet.
    TraceEverything();
    // The event is manual-reset and still signalled from the first write, so it is reset before
    // the packet is reused.
    ResetEvent(packet.overlapped.hEvent);
    EXPECT_EQ(pin->WriteData(&packet.header, &packet.overlapped), E_FAIL);
    char text[80];
    std::snprintf(text, sizeof(text), "CKsPin::WriteData's DeviceIoControl Failed!  Error=0x%#08x",
                  static_cast<unsigned>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE(Traced(text));
    pin->ClosePin();
}

// A driver may complete a write during the call: that is a success too, with
// the event already signalled.
TEST_F(PinTest, WriteDataTakesAWriteThatCompletesAtOnce) {
    sim::Pin described = kstest::RenderPin();
    // The driver finishes each write inside the call, so the event is already signalled when
    // WriteData returns.
    described.writes_complete_at_once = true;
    std::unique_ptr<CKsPin> pin = RunningPin(described);

    BYTE data[64] = {1, 2, 3};
    StreamPacket packet(data, sizeof(data));
    EXPECT_EQ(pin->WriteData(&packet.header, &packet.overlapped), S_OK);
    EXPECT_EQ(WaitForSingleObject(packet.overlapped.hEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(sim::PinInstances().back().consumed, std::vector<uint8_t>(data, data + sizeof(data)));
    pin->ClosePin();
}

TEST_F(PinTest, TheTraceFollowsTheEntryAndExitConvention) {
    auto filter = OpenFilter({kstest::RenderPin()});
    HRESULT hr = E_FAIL;
    CKsPin pin(filter.get(), 0, &hr);
    TraceEverything();
    KSPIN_DATAFLOW flow;
    // The pin was never instantiated. GetDataFlow traces its result as 00000000, and ClosePin only
    // checks the handle, so the trace shows a nested IsValidHandle and nothing else.
    pin.GetDataFlow(&flow);
    pin.ClosePin();
    EXPECT_EQ(Trace(), (std::vector<std::string>{
                           "CKsPin::GetDataFlow() Enter",
                           "CKsPin::GetDataFlow Leave, returning 00000000",
                           "CKsPin::ClosePin() Enter",
                           "CKsIrpTarget::IsValidHandle() Enter",
                           "CKsIrpTarget::IsValidHandle() Leave",
                           "CKsPin::ClosePin() Leave",
                       }));
}

// The instance counts read before a pin is created decide whether another
// program takes it: the filter's count, and the count over all filters where
// the driver answers it.
TEST_F(PinTest, InstanceCountsReadAfreshSayWhetherThePinIsTaken) {
    // Builds an 8-byte instance-count answer: possible count first, then current count, each a
    // 4-byte ULONG.
    auto counts = [](ULONG possible, ULONG current) {
        std::vector<uint8_t> bytes(8);
        std::memcpy(bytes.data(), &possible, 4);
        std::memcpy(bytes.data() + 4, &current, 4);
        return bytes;
    };
    const ULONG kAny = 0xFFFFFFFFu;  // KSINSTANCE_INDETERMINATE: no limit
    // Worked cases: 1 of 1 is taken. 1 of 4 over all filters with 1 of 1 globally is taken, but
    // the same numbers with no global answer are not. The indeterminate count (0xFFFFFFFF) is
    // never full. 0 of 0 is not taken. 3 of 1 with no global answer is taken.
    const struct Case {
        ULONG possible, current;
        bool global_answered;
        ULONG global_possible, global_current;
        bool taken;
    } cases[] = {
        {1, 0, true, 1, 0, false},     {1, 1, true, 4, 1, true},     {2, 1, false, 0, 0, false},
        {4, 1, true, 1, 1, true},      {4, 1, false, 1, 1, false},   {kAny, 9, true, kAny, 9, false},
        {0, 0, true, 0, 0, false},     {1, 3, false, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << " of " << c.possible << ", over all "
                                        << (c.global_answered ? "" : "not told ") << c.global_current << " of "
                                        << c.global_possible);
        // A default-constructed pin, whose two count rules are the only thing the cases change.
        sim::Pin described;
        sim::PropertyRule local;
        local.set = KSPROPSETID_Pin;
        local.id = KSPROPERTY_PIN_CINSTANCES;
        local.bytes = counts(c.possible, c.current);
        sim::PropertyRule global;
        global.set = KSPROPSETID_Pin;
        global.id = KSPROPERTY_PIN_GLOBALCINSTANCES;
        if (c.global_answered) {
            global.bytes = counts(c.global_possible, c.global_current);
        } else {
            global.fail_error = ERROR_NOT_FOUND;
        }
        described.rules = {local, global};
        std::unique_ptr<CKsFilter> filter = OpenFilter({described});
        HRESULT hr = E_FAIL;
        CKsPin pin(filter.get(), 0, &hr);
        // The baseline is taken after construction, so the check two lines down counts only the
        // reads that ReadInstances makes.
        const size_t asked = sim::PropertyRequests().size();
        // fGlobal starts TRUE, so a driver that gives no global answer must visibly clear it.
        BOOL fGlobal = TRUE;
        ASSERT_TRUE(pin.ReadInstances(&fGlobal));
        EXPECT_EQ(c.global_answered, fGlobal != FALSE);
        // ReadInstances sends exactly two fresh requests, the filter's count and the global count,
        // rather than reusing what construction read.
        EXPECT_EQ(2u, sim::PropertyRequests().size() - asked);
        EXPECT_EQ(c.current, pin.m_Descriptor.CInstances.CurrentCount);
        EXPECT_EQ(c.taken, pin.InstancesTaken(fGlobal) != FALSE);
    }
    // Counts that cannot be read decide nothing.
    sim::Pin silent;
    // The filter's own count fails, so ReadInstances returns FALSE and clears fGlobal.
    sim::PropertyRule fails;
    fails.set = KSPROPSETID_Pin;
    fails.id = KSPROPERTY_PIN_CINSTANCES;
    fails.fail_error = ERROR_GEN_FAILURE;
    silent.rules = {fails};
    std::unique_ptr<CKsFilter> filter = OpenFilter({silent});
    HRESULT hr = E_FAIL;
    CKsPin pin(filter.get(), 0, &hr);
    BOOL fGlobal = TRUE;
    EXPECT_FALSE(pin.ReadInstances(&fGlobal));
    EXPECT_FALSE(fGlobal);
}

}  // namespace
