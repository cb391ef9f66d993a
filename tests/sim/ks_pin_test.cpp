// Simulated ksuser.dll and KS pins: KsCreatePin's checks, instance limits,
// connection state, and render pins holding, playing and returning packets.
#include <gtest/gtest.h>
#include <sim/machine.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ks_helpers.h"
#include "pin_fixture.h"
#include "support/temp_dir.h"

namespace {

using simtest::As;
using simtest::Bytes;
using simtest::ConnectBlock;
using simtest::Connect;
using simtest::kStatusCancelled;
using simtest::kStatusPending;
using simtest::Packet;
using simtest::operator==;

// This value is seeded into the last error and into output counts before a call, so a check can
// see whether the call set them.
constexpr DWORD kJunkError = 0xDEADBEEF;
using simtest::kPath;

class KsPinTest : public simtest::PinTest {};

TEST_F(KsPinTest, KsUserIsLoadedByNameAndCanBeMissing) {
    // SetUp loaded it once.
    EXPECT_EQ(std::vector<std::string>{"ksuser.dll"}, sim::LoadedModules());
    // An upper-case full path and a bare base name both reach the module the fixture loaded. Each
    // load is recorded by the name as given.
    HMODULE upper = LoadLibraryA("C:\\Windows\\System32\\KSUSER.DLL");
    EXPECT_NE(nullptr, upper);
    EXPECT_EQ(upper, LoadLibraryA("KsUser"));
    EXPECT_EQ((std::vector<std::string>{"ksuser.dll", "C:\\Windows\\System32\\KSUSER.DLL", "KsUser"}),
              sim::LoadedModules());
    SetLastError(kJunkError);
    // This module exports no KsCreateAllocator, and the lookup sets ERROR_PROC_NOT_FOUND.
    EXPECT_EQ(nullptr, GetProcAddress(upper, "KsCreateAllocator"));
    EXPECT_EQ(DWORD{ERROR_PROC_NOT_FOUND}, GetLastError());
    SetLastError(kJunkError);
    EXPECT_EQ(nullptr, LoadLibraryA("ksproxy.ax"));
    EXPECT_EQ(DWORD{ERROR_MOD_NOT_FOUND}, GetLastError());

    // A changed machine takes effect at once, even for a module already loaded: KsCreatePin
    // disappears from upper.
    sim::Machine machine = sim::DefaultMachine();
    machine.ksuser_exports_create_pin = false;
    sim::SetMachine(machine);
    SetLastError(kJunkError);
    EXPECT_EQ(nullptr, GetProcAddress(upper, "KsCreatePin"));
    EXPECT_EQ(DWORD{ERROR_PROC_NOT_FOUND}, GetLastError());

    // Without ksuser.dll, loading it by name fails with ERROR_MOD_NOT_FOUND.
    machine.ksuser_present = false;
    sim::SetMachine(machine);
    SetLastError(kJunkError);
    EXPECT_EQ(nullptr, LoadLibraryA("ksuser.dll"));
    EXPECT_EQ(DWORD{ERROR_MOD_NOT_FOUND}, GetLastError());
    EXPECT_EQ(3u, sim::LoadedModules().size());  // failed loads are not recorded

    // Two loads here and the fixture's: the third free unloads it.
    EXPECT_EQ(m_ksuser, upper);
    // There are three references, the fixture's and the two loads here, so three frees succeed.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(FreeLibrary(upper));
    // The fixture's reference was one of those freed, so m_ksuser is cleared.
    m_ksuser = nullptr;
    SetLastError(kJunkError);
    // The module is unloaded now. A fourth free fails with ERROR_MOD_NOT_FOUND, and lookups
    // through the old handle return null.
    EXPECT_FALSE(FreeLibrary(upper));
    EXPECT_EQ(DWORD{ERROR_MOD_NOT_FOUND}, GetLastError());
    EXPECT_EQ(nullptr, GetProcAddress(upper, "KsCreatePin"));
    // Reset empties the list of loads.
    sim::Reset();
    EXPECT_TRUE(sim::LoadedModules().empty());
}

TEST_F(KsPinTest, KsCreatePinChecksTheConnectBlockAndTheFormat) {
    // The pin advertises 8 to 32 bits but takes 16 and 24 bits only, up to
    // 96 kHz, and PCM or float.
    auto edit = [](sim::Pin& pin) {
        // pcm starts as a copy of the first advertised range, so only the bits, the rate and, for
        // flt, the subtype differ from what the pin advertises.
        sim::DataRange pcm = pin.ranges[0];
        pcm.min_bits = 16;
        pcm.max_bits = 24;
        pcm.max_rate = 96000;
        sim::DataRange flt = pcm;
        flt.sub = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
        flt.min_bits = flt.max_bits = 32;
        // accepts, not ranges, decides what KsCreatePin takes.
        pin.accepts = {pcm, flt};
    };
    using Edit = std::function<void(ConnectBlock&)>;
    const Edit keep = [](ConnectBlock&) {};
    // Connect takes pin id, channels, bits and rate, then optionally extensible and valid bits.
    // For 2 × 16 bits the block align is 4 and the byte rate is 44100 × 4 = 176400, so 2 and 88200
    // are wrong. An extensible format needs a cbSize of 22, so 21 is short. WAVEFORMATEX is 18
    // bytes, so KSDATAFORMAT + 17 cuts it.
    const struct Case {
        const char* name;
        ConnectBlock block;
        Edit edit;
        DWORD error;
    } cases[] = {
        {"16-bit PCM", Connect(0, 2, 16, 44100), keep, ERROR_SUCCESS},
        {"24-bit extensible", Connect(0, 2, 24, 96000, true), keep, ERROR_SUCCESS},
        {"24 in 32 is 32 bits", Connect(0, 2, 32, 48000, true, 24), keep, ERROR_NO_MATCH},
        {"8 bits: advertised, not taken", Connect(0, 2, 8, 44100), keep, ERROR_NO_MATCH},
        {"rate too high", Connect(0, 2, 16, 192000), keep, ERROR_NO_MATCH},
        {"eight channels", Connect(0, 8, 16, 48000), keep, ERROR_SUCCESS},
        {"nine channels", Connect(0, 9, 16, 48000), keep, ERROR_NO_MATCH},
        {"float", Connect(0, 2, 32, 48000), [](ConnectBlock& b) {
             // Tag 3 and the float subtype must agree; the case that changes the tag alone fails.
             b.wave.Format.wFormatTag = 3;
             b.format.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
         }, ERROR_SUCCESS},
        {"float tag under a PCM data format", Connect(0, 2, 32, 48000),
         [](ConnectBlock& b) { b.wave.Format.wFormatTag = 3; }, ERROR_NO_MATCH},
        {"extensible float", Connect(0, 2, 32, 48000, true), [](ConnectBlock& b) {
             // In the extensible form, the float subtype goes both in the wave format's SubFormat
             // and in the data format.
             b.wave.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
             b.format.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
         }, ERROR_SUCCESS},
        {"pin out of range", Connect(2, 2, 16, 44100), keep, ERROR_NOT_FOUND},
        {"looped streaming interface", Connect(0, 2, 16, 44100),
         [](ConnectBlock& b) { b.connect.Interface.Id = KSINTERFACE_STANDARD_LOOPED_STREAMING; }, ERROR_NO_MATCH},
        {"foreign medium set", Connect(0, 2, 16, 44100),
         [](ConnectBlock& b) { b.connect.Medium.Set = KSINTERFACESETID_Standard; }, ERROR_NO_MATCH},
        {"not audio", Connect(0, 2, 16, 44100),
         [](ConnectBlock& b) { b.format.MajorFormat = KSDATAFORMAT_SUBTYPE_PCM; }, ERROR_NO_MATCH},
        {"DirectSound specifier", Connect(0, 2, 16, 44100),
         [](ConnectBlock& b) { b.format.Specifier = KSDATAFORMAT_SPECIFIER_DSOUND; }, ERROR_NO_MATCH},
        {"FormatSize without the wave format", Connect(0, 2, 16, 44100),
         [](ConnectBlock& b) { b.format.FormatSize = sizeof(KSDATAFORMAT) + 17; }, ERROR_NO_MATCH},
        {"block align wrong", Connect(0, 2, 16, 44100),
         [](ConnectBlock& b) { b.wave.Format.nBlockAlign = 2; }, ERROR_NO_MATCH},
        {"byte rate wrong", Connect(0, 2, 16, 44100),
         [](ConnectBlock& b) { b.wave.Format.nAvgBytesPerSec = 44100 * 2; }, ERROR_NO_MATCH},
        {"no channels", Connect(0, 0, 16, 44100), keep, ERROR_NO_MATCH},
        {"extensible with a short cbSize", Connect(0, 2, 16, 44100, true),
         [](ConnectBlock& b) { b.wave.Format.cbSize = 21; }, ERROR_NO_MATCH},
        {"extensible with a plain FormatSize", Connect(0, 2, 16, 44100, true),
         [](ConnectBlock& b) { b.format.FormatSize = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX) + 22 - 1; },
         ERROR_NO_MATCH},
        {"more valid bits than the container", Connect(0, 2, 16, 44100, true, 20), keep, ERROR_NO_MATCH},
        {"no valid bits", Connect(0, 2, 16, 44100, true),
         [](ConnectBlock& b) { b.wave.Samples.wValidBitsPerSample = 0; }, ERROR_NO_MATCH},
    };
    // One filter serves every case, and each created pin is closed at once, so earlier cases leave
    // no instances open.
    HANDLE filter = OpenFilter(edit);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectBlock block = c.block;
        c.edit(block);
        HANDLE pin = nullptr;
        EXPECT_EQ(c.error, Create(filter, block, &pin));
        if (pin != nullptr) {
            EXPECT_TRUE(CloseHandle(pin));
            m_handles.pop_back();
        }
    }

    // Not a filter at all.
    HANDLE pin = nullptr;
    ConnectBlock good = Connect(0, 2, 16, 44100);
    // m_create refuses INVALID_HANDLE_VALUE, and also a valid handle that is not a filter, both
    // with ERROR_INVALID_HANDLE.
    EXPECT_EQ(DWORD{ERROR_INVALID_HANDLE}, m_create(INVALID_HANDLE_VALUE, &good.connect, GENERIC_WRITE, &pin));
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(DWORD{ERROR_INVALID_HANDLE}, m_create(event, &good.connect, GENERIC_WRITE, &pin));
    // The event is closed by hand because it never went into m_handles.
    CloseHandle(event);
}

TEST_F(KsPinTest, PlainAndExtensibleFormatsCanEachBeRefused) {
    const struct Case {
        bool plain;
        bool extensible;
    } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "plain " << c.plain << ", extensible " << c.extensible);
        HANDLE filter = OpenFilter([&](sim::Pin& pin) {
            pin.accepts_plain = c.plain;
            pin.accepts_extensible = c.extensible;
        });
        for (bool extensible : {false, true}) {
            HANDLE pin = nullptr;
            const DWORD error = Create(filter, Connect(0, 2, 16, 44100, extensible), &pin);
            // A plain block needs accepts_plain and an extensible block needs accepts_extensible;
            // neither flag stands in for the other.
            EXPECT_EQ((extensible ? c.extensible : c.plain) ? DWORD{ERROR_SUCCESS} : DWORD{ERROR_NO_MATCH}, error);
            if (pin != nullptr) {
                CloseHandle(pin);
                m_handles.pop_back();
            }
        }
    }
}

TEST_F(KsPinTest, InstanceLimitsAreHonouredAndCounted) {
    HANDLE filter = OpenFilter([](sim::Pin& pin) { pin.possible_instances = 2; });
    // This reads CurrentCount for pin 0 from the filter's KSPROPERTY_PIN_CINSTANCES.
    auto current = [&] {
        return As<KSPIN_CINSTANCES>(simtest::Value(filter, KSPROPSETID_Pin, KSPROPERTY_PIN_CINSTANCES, 0)).CurrentCount;
    };
    HANDLE first = nullptr;
    HANDLE second = nullptr;
    HANDLE third = nullptr;
    EXPECT_EQ(DWORD{ERROR_SUCCESS}, Create(filter, Connect(0, 2, 16, 44100), &first));
    EXPECT_EQ(1u, current());
    EXPECT_EQ(DWORD{ERROR_SUCCESS}, Create(filter, Connect(0, 2, 16, 44100), &second));
    // With two of two places taken, the third fails with ERROR_BUSY and the count stays 2.
    EXPECT_EQ(DWORD{ERROR_BUSY}, Create(filter, Connect(0, 2, 16, 44100), &third));
    EXPECT_EQ(2u, current());
    EXPECT_TRUE(CloseHandle(first));
    // first is not last in m_handles, so it is erased by find.
    m_handles.erase(std::find(m_handles.begin(), m_handles.end(), first));
    EXPECT_EQ(1u, current());
    EXPECT_EQ(DWORD{ERROR_SUCCESS}, Create(filter, Connect(0, 2, 16, 44100), &third));

    // The records keep closed instances and skip failed creations. They list first (closed),
    // second, and the third that succeeded, in creation order.
    const std::vector<sim::PinInstanceRecord> records = sim::PinInstances();
    ASSERT_EQ(3u, records.size());
    EXPECT_FALSE(records[0].open);
    EXPECT_TRUE(records[1].open);
    EXPECT_TRUE(records[2].open);
}

// Instances other programs hold count in both instance properties; once
// they and ours take every instance, KsCreatePin fails with the pin's busy
// error (ERROR_BUSY stays the answer when ours alone fill it).
TEST_F(KsPinTest, InstancesHeldElsewhereCountAndRefuseWithTheBusyError) {
    const struct Case {
        ULONG possible, elsewhere;
        DWORD busy_error;  // 0: the default
        // A busy_error of 0 keeps the default, which these cases show to be ERROR_ACCESS_DENIED.
        // With 1 possible and 1 elsewhere, both creations fail. With 2 possible and 1 elsewhere,
        // the first takes the last place and the second fails.
        DWORD first, second;
    } cases[] = {
        {1, 1, 0, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {1, 1, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE},
        {2, 1, 0, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
        {2, 0, 0, ERROR_SUCCESS, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.possible << " possible, " << c.elsewhere << " elsewhere");
        HANDLE filter = OpenFilter([&](sim::Pin& pin) {
            pin.possible_instances = c.possible;
            // The global limit is one above the local one, and the global PossibleCount read below
            // must show it.
            pin.global_possible_instances = c.possible + 1;
            pin.in_use_elsewhere = c.elsewhere;
            if (c.busy_error != 0) pin.busy_error = c.busy_error;
        });
        auto counts = [&](ULONG id) { return As<KSPIN_CINSTANCES>(simtest::Value(filter, KSPROPSETID_Pin, id, 0)); };
        // Both counts start at the number of instances held elsewhere.
        EXPECT_EQ(c.elsewhere, counts(KSPROPERTY_PIN_CINSTANCES).CurrentCount);
        EXPECT_EQ(c.elsewhere, counts(KSPROPERTY_PIN_GLOBALCINSTANCES).CurrentCount);
        EXPECT_EQ(c.possible + 1, counts(KSPROPERTY_PIN_GLOBALCINSTANCES).PossibleCount);
        HANDLE pin = nullptr;
        EXPECT_EQ(c.first, Create(filter, Connect(0, 2, 16, 44100), &pin));
        EXPECT_EQ(c.second, Create(filter, Connect(0, 2, 16, 44100), &pin));
        // This counts the instances made here. The {2, 1} case makes 1, so the count reads 1 + 1 =
        // 2.
        const ULONG made = (c.first == ERROR_SUCCESS ? 1u : 0u) + (c.second == ERROR_SUCCESS ? 1u : 0u);
        EXPECT_EQ(c.elsewhere + made, counts(KSPROPERTY_PIN_CINSTANCES).CurrentCount);
        // Every handle, filter included, is closed between cases, and each case opens its own
        // filter.
        for (HANDLE h : m_handles) CloseHandle(h);
        m_handles.clear();
    }
    // Ours alone fill it: ERROR_BUSY, whatever the busy error says.
    HANDLE filter = OpenFilter([](sim::Pin& pin) { pin.busy_error = ERROR_GEN_FAILURE; });
    HANDLE pin = nullptr;
    EXPECT_EQ(DWORD{ERROR_SUCCESS}, Create(filter, Connect(0, 2, 16, 44100), &pin));
    // The pin's only place is taken by our first instance, so ERROR_BUSY comes instead of
    // ERROR_GEN_FAILURE.
    EXPECT_EQ(DWORD{ERROR_BUSY}, Create(filter, Connect(0, 2, 16, 44100), &pin));
}

TEST_F(KsPinTest, ThePinRecordsItsConnectBlockAndStates) {
    HANDLE filter = OpenFilter();
    ConnectBlock block = Connect(0, 2, 24, 96000, true);
    HANDLE pin = nullptr;
    ASSERT_EQ(DWORD{ERROR_SUCCESS}, Create(filter, block, &pin));
    EXPECT_NE(nullptr, pin);

    sim::PinInstanceRecord record = Record();
    EXPECT_EQ(kPath, record.device_path);
    EXPECT_EQ(0u, record.pin_id);
    const auto* start = reinterpret_cast<const uint8_t*>(&block);
    // The record holds the KSPIN_CONNECT followed by FormatSize bytes of data format, as one run
    // copied from the block.
    EXPECT_EQ(std::vector<uint8_t>(start, start + sizeof(KSPIN_CONNECT) + block.format.FormatSize), record.connect);
    // No state was set yet, though the pin reads as STOP.
    EXPECT_TRUE(record.states.empty());
    EXPECT_EQ(KSSTATE_STOP, As<int32_t>(GetState(pin).bytes));

    // A repeated RUN and the jump from STOP to RUN are both accepted, and each is recorded,
    // duplicates included.
    const KSSTATE path[] = {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN, KSSTATE_RUN, KSSTATE_STOP, KSSTATE_RUN};
    for (KSSTATE state : path) {
        EXPECT_TRUE(SetState(pin, state));
        EXPECT_EQ(state, As<int32_t>(GetState(pin).bytes));
    }
    // Not a state: refused and not recorded.
    EXPECT_FALSE(SetState(pin, static_cast<KSSTATE>(4)));
    EXPECT_EQ(DWORD{ERROR_INVALID_PARAMETER}, GetLastError());
    EXPECT_EQ(std::vector<KSSTATE>(std::begin(path), std::end(path)), Record().states);

    // The size rules hold here too.
    const simtest::Reply query = GetState(pin, 0);
    EXPECT_EQ(DWORD{ERROR_MORE_DATA}, query.error);
    EXPECT_EQ(4u, query.returned);
    EXPECT_EQ(DWORD{ERROR_INSUFFICIENT_BUFFER}, GetState(pin, 2).error);

    // The latest logged request is the state get above, made on the pin instance in the connection
    // set.
    const std::vector<sim::PropertyRequest> requests = sim::PropertyRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(requests.back().on_pin_instance);
    EXPECT_TRUE(requests.back().set == KSPROPSETID_Connection);
}

TEST_F(KsPinTest, PinRulesReachItsInstancesAndOtherSetsAreUnknown) {
    HANDLE pin = MakePin(
        [](sim::Pin& p) {
            // A single rule fails the connection-state property with ERROR_GEN_FAILURE.
            p.rules = {{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, ERROR_GEN_FAILURE, {}, {}, {}, false, {}}};
        },
        KSSTATE_STOP);
    // Both the set and the get fail, and the refused set is not recorded.
    EXPECT_FALSE(SetState(pin, KSSTATE_RUN));
    EXPECT_EQ(DWORD{ERROR_GEN_FAILURE}, GetLastError());
    EXPECT_EQ(DWORD{ERROR_GEN_FAILURE}, GetState(pin).error);
    EXPECT_TRUE(Record().states.empty());

    KSP_PIN request = simtest::PinRequest(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, 0);
    // Asked of a pin instance, the pin set is unknown.
    EXPECT_EQ(DWORD{ERROR_SET_NOT_FOUND}, simtest::Ask(pin, &request, sizeof(request), 4).error);
    // The rule names the state only.
    request = simtest::PinRequest(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE + 5, 0);
    // Only the KSPROPERTY part is sent. The connection set is known but this id is not, so the
    // answer is ERROR_NOT_FOUND and the rule does not match.
    EXPECT_EQ(DWORD{ERROR_NOT_FOUND}, simtest::Ask(pin, &request, sizeof(KSPROPERTY), 4).error);
}

TEST_F(KsPinTest, WritesAreHeldUntilRunAndPlayedInOrder) {
    HANDLE pin = MakePin(nullptr, KSSTATE_PAUSE);
    Packet& a = Write(pin, Bytes(100, 1));
    Packet& b = Write(pin, Bytes(60, 2));
    // Held writes carry kStatusPending in Internal.
    EXPECT_EQ(kStatusPending, a.overlapped().Internal);
    EXPECT_FALSE(a.Done());
    EXPECT_FALSE(b.Done());
    sim::PinInstanceRecord record = Record();
    EXPECT_EQ(2u, record.writes);
    EXPECT_EQ(2u, record.pending);
    EXPECT_TRUE(record.consumed.empty());

    EXPECT_TRUE(SetState(pin, KSSTATE_RUN));
    EXPECT_TRUE(a.Done());  // the immediate clock plays at once
    EXPECT_TRUE(b.Done());
    EXPECT_EQ(0u, a.overlapped().Internal);
    // InternalHigh holds the count of bytes played.
    EXPECT_EQ(100u, a.overlapped().InternalHigh);
    EXPECT_EQ(60u, b.overlapped().InternalHigh);
    Packet& c = Write(pin, Bytes(40, 3));
    EXPECT_TRUE(c.Done());
    // An empty packet completes at once and still counts as a write.
    Packet& empty = Write(pin, {});
    EXPECT_TRUE(empty.Done());

    record = Record();
    std::vector<uint8_t> expected = a.data();
    expected.insert(expected.end(), b.data().begin(), b.data().end());
    expected.insert(expected.end(), c.data().begin(), c.data().end());
    // consumed holds only the bytes of a, b and c, in write order; the empty packet adds none.
    EXPECT_EQ(expected, record.consumed);
    EXPECT_EQ(4u, record.writes);
    EXPECT_EQ(4u, record.completed);
    // returned counts packets given back unplayed, and there are none here.
    EXPECT_EQ(0u, record.returned);
    EXPECT_EQ(0u, record.pending);
}

// Returned packets are cancelled: nothing played, nothing recorded, and no
// failed write in the journal.
TEST_F(KsPinTest, StoppingOrClosingReturnsHeldPacketsUnplayed) {
    test::TempDir dir;
    // Both ways of ending a run are checked: a stop and a close.
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "stop");
        HANDLE pin = MakePin(
            [&](sim::Pin& p) {
                p.record = dir.File("played.raw");
                p.journal = dir.File("journal.jsonl");
            },
            KSSTATE_ACQUIRE);
        Packet& a = Write(pin, Bytes(100, 1));
        Packet& b = Write(pin, Bytes(100, 2));
        if (close) {
            EXPECT_TRUE(CloseHandle(pin));
            m_handles.pop_back();
        } else {
            EXPECT_TRUE(SetState(pin, KSSTATE_STOP));
        }
        for (Packet* packet : {&a, &b}) {
            EXPECT_TRUE(packet->Done());
            EXPECT_EQ(kStatusCancelled, packet->overlapped().Internal);
            EXPECT_EQ(0u, packet->overlapped().InternalHigh);
        }
        // This is the record of this case's pin, which is still there after a close.
        const sim::PinInstanceRecord record = sim::PinInstances().back();
        EXPECT_TRUE(record.consumed.empty());
        EXPECT_EQ(2u, record.returned);
        EXPECT_EQ(0u, record.completed);
        EXPECT_EQ(0u, record.pending);
        // The record tells whether the pin is still open.
        EXPECT_EQ(!close, record.open);
        EXPECT_EQ(0u, record.failed);
        // The file of played audio stays empty.
        EXPECT_EQ("", test::ReadFile(dir.File("played.raw")));
        EXPECT_EQ(std::string::npos, test::ReadFile(dir.File("journal.jsonl")).find("write_failed"));
        if (!close) {
            // Written while stopped: held, and returned by the next stop.
            Packet& c = Write(pin, Bytes(10, 3));
            EXPECT_FALSE(c.Done());
            EXPECT_TRUE(SetState(pin, KSSTATE_STOP));
            EXPECT_TRUE(c.Done());
            // That makes two returns from the first stop plus c.
            EXPECT_EQ(3u, sim::PinInstances().back().returned);
            EXPECT_TRUE(CloseHandle(pin));
            m_handles.pop_back();
        }
    }
    // A closed pin takes no more requests.
    HANDLE pin = MakePin(nullptr);
    EXPECT_TRUE(CloseHandle(pin));
    m_handles.pop_back();
    // This packet is made here and not through Write, so the fixture does not hold it.
    Packet late(Bytes(4, 0));
    EXPECT_FALSE(late.Write(pin));
    // The closed handle makes the write fail with ERROR_INVALID_HANDLE.
    EXPECT_EQ(DWORD{ERROR_INVALID_HANDLE}, late.error());
}

TEST_F(KsPinTest, TheVirtualClockPlaysOnlyWhenAdvancedAndOnlyWhileRunning) {
    HANDLE pin = MakePin([](sim::Pin& p) { p.clock = sim::Clock::Virtual; });
    Packet& a = Write(pin, Bytes(1920, 1));  // 10 ms each
    Packet& b = Write(pin, Bytes(1920, 2));
    EXPECT_FALSE(a.Done());

    // 5 ms at 192 bytes a millisecond is 960 bytes, half of a, so a is played in part and not yet
    // complete.
    sim::AdvanceVirtualClock(5);
    EXPECT_FALSE(a.Done());
    EXPECT_EQ(std::vector<uint8_t>(a.data().begin(), a.data().begin() + 960), Record().consumed);
    sim::AdvanceVirtualClock(5);
    EXPECT_TRUE(a.Done());
    EXPECT_FALSE(b.Done());

    // While paused, 100 ms go by with nothing played, and consumed stays at a's 1920 bytes.
    EXPECT_TRUE(SetState(pin, KSSTATE_PAUSE));
    sim::AdvanceVirtualClock(100);
    EXPECT_FALSE(b.Done());
    EXPECT_EQ(1920u, Record().consumed.size());
    EXPECT_TRUE(SetState(pin, KSSTATE_RUN));
    sim::AdvanceVirtualClock(100);  // more than it holds: the rest is silence
    EXPECT_TRUE(b.Done());

    // Time that passed with nothing to play is not owed to a later packet.
    Packet& c = Write(pin, Bytes(192, 3));
    EXPECT_FALSE(c.Done());
    sim::AdvanceVirtualClock(1);
    EXPECT_TRUE(c.Done());

    std::vector<uint8_t> expected = a.data();
    expected.insert(expected.end(), b.data().begin(), b.data().end());
    expected.insert(expected.end(), c.data().begin(), c.data().end());
    // Silence is not recorded: consumed holds the three packets only.
    EXPECT_EQ(expected, Record().consumed);
    EXPECT_EQ(3u, Record().completed);
}

TEST_F(KsPinTest, TheRealTimeClockPlaysOnItsOwn) {
    // 192 bytes a millisecond, a thousand times faster: 20 packets of 10 ms
    // take a fifth of a millisecond of wall time.
    HANDLE pin = MakePin(
        [](sim::Pin& p) {
            p.clock = sim::Clock::RealTime;
            p.clock_scale = 1000.0;
        },
        KSSTATE_PAUSE);
    std::vector<Packet*> packets;
    std::vector<uint8_t> expected;
    for (int i = 0; i < 20; ++i) {
        packets.push_back(&Write(pin, Bytes(1920, static_cast<uint8_t>(i))));
        expected.insert(expected.end(), packets.back()->data().begin(), packets.back()->data().end());
    }
    EXPECT_FALSE(packets[0]->Done());  // paused: held
    EXPECT_TRUE(SetState(pin, KSSTATE_RUN));
    for (Packet* packet : packets) {
        // WaitDone blocks until the clock has played the packet, and a false return ends the test
        // at once.
        ASSERT_TRUE(packet->WaitDone());
        EXPECT_EQ(1920u, packet->overlapped().InternalHigh);
        EXPECT_EQ(0u, packet->overlapped().Internal);
    }
    EXPECT_EQ(expected, Record().consumed);
    EXPECT_EQ(20u, Record().completed);
}

TEST_F(KsPinTest, WritesFailAfterTheDeviceIsUnplugged) {
    HANDLE pin = MakePin([](sim::Pin& p) {
        // After two writes, the device fails every write with write_error.
        p.fail_writes_after = 2;
        p.write_error = ERROR_GEN_FAILURE;
    });
    Packet& a = Write(pin, Bytes(8, 1));
    Packet& b = Write(pin, Bytes(8, 2));
    EXPECT_TRUE(a.Done());
    EXPECT_TRUE(b.Done());
    for (int i = 0; i < 2; ++i) {
        Packet late(Bytes(8, 3));
        // The failure comes at the call, as FALSE with ERROR_GEN_FAILURE, and the packet never
        // completes.
        EXPECT_FALSE(late.Write(pin));
        EXPECT_EQ(DWORD{ERROR_GEN_FAILURE}, late.error());
        EXPECT_FALSE(late.Done());
    }
    // Failed writes are not counted, and only the two 8-byte packets were played: 16 bytes.
    EXPECT_EQ(2u, Record().writes);
    EXPECT_EQ(16u, Record().consumed.size());
}

// A write the pin plays during the call may complete synchronously, as a
// driver that completes an IRP at once does: TRUE, the byte count, and the
// OVERLAPPED completed with its event signalled. Any other write goes pending.
TEST_F(KsPinTest, WritesCanCompleteDuringTheCall) {
    // A synchronous write needs writes_complete_at_once, a running immediate clock and writes that
    // complete. Without writes_complete_at_once, a running immediate pin still plays during the
    // call, so the write returns pending but is done on return.
    const struct Case {
        const char* name;
        bool at_once;
        sim::Clock clock;
        KSSTATE state;
        bool never_complete;
        bool synchronous;  // DeviceIoControl returns TRUE
        bool done;         // complete when the call returns
    } cases[] = {
        {"running immediate pin", true, sim::Clock::Immediate, KSSTATE_RUN, false, true, true},
        {"paused immediate pin", true, sim::Clock::Immediate, KSSTATE_PAUSE, false, false, false},
        {"running virtual clock", true, sim::Clock::Virtual, KSSTATE_RUN, false, false, false},
        {"running pin that never completes", true, sim::Clock::Immediate, KSSTATE_RUN, true, false, false},
        {"without the key: pending, yet done", false, sim::Clock::Immediate, KSSTATE_RUN, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE pin = MakePin(
            [&](sim::Pin& p) {
                p.writes_complete_at_once = c.at_once;
                p.clock = c.clock;
                p.never_complete_writes = c.never_complete;
            },
            c.state);
        Packet packet(Bytes(100, 1));
        // Internal starts as junk, so the checks below see the call set it to 0 or to
        // kStatusPending.
        packet.overlapped().Internal = 0xDEAD;
        DWORD returned = kJunkError;
        SetLastError(kJunkError);
        const BOOL ok = DeviceIoControl(pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, &packet.header(),
                                        sizeof(KSSTREAM_HEADER), &returned, &packet.overlapped());
        EXPECT_EQ(c.synchronous, ok != FALSE);
        if (c.synchronous) {
            EXPECT_EQ(100u, returned);
        } else {
            EXPECT_EQ(DWORD{ERROR_IO_PENDING}, GetLastError());
            // A pending call reports 0 bytes.
            EXPECT_EQ(0u, returned);
        }
        EXPECT_EQ(c.done, packet.Done());
        EXPECT_EQ(c.done ? 0u : kStatusPending, packet.overlapped().Internal);
        EXPECT_EQ(c.done ? 100u : 0u, packet.overlapped().InternalHigh);
        DWORD bytes = kJunkError;
        // Without waiting, GetOverlappedResult succeeds only for a packet that is done.
        EXPECT_EQ(c.done, GetOverlappedResult(pin, &packet.overlapped(), &bytes, FALSE) != FALSE);
        if (c.done) {
            EXPECT_EQ(100u, bytes);
        }
        // Whatever is held goes back before the packet does.
        EXPECT_TRUE(SetState(pin, KSSTATE_STOP));
        EXPECT_TRUE(packet.Done());
        // Every handle, filter included, is closed before the next case makes its own.
        for (HANDLE h : m_handles) CloseHandle(h);
        m_handles.clear();
    }
}

TEST_F(KsPinTest, WritesThatNeverCompleteWaitForTheStop) {
    HANDLE pin = MakePin([](sim::Pin& p) { p.never_complete_writes = true; });
    Packet& a = Write(pin, Bytes(8, 1));
    EXPECT_FALSE(a.Done());  // the immediate clock would have played it by now
    // The packet stays held, counted as pending.
    EXPECT_EQ(1u, Record().pending);
    EXPECT_TRUE(SetState(pin, KSSTATE_STOP));
    EXPECT_TRUE(a.Done());
    // The stop returns the packet as cancelled, never played.
    EXPECT_EQ(kStatusCancelled, a.overlapped().Internal);
    EXPECT_TRUE(Record().consumed.empty());
}

TEST_F(KsPinTest, MalformedWritesAreRefused) {
    HANDLE pin = MakePin(nullptr);
    // Each case breaks one rule. One has no OVERLAPPED. Two give a header Size below or above
    // sizeof(KSSTREAM_HEADER), the size of the buffer passed. One has data to use but a null Data
    // pointer.
    const struct Case {
        const char* name;
        std::function<void(Packet&)> edit;
        bool overlapped;
    } cases[] = {
        {"no OVERLAPPED", [](Packet&) {}, false},
        {"header size too small", [](Packet& p) { p.header().Size = sizeof(KSSTREAM_HEADER) - 8; }, true},
        {"header size beyond the buffer", [](Packet& p) { p.header().Size = sizeof(KSSTREAM_HEADER) + 8; }, true},
        {"data used without data", [](Packet& p) { p.header().Data = nullptr; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Packet packet(Bytes(8, 1));
        c.edit(packet);
        DWORD returned = 0;
        SetLastError(kJunkError);
        EXPECT_FALSE(DeviceIoControl(pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, &packet.header(), sizeof(KSSTREAM_HEADER),
                                     &returned, c.overlapped ? &packet.overlapped() : nullptr));
        // Each of these is refused at the call with ERROR_INVALID_PARAMETER.
        EXPECT_EQ(DWORD{ERROR_INVALID_PARAMETER}, GetLastError());
    }
    // Refused writes are not counted.
    EXPECT_EQ(0u, Record().writes);
}

TEST_F(KsPinTest, OpenPinsOutliveTheMachineTheyCameFromAndTheRecords) {
    HANDLE pin = MakePin(nullptr, KSSTATE_PAUSE);
    // An empty machine replaces the one the pin came from. The open pin keeps its own settings: it
    // is still held in PAUSE and plays on RUN.
    sim::SetMachine(sim::Machine{});
    Packet& a = Write(pin, Bytes(8, 1));
    EXPECT_TRUE(SetState(pin, KSSTATE_RUN));
    EXPECT_TRUE(a.Done());
    EXPECT_EQ(a.data(), Record().consumed);

    // Reset forgets the record; the pin goes on playing.
    sim::Reset();
    EXPECT_TRUE(sim::PinInstances().empty());
    Packet& b = Write(pin, Bytes(8, 2));
    // The pin still plays after its record is gone.
    EXPECT_TRUE(b.Done());
}

TEST_F(KsPinTest, PinPropertiesGoPendingOnDevicesThatPend) {
    // OpenFilter's second callback edits the device so that property requests go pending.
    HANDLE filter = OpenFilter(nullptr, [](sim::Device& device) { device.pending_properties = true; });
    HANDLE pin = nullptr;
    ASSERT_EQ(DWORD{ERROR_SUCCESS}, Create(filter, Connect(0, 2, 16, 48000), &pin));

    // The event resets itself, so the same event serves both requests.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    OVERLAPPED overlapped{};
    // The low bit of hEvent is set. By Windows convention this keeps the completion off an I/O
    // completion port, and the wait below on the plain event shows the event is still signalled.
    overlapped.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(event) | 1);
    KSPROPERTY property{};
    property.Set = KSPROPSETID_Connection;
    property.Id = KSPROPERTY_CONNECTION_STATE;
    property.Flags = KSPROPERTY_TYPE_SET;
    KSSTATE state = KSSTATE_PAUSE;
    DWORD returned = kJunkError;
    EXPECT_FALSE(DeviceIoControl(pin, IOCTL_KS_PROPERTY, &property, sizeof(property), &state, sizeof(state),
                                 &returned, &overlapped));
    EXPECT_EQ(DWORD{ERROR_IO_PENDING}, GetLastError());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, simtest::kLongWaitMs));
    EXPECT_EQ(0u, overlapped.Internal);
    // The pending set took effect, and the record holds PAUSE.
    EXPECT_EQ(std::vector<KSSTATE>{KSSTATE_PAUSE}, Record().states);

    property.Flags = KSPROPERTY_TYPE_GET;
    int32_t got = -1;
    EXPECT_FALSE(DeviceIoControl(pin, IOCTL_KS_PROPERTY, &property, sizeof(property), &got, sizeof(got), &returned,
                                 &overlapped));
    EXPECT_EQ(DWORD{ERROR_IO_PENDING}, GetLastError());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, simtest::kLongWaitMs));
    EXPECT_EQ(KSSTATE_PAUSE, got);
    // The get filled got and reports the 4 bytes a state takes.
    EXPECT_EQ(4u, overlapped.InternalHigh);
    CloseHandle(event);
}

}  // namespace

TEST_F(KsPinTest, GetOverlappedResultTellsPendingPlayedAndReturnedWrites) {
    HANDLE pin = MakePin(nullptr, KSSTATE_PAUSE);
    Packet& a = Write(pin, Bytes(100, 1));
    DWORD bytes = 0xDEAD;
    SetLastError(0xDEADBEEF);
    // Not yet played, so without waiting the call gives FALSE with ERROR_IO_INCOMPLETE.
    EXPECT_FALSE(GetOverlappedResult(pin, &a.overlapped(), &bytes, FALSE));
    EXPECT_EQ(DWORD{ERROR_IO_INCOMPLETE}, GetLastError());

    // Waiting returns once the running pin has played it.
    std::thread run([pin] { EXPECT_TRUE(SetState(pin, KSSTATE_RUN)); });
    EXPECT_TRUE(GetOverlappedResult(pin, &a.overlapped(), &bytes, TRUE));
    run.join();
    EXPECT_EQ(100u, bytes);

    EXPECT_TRUE(SetState(pin, KSSTATE_PAUSE));
    Packet& b = Write(pin, Bytes(10, 2));
    // b, held while paused, is returned by the stop. Waiting then gives FALSE with
    // ERROR_OPERATION_ABORTED and 0 bytes.
    EXPECT_TRUE(SetState(pin, KSSTATE_STOP));
    bytes = 0xDEAD;
    EXPECT_FALSE(GetOverlappedResult(pin, &b.overlapped(), &bytes, TRUE));
    EXPECT_EQ(DWORD{ERROR_OPERATION_ABORTED}, GetLastError());
    EXPECT_EQ(0u, bytes);

    // A status made from a Win32 code gives that code back.
    OVERLAPPED failed{};
    failed.Internal = 0xC0070000u | ERROR_DEVICE_NOT_CONNECTED;
    EXPECT_FALSE(GetOverlappedResult(pin, &failed, &bytes, FALSE));
    EXPECT_EQ(DWORD{ERROR_DEVICE_NOT_CONNECTED}, GetLastError());
}
