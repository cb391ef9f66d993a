// The digital cable between a render device and a capture pin: what the
// render instances play reaches every running capture instance whose pin
// names their device in `loopback_from`, through a FIFO per capture instance
// that its clock empties, after the impairments the pin describes. A capture
// instance takes the bytes only when both formats carry the same samples, as
// an S/PDIF receiver locks only to the rate it is sent. Every function here
// runs with KsMutex() held.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "pin_instance.h"

namespace sim::detail {
namespace {

// Beyond this the oldest bytes are dropped: a source on the immediate clock
// plays whole tracks at once, and nobody may be reading.
constexpr size_t kFifoLimit = size_t{64} << 20;

// Data that arrives after the input ran dry waits this long behind silence,
// so that the two clocks' rounding never starves the input mid-stream.
constexpr double kCushionSeconds = 0.010;

bool SameSamples(const SampleFormat& a, const SampleFormat& b) {
    return SameGuid(a.sub, b.sub) && a.rate == b.rate && a.channels == b.channels && a.bits == b.bits &&
           a.valid_bits == b.valid_bits;
}

uint8_t SilenceByte(const SampleFormat& format) { return format.bits == 8 ? 0x80 : 0x00; }

// A sample's value in its valid bits: 8-bit samples are unsigned, wider ones
// signed little-endian with the valid bits the high ones.
int64_t Decode(const uint8_t* at, const SampleFormat& format) {
    uint32_t raw = 0;
    for (ULONG i = 0; i < format.bits / 8; ++i) raw |= uint32_t{at[i]} << (8 * i);
    const int64_t container =
        format.bits == 8 ? int64_t{raw} - 128
                         : int64_t{static_cast<int32_t>(raw << (32 - format.bits)) >> (32 - format.bits)};
    return container >> (format.bits - format.valid_bits);
}

void Encode(int64_t value, uint8_t* at, const SampleFormat& format) {
    int64_t container = value * (int64_t{1} << (format.bits - format.valid_bits));
    if (format.bits == 8) container += 128;
    const auto raw = static_cast<uint32_t>(container);
    for (ULONG i = 0; i < format.bits / 8; ++i) at[i] = static_cast<uint8_t>(raw >> (8 * i));
}

int64_t Lowest(const SampleFormat& format) { return -(int64_t{1} << (format.valid_bits - 1)); }
int64_t Highest(const SampleFormat& format) { return (int64_t{1} << (format.valid_bits - 1)) - 1; }

// Whole frames into the FIFO: after a dry spell a cushion of silence first,
// padded so that frames still start where the capture's frames do.
void PushLocked(PinInstance& capture, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
    Loopback& loop = *capture.loopback;
    const ULONG frame = capture.block_align;
    if (loop.fifo.empty() && loop.dry) {
        const double scale = capture.config().clock == Clock::Virtual ? 1.0 : capture.config().clock_scale;
        const auto cushion = static_cast<uint64_t>(capture.bytes_per_second * scale * kCushionSeconds) / frame * frame;
        const uint64_t pad = (frame - loop.yielded % frame) % frame;
        loop.fifo.insert(loop.fifo.end(), cushion + pad, SilenceByte(capture.samples));
    }
    loop.dry = false;
    loop.fifo.insert(loop.fifo.end(), bytes.begin(), bytes.end());
    if (loop.fifo.size() > kFifoLimit) {
        const size_t excess = (loop.fifo.size() - kFifoLimit + frame - 1) / frame * frame;
        loop.fifo.erase(loop.fifo.begin(), loop.fifo.begin() + static_cast<std::ptrdiff_t>(excess));
    }
}

// The last stage: the frame as it is, or converted to resample_to's rate by
// linear interpolation. Input frame j arriving makes the output frames that
// fall between frames j - 1 and j.
void ResampleLocked(PinInstance& capture, const uint8_t* frame, std::vector<uint8_t>* out) {
    const ULONG target = capture.config().loopback_impair.resample_to;
    const ULONG size = capture.block_align;
    if (target == 0) {
        out->insert(out->end(), frame, frame + size);
        return;
    }
    Loopback& loop = *capture.loopback;
    const SampleFormat& format = capture.samples;
    const ULONG width = format.bits / 8;
    std::vector<int64_t> current(format.channels);
    for (ULONG ch = 0; ch < format.channels; ++ch) current[ch] = Decode(frame + ch * width, format);
    const uint64_t j = loop.resample_in++;
    if (j > 0) {
        for (;;) {
            const uint64_t position = loop.resample_out * format.rate;  // in input frames, times target
            if (position / target >= j) break;
            const double fraction = static_cast<double>(position % target) / target;
            const size_t start = out->size();
            out->resize(start + size);
            for (ULONG ch = 0; ch < format.channels; ++ch) {
                const double value =
                    static_cast<double>(loop.last[ch]) + static_cast<double>(current[ch] - loop.last[ch]) * fraction;
                Encode(std::llround(value), out->data() + start + ch * width, format);
            }
            ++loop.resample_out;
        }
    }
    loop.last = std::move(current);
}

// One whole frame of the source through the impairments, in their order.
void ImpairLocked(PinInstance& capture, const uint8_t* frame, std::vector<uint8_t>* out) {
    const LoopbackImpair& impair = capture.config().loopback_impair;
    const SampleFormat& format = capture.samples;
    Loopback& loop = *capture.loopback;
    ++loop.received;
    if (impair.drop_every > 0 && loop.received % impair.drop_every == 0) return;
    std::vector<uint8_t> changed(frame, frame + capture.block_align);
    const ULONG width = format.bits / 8;
    if (impair.swap_channels && format.channels >= 2) {
        std::swap_ranges(changed.begin(), changed.begin() + width, changed.begin() + width);
    }
    if (impair.gain || impair.clear_low_bits > 0) {
        const int64_t lowest = Lowest(format);
        const int64_t highest = Highest(format);
        const ULONG cleared = std::min(impair.clear_low_bits, format.valid_bits);
        for (ULONG ch = 0; ch < format.channels; ++ch) {
            uint8_t* at = changed.data() + ch * width;
            int64_t value = Decode(at, format);
            if (impair.gain) {
                const double scaled = static_cast<double>(value) * *impair.gain;
                value = std::llround(std::clamp(scaled, static_cast<double>(lowest), static_cast<double>(highest)));
            }
            // Clearing the low bits of a two's complement value rounds it down.
            value = value >> cleared;
            value *= int64_t{1} << cleared;
            Encode(value, at, format);
        }
    }
    ResampleLocked(capture, changed.data(), out);
    ++loop.passed;
    if (impair.insert_every > 0 && loop.passed % impair.insert_every == 0) {
        const std::vector<uint8_t> silent(capture.block_align, SilenceByte(format));
        ResampleLocked(capture, silent.data(), out);
    }
}

bool Impaired(const LoopbackImpair& impair) {
    return impair.drop_every > 0 || impair.swap_channels || impair.gain || impair.clear_low_bits > 0 ||
           impair.insert_every > 0 || impair.resample_to > 0;
}

void ReceiveLocked(PinInstance& capture, uint64_t offset, const uint8_t* data, size_t size) {
    Loopback& loop = *capture.loopback;
    const ULONG frame = capture.block_align;
    // Frames start where the source's do: a frame begun before the capture
    // listened is passed over, and one left unfinished is forgotten.
    const uint64_t into = offset % frame;
    if (into == 0) {
        loop.partial.clear();
    } else if (loop.partial.empty()) {
        const uint64_t skip = std::min<uint64_t>(frame - into, size);
        data += skip;
        size -= static_cast<size_t>(skip);
    }
    loop.partial.insert(loop.partial.end(), data, data + size);
    const size_t whole = loop.partial.size() / frame * frame;
    if (whole == 0) return;
    std::vector<uint8_t> out;
    if (!Impaired(capture.config().loopback_impair)) {
        out.assign(loop.partial.begin(), loop.partial.begin() + static_cast<std::ptrdiff_t>(whole));
    } else {
        out.reserve(whole);
        for (size_t at = 0; at < whole; at += frame) ImpairLocked(capture, loop.partial.data() + at, &out);
    }
    loop.partial.erase(loop.partial.begin(), loop.partial.begin() + static_cast<std::ptrdiff_t>(whole));
    PushLocked(capture, out);
}

}  // namespace

void FeedLoopbacksLocked(const PinInstance& source, uint64_t offset, const uint8_t* data, size_t size) {
    if (size == 0 || source.Capture()) return;
    for (const auto& pin : Pins().live) {
        if (pin->source != source.device || !pin->loopback) continue;
        if (pin->state != KSSTATE_RUN || pin->closed || !pin->AliveLocked()) continue;
        if (!SameSamples(pin->samples, source.samples)) continue;
        ReceiveLocked(*pin, offset, data, size);
    }
}

void ServiceSourcesLocked(const PinInstance& capture, Steady::time_point now) {
    if (!capture.source) return;
    for (const auto& pin : Pins().live) {
        if (pin->device == capture.source && !pin->Capture()) ServiceLocked(*pin, now);
    }
}

void CaptureBytesLocked(PinInstance& capture, uint8_t* out, size_t size) {
    size_t taken = 0;
    if (capture.loopback) {
        Loopback& loop = *capture.loopback;
        taken = std::min(size, loop.fifo.size());
        const auto end = loop.fifo.begin() + static_cast<std::ptrdiff_t>(taken);
        std::copy(loop.fifo.begin(), end, out);
        loop.fifo.erase(loop.fifo.begin(), end);
        if (taken < size) loop.dry = true;
        loop.yielded += size;
    }
    // A read of nothing may come without a buffer.
    if (size > taken) std::memset(out + taken, SilenceByte(capture.samples), size - taken);
}

void DrainLoopbackLocked(PinInstance& capture) {
    if (!capture.loopback) return;
    Loopback& loop = *capture.loopback;
    loop.fifo.clear();
    loop.partial.clear();
    loop.dry = true;
}

}  // namespace sim::detail
