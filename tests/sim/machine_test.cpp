// Machines: the default one, JSON descriptions (every field, the defaults,
// each kind of mistake), the README's example, and Reset.
#include <gtest/gtest.h>
#include <sim/machine.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ks_helpers.h"
#include "support/temp_dir.h"

namespace {

using simtest::operator==;

// Every field of a machine as text, so two machines compare with a readable diff.
std::string Guid(const GUID& g) {
    // A GUID as 8-4-4-4-12 upper-case hex digits, which is 36 characters, so 40 bytes leaves room
    // for the terminator.
    char text[40];
    std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Each byte becomes two lower-case digits and a space, so {0x00, 0xff} gives "00 ff "; two[4]
// holds those three characters and the terminator.
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (uint8_t b : bytes) {
        char two[4];
        std::snprintf(two, sizeof(two), "%02x ", b);
        text += two;
    }
    return text;
}

// One line per data range so that a wrong field shows up in a readable diff.
void Dump(std::ostream& out, const sim::DataRange& r) {
    out << "range " << Guid(r.major) << " " << Guid(r.sub) << " " << Guid(r.specifier) << " ch " << r.max_channels
        << " bits " << r.min_bits << "-" << r.max_bits << " rate " << r.min_rate << "-" << r.max_rate << " size "
        << r.format_size << " written " << r.bytes_written << "\n";
}

// Empty optionals print "none", so an absent value never looks the same as an explicit 0.
void Dump(std::ostream& out, const sim::PropertyRule& r) {
    out << "rule " << Guid(r.set) << " " << r.id << " fail " << r.fail_error << " bytes "
        << (r.bytes ? Hex(*r.bytes) : "none") << " count " << (r.claim_count ? std::to_string(*r.claim_count) : "none")
        << " size " << (r.claim_size ? std::to_string(*r.claim_size) : "none") << " reads only "
        << r.fail_reads_only << " size answer " << (r.size_answer ? std::to_string(*r.size_answer) : "none")
        << " never complete " << r.never_complete << "\n";
}

void Dump(std::ostream& out, const sim::Pin& p) {
    out << "pin comm " << p.communication << " flow " << p.dataflow << "\n";
    for (const auto& i : p.interfaces) out << "interface " << Guid(i.set) << " " << i.id << " " << i.flags << "\n";
    for (const auto& m : p.mediums) out << "medium " << Guid(m.set) << " " << m.id << " " << m.flags << "\n";
    for (const auto& r : p.ranges) Dump(out, r);
    out << "instances " << p.possible_instances << " global " << p.global_possible_instances << " category "
        << Guid(p.category) << " name";
    for (char16_t c : p.name) out << " " << static_cast<unsigned>(c);
    out << "\n";
    for (const auto& r : p.accepts) {
        out << "accepts ";
        Dump(out, r);
    }
    out << "extensible " << p.accepts_extensible << " plain " << p.accepts_plain << " clock "
        << static_cast<int>(p.clock) << " scale " << p.clock_scale << "\n";
    for (const auto& r : p.rules) Dump(out, r);
    out << "fail after " << p.fail_writes_after << " error " << p.write_error << " never " << p.never_complete_writes
        << " at once " << p.writes_complete_at_once << " unplug after " << p.unplug_after_writes << " record "
        << p.record << " journal " << p.journal << "\n";
    out << "streaming " << static_cast<int>(p.streaming) << " notifications " << p.notifications << " register "
        << p.position_register << " width " << p.position_register_width << " align " << p.buffer_align << " max "
        << p.max_buffer << " stop after " << p.stop_reading_after << " barrier " << p.call_memory_barrier
        << " fault " << static_cast<int>(p.position_fault) << "\n";
    out << "in use elsewhere " << p.in_use_elsewhere << " busy error " << p.busy_error << " removal after "
        << p.removal_request_after_writes << "\n";
}

// Machine-wide flags come first, then each device with its interfaces, name, pins, nodes and
// rules; a missing friendly name prints "no name" so it differs from an empty one.
std::string Dump(const sim::Machine& m) {
    std::ostringstream out;
    out << "ksuser " << m.ksuser_present << " create pin " << m.ksuser_exports_create_pin << " cancel io ex "
        << m.kernel32_exports_cancel_io_ex << " cfgmgr32 " << m.cfgmgr32_present << "\n";
    for (const auto& d : m.devices) {
        out << "device " << d.path << " present " << d.present << " key " << d.key_opens << " open error "
            << d.open_error << " pending " << d.pending_properties << " at once " << d.pending_completes_at_once << "\n";
        for (const auto& i : d.interfaces) out << "in " << Guid(i.category) << " " << i.flags << " " << i.path << "\n";
        if (d.friendly_name) {
            out << "name " << d.friendly_name->type << " " << Hex(d.friendly_name->data) << "\n";
        } else {
            out << "no name\n";
        }
        for (const auto& p : d.pins) Dump(out, p);
        for (const auto& n : d.nodes) out << "node " << Guid(n) << "\n";
        for (const auto& r : d.rules) Dump(out, r);
    }
    return out.str();
}

// On a parse failure this records a test failure with the parser's message but still returns the
// default-built machine, so the comparison that follows fails as well.
sim::Machine Parse(const std::string& json) {
    sim::Machine machine;
    std::string error;
    EXPECT_TRUE(sim::ParseMachine(json, &machine, &error)) << error;
    return machine;
}

// The simulator keeps machine, assertion and module state between calls, so each test starts and
// ends with Reset to keep that state from reaching the next test.
class MachineTest : public ::testing::Test {
protected:
    void SetUp() override { sim::Reset(); }
    void TearDown() override { sim::Reset(); }
};

TEST_F(MachineTest, TheDefaultMachineIsADesktopOfToday) {
    const sim::Machine machine = sim::DefaultMachine();
    ASSERT_EQ(3u, machine.devices.size());
    // First the packet-pin device it always had.
    const sim::Device& device = machine.devices[0];
    EXPECT_EQ("\\\\?\\root#media#0000#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\simspeakers", device.path);
    EXPECT_EQ(sim::RegistryValue::Text("Simulated Speakers").data, device.friendly_name->data);
    ASSERT_EQ(2u, device.interfaces.size());
    EXPECT_TRUE(device.interfaces[0].category == KSCATEGORY_AUDIO);
    EXPECT_TRUE(device.interfaces[1].category == KSCATEGORY_RENDER);
    EXPECT_EQ(DWORD{SPINT_ACTIVE}, device.interfaces[1].flags);
    ASSERT_EQ(2u, device.pins.size());
    const sim::Pin& sink = device.pins[0];
    EXPECT_EQ(KSPIN_COMMUNICATION_SINK, sink.communication);
    EXPECT_EQ(KSPIN_DATAFLOW_IN, sink.dataflow);
    EXPECT_EQ(sim::Streaming::Packets, sink.streaming);
    ASSERT_EQ(1u, sink.interfaces.size());
    EXPECT_EQ(ULONG{KSINTERFACE_STANDARD_STREAMING}, sink.interfaces[0].id);
    ASSERT_EQ(1u, sink.ranges.size());
    EXPECT_TRUE(sink.ranges[0].sub == KSDATAFORMAT_SUBTYPE_PCM);
    EXPECT_EQ(8u, sink.ranges[0].max_channels);
    EXPECT_EQ(8u, sink.ranges[0].min_bits);
    EXPECT_EQ(32u, sink.ranges[0].max_bits);
    EXPECT_EQ(8000u, sink.ranges[0].min_rate);
    EXPECT_EQ(384000u, sink.ranges[0].max_rate);
    EXPECT_EQ(sim::Clock::Immediate, sink.clock);
    EXPECT_EQ(KSPIN_COMMUNICATION_BRIDGE, device.pins[1].communication);
    EXPECT_EQ(KSPIN_DATAFLOW_OUT, device.pins[1].dataflow);

    // RenderDevice makes the same device elsewhere.
    sim::Machine moved;
    // RenderDevice built from the same path and name must reproduce the first default device field
    // for field, as compared through Dump.
    moved.devices = {sim::RenderDevice(device.path, "Simulated Speakers")};
    sim::Machine first;
    first.devices = {device};
    EXPECT_EQ(Dump(first), Dump(moved));
    // Text stores the characters and a terminating zero byte, with type REG_SZ.
    EXPECT_EQ((std::vector<uint8_t>{'A', 'b', 0}), sim::RegistryValue::Text("Ab").data);
    EXPECT_EQ(DWORD{REG_SZ}, sim::RegistryValue::Text("Ab").type);

    // Then two WaveRT devices: onboard HD Audio and a USB DAC.
    const struct Case {
        const char* path_start;
        const char* name;
        ULONG max_channels;
        ULONG max_rate;
    } cases[] = {
        {"\\\\?\\hdaudio#", "Speakers (High Definition Audio Device)", 8, 192000},
        {"\\\\?\\usb#vid_", "USB DAC", 2, 384000},
    };
    // Devices 1 and 2 of the default machine must match the two cases in this order.
    for (size_t i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const sim::Device& wavert = machine.devices[i + 1];
        // A result of 0 from find checks only the start of the path; the rest may be anything.
        EXPECT_EQ(0u, wavert.path.find(c.path_start)) << wavert.path;
        EXPECT_EQ(sim::RegistryValue::Text(c.name).data, wavert.friendly_name->data);
        ASSERT_EQ(3u, wavert.interfaces.size());
        EXPECT_TRUE(wavert.interfaces[0].category == KSCATEGORY_AUDIO);
        EXPECT_TRUE(wavert.interfaces[1].category == KSCATEGORY_RENDER);
        EXPECT_TRUE(wavert.interfaces[2].category == KSCATEGORY_REALTIME);
        EXPECT_EQ(DWORD{SPINT_ACTIVE}, wavert.interfaces[2].flags);
        const sim::Pin& cyclic = wavert.pins.at(0);
        EXPECT_EQ(sim::Streaming::Cyclic, cyclic.streaming);
        ASSERT_EQ(1u, cyclic.interfaces.size());
        EXPECT_TRUE(cyclic.interfaces[0].set == KSINTERFACESETID_Standard);
        EXPECT_EQ(ULONG{KSINTERFACE_STANDARD_LOOPED_STREAMING}, cyclic.interfaces[0].id);
        EXPECT_EQ(sim::Clock::RealTime, cyclic.clock);
        EXPECT_EQ(1.0, cyclic.clock_scale);
        EXPECT_TRUE(cyclic.notifications);
        EXPECT_TRUE(cyclic.position_register);
        ASSERT_EQ(1u, cyclic.ranges.size());
        EXPECT_EQ(c.max_channels, cyclic.ranges[0].max_channels);
        EXPECT_EQ(16u, cyclic.ranges[0].min_bits);
        EXPECT_EQ(32u, cyclic.ranges[0].max_bits);
        EXPECT_EQ(44100u, cyclic.ranges[0].min_rate);
        EXPECT_EQ(c.max_rate, cyclic.ranges[0].max_rate);
        EXPECT_EQ(KSPIN_COMMUNICATION_BRIDGE, wavert.pins.at(1).communication);
    }
}

TEST_F(MachineTest, ResetGoesBackToTheFirstMachineAndClearsRecords) {
    // This test program runs without QUARROW_SIM_MACHINE.
    EXPECT_EQ(Dump(sim::DefaultMachine()), Dump(sim::CurrentMachine()));
    sim::SetMachine(sim::Machine{});
    EXPECT_TRUE(sim::CurrentMachine().devices.empty());
    // With SetMachine given no devices, opening the former default path fails.
    HANDLE filter = CreateFileA(sim::DefaultMachine().devices[0].path.c_str(), GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, filter);
    // With Ignore set, the _assert call below returns, and the entry it leaves is one that Reset
    // must clear, as checked at the end.
    sim::SetAssertionAnswer(sim::AssertionAnswer::Ignore);
    _assert("x", "f", 1);
    HMODULE ksuser = LoadLibraryA("ksuser.dll");
    EXPECT_NE(nullptr, ksuser);
    // Reset runs while ksuser is still loaded; the list of loaded modules must be empty afterwards
    // all the same.
    sim::Reset();
    FreeLibrary(ksuser);
    EXPECT_EQ(Dump(sim::DefaultMachine()), Dump(sim::CurrentMachine()));
    EXPECT_TRUE(sim::Assertions().empty());
    EXPECT_TRUE(sim::LoadedModules().empty());
}

TEST_F(MachineTest, EveryFieldIsRead) {
    // Every key is given with a value that differs from its default, so a key the parser skipped
    // would show up as a difference in the dumps.
    const sim::Machine parsed = Parse(R"({
      "ksuser_present": false,
      "kernel32_exports_cancel_io_ex": false,
      "cfgmgr32_present": false,
      "ksuser_exports_create_pin": false,
      "devices": [{
        "path": "p",
        "interfaces": [{"category": "KSCATEGORY_CAPTURE", "flags": 6, "path": "alias"},
                       {"category": "{01020304-0506-0708-090a-0b0c0d0e0f10}", "flags": "SPINT_DEFAULT"}],
        "present": false,
        "friendly_name": {"type": "REG_BINARY", "hex": "00 ff 41"},
        "key_opens": false,
        "open_error": 5,
        "pending_properties": true,
        "pending_completes_at_once": true,
        "nodes": ["KSNODETYPE_SPEAKER", "GUID_NULL"],
        "rules": [{"set": "KSPROPSETID_Topology", "id": 1, "fail_error": "ERROR_NOT_FOUND"}],
        "pins": [{
          "communication": "KSPIN_COMMUNICATION_BOTH",
          "dataflow": 2,
          "interfaces": [{"set": "KSINTERFACESETID_Standard", "id": 1, "flags": 3}],
          "mediums": [],
          "ranges": [{"major": "GUID_NULL", "sub": "IEEE_FLOAT", "specifier": "KSDATAFORMAT_SPECIFIER_DSOUND",
                      "max_channels": 6, "min_bits": 24, "max_bits": 32, "min_rate": 1, "max_rate": 2,
                      "format_size": 70, "bytes_written": 99}],
          "possible_instances": 4,
          "global_possible_instances": 7,
          "category": "KSCATEGORY_RENDER",
          "name": "A\u00e9\ud83d\ude00",
          "accepts": [{"max_channels": 1}],
          "accepts_extensible": false,
          "accepts_plain": false,
          "clock": "virtual",
          "clock_scale": 2.5,
          "rules": [{"set": "KSPROPSETID_Pin", "id": "KSPROPERTY_PIN_NAME", "bytes": "0102",
                     "claim_count": 5, "claim_size": 6,
                     "fail_reads_only": true, "size_answer": 7, "never_complete": true}],
          "fail_writes_after": 3,
          "write_error": "ERROR_GEN_FAILURE",
          "never_complete_writes": true,
          "writes_complete_at_once": true,
          "unplug_after_writes": 9,
          "record": "out/played.raw",
          "journal": "out/journal.jsonl",
          "streaming": "cyclic",
          "notifications": false,
          "position_register": false,
          "position_register_width": 64,
          "buffer_align": 4096,
          "max_buffer": 65536,
          "stop_reading_after": 5000000000,
          "call_memory_barrier": true,
          "position_fault": "backwards",
          "in_use_elsewhere": 2,
          "busy_error": "ERROR_BUSY",
          "removal_request_after_writes": 11
        }]
      }]
    })");

    sim::Machine expected;
    expected.ksuser_present = false;
    expected.ksuser_exports_create_pin = false;
    expected.kernel32_exports_cancel_io_ex = false;
    expected.cfgmgr32_present = false;
    sim::Device device;
    device.path = "p";
    // The GUID text {01020304-0506-0708-090a-0b0c0d0e0f10} is read group by group into Data1
    // 0x01020304, Data2 0x0506, Data3 0x0708 and the eight Data4 bytes 9 to 16; the flag name
    // SPINT_DEFAULT is expected as its constant.
    device.interfaces = {{KSCATEGORY_CAPTURE, 6, "alias"},
                         {{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}}, SPINT_DEFAULT, ""}};
    device.present = false;
    device.friendly_name = sim::RegistryValue{REG_BINARY, {0x00, 0xFF, 0x41}};
    device.key_opens = false;
    // The plain number 5 in the JSON is kept as it is, and it equals ERROR_ACCESS_DENIED.
    device.open_error = ERROR_ACCESS_DENIED;
    device.pending_properties = true;
    device.pending_completes_at_once = true;
    device.nodes = {KSNODETYPE_SPEAKER, GUID{}};
    // The numeric id 1 is expected as KSPROPERTY_TOPOLOGY_NODES, the named error is expected as
    // its code, and every optional answer is left empty.
    device.rules = {{KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, ERROR_NOT_FOUND, {}, {}, {}, false, {}}};
    sim::Pin pin;
    pin.communication = KSPIN_COMMUNICATION_BOTH;
    // dataflow 2 in the JSON is expected as KSPIN_DATAFLOW_OUT.
    pin.dataflow = KSPIN_DATAFLOW_OUT;
    pin.interfaces = {{KSINTERFACESETID_Standard, 1, 3}};
    pin.mediums = {};
    sim::DataRange range;
    range.major = GUID{};
    // The short name "IEEE_FLOAT" resolves to the full subtype constant.
    range.sub = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    range.specifier = KSDATAFORMAT_SPECIFIER_DSOUND;
    range.max_channels = 6;
    range.min_bits = 24;
    range.max_bits = 32;
    range.min_rate = 1;
    range.max_rate = 2;
    range.format_size = 70;
    range.bytes_written = 99;
    pin.ranges = {range};
    pin.possible_instances = 4;
    pin.global_possible_instances = 7;
    pin.category = KSCATEGORY_RENDER;
    pin.name = u"A\u00e9\U0001F600";
    sim::DataRange mono;
    mono.max_channels = 1;
    // In the accepts range only max_channels is given, so every other field keeps its DataRange
    // default.
    pin.accepts = {mono};
    pin.accepts_extensible = false;
    pin.accepts_plain = false;
    pin.clock = sim::Clock::Virtual;
    pin.clock_scale = 2.5;
    // The hex text "0102" becomes the bytes {1, 2}; fail_error is 0 because the JSON gives none.
    pin.rules = {{KSPROPSETID_Pin, KSPROPERTY_PIN_NAME, 0, std::vector<uint8_t>{1, 2}, 5, 6, true, 7, true}};
    pin.fail_writes_after = 3;
    pin.write_error = ERROR_GEN_FAILURE;
    pin.never_complete_writes = true;
    pin.writes_complete_at_once = true;
    pin.unplug_after_writes = 9;
    pin.record = "out/played.raw";
    pin.journal = "out/journal.jsonl";
    pin.streaming = sim::Streaming::Cyclic;
    pin.notifications = false;
    pin.position_register = false;
    pin.position_register_width = 64;
    pin.buffer_align = 4096;
    pin.max_buffer = 65536;
    // 5000000000 is beyond 32 bits, so this field has to keep a 64-bit value.
    pin.stop_reading_after = 5000000000;
    pin.call_memory_barrier = true;
    pin.position_fault = sim::PositionFault::Backwards;
    pin.in_use_elsewhere = 2;
    pin.busy_error = ERROR_BUSY;
    pin.removal_request_after_writes = 11;
    device.pins = {pin};
    expected.devices = {device};
    EXPECT_EQ(Dump(expected), Dump(parsed));
}

TEST_F(MachineTest, AbsentKeysTakeTheDefaults) {
    sim::Machine expected;
    sim::Device device;
    device.path = "p";
    device.pins = {sim::Pin{}};
    expected.devices = {device};
    // An empty pin object gives a default Pin, and a device with only a path gives a default
    // Device.
    EXPECT_EQ(Dump(expected), Dump(Parse(R"({"devices": [{"path": "p", "pins": [{}]}]})")));
    EXPECT_EQ(Dump(sim::Machine{}), Dump(Parse(R"({"devices": []})")));

    // A cyclic pin offers looped streaming only and its device is also a
    // real-time one, unless their interfaces are given.
    sim::Pin cyclic;
    cyclic.streaming = sim::Streaming::Cyclic;
    cyclic.interfaces = {{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING, 0}};
    device.pins = {sim::Pin{}, cyclic};
    // A cyclic pin whose interfaces are not given gets the looped-streaming interface, and its
    // device gets KSCATEGORY_REALTIME added after the default interfaces; the plain pin next to it
    // keeps its defaults.
    device.interfaces.push_back({KSCATEGORY_REALTIME, SPINT_ACTIVE, ""});
    expected.devices = {device};
    EXPECT_EQ(Dump(expected), Dump(Parse(R"({"devices": [{"path": "p", "pins": [{}, {"streaming": "cyclic"}]}]})")));
    sim::Device given;
    given.path = "p";
    given.interfaces = {{KSCATEGORY_RENDER, SPINT_ACTIVE, ""}};
    // Giving interfaces explicitly, even as an empty list, turns off both additions: the pin keeps
    // no interfaces and the device keeps only RENDER.
    cyclic.interfaces = {};
    given.pins = {cyclic};
    expected.devices = {given};
    EXPECT_EQ(Dump(expected), Dump(Parse(R"({"devices": [{"path": "p", "interfaces": [{"category": "KSCATEGORY_RENDER"}],
                                              "pins": [{"streaming": "cyclic", "interfaces": []}]}]})")));
    // A comment after the JSON is accepted, and an empty object gives the default machine.
    EXPECT_EQ(Dump(sim::Machine{}), Dump(Parse("{} // nothing at all")));

    // Text and null friendly names, text stored without a terminator.
    const sim::Machine names = Parse(R"({"devices": [
        {"path": "a", "friendly_name": "Name"},
        {"path": "b", "friendly_name": null},
        {"path": "c", "friendly_name": {"type": 1, "text": "Raw"}}]})");
    EXPECT_EQ(sim::RegistryValue::Text("Name").data, names.devices[0].friendly_name->data);
    EXPECT_FALSE(names.devices[1].friendly_name.has_value());
    EXPECT_EQ((std::vector<uint8_t>{'R', 'a', 'w'}), names.devices[2].friendly_name->data);
}

TEST_F(MachineTest, MistakesAreNamedByTheirPath) {
    // The ending shared by every message for a GUID that is neither well formed nor a known name.
    const std::string nope = "is neither a GUID like {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx} nor a known name";
    // Each JSON holds exactly one mistake, and the message names its path from the top: list items
    // as [n], keys after a dot.
    const struct Case {
        std::string json;
        std::string message;
    } cases[] = {
        {R"({"devices": [{"path": "a"}, {"path": "b", "pins": [{"ranges": [{"max_bits": "32"}]}]}]})",
         "devices[1].pins[0].ranges[0].max_bits: expected a number"},
        {R"([])", "top level: expected an object"},
        {R"({"devics": []})", "devics: unknown key"},
        {R"({"devices": {}})", "devices: expected a list"},
        {R"({"devices": [{}]})", "devices[0].path: missing"},
        {R"({"devices": [{"path": ""}]})", "devices[0].path: must not be empty"},
        {R"({"devices": [{"path": 3}]})", "devices[0].path: expected a string"},
        {R"({"devices": [{"path": "a", "present": 1}]})", "devices[0].present: expected true or false"},
        {R"({"devices": [{"path": "a", "pins": [{"bogus": 1}]}]})", "devices[0].pins[0].bogus: unknown key"},
        {R"({"devices": [{"path": "a", "interfaces": [{"category": "KSCATEGORY_AUDI"}]}]})",
         "devices[0].interfaces[0].category: \"KSCATEGORY_AUDI\" " + nope},
        {R"({"devices": [{"path": "a", "interfaces": [{"category": "{6994ad04-93ef-11d0-a3cc-00a0c922319}"}]}]})",
         "devices[0].interfaces[0].category: \"{6994ad04-93ef-11d0-a3cc-00a0c922319}\" " + nope},
        {R"({"devices": [{"path": "a", "interfaces": [{"flags": 1}]}]})", "devices[0].interfaces[0].category: missing"},
        {R"({"devices": [{"path": "a", "interfaces": [{"category": "KSCATEGORY_AUDIO", "flags": ["SPINT_ACTIVE", 3]}]}]})",
         "devices[0].interfaces[0].flags[1]: expected a flag name"},
        {R"({"devices": [{"path": "a", "pins": [{"ranges": [{"major": 5}]}]}]})",
         "devices[0].pins[0].ranges[0].major: expected a GUID (text)"},
        {R"({"devices": [{"path": "a", "pins": [{"ranges": [{"max_rate": -1}]}]}]})",
         "devices[0].pins[0].ranges[0].max_rate: out of range (0 to 4294967295)"},
        {R"({"devices": [{"path": "a", "pins": [{"ranges": [{"max_rate": 4294967296}]}]}]})",
         "devices[0].pins[0].ranges[0].max_rate: out of range (0 to 4294967295)"},
        {R"({"devices": [{"path": "a", "pins": [{"ranges": [{"max_rate": 1.5}]}]}]})",
         "devices[0].pins[0].ranges[0].max_rate: expected a whole number"},
        {R"({"devices": [{"path": "a", "open_error": "ERROR_NOPE"}]})",
         "devices[0].open_error: unknown name \"ERROR_NOPE\""},
        {R"({"devices": [{"path": "a", "rules": [{"set": "KSPROPSETID_Pin", "id": 1, "bytes": "0g"}]}]})",
         "devices[0].rules[0].bytes: 'g' is not a hex digit"},
        {R"({"devices": [{"path": "a", "rules": [{"set": "KSPROPSETID_Pin", "id": 1, "bytes": "123"}]}]})",
         "devices[0].rules[0].bytes: odd number of hex digits"},
        {R"({"devices": [{"path": "a", "pins": [{"rules": [{"set": "KSPROPSETID_Pin"}]}]}]})",
         "devices[0].pins[0].rules[0].id: missing"},
        {R"({"devices": [{"path": "a", "pins": [{"clock": "slow"}]}]})", "devices[0].pins[0].clock: unknown name \"slow\""},
        {R"({"devices": [{"path": "a", "pins": [{"clock": 1}]}]})",
         "devices[0].pins[0].clock: expected \"immediate\", \"real_time\" or \"virtual\""},
        {R"({"devices": [{"path": "a", "pins": [{"clock_scale": 0}]}]})",
         "devices[0].pins[0].clock_scale: must be greater than 0"},
        {R"({"devices": [{"path": "a", "pins": [{"fail_writes_after": -2}]}]})",
         "devices[0].pins[0].fail_writes_after: out of range (-1 and up)"},
        {R"({"devices": [{"path": "a", "pins": [{"unplug_after_writes": 1.5}]}]})",
         "devices[0].pins[0].unplug_after_writes: expected a whole number"},
        {R"({"devices": [{"path": "a", "pins": [{"unplug_after_writes": -3}]}]})",
         "devices[0].pins[0].unplug_after_writes: out of range (-1 and up)"},
        {R"({"devices": [{"path": "a", "pins": [{"record": true}]}]})",
         "devices[0].pins[0].record: expected a string"},
        {R"({"devices": [{"path": "a", "pins": [{"writes_complete_at_once": 1}]}]})",
         "devices[0].pins[0].writes_complete_at_once: expected true or false"},
        {R"({"devices": [{"path": "a", "pins": [{"communication": "SENDER"}]}]})",
         "devices[0].pins[0].communication: unknown name \"SENDER\""},
        {R"({"devices": [{"path": "a", "friendly_name": {"type": "REG_SZ"}}]})",
         "devices[0].friendly_name: needs exactly one of \"hex\" and \"text\""},
        {R"({"devices": [{"path": "a", "friendly_name": 5}]})",
         "devices[0].friendly_name: expected text, null or an object with \"type\" and \"hex\" or \"text\""},
        {R"({"ksuser_present": "yes"})", "ksuser_present: expected true or false"},
        {R"({"devices": [{"path": "a", "pins": [{"streaming": "looped"}]}]})",
         "devices[0].pins[0].streaming: unknown name \"looped\""},
        {R"({"devices": [{"path": "a", "pins": [{"streaming": 1}]}]})",
         "devices[0].pins[0].streaming: expected \"packets\" or \"cyclic\""},
        {R"({"devices": [{"path": "a", "pins": [{"notifications": "yes"}]}]})",
         "devices[0].pins[0].notifications: expected true or false"},
        {R"({"devices": [{"path": "a", "pins": [{"position_register": 1}]}]})",
         "devices[0].pins[0].position_register: expected true or false"},
        {R"({"devices": [{"path": "a", "pins": [{"call_memory_barrier": null}]}]})",
         "devices[0].pins[0].call_memory_barrier: expected true or false"},
        {R"({"devices": [{"path": "a", "pins": [{"position_register_width": 16}]}]})",
         "devices[0].pins[0].position_register_width: must be 32 or 64"},
        {R"({"devices": [{"path": "a", "pins": [{"buffer_align": 0}]}]})",
         "devices[0].pins[0].buffer_align: must be greater than 0"},
        {R"({"devices": [{"path": "a", "pins": [{"buffer_align": -128}]}]})",
         "devices[0].pins[0].buffer_align: out of range (0 to 4294967295)"},
        {R"({"devices": [{"path": "a", "pins": [{"max_buffer": 1e6}]}]})",
         "devices[0].pins[0].max_buffer: expected a whole number"},
        {R"({"devices": [{"path": "a", "pins": [{"stop_reading_after": -2}]}]})",
         "devices[0].pins[0].stop_reading_after: out of range (-1 and up)"},
        {R"({"devices": [{"path": "a", "pins": [{"stop_reading_after": 18446744073709551615}]}]})",
         "devices[0].pins[0].stop_reading_after: out of range (-1 and up)"},
        {R"({"devices": [{"path": "a", "pins": [{"stop_reading_after": "never"}]}]})",
         "devices[0].pins[0].stop_reading_after: expected a whole number"},
        {R"({"devices": [{"path": "a", "pins": [{"position_fault": "sideways"}]}]})",
         "devices[0].pins[0].position_fault: unknown name \"sideways\""},
        {R"({"devices": [{"path": "a", "pins": [{"position_fault": true}]}]})",
         "devices[0].pins[0].position_fault: expected \"none\", \"beyond_buffer\" or \"backwards\""},
    };
    // Each parse starts from the default machine and must leave it untouched on failure, so a
    // failed load never leaves half a machine behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        sim::Machine machine = sim::DefaultMachine();
        std::string error;
        EXPECT_FALSE(sim::ParseMachine(c.json, &machine, &error));
        EXPECT_EQ(c.message, error);
        EXPECT_EQ(Dump(sim::DefaultMachine()), Dump(machine));  // left as it was
    }

    std::string error;
    // A null machine is accepted when only the error is wanted; the error begins with the
    // position, where column 14 is the '}' that ends the 14-character text too early.
    EXPECT_FALSE(sim::ParseMachine(R"({"devices": [})", nullptr, &error));
    EXPECT_EQ(0u, error.find("parse error at line 1, column 14")) << error;
}

// Found by fuzzing the loader: a message quoted the bytes it stopped at or a
// key as they were, line breaks and terminal control characters included.
TEST_F(MachineTest, MistakesAreOneLineOfPlainText) {
    // Control characters and DEL in keys, values or read bytes are shown as <U+XXXX>, so a message
    // stays on one line and prints no raw terminal codes.
    const struct Case {
        std::string json;
        std::string message;
    } cases[] = {
        {"{\"de\\nvices\": []}", "de<U+000A>vices: unknown key"},
        {"{\"devices\": [{\"path\": \"a\", \"open_error\": \"\\u001b[2J\"}]}",
         "devices[0].open_error: unknown name \"<U+001B>[2J\""},
        {"{\"devices\": [{\"path\": \"a\", \"\x7f\": 1}]}", "devices[0].<U+007F>: unknown key"},
        {std::string("{\"a\0", 4), "parse error at line 1, column 4: syntax error while parsing object key - "
                                    "invalid string: control character U+0000 (NUL) must be escaped to \\u0000; "
                                    "last read: '\"a<U+0000>'; expected string literal"},
        {"{\x7f}", "parse error at line 1, column 2: syntax error while parsing object key - invalid literal; "
                   "last read: '{<U+007F>'; expected string literal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        std::string error;
        EXPECT_FALSE(sim::ParseMachine(c.json, nullptr, &error));
        EXPECT_EQ(c.message, error);
    }
}

// Found by fuzzing the loader: the parser throws its own kind of error for a
// number beyond a double, and that one ended the process.
TEST_F(MachineTest, NumbersBeyondADoubleAreRefused) {
    // Both values overflow a double, one positive and one negative, and each must give an error
    // that begins "number overflow parsing '" instead of ending the process.
    for (const char* json : {R"({"description": 1e400})", R"({"devices": [{"path": "a", "pins": [{"clock_scale": -2E999}]}]})"}) {
        SCOPED_TRACE(json);
        std::string error;
        EXPECT_FALSE(sim::ParseMachine(json, nullptr, &error));
        EXPECT_EQ(0u, error.find("number overflow parsing '")) << error;
    }
}

TEST_F(MachineTest, TheReadmeExampleIsTheShippedMachineFileAndParses) {
    // QUARROW_SOURCE_DIR is the source tree root, so the test reads the checked-in file and the
    // README.
    const std::string path = std::string(QUARROW_SOURCE_DIR) + "/sim/machines/usb-dac.json";
    bool exists = false;
    const std::string file = test::ReadFile(path, &exists);
    ASSERT_TRUE(exists);
    const std::string readme = test::ReadFile(std::string(QUARROW_SOURCE_DIR) + "/README.md");
    const size_t section = readme.find("## Simulated machines");
    ASSERT_NE(std::string::npos, section);
    // The block is the first json fence after the section heading; 8 is the length of "```json\n",
    // so the search for the closing fence starts past the opening one.
    const size_t start = readme.find("```json\n", section);
    ASSERT_NE(std::string::npos, start);
    const size_t end = readme.find("```\n", start + 8);
    ASSERT_NE(std::string::npos, end);
    // The text between the fences, of length end - start - 8, must equal the shipped file byte for
    // byte.
    EXPECT_EQ(file, readme.substr(start + 8, end - start - 8));

    sim::Machine machine;
    std::string error;
    // The file is loaded as a program would load it, and a few fields are checked to confirm the
    // example describes the expected DAC and absent second device.
    ASSERT_TRUE(sim::LoadMachineFile(path, &machine, &error)) << error;
    ASSERT_EQ(2u, machine.devices.size());
    const sim::Device& dac = machine.devices[0];
    EXPECT_EQ("\\\\?\\usb#vid_1234&pid_5678#0001#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\wave", dac.path);
    EXPECT_EQ(sim::RegistryValue::Text("USB DAC").data, dac.friendly_name->data);
    ASSERT_EQ(2u, dac.pins.size());
    EXPECT_EQ(24u, dac.pins[0].accepts.at(0).min_bits);
    EXPECT_FALSE(dac.pins[0].accepts_plain);
    EXPECT_EQ(sim::Clock::RealTime, dac.pins[0].clock);
    EXPECT_EQ(KSPIN_COMMUNICATION_BRIDGE, dac.pins[1].communication);
    EXPECT_FALSE(machine.devices[1].present);
    EXPECT_EQ(DWORD{ERROR_DEVICE_NOT_CONNECTED}, machine.devices[1].open_error);
}

// LoadMachineFile puts the file's path in front of every error: the system's reason when the file
// cannot be read, or the parser's message when its content is wrong.
TEST_F(MachineTest, MachineFilesThatCannotBeUsedAreNamed) {
    test::TempDir dir;
    std::string error;
    sim::Machine machine;
    EXPECT_FALSE(sim::LoadMachineFile(dir.File("missing.json"), &machine, &error));
    EXPECT_EQ(dir.File("missing.json") + ": cannot be read (No such file or directory)", error);

    test::WriteFile(dir.File("bad.json"), R"({"devices": [{"path": "a", "present": "no"}]})");
    EXPECT_FALSE(sim::LoadMachineFile(dir.File("bad.json"), &machine, &error));
    EXPECT_EQ(dir.File("bad.json") + ": devices[0].present: expected true or false", error);
}

}  // namespace
