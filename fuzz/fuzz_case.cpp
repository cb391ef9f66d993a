// The fields of a case, in the order of its bytes, as one walk (walk.h) that
// reads, writes and mutates them. A field is a choice among the values that
// matter (the standard GUIDs, the usual rates, the Win32 errors a driver
// gives) or anything at all. Zeros select the defaults, so a short input is a
// sane machine and the fuzzer finds the odd ones by mutation.
#include "fuzz_case.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>

#include "walk.h"

namespace fuzz {
namespace {

using namespace walk;

// Built once, on the first call, by the lambda that initialises a function-local static. The
// result is the choice list that WalkGuid hands to Pick for every GUID field, including node GUIDs
// and rule sets.
const std::vector<GUID>& Guids() {
    static const std::vector<GUID> guids = [] {
        // A WAVEFORMATEX-derived sub-format other than PCM and float (tag 2).
        GUID adpcm = KSDATAFORMAT_SUBTYPE_WAVEFORMATEX;
        // Only Data1 is changed; the rest of the GUID stays that of
        // KSDATAFORMAT_SUBTYPE_WAVEFORMATEX.
        adpcm.Data1 = 2;
        return std::vector<GUID>{
            GUID{},
            KSCATEGORY_AUDIO,
            KSCATEGORY_RENDER,
            KSCATEGORY_CAPTURE,
            KSPROPSETID_Pin,
            KSPROPSETID_Connection,
            KSPROPSETID_Topology,
            KSINTERFACESETID_Standard,
            KSMEDIUMSETID_Standard,
            KSDATAFORMAT_TYPE_AUDIO,
            KSDATAFORMAT_SUBTYPE_PCM,
            KSDATAFORMAT_SUBTYPE_IEEE_FLOAT,
            KSDATAFORMAT_SUBTYPE_WAVEFORMATEX,
            adpcm,
            KSDATAFORMAT_SPECIFIER_WAVEFORMATEX,
            KSDATAFORMAT_SPECIFIER_DSOUND,
            KSNODETYPE_SPEAKER,
            KSCATEGORY_REALTIME,
            KSPROPSETID_RtAudio,
            KSPROPSETID_Audio,
        };
    }();
    return guids;
}

// The error choices for fail_error, write_error, busy_error and open_error. Its first entry is 0,
// and WalkRule reads a fail_error of 0 as a rule that does not fail.
const std::vector<DWORD> kErrors = {
    0,
    ERROR_INVALID_FUNCTION,
    ERROR_FILE_NOT_FOUND,
    ERROR_ACCESS_DENIED,
    ERROR_INVALID_HANDLE,
    ERROR_NOT_ENOUGH_MEMORY,
    ERROR_GEN_FAILURE,
    ERROR_NOT_SUPPORTED,
    ERROR_INVALID_PARAMETER,
    ERROR_INSUFFICIENT_BUFFER,
    ERROR_BUSY,
    ERROR_MORE_DATA,
    ERROR_NO_MORE_ITEMS,
    ERROR_OPERATION_ABORTED,
    // A request "failing" with ERROR_IO_PENDING is one the driver never
    // completes and no cancellation reaches: the KS layer gives it up after
    // its bound and leaves its memory allocated.
    ERROR_IO_PENDING,
    ERROR_CANCELLED,
    ERROR_DEVICE_NOT_CONNECTED,
    ERROR_DEVICE_REMOVED,
    ERROR_NOT_FOUND,
    ERROR_NO_MATCH,
    ERROR_SET_NOT_FOUND,
};

// Property ids are chosen apart from the set GUID, so these small ids pair with any of the sets in
// Guids().
const std::vector<ULONG> kPropertyIds = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const std::vector<ULONG> kIdentifierIds = {0, 1, 2, 0xFFFFFFFFu};
const std::vector<ULONG> kIdentifierFlags = {0, 1, 0xFFFFFFFFu};
const std::vector<ULONG> kChannels = {2, 1, 8, 0, 6, 0xFFFFFFFFu};
const std::vector<ULONG> kMinBits = {16, 8, 24, 32, 0};
const std::vector<ULONG> kMaxBits = {16, 24, 32, 8, 0, 0xFFFFFFFFu};
const std::vector<ULONG> kMinRates = {44100, 8000, 0, 48000, 96000, 192000};
const std::vector<ULONG> kMaxRates = {48000, 44100, 96000, 192000, 384000, 0xFFFFFFFFu, 0};
// 0x10000 equals WalkRange's longest entry. WalkRange only rewrites bytes_written when format_size
// is strictly larger, so this table value still gets a full-length entry.
const std::vector<ULONG> kFormatSizes = {sizeof(KSDATARANGE_AUDIO), sizeof(KSDATARANGE), 0, 72, 96, 63, 80, 0x10000};
const std::vector<ULONG> kBytesWritten = {0, sizeof(KSDATARANGE), sizeof(KSDATARANGE_AUDIO), 8, 100};
const std::vector<ULONG> kInstances = {1, 0, 2, 0xFFFFFFFFu};
const std::vector<ULONG> kClaimCounts = {0, 1, 2, 3, 0x10000, 0xFFFFFFFFu};
const std::vector<ULONG> kClaimSizes = {0, 8, 7, 100, 1u << 20, (1u << 20) + 1, 0xFFFFFFFFu};
const std::vector<DWORD> kRegistryTypes = {REG_SZ, REG_BINARY, REG_NONE, REG_DWORD, REG_MULTI_SZ, REG_EXPAND_SZ};
const std::vector<DWORD> kInterfaceFlags = {SPINT_ACTIVE, 0, SPINT_DEFAULT, SPINT_REMOVED,
                                            SPINT_ACTIVE | SPINT_REMOVED, SPINT_ACTIVE | SPINT_DEFAULT};
const std::vector<int32_t> kWriteCounts = {-1, 0, 1, 2, 3, 5, 10};
const std::vector<ULONG> kCommunications = {KSPIN_COMMUNICATION_SINK, KSPIN_COMMUNICATION_NONE,
                                            KSPIN_COMMUNICATION_SOURCE, KSPIN_COMMUNICATION_BOTH,
                                            KSPIN_COMMUNICATION_BRIDGE};
const std::vector<ULONG> kDataflows = {KSPIN_DATAFLOW_IN, KSPIN_DATAFLOW_OUT};
// A WaveRT driver's buffer: its alignment and largest size, from the usual
// to none at all; never raw, since a driver of gigabytes is no driver.
const std::vector<ULONG> kBufferAligns = {128, 1, 4, 3, 1000, 4096, 1u << 16, 1u << 20};
// The first entry of each WaveRT table is what KeepKnownSizes puts in place of a value not in that
// table.
const std::vector<ULONG> kMaxBuffers = {1u << 20, 0, 12, 4096, 16384, 60001, 1u << 24};
const std::vector<ULONG> kRegisterWidths = {32, 64};
// A signed 64-bit table, unlike the ULONG tables around it.
const std::vector<int64_t> kStopReadingAfter = {-1, 0, 1, 4096, 100000, 1000000};

// The first entry of each of these three tables replaces any value outside it in WalkCase. For
// example, a decoded input size of 1000 becomes 16384.
const std::vector<int32_t> kInputSizes = {16384, 4096, 8192, 32768};
const std::vector<int32_t> kPacketSizes = {2048, 4096, 1024, 3000};
const std::vector<int32_t> kPacketCounts = {2, 3, 8, 0, 1, 9};
const std::vector<int32_t> kDeviceChoice = {-1, 0, 1, 2, 3};
const std::vector<uint32_t> kClockSteps = {0, 1, 2, 5, 20, 100};

// The host-side tables mix the usual values with zero, negative, odd and extreme values.
const std::vector<int32_t> kRates = {44100, 48000, 8000, 96000, 192000, 0, -1, 1, 22050, 384000, 0x7FFFFFFF};
const std::vector<int32_t> kHostChannels = {2, 1, 6, 8, 0, -1, 3, 65536};
const std::vector<int32_t> kHostBits = {16, 24, 8, 32, 20, 0, -8, 12, 64};
const std::vector<int32_t> kWriteSizes = {4096, 1, 3, 4, 6, 2048, 8192, 12, 0, -1, 65536, 100000};
const std::vector<int32_t> kVolumes = {255, 0, 128, 256, -1};

// A path in the style of a KS device interface, one per device index.
std::string StandardPath(size_t index) {
    // The index is appended after a fixed "000", not padded to a width. Index 3 gives
    // "...#media#0003#..." and index 12 gives "...#media#00012#...".
    return "\\\\?\\root#media#000" + std::to_string(index) + "#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\fuzz";
}

template <class IO>
void WalkGuid(IO& io, GUID& guid) {
    // Also serves as the element walker for device node lists through List.
    Pick(io, guid, Guids());
}

template <class IO, class E>
void WalkEnum(IO& io, E& value, const std::vector<ULONG>& table) {
    // The enum goes through a ULONG so that Pick's ULONG tables can be reused. The assert
    // guarantees that both memcpy calls cover the whole value and nothing more.
    static_assert(sizeof(E) == sizeof(ULONG), "KS enumerations are 32-bit");
    ULONG raw;
    std::memcpy(&raw, &value, sizeof(raw));
    Pick(io, raw, table);
    std::memcpy(&value, &raw, sizeof(raw));
}

// The comparator that ListOrDefault receives alongside a default list of identifiers. It compares
// the same three fields that WalkIdentifier walks.
bool SameIdentifier(const sim::Identifier& a, const sim::Identifier& b) {
    return Same(a.set, b.set) && a.id == b.id && a.flags == b.flags;
}

// Compares exactly the three GUIDs and seven numbers that WalkRange walks, so two ranges that walk
// alike compare equal.
bool SameRange(const sim::DataRange& a, const sim::DataRange& b) {
    return Same(a.major, b.major) && Same(a.sub, b.sub) && Same(a.specifier, b.specifier) &&
           a.max_channels == b.max_channels && a.min_bits == b.min_bits && a.max_bits == b.max_bits &&
           a.min_rate == b.min_rate && a.max_rate == b.max_rate && a.format_size == b.format_size &&
           a.bytes_written == b.bytes_written;
}

// Matches the category, flags and path that WalkInterface walks.
bool SameInterface(const sim::Interface& a, const sim::Interface& b) {
    return Same(a.category, b.category) && a.flags == b.flags && a.path == b.path;
}

// A driver's answer that holds an address (the cyclic buffer, the position
// register) cannot be falsified by fixed bytes: a client writes or reads
// where it points, as it must. Such answers keep a null address, which the
// plug-in has to refuse, and claim no header over it.
bool HoldsAddress(const sim::PropertyRule& rule) {
    // Any set other than RtAudio returns false whatever the id.
    if (!Same(rule.set, KSPROPSETID_RtAudio)) return false;
    switch (rule.id) {
        case KSPROPERTY_RTAUDIO_GETPOSITIONFUNCTION:
        case KSPROPERTY_RTAUDIO_BUFFER:
        case KSPROPERTY_RTAUDIO_POSITIONREGISTER:
        case KSPROPERTY_RTAUDIO_CLOCKREGISTER:
        case KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION:
            return true;
        default:
            return false;
    }
}

// Zeroes at most the first sizeof(void*) bytes, so a 3-byte answer becomes three zeros while a
// 100-byte answer on a 64-bit build keeps bytes 8 to 99. It drops claim_count and claim_size but
// leaves size_answer alone.
void KeepAddressNull(sim::PropertyRule& rule) {
    if (!HoldsAddress(rule)) return;
    if (rule.bytes) std::fill_n(rule.bytes->begin(), std::min(rule.bytes->size(), sizeof(void*)), uint8_t{0});
    rule.claim_count.reset();
    rule.claim_size.reset();
}

// Walks set, id and flags in that order. Both pin interfaces and pin mediums use it.
template <class IO>
void WalkIdentifier(IO& io, sim::Identifier& identifier) {
    WalkGuid(io, identifier.set);
    Pick(io, identifier.id, kIdentifierIds);
    Pick(io, identifier.flags, kIdentifierFlags);
}

template <class IO>
void WalkRange(IO& io, sim::DataRange& range) {
    WalkGuid(io, range.major);
    WalkGuid(io, range.sub);
    WalkGuid(io, range.specifier);
    Pick(io, range.max_channels, kChannels);
    Pick(io, range.min_bits, kMinBits);
    Pick(io, range.max_bits, kMaxBits);
    Pick(io, range.min_rate, kMinRates);
    Pick(io, range.max_rate, kMaxRates);
    Pick(io, range.format_size, kFormatSizes);
    Pick(io, range.bytes_written, kBytesWritten);
    // sim writes an entry of FormatSize bytes unless bytes_written says
    // otherwise: a larger claim keeps its FormatSize over a short entry.
    constexpr ULONG kLongestEntry = 0x10000;
    // Wraps any value into 0..0x10000; for example, 0x10005 becomes 4.
    range.bytes_written %= kLongestEntry + 1;
    // A raw format_size above 0x10000 with no written count would otherwise have sim write that
    // many bytes. This pins the written entry to one KSDATARANGE_AUDIO instead.
    if (range.bytes_written == 0 && range.format_size > kLongestEntry) range.bytes_written = sizeof(KSDATARANGE_AUDIO);
}

// A rule's optional parts are announced by one flags byte.
template <class IO>
void WalkRule(IO& io, sim::PropertyRule& rule) {
    // When encoding, the rule is normalised before its bytes are written, so they already hold the
    // null address and no claims. The call at the end does the same after decoding or mutation.
    // Encode walks a copy, so the caller's case is untouched.
    if (IO::kEncoding) KeepAddressNull(rule);
    WalkGuid(io, rule.set);
    Pick(io, rule.id, kPropertyIds);
    // The presence flags start from the rule's current state, so encoding writes what the rule
    // holds; after Flags they decide which optional parts are walked.
    bool fails = rule.fail_error != 0;
    bool answers = rule.bytes.has_value();
    bool claims_count = rule.claim_count.has_value();
    bool claims_size = rule.claim_size.has_value();
    bool sizes = rule.size_answer.has_value();
    Flags(io, {{&fails, false},
               {&answers, false},
               {&claims_count, false},
               {&claims_size, false},
               {&rule.fail_reads_only, false},
               {&sizes, false},
               {&rule.never_complete, false}});
    if (fails) {
        // If Pick yields 0 here, the next walk reads the rule as not failing.
        Pick(io, rule.fail_error, kErrors);
    } else {
        rule.fail_error = 0;
    }
    if (answers) {
        // Existing bytes are kept so that they can be written or mutated. Blob caps an answer at
        // 4096 bytes.
        if (!rule.bytes) rule.bytes.emplace();
        Blob(io, *rule.bytes, 4096);
    } else {
        rule.bytes.reset();
    }
    // An absent part is cleared. A part that is newly present starts at 0, which is the first
    // entry of both claim tables, so Pick always works on a value.
    auto optional = [&io](bool present, std::optional<ULONG>& value, const std::vector<ULONG>& table) {
        if (!present) {
            value.reset();
            return;
        }
        if (!value) value = 0;
        Pick(io, *value, table);
    };
    optional(claims_count, rule.claim_count, kClaimCounts);
    optional(claims_size, rule.claim_size, kClaimSizes);
    // The size answer draws from the same table as the claimed size.
    optional(sizes, rule.size_answer, kClaimSizes);
    KeepAddressNull(rule);
}

// Sizes a WaveRT driver of the input may have: those of the tables.
void KeepKnownSizes(sim::Pin& pin) {
    auto known = [](ULONG value, const std::vector<ULONG>& table) {
        return std::find(table.begin(), table.end(), value) != table.end() ? value : table[0];
    };
    pin.position_register_width = known(pin.position_register_width, kRegisterWidths);
    pin.buffer_align = known(pin.buffer_align, kBufferAligns);
    pin.max_buffer = known(pin.max_buffer, kMaxBuffers);
}

// What a WaveRT driver does with its cyclic buffer, for a cyclic pin.
template <class IO>
void WalkCyclic(IO& io, sim::Pin& pin) {
    // Normalised before encoding so the bytes hold a table value, and again after the walk because
    // a decoded or mutated Pick may give a raw one.
    if (IO::kEncoding) KeepKnownSizes(pin);
    Flags(io, {{&pin.notifications, true}, {&pin.position_register, true}, {&pin.call_memory_barrier, false}});
    Pick(io, pin.position_register_width, kRegisterWidths);
    Pick(io, pin.buffer_align, kBufferAligns);
    Pick(io, pin.max_buffer, kMaxBuffers);
    Pick(io, pin.stop_reading_after, kStopReadingAfter);
    uint8_t fault = Byte(io, static_cast<uint8_t>(pin.position_fault));
    // Any byte maps to one of three faults; for example, 7 gives fault 1.
    pin.position_fault = static_cast<sim::PositionFault>(fault % 3);
    KeepKnownSizes(pin);
}

template <class IO>
void WalkPin(IO& io, sim::Pin& pin) {
    // A default-constructed pin supplies the default lists and name, and the WaveRT values that a
    // packet pin is reset to.
    static const sim::Pin kDefault;
    // A WaveRT pin offers looped streaming only, unless its list says otherwise.
    static const std::vector<sim::Identifier> kLooped = {
        {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING, 0}};
    // Read before the walk so that the default interface list passed to ListOrDefault matches the
    // pin's kind while encoding. The cyclic flag below may change the kind afterwards.
    bool cyclic = pin.streaming == sim::Streaming::Cyclic;
    WalkEnum(io, pin.communication, kCommunications);
    WalkEnum(io, pin.dataflow, kDataflows);
    const bool standard = ListOrDefault(io, pin.interfaces, cyclic ? kLooped : kDefault.interfaces, 4,
                                        WalkIdentifier<IO>, SameIdentifier);
    ListOrDefault(io, pin.mediums, kDefault.mediums, 4, WalkIdentifier<IO>, SameIdentifier);
    ListOrDefault(io, pin.ranges, kDefault.ranges, kMaxRanges, WalkRange<IO>, SameRange);
    Pick(io, pin.possible_instances, kInstances);
    Pick(io, pin.global_possible_instances, kInstances);
    WalkGuid(io, pin.category);
    bool named = pin.name != kDefault.name;
    // Any clock other than Immediate sets this flag and comes back as Virtual. A RealTime pin
    // therefore becomes Virtual after one walk, as SeedCase also does.
    bool virtual_clock = pin.clock != sim::Clock::Immediate;
    Flags(io, {{&pin.accepts_extensible, true},
               {&pin.accepts_plain, true},
               {&virtual_clock, false},
               {&pin.never_complete_writes, false},
               {&pin.writes_complete_at_once, false},
               {&named, false},
               {&cyclic, false}});
    pin.clock = virtual_clock ? sim::Clock::Virtual : sim::Clock::Immediate;
    // The default interfaces are those of the pin's kind, as it is now.
    if (standard) pin.interfaces = cyclic ? kLooped : kDefault.interfaces;
    // After the walk, streaming is only ever Cyclic or Packets.
    pin.streaming = cyclic ? sim::Streaming::Cyclic : sim::Streaming::Packets;
    // The clock scale is not walked, so every walk resets it to 1.0.
    pin.clock_scale = 1.0;
    if (named) {
        // A named pin carries up to 300 bytes of name; an unnamed one takes the default name.
        Blob(io, pin.name, 300);
    } else {
        pin.name = kDefault.name;
    }
    List(io, pin.accepts, 4, WalkRange<IO>);
    List(io, pin.rules, kMaxRules, WalkRule<IO>);
    Pick(io, pin.fail_writes_after, kWriteCounts);
    Pick(io, pin.write_error, kErrors);
    Pick(io, pin.unplug_after_writes, kWriteCounts);
    Pick(io, pin.in_use_elsewhere, kInstances);
    Pick(io, pin.busy_error, kErrors);
    Pick(io, pin.removal_request_after_writes, kWriteCounts);
    // Neither record nor journal is walked, so each walk empties them, as SeedCase does.
    pin.record.clear();
    pin.journal.clear();
    if (cyclic) {
        WalkCyclic(io, pin);
    } else {
        // A packet pin takes the default WaveRT values, so no stale cyclic setting survives a walk
        // or comparison.
        pin.notifications = kDefault.notifications;
        pin.position_register = kDefault.position_register;
        pin.position_register_width = kDefault.position_register_width;
        pin.buffer_align = kDefault.buffer_align;
        pin.max_buffer = kDefault.max_buffer;
        pin.stop_reading_after = kDefault.stop_reading_after;
        pin.call_memory_barrier = kDefault.call_memory_barrier;
        pin.position_fault = kDefault.position_fault;
    }
}

// A device path: the standard one of its index, another device's (two
// devices may share one), any text, or a long one.
template <class IO>
void WalkPath(IO& io, std::string& path, size_t index) {
    // The mode offered is 2, the branch that walks the path as text, so any path, standard or not,
    // can be carried. Modes 0, 1 and 3 build a path from a device index.
    const uint8_t mode = static_cast<uint8_t>(Byte(io, 2) % 4);
    switch (mode) {
        case 0:
            path = StandardPath(index);
            break;
        case 1:
            path = StandardPath(Byte(io, 0) % kMaxDevices);
            break;
        case 2:
            Blob(io, path, 1024);
            break;
        default: {
            uint16_t length = 0;
            Number(io, length);
            const uint8_t fill = Byte(io, 'a');
            // The extra length wraps at 2048; for example, 5000 appends 904 copies of the fill
            // byte after the standard path.
            path = StandardPath(index) + std::string(length % 2048, static_cast<char>(fill));
            break;
        }
    }
}

template <class IO>
void WalkInterface(IO& io, sim::Interface& interface) {
    WalkGuid(io, interface.category);
    Pick(io, interface.flags, kInterfaceFlags);
    // An empty path offers mode 0, which keeps it empty; any other path offers mode 2, which
    // carries it as text.
    const uint8_t mode = static_cast<uint8_t>(Byte(io, interface.path.empty() ? 0 : 2) % 3);
    if (mode == 0) {
        interface.path.clear();
    } else if (mode == 1) {
        interface.path = StandardPath(Byte(io, 0) % kMaxDevices) + "\\alias";
    } else {
        Blob(io, interface.path, 1024);
    }
}

// No value, a plain name, any type and bytes, or a long run of one byte
// (past the largest value the plug-in reads).
template <class IO>
void WalkFriendlyName(IO& io, std::optional<sim::RegistryValue>& name, size_t index) {
    // A present name offers mode 2, which walks its type and bytes; an absent name offers mode 0.
    const uint8_t mode = static_cast<uint8_t>(Byte(io, name ? 2 : 0) % 4);
    if (mode == 0) {
        name.reset();
        return;
    }
    if (mode == 1) {
        name = sim::RegistryValue::Text("Fuzz Device " + std::to_string(index));
        return;
    }
    if (!name) name.emplace();
    Pick(io, name->type, kRegistryTypes);
    if (mode == 2) {
        Blob(io, name->data, 0xFFFF);
        return;
    }
    uint32_t length = 0;
    Number(io, length);
    const uint8_t fill = Byte(io, 0);
    // Wraps at 65600 bytes, so a length of 70000 gives 4400 bytes. At most 65599 bytes result,
    // slightly more than Blob's 0xFFFF cap allows.
    name->data.assign(length % ((1u << 16) + 64), fill);
}

template <class IO>
void WalkDevice(IO& io, sim::Device& device, size_t index) {
    static const sim::Device kDefault;
    WalkPath(io, device.path, index);
    Flags(io, {{&device.present, true},
               {&device.key_opens, true},
               {&device.pending_properties, false},
               {&device.pending_completes_at_once, false}});
    Pick(io, device.open_error, kErrors);
    ListOrDefault(io, device.interfaces, kDefault.interfaces, 4, WalkInterface<IO>, SameInterface);
    WalkFriendlyName(io, device.friendly_name, index);
    List(io, device.nodes, 8, WalkGuid<IO>);
    List(io, device.rules, kMaxRules, WalkRule<IO>);
    // Pins: 0 keeps a standard render device's sink and bridge pins.
    uint8_t pins = Byte(io, static_cast<uint8_t>(std::min(device.pins.size(), kMaxPins) + 1));
    if (pins == 0) {
        // Only the pins come from the render device; the rest of this device keeps what was walked
        // above, and no pin bytes follow.
        device.pins = sim::RenderDevice("", "").pins;
        return;
    }
    const size_t count = (pins - 1u) % (kMaxPins + 1);
    // Encoding keeps the existing pins so that they can be written. Other walks start each pin
    // from a fresh sim::Pin before walking it.
    if (IO::kEncoding) {
        device.pins.resize(count);
    } else {
        device.pins.assign(count, sim::Pin{});
    }
    for (sim::Pin& pin : device.pins) WalkPin(io, pin);
}

template <class IO>
void WalkOp(IO& io, Op& op) {
    const uint8_t kind = Byte(io, static_cast<uint8_t>(op.kind));
    // The modulo maps any byte to a valid kind.
    op.kind = static_cast<OpKind>(kind % static_cast<uint8_t>(OpKind::kCount));
    switch (op.kind) {
        case OpKind::Open:
            Pick(io, op.a, kRates);
            Pick(io, op.b, kHostChannels);
            Pick(io, op.c, kHostBits);
            break;
        case OpKind::Write:
            Pick(io, op.a, kWriteSizes);
            op.b = Byte(io, static_cast<uint8_t>(op.b));
            break;
        case OpKind::Fill:
            // Fill's first argument stays below 16; for example, 20 gives 4.
            op.a = Byte(io, static_cast<uint8_t>(op.a)) % 16;
            Pick(io, op.b, kWriteSizes);
            break;
        case OpKind::Query:
        case OpKind::Unplug:
        case OpKind::Plug:
            op.a = Byte(io, static_cast<uint8_t>(op.a));
            break;
        case OpKind::Wait: {
            // Mostly a few ms; sometimes long enough for a gapless output to
            // end itself (half a second after its ring ran dry).
            const uint8_t wait = Byte(io, static_cast<uint8_t>(op.a >= 50 ? 250 : op.a));
            op.a = wait >= 250 ? 600 : wait % 50;
            break;
        }
        case OpKind::Flush:
        case OpKind::SetPan:
            // These take a full number rather than a table choice.
            Number(io, op.a);
            break;
        case OpKind::SetVolume:
            Pick(io, op.a, kVolumes);
            break;
        // Kinds such as Pause, Resume, Close and Restart take no bytes beyond the kind byte.
        default:
            break;
    }
}

template <class IO>
void WalkCase(IO& io, Case& c) {
    Settings& s = c.settings;
    // Flags for both the plug-in settings and the machine's ksuser library, in one list.
    Flags(io, {{&s.gapless, false},
               {&s.logging, false},
               {&s.volume_enabled, false},
               {&s.logarithmic_volume, true},
               {&s.debug_trace, false},
               {&c.machine.ksuser_present, true},
               {&c.machine.ksuser_exports_create_pin, true},
               {&s.busy_host, false}});
    Pick(io, s.input_buffer_size, kInputSizes);
    Pick(io, s.output_buffer_size, kPacketSizes);
    Pick(io, s.output_buffer_cnt, kPacketCounts);
    Pick(io, s.output_device, kDeviceChoice);
    Pick(io, c.clock_step_ms, kClockSteps);
    // The buffer sizes are never raw: a ring of gigabytes is no driver's doing.
    auto known = [](int32_t value, const std::vector<int32_t>& table) {
        return std::find(table.begin(), table.end(), value) != table.end() ? value : table[0];
    };
    s.input_buffer_size = known(s.input_buffer_size, kInputSizes);
    s.output_buffer_size = known(s.output_buffer_size, kPacketSizes);
    s.output_buffer_cnt = known(s.output_buffer_cnt, kPacketCounts);
    // Steps above 1000 ms wrap; for example, 2500 becomes 500, while 1000 itself is kept.
    if (c.clock_step_ms > 1000) c.clock_step_ms %= 1000;

    std::vector<sim::Device>& devices = c.machine.devices;
    List(io, devices, kMaxDevices, [&devices](IO& each, sim::Device& device) {
        // The index is the device's position in devices, found from its address, so its standard
        // path and friendly name follow its slot.
        WalkDevice(each, device, static_cast<size_t>(&device - devices.data()));
    });

    // The script comes last in the bytes, after every device.
    List(io, c.script, kMaxOps, WalkOp<IO>);
}

}  // namespace

Case Decode(const uint8_t* data, size_t size) {
    Reader reader(data, size);
    Case c;
    WalkCase(reader, c);
    return c;
}

// The walk normalises the case and needs a non-const one: it nulls addresses, replaces unknown
// sizes and empties records. It therefore works on a copy, and the bytes describe the case as
// Decode would rebuild it.
std::vector<uint8_t> Encode(const Case& c) {
    Writer writer;
    Case copy = c;
    WalkCase(writer, copy);
    return writer.m_out;
}

// The same data, size and seed always give the same result, since all randomness comes from one
// minstd_rand seeded here.
std::vector<uint8_t> Mutate(const uint8_t* data, size_t size, uint32_t seed) {
    std::minstd_rand random(seed);
    Case c = Decode(data, size);
    // One to three changes are made.
    for (uint32_t changes = 1 + random() % 3; changes > 0; --changes) {
        Case copy = c;
        // A counting pass over a throwaway copy finds how many mutation sites the case has now. It
        // is redone for each change, since an earlier change can add or remove list entries.
        Mutator counter(random, SIZE_MAX);
        WalkCase(counter, copy);
        // The second pass changes the site chosen by random() % Sites() in c itself.
        Mutator mutator(random, random() % counter.Sites());
        WalkCase(mutator, c);
    }
    return Encode(c);
}

// Copies the machine and then applies what a walk would: empty records and journals, no RealTime
// clock and a clock scale of 1. The script number chooses one of five scripts, and any number not
// listed gives the unplug script.
Case SeedCase(const sim::Machine& machine, int script, int device) {
    Case c;
    c.machine = machine;
    c.settings.output_device = device;
    for (sim::Device& device : c.machine.devices) {
        for (sim::Pin& pin : device.pins) {
            pin.record.clear();
            pin.journal.clear();
            if (pin.clock == sim::Clock::RealTime) pin.clock = sim::Clock::Virtual;
            pin.clock_scale = 1.0;
        }
    }
    // 5 is an entry of kClockSteps.
    c.clock_step_ms = 5;
    // Unnamed arguments default to 0; the fourth fills the op's fourth field.
    auto op = [&c](OpKind kind, int32_t a = 0, int32_t b = 0, int32_t d = 0) { c.script.push_back({kind, a, b, d}); };
    switch (script) {
        case 0:  // a track with a pause in it
            op(OpKind::Open, 44100, 2, 16);
            // The 6 stays below Fill's bound of 16, and 4096 is an entry of kWriteSizes.
            op(OpKind::Fill, 6, 4096);
            op(OpKind::Pause);
            op(OpKind::Query, 0);
            op(OpKind::Resume);
            op(OpKind::Fill, 4, 4096);
            op(OpKind::Close);
            break;
        case 1:  // 24-bit, then 32-bit
            op(OpKind::Open, 48000, 2, 24);
            op(OpKind::Fill, 8, 6000);
            op(OpKind::Write, 7, 1);
            op(OpKind::Close);
            op(OpKind::Open, 96000, 2, 32);
            op(OpKind::Fill, 4, 8192);
            op(OpKind::Close);
            break;
        case 2:  // gapless tracks, then another format
            c.settings.gapless = true;
            op(OpKind::Open, 44100, 2, 16);
            op(OpKind::Fill, 4, 4096);
            op(OpKind::Close);
            op(OpKind::Open, 44100, 2, 16);
            op(OpKind::Fill, 4, 4096);
            op(OpKind::Close);
            op(OpKind::Open, 48000, 1, 8);
            op(OpKind::Fill, 2, 4096);
            op(OpKind::Close);
            break;
        // The labels of a switch must differ, so kStallScript cannot be 0, 1 or 2.
        case kStallScript:  // a host that stalls mid-track, then a gapless output that ends itself
            c.settings.gapless = true;
            op(OpKind::Open, 44100, 2, 16);
            op(OpKind::Fill, 4, 4096);
            op(OpKind::Wait, 40);
            op(OpKind::Fill, 4, 4096);
            op(OpKind::Close);
            // Encodes as the 250 mode, which decodes back to 600 ms.
            op(OpKind::Wait, 600);
            op(OpKind::Open, 44100, 2, 16);
            op(OpKind::Fill, 2, 4096);
            op(OpKind::Close);
            break;
        default:  // the device goes away and comes back
            c.settings.logging = true;
            op(OpKind::Open, 44100, 2, 16);
            // Write's second argument is walked as one byte, and 2 fits.
            op(OpKind::Write, 4096, 2);
            op(OpKind::Unplug, 0);
            op(OpKind::Fill, 3, 4096);
            op(OpKind::Close);
            op(OpKind::Plug, 0);
            op(OpKind::Open, 44100, 2, 16);
            op(OpKind::Fill, 2, 4096);
            op(OpKind::Restart);
            op(OpKind::Close);
            break;
    }
    return c;
}

}  // namespace fuzz
