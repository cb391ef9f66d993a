// The WaveRT side of an audio pin: how a pin streams, and the requests to the
// driver of an instantiated looped pin, whose answers are only passed on
// when they are whole.
#include <cstring>
#include <memory>

#include "ks/audfilter.h"
#include "ks/audpin.h"
#include "ks_fixture.h"

namespace {

using kstest::KsTest;

const sim::Identifier kStandard{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
const sim::Identifier kLooped{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING, 0};

class AudPinRtTest : public KsTest {
protected:
    // Pin 0 of a render filter whose only pin is `described`, read as the
    // enumeration reads it (`realtime`: the device is a WaveRT one).
    CKsAudPin* Pin(const sim::Pin& described, bool realtime) {
        sim::Device device = kstest::DeviceWithPins(kstest::kPathA, {described});
        if (realtime) device.interfaces.push_back({KSCATEGORY_REALTIME, SPINT_ACTIVE, {}});
        UseDevices({device});
        HRESULT hr = E_FAIL;
        filter_.reset(new CKsAudRenFilter(kstest::kPathA, &hr, "Device"));
        EXPECT_EQ(hr, S_OK);
        filter_->m_fRealtime = realtime ? TRUE : FALSE;
        EXPECT_EQ(filter_->Instantiate(), S_OK);
        if (FAILED(filter_->EnumeratePins()) || filter_->m_listRenderSinkPins.m_pHead == nullptr) return nullptr;
        return static_cast<CKsAudPin*>(filter_->m_listRenderSinkPins.m_pHead->pData);
    }
    // A created cyclic-buffer pin of the default format, owned by the test.
    std::unique_ptr<CKsAudPin> Created(const sim::Pin& described) {
        if (Pin(described, true) == nullptr) return nullptr;
        WAVEFORMATEXTENSIBLE format = kstest::ExtensibleFormat(2, 16, 44100);
        return std::unique_ptr<CKsAudPin>(filter_->CreateRenderPin(&format.Format, TRUE));
    }
    static sim::Pin CyclicPin() {
        sim::Pin pin = kstest::RenderPin();
        pin.streaming = sim::Streaming::Cyclic;
        pin.interfaces = {kLooped};
        pin.clock = sim::Clock::Virtual;
        return pin;
    }

    std::unique_ptr<CKsAudRenFilter> filter_;
};

TEST_F(AudPinRtTest, APinStreamsTheWaysItsInterfacesAndItsFilterAllow) {
    struct Case {
        const char* name;
        std::vector<sim::Identifier> interfaces;
        bool realtime;
        bool packets, cyclic;
    };
    const Case cases[] = {
        {"standard streaming", {kStandard}, false, true, false},
        {"looped streaming", {kLooped}, false, false, true},
        {"both", {kLooped, kStandard}, false, true, true},
        {"standard streaming on a WaveRT filter", {kStandard}, true, true, true},
        {"nothing listed on a WaveRT filter", {}, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Pin described = kstest::RenderPin();
        described.interfaces = c.interfaces;
        CKsAudPin* pin = Pin(described, c.realtime);
        ASSERT_NE(nullptr, pin);
        EXPECT_EQ(c.packets ? TRUE : FALSE, pin->SupportsStreaming(FALSE));
        EXPECT_EQ(c.cyclic ? TRUE : FALSE, pin->SupportsStreaming(TRUE));
        EXPECT_EQ(c.packets ? TRUE : FALSE, filter_->OffersStreaming(FALSE));
        EXPECT_EQ(c.cyclic ? TRUE : FALSE, filter_->OffersStreaming(TRUE));
    }
}

TEST_F(AudPinRtTest, CreateRenderPinCreatesOnlyAPinThatStreamsTheAskedWay) {
    sim::Pin looped = kstest::RenderPin();
    looped.interfaces = {kLooped};
    ASSERT_NE(nullptr, Pin(looped, false));
    WAVEFORMATEXTENSIBLE format = kstest::ExtensibleFormat(2, 16, 44100);
    EXPECT_EQ(nullptr, filter_->CreateRenderPin(&format.Format, FALSE));
    EXPECT_TRUE(sim::PinInstances().empty());
    std::unique_ptr<CKsAudPin> pin(filter_->CreateRenderPin(&format.Format, TRUE));
    ASSERT_NE(nullptr, pin);
    const sim::PinInstanceRecord record = sim::PinInstances().back();
    const KSPIN_CONNECT* connect = reinterpret_cast<const KSPIN_CONNECT*>(record.connect.data());
    EXPECT_EQ(ULONG{KSINTERFACE_STANDARD_LOOPED_STREAMING}, connect->Interface.Id);
}

TEST_F(AudPinRtTest, TheRequestsPassOnTheDriversAnswers) {
    sim::Pin described = CyclicPin();
    described.buffer_align = 1000;
    std::unique_ptr<CKsAudPin> pin = Created(described);
    ASSERT_NE(nullptr, pin);
    BOOL fSupported = FALSE;
    EXPECT_EQ(S_OK, pin->QueryNotificationSupport(&fSupported));
    EXPECT_TRUE(fSupported);

    KSRTAUDIO_BUFFER buffer;
    ASSERT_EQ(S_OK, pin->AllocateCyclicBuffer(64000, 2, &buffer));
    EXPECT_NE(nullptr, buffer.BufferAddress);
    EXPECT_EQ(64000u, buffer.ActualBufferSize);
    EXPECT_EQ(2u, sim::PinInstances().back().notification_count);

    HANDLE hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(S_OK, pin->RegisterNotificationEvent(hEvent));
    EXPECT_EQ(1u, sim::PinInstances().back().registered_events);

    KSRTAUDIO_HWREGISTER reg;
    ASSERT_EQ(S_OK, pin->MapPositionRegister(&reg));
    EXPECT_EQ(32u, reg.Width);
    ASSERT_NE(nullptr, reg.Register);

    // The hardware moves: the register and the driver agree on where.
    ASSERT_EQ(S_OK, pin->SetState(KSSTATE_RUN));
    sim::AdvanceVirtualClock(200);  // 35280 bytes, past the middle
    KSAUDIO_POSITION position;
    ASSERT_EQ(S_OK, pin->GetAudioPosition(&position));
    EXPECT_EQ(35280u, position.PlayOffset);
    EXPECT_EQ(35280u, __atomic_load_n(static_cast<const volatile uint32_t*>(reg.Register), __ATOMIC_ACQUIRE));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hEvent, 0)) << "no notification at the middle";

    EXPECT_EQ(S_OK, pin->UnregisterNotificationEvent(hEvent));
    EXPECT_EQ(0u, sim::PinInstances().back().registered_events);
    CloseHandle(hEvent);
}

TEST_F(AudPinRtTest, ARefusedOrShortAnswerIsAFailureWithNothingPassedOn) {
    struct Case {
        const char* name;
        sim::PropertyRule rule;
    };
    auto rule = [](ULONG id) {
        sim::PropertyRule r;
        r.set = KSPROPSETID_RtAudio;
        r.id = id;
        return r;
    };
    sim::PropertyRule refused = rule(KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION);
    refused.fail_error = ERROR_NOT_ENOUGH_MEMORY;
    sim::PropertyRule shortBuffer = rule(KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION);
    shortBuffer.bytes = std::vector<uint8_t>{0x00, 0x10, 0x00, 0x00};
    const Case cases[] = {{"refused", refused}, {"four bytes of a KSRTAUDIO_BUFFER", shortBuffer}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Pin described = CyclicPin();
        described.rules = {c.rule};
        std::unique_ptr<CKsAudPin> pin = Created(described);
        ASSERT_NE(nullptr, pin);
        KSRTAUDIO_BUFFER buffer;
        std::memset(&buffer, 0x5A, sizeof(buffer));
        EXPECT_EQ(E_FAIL, pin->AllocateCyclicBuffer(65536, 2, &buffer));
        EXPECT_EQ(nullptr, buffer.BufferAddress);
        EXPECT_EQ(0u, buffer.ActualBufferSize);
        pin.reset();
        filter_.reset();
    }
    // No register on this device: nothing is passed on.
    sim::Pin described = CyclicPin();
    described.position_register = false;
    std::unique_ptr<CKsAudPin> pin = Created(described);
    ASSERT_NE(nullptr, pin);
    KSRTAUDIO_HWREGISTER reg;
    std::memset(&reg, 0x5A, sizeof(reg));
    EXPECT_EQ(E_FAIL, pin->MapPositionRegister(&reg));
    EXPECT_EQ(nullptr, reg.Register);
}

}  // namespace
