// The cyclic-buffer checker of the driver fuzz target, against a model of a
// client and the hardware: a client that keeps the rules the checker rests
// on is never blamed, however the hardware outruns it, and one that breaks
// them is caught.
#include "cyclic_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace fuzz {
namespace {

using Bytes = std::vector<uint8_t>;

// One memcpy or memset of the client: stores at stream positions, each byte
// stored once, all within one pass over the buffer.
struct Copy {
    size_t position;
    Bytes bytes;
};

struct Format {
    size_t frame;
    uint8_t silence;
    bool widened;  // 24-bit samples in 32-bit containers: a zero byte in every four
};

Bytes MakeStream(size_t size, const Format& format, uint64_t key) {
    Bytes stream = StreamBytes(size, key);
    if (format.widened) {
        for (size_t i = 0; i < stream.size(); i += 4) stream[i] = 0;
    }
    return stream;
}

// Splits [position, position + bytes) at the buffer's end, as the client's
// copies are.
void Add(std::vector<Copy>* program, size_t size, size_t position, const Bytes& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t room = size - (position + at) % size;
        const size_t n = std::min(room, bytes.size() - at);
        program->push_back({position + at, Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n))});
        at += n;
    }
}

// A client that keeps the rules: the stream in order, each byte once, at
// positions that only grow; silence and skipped positions between; the first
// frame in place before the hardware runs. Where and how much is chance.
std::vector<Copy> Program(std::mt19937_64& random, const Bytes& stream, const Format& format, size_t size) {
    std::vector<Copy> program;
    auto frames = [&](size_t most) { return format.frame * (1 + random() % std::max<size_t>(most / format.frame, 1)); };
    size_t k = std::min(stream.size(), frames(size / 2));
    Add(&program, size, 0, Bytes(stream.begin(), stream.begin() + static_cast<long>(k)));
    size_t position = k;
    while (k < stream.size()) {
        const unsigned choice = random() % 10;
        if (choice < 6) {
            const size_t n = std::min(stream.size() - k, frames(size));
            Add(&program, size, position, Bytes(stream.begin() + static_cast<long>(k), stream.begin() + static_cast<long>(k + n)));
            k += n;
            position += n;
        } else if (choice < 8) {
            const size_t n = frames(size);
            Add(&program, size, position, Bytes(n, format.silence));
            position += n;
        } else {
            position += random() % (2 * size);  // caught up by the hardware: on from its position
        }
    }
    Add(&program, size, position, Bytes(size, format.silence));
    return program;
}

struct Hardware {
    explicit Hardware(size_t size) : buffer(size, kFreshFill) {}
    void Read(size_t n) {
        for (size_t i = 0; i < n; ++i) heard.push_back(buffer[heard.size() % buffer.size()]);
    }
    Bytes buffer;
    Bytes heard;
};

std::string Check(const Hardware& hardware, const Bytes& stream, const Format& format) {
    CyclicHearing hearing;
    hearing.heard = &hardware.heard;
    hearing.stream = &stream;
    hearing.buffer_size = hardware.buffer.size();
    hearing.frame = format.frame;
    hearing.silence = format.silence;
    hearing.true_position = true;
    return CheckCyclicHearing(hearing);
}

// The client's stores in any order within a copy, the hardware reading
// between any two of them: a few bytes, or buffers at a time as when the
// client's thread is away. Only the first lap waits for the hardware, as a
// client that sees the true position does: it writes over a place once the
// hardware has read it.
Bytes PlayOutrun(std::mt19937_64& random, const std::vector<Copy>& program, size_t size) {
    Hardware hardware(size);
    bool running = false;
    for (const Copy& copy : program) {
        std::vector<size_t> order(copy.bytes.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        if (random() % 2) std::shuffle(order.begin(), order.end(), random);
        for (size_t i : order) {
            const size_t position = copy.position + i;
            if (position >= size && hardware.heard.size() + size <= position) {
                hardware.Read(position + 1 - size - hardware.heard.size());
            }
            hardware.buffer[position % size] = copy.bytes[i];
            if (running && random() % 64 == 0) {
                const unsigned kind = random() % 8;
                hardware.Read(kind == 0 ? random() % (4 * size) : random() % (size / 4 + 1));
            }
        }
        running = true;  // the first copy holds the first frame; then RUN
    }
    hardware.Read(2 * size);
    return hardware.heard;
}

// The hardware never passes what the client wrote.
Hardware PlayInTime(const std::vector<Copy>& program, size_t size) {
    Hardware hardware(size);
    for (const Copy& copy : program) {
        for (size_t i = 0; i < copy.bytes.size(); ++i) hardware.buffer[(copy.position + i) % size] = copy.bytes[i];
        const size_t end = copy.position + copy.bytes.size();
        if (end > hardware.heard.size()) hardware.Read(end - hardware.heard.size());
    }
    return hardware;
}

const Format kFormats[] = {
    {4, 0x00, false},  // 16-bit stereo
    {1, 0x80, false},  // 8-bit mono: a frame of one byte
    {3, 0x00, false},  // 24-bit mono, plain
    {8, 0x00, true},   // 24-bit stereo in 32-bit containers
    {6, 0x00, false},  // 16-bit, three channels
};

// More for a long soak: -DQUARROW_CYCLIC_TRIALS=200000 -DQUARROW_CYCLIC_SEED=...
#ifndef QUARROW_CYCLIC_TRIALS
#define QUARROW_CYCLIC_TRIALS 600
#endif
#ifndef QUARROW_CYCLIC_SEED
#define QUARROW_CYCLIC_SEED 20261213
#endif

TEST(CyclicCheck, AClientThatKeepsTheRulesIsNeverBlamedHoweverTheHardwareOutrunsIt) {
    std::mt19937_64 random(QUARROW_CYCLIC_SEED);
    for (int trial = 0; trial < QUARROW_CYCLIC_TRIALS; ++trial) {
        const Format& format = kFormats[trial % 5];
        const size_t size = 16 + random() % 600;
        const Bytes stream = MakeStream(200 + random() % 12000, format, static_cast<uint64_t>(trial));
        const std::vector<Copy> program = Program(random, stream, format, size);
        Hardware hardware(size);
        hardware.heard = PlayOutrun(random, program, size);
        const std::string fault = Check(hardware, stream, format);
        ASSERT_EQ("", fault) << "trial " << trial << ", buffer " << size << ", frame " << format.frame;
    }
}

// Clients that break one rule each, heard by hardware that keeps up.
struct Fault {
    const char* name;
    std::function<void(std::vector<Copy>*, const Bytes& stream, size_t size)> edit;
    const char* says;
};

TEST(CyclicCheck, AClientThatBreaksARuleIsCaught) {
    const Format format = kFormats[0];
    const size_t size = 400;
    const Bytes stream = MakeStream(6000, format, 7);
    // The stream in copies of 100 bytes, in time, from position 0.
    std::vector<Copy> plain;
    for (size_t k = 0; k < stream.size(); k += 100) {
        Add(&plain, size, k, Bytes(stream.begin() + static_cast<long>(k), stream.begin() + static_cast<long>(k + 100)));
    }
    const Fault faults[] = {
        {"a byte of no stream", [](std::vector<Copy>* p, const Bytes&, size_t) { (*p)[5].bytes[50] = 0xEE; },
         "no value of the stream"},
        {"8-bit silence on 16-bit samples", [](std::vector<Copy>* p, const Bytes&, size_t) { (*p)[5].bytes[50] = 0x80; },
         "no value of the stream"},
        {"the fill written back", [](std::vector<Copy>* p, const Bytes&, size_t) { (*p)[9].bytes[3] = kFreshFill; },
         "the fresh fill at offset"},
        {"silence first", [](std::vector<Copy>* p, const Bytes&, size_t) { (*p)[0].bytes.assign(100, 0); },
         "first frame"},
        {"a stretch written twice",
         [](std::vector<Copy>* p, const Bytes&, size_t) {
             // Copy 20's bytes again in place of copy 23's.
             (*p)[23].bytes = (*p)[20].bytes;
         },
         "heard at offset"},
        {"an older stretch over a newer one",
         [](std::vector<Copy>* p, const Bytes&, size_t) {
             // Two buffers on, copy 8's bytes again at copy 16's place (the same offset).
             (*p)[16].bytes = (*p)[8].bytes;
         },
         "after stream byte"},
        {"a stretch held back three buffers",
         [](std::vector<Copy>* p, const Bytes& s, size_t n) {
             // Stream bytes 1100 to 1200 at position 1000, silence, then
             // bytes 1000 to 1100 at position 2300, where the buffer held
             // nothing newer before.
             auto part = [&s](size_t from, size_t to) {
                 return Bytes(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(to));
             };
             p->clear();
             Add(p, n, 0, part(0, 1000));
             Add(p, n, 1000, part(1100, 1200));
             Add(p, n, 1100, Bytes(1200, 0));
             Add(p, n, 2300, part(1000, 1100));
             Add(p, n, 2400, part(1200, s.size()));
         },
         "two buffers or more"},
    };
    ASSERT_EQ("", Check(PlayInTime(plain, size), stream, format));
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        std::vector<Copy> program = plain;
        fault.edit(&program, stream, size);
        const std::string says = Check(PlayInTime(program, size), stream, format);
        EXPECT_NE(std::string::npos, says.find(fault.says)) << says;
    }
}

TEST(CyclicCheck, StreamBytesAvoidSilenceAndTheFillAndDifferByKey) {
    const Bytes a = StreamBytes(100000, 1);
    const Bytes b = StreamBytes(100000, 2);
    EXPECT_NE(a, b);
    EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](uint8_t x) { return x >= 0x01 && x <= 0x7F; }));
    EXPECT_EQ(a, StreamBytes(100000, 1));
}

}  // namespace
}  // namespace fuzz
