// KsCreatePin's side of the simulated KS drivers: the checks of the connect
// block and its format, and the pin instance it makes, a packet instance or,
// for looped streaming on a cyclic pin, a cyclic one.
#include <algorithm>
#include <cstring>

#include "pin_instance.h"

namespace sim::detail {

namespace {

// A format's properties as KsCreatePin checks them.
struct WaveFacts {
    GUID sub;
    ULONG channels;
    ULONG bits;
    ULONG valid_bits;
    ULONG rate;
    ULONG bytes_per_second;
    ULONG block_align;
    bool extensible;
};

// Beyond any real audio format: a larger FormatSize is refused unread.
constexpr ULONG kMaxFormatSize = 0x10000;

bool Matches(const GUID& range, const GUID& actual) { return IsNullGuid(range) || SameGuid(range, actual); }

// The sub-format a plain WAVEFORMATEX tag stands for: the tag in the first
// field of the audio sub-format pattern.
GUID SubFormatOfTag(WORD tag) {
    GUID sub = KSDATAFORMAT_SUBTYPE_WAVEFORMATEX;
    sub.Data1 = tag;
    return sub;
}

// A well-formed KSDATAFORMAT + WAVEFORMATEX(TENSIBLE) block, or false.
bool ReadWave(const KSDATAFORMAT& format, const uint8_t* block, WaveFacts* facts) {
    if (format.FormatSize < sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX) || format.FormatSize > kMaxFormatSize) {
        return false;
    }
    if (!SameGuid(format.MajorFormat, KSDATAFORMAT_TYPE_AUDIO) ||
        !SameGuid(format.Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)) {
        return false;
    }
    WAVEFORMATEX wave;
    std::memcpy(&wave, block + sizeof(KSDATAFORMAT), sizeof(wave));
    if (wave.nChannels < 1 || wave.wBitsPerSample == 0 || wave.wBitsPerSample % 8 != 0 || wave.nSamplesPerSec == 0) {
        return false;
    }
    const uint64_t block_align = uint64_t{wave.nChannels} * wave.wBitsPerSample / 8;
    if (wave.nBlockAlign != block_align || wave.nAvgBytesPerSec != uint64_t{wave.nSamplesPerSec} * block_align) {
        return false;
    }
    facts->channels = wave.nChannels;
    facts->bits = wave.wBitsPerSample;
    facts->valid_bits = wave.wBitsPerSample;
    facts->rate = wave.nSamplesPerSec;
    facts->bytes_per_second = wave.nAvgBytesPerSec;
    facts->block_align = wave.nBlockAlign;
    facts->extensible = wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
    if (facts->extensible) {
        const size_t extra = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        if (wave.cbSize < extra || format.FormatSize < sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEXTENSIBLE)) {
            return false;
        }
        WAVEFORMATEXTENSIBLE extensible;
        std::memcpy(&extensible, block + sizeof(KSDATAFORMAT), sizeof(extensible));
        const WORD valid = extensible.Samples.wValidBitsPerSample;
        if (valid == 0 || valid > wave.wBitsPerSample) return false;
        facts->valid_bits = valid;
        facts->sub = extensible.SubFormat;
    } else {
        facts->sub = SubFormatOfTag(wave.wFormatTag);
    }
    // The data format's own sub-format must say the same.
    return SameGuid(format.SubFormat, facts->sub);
}

bool InRange(const DataRange& range, const KSDATAFORMAT& format, const WaveFacts& wave) {
    return Matches(range.major, format.MajorFormat) && Matches(range.sub, wave.sub) &&
           Matches(range.specifier, format.Specifier) && wave.channels <= range.max_channels &&
           range.min_bits <= wave.bits && wave.bits <= range.max_bits && range.min_rate <= wave.rate &&
           wave.rate <= range.max_rate;
}

bool Accepts(const Pin& pin, const KSDATAFORMAT& format, const WaveFacts& wave) {
    if (wave.extensible ? !pin.accepts_extensible : !pin.accepts_plain) return false;
    const std::vector<DataRange>& ranges = pin.accepts.empty() ? pin.ranges : pin.accepts;
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const DataRange& range) { return InRange(range, format, wave); });
}

bool Offers(const std::vector<Identifier>& offered, const KSIDENTIFIER& wanted) {
    return std::any_of(offered.begin(), offered.end(), [&](const Identifier& identifier) {
        return SameGuid(identifier.set, wanted.Set) && identifier.id == wanted.Id;
    });
}

// The device of the current machine a capture pin's loopback names, or null.
std::shared_ptr<DeviceState> LoopbackSource(const Pin& pin) {
    if (!IsCapturePin(pin) || pin.loopback_from.empty()) return nullptr;
    for (const auto& device : CurrentSnapshot()->devices) {
        if (DeviceNamed(*device, pin.loopback_from)) return device;
    }
    return nullptr;
}

}  // namespace

DWORD CreatePinInstance(HANDLE filter, const KSPIN_CONNECT* connect, HANDLE* handle) {
    const auto object = LookupAs<FilterObject>(filter, Kind::Filter);
    if (!object) return ERROR_INVALID_HANDLE;
    if (connect == nullptr || handle == nullptr) return ERROR_INVALID_PARAMETER;
    const std::shared_ptr<DeviceState>& device = object->device;
    {
        std::lock_guard<std::mutex> lock(KsMutex());
        if (!AliveLocked(*device, object->generation)) return ERROR_DEVICE_REMOVED;
    }
    if (connect->PinId >= device->config.pins.size()) return ERROR_NOT_FOUND;
    const Pin& config = device->config.pins[connect->PinId];
    if (!Offers(config.interfaces, connect->Interface) || !Offers(config.mediums, connect->Medium)) {
        return ERROR_NO_MATCH;
    }
    // The data format follows the connect structure directly.
    const uint8_t* block = reinterpret_cast<const uint8_t*>(connect) + sizeof(KSPIN_CONNECT);
    KSDATAFORMAT format;
    std::memcpy(&format, block, sizeof(format));
    WaveFacts wave{};
    if (!ReadWave(format, block, &wave) || !Accepts(config, format, wave)) return ERROR_NO_MATCH;

    auto pin = std::make_shared<PinInstance>(device, connect->PinId, wave.bytes_per_second, wave.block_align,
                                             object->generation);
    // A WaveRT pin created for looped streaming shares a cyclic buffer; for
    // any other interface it offers, it takes packets.
    if (config.streaming == Streaming::Cyclic && SameGuid(connect->Interface.Set, KSINTERFACESETID_Standard) &&
        connect->Interface.Id == KSINTERFACE_STANDARD_LOOPED_STREAMING) {
        pin->cyclic = std::make_unique<CyclicState>();
        pin->record.cyclic = true;
    }
    pin->samples = {wave.sub, wave.rate, wave.channels, wave.bits, wave.valid_bits};
    pin->record.capture = IsCapturePin(config);
    pin->source = LoopbackSource(config);
    if (pin->source) pin->loopback = std::make_unique<Loopback>();
    {
        std::lock_guard<std::mutex> lock(KsMutex());
        if (!AliveLocked(*device, object->generation)) return ERROR_DEVICE_REMOVED;
        // Instances other programs hold count as taken; when they fill the
        // pin, the error is the one the description gives.
        const uint64_t taken = uint64_t{device->live[connect->PinId]} + config.in_use_elsewhere;
        if (taken >= config.possible_instances) return config.in_use_elsewhere > 0 ? config.busy_error : ERROR_BUSY;
        ++device->live[connect->PinId];
        ++device->open_handles;
        pin->record.device_path = device->config.path;
        pin->record.pin_id = connect->PinId;
        const auto* start = reinterpret_cast<const uint8_t*>(connect);
        pin->record.connect.assign(start, start + sizeof(KSPIN_CONNECT) + format.FormatSize);
        JournalLocked(pin->shared(), JournalCreate(block + sizeof(KSDATAFORMAT)));
        Pins().records.push_back(pin);
        Pins().live.push_back(pin);
    }
    *handle = InsertHandle(std::make_shared<PinObject>(pin));
    return ERROR_SUCCESS;
}

}  // namespace sim::detail
