#include "cyclic_check.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

namespace fuzz {
namespace {

// A run of the stream is recognised from this many bytes...
constexpr size_t kRun = 12;
// ...found at a position of the stream that is a multiple of this...
constexpr size_t kStride = 4;
// ...and taken as certain only this far from its ends, where a neighbouring
// byte of another piece may have matched by chance (1 in 127 a byte).
constexpr size_t kMargin = 12;

constexpr int64_t kNone = -1;
// Record positions and offsets per stream byte are kept in 32 bits: a
// record of 4 GiB is past any fuzz input.
constexpr uint32_t kUnset = std::numeric_limits<uint32_t>::max();

uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

uint64_t RunKey(const uint8_t* p) {
    uint64_t a = 0;
    uint32_t b = 0;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 4);
    return Mix(a ^ Mix(b));
}

std::string Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Say(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

// Where each run of kRun bytes starting at a multiple of kStride lies in the
// stream; runs found twice are left out.
class StreamIndex {
public:
    explicit StreamIndex(const std::vector<uint8_t>& stream) {
        for (size_t at = 0; at + kRun <= stream.size(); at += kStride) m_runs.emplace_back(RunKey(&stream[at]), at);
        std::sort(m_runs.begin(), m_runs.end());
    }
    // The stream position of the run `p` points at, or kNone.
    int64_t Find(const uint8_t* p, const std::vector<uint8_t>& stream) const {
        const uint64_t key = RunKey(p);
        auto it = std::lower_bound(m_runs.begin(), m_runs.end(), std::make_pair(key, size_t{0}));
        int64_t found = kNone;
        for (; it != m_runs.end() && it->first == key; ++it) {
            if (std::memcmp(p, &stream[it->second], kRun) != 0) continue;
            if (found != kNone) return kNone;  // not one place
            found = static_cast<int64_t>(it->second);
        }
        return found;
    }

private:
    std::vector<std::pair<uint64_t, size_t>> m_runs;
};

// A stretch of the record that is a stretch of the stream: record position
// i heard stream byte i + delta.
struct Piece {
    size_t begin;
    size_t end;
    int64_t delta;
};

// The pieces of the record recognised as stream, in record order.
std::vector<Piece> FindPieces(const std::vector<uint8_t>& heard, const std::vector<uint8_t>& stream, uint8_t silence) {
    std::vector<Piece> pieces;
    if (stream.size() < kRun || heard.size() < kRun) return pieces;
    const StreamIndex index(stream);
    // A window with more silence-valued bytes than any run of the stream has
    // (the zero byte of widened 24-bit samples), or with the fill the stream
    // never holds, is no run of it: long silences pass without a look-up.
    auto odd = [&](uint8_t b, bool fill_in_stream) { return b == silence || (!fill_in_stream && b == kFreshFill); };
    const bool fill_in_stream = std::find(stream.begin(), stream.end(), kFreshFill) != stream.end();
    size_t most_odd = 0;
    {
        size_t count = 0;
        for (size_t at = 0; at < stream.size(); ++at) {
            count += odd(stream[at], fill_in_stream);
            if (at >= kRun) count -= odd(stream[at - kRun], fill_in_stream);
            if (at + 1 >= kRun) most_odd = std::max(most_odd, count);
        }
    }
    size_t covered = 0;  // record bytes before this belong to a piece found
    size_t odd_count = 0;
    for (size_t at = 0; at < kRun; ++at) odd_count += odd(heard[at], fill_in_stream);
    size_t at = 0;
    while (at + kRun <= heard.size()) {
        int64_t found = kNone;
        if (odd_count <= most_odd) found = index.Find(&heard[at], stream);
        if (found == kNone) {
            odd_count -= odd(heard[at], fill_in_stream);
            if (at + kRun < heard.size()) odd_count += odd(heard[at + kRun], fill_in_stream);
            ++at;
            continue;
        }
        const int64_t delta = found - static_cast<int64_t>(at);
        size_t begin = at;
        while (begin > covered && static_cast<int64_t>(begin) + delta > 0 &&
               heard[begin - 1] == stream[static_cast<size_t>(static_cast<int64_t>(begin) - 1 + delta)]) {
            --begin;
        }
        size_t end = at + kRun;
        while (end < heard.size() && static_cast<int64_t>(end) + delta < static_cast<int64_t>(stream.size()) &&
               heard[end] == stream[static_cast<size_t>(static_cast<int64_t>(end) + delta)]) {
            ++end;
        }
        pieces.push_back({begin, end, delta});
        covered = end;
        at = end;
        odd_count = 0;
        for (size_t i = at; i < std::min(at + kRun, heard.size()); ++i) odd_count += odd(heard[i], fill_in_stream);
    }
    return pieces;
}

}  // namespace

std::vector<uint8_t> StreamBytes(size_t size, uint64_t key) {
    std::vector<uint8_t> bytes(size);
    const uint64_t seed = Mix(key);
    for (size_t at = 0; at < size; at += 8) {
        uint64_t x = Mix(seed ^ (at / 8));
        for (size_t i = at; i < std::min(at + 8, size); ++i, x >>= 8) bytes[i] = static_cast<uint8_t>(1 + (x & 0xFF) % 127);
    }
    return bytes;
}

std::string CheckCyclicHearing(const CyclicHearing& hearing) {
    const std::vector<uint8_t>& heard = *hearing.heard;
    const std::vector<uint8_t>& stream = *hearing.stream;
    const size_t size = static_cast<size_t>(hearing.buffer_size);
    if (heard.empty()) return {};
    if (size == 0) return "the hardware read a buffer of 0 bytes";
    if (stream.empty()) return Say("the hardware ran and read %zu bytes, but the host gave the pin nothing", heard.size());

    // 1. The start: the buffer held the stream's first frame before RUN.
    const size_t first = hearing.true_position
                             ? std::min<size_t>({static_cast<size_t>(hearing.frame), stream.size(), heard.size()})
                             : 0;
    for (size_t i = 0; i < first; ++i) {
        if (heard[i] != stream[i]) {
            return Say("the hardware's first frame is not the stream's: byte %zu heard as %02x, the stream has %02x", i,
                       heard[i], stream[i]);
        }
    }

    bool allowed[256] = {};
    for (uint8_t b : stream) allowed[b] = true;
    const bool fill_in_stream = allowed[kFreshFill];
    allowed[kFreshFill] = true;
    allowed[hearing.silence] = true;

    if (heard.size() >= kUnset || size >= kUnset) return {};
    const std::vector<Piece> pieces = FindPieces(heard, stream, hearing.silence);
    std::vector<uint8_t> written(fill_in_stream ? 0 : size, 0);  // a byte other than the fill was heard at the offset
    std::vector<int64_t> last(size, kNone);                       // the latest stream byte heard at the offset
    // Per stream byte, record positions and offsets:
    std::vector<uint32_t> place(stream.size(), kUnset);        // the offset it was heard at
    std::vector<uint32_t> first_heard(stream.size(), kUnset);  // where it was heard first, for certain
    std::vector<uint32_t> changed(stream.size(), kUnset);      // a hearing whose offset held something else a buffer later

    size_t next_piece = 0;
    for (size_t i = 0; i < heard.size(); ++i) {
        const uint8_t b = heard[i];
        const size_t offset = i % size;
        // 2. Only what the buffer can hold.
        if (!allowed[b]) {
            return Say("byte %zu heard as %02x: not the fresh fill, not silence, no value of the stream", i, b);
        }
        // 3. The fresh fill goes once the offset is written.
        if (!fill_in_stream) {
            if (b != kFreshFill) {
                written[offset] = 1;
            } else if (written[offset]) {
                return Say("byte %zu heard as the fresh fill at offset %zu, where something else was heard before", i,
                           offset);
            }
        }
        while (next_piece < pieces.size() && pieces[next_piece].end - std::min(kMargin, pieces[next_piece].end) <= i) {
            ++next_piece;
        }
        if (next_piece == pieces.size()) continue;
        const Piece& piece = pieces[next_piece];
        if (i < piece.begin + kMargin || i + kMargin >= piece.end) continue;
        const int64_t k = static_cast<int64_t>(i) + piece.delta;
        const size_t ks = static_cast<size_t>(k);
        // 4. One offset per stream byte.
        if (place[ks] == kUnset) {
            place[ks] = static_cast<uint32_t>(offset);
        } else if (place[ks] != offset) {
            return Say("stream byte %" PRId64 " heard at offset %u and, at record byte %zu, at offset %zu", k, place[ks],
                       i, offset);
        }
        // 5. Forward only, at each offset.
        if (last[offset] > k) {
            return Say("offset %zu heard stream byte %" PRId64 " at record byte %zu, after stream byte %" PRId64, offset,
                       k, i, last[offset]);
        }
        last[offset] = k;
        if (i < size || heard[i - size] != b) {
            if (first_heard[ks] != kUnset) {
                return Say("stream byte %" PRId64 " heard afresh at record byte %zu, after record byte %u "
                           "(something else was heard at its offset between)",
                           k, i, first_heard[ks]);
            }
            first_heard[ks] = static_cast<uint32_t>(i);
        }
        if (i + size < heard.size() && heard[i + size] != b && changed[ks] == kUnset) {
            changed[ks] = static_cast<uint32_t>(i);
        }
    }

    // 6. Late audio comes at most two buffers late, unless the hardware went
    // round the buffer without the thread.
    uint64_t soonest = kUnset;  // the earliest such hearing of a later stream byte
    size_t soonest_byte = 0;
    for (size_t k = stream.size(); k-- > 0;) {
        if (first_heard[k] != kUnset && soonest != kUnset && first_heard[k] >= soonest + 2 * uint64_t{size}) {
            return Say("stream byte %zu first heard at record byte %u, two buffers or more after stream byte %zu "
                       "at record byte %" PRIu64 ", whose offset held something else a buffer later",
                       k, first_heard[k], soonest_byte, soonest);
        }
        if (changed[k] < soonest) {
            soonest = changed[k];
            soonest_byte = k;
        }
    }
    return {};
}

}  // namespace fuzz
