// CKsIrpTarget and DebugTrace: handle rules, the synchronous request's outcome
// table, the property helpers' buffer ownership, and the trace convention.
#include <cstring>
#include <string>

#include "ks/irptgt.h"
#include "support/request_bounds.h"
#include "ks_fixture.h"

namespace {

using kstest::KsTest;

// Fixture helpers that open a simulated render device at kPathA the way these tests need: read and
// write access, no sharing, existing device only, overlapped.
class IrpTargetTest : public KsTest {
protected:
    // An open filter handle on a device configured by `configure`.
    template <class F>
    HANDLE OpenDevice(F configure) {
        // The device is built as a local copy, and `configure` runs on it before UseDevices
        // installs it, so every flag and rule the caller sets is in place before the handle is
        // opened.
        sim::Device device = sim::RenderDevice(kstest::kPathA, "Device");
        configure(device);
        UseDevices({device});
        // The handle is overlapped, because the pending, wait and cancellation cases below need
        // requests that can complete after the call that issued them.
        HANDLE handle = CreateFileA(kstest::kPathA, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
        // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function that
        // returns void, and this one returns the handle.
        EXPECT_TRUE(CKsIrpTarget::IsValidHandle(handle));
        return handle;
    }
    // The same open with nothing changed on the render device.
    HANDLE OpenDevice() {
        return OpenDevice([](sim::Device&) {});
    }

    // A GET of the pin count. The memset also zeroes PinId and Reserved, so the request is about
    // pin 0, and the driver answers it with a 4-byte ULONG.
    static KSP_PIN PinCountRequest() {
        KSP_PIN request;
        std::memset(&request, 0, sizeof(request));
        request.Property.Set = KSPROPSETID_Pin;
        request.Property.Id = KSPROPERTY_PIN_CTYPES;
        request.Property.Flags = KSPROPERTY_TYPE_GET;
        return request;
    }
};

TEST_F(IrpTargetTest, HandleValidityAndSafeClose) {
    // Both null and INVALID_HANDLE_VALUE count as invalid (0). A real event handle counts as valid
    // (1).
    EXPECT_EQ(CKsIrpTarget::IsValidHandle(nullptr), 0);
    EXPECT_EQ(CKsIrpTarget::IsValidHandle(INVALID_HANDLE_VALUE), 0);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(CKsIrpTarget::IsValidHandle(event), 1);

    // The baseline is taken after the event is created, so closing the event must bring the count
    // to open - 1.
    const size_t open = sim::OpenHandleCount();
    HANDLE none = nullptr;
    // Closing a null or an invalid handle reports TRUE and closes nothing, as the unchanged count
    // at the end of this block shows.
    EXPECT_EQ(CKsIrpTarget::SafeCloseHandle(none), TRUE);
    EXPECT_EQ(none, nullptr);  // null is left as it is, not made INVALID_HANDLE_VALUE
    HANDLE invalid = INVALID_HANDLE_VALUE;
    EXPECT_EQ(CKsIrpTarget::SafeCloseHandle(invalid), TRUE);
    EXPECT_EQ(sim::OpenHandleCount(), open);

    // Tracing is switched on only here, so the expected trace below holds nothing but the one real
    // close.
    TraceEverything();
    EXPECT_EQ(CKsIrpTarget::SafeCloseHandle(event), TRUE);
    // A handle that was really closed is reset to INVALID_HANDLE_VALUE, unlike the null one above.
    EXPECT_EQ(event, INVALID_HANDLE_VALUE);
    EXPECT_EQ(sim::OpenHandleCount(), open - 1);
    // The trace shows SafeCloseHandle's check running as a nested IsValidHandle call between its
    // own Enter and Leave lines.
    EXPECT_EQ(Trace(), (std::vector<std::string>{
                           "CKsIrpTarget::SafeCloseHandle() Enter",
                           "CKsIrpTarget::IsValidHandle() Enter",
                           "CKsIrpTarget::IsValidHandle() Leave",
                           "CKsIrpTarget::SafeCloseHandle() Leave",
                       }));
}

// Every outcome of one synchronous request, on a request for the pin count
// (a 4-byte answer), from a driver that completes at once, one that goes
// pending and completes later, and one that goes pending already complete:
// the outcome is the request's final status whichever way it arrives.
TEST_F(IrpTargetTest, SyncIoctlOutcomes) {
    // fail_error 0 means the device gets no rule and answers normally. expected_bytes is what
    // SyncIoctl must leave in its byte count.
    struct Case {
        const char* name;
        DWORD fail_error;  // device rule on the pin count
        DWORD ioctl;
        ULONG out_size;
        HRESULT expected;
        ULONG expected_bytes;
        bool value_written;
    };
    // Worked outcomes: with out_size 0 and a null buffer, the call still succeeds and reports the
    // 4 bytes the answer needs. With out_size 2, the answer does not fit: E_FAIL and 0 bytes.
    // ERROR_MORE_DATA with a real buffer fails. ERROR_INSUFFICIENT_BUFFER without a buffer
    // succeeds with 0 bytes. A write-stream code with no output fails.
    const Case cases[] = {
        {"success", 0, IOCTL_KS_PROPERTY, 4, S_OK, 4, true},
        {"size query", 0, IOCTL_KS_PROPERTY, 0, S_OK, 4, false},
        {"buffer too small", 0, IOCTL_KS_PROPERTY, 2, E_FAIL, 0, false},
        {"more data with output", ERROR_MORE_DATA, IOCTL_KS_PROPERTY, 4, E_FAIL, 0, false},
        {"insufficient buffer without output", ERROR_INSUFFICIENT_BUFFER, IOCTL_KS_PROPERTY, 0, S_OK, 0, false},
        {"other error", ERROR_NOT_FOUND, IOCTL_KS_PROPERTY, 4, E_FAIL, 0, false},
        {"other code without output", 0, IOCTL_KS_WRITE_STREAM, 0, E_FAIL, 0, false},
    };
    // pending selects whether the driver reports pending. completes_at_once selects whether that
    // pending request is already finished when the caller starts waiting.
    const struct Mode {
        const char* name;
        bool pending;
        bool completes_at_once;
    } modes[] = {
        {"completed at once", false, false},
        {"pending, completed later", true, false},
        {"pending, already complete", true, true},
    };
    // Every case runs under every mode, 21 runs in all, and each run expects the same result in
    // all three modes.
    for (const Mode& m : modes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.name) + ": " + c.name);
            // Reset clears the device and rules of the previous run, so a failing rule from one
            // case cannot carry into the next.
            sim::Reset();
            HANDLE handle = OpenDevice([&](sim::Device& device) {
                device.pending_properties = m.pending;
                device.pending_completes_at_once = m.completes_at_once;
                if (c.fail_error != 0) {
                    sim::PropertyRule rule;
                    rule.set = KSPROPSETID_Pin;
                    rule.id = KSPROPERTY_PIN_CTYPES;
                    rule.fail_error = c.fail_error;
                    device.rules.push_back(rule);
                }
            });
            KSP_PIN request = PinCountRequest();
            // Sentinels: value keeps 0xABABABAB unless the answer was copied in. Every case
            // expects a definite byte count, so the sentinel in bytes is always overwritten.
            ULONG value = 0xABABABABu;
            ULONG bytes = 0xCDCDCDCDu;
            const HRESULT hr = CKsIrpTarget::SyncIoctl(handle, c.ioctl, &request, sizeof(request),
                                                       c.out_size ? &value : nullptr, c.out_size, &bytes);
            EXPECT_EQ(hr, c.expected);
            EXPECT_EQ(bytes, c.expected_bytes);
            if (c.value_written) {
                EXPECT_EQ(value, 2u);  // the render device's two pins
            } else {
                EXPECT_EQ(value, 0xABABABABu);
            }
            // The handle is closed by hand because the simulator counts open handles across tests.
            CloseHandle(handle);
        }
    }
}

// The property helpers on a driver that completes every request later: the
// size query's answer arrives with its final status, and the read follows.
TEST_F(IrpTargetTest, GetPropertyMultiReadsFromADriverThatPends) {
    // The driver reports pending on every property request, so both the size query and the read go
    // through the pending path.
    CKsIrpTarget target(OpenDevice([](sim::Device& device) {
        device.pending_properties = true;
        device.nodes = {KSNODETYPE_SPEAKER, KSCATEGORY_AUDIO, KSCATEGORY_RENDER};
    }));
    PKSMULTIPLE_ITEM items = nullptr;
    ASSERT_EQ(target.GetPropertyMulti(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, &items), S_OK);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->Count, 3u);
    // The answer is the header followed by three 16-byte GUIDs, so Size is sizeof(KSMULTIPLE_ITEM)
    // + 48.
    EXPECT_EQ(items->Size, sizeof(KSMULTIPLE_ITEM) + 3 * sizeof(GUID));
    // The GUID array starts just past the header, at items + 1. Index 2 is the third node given
    // above.
    EXPECT_TRUE(SameGuid(reinterpret_cast<const GUID*>(items + 1)[2], KSCATEGORY_RENDER));
    // The buffer is freed with plain operator delete, the way every buffer these tests receive
    // from GetPropertyMulti is released.
    operator delete(items);
    CloseHandle(target.m_handle);
}

// A wait that fails is reported through the assertion report and E_FAIL. The
// driver here has finished before the wait, so nothing is left outstanding.
TEST_F(IrpTargetTest, SyncIoctlWhoseWaitFailsReportsIt) {
    HANDLE handle = OpenDevice([](sim::Device& device) {
        device.pending_properties = true;
        device.pending_completes_at_once = true;
    });
    TraceEverything();
    // Ignore lets the assertion be recorded without stopping the test. FailAfter with 0 makes the
    // very first wait fail.
    sim::SetAssertionAnswer(sim::AssertionAnswer::Ignore);
    sim::FailAfter(sim::Fault::WaitForSingleObject, 0);
    KSP_PIN request = PinCountRequest();
    ULONG value = 0;
    ULONG bytes = 99;
    EXPECT_EQ(CKsIrpTarget::SyncIoctl(handle, IOCTL_KS_PROPERTY, &request, sizeof(request), &value, sizeof(value),
                                      &bytes),
              E_FAIL);
    sim::ClearFaults();
    // A failed wait resets the caller's byte count from 99 to 0.
    EXPECT_EQ(bytes, 0u);
    // 0xffffffff is WAIT_FAILED, the value WaitForSingleObject returns when the wait itself fails.
    EXPECT_TRUE(Traced("CKsIrpTarget::SyncIoctl WaitForSingleObject failed dwWait:0xffffffff"));
    const std::vector<sim::AssertionRecord> assertions = sim::Assertions();
    // The failed wait raises exactly one assertion, whose text and source file are checked next.
    ASSERT_EQ(assertions.size(), 1u);
    EXPECT_EQ(assertions[0].expression, "WAIT_OBJECT_0 == dwWait");
    EXPECT_NE(assertions[0].file.find("irptgt"), std::string::npos);
    CloseHandle(handle);
}

// A request the driver holds: the wait for it is bounded, then it is
// cancelled (CancelIoEx, or CancelIo where kernel32 has no CancelIoEx) and
// fails. One reported pending that nothing ever completes is left, with its
// memory and event, for good.
TEST_F(IrpTargetTest, SyncIoctlGivesUpOnARequestTheDriverHolds) {
    // The defaults are checked first, before ShortRequestBounds is constructed for the rest of the
    // test.
    EXPECT_EQ(2000u, CKsIrpTarget::s_dwPendingMs.load());
    EXPECT_EQ(1000u, CKsIrpTarget::s_dwCancelMs.load());
    const test::ShortRequestBounds bounds;
    const struct Case {
        const char* name;
        // never_complete makes the driver keep the request. The other case reports
        // ERROR_IO_PENDING as a failure, and nothing ever completes that request.
        bool never_complete;   // else: "fails" with ERROR_IO_PENDING, which nothing completes
        bool cancel_io_ex;     // kernel32 exports CancelIoEx
        bool abandoned;
    } cases[] = {
        {"held, CancelIoEx", true, true, false},
        {"held, CancelIo", true, false, false},
        {"pending with nothing behind it", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Device device = sim::RenderDevice(kstest::kPathA, "Device");
        sim::PropertyRule rule;
        rule.set = KSPROPSETID_Pin;
        rule.id = KSPROPERTY_PIN_CTYPES;
        rule.never_complete = c.never_complete;
        rule.fail_error = c.never_complete ? 0 : ERROR_IO_PENDING;
        device.rules.push_back(rule);
        // The machine is set up directly rather than through UseDevices, so that whether kernel32
        // exports CancelIoEx can be chosen for each case.
        sim::Machine machine;
        machine.devices = {device};
        machine.kernel32_exports_cancel_io_ex = c.cancel_io_ex;
        sim::SetMachine(machine);
        HANDLE handle = CreateFileA(kstest::kPathA, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_TRUE(CKsIrpTarget::IsValidHandle(handle));
        // Both baselines are taken after the device handle is open, so any difference comes from
        // SyncIoctl alone.
        const size_t open = sim::OpenHandleCount();
        KsSyncRequest* const abandonedBefore = CKsIrpTarget::AbandonedRequests();

        KSP_PIN request = PinCountRequest();
        ULONG value = 0xABABABABu;
        ULONG bytes = 99;
        EXPECT_EQ(E_FAIL, CKsIrpTarget::SyncIoctl(handle, IOCTL_KS_PROPERTY, &request, sizeof(request), &value,
                                                  sizeof(value), &bytes));
        // Every case fails the same way: the byte count is cleared to 0, and value keeps its
        // sentinel.
        EXPECT_EQ(0u, bytes);
        EXPECT_EQ(0xABABABABu, value);
        // Only the request with nothing behind it is abandoned. It goes on the front of the list,
        // with pNextAbandoned pointing at the previous head, and its status still reads
        // STATUS_PENDING.
        if (c.abandoned) {
            // Its event stays open with it, and it is kept where it can be found.
            EXPECT_EQ(open + 1, sim::OpenHandleCount());
            KsSyncRequest* abandoned = CKsIrpTarget::AbandonedRequests();
            ASSERT_NE(abandonedBefore, abandoned);
            EXPECT_EQ(abandonedBefore, abandoned->pNextAbandoned);
            EXPECT_EQ(STATUS_PENDING, abandoned->overlapped.Internal);
        } else {
            // A held request that was cancelled leaves no handle open and adds nothing to the
            // abandoned list.
            EXPECT_EQ(open, sim::OpenHandleCount());
            EXPECT_EQ(abandonedBefore, CKsIrpTarget::AbandonedRequests());
        }
        // The next request on the handle is answered as ever.
        ULONG cInstances[2] = {};
        KSP_PIN instances = PinCountRequest();
        instances.Property.Id = KSPROPERTY_PIN_CINSTANCES;
        EXPECT_EQ(S_OK, CKsIrpTarget::SyncIoctl(handle, IOCTL_KS_PROPERTY, &instances, sizeof(instances),
                                                cInstances, sizeof(cInstances), &bytes));
        EXPECT_EQ(1u, cInstances[0]);
        CloseHandle(handle);
    }
}

// A request made beforehand serves one call after another; once the driver
// keeps it for good it is the caller's no more.
TEST_F(IrpTargetTest, SyncIoctlWithAKeptRequest) {
    const test::ShortRequestBounds bounds;
    // The rule is set on pins[0] and matches only the instance count. The pin-count request keeps
    // working, and PinId 0 in the request selects this pin.
    HANDLE handle = OpenDevice([](sim::Device& device) {
        sim::PropertyRule rule;
        rule.set = KSPROPSETID_Pin;
        rule.id = KSPROPERTY_PIN_CINSTANCES;
        rule.fail_error = ERROR_IO_PENDING;
        device.pins[0].rules.push_back(rule);
    });
    // The request's room is sized for a KSP_PIN input plus 8 output bytes. A 4-byte output fits,
    // and so does the later 8-byte one.
    KsSyncRequest* kept = CKsIrpTarget::NewSyncRequest(sizeof(KSP_PIN) + 8);
    ASSERT_NE(nullptr, kept);
    KSP_PIN request = PinCountRequest();
    // The same kept request serves three calls in a row and is still the caller's after each one.
    for (int i = 0; i < 3; ++i) {
        ULONG value = 0;
        ULONG bytes = 0;
        EXPECT_EQ(S_OK, CKsIrpTarget::SyncIoctlWith(&kept, handle, IOCTL_KS_PROPERTY, &request, sizeof(request),
                                                    &value, sizeof(value), &bytes));
        EXPECT_EQ(2u, value);
        EXPECT_EQ(4u, bytes);
        ASSERT_NE(nullptr, kept);
    }
    // Buffers that do not fit its room are refused unsent.
    const size_t sent = sim::PropertyRequests().size();
    BYTE large[64];
    // 64 output bytes exceed the room, so the call fails and the count of requests sent stays the
    // same.
    EXPECT_EQ(E_FAIL, CKsIrpTarget::SyncIoctlWith(&kept, handle, IOCTL_KS_PROPERTY, &request, sizeof(request), large,
                                                  sizeof(large), nullptr));
    EXPECT_EQ(sent, sim::PropertyRequests().size());
    // A request nothing completes takes the kept one with it.
    request.Property.Id = KSPROPERTY_PIN_CINSTANCES;
    ULONG value[2] = {};
    EXPECT_EQ(E_FAIL, CKsIrpTarget::SyncIoctlWith(&kept, handle, IOCTL_KS_PROPERTY, &request, sizeof(request), value,
                                                  sizeof(value), nullptr));
    // SyncIoctlWith sets the caller's pointer to null once the driver keeps the request. A later
    // call with that null pointer fails with E_FAIL.
    EXPECT_EQ(nullptr, kept);
    EXPECT_EQ(E_FAIL, CKsIrpTarget::SyncIoctlWith(&kept, handle, IOCTL_KS_PROPERTY, &request, sizeof(request), value,
                                                  sizeof(value), nullptr));
    CloseHandle(handle);
}

TEST_F(IrpTargetTest, SyncIoctlWithoutByteCountStillSucceeds) {
    HANDLE handle = OpenDevice();
    KSP_PIN request = PinCountRequest();
    ULONG value = 0;
    // A null byte-count pointer is accepted, and the answer is still copied into value.
    EXPECT_EQ(CKsIrpTarget::SyncIoctl(handle, IOCTL_KS_PROPERTY, &request, sizeof(request), &value, sizeof(value),
                                      nullptr),
              S_OK);
    EXPECT_EQ(value, 2u);
    CloseHandle(handle);
}

TEST_F(IrpTargetTest, SyncIoctlOnAnInvalidHandleSendsNothing) {
    TraceEverything();
    KSP_PIN request = PinCountRequest();
    ULONG bytes = 77;
    // An invalid handle fails before anything is sent. Unlike the failed-wait path, the byte count
    // keeps its 77.
    EXPECT_EQ(CKsIrpTarget::SyncIoctl(INVALID_HANDLE_VALUE, IOCTL_KS_PROPERTY, &request, sizeof(request), nullptr,
                                      0, &bytes),
              E_FAIL);
    EXPECT_EQ(bytes, 77u);
    EXPECT_TRUE(Traced("CKsIrpTarget::SyncIoctl Invalid Handle"));
    // 0x80004005 is E_FAIL, written out in the Leave trace.
    EXPECT_TRUE(Traced("CKsIrpTarget::SyncIoctl Leave, returning 0x80004005"));
    EXPECT_TRUE(sim::PropertyRequests().empty());
}

TEST_F(IrpTargetTest, SyncIoctlWithoutAnEventSendsNothing) {
    HANDLE handle = OpenDevice();
    TraceEverything();
    const size_t sent = sim::PropertyRequests().size();
    // The first CreateEvent fails. The call reports E_OUTOFMEMORY and sends no request.
    sim::FailAfter(sim::Fault::CreateEvent, 0);
    KSP_PIN request = PinCountRequest();
    ULONG value = 0;
    EXPECT_EQ(CKsIrpTarget::SyncIoctl(handle, IOCTL_KS_PROPERTY, &request, sizeof(request), &value, sizeof(value),
                                      nullptr),
              E_OUTOFMEMORY);
    sim::ClearFaults();
    EXPECT_TRUE(Traced("CKsIrpTarget::SyncIoctl CreateEvent failed"));
    EXPECT_EQ(sim::PropertyRequests().size(), sent);
    CloseHandle(handle);
}

TEST_F(IrpTargetTest, SyncIoctlClosesItsEventOnEveryPath) {
    HANDLE handle = OpenDevice();
    const size_t open = sim::OpenHandleCount();
    KSP_PIN request = PinCountRequest();
    ULONG value = 0;
    // A call that succeeds, then one whose 1-byte output cannot hold the 4-byte answer. Together
    // they check both the success path and the failure path.
    CKsIrpTarget::SyncIoctl(handle, IOCTL_KS_PROPERTY, &request, sizeof(request), &value, sizeof(value), nullptr);
    CKsIrpTarget::SyncIoctl(handle, IOCTL_KS_PROPERTY, &request, sizeof(request), &value, 1, nullptr);
    // Neither call leaves a handle open, so every event created by SyncIoctl was closed.
    EXPECT_EQ(sim::OpenHandleCount(), open);
    CloseHandle(handle);
}

// The property helpers on the filter handle: who owns what they allocate.
TEST_F(IrpTargetTest, GetPropertyMultiHandsItsBufferToTheCaller) {
    sim::Reset();
    CKsIrpTarget target(OpenDevice([](sim::Device& device) {
        device.nodes = {KSNODETYPE_SPEAKER, KSCATEGORY_AUDIO};
    }));
    PKSMULTIPLE_ITEM items = nullptr;
    ASSERT_EQ(target.GetPropertyMulti(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, &items), S_OK);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->Count, 2u);
    EXPECT_EQ(items->Size, sizeof(KSMULTIPLE_ITEM) + 2 * sizeof(GUID));
    operator delete(items);

    // Out of memory for the answer (the size query's own request was had):
    // the caller's pointer receives the null.
    items = reinterpret_cast<PKSMULTIPLE_ITEM>(&target);
    // One nothrow allocation succeeds (the size query's request), and the next one, for the
    // answer, fails.
    test::FailNothrowAllocationsAfter(1);
    EXPECT_EQ(target.GetPropertyMulti(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, &items), E_OUTOFMEMORY);
    test::DisarmAllocationFailure();
    EXPECT_EQ(items, nullptr);
    CloseHandle(target.m_handle);
}

TEST_F(IrpTargetTest, GetPropertyMultiHandsBackTheBufferOfAFailedRead) {
    CKsIrpTarget target(OpenDevice([](sim::Device& device) {
        device.nodes = {KSNODETYPE_SPEAKER};
        sim::PropertyRule rule;
        rule.set = KSPROPSETID_Topology;
        rule.id = KSPROPERTY_TOPOLOGY_NODES;
        rule.fail_error = ERROR_GEN_FAILURE;
        // Only the read fails. The size query succeeds, so the buffer is already allocated when
        // the read goes wrong.
        rule.fail_reads_only = true;
        device.rules.push_back(rule);
    }));
    PKSMULTIPLE_ITEM items = nullptr;
    EXPECT_EQ(target.GetPropertyMulti(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, &items), E_FAIL);
    ASSERT_NE(items, nullptr);  // the caller's to free
    operator delete(items);
    CloseHandle(target.m_handle);
}

TEST_F(IrpTargetTest, GetPropertyMultiDoesNotBelieveAHugeAnswer) {
    CKsIrpTarget target(OpenDevice([](sim::Device& device) {
        sim::PropertyRule rule;
        rule.set = KSPROPSETID_Topology;
        rule.id = KSPROPERTY_TOPOLOGY_NODES;
        // 0xFFFFFFF0 is 4294967280, the figure in the expected trace. An answer of that size is
        // refused before any allocation, and items stays null.
        rule.size_answer = 0xFFFFFFF0u;
        device.rules.push_back(rule);
    }));
    TraceEverything();
    PKSMULTIPLE_ITEM items = nullptr;
    EXPECT_EQ(target.GetPropertyMulti(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, &items), E_FAIL);
    EXPECT_EQ(items, nullptr);
    EXPECT_TRUE(Traced("Property answer of 4294967280 bytes is too large"));
    CloseHandle(target.m_handle);
}

TEST_F(IrpTargetTest, GetPropertyMultiOfAnEmptyAnswerAllocatesNothing) {
    CKsIrpTarget target(OpenDevice([](sim::Device& device) {
        sim::PropertyRule rule;
        rule.set = KSPROPSETID_Topology;
        rule.id = KSPROPERTY_TOPOLOGY_NODES;
        rule.bytes = std::vector<uint8_t>();
        device.rules.push_back(rule);
    }));
    // The sentinel shows that an empty answer leaves the caller's pointer untouched while still
    // returning S_OK.
    PKSMULTIPLE_ITEM sentinel = reinterpret_cast<PKSMULTIPLE_ITEM>(&target);
    PKSMULTIPLE_ITEM items = sentinel;
    test::FailNothrowAllocationsAfter(1);  // the size query's request; any more would fail the call
    EXPECT_EQ(target.GetPropertyMulti(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, &items), S_OK);
    test::DisarmAllocationFailure();
    EXPECT_EQ(items, sentinel);
    CloseHandle(target.m_handle);
}

TEST_F(IrpTargetTest, GetPropertyMultiKeepsAShortAnswerInsideItsBuffer) {
    // A driver that announces 4 bytes: the header is still wholly readable,
    // and its Size never claims more than the buffer.
    CKsIrpTarget target(OpenDevice([](sim::Device& device) {
        sim::PropertyRule rule;
        rule.set = KSPROPSETID_Topology;
        rule.id = KSPROPERTY_TOPOLOGY_NODES;
        rule.bytes = std::vector<uint8_t>{0xFF, 0xFF, 0x00, 0x00};  // Size 65535, nothing else
        device.rules.push_back(rule);
    }));
    PKSMULTIPLE_ITEM items = nullptr;
    EXPECT_EQ(target.GetPropertyMulti(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, &items), S_OK);
    ASSERT_NE(items, nullptr);
    // Size is cut to at most the header. Count lies beyond the 4 bytes the driver sent, and it
    // reads 0.
    EXPECT_LE(items->Size, sizeof(KSMULTIPLE_ITEM));
    EXPECT_EQ(items->Count, 0u);
    operator delete(items);
    CloseHandle(target.m_handle);
}

TEST_F(IrpTargetTest, SetPropertySimpleSendsTheValueInTheOutputBuffer) {
    CKsIrpTarget target(OpenDevice());
    ULONG value = 5;
    BYTE extra[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    target.SetPropertySimple(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NAME, &value, sizeof(value), extra,
                             sizeof(extra));
    const std::vector<sim::PropertyRequest> requests = sim::PropertyRequests();
    ASSERT_FALSE(requests.empty());
    const sim::PropertyRequest& sent = requests.back();
    EXPECT_EQ(sent.flags, KSPROPERTY_TYPE_SET);
    EXPECT_EQ(sent.id, static_cast<ULONG>(KSPROPERTY_TOPOLOGY_NAME));
    // The extra bytes follow the KSPROPERTY in the input buffer. The value itself travels as the
    // 4-byte output buffer.
    EXPECT_EQ(sent.in_size, sizeof(KSPROPERTY) + sizeof(extra));
    EXPECT_EQ(sent.out_size, sizeof(value));

    const size_t count = sim::PropertyRequests().size();
    // The very first nothrow allocation fails, so SetPropertySimple returns E_OUTOFMEMORY before
    // sending anything.
    test::FailNothrowAllocationsAfter(0);
    EXPECT_EQ(target.SetPropertySimple(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NAME, &value, sizeof(value)),
              E_OUTOFMEMORY);
    test::DisarmAllocationFailure();
    EXPECT_EQ(sim::PropertyRequests().size(), count);
    CloseHandle(target.m_handle);
}

TEST_F(IrpTargetTest, DebugTraceHonoursTheThresholdAndCutsLongTexts) {
    sim::ClearDebugOutput();
    // At the default threshold of 0, a level-1 message is dropped.
    EXPECT_EQ(GetDebugTraceThreshold(), 0);
    DebugTrace(1, "hidden at the default threshold");
    EXPECT_TRUE(Trace().empty());

    // With threshold 3, a message is emitted when its level is at or below the threshold: 3 and -1
    // appear, 4 does not.
    SetDebugTraceThreshold(3);
    DebugTrace(4, "above");
    DebugTrace(3, "at %d", 3);
    DebugTrace(-1, "below");
    EXPECT_EQ(Trace(), (std::vector<std::string>{"at 3", "below"}));

    sim::ClearDebugOutput();
    // A 400-character text comes out as its first 259 characters.
    const std::string long_text(400, 'x');
    DebugTrace(1, "%s", long_text.c_str());
    ASSERT_EQ(Trace().size(), 1u);
    EXPECT_EQ(Trace()[0], std::string(259, 'x'));
}

}  // namespace
