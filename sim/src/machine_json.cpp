// Machine descriptions in JSON (format in the README, "Simulated machines").
// Every element is checked: an unknown key or a value of the wrong kind is
// refused with the path of the element, e.g.
// "devices[1].pins[0].ranges[0].max_bits: expected a number".
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <utility>

#include "machine_state.h"

namespace {

using nlohmann::json;
using sim::Clock;
using sim::DataRange;
using sim::Device;
using sim::Identifier;
using sim::Interface;
using sim::LoopbackImpair;
using sim::Machine;
using sim::Pin;
using sim::PositionFault;
using sim::PropertyRule;
using sim::RegistryValue;
using sim::Streaming;

// Thrown with the whole message; caught by ParseMachine.
struct Refusal {
    // Holds the element path and the reason already joined, so the catch in ParseMachine only has
    // to flatten it to one line.
    std::string message;
};

[[noreturn]] void Refuse(const std::string& path, const std::string& what) {
    // An empty path means the top-level object, so its errors read like "top level: expected an
    // object".
    throw Refusal{(path.empty() ? std::string("top level") : path) + ": " + what};
}

std::string Member(const std::string& path, const std::string& key) {
    // Builds dotted paths: Member("", "devices") is "devices", Member("devices[1]", "pins") is
    // "devices[1].pins".
    return path.empty() ? key : path + "." + key;
}
std::string Element(const std::string& path, size_t index) {
    // Element("devices[1].pins", 0) gives "devices[1].pins[0]".
    return path + "[" + std::to_string(index) + "]";
}

template <class T>
struct Named {
    const char* name;
    T value;
};

// An object being read: its type and its keys are checked up front.
class ObjectReader {
public:
    // Every key is checked against the allowed list before any value is read, so an unknown key is
    // refused even if a required key is also missing elsewhere in the object.
    ObjectReader(const json& value, std::string path, std::initializer_list<const char*> keys)
        : value_(value), path_(std::move(path)) {
        // A non-object is refused with the element's own path, e.g. "devices[0]: expected an
        // object".
        if (!value.is_object()) Refuse(path_, "expected an object");
        for (const auto& item : value.items()) {
            bool known = false;
            for (const char* key : keys) known = known || item.key() == key;
            if (!known) Refuse(Member(path_, item.key()), "unknown key");
        }
    }
    const json* Find(const char* key) const {
        const auto it = value_.find(key);
        return it == value_.end() ? nullptr : &*it;
    }
    // A missing required key is reported at the key's path, e.g. "devices[0].path: missing".
    const json& Require(const char* key) const {
        const json* found = Find(key);
        if (found == nullptr) Refuse(Member(path_, key), "missing");
        return *found;
    }
    std::string Path(const char* key) const { return Member(path_, key); }
    const std::string& path() const { return path_; }

private:
    // Held by reference: a reader must not outlive the json it was given, which holds here since
    // every reader is a local of the function reading that element.
    const json& value_;
    const std::string path_;
};

bool ReadBool(const json& value, const std::string& path) {
    if (!value.is_boolean()) Refuse(path, "expected true or false");
    return value.get<bool>();
}

ULONG ReadUlong(const json& value, const std::string& path) {
    if (!value.is_number()) Refuse(path, "expected a number");
    // Floats are refused even when whole, so 3.0 fails where 3 passes.
    if (value.is_number_float()) Refuse(path, "expected a whole number");
    // Negative integers are not unsigned in the parser's model, so -1 falls through to the range
    // refusal, as does 4294967296.
    if (value.is_number_unsigned() && value.get<uint64_t>() <= 0xFFFFFFFFull) {
        return static_cast<ULONG>(value.get<uint64_t>());
    }
    // Refuse never returns, so no return statement is needed after it.
    Refuse(path, "out of range (0 to 4294967295)");
}

// A count of bytes, or -1 for never.
int64_t ReadByteCount(const json& value, const std::string& path) {
    // Accepts signed and unsigned integers but no floats; -1 is the "never" value, and -2 or
    // anything below is refused.
    if (!value.is_number_integer()) Refuse(path, "expected a whole number");
    // Unsigned values above the int64_t maximum are refused before get<int64_t>, which could not
    // hold them.
    if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t{std::numeric_limits<int64_t>::max()}) {
        Refuse(path, "out of range (-1 and up)");
    }
    const int64_t count = value.get<int64_t>();
    if (count < -1) Refuse(path, "out of range (-1 and up)");
    return count;
}

// A count of writes, or -1 for never.
int ReadCount(const json& value, const std::string& path) {
    if (!value.is_number_integer()) Refuse(path, "expected a whole number");
    const int64_t count = value.get<int64_t>();
    // The accepted range is -1 to the int maximum; both ends share the "-1 and up" message.
    if (count < -1 || count > std::numeric_limits<int>::max()) Refuse(path, "out of range (-1 and up)");
    return static_cast<int>(count);
}

std::string ReadString(const json& value, const std::string& path) {
    if (!value.is_string()) Refuse(path, "expected a string");
    return value.get<std::string>();
}

// A number, or one of `names`.
template <class T, size_t N>
ULONG ReadNamed(const json& value, const std::string& path, const Named<T> (&names)[N]) {
    // Names are matched exactly and case-sensitively; an unknown one is refused with the text
    // quoted, e.g. "unknown name \"ERROR_Busy\"".
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        for (const auto& named : names) {
            if (text == named.name) return static_cast<ULONG>(named.value);
        }
        Refuse(path, "unknown name \"" + text + "\"");
    }
    // Anything that is neither text nor a number, such as true or an object, gets this message;
    // numbers then pass through ReadUlong's checks.
    if (!value.is_number()) Refuse(path, "expected a number or a name");
    return ReadUlong(value, path);
}

// Several names may share a value, such as "PCM" and the full subtype name; ReadGuid tries these
// names before parsing the text as a GUID.
const Named<GUID> kGuids[] = {
    {"KSCATEGORY_AUDIO", KSCATEGORY_AUDIO},
    {"KSCATEGORY_RENDER", KSCATEGORY_RENDER},
    {"KSCATEGORY_CAPTURE", KSCATEGORY_CAPTURE},
    {"KSPROPSETID_Pin", KSPROPSETID_Pin},
    {"KSPROPSETID_Connection", KSPROPSETID_Connection},
    {"KSPROPSETID_Topology", KSPROPSETID_Topology},
    {"KSINTERFACESETID_Standard", KSINTERFACESETID_Standard},
    {"KSMEDIUMSETID_Standard", KSMEDIUMSETID_Standard},
    {"KSDATAFORMAT_TYPE_AUDIO", KSDATAFORMAT_TYPE_AUDIO},
    {"KSDATAFORMAT_SUBTYPE_WAVEFORMATEX", KSDATAFORMAT_SUBTYPE_WAVEFORMATEX},
    {"KSDATAFORMAT_SUBTYPE_PCM", KSDATAFORMAT_SUBTYPE_PCM},
    {"PCM", KSDATAFORMAT_SUBTYPE_PCM},
    {"KSDATAFORMAT_SUBTYPE_IEEE_FLOAT", KSDATAFORMAT_SUBTYPE_IEEE_FLOAT},
    {"IEEE_FLOAT", KSDATAFORMAT_SUBTYPE_IEEE_FLOAT},
    {"KSDATAFORMAT_SPECIFIER_WAVEFORMATEX", KSDATAFORMAT_SPECIFIER_WAVEFORMATEX},
    {"KSDATAFORMAT_SPECIFIER_DSOUND", KSDATAFORMAT_SPECIFIER_DSOUND},
    {"KSNODETYPE_SPEAKER", KSNODETYPE_SPEAKER},
    {"KSCATEGORY_REALTIME", KSCATEGORY_REALTIME},
    {"KSPROPSETID_RtAudio", KSPROPSETID_RtAudio},
    {"KSPROPSETID_Audio", KSPROPSETID_Audio},
    // The wildcards of data ranges are all the null GUID.
    {"GUID_NULL", GUID{}},
    {"KSDATAFORMAT_TYPE_WILDCARD", GUID{}},
    {"KSDATAFORMAT_SUBTYPE_WILDCARD", GUID{}},
    {"KSDATAFORMAT_SPECIFIER_WILDCARD", GUID{}},
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // -1 marks a character that is not a hexadecimal digit; callers test for a negative result.
    return -1;
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", braces optional.
bool ParseGuidText(std::string text, GUID* guid) {
    // Braces are stripped only when both are present around 36 characters; a single brace leaves
    // the length wrong and the text is refused.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36) return false;
    uint8_t bytes[16];
    size_t n = 0;
    for (size_t i = 0; i < text.size();) {
        // Dashes must sit at indexes 8, 13, 18 and 23; the other 32 characters are read in pairs,
        // giving exactly 16 bytes.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return false;
            ++i;
            continue;
        }
        const int hi = HexDigit(text[i]);
        const int lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
        i += 2;
    }
    // The first three fields read as written in the text, most significant digit first: leading
    // digits "0000000A" give Data1 = 10; Data4 takes the last eight bytes in order.
    guid->Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
    guid->Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    guid->Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) guid->Data4[i] = bytes[8 + i];
    return true;
}

GUID ReadGuid(const json& value, const std::string& path) {
    if (!value.is_string()) Refuse(path, "expected a GUID (text)");
    const std::string text = value.get<std::string>();
    // A known name wins over parsing, so braced text and names never clash; names are
    // case-sensitive.
    for (const auto& named : kGuids) {
        if (text == named.name) return named.value;
    }
    GUID guid{};
    if (!ParseGuidText(text, &guid)) {
        Refuse(path, "\"" + text + "\" is neither a GUID like {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx} nor a known name");
    }
    return guid;
}

std::vector<uint8_t> ReadHex(const json& value, const std::string& path) {
    if (!value.is_string()) Refuse(path, "expected hex bytes as text, e.g. \"01 ff\"");
    const std::string text = value.get<std::string>();
    std::vector<uint8_t> bytes;
    int pending = -1;
    for (char c : text) {
        // Whitespace is skipped anywhere, even between the two digits of a byte: "0 1ff" gives the
        // bytes 01 and ff; empty text gives no bytes.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        const int digit = HexDigit(c);
        if (digit < 0) Refuse(path, std::string("'") + c + "' is not a hex digit");
        if (pending < 0) {
            pending = digit;
        } else {
            bytes.push_back(static_cast<uint8_t>(pending * 16 + digit));
            pending = -1;
        }
    }
    // A digit still pending at the end means half a byte, so "abc" is refused.
    if (pending >= 0) Refuse(path, "odd number of hex digits");
    return bytes;
}

// Only these names are known; any other error code is still accepted as a plain number by
// ReadNamed.
const Named<DWORD> kErrors[] = {
    {"ERROR_SUCCESS", ERROR_SUCCESS},
    {"ERROR_INVALID_FUNCTION", ERROR_INVALID_FUNCTION},
    {"ERROR_NOT_READY", ERROR_NOT_READY},
    {"ERROR_FILE_NOT_FOUND", ERROR_FILE_NOT_FOUND},
    {"ERROR_PATH_NOT_FOUND", ERROR_PATH_NOT_FOUND},
    {"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED},
    {"ERROR_INVALID_HANDLE", ERROR_INVALID_HANDLE},
    {"ERROR_NOT_ENOUGH_MEMORY", ERROR_NOT_ENOUGH_MEMORY},
    {"ERROR_GEN_FAILURE", ERROR_GEN_FAILURE},
    {"ERROR_NOT_SUPPORTED", ERROR_NOT_SUPPORTED},
    {"ERROR_INVALID_PARAMETER", ERROR_INVALID_PARAMETER},
    {"ERROR_INSUFFICIENT_BUFFER", ERROR_INSUFFICIENT_BUFFER},
    {"ERROR_MOD_NOT_FOUND", ERROR_MOD_NOT_FOUND},
    {"ERROR_PROC_NOT_FOUND", ERROR_PROC_NOT_FOUND},
    {"ERROR_BUSY", ERROR_BUSY},
    {"ERROR_MORE_DATA", ERROR_MORE_DATA},
    {"ERROR_NO_MORE_ITEMS", ERROR_NO_MORE_ITEMS},
    {"ERROR_OPERATION_ABORTED", ERROR_OPERATION_ABORTED},
    {"ERROR_CANCELLED", ERROR_CANCELLED},
    {"ERROR_IO_PENDING", ERROR_IO_PENDING},
    {"ERROR_DEVICE_NOT_CONNECTED", ERROR_DEVICE_NOT_CONNECTED},
    {"ERROR_DEVICE_REMOVED", ERROR_DEVICE_REMOVED},
    {"ERROR_NOT_FOUND", ERROR_NOT_FOUND},
    {"ERROR_NO_MATCH", ERROR_NO_MATCH},
    {"ERROR_SET_NOT_FOUND", ERROR_SET_NOT_FOUND},
    {"ERROR_INVALID_USER_BUFFER", ERROR_INVALID_USER_BUFFER},
    {"ERROR_NO_SUCH_DEVICE_INTERFACE", ERROR_NO_SUCH_DEVICE_INTERFACE},
};

const Named<ULONG> kPropertyIds[] = {
    {"KSPROPERTY_PIN_CINSTANCES", KSPROPERTY_PIN_CINSTANCES},
    {"KSPROPERTY_PIN_CTYPES", KSPROPERTY_PIN_CTYPES},
    {"KSPROPERTY_PIN_DATAFLOW", KSPROPERTY_PIN_DATAFLOW},
    {"KSPROPERTY_PIN_DATARANGES", KSPROPERTY_PIN_DATARANGES},
    {"KSPROPERTY_PIN_DATAINTERSECTION", KSPROPERTY_PIN_DATAINTERSECTION},
    {"KSPROPERTY_PIN_INTERFACES", KSPROPERTY_PIN_INTERFACES},
    {"KSPROPERTY_PIN_MEDIUMS", KSPROPERTY_PIN_MEDIUMS},
    {"KSPROPERTY_PIN_COMMUNICATION", KSPROPERTY_PIN_COMMUNICATION},
    {"KSPROPERTY_PIN_GLOBALCINSTANCES", KSPROPERTY_PIN_GLOBALCINSTANCES},
    {"KSPROPERTY_PIN_NECESSARYINSTANCES", KSPROPERTY_PIN_NECESSARYINSTANCES},
    {"KSPROPERTY_PIN_PHYSICALCONNECTION", KSPROPERTY_PIN_PHYSICALCONNECTION},
    {"KSPROPERTY_PIN_CATEGORY", KSPROPERTY_PIN_CATEGORY},
    {"KSPROPERTY_PIN_NAME", KSPROPERTY_PIN_NAME},
    {"KSPROPERTY_CONNECTION_STATE", KSPROPERTY_CONNECTION_STATE},
    {"KSPROPERTY_TOPOLOGY_CATEGORIES", KSPROPERTY_TOPOLOGY_CATEGORIES},
    {"KSPROPERTY_TOPOLOGY_NODES", KSPROPERTY_TOPOLOGY_NODES},
    {"KSPROPERTY_TOPOLOGY_CONNECTIONS", KSPROPERTY_TOPOLOGY_CONNECTIONS},
    {"KSPROPERTY_TOPOLOGY_NAME", KSPROPERTY_TOPOLOGY_NAME},
    {"KSPROPERTY_RTAUDIO_BUFFER", KSPROPERTY_RTAUDIO_BUFFER},
    {"KSPROPERTY_RTAUDIO_HWLATENCY", KSPROPERTY_RTAUDIO_HWLATENCY},
    {"KSPROPERTY_RTAUDIO_POSITIONREGISTER", KSPROPERTY_RTAUDIO_POSITIONREGISTER},
    {"KSPROPERTY_RTAUDIO_CLOCKREGISTER", KSPROPERTY_RTAUDIO_CLOCKREGISTER},
    {"KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION", KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION},
    {"KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT", KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT},
    {"KSPROPERTY_RTAUDIO_UNREGISTER_NOTIFICATION_EVENT", KSPROPERTY_RTAUDIO_UNREGISTER_NOTIFICATION_EVENT},
    {"KSPROPERTY_RTAUDIO_QUERY_NOTIFICATION_SUPPORT", KSPROPERTY_RTAUDIO_QUERY_NOTIFICATION_SUPPORT},
    {"KSPROPERTY_RTAUDIO_PACKETCOUNT", KSPROPERTY_RTAUDIO_PACKETCOUNT},
    {"KSPROPERTY_RTAUDIO_PRESENTATION_POSITION", KSPROPERTY_RTAUDIO_PRESENTATION_POSITION},
    {"KSPROPERTY_RTAUDIO_GETREADPACKET", KSPROPERTY_RTAUDIO_GETREADPACKET},
    {"KSPROPERTY_RTAUDIO_SETWRITEPACKET", KSPROPERTY_RTAUDIO_SETWRITEPACKET},
    {"KSPROPERTY_AUDIO_POSITION", KSPROPERTY_AUDIO_POSITION},
};

// Names for the registry value types accepted by ReadRegistryValue's "type" key.
const Named<DWORD> kRegistryTypes[] = {
    {"REG_NONE", REG_NONE},     {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ},
    {"REG_BINARY", REG_BINARY}, {"REG_DWORD", REG_DWORD}, {"REG_MULTI_SZ", REG_MULTI_SZ},
};

const Named<DWORD> kInterfaceFlags[] = {
    {"SPINT_ACTIVE", SPINT_ACTIVE},
    {"SPINT_DEFAULT", SPINT_DEFAULT},
    {"SPINT_REMOVED", SPINT_REMOVED},
};

// Both the short and the full names are accepted, each pair giving the same value.
const Named<KSPIN_COMMUNICATION> kCommunications[] = {
    {"NONE", KSPIN_COMMUNICATION_NONE},
    {"SINK", KSPIN_COMMUNICATION_SINK},
    {"SOURCE", KSPIN_COMMUNICATION_SOURCE},
    {"BOTH", KSPIN_COMMUNICATION_BOTH},
    {"BRIDGE", KSPIN_COMMUNICATION_BRIDGE},
    {"KSPIN_COMMUNICATION_NONE", KSPIN_COMMUNICATION_NONE},
    {"KSPIN_COMMUNICATION_SINK", KSPIN_COMMUNICATION_SINK},
    {"KSPIN_COMMUNICATION_SOURCE", KSPIN_COMMUNICATION_SOURCE},
    {"KSPIN_COMMUNICATION_BOTH", KSPIN_COMMUNICATION_BOTH},
    {"KSPIN_COMMUNICATION_BRIDGE", KSPIN_COMMUNICATION_BRIDGE},
};

const Named<KSPIN_DATAFLOW> kDataflows[] = {
    {"IN", KSPIN_DATAFLOW_IN},
    {"OUT", KSPIN_DATAFLOW_OUT},
    {"KSPIN_DATAFLOW_IN", KSPIN_DATAFLOW_IN},
    {"KSPIN_DATAFLOW_OUT", KSPIN_DATAFLOW_OUT},
};

// Unlike the tables above, these names are lower-case words and are read only by ReadWord, which
// refuses plain numbers.
const Named<Clock> kClocks[] = {
    {"immediate", Clock::Immediate},
    {"real_time", Clock::RealTime},
    {"virtual", Clock::Virtual},
};

const Named<Streaming> kStreamings[] = {
    {"packets", Streaming::Packets},
    {"cyclic", Streaming::Cyclic},
};

const Named<PositionFault> kPositionFaults[] = {
    {"none", PositionFault::None},
    {"beyond_buffer", PositionFault::BeyondBuffer},
    {"backwards", PositionFault::Backwards},
};

// One of `names`, written as text.
template <class T, size_t N>
T ReadWord(const json& value, const std::string& path, const Named<T> (&names)[N], const char* expected) {
    // Only text is accepted, so a number is refused with the caller's list of choices, e.g.
    // "expected \"packets\" or \"cyclic\"".
    if (!value.is_string()) Refuse(path, std::string("expected ") + expected);
    return static_cast<T>(ReadNamed(value, path, names));
}

// A number, one flag name, or a list of flag names.
DWORD ReadFlags(const json& value, const std::string& path) {
    // A single value goes through ReadNamed, so it may be any number or one flag name; only list
    // elements must be names.
    if (!value.is_array()) return ReadNamed(value, path, kInterfaceFlags);
    DWORD flags = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const std::string element = Element(path, i);
        if (!value[i].is_string()) Refuse(element, "expected a flag name");
        // Names in a list are ORed together; an empty list gives 0, and a repeated name changes
        // nothing.
        flags |= ReadNamed(value[i], element, kInterfaceFlags);
    }
    return flags;
}

template <class T, class ReadOne>
std::vector<T> ReadArray(const json& value, const std::string& path, ReadOne read_one) {
    if (!value.is_array()) Refuse(path, "expected a list");
    std::vector<T> items;
    // Each element is read with its own indexed path; the first refusal ends the whole read.
    for (size_t i = 0; i < value.size(); ++i) items.push_back(read_one(value[i], Element(path, i)));
    return items;
}

// UTF-8 (already checked by the JSON parser) to UTF-16.
std::u16string ToUtf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        uint32_t code = c;
        size_t extra = 0;
        if (c >= 0xF0) {
            code = c & 0x07u;
            extra = 3;
        } else if (c >= 0xE0) {
            code = c & 0x0Fu;
            extra = 2;
        } else if (c >= 0xC0) {
            code = c & 0x1Fu;
            extra = 1;
        }
        // The bound on i + k stops the loop at the end of the text rather than reading past it.
        for (size_t k = 1; k <= extra && i + k < text.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        }
        i += 1 + extra;
        // Code points above the 16-bit range become a surrogate pair: U+1F600 minus 0x10000 is
        // 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

Identifier ReadIdentifier(const json& value, const std::string& path) {
    const ObjectReader object(value, path, {"set", "id", "flags"});
    Identifier identifier;
    // The set is required; id and flags keep the Identifier defaults when absent.
    identifier.set = ReadGuid(object.Require("set"), object.Path("set"));
    if (const json* id = object.Find("id")) identifier.id = ReadUlong(*id, object.Path("id"));
    if (const json* flags = object.Find("flags")) identifier.flags = ReadUlong(*flags, object.Path("flags"));
    return identifier;
}

DataRange ReadRange(const json& value, const std::string& path) {
    const ObjectReader object(value, path,
                              {"major", "sub", "specifier", "max_channels", "min_bits", "max_bits", "min_rate",
                               "max_rate", "format_size", "bytes_written"});
    DataRange range;
    if (const json* v = object.Find("major")) range.major = ReadGuid(*v, object.Path("major"));
    if (const json* v = object.Find("sub")) range.sub = ReadGuid(*v, object.Path("sub"));
    if (const json* v = object.Find("specifier")) range.specifier = ReadGuid(*v, object.Path("specifier"));
    // Each present key writes through its pointer; absent keys keep the DataRange defaults.
    const std::pair<const char*, ULONG*> numbers[] = {
        {"max_channels", &range.max_channels}, {"min_bits", &range.min_bits},
        {"max_bits", &range.max_bits},         {"min_rate", &range.min_rate},
        {"max_rate", &range.max_rate},         {"format_size", &range.format_size},
        {"bytes_written", &range.bytes_written},
    };
    for (const auto& number : numbers) {
        if (const json* v = object.Find(number.first)) *number.second = ReadUlong(*v, object.Path(number.first));
    }
    return range;
}

PropertyRule ReadRule(const json& value, const std::string& path) {
    const ObjectReader object(value, path,
                              {"set", "id", "fail_error", "fail_reads_only", "size_answer", "bytes", "claim_count",
                               "claim_size", "never_complete"});
    PropertyRule rule;
    // Both set and id are required, so a rule always names one property; id may be a name from
    // kPropertyIds or a plain number.
    rule.set = ReadGuid(object.Require("set"), object.Path("set"));
    rule.id = ReadNamed(object.Require("id"), object.Path("id"), kPropertyIds);
    // Values left out keep the PropertyRule defaults.
    if (const json* v = object.Find("fail_error")) rule.fail_error = ReadNamed(*v, object.Path("fail_error"), kErrors);
    if (const json* v = object.Find("fail_reads_only")) rule.fail_reads_only = ReadBool(*v, object.Path("fail_reads_only"));
    if (const json* v = object.Find("size_answer")) rule.size_answer = ReadUlong(*v, object.Path("size_answer"));
    if (const json* v = object.Find("bytes")) rule.bytes = ReadHex(*v, object.Path("bytes"));
    if (const json* v = object.Find("claim_count")) rule.claim_count = ReadUlong(*v, object.Path("claim_count"));
    if (const json* v = object.Find("claim_size")) rule.claim_size = ReadUlong(*v, object.Path("claim_size"));
    if (const json* v = object.Find("never_complete")) rule.never_complete = ReadBool(*v, object.Path("never_complete"));
    return rule;
}

// A whole number above 0.
ULONG ReadPositive(const json& value, const std::string& path) {
    const ULONG number = ReadUlong(value, path);
    // Zero passes ReadUlong, so it is refused here with its own message.
    if (number == 0) Refuse(path, "must be greater than 0");
    return number;
}

LoopbackImpair ReadImpair(const json& value, const std::string& path) {
    const ObjectReader object(value, path,
                              {"gain", "clear_low_bits", "swap_channels", "drop_every", "insert_every", "resample_to"});
    LoopbackImpair impair;
    if (const json* v = object.Find("gain")) {
        // Any finite number is accepted as gain, zero and negative ones included; integers are
        // read as doubles.
        if (!v->is_number() || !std::isfinite(v->get<double>())) Refuse(object.Path("gain"), "expected a number");
        impair.gain = v->get<double>();
    }
    if (const json* v = object.Find("clear_low_bits")) {
        impair.clear_low_bits = ReadUlong(*v, object.Path("clear_low_bits"));
        // Values from 0 to 32 pass; 33 is refused here after ReadUlong has accepted it.
        if (impair.clear_low_bits > 32) Refuse(object.Path("clear_low_bits"), "out of range (0 to 32)");
    }
    if (const json* v = object.Find("swap_channels")) impair.swap_channels = ReadBool(*v, object.Path("swap_channels"));
    if (const json* v = object.Find("drop_every")) impair.drop_every = ReadPositive(*v, object.Path("drop_every"));
    if (const json* v = object.Find("insert_every")) impair.insert_every = ReadPositive(*v, object.Path("insert_every"));
    if (const json* v = object.Find("resample_to")) impair.resample_to = ReadPositive(*v, object.Path("resample_to"));
    return impair;
}

// Keys are applied in the order of this code, not of the file, so the streaming default and the
// loopback check below always see the communication, dataflow and interfaces read first.
Pin ReadPin(const json& value, const std::string& path) {
    const ObjectReader object(
        value, path,
        {"communication", "dataflow", "interfaces", "mediums", "ranges", "possible_instances",
         "global_possible_instances", "category", "name", "accepts", "accepts_extensible", "accepts_plain", "clock",
         "clock_scale", "rules", "fail_writes_after", "write_error", "never_complete_writes",
         "writes_complete_at_once", "unplug_after_writes", "record", "journal", "streaming", "notifications", "notifications_signalled",
         "position_register", "position_register_width", "buffer_align", "max_buffer", "stop_reading_after",
         "call_memory_barrier", "position_fault", "in_use_elsewhere", "busy_error", "removal_request_after_writes",
         "loopback_from", "loopback_impair"});
    Pin pin;
    if (const json* v = object.Find("communication")) {
        // Short names, full names and plain numbers are all accepted for communication.
        pin.communication = static_cast<KSPIN_COMMUNICATION>(ReadNamed(*v, object.Path("communication"), kCommunications));
    }
    if (const json* v = object.Find("dataflow")) {
        pin.dataflow = static_cast<KSPIN_DATAFLOW>(ReadNamed(*v, object.Path("dataflow"), kDataflows));
    }
    if (const json* v = object.Find("interfaces")) {
        pin.interfaces = ReadArray<Identifier>(*v, object.Path("interfaces"), ReadIdentifier);
    }
    if (const json* v = object.Find("mediums")) {
        pin.mediums = ReadArray<Identifier>(*v, object.Path("mediums"), ReadIdentifier);
    }
    if (const json* v = object.Find("ranges")) pin.ranges = ReadArray<DataRange>(*v, object.Path("ranges"), ReadRange);
    if (const json* v = object.Find("possible_instances")) {
        pin.possible_instances = ReadUlong(*v, object.Path("possible_instances"));
    }
    if (const json* v = object.Find("global_possible_instances")) {
        pin.global_possible_instances = ReadUlong(*v, object.Path("global_possible_instances"));
    }
    if (const json* v = object.Find("category")) pin.category = ReadGuid(*v, object.Path("category"));
    // The name is stored as UTF-16 after the parser's UTF-8 check.
    if (const json* v = object.Find("name")) pin.name = ToUtf16(ReadString(*v, object.Path("name")));
    if (const json* v = object.Find("accepts")) pin.accepts = ReadArray<DataRange>(*v, object.Path("accepts"), ReadRange);
    if (const json* v = object.Find("accepts_extensible")) {
        pin.accepts_extensible = ReadBool(*v, object.Path("accepts_extensible"));
    }
    if (const json* v = object.Find("accepts_plain")) pin.accepts_plain = ReadBool(*v, object.Path("accepts_plain"));
    if (const json* v = object.Find("clock")) {
        pin.clock = ReadWord(*v, object.Path("clock"), kClocks, "\"immediate\", \"real_time\" or \"virtual\"");
    }
    if (const json* v = object.Find("clock_scale")) {
        if (!v->is_number()) Refuse(object.Path("clock_scale"), "expected a number");
        pin.clock_scale = v->get<double>();
        // The negated test also refuses NaN, and isfinite refuses infinity, so only finite values
        // above 0 pass.
        if (!(pin.clock_scale > 0) || !std::isfinite(pin.clock_scale)) {
            Refuse(object.Path("clock_scale"), "must be greater than 0");
        }
    }
    if (const json* v = object.Find("rules")) pin.rules = ReadArray<PropertyRule>(*v, object.Path("rules"), ReadRule);
    if (const json* v = object.Find("fail_writes_after")) {
        // -1 means never, as for the other write counts.
        pin.fail_writes_after = ReadCount(*v, object.Path("fail_writes_after"));
    }
    if (const json* v = object.Find("write_error")) pin.write_error = ReadNamed(*v, object.Path("write_error"), kErrors);
    if (const json* v = object.Find("never_complete_writes")) {
        pin.never_complete_writes = ReadBool(*v, object.Path("never_complete_writes"));
    }
    if (const json* v = object.Find("writes_complete_at_once")) {
        pin.writes_complete_at_once = ReadBool(*v, object.Path("writes_complete_at_once"));
    }
    if (const json* v = object.Find("unplug_after_writes")) {
        pin.unplug_after_writes = ReadCount(*v, object.Path("unplug_after_writes"));
    }
    if (const json* v = object.Find("in_use_elsewhere")) {
        pin.in_use_elsewhere = ReadUlong(*v, object.Path("in_use_elsewhere"));
    }
    if (const json* v = object.Find("busy_error")) pin.busy_error = ReadNamed(*v, object.Path("busy_error"), kErrors);
    if (const json* v = object.Find("removal_request_after_writes")) {
        pin.removal_request_after_writes = ReadCount(*v, object.Path("removal_request_after_writes"));
    }
    if (const json* v = object.Find("record")) pin.record = ReadString(*v, object.Path("record"));
    if (const json* v = object.Find("journal")) pin.journal = ReadString(*v, object.Path("journal"));
    if (const json* v = object.Find("streaming")) {
        pin.streaming = ReadWord(*v, object.Path("streaming"), kStreamings, "\"packets\" or \"cyclic\"");
        // A WaveRT pin offers looped streaming only, unless told otherwise.
        if (pin.streaming == Streaming::Cyclic && object.Find("interfaces") == nullptr) {
            pin.interfaces = {{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING, 0}};
        }
    }
    // Boolean keys handled alike: each present key is checked and written through its pointer.
    const std::pair<const char*, bool*> flags[] = {
        {"notifications", &pin.notifications},
        {"notifications_signalled", &pin.notifications_signalled},
        {"position_register", &pin.position_register},
        {"call_memory_barrier", &pin.call_memory_barrier},
    };
    for (const auto& flag : flags) {
        if (const json* v = object.Find(flag.first)) *flag.second = ReadBool(*v, object.Path(flag.first));
    }
    if (const json* v = object.Find("position_register_width")) {
        pin.position_register_width = ReadUlong(*v, object.Path("position_register_width"));
        // Any width other than 32 or 64, 0 included, is refused.
        if (pin.position_register_width != 32 && pin.position_register_width != 64) {
            Refuse(object.Path("position_register_width"), "must be 32 or 64");
        }
    }
    if (const json* v = object.Find("buffer_align")) {
        pin.buffer_align = ReadUlong(*v, object.Path("buffer_align"));
        // Zero is refused here, since ReadUlong lets it through.
        if (pin.buffer_align == 0) Refuse(object.Path("buffer_align"), "must be greater than 0");
    }
    if (const json* v = object.Find("max_buffer")) pin.max_buffer = ReadUlong(*v, object.Path("max_buffer"));
    if (const json* v = object.Find("stop_reading_after")) {
        pin.stop_reading_after = ReadByteCount(*v, object.Path("stop_reading_after"));
    }
    if (const json* v = object.Find("position_fault")) {
        pin.position_fault = ReadWord(*v, object.Path("position_fault"), kPositionFaults,
                                      "\"none\", \"beyond_buffer\" or \"backwards\"");
    }
    if (const json* v = object.Find("loopback_from")) {
        pin.loopback_from = ReadString(*v, object.Path("loopback_from"));
        // Checked against the communication and dataflow read above, defaults included; whether a
        // render device exists at that path is checked later, in ReadMachine, once every device is
        // read.
        if (!sim::detail::IsCapturePin(pin)) {
            Refuse(object.Path("loopback_from"), "only a capture pin (a SINK whose dataflow is OUT) has a loopback");
        }
    }
    if (const json* v = object.Find("loopback_impair")) {
        pin.loopback_impair = ReadImpair(*v, object.Path("loopback_impair"));
    }
    return pin;
}

Interface ReadInterface(const json& value, const std::string& path) {
    // category is required; path, when given, is an alias by which DeviceNamed and RenderDeviceAt
    // also find the device.
    const ObjectReader object(value, path, {"category", "flags", "path"});
    Interface interface;
    interface.category = ReadGuid(object.Require("category"), object.Path("category"));
    if (const json* v = object.Find("flags")) interface.flags = ReadFlags(*v, object.Path("flags"));
    if (const json* v = object.Find("path")) interface.path = ReadString(*v, object.Path("path"));
    return interface;
}

// Text (a REG_SZ with its terminator), null (no value), or an object with a
// type and exactly the stored bytes, as "hex" or as "text" (no terminator added).
std::optional<RegistryValue> ReadRegistryValue(const json& value, const std::string& path) {
    // JSON null gives no value at all, unlike an empty string, which stores just the terminator.
    if (value.is_null()) return std::nullopt;
    // Plain text gets a terminating zero through RegistryValue::Text, while "text" inside an
    // object stores exactly its bytes: {"type": "REG_SZ", "text": "ab"} stores two bytes.
    if (value.is_string()) return RegistryValue::Text(value.get<std::string>());
    if (!value.is_object()) Refuse(path, "expected text, null or an object with \"type\" and \"hex\" or \"text\"");
    // Built only after the object test, so a non-object gets the fuller message above rather than
    // "expected an object".
    const ObjectReader object(value, path, {"type", "hex", "text"});
    RegistryValue stored;
    stored.type = ReadNamed(object.Require("type"), object.Path("type"), kRegistryTypes);
    const json* hex = object.Find("hex");
    const json* text = object.Find("text");
    // Giving both hex and text, or neither, is refused at the value's own path.
    if ((hex == nullptr) == (text == nullptr)) Refuse(path, "needs exactly one of \"hex\" and \"text\"");
    if (hex != nullptr) {
        stored.data = ReadHex(*hex, object.Path("hex"));
    } else {
        const std::string bytes = ReadString(*text, object.Path("text"));
        stored.data.assign(bytes.begin(), bytes.end());
    }
    return stored;
}

Device ReadDevice(const json& value, const std::string& path) {
    const ObjectReader object(value, path,
                              {"path", "interfaces", "present", "friendly_name", "key_opens", "open_error",
                               "pending_properties", "pending_completes_at_once", "pins", "nodes", "rules"});
    Device device;
    // path is required and must be non-empty, since DeviceNamed and RenderDeviceAt match devices
    // by it.
    device.path = ReadString(object.Require("path"), object.Path("path"));
    if (device.path.empty()) Refuse(object.Path("path"), "must not be empty");
    if (const json* v = object.Find("interfaces")) {
        device.interfaces = ReadArray<Interface>(*v, object.Path("interfaces"), ReadInterface);
    }
    if (const json* v = object.Find("present")) device.present = ReadBool(*v, object.Path("present"));
    if (const json* v = object.Find("friendly_name")) {
        device.friendly_name = ReadRegistryValue(*v, object.Path("friendly_name"));
    }
    if (const json* v = object.Find("key_opens")) device.key_opens = ReadBool(*v, object.Path("key_opens"));
    if (const json* v = object.Find("open_error")) device.open_error = ReadNamed(*v, object.Path("open_error"), kErrors);
    if (const json* v = object.Find("pending_completes_at_once")) {
        device.pending_completes_at_once = ReadBool(*v, object.Path("pending_completes_at_once"));
    }
    if (const json* v = object.Find("pending_properties")) {
        device.pending_properties = ReadBool(*v, object.Path("pending_properties"));
    }
    // Pins are read before the derived flags below, which depend on them.
    if (const json* v = object.Find("pins")) device.pins = ReadArray<Pin>(*v, object.Path("pins"), ReadPin);
    // A device with a WaveRT pin is also registered as a real-time one,
    // unless its interfaces are given.
    const bool cyclic = std::any_of(device.pins.begin(), device.pins.end(),
                                    [](const Pin& pin) { return pin.streaming == Streaming::Cyclic; });
    // A device whose sinks are all capture pins is a capture device.
    const bool sinks = std::any_of(device.pins.begin(), device.pins.end(),
                                   [](const Pin& pin) { return pin.communication == KSPIN_COMMUNICATION_SINK; });
    // A capture device needs at least one sink and every sink a capture pin; a device with no
    // sinks, or with a render sink among capture ones, is not one.
    const bool capture = sinks && std::all_of(device.pins.begin(), device.pins.end(), [](const Pin& pin) {
        return pin.communication != KSPIN_COMMUNICATION_SINK || sim::detail::IsCapturePin(pin);
    });
    // These adjustments apply only when the file gave no interfaces; an explicit list is kept
    // exactly as written.
    if (object.Find("interfaces") == nullptr) {
        if (capture) device.interfaces[1].category = KSCATEGORY_CAPTURE;
        if (cyclic) device.interfaces.push_back({KSCATEGORY_REALTIME, SPINT_ACTIVE, {}});
    }
    // Each node is a GUID given by name or as text, read through ReadGuid.
    if (const json* v = object.Find("nodes")) device.nodes = ReadArray<GUID>(*v, object.Path("nodes"), ReadGuid);
    if (const json* v = object.Find("rules")) device.rules = ReadArray<PropertyRule>(*v, object.Path("rules"), ReadRule);
    return device;
}

// True when `path` names a device of `machine` (its path or an alias, not
// case-sensitive) that has a render sink.
bool RenderDeviceAt(const Machine& machine, const std::string& path) {
    for (const Device& device : machine.devices) {
        bool named = sim::detail::EqualsNoCase(path, device.path);
        for (const Interface& interface : device.interfaces) {
            named = named || (!interface.path.empty() && sim::detail::EqualsNoCase(path, interface.path));
        }
        const bool render = std::any_of(device.pins.begin(), device.pins.end(), [](const Pin& pin) {
            return pin.communication == KSPIN_COMMUNICATION_SINK && pin.dataflow == KSPIN_DATAFLOW_IN;
        });
        if (named && render) return true;
    }
    return false;
}

Machine ReadMachine(const json& value) {
    // The top-level path is empty, so its errors read "top level: ..." and its keys' paths start
    // bare, e.g. "devices[0]".
    const ObjectReader object(value, "",
                              {"description", "devices", "ksuser_present", "ksuser_exports_create_pin",
                               "kernel32_exports_cancel_io_ex", "cfgmgr32_present"});
    Machine machine;
    // The description is read only to check that it is text; its value is discarded.
    if (const json* v = object.Find("description")) ReadString(*v, object.Path("description"));
    if (const json* v = object.Find("devices")) machine.devices = ReadArray<Device>(*v, object.Path("devices"), ReadDevice);
    if (const json* v = object.Find("ksuser_present")) machine.ksuser_present = ReadBool(*v, object.Path("ksuser_present"));
    if (const json* v = object.Find("ksuser_exports_create_pin")) {
        machine.ksuser_exports_create_pin = ReadBool(*v, object.Path("ksuser_exports_create_pin"));
    }
    if (const json* v = object.Find("kernel32_exports_cancel_io_ex")) {
        machine.kernel32_exports_cancel_io_ex = ReadBool(*v, object.Path("kernel32_exports_cancel_io_ex"));
    }
    if (const json* v = object.Find("cfgmgr32_present")) {
        machine.cfgmgr32_present = ReadBool(*v, object.Path("cfgmgr32_present"));
    }
    // A loopback comes from a render device of the same machine.
    for (size_t d = 0; d < machine.devices.size(); ++d) {
        // Run after all devices are read, so a capture device may name a render device listed
        // after it; a bad target is reported as e.g. "devices[2].pins[0].loopback_from: no render
        // device at ...".
        const std::vector<Pin>& pins = machine.devices[d].pins;
        for (size_t p = 0; p < pins.size(); ++p) {
            const std::string& from = pins[p].loopback_from;
            if (from.empty() || RenderDeviceAt(machine, from)) continue;
            Refuse(Member(Element(Element("devices", d) + ".pins", p), "loopback_from"),
                   "no render device at \"" + from + "\" on this machine");
        }
    }
    return machine;
}

// The message as one line of text a terminal shows as it is: the parser
// quotes the bytes it stopped at and a key may hold any character, so
// control characters are written as <U+XXXX>, the parser's own notation.
std::string OneLine(const std::string& message) {
    // Bytes below 0x20 and 0x7F become e.g. "<U+000A>" for a newline; bytes from 0x80 up pass
    // through unchanged, so UTF-8 text in keys and names stays readable.
    std::string line;
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[16];
            std::snprintf(escaped, sizeof(escaped), "<U+%04X>", static_cast<unsigned>(byte));
            line += escaped;
        } else {
            line += c;
        }
    }
    return line;
}

}  // namespace

namespace sim {

// Parsing and reading are two stages with their own error sources; *machine is written only on
// success, and error may be null when the caller wants only the result.
SIM_CONTROL bool ParseMachine(const std::string& text, Machine* machine, std::string* error) {
    json document;
    try {
        // Comments are allowed, so a description can explain itself.
        document = json::parse(text, nullptr, true, true);
    } catch (const json::exception& e) {
        // A syntax error, or a number beyond a double (out_of_range). The
        // library's text starts with its own exception id in brackets.
        std::string message = e.what();
        // The library's message begins with a bracketed exception id followed by "] "; everything
        // up to and including that is removed, leaving the description alone.
        const size_t end = message.find("] ");
        if (message.front() == '[' && end != std::string::npos) message = message.substr(end + 2);
        if (error) *error = OneLine(message);
        return false;
    }
    try {
        // Read into a local first, so a refusal partway through leaves the caller's machine
        // untouched.
        Machine parsed = ReadMachine(document);
        if (machine) *machine = std::move(parsed);
        return true;
    } catch (const Refusal& refusal) {
        if (error) *error = OneLine(refusal.message);
        return false;
    }
}

}  // namespace sim
