// Requests a driver never completes ("never_complete" rules) and the calls
// that take them back, CancelIoEx and CancelIo; kernel32's CancelIoEx as a
// program finds it at run time.
#include <gtest/gtest.h>
#include <sim/machine.h>

#include <functional>
#include <string>
#include <vector>

#include "ks_helpers.h"
#include "pin_fixture.h"

namespace {

using simtest::kLongWaitMs;
using simtest::kPath;
using simtest::kStatusCancelled;
using simtest::kStatusPending;
using simtest::Packet;

constexpr DWORD kJunkError = 0xDEADBEEF;

// One request with its own OVERLAPPED, event and output, sent as the
// plug-in sends it; what the driver left in them is read back.
class Request {
public:
    Request() : m_event(CreateEventA(nullptr, TRUE, TRUE, nullptr)) {
        std::memset(&m_overlapped, 0, sizeof(m_overlapped));
        m_overlapped.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(m_event) | 1);
        m_value.assign(8, 0xCD);
    }
    ~Request() { CloseHandle(m_event); }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Sends a get of `id` in `set` (a KSP_PIN on filters, a KSPROPERTY on
    // pins, or a state set); the error DeviceIoControl reported.
    DWORD Send(HANDLE handle, const GUID& set, ULONG id, bool on_pin = false, ULONG flags = KSPROPERTY_TYPE_GET) {
        KSP_PIN request = simtest::PinRequest(set, id, 0, flags);
        DWORD returned = 0xDEAD;
        SetLastError(kJunkError);
        const BOOL ok = DeviceIoControl(handle, IOCTL_KS_PROPERTY, &request,
                                        on_pin ? DWORD{sizeof(KSPROPERTY)} : DWORD{sizeof(KSP_PIN)},
                                        m_value.data(), flags == KSPROPERTY_TYPE_SET ? 4 : 8, &returned, &m_overlapped);
        return ok ? 0 : GetLastError();
    }
    bool Signalled(DWORD timeout_ms = 0) const { return WaitForSingleObject(m_event, timeout_ms) == WAIT_OBJECT_0; }
    ULONG_PTR Status() const { return __atomic_load_n(&m_overlapped.Internal, __ATOMIC_ACQUIRE); }
    // GetOverlappedResult without waiting: its error (0 on success) and count.
    DWORD Outcome(DWORD* bytes = nullptr) {
        DWORD count = 0xDEAD;
        SetLastError(kJunkError);
        const BOOL ok = GetOverlappedResult(nullptr, &m_overlapped, &count, FALSE);
        if (bytes != nullptr) *bytes = count;
        return ok ? 0 : GetLastError();
    }
    OVERLAPPED* overlapped() { return &m_overlapped; }
    const std::vector<uint8_t>& value() const { return m_value; }
    void SetValue(uint32_t value) { std::memcpy(m_value.data(), &value, sizeof(value)); }

private:
    HANDLE m_event;
    OVERLAPPED m_overlapped;
    std::vector<uint8_t> m_value;
};

class CancelTest : public simtest::PinTest {
protected:
    // The render device with a rule that holds the pin count (a filter
    // request) and, on its render pin, the connection state for good.
    HANDLE OpenHoldingFilter(const std::function<void(sim::Pin&)>& edit = nullptr) {
        return OpenFilter(
            [&](sim::Pin& pin) {
                sim::PropertyRule state;
                state.set = KSPROPSETID_Connection;
                state.id = KSPROPERTY_CONNECTION_STATE;
                state.never_complete = true;
                pin.rules.push_back(state);
                if (edit) edit(pin);
            },
            [](sim::Device& device) {
                sim::PropertyRule count;
                count.set = KSPROPSETID_Pin;
                count.id = KSPROPERTY_PIN_CTYPES;
                count.never_complete = true;
                device.rules.push_back(count);
            });
    }

    test::TempDir m_dir;
};

TEST_F(CancelTest, ARequestTheDriverNeverCompletesStaysPendingUntilCancelled) {
    HANDLE filter = OpenHoldingFilter();
    Request held;
    ASSERT_EQ(DWORD{ERROR_IO_PENDING}, held.Send(filter, KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES));
    EXPECT_EQ(kStatusPending, held.Status());
    EXPECT_FALSE(held.Signalled());  // the system reset the event as the request started
    EXPECT_EQ(DWORD{ERROR_IO_INCOMPLETE}, held.Outcome());
    // Other requests are answered meanwhile.
    const simtest::Reply flow = simtest::AskPin(filter, KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, 0, 4);
    EXPECT_TRUE(flow.ok) << flow.error;

    // CancelIoEx completes it: cancelled, nothing transferred, the output untouched.
    SetLastError(kJunkError);
    EXPECT_TRUE(CancelIoEx(filter, held.overlapped()));
    EXPECT_TRUE(held.Signalled());
    EXPECT_EQ(kStatusCancelled, held.Status());
    DWORD bytes = 0xDEAD;
    EXPECT_EQ(DWORD{ERROR_OPERATION_ABORTED}, held.Outcome(&bytes));
    EXPECT_EQ(0u, bytes);
    EXPECT_EQ(std::vector<uint8_t>(8, 0xCD), held.value());
    // Nothing more to cancel.
    SetLastError(kJunkError);
    EXPECT_FALSE(CancelIoEx(filter, held.overlapped()));
    EXPECT_EQ(DWORD{ERROR_NOT_FOUND}, GetLastError());
    SetLastError(kJunkError);
    EXPECT_FALSE(CancelIoEx(filter, nullptr));
    EXPECT_EQ(DWORD{ERROR_NOT_FOUND}, GetLastError());
}

// A pin's rule holds the filter's requests about that pin the same way.
TEST_F(CancelTest, APinRequestTheDriverNeverCompletes) {
    HANDLE filter = OpenFilter([](sim::Pin& pin) {
        sim::PropertyRule name;
        name.set = KSPROPSETID_Pin;
        name.id = KSPROPERTY_PIN_NAME;
        name.never_complete = true;
        pin.rules.push_back(name);
    });
    Request held;
    ASSERT_EQ(DWORD{ERROR_IO_PENDING}, held.Send(filter, KSPROPSETID_Pin, KSPROPERTY_PIN_NAME));
    EXPECT_EQ(kStatusPending, held.Status());
    EXPECT_FALSE(held.Signalled());
    EXPECT_TRUE(CancelIoEx(filter, nullptr));
    EXPECT_EQ(DWORD{ERROR_OPERATION_ABORTED}, held.Outcome());
}

TEST_F(CancelTest, CancelIoExReachesTheRequestsOfItsHandleOnly) {
    HANDLE filter = OpenHoldingFilter();
    HANDLE other = CreateFileA(kPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                               nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, other);
    m_handles.push_back(other);
    Request first, second, elsewhere;
    ASSERT_EQ(DWORD{ERROR_IO_PENDING}, first.Send(filter, KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES));
    ASSERT_EQ(DWORD{ERROR_IO_PENDING}, second.Send(filter, KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES));
    ASSERT_EQ(DWORD{ERROR_IO_PENDING}, elsewhere.Send(other, KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES));

    // One OVERLAPPED: that request alone.
    EXPECT_TRUE(CancelIoEx(filter, second.overlapped()));
    EXPECT_FALSE(first.Signalled());
    EXPECT_TRUE(second.Signalled());
    // No OVERLAPPED: every request on the handle, none on another handle.
    EXPECT_TRUE(CancelIoEx(filter, nullptr));
    EXPECT_EQ(DWORD{ERROR_OPERATION_ABORTED}, first.Outcome());
    EXPECT_FALSE(elsewhere.Signalled());
    EXPECT_EQ(kStatusPending, elsewhere.Status());
    EXPECT_TRUE(CancelIoEx(other, nullptr));
    EXPECT_EQ(DWORD{ERROR_OPERATION_ABORTED}, elsewhere.Outcome());

    // A handle that is no device's.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetLastError(kJunkError);
    EXPECT_FALSE(CancelIoEx(event, nullptr));
    EXPECT_EQ(DWORD{ERROR_INVALID_HANDLE}, GetLastError());
    CloseHandle(event);
}

TEST_F(CancelTest, CancelIoReachesTheCallingThreadsRequestsOnly) {
    HANDLE filter = OpenHoldingFilter();
    Request mine, theirs;
    ASSERT_EQ(DWORD{ERROR_IO_PENDING}, mine.Send(filter, KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES));
    std::function<DWORD()> send = [&] { return theirs.Send(filter, KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES); };
    HANDLE thread = simtest::StartThread(send);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, kLongWaitMs));
    DWORD sent = 0;
    GetExitCodeThread(thread, &sent);
    CloseHandle(thread);
    ASSERT_EQ(DWORD{ERROR_IO_PENDING}, sent);

    EXPECT_TRUE(CancelIo(filter));
    EXPECT_EQ(DWORD{ERROR_OPERATION_ABORTED}, mine.Outcome());
    EXPECT_FALSE(theirs.Signalled());
    // Nothing of the calling thread's left: still a success.
    EXPECT_TRUE(CancelIo(filter));
    EXPECT_FALSE(theirs.Signalled());
    EXPECT_TRUE(CancelIoEx(filter, theirs.overlapped()));
    EXPECT_EQ(DWORD{ERROR_OPERATION_ABORTED}, theirs.Outcome());
}

TEST_F(CancelTest, AStateRequestThatNeverCompletesChangesNothing) {
    std::string journal = m_dir.File("journal.txt");
    HANDLE filter = OpenHoldingFilter([&](sim::Pin& pin) { pin.journal = journal; });
    HANDLE pin = nullptr;
    ASSERT_EQ(DWORD{ERROR_SUCCESS}, Create(filter, simtest::Connect(0, 2, 16, 48000), &pin));
    Request run;
    run.SetValue(KSSTATE_RUN);
    ASSERT_EQ(DWORD{ERROR_IO_PENDING},
              run.Send(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, true, KSPROPERTY_TYPE_SET));
    EXPECT_TRUE(Record().states.empty());
    EXPECT_TRUE(CancelIoEx(pin, nullptr));
    EXPECT_EQ(DWORD{ERROR_OPERATION_ABORTED}, run.Outcome());
    EXPECT_TRUE(Record().states.empty());
    // The journal tells the request as the driver received it.
    EXPECT_EQ((std::vector<std::string>{
                  "{\"event\":\"create\",\"format\":{\"tag\":1,\"channels\":2,\"rate\":48000,\"bits\":16,"
                  "\"block_align\":4,\"avg_bytes\":192000}}",
                  "{\"event\":\"state\",\"state\":\"RUN\"}"}),
              simtest::Lines(journal));
}

TEST_F(CancelTest, CancellingWritesHandsThemBackUnplayed) {
    HANDLE pin = MakePin([](sim::Pin& p) { p.clock = sim::Clock::Virtual; });
    Packet& first = Write(pin, simtest::Bytes(192, 1));
    Packet& second = Write(pin, simtest::Bytes(192, 2));
    EXPECT_TRUE(CancelIoEx(pin, &second.overlapped()));
    ASSERT_TRUE(second.Done());
    EXPECT_EQ(kStatusCancelled, second.overlapped().Internal);
    EXPECT_FALSE(first.Done());
    sim::AdvanceVirtualClock(1);
    ASSERT_TRUE(first.WaitDone());
    EXPECT_EQ(simtest::Bytes(192, 1), Record().consumed);
    EXPECT_EQ(1u, Record().returned);
    EXPECT_EQ(1u, Record().completed);
}

// kernel32 is loaded in every process; its CancelIoEx is found by name, and
// a machine may leave it out, as Windows XP does.
TEST_F(CancelTest, Kernel32ExportsCancelIoExUnlessTheMachineSaysOtherwise) {
    HMODULE kernel32 = GetModuleHandleA("KERNEL32.DLL");
    ASSERT_NE(nullptr, kernel32);
    EXPECT_EQ(kernel32, GetModuleHandleA("kernel32"));
    EXPECT_EQ(reinterpret_cast<void (*)(void)>(&CancelIoEx),
              reinterpret_cast<void (*)(void)>(GetProcAddress(kernel32, "CancelIoEx")));
    EXPECT_EQ(reinterpret_cast<void (*)(void)>(&CancelIo),
              reinterpret_cast<void (*)(void)>(GetProcAddress(kernel32, "CancelIo")));
    SetLastError(kJunkError);
    EXPECT_EQ(nullptr, GetModuleHandleA("cfgmgr32.dll"));  // not loaded yet
    EXPECT_EQ(DWORD{ERROR_MOD_NOT_FOUND}, GetLastError());

    sim::Machine old = sim::DefaultMachine();
    old.kernel32_exports_cancel_io_ex = false;
    sim::SetMachine(old);
    SetLastError(kJunkError);
    EXPECT_EQ(nullptr, GetProcAddress(kernel32, "CancelIoEx"));
    EXPECT_EQ(DWORD{ERROR_PROC_NOT_FOUND}, GetLastError());
    EXPECT_NE(nullptr, GetProcAddress(kernel32, "CancelIo"));
    EXPECT_TRUE(FreeLibrary(kernel32));  // never unloaded
    EXPECT_EQ(kernel32, GetModuleHandleA("kernel32.dll"));
}

}  // namespace
