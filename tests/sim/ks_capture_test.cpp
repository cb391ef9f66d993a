// Simulated capture pins: reads a packet instance fills by its clock, a
// cyclic instance's hardware writing its buffer, and the loopback that
// brings a render device's output back in, exactly or impaired, with what
// the pins record and journal.
#include <gtest/gtest.h>
#include <sim/machine.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cyclic_fixture.h"
#include "ks_helpers.h"
#include "pin_fixture.h"
#include "support/temp_dir.h"

namespace {

using simtest::Connect;
using simtest::ConnectBlock;
using simtest::Lines;
using simtest::Looped;
using simtest::Packet;
using simtest::Reply;
using simtest::kStatusCancelled;
using simtest::kStatusPending;

const char* const kCapturePath = "\\\\?\\sim#capture#0#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\spdifin";
constexpr ULONG_PTR kStatusDeviceRemoved = 0xC00002B6;

// A read with its own buffer, header, OVERLAPPED and manual-reset event. The
// buffer starts as 0xEE, so untouched bytes show.
class Read {
public:
    explicit Read(ULONG extent) : data_(extent, 0xEE) {
        event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::memset(&header_, 0, sizeof(header_));
        header_.Size = sizeof(KSSTREAM_HEADER);
        header_.Data = data_.empty() ? nullptr : data_.data();
        header_.FrameExtent = extent;
        header_.DataUsed = 0xDEAD;
        std::memset(&overlapped_, 0, sizeof(overlapped_));
        overlapped_.hEvent = event_;
    }
    ~Read() { CloseHandle(event_); }
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;

    // Sends the read; the error it reports (ERROR_IO_PENDING when taken).
    DWORD Send(HANDLE pin) { return Send(pin, header_.Size); }
    DWORD Send(HANDLE pin, DWORD out_size) {
        SetLastError(0xDEADBEEF);
        DWORD returned = 0;
        const BOOL ok =
            DeviceIoControl(pin, IOCTL_KS_READ_STREAM, nullptr, 0, &header_, out_size, &returned, &overlapped_);
        return ok ? 0 : GetLastError();
    }
    bool Done() const { return WaitForSingleObject(event_, 0) == WAIT_OBJECT_0; }
    ULONG_PTR Status() const { return __atomic_load_n(&overlapped_.Internal, __ATOMIC_ACQUIRE); }
    ULONG_PTR Transferred() const { return overlapped_.InternalHigh; }
    ULONG DataUsed() const { return header_.DataUsed; }
    // The bytes the driver filled, by DataUsed.
    std::vector<uint8_t> Filled() const { return {data_.begin(), data_.begin() + std::min<size_t>(DataUsed(), data_.size())}; }
    const std::vector<uint8_t>& data() const { return data_; }
    KSSTREAM_HEADER& header() { return header_; }
    OVERLAPPED& overlapped() { return overlapped_; }

private:
    std::vector<uint8_t> data_;
    HANDLE event_;
    KSSTREAM_HEADER header_;
    OVERLAPPED overlapped_;
};

// One format of both ends of the cable.
struct Format {
    const char* name;
    WORD channels;
    WORD bits;
    DWORD rate;
    bool extensible;
    WORD valid_bits;
};
ConnectBlock ConnectFor(const Format& f) { return Connect(0, f.channels, f.bits, f.rate, f.extensible, f.valid_bits); }
ULONG BytesPerMs(const Format& f) { return f.rate / 1000 * f.channels * f.bits / 8; }
uint8_t Silence(WORD bits) { return bits == 8 ? 0x80 : 0x00; }
// 10 ms of the format, the cushion data waits behind after the input ran dry.
size_t Cushion(const Format& f) { return size_t{f.rate} / 100 * f.channels * f.bits / 8; }

const Format kCd = {"16-bit stereo 48 kHz", 2, 16, 48000, false, 0};

// Samples in the format's bytes: 8-bit unsigned, wider little-endian signed
// with the valid bits the high ones.
std::vector<uint8_t> Encode(const std::vector<int32_t>& samples, WORD bits, WORD valid) {
    std::vector<uint8_t> bytes;
    for (int32_t sample : samples) {
        int64_t container = int64_t{sample} * (int64_t{1} << (bits - valid));
        if (bits == 8) container += 128;
        for (int i = 0; i < bits / 8; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(container) >> (8 * i)));
    }
    return bytes;
}

class CaptureTest : public simtest::CyclicPinTest {
protected:
    // The pins hand their reads back before the reads go.
    void TearDown() override {
        CloseAll();
        CyclicPinTest::TearDown();
    }
    void CloseAll() {
        for (HANDLE h : m_handles) CloseHandle(h);
        m_handles.clear();
        m_reads.clear();
    }
    // A machine of the render device at kPath (its render pin changed by
    // `render`) and a capture device at kCapturePath looped from it (its
    // capture pin changed by `capture`), both on the virtual clock; the
    // capture device's filter, opened.
    HANDLE Load(const std::function<void(sim::Pin&)>& render, const std::function<void(sim::Pin&)>& capture,
                bool cyclic_capture = false) {
        sim::Device out = sim::RenderDevice(simtest::kPath, "Speakers");
        out.pins[0].clock = sim::Clock::Virtual;
        if (render) render(out.pins[0]);
        sim::Device in = cyclic_capture ? sim::CyclicCaptureDevice(kCapturePath, "S/PDIF In", simtest::kPath)
                                        : sim::CaptureDevice(kCapturePath, "S/PDIF In", simtest::kPath);
        in.pins[0].clock = sim::Clock::Virtual;
        if (cyclic_capture) in.pins[0].buffer_align = 64;
        if (capture) capture(in.pins[0]);
        sim::Machine machine;
        machine.devices = {out, in};
        sim::SetMachine(machine);
        m_render_filter = Open(simtest::kPath);
        return Open(kCapturePath);
    }
    HANDLE Open(const char* path) {
        HANDLE filter =
            CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, filter);
        m_handles.push_back(filter);
        return filter;
    }
    HANDLE Pin(HANDLE filter, ConnectBlock block, KSSTATE state = KSSTATE_STOP) {
        HANDLE pin = nullptr;
        EXPECT_EQ(DWORD{ERROR_SUCCESS}, Create(filter, block, &pin));
        if (pin != nullptr && state != KSSTATE_STOP) {
            EXPECT_TRUE(SetState(pin, state));
        }
        return pin;
    }
    // A packet capture instance of 48 kHz stereo 16-bit, on the capture device
    // whose pin `capture` changes, in `state`.
    HANDLE CapturePin(const std::function<void(sim::Pin&)>& capture = nullptr, KSSTATE state = KSSTATE_RUN) {
        return Pin(Load(nullptr, capture), Connect(0, 2, 16, 48000), state);
    }
    Read& Take(HANDLE pin, ULONG extent) {
        m_reads.push_back(std::make_unique<Read>(extent));
        EXPECT_EQ(DWORD{ERROR_IO_PENDING}, m_reads.back()->Send(pin));
        return *m_reads.back();
    }
    // The record of the instance created on `path`, the last one there.
    static sim::PinInstanceRecord RecordOf(const std::string& path) {
        sim::PinInstanceRecord found;
        for (const sim::PinInstanceRecord& record : sim::PinInstances()) {
            if (record.device_path == path) found = record;
        }
        return found;
    }
    static std::vector<uint8_t> Captured() { return RecordOf(kCapturePath).consumed; }
    static std::vector<uint8_t> Played() { return RecordOf(simtest::kPath).consumed; }

    // `captured` is silence for exactly `lead` bytes, then `played`, then silence.
    static void ExpectLooped(const std::vector<uint8_t>& captured, size_t lead, const std::vector<uint8_t>& played,
                             uint8_t silence) {
        ASSERT_FALSE(played.empty());
        ASSERT_GE(captured.size(), lead + played.size());
        EXPECT_EQ(std::vector<uint8_t>(lead, silence), std::vector<uint8_t>(captured.begin(), captured.begin() + lead));
        const auto body = captured.begin() + static_cast<std::ptrdiff_t>(lead);
        EXPECT_TRUE(std::equal(played.begin(), played.end(), body)) << "the played bytes are not what came in";
        const size_t rest = captured.size() - lead - played.size();
        EXPECT_EQ(std::vector<uint8_t>(rest, silence), std::vector<uint8_t>(body + played.size(), captured.end()));
    }

    HANDLE m_render_filter = nullptr;
    std::vector<std::unique_ptr<Read>> m_reads;
};

// Reads are filled in the order they came, each completing (header, byte
// count, event) once full; the rest wait with what they have.
TEST_F(CaptureTest, ReadsAreFilledInOrderAndCompleteWhenFull) {
    HANDLE capture = CapturePin();
    HANDLE render = Pin(m_render_filter, Connect(0, 2, 16, 48000), KSSTATE_RUN);
    const std::vector<uint8_t> pattern = simtest::Bytes(9600, 1);
    Write(render, pattern);
    Read& first = Take(capture, 1000);
    Read& second = Take(capture, 3000);
    Read& third = Take(capture, 4000);
    EXPECT_FALSE(first.Done());
    EXPECT_EQ(kStatusPending, first.Status());

    sim::AdvanceVirtualClock(20);  // 3840 bytes: 1920 of cushion, then the pattern
    ASSERT_TRUE(first.Done());
    EXPECT_EQ(ULONG_PTR{0}, first.Status());
    EXPECT_EQ(ULONG_PTR{1000}, first.Transferred());
    EXPECT_EQ(1000u, first.DataUsed());
    EXPECT_FALSE(second.Done());
    EXPECT_EQ(kStatusPending, second.Status());
    EXPECT_EQ(0xDEADu, second.DataUsed());  // the header is the client's until the read completes
    EXPECT_FALSE(third.Done());

    sim::AdvanceVirtualClock(10);  // 1920 more: the second is full, the third has 1760
    ASSERT_TRUE(second.Done());
    EXPECT_EQ(3000u, second.DataUsed());
    EXPECT_FALSE(third.Done());
    DWORD transferred = 0;
    EXPECT_TRUE(GetOverlappedResult(capture, &second.overlapped(), &transferred, FALSE));
    EXPECT_EQ(3000u, transferred);

    std::vector<uint8_t> expected(1920, 0);
    expected.insert(expected.end(), pattern.begin(), pattern.begin() + (5760 - 1920));
    std::vector<uint8_t> got = first.Filled();
    const std::vector<uint8_t> two = second.Filled();
    got.insert(got.end(), two.begin(), two.end());
    got.insert(got.end(), third.data().begin(), third.data().begin() + 1760);
    EXPECT_EQ(expected, got);
    EXPECT_EQ(expected, Captured());
    EXPECT_EQ(0xEE, third.data()[1760]);
    const sim::PinInstanceRecord record = RecordOf(kCapturePath);
    EXPECT_TRUE(record.capture);
    EXPECT_EQ(3u, record.reads);
    EXPECT_EQ(2u, record.completed);
    EXPECT_EQ(1u, record.pending);
}

// A held read ends with what it was filled with, whatever ends it: a stop,
// a close, a cancel, the device going away. Pause keeps it.
TEST_F(CaptureTest, HeldReadsEndWithWhatTheyWereFilledWith) {
    const struct Case {
        const char* name;
        std::function<void(HANDLE pin, Read& read)> end;
        ULONG_PTR status;
        DWORD error;  // GetOverlappedResult's
        size_t returned;
        size_t failed;
        const char* journalled;  // the journal's line for it, or null
    } cases[] = {
        {"stop", [](HANDLE pin, Read&) { EXPECT_TRUE(SetState(pin, KSSTATE_STOP)); }, kStatusCancelled,
         ERROR_OPERATION_ABORTED, 1, 0, R"({"event":"state","state":"STOP"})"},
        {"close", [](HANDLE pin, Read&) { EXPECT_TRUE(CloseHandle(pin)); }, kStatusCancelled,
         ERROR_OPERATION_ABORTED, 1, 0, R"({"event":"close"})"},
        {"CancelIoEx", [](HANDLE pin, Read& read) { EXPECT_TRUE(CancelIoEx(pin, &read.overlapped())); },
         kStatusCancelled, ERROR_OPERATION_ABORTED, 1, 0, nullptr},
        {"CancelIo", [](HANDLE pin, Read&) { EXPECT_TRUE(CancelIo(pin)); }, kStatusCancelled,
         ERROR_OPERATION_ABORTED, 1, 0, nullptr},
        {"unplugged", [](HANDLE, Read&) { EXPECT_TRUE(sim::UnplugDevice(kCapturePath)); }, kStatusDeviceRemoved,
         ERROR_DEVICE_REMOVED, 0, 1, R"({"event":"read_failed"})"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE pin = CapturePin([&](sim::Pin& p) { p.journal = dir.File("journal.jsonl"); });
        Read& read = Take(pin, 1000);
        sim::AdvanceVirtualClock(2);  // 384 bytes in
        ASSERT_TRUE(SetState(pin, KSSTATE_PAUSE));
        sim::AdvanceVirtualClock(5);
        ASSERT_TRUE(SetState(pin, KSSTATE_RUN));
        ASSERT_FALSE(read.Done());
        c.end(pin, read);
        ASSERT_TRUE(read.Done());
        EXPECT_EQ(c.status, read.Status());
        EXPECT_EQ(384u, read.DataUsed());
        EXPECT_EQ(ULONG_PTR{384}, read.Transferred());
        if (std::string(c.name) != "close") {
            DWORD transferred = 0;
            EXPECT_FALSE(GetOverlappedResult(pin, &read.overlapped(), &transferred, FALSE));
            EXPECT_EQ(c.error, GetLastError());
        }
        const sim::PinInstanceRecord record = RecordOf(kCapturePath);
        EXPECT_EQ(c.returned, record.returned);
        EXPECT_EQ(c.failed, record.failed);
        EXPECT_EQ(0u, record.pending);
        EXPECT_EQ(384u, record.consumed.size());
        if (c.journalled != nullptr) {
            const std::vector<std::string> journal = Lines(dir.File("journal.jsonl"));
            EXPECT_NE(journal.end(), std::find(journal.begin(), journal.end(), c.journalled));
        }
        CloseAll();
    }
}

// What the clock produces while no read is held is lost; the journal tells
// each dry spell once, after the reads began.
TEST_F(CaptureTest, BytesProducedWithNoReadHeldAreLost) {
    test::TempDir dir;
    HANDLE pin = CapturePin([&](sim::Pin& p) {
        p.journal = dir.File("journal.jsonl");
        p.record = dir.File("captured.raw");
    });
    sim::AdvanceVirtualClock(5);  // before any read: lost, no overrun
    Read& first = Take(pin, 192);
    sim::AdvanceVirtualClock(1);
    ASSERT_TRUE(first.Done());
    sim::AdvanceVirtualClock(3);
    sim::AdvanceVirtualClock(3);  // the same dry spell
    Read& second = Take(pin, 192);
    sim::AdvanceVirtualClock(2);  // fills it, then a new dry spell
    ASSERT_TRUE(second.Done());
    ASSERT_TRUE(SetState(pin, KSSTATE_STOP));
    ASSERT_TRUE(CloseHandle(pin));
    m_handles.erase(std::find(m_handles.begin(), m_handles.end(), pin));

    const sim::PinInstanceRecord record = RecordOf(kCapturePath);
    EXPECT_EQ(2u, record.overruns);
    EXPECT_EQ(384u, record.consumed.size());
    EXPECT_EQ(std::string(384, '\0'), test::ReadFile(dir.File("captured.raw")));
    const std::vector<std::string> expected = {
        R"({"event":"create","format":{"tag":1,"channels":2,"rate":48000,"bits":16,"block_align":4,"avg_bytes":192000}})",
        R"({"event":"state","state":"RUN"})",
        R"({"event":"overrun"})",
        R"({"event":"overrun"})",
        R"({"event":"state","state":"STOP"})",
        R"({"event":"close"})",
    };
    EXPECT_EQ(expected, Lines(dir.File("journal.jsonl")));
}

// A capture pin takes formats and counts instances as a render pin does.
TEST_F(CaptureTest, CreationIsRefusedAsOnARenderPin) {
    const struct Case {
        const char* name;
        std::function<void(sim::Pin&)> edit;
        ConnectBlock block;
        bool second;  // a second instance of our own
        DWORD error;
    } cases[] = {
        {"held elsewhere", [](sim::Pin& p) { p.in_use_elsewhere = 1; p.busy_error = ERROR_BUSY; },
         Connect(0, 2, 16, 48000), false, ERROR_BUSY},
        {"held elsewhere, access denied", [](sim::Pin& p) { p.in_use_elsewhere = 1; }, Connect(0, 2, 16, 48000),
         false, ERROR_ACCESS_DENIED},
        {"held by us", nullptr, Connect(0, 2, 16, 48000), true, ERROR_BUSY},
        {"rate out of range", nullptr, Connect(0, 2, 16, 768000), false, ERROR_NO_MATCH},
        {"plain refused", [](sim::Pin& p) { p.accepts_plain = false; }, Connect(0, 2, 16, 48000), false,
         ERROR_NO_MATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE filter = Load(nullptr, c.edit);
        HANDLE pin = nullptr;
        if (c.second) {
            ASSERT_EQ(DWORD{ERROR_SUCCESS}, Create(filter, c.block, &pin));
        }
        EXPECT_EQ(c.error, Create(filter, c.block, &pin));
    }
}

// Each kind of pin refuses the stream request it has no data path for, at
// once, nothing signalled; a malformed read is refused too.
TEST_F(CaptureTest, StreamRequestsWithoutADataPathFailAtOnce) {
    test::TempDir dir;
    HANDLE filter = Load(nullptr, [&](sim::Pin& p) { p.journal = dir.File("journal.jsonl"); });
    HANDLE capture = Pin(filter, Connect(0, 2, 16, 48000), KSSTATE_RUN);
    HANDLE render = Pin(m_render_filter, Connect(0, 2, 16, 48000), KSSTATE_RUN);

    Packet write(simtest::Bytes(64, 1));
    EXPECT_FALSE(write.Write(capture));
    EXPECT_EQ(DWORD{ERROR_INVALID_FUNCTION}, write.error());
    EXPECT_FALSE(write.Done());
    Read on_render(64);
    EXPECT_EQ(DWORD{ERROR_INVALID_FUNCTION}, on_render.Send(render));
    EXPECT_FALSE(on_render.Done());

    Read longer(64);
    longer.header().Size = sizeof(KSSTREAM_HEADER) + 8;  // more than was given
    EXPECT_EQ(DWORD{ERROR_INVALID_PARAMETER}, longer.Send(capture, sizeof(KSSTREAM_HEADER)));
    Read nowhere(64);
    nowhere.header().Data = nullptr;
    EXPECT_EQ(DWORD{ERROR_INVALID_PARAMETER}, nowhere.Send(capture));
    KSSTREAM_HEADER header{};
    header.Size = sizeof(header);
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(capture, IOCTL_KS_READ_STREAM, nullptr, 0, &header, sizeof(header), &returned, nullptr));
    EXPECT_EQ(DWORD{ERROR_INVALID_PARAMETER}, GetLastError());
    // A read of nothing completes as it reaches the head.
    Read empty(0);
    EXPECT_EQ(DWORD{ERROR_IO_PENDING}, empty.Send(capture));
    EXPECT_TRUE(empty.Done());
    EXPECT_EQ(ULONG_PTR{0}, empty.Status());
    EXPECT_EQ(0u, empty.DataUsed());
    std::vector<std::string> journal = Lines(dir.File("journal.jsonl"));
    EXPECT_EQ(1, std::count(journal.begin(), journal.end(), R"({"event":"write_failed"})"));
    EXPECT_EQ(3, std::count(journal.begin(), journal.end(), R"({"event":"read_failed"})"));

    // A cyclic capture instance has no packets either way.
    ASSERT_TRUE(CloseHandle(capture));
    m_handles.erase(std::find(m_handles.begin(), m_handles.end(), capture));
    HANDLE cyclic_filter = Load(nullptr, [&](sim::Pin& p) { p.journal = dir.File("journal.jsonl"); }, true);
    HANDLE cyclic = Pin(cyclic_filter, Looped(Connect(0, 2, 16, 48000)));
    Read on_cyclic(64);
    EXPECT_EQ(DWORD{ERROR_INVALID_FUNCTION}, on_cyclic.Send(cyclic));
    EXPECT_FALSE(on_cyclic.Done());
    journal = Lines(dir.File("journal.jsonl"));
    EXPECT_EQ(1, std::count(journal.begin(), journal.end(), R"({"event":"read_failed"})"));
}

// The hardware of a cyclic capture instance writes what it captures at its
// position, wrapping, the position register and KSPROPERTY_AUDIO_POSITION
// telling where it writes next, the events signalled as for render.
TEST_F(CaptureTest, ACyclicCaptureBufferIsWrittenAtThePosition) {
    HANDLE filter = Load(nullptr, nullptr, true);
    HANDLE capture = Pin(filter, Looped(Connect(0, 2, 16, 48000)));
    HANDLE render = Pin(m_render_filter, Connect(0, 2, 16, 48000), KSSTATE_RUN);
    const KSRTAUDIO_BUFFER buffer = Allocate(capture, 960, 2);
    ASSERT_EQ(960u, buffer.ActualBufferSize);
    const KSRTAUDIO_HWREGISTER mapped = MapRegister(capture);
    HANDLE event = MakeEvent();
    ASSERT_TRUE(simtest::Request(capture, simtest::EventRequest(event), 0).ok);
    const auto* bytes = static_cast<const uint8_t*>(buffer.BufferAddress);
    const std::vector<uint8_t> pattern = simtest::Bytes(3840, 3);
    Write(render, pattern);
    ASSERT_TRUE(SetState(capture, KSSTATE_RUN));

    sim::AdvanceVirtualClock(1);  // 192 bytes of the cushion's silence, the rest is fresh memory
    EXPECT_EQ(192u, ReadRegister(mapped));
    EXPECT_EQ(192u, PlayOffset(capture));
    EXPECT_EQ(std::vector<uint8_t>(192, 0), std::vector<uint8_t>(bytes, bytes + 192));
    EXPECT_EQ(0xA5, bytes[192]);
    EXPECT_FALSE(Signalled(event));
    sim::AdvanceVirtualClock(2);  // past the middle
    EXPECT_TRUE(Signalled(event));

    sim::AdvanceVirtualClock(12);  // 2880 bytes in all: the buffer three times, the pattern's first 960 last
    EXPECT_EQ(0u, ReadRegister(mapped));
    EXPECT_TRUE(Signalled(event));
    EXPECT_EQ(std::vector<uint8_t>(pattern.begin(), pattern.begin() + 960), std::vector<uint8_t>(bytes, bytes + 960));
    sim::AdvanceVirtualClock(1);
    EXPECT_EQ(192u, PlayOffset(capture));
    EXPECT_EQ(std::vector<uint8_t>(pattern.begin() + 960, pattern.begin() + 1152),
              std::vector<uint8_t>(bytes, bytes + 192));
    EXPECT_EQ(pattern[192 + 1], bytes[192 + 1]);  // the cycle before stays

    std::vector<uint8_t> expected(1920, 0);
    expected.insert(expected.end(), pattern.begin(), pattern.begin() + 1152);
    EXPECT_EQ(expected, Captured());
    ASSERT_TRUE(SetState(capture, KSSTATE_STOP));
    EXPECT_EQ(0u, PlayOffset(capture));
}

struct Route {
    const char* name;
    bool cyclic_render;
    bool cyclic_capture;
};
const Route kRoutes[] = {
    {"packets to reads", false, false},
    {"cyclic render to reads", true, false},
    {"packets to a cyclic capture", false, true},
    {"cyclic render to a cyclic capture", true, true},
};

// What the render device plays comes in exactly, behind the cushion, in the
// same format whichever kind of pin plays and captures it.
TEST_F(CaptureTest, TheLoopbackYieldsExactlyThePlayedBytes) {
    const Format formats[] = {
        kCd,
        {"24 in 32 stereo 96 kHz", 2, 32, 96000, true, 24},
        {"8-bit mono 8 kHz", 1, 8, 8000, false, 0},
        {"packed 24-bit 6 channels 44.1 kHz", 6, 24, 44100, true, 24},
    };
    for (const Route& route : kRoutes) {
        for (const Format& f : formats) {
            SCOPED_TRACE(testing::Message() << route.name << ", " << f.name);
            HANDLE capture_filter = Load(
                [&](sim::Pin& p) {
                    if (route.cyclic_render) simtest::MakeCyclicPin(p);
                    p.buffer_align = 1;
                },
                nullptr, route.cyclic_capture);
            const ConnectBlock block = ConnectFor(f);
            HANDLE capture = Pin(capture_filter, route.cyclic_capture ? Looped(block) : block);
            HANDLE render = Pin(m_render_filter, route.cyclic_render ? Looped(block) : block);
            const std::vector<uint8_t> pattern = simtest::Bytes(Cushion(f) * 2, 5);  // 20 ms
            if (route.cyclic_capture) Allocate(capture, 64 * 1024);
            if (!route.cyclic_capture) Take(capture, BytesPerMs(f) * 60);
            if (route.cyclic_render) {
                // The hardware plays the buffer for 20 ms, then the pin stops.
                const KSRTAUDIO_BUFFER buffer = Allocate(render, static_cast<ULONG>(pattern.size()));
                ASSERT_EQ(pattern.size(), buffer.ActualBufferSize);
                Fill(buffer, pattern);
            } else {
                Write(render, pattern);
            }
            ASSERT_TRUE(SetState(capture, KSSTATE_RUN));
            ASSERT_TRUE(SetState(render, KSSTATE_RUN));
            for (int i = 0; i < 4; ++i) sim::AdvanceVirtualClock(5);
            ASSERT_TRUE(SetState(render, KSSTATE_STOP));
            sim::AdvanceVirtualClock(30);

            const std::vector<uint8_t> played = Played();
            EXPECT_EQ(pattern, played);
            ExpectLooped(Captured(), Cushion(f), played, Silence(f.bits));
            for (HANDLE h : m_handles) CloseHandle(h);
            m_handles.clear();
            m_reads.clear();
        }
    }
}

// Formats that carry other samples give silence, as an input that cannot
// lock; the format's kind and channel mask do not matter.
TEST_F(CaptureTest, TheLoopbackYieldsSilenceForOtherSamples) {
    const struct Case {
        const char* name;
        ConnectBlock render;
        ConnectBlock capture;
        bool carried;
    } cases[] = {
        {"same format", Connect(0, 2, 16, 48000), Connect(0, 2, 16, 48000), true},
        {"plain and extensible", Connect(0, 2, 16, 48000), Connect(0, 2, 16, 48000, true), true},
        {"another rate", Connect(0, 2, 16, 48000), Connect(0, 2, 16, 44100), false},
        {"another channel count", Connect(0, 2, 16, 48000), Connect(0, 1, 16, 48000), false},
        {"another container", Connect(0, 2, 16, 48000), Connect(0, 2, 32, 48000, true, 16), false},
        {"other valid bits", Connect(0, 2, 32, 48000, true, 24), Connect(0, 2, 32, 48000, true, 32), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectBlock render_block = c.render;
        if (std::string(c.name) == "plain and extensible") render_block.wave.dwChannelMask = 0;
        HANDLE capture = Pin(Load(nullptr, nullptr), c.capture, KSSTATE_RUN);
        HANDLE render = Pin(m_render_filter, render_block, KSSTATE_RUN);
        Take(capture, 64 * 1024);
        Write(render, simtest::Bytes(1920, 7));
        sim::AdvanceVirtualClock(40);
        const std::vector<uint8_t> captured = Captured();
        ASSERT_FALSE(captured.empty());
        if (c.carried) {
            ExpectLooped(captured, 1920, Played(), 0);
        } else {
            EXPECT_EQ(std::vector<uint8_t>(captured.size(), 0), captured);
        }
        CloseAll();
    }
}

// Without a source, or with one whose pin is not running, a capture pin hears
// the format's silence.
TEST_F(CaptureTest, ACaptureWithNothingPlayingHearsSilence) {
    for (const Format& f : {kCd, Format{"8-bit", 2, 8, 48000, false, 0}}) {
        SCOPED_TRACE(f.name);
        HANDLE filter = Load(nullptr, [](sim::Pin& p) { p.loopback_from.clear(); });
        HANDLE capture = Pin(filter, ConnectFor(f), KSSTATE_RUN);
        HANDLE render = Pin(m_render_filter, ConnectFor(f), KSSTATE_RUN);
        Write(render, simtest::Bytes(BytesPerMs(f) * 5, 9));
        Read& read = Take(capture, BytesPerMs(f) * 20);
        sim::AdvanceVirtualClock(20);
        ASSERT_TRUE(read.Done());
        EXPECT_EQ(std::vector<uint8_t>(BytesPerMs(f) * 20, Silence(f.bits)), read.Filled());
        CloseAll();
    }
}

// Each impairment's effect on the samples, after the cushion.
TEST_F(CaptureTest, ImpairmentsAlterTheSamplesOnTheWay) {
    const struct Case {
        const char* name;
        Format format;
        sim::LoopbackImpair impair;
        std::vector<int32_t> in;        // samples, interleaved
        std::vector<int32_t> expected;  // what comes in after the cushion, before silence
    } cases[] = {
        {"gain 0.5, rounded to nearest", kCd, [] { sim::LoopbackImpair i; i.gain = 0.5; return i; }(),
         {1000, -1000, 3, -3, 32767, -32768}, {500, -500, 2, -2, 16384, -16384}},
        {"gain 2, clamped", kCd, [] { sim::LoopbackImpair i; i.gain = 2.0; return i; }(),
         {20000, -20000, 100, -100}, {32767, -32768, 200, -200}},
        {"gain on 24 in 32", {"24 in 32", 2, 32, 48000, true, 24},
         [] { sim::LoopbackImpair i; i.gain = 0.5; return i; }(), {0x123456, -0x123456}, {0x91A2B, -0x91A2B}},
        {"gain on 8-bit", {"8-bit mono", 1, 8, 48000, false, 0},
         [] { sim::LoopbackImpair i; i.gain = 0.5; return i; }(), {64, -128, 127}, {32, -64, 64}},
        {"clear 8 low bits", kCd, [] { sim::LoopbackImpair i; i.clear_low_bits = 8; return i; }(),
         {0x1234, -1, 0x00FF, -0x1234}, {0x1200, -256, 0, -0x1300}},
        {"clear 4 low bits of 8-bit", {"8-bit mono", 1, 8, 48000, false, 0},
         [] { sim::LoopbackImpair i; i.clear_low_bits = 4; return i; }(), {71, -1}, {64, -16}},
        {"clear low bits of the valid ones", {"24 in 32", 2, 32, 48000, true, 24},
         [] { sim::LoopbackImpair i; i.clear_low_bits = 4; return i; }(), {0x123456, 0x00000F}, {0x123450, 0}},
        {"swap channels", kCd, [] { sim::LoopbackImpair i; i.swap_channels = true; return i; }(),
         {1, 2, 3, 4}, {2, 1, 4, 3}},
        {"drop every 3rd frame", kCd, [] { sim::LoopbackImpair i; i.drop_every = 3; return i; }(),
         {1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6, 7, -7}, {1, -1, 2, -2, 4, -4, 5, -5, 7, -7}},
        {"a silent frame after every 2", kCd, [] { sim::LoopbackImpair i; i.insert_every = 2; return i; }(),
         {1, -1, 2, -2, 3, -3, 4, -4, 5, -5}, {1, -1, 2, -2, 0, 0, 3, -3, 4, -4, 0, 0, 5, -5}},
        {"resampled up to twice the rate", kCd, [] { sim::LoopbackImpair i; i.resample_to = 96000; return i; }(),
         {0, 0, 100, -100, 200, -200, 301, -301},
         {0, 0, 50, -50, 100, -100, 150, -150, 200, -200, 251, -251}},
        {"resampled down to half the rate", kCd, [] { sim::LoopbackImpair i; i.resample_to = 24000; return i; }(),
         {0, 0, 100, 1, 200, 2, 300, 3, 400, 4}, {0, 0, 200, 2}},
        {"resampled by 3/2", kCd, [] { sim::LoopbackImpair i; i.resample_to = 72000; return i; }(),
         {0, 0, 300, 30, 600, 60}, {0, 0, 200, 20, 400, 40}},
        {"drop, then swap, then gain, then a silent frame", kCd,
         [] {
             sim::LoopbackImpair i;
             i.drop_every = 2;
             i.swap_channels = true;
             i.gain = 2.0;
             i.insert_every = 1;
             return i;
         }(),
         {1, 10, 2, 20, 3, 30}, {20, 2, 0, 0, 60, 6, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Format& f = c.format;
        HANDLE capture = Pin(Load(nullptr, [&](sim::Pin& p) { p.loopback_impair = c.impair; }), ConnectFor(f),
                             KSSTATE_RUN);
        HANDLE render = Pin(m_render_filter, ConnectFor(f), KSSTATE_RUN);
        const WORD valid = f.valid_bits ? f.valid_bits : f.bits;
        Take(capture, BytesPerMs(f) * 20);
        Write(render, Encode(c.in, f.bits, valid));
        sim::AdvanceVirtualClock(20);
        ExpectLooped(Captured(), Cushion(f), Encode(c.expected, f.bits, valid), Silence(f.bits));
        CloseAll();
    }
}

// In real time, a source that plays on the clock or all at once comes in
// whole and in order, with no gap once it has begun.
TEST_F(CaptureTest, TheLoopbackRunsInRealTime) {
    for (const sim::Clock clock : {sim::Clock::RealTime, sim::Clock::Immediate}) {
        SCOPED_TRACE(clock == sim::Clock::RealTime ? "real time" : "immediate");
        const Format f = {"8-bit mono 8 kHz", 1, 8, 8000, false, 0};
        HANDLE filter = Load([&](sim::Pin& p) { p.clock = clock; },
                             [](sim::Pin& p) { p.clock = sim::Clock::RealTime; });
        HANDLE capture = Pin(filter, ConnectFor(f), KSSTATE_RUN);
        HANDLE render = Pin(m_render_filter, ConnectFor(f), KSSTATE_RUN);
        Read& read = Take(capture, 2400);  // 300 ms
        std::vector<uint8_t> pattern = simtest::Bytes(800, 1);  // 100 ms
        std::replace(pattern.begin(), pattern.end(), uint8_t{0x80}, uint8_t{0x81});
        Packet& first = Write(render, std::vector<uint8_t>(pattern.begin(), pattern.begin() + 400));
        Write(render, std::vector<uint8_t>(pattern.begin() + 400, pattern.end()));
        ASSERT_TRUE(first.WaitDone());
        ASSERT_TRUE(read.Done() || WaitForSingleObject(read.overlapped().hEvent, simtest::kLongWaitMs) == WAIT_OBJECT_0);
        EXPECT_EQ(ULONG_PTR{0}, read.Status());
        const std::vector<uint8_t> captured = read.Filled();
        const auto start = std::find_if(captured.begin(), captured.end(), [](uint8_t b) { return b != 0x80; });
        ASSERT_NE(captured.end(), start);
        ASSERT_GE(static_cast<size_t>(captured.end() - start), pattern.size());
        EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), start));
        EXPECT_TRUE(std::all_of(start + static_cast<std::ptrdiff_t>(pattern.size()), captured.end(),
                                [](uint8_t b) { return b == 0x80; }));
        CloseAll();
    }
}

// A capture device described in JSON: its pins' and interfaces' defaults,
// the loopback's keys and what is refused.
TEST_F(CaptureTest, CaptureDevicesInDescriptions) {
    const std::string render = R"({"path": "out", "pins": [{}]})";
    sim::Machine machine;
    std::string error;
    ASSERT_TRUE(sim::ParseMachine(R"({"devices": [)" + render + R"(,
        {"path": "in", "pins": [{"dataflow": "OUT", "loopback_from": "OUT",
          "loopback_impair": {"gain": 0.25, "clear_low_bits": 4, "swap_channels": true, "drop_every": 100,
                              "insert_every": 50, "resample_to": 44100}},
                                {"communication": "BRIDGE", "dataflow": "IN"}]},
        {"path": "rt", "pins": [{"dataflow": "OUT", "streaming": "cyclic"}]}]})",
                                  &machine, &error))
        << error;
    ASSERT_EQ(3u, machine.devices.size());
    const auto listed = [](const sim::Device& device, const std::vector<GUID>& categories) {
        if (device.interfaces.size() != categories.size()) return false;
        for (size_t i = 0; i < categories.size(); ++i) {
            if (!simtest::operator==(device.interfaces[i].category, categories[i])) return false;
        }
        return true;
    };
    EXPECT_TRUE(listed(machine.devices[0], {KSCATEGORY_AUDIO, KSCATEGORY_RENDER}));
    EXPECT_TRUE(listed(machine.devices[1], {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE}));
    EXPECT_TRUE(listed(machine.devices[2], {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE, KSCATEGORY_REALTIME}));
    const sim::Pin& pin = machine.devices[1].pins[0];
    EXPECT_EQ("OUT", pin.loopback_from);
    EXPECT_EQ(0.25, pin.loopback_impair.gain.value_or(0));
    EXPECT_EQ(4u, pin.loopback_impair.clear_low_bits);
    EXPECT_TRUE(pin.loopback_impair.swap_channels);
    EXPECT_EQ(100u, pin.loopback_impair.drop_every);
    EXPECT_EQ(50u, pin.loopback_impair.insert_every);
    EXPECT_EQ(44100u, pin.loopback_impair.resample_to);

    const struct Refused {
        const char* pin;
        const char* message;
    } refused[] = {
        {R"({"dataflow": "OUT", "loopback_from": "nowhere"})",
         R"(devices[1].pins[0].loopback_from: no render device at "nowhere" on this machine)"},
        {R"({"dataflow": "OUT", "loopback_from": "in"})",
         R"(devices[1].pins[0].loopback_from: no render device at "in" on this machine)"},
        {R"({"loopback_from": "out"})",
         "devices[1].pins[0].loopback_from: only a capture pin (a SINK whose dataflow is OUT) has a loopback"},
        {R"({"dataflow": "OUT", "loopback_impair": {"echo": 1}})", "devices[1].pins[0].loopback_impair.echo: unknown key"},
        {R"({"dataflow": "OUT", "loopback_impair": {"drop_every": 0}})",
         "devices[1].pins[0].loopback_impair.drop_every: must be greater than 0"},
        {R"({"dataflow": "OUT", "loopback_impair": {"gain": "loud"}})",
         "devices[1].pins[0].loopback_impair.gain: expected a number"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.pin);
        EXPECT_FALSE(sim::ParseMachine(
            R"({"devices": [)" + render + R"(, {"path": "in", "pins": [)" + r.pin + "]}]}", nullptr, &error));
        EXPECT_EQ(r.message, error);
    }
}

}  // namespace
