// What a cyclic buffer's hardware may have heard, whatever the player
// thread's pace. The driver fuzz target moves a virtual clock by steps of its
// own choosing, so the hardware may outrun the thread: read a place of the
// buffer before the thread wrote it, go round the buffer again and again
// while the thread is away, hear a late byte a whole buffer later or never.
// What still holds rests on what the thread does, not on when:
// - it writes stream positions in order, each at most once, at the buffer's
//   offset (position modulo its size); the hardware reads offsets in order
//   from 0 and hears at each one the byte written there last;
// - the bytes it writes are silence or the host's stream, in the stream's
//   order, each stream byte once; it writes the stream's first frame before
//   the hardware runs, and where the driver tells the true play position it
//   writes over a place only once the hardware has read it.
// Stream bytes are recognised in the record by runs of them (the host's
// bytes, made by StreamBytes, do not repeat), and only away from the ends of
// such a run, where a neighbouring byte may match by chance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// What sim's cyclic buffer holds before the client writes it.
constexpr uint8_t kFreshFill = 0xA5;

// `size` bytes of a host's stream for a cyclic pin, different for every
// `key`: values 0x01 to 0x7F only, so that silence, the fresh fill and
// bytes of no stream at all stand out, and runs of 12 do not repeat.
std::vector<uint8_t> StreamBytes(size_t size, uint64_t key);

struct CyclicHearing {
    const std::vector<uint8_t>* heard;   // every byte the hardware read, in order (PinInstanceRecord::consumed)
    const std::vector<uint8_t>* stream;  // every byte the host's taken writes gave the pin, as the pin takes them
    uint64_t buffer_size = 0;            // ActualBufferSize, bytes
    uint64_t frame = 0;                  // block align of the pin's format, bytes
    uint8_t silence = 0;                 // 0x80 for 8-bit samples, else 0
    bool true_position = false;          // the driver reports the play position as it is
};

// Empty when the plug-in may have made this record; else what is wrong, in
// one sentence. The claims (README, "Fuzzing"):
// 1. the first frame heard is the stream's first frame, where the driver
//    tells the true position (a false one may have the thread overwrite it
//    before the hardware reads it);
// 2. every byte heard is the fresh fill, silence or a value of the stream;
// 3. at each offset the fresh fill is heard only before anything else;
// 4. a stream byte is heard at one offset only;
// 5. at each offset the stream only moves forward;
// 6. a stream byte first heard two buffers or more after a later stream byte
//    means the hardware heard that later byte again a buffer after it (it
//    went round the buffer without the thread); audio that was not late is
//    heard in order.
std::string CheckCyclicHearing(const CyclicHearing& hearing);

}  // namespace fuzz
