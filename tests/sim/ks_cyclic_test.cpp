// Simulated WaveRT drivers, what they answer: which instances are cyclic,
// the buffer (rounding, limits, STOP only, replacement), the position register
// and KSPROPERTY_AUDIO_POSITION, notification events, the properties they do
// not have, rules, and requests that go pending.
#include <gtest/gtest.h>
#include <sim/machine.h>

#include <string>
#include <vector>

#include "cyclic_fixture.h"
#include "ks_helpers.h"
#include "support/temp_dir.h"

namespace {

using simtest::As;
using simtest::BufferRequest;
using simtest::Connect;
using simtest::EventRequest;
using simtest::Looped;
using simtest::NotifyingBufferRequest;
using simtest::Property;
using simtest::RegisterRequest;
using simtest::Reply;
using simtest::Request;
using simtest::kBytesPerMs;

// CyclicDriverTest adds nothing to simtest::CyclicPinTest; m_handles, used below to track open
// handles, is a member reached through it.
class CyclicDriverTest : public simtest::CyclicPinTest {};

// A WaveRT pin is cyclic only when created for looped streaming; for
// standard streaming (when it offers that too) it takes packets, and a pin of
// the packet kind stays one whatever interface it was created for.
TEST_F(CyclicDriverTest, InstancesForLoopedStreamingOnACyclicPinAreCyclic) {
    // These two interface identifiers are what the cases combine. A pin offers a list of them, and
    // the connect block picks one by its Id alone.
    const sim::Identifier standard = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
    const sim::Identifier looped = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING, 0};
    // Each case sets the pin's streaming kind and offered interfaces and picks the interface to
    // connect with. It then expects KsCreatePin's error and whether the instance is cyclic. For
    // example, a cyclic pin that offers only looped streaming refuses standard streaming with
    // ERROR_NO_MATCH.
    const struct Case {
        const char* name;
        sim::Streaming streaming;
        std::vector<sim::Identifier> interfaces;
        ULONG interface;
        DWORD error;
        bool cyclic;
    } cases[] = {
        {"cyclic pin, looped", sim::Streaming::Cyclic, {looped}, KSINTERFACE_STANDARD_LOOPED_STREAMING, ERROR_SUCCESS,
         true},
        {"cyclic pin, standard not offered", sim::Streaming::Cyclic, {looped}, KSINTERFACE_STANDARD_STREAMING,
         ERROR_NO_MATCH, false},
        {"cyclic pin offering both, standard", sim::Streaming::Cyclic, {standard, looped},
         KSINTERFACE_STANDARD_STREAMING, ERROR_SUCCESS, false},
        {"cyclic pin offering both, looped", sim::Streaming::Cyclic, {standard, looped},
         KSINTERFACE_STANDARD_LOOPED_STREAMING, ERROR_SUCCESS, true},
        {"packet pin offering both, looped", sim::Streaming::Packets, {standard, looped},
         KSINTERFACE_STANDARD_LOOPED_STREAMING, ERROR_SUCCESS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new filter. Its pin is first made cyclic by MakeCyclicPin and then
        // given the case's streaming kind and interface list, so the case fields override whatever
        // MakeCyclicPin set.
        HANDLE filter = OpenFilter([&](sim::Pin& pin) {
            simtest::MakeCyclicPin(pin);
            pin.streaming = c.streaming;
            pin.interfaces = c.interfaces;
        });
        // The block asks for pin 0, two channels, 16 bits and 48 kHz; only the interface Id
        // changes between cases.
        simtest::ConnectBlock block = Connect(0, 2, 16, 48000);
        block.connect.Interface.Id = c.interface;
        HANDLE pin = nullptr;
        ASSERT_EQ(c.error, Create(filter, block, &pin));
        // A refused creation leaves no instance to question, and the ASSERT above has already
        // checked its error.
        if (pin == nullptr) continue;
        // The simulator's record of the instance must agree with what the two property requests
        // below reveal.
        EXPECT_EQ(c.cyclic, Record().cyclic);
        const Reply support =
            Request(pin, Property(KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_QUERY_NOTIFICATION_SUPPORT), sizeof(BOOL));
        // Only cyclic instances know the RtAudio set. Packet instances answer ERROR_SET_NOT_FOUND,
        // the same answer they give to the audio position request next.
        EXPECT_EQ(c.cyclic ? DWORD{0} : DWORD{ERROR_SET_NOT_FOUND}, support.error);
        const Reply position =
            Request(pin, Property(KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION), sizeof(KSAUDIO_POSITION));
        EXPECT_EQ(c.cyclic ? DWORD{0} : DWORD{ERROR_SET_NOT_FOUND}, position.error);
    }

    // The filter tells which interfaces the pin offers.
    HANDLE filter = OpenFilter(simtest::MakeCyclicPin);
    // This asks the filter, not an instance, which interfaces pin 0 offers.
    const std::vector<uint8_t> answer = simtest::Value(filter, KSPROPSETID_Pin, KSPROPERTY_PIN_INTERFACES, 0);
    // The answer is one KSMULTIPLE_ITEM header followed by exactly one KSIDENTIFIER, because
    // MakeCyclicPin's pin offers looped streaming and nothing else.
    ASSERT_EQ(sizeof(KSMULTIPLE_ITEM) + sizeof(KSIDENTIFIER), answer.size());
    EXPECT_EQ(ULONG{KSINTERFACE_STANDARD_LOOPED_STREAMING}, As<KSIDENTIFIER>(answer, sizeof(KSMULTIPLE_ITEM)).Id);
}

TEST_F(CyclicDriverTest, BuffersAreTheRequestRoundedUpToTheAlignmentAndCutToTheLimit) {
    // Worked through the cases: 1000 at an alignment of 128 rounds up to 8 × 128 = 1024. 5000 at
    // 4096 rounds up to 8192, which is under the limit. 9000 rounds up to 12288 and is cut to
    // 10000. 7 at an alignment of 3 rounds up to 9. 0xFFFFFFFF is cut to 1048576.
    const struct Case {
        ULONG align;
        ULONG max;
        ULONG requested;
        ULONG actual;
    } cases[] = {
        {128, 1048576, 1000, 1024},
        {128, 1048576, 1024, 1024},
        {128, 1048576, 1, 128},
        {128, 1048576, 0, 128},  // nothing asked for: one unit
        {128, 1048576, 0xFFFFFFFF, 1048576},
        {4096, 10000, 5000, 8192},
        {4096, 10000, 9000, 10000},  // the limit need not be aligned
        {3, 4096, 7, 9},             // nor whole frames
        {128, 0, 960, 0},            // a driver that gives nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "align " << c.align << ", max " << c.max << ", requested " << c.requested);
        // Each case runs with 0, 1 and 2 notifications. The count comes back in the record. Only a
        // count of 1 also turns on call_memory_barrier, so CallMemoryBarrier is checked both set
        // and clear.
        for (ULONG notifications : {0u, 1u, 2u}) {
            SCOPED_TRACE(testing::Message() << notifications << " notifications");
            HANDLE pin = MakeCyclic([&](sim::Pin& p) {
                p.buffer_align = c.align;
                p.max_buffer = c.max;
                p.call_memory_barrier = notifications == 1;
            });
            const KSRTAUDIO_BUFFER buffer = Allocate(pin, c.requested, notifications);
            EXPECT_EQ(c.actual, buffer.ActualBufferSize);
            // Even the zero-size buffer of the last case has an address.
            EXPECT_NE(nullptr, buffer.BufferAddress);
            EXPECT_EQ(notifications == 1 ? TRUE : FALSE, buffer.CallMemoryBarrier);
            // Fresh memory is not silence.
            const auto* bytes = static_cast<const uint8_t*>(buffer.BufferAddress);
            // The comparison covers all c.actual bytes, including the bytes added by rounding up.
            EXPECT_EQ(simtest::Repeated(c.actual, 0xA5), std::vector<uint8_t>(bytes, bytes + c.actual));
            const sim::PinInstanceRecord record = Record();
            // The record keeps the size handed back, not the size asked for.
            EXPECT_EQ(c.actual, record.buffer_size);
            EXPECT_EQ(notifications, record.notification_count);
            EXPECT_TRUE(CloseHandle(pin));
            // The pin was closed by hand, so its handle leaves m_handles, which then holds only
            // handles still open.
            m_handles.pop_back();
        }
    }
}

TEST_F(CyclicDriverTest, BufferRequestsTheDriverRefuses) {
    // Counts 0 and 3 are refused, while 1 and 2 are allocated in the test above. A size query with
    // no output room gets ERROR_MORE_DATA and the size needed, but 8 bytes of room gets
    // ERROR_INSUFFICIENT_BUFFER. A set of the buffer property gets ERROR_INVALID_FUNCTION.
    const struct Case {
        const char* name;
        bool notifications;  // the pin supports them
        ULONG id;
        ULONG count;
        DWORD in_size;  // 0: the whole structure
        DWORD out_size;
        ULONG flags;
        DWORD error;
        DWORD returned;
    } cases[] = {
        {"count 0", true, KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION, 0, 0, sizeof(KSRTAUDIO_BUFFER),
         KSPROPERTY_TYPE_GET, ERROR_INVALID_PARAMETER, 0},
        {"count 3", true, KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION, 3, 0, sizeof(KSRTAUDIO_BUFFER),
         KSPROPERTY_TYPE_GET, ERROR_INVALID_PARAMETER, 0},
        {"no notification support", false, KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION, 2, 0,
         sizeof(KSRTAUDIO_BUFFER), KSPROPERTY_TYPE_GET, ERROR_NOT_FOUND, 0},
        {"short input", true, KSPROPERTY_RTAUDIO_BUFFER, 0, sizeof(KSPROPERTY), sizeof(KSRTAUDIO_BUFFER),
         KSPROPERTY_TYPE_GET, ERROR_INVALID_PARAMETER, 0},
        {"short input with notifications", true, KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION, 2,
         sizeof(KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION) - 4, sizeof(KSRTAUDIO_BUFFER), KSPROPERTY_TYPE_GET,
         ERROR_INVALID_PARAMETER, 0},
        {"size query", true, KSPROPERTY_RTAUDIO_BUFFER, 0, 0, 0, KSPROPERTY_TYPE_GET, ERROR_MORE_DATA,
         sizeof(KSRTAUDIO_BUFFER)},
        {"short output", true, KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION, 2, 0, 8, KSPROPERTY_TYPE_GET,
         ERROR_INSUFFICIENT_BUFFER, 0},
        {"set", true, KSPROPERTY_RTAUDIO_BUFFER, 0, 0, sizeof(KSRTAUDIO_BUFFER), KSPROPERTY_TYPE_SET,
         ERROR_INVALID_FUNCTION, 0},
    };
    // Every case journals to the same file, so the check below holds only if no case, earlier or
    // current, wrote a buffer entry.
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE pin = MakeCyclic([&](sim::Pin& p) {
            p.notifications = c.notifications;
            p.journal = dir.File("journal.jsonl");
        });
        // This builds a notifying request for 960 bytes with the case's count. Its Property is
        // then replaced, so one structure serves both kinds of request.
        KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION input = NotifyingBufferRequest(960, c.count);
        input.Property = Property(KSPROPSETID_RtAudio, c.id, c.flags);
        // With in_size 0, the plain property sends only KSRTAUDIO_BUFFER_PROPERTY and the
        // notifying one sends its whole structure. A nonzero in_size sends that many bytes, to
        // test short input.
        const DWORD in_size =
            c.in_size != 0 ? c.in_size
                           : c.id == KSPROPERTY_RTAUDIO_BUFFER ? DWORD{sizeof(KSRTAUDIO_BUFFER_PROPERTY)}
                                                               : DWORD{sizeof(input)};
        const Reply reply = simtest::Ask(pin, &input, in_size, c.out_size);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(c.error, reply.error);
        EXPECT_EQ(c.returned, reply.returned);
        // Nothing allocated.
        EXPECT_EQ(0u, Record().buffer_size);
        EXPECT_EQ(std::string::npos, test::ReadFile(dir.File("journal.jsonl")).find("buffer"));
        EXPECT_TRUE(CloseHandle(pin));
        m_handles.pop_back();
    }
}

// Allocation happens in STOP only, and a new buffer replaces the one before:
// the hardware reads the new one.
TEST_F(CyclicDriverTest, ABufferIsAllocatedInStopOnlyAndReplacesTheOneBefore) {
    test::TempDir dir;
    // The journal is read at the end to count allocations, refused requests included.
    HANDLE pin = MakeCyclic([&](sim::Pin& p) { p.journal = dir.File("journal.jsonl"); });
    // This is a notifying buffer of 960 bytes with two notifications, allocated while the pin is
    // in STOP.
    Allocate(pin, 960, 2);
    // In ACQUIRE, PAUSE and RUN, each new request fails with ERROR_NOT_READY and the 960-byte
    // buffer stays.
    for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
        SCOPED_TRACE(state);
        ASSERT_TRUE(SetState(pin, state));
        const Reply refused = Request(pin, BufferRequest(1920), sizeof(KSRTAUDIO_BUFFER));
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(DWORD{ERROR_NOT_READY}, refused.error);
        EXPECT_EQ(960u, Record().buffer_size);
    }
    ASSERT_TRUE(SetState(pin, KSSTATE_STOP));
    const KSRTAUDIO_BUFFER second = Allocate(pin, 1920);
    EXPECT_EQ(1920u, second.ActualBufferSize);
    EXPECT_EQ(1920u, Record().buffer_size);
    // The second request asks for no notifications, so the count of 2 from the first does not
    // carry over.
    EXPECT_EQ(0u, Record().notification_count);
    const std::vector<uint8_t> pattern = simtest::Bytes(1920, 9);
    Fill(second, pattern);
    // These are the bytes consumed before this run, so only the new run's bytes are compared.
    const size_t before = Consumed().size();
    ASSERT_TRUE(SetState(pin, KSSTATE_RUN));
    sim::AdvanceVirtualClock(12);  // 2304 bytes: once round and 384 more
    const std::vector<uint8_t> consumed = Consumed();
    // 12 ms at kBytesPerMs is 2304 bytes, as the comment above says, so kBytesPerMs is 192 here.
    ASSERT_EQ(before + 12 * kBytesPerMs, consumed.size());
    // The hardware reads the 1920-byte pattern through once and then its first 384 bytes again.
    // Every byte comes from the second buffer and none from the first.
    EXPECT_EQ(simtest::Cycled(pattern, 0, 12 * kBytesPerMs),
              std::vector<uint8_t>(consumed.begin() + before, consumed.end()));

    // The loop keeps the journal lines holding the quoted word buffer. The three refused requests
    // must have added none.
    std::vector<std::string> buffers;
    for (const std::string& line : simtest::Lines(dir.File("journal.jsonl"))) {
        if (line.find("\"buffer\"") != std::string::npos) buffers.push_back(line);
    }
    // There are exactly two allocations, each with its requested size, actual size and
    // notification count.
    EXPECT_EQ((std::vector<std::string>{R"({"event":"buffer","requested":960,"actual":960,"notifications":2})",
                                        R"({"event":"buffer","requested":1920,"actual":1920,"notifications":0})"}),
              buffers);
}

// The register and the property tell the same position, as an offset within
// the buffer; both read 0 before a buffer exists.
TEST_F(CyclicDriverTest, TheRegisterAndThePositionAgreeAndWrap) {
    // Both register widths must give the same positions.
    for (ULONG width : {32u, 64u}) {
        SCOPED_TRACE(width);
        HANDLE pin = MakeCyclic([&](sim::Pin& p) { p.position_register_width = width; });
        const KSRTAUDIO_HWREGISTER mapped = MapRegister(pin);
        ASSERT_NE(nullptr, mapped.Register);
        EXPECT_EQ(width, mapped.Width);
        EXPECT_EQ(4u, mapped.Accuracy);  // one frame
        // The register's address is aligned to its own size: 4 bytes for width 32 and 8 for width
        // 64.
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(mapped.Register) % (width / 8));
        EXPECT_EQ(0u, ReadRegister(mapped));
        EXPECT_EQ(0u, PlayOffset(pin));

        // Mapped once for the life of the instance.
        const Reply again = Request(pin, RegisterRequest(), sizeof(KSRTAUDIO_HWREGISTER));
        EXPECT_FALSE(again.ok);
        EXPECT_EQ(DWORD{ERROR_GEN_FAILURE}, again.error);

        // This buffer of 960 bytes has no notifications. At 192 bytes a millisecond the position
        // wraps every 5 ms.
        Allocate(pin, 960);
        ASSERT_TRUE(SetState(pin, KSSTATE_RUN));
        // The steps add up to 1, 3, 5, 8 and 12 ms, which is 192, 576, 960, 1536 and 2304 bytes.
        // Modulo 960 these give 192, 576, 0, 576 and 384.
        const struct Step {
            DWORD ms;
            ULONG position;
        } steps[] = {{1, 192}, {2, 576}, {2, 0}, {3, 576}, {4, 384}};
        for (const Step& step : steps) {
            sim::AdvanceVirtualClock(step.ms);
            EXPECT_EQ(step.position, ReadRegister(mapped));
            EXPECT_EQ(step.position, PlayOffset(pin));
        }
        // The hardware read 2304 bytes in 12 ms from a buffer of 960, so it kept reading round the
        // buffer.
        EXPECT_EQ(12 * kBytesPerMs, Consumed().size());
        EXPECT_TRUE(CloseHandle(pin));
        m_handles.pop_back();
    }

    // A driver without a register.
    HANDLE pin = MakeCyclic([](sim::Pin& p) { p.position_register = false; });
    const Reply none = Request(pin, RegisterRequest(), sizeof(KSRTAUDIO_HWREGISTER));
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(DWORD{ERROR_NOT_FOUND}, none.error);
    EXPECT_EQ(0u, PlayOffset(pin));
}

TEST_F(CyclicDriverTest, PositionFaultsFalsifyTheRegisterAndThePosition) {
    // With a 960-byte buffer, BeyondBuffer reads 960 and 1152, each 960 above the true offsets of
    // 0 and 192. Backwards reads 0 at the start and 768 after 1 ms, where the true offset is 192.
    const struct Case {
        const char* name;
        sim::PositionFault fault;
        ULONG at_start;
        ULONG after_1ms;
    } cases[] = {
        {"none", sim::PositionFault::None, 0, 192},
        {"beyond the buffer", sim::PositionFault::BeyondBuffer, 960, 1152},
        {"backwards", sim::PositionFault::Backwards, 0, 768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE pin = MakeCyclic([&](sim::Pin& p) { p.position_fault = c.fault; });
        const KSRTAUDIO_HWREGISTER mapped = MapRegister(pin);
        Allocate(pin, 960);
        // The reading is taken before RUN but after the buffer exists, so the fault already shows
        // at offset 0.
        EXPECT_EQ(c.at_start, ReadRegister(mapped));
        EXPECT_EQ(c.at_start, PlayOffset(pin));
        ASSERT_TRUE(SetState(pin, KSSTATE_RUN));
        sim::AdvanceVirtualClock(1);
        EXPECT_EQ(c.after_1ms, ReadRegister(mapped));
        EXPECT_EQ(c.after_1ms, PlayOffset(pin));
        // The hardware itself reads on as ever.
        EXPECT_EQ(kBytesPerMs, Consumed().size());
        EXPECT_TRUE(CloseHandle(pin));
        m_handles.pop_back();
    }
}

TEST_F(CyclicDriverTest, EventsAreRegisteredOnBuffersWithNotificationsOnly) {
    HANDLE pin = MakeCyclic();
    HANDLE event = MakeEvent();
    // ask sends an event registration or unregistration with get or set flags and no room for an
    // answer.
    auto ask = [&](HANDLE handle, bool registering, ULONG flags = KSPROPERTY_TYPE_GET) {
        return Request(pin, EventRequest(handle, registering, flags), 0);
    };
    // Before any buffer, and with a buffer without notifications.
    EXPECT_EQ(DWORD{ERROR_NOT_SUPPORTED}, ask(event, true).error);
    Allocate(pin, 960);
    // A plain buffer still refuses with ERROR_NOT_SUPPORTED.
    EXPECT_EQ(DWORD{ERROR_NOT_SUPPORTED}, ask(event, true).error);

    // A notifying buffer replaces the plain one, and from here on registration can succeed.
    Allocate(pin, 960, 2);
    // The first handle in m_handles, the filter, serves as a handle that is not an event.
    HANDLE filter = m_handles.front();
    EXPECT_EQ(DWORD{ERROR_INVALID_HANDLE}, ask(nullptr, true).error);
    EXPECT_EQ(DWORD{ERROR_INVALID_HANDLE}, ask(filter, true).error);  // not an event
    const KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY input = EventRequest(event);
    // Only the KSPROPERTY part is sent, which is too short to carry the event handle, so the
    // request gets ERROR_INVALID_PARAMETER.
    EXPECT_EQ(DWORD{ERROR_INVALID_PARAMETER}, simtest::Ask(pin, &input, sizeof(KSPROPERTY), 0).error);
    // None of the refused requests registered anything.
    EXPECT_EQ(0u, Record().registered_events);

    // Register and unregister are both get and set.
    HANDLE other = MakeEvent(true);
    const Reply registered = ask(event, true);
    EXPECT_TRUE(registered.ok) << registered.error;
    // Registration answers no bytes.
    EXPECT_EQ(0u, registered.returned);
    EXPECT_TRUE(ask(other, true, KSPROPERTY_TYPE_SET).ok);
    EXPECT_EQ(2u, Record().registered_events);
    EXPECT_TRUE(ask(other, false, KSPROPERTY_TYPE_SET).ok);
    // Unregistering an event that is no longer registered fails with ERROR_INVALID_PARAMETER and
    // leaves the count at 1.
    const Reply twice = ask(other, false);
    EXPECT_FALSE(twice.ok);
    EXPECT_EQ(DWORD{ERROR_INVALID_PARAMETER}, twice.error);
    EXPECT_EQ(1u, Record().registered_events);

    // Closing the pin drops the registrations.
    EXPECT_TRUE(CloseHandle(pin));
    // The events were made after the pin, so the pin is not last in m_handles; it is found and
    // erased instead of popped.
    m_handles.erase(std::find(m_handles.begin(), m_handles.end(), pin));
    // The record outlives the pin, and closing left it with no registrations.
    EXPECT_EQ(0u, Record().registered_events);
}

TEST_F(CyclicDriverTest, ADriverWithoutNotificationsSaysSo) {
    for (bool notifications : {true, false}) {
        SCOPED_TRACE(notifications);
        HANDLE pin = MakeCyclic([&](sim::Pin& p) { p.notifications = notifications; });
        const Reply support =
            Request(pin, Property(KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_QUERY_NOTIFICATION_SUPPORT), sizeof(BOOL));
        ASSERT_TRUE(support.ok) << support.error;
        // The answer is a BOOL that matches the pin's notifications flag.
        EXPECT_EQ(notifications ? TRUE : FALSE, As<BOOL>(support.bytes));
        if (!notifications) {
            EXPECT_EQ(DWORD{ERROR_NOT_FOUND},
                      Request(pin, NotifyingBufferRequest(960, 2), sizeof(KSRTAUDIO_BUFFER)).error);
            Allocate(pin, 960);
            HANDLE event = MakeEvent();
            // Here registration fails with ERROR_NOT_FOUND, not the ERROR_NOT_SUPPORTED that a
            // notifying pin gives for a plain buffer.
            EXPECT_EQ(DWORD{ERROR_NOT_FOUND}, Request(pin, EventRequest(event), 0).error);
        }
        EXPECT_TRUE(CloseHandle(pin));
        // The event made above follows the pin in m_handles, so the pin is erased by find.
        m_handles.erase(std::find(m_handles.begin(), m_handles.end(), pin));
    }
}

TEST_F(CyclicDriverTest, LatencyIsSmallAndOtherPropertiesAreMissing) {
    HANDLE pin = MakeCyclic();
    const Reply latency = Request(pin, Property(KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_HWLATENCY),
                                  sizeof(KSRTAUDIO_HWLATENCY));
    ASSERT_TRUE(latency.ok) << latency.error;
    const KSRTAUDIO_HWLATENCY values = As<KSRTAUDIO_HWLATENCY>(latency.bytes);
    // The FIFO size is 192 bytes, the same as kBytesPerMs here.
    EXPECT_EQ(192u, values.FifoSize);
    EXPECT_EQ(0u, values.ChipsetDelay);
    EXPECT_EQ(5000u, values.CodecDelay);

    // The RtAudio properties this driver lacks answer ERROR_NOT_FOUND, as does the audio id after
    // the position. Setting a property the driver has only as a get answers
    // ERROR_INVALID_FUNCTION.
    const struct Case {
        const char* name;
        GUID set;
        ULONG id;
        ULONG flags;
        DWORD error;
    } cases[] = {
        {"clock register", KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_CLOCKREGISTER, KSPROPERTY_TYPE_GET, ERROR_NOT_FOUND},
        {"packet count", KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_PACKETCOUNT, KSPROPERTY_TYPE_GET, ERROR_NOT_FOUND},
        {"presentation position", KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_PRESENTATION_POSITION, KSPROPERTY_TYPE_GET,
         ERROR_NOT_FOUND},
        {"read packet", KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_GETREADPACKET, KSPROPERTY_TYPE_GET, ERROR_NOT_FOUND},
        {"write packet", KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_SETWRITEPACKET, KSPROPERTY_TYPE_SET, ERROR_NOT_FOUND},
        {"position function", KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_GETPOSITIONFUNCTION, KSPROPERTY_TYPE_GET,
         ERROR_NOT_FOUND},
        {"other audio property", KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION + 1, KSPROPERTY_TYPE_GET,
         ERROR_NOT_FOUND},
        {"set the position", KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_SET,
         ERROR_INVALID_FUNCTION},
        {"set the latency", KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_HWLATENCY, KSPROPERTY_TYPE_SET,
         ERROR_INVALID_FUNCTION},
        {"set notification support", KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_QUERY_NOTIFICATION_SUPPORT,
         KSPROPERTY_TYPE_SET, ERROR_INVALID_FUNCTION},
        {"map the register by a set", KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_POSITIONREGISTER, KSPROPERTY_TYPE_SET,
         ERROR_INVALID_FUNCTION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Room for any of the inputs and outputs.
        KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION input = NotifyingBufferRequest(0, 0);
        input.Property = Property(c.set, c.id, c.flags);
        // 64 bytes is room enough for any of these answers, so each refusal comes from the
        // property and not from a size check.
        const Reply reply = simtest::Ask(pin, &input, sizeof(input), 64);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(c.error, reply.error);
    }
}

// A pin's rules reach the WaveRT and audio requests of its instances. A rule
// that fails a request fails it before the driver acts; answer bytes replace
// the answer of a driver that has done its work.
TEST_F(CyclicDriverTest, RulesFailOrFalsifyTheDriversAnswers) {
    // A rule lists the set, the id, an error and answer bytes first; its other fields are left
    // empty or false. This rule fails the plain buffer property with ERROR_GEN_FAILURE.
    const sim::PropertyRule fail_buffer = {KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_BUFFER, ERROR_GEN_FAILURE,
                                           {}, {}, {}, false, {}};
    const std::vector<uint8_t> zeros(sizeof(KSRTAUDIO_BUFFER), 0);
    // With error 0 and answer bytes, the request succeeds and the caller gets these all-zero bytes
    // in place of the buffer description.
    const sim::PropertyRule null_buffer = {KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_BUFFER, 0, zeros, {}, {}, false, {}};
    HANDLE pin = MakeCyclic([&](sim::Pin& p) { p.rules = {fail_buffer}; });
    const Reply failed = Request(pin, BufferRequest(960), sizeof(KSRTAUDIO_BUFFER));
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(DWORD{ERROR_GEN_FAILURE}, failed.error);
    // The failing rule acts before the driver, so nothing was allocated.
    EXPECT_EQ(0u, Record().buffer_size);

    // A new pin takes the next rule, and pin now names it.
    pin = MakeCyclic([&](sim::Pin& p) { p.rules = {null_buffer}; });
    const Reply nulled = Request(pin, BufferRequest(960), sizeof(KSRTAUDIO_BUFFER));
    EXPECT_TRUE(nulled.ok) << nulled.error;
    EXPECT_EQ(zeros, nulled.bytes);
    EXPECT_EQ(960u, Record().buffer_size);  // allocated all the same

    // These are the 16 bytes of a KSAUDIO_POSITION. Read little-endian, PlayOffset is 0x1000 and
    // WriteOffset is 0.
    const std::vector<uint8_t> beyond = {0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    pin = MakeCyclic([&](sim::Pin& p) {
        // The three rules sit on one pin, and each matches only its own set and id.
        p.rules = {{KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, 0, beyond, {}, {}, false, {}},
                   {KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_POSITIONREGISTER, ERROR_NOT_FOUND, {}, {}, {}, false, {}},
                   {KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_QUERY_NOTIFICATION_SUPPORT, 0,
                    std::vector<uint8_t>{0, 0, 0, 0}, {}, {}, false, {}}};
    });
    // The position comes from the rule's bytes, though no buffer exists yet.
    EXPECT_EQ(0x1000u, PlayOffset(pin));
    EXPECT_EQ(DWORD{ERROR_NOT_FOUND}, Request(pin, RegisterRequest(), sizeof(KSRTAUDIO_HWREGISTER)).error);
    const Reply support =
        Request(pin, Property(KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_QUERY_NOTIFICATION_SUPPORT), sizeof(BOOL));
    // Four zero bytes read as FALSE, although the driver has notifications, as the allocation
    // below shows.
    EXPECT_EQ(FALSE, As<BOOL>(support.bytes));
    // Its notifications work all the same.
    Allocate(pin, 960, 2);
}

TEST_F(CyclicDriverTest, RequestsGoPendingOnDevicesThatPend) {
    // MakeCyclic's second callback edits the device, here so that property requests go pending.
    HANDLE pin = MakeCyclic(nullptr, [](sim::Device& device) { device.pending_properties = true; });
    HANDLE event = MakeEvent();
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    const KSRTAUDIO_BUFFER_PROPERTY input = BufferRequest(960);
    KSRTAUDIO_BUFFER buffer{};
    DWORD returned = 0;
    // With an OVERLAPPED, the request returns FALSE with ERROR_IO_PENDING even though it goes on
    // to succeed.
    EXPECT_FALSE(DeviceIoControl(pin, IOCTL_KS_PROPERTY, const_cast<KSRTAUDIO_BUFFER_PROPERTY*>(&input),
                                 sizeof(input), &buffer, sizeof(buffer), &returned, &overlapped));
    EXPECT_EQ(DWORD{ERROR_IO_PENDING}, GetLastError());
    // The wait yields the full KSRTAUDIO_BUFFER, and the allocation is done by the time it
    // returns.
    EXPECT_TRUE(GetOverlappedResult(pin, &overlapped, &returned, TRUE));
    EXPECT_EQ(sizeof(KSRTAUDIO_BUFFER), returned);
    EXPECT_EQ(960u, buffer.ActualBufferSize);
    EXPECT_NE(nullptr, buffer.BufferAddress);
    EXPECT_EQ(960u, Record().buffer_size);
}

}  // namespace
