// A simulated render pin's journal: one JSON object per line for each pin
// created, cyclic buffer allocated, state requested, underrun, failed write
// and close. The reader
// follows the file as the pin appends to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "play/device_format.h"

namespace play {

struct JournalEvent {
    enum class Kind { Create, Buffer, State, Underrun, WriteFailed, Close, Other };
    Kind kind = Kind::Other;
    DeviceFormat format;  // Create: the format the pin was created with
    long buffer_bytes = 0;  // Buffer: the cyclic buffer's size as allocated
    std::string state;    // State: "STOP", "ACQUIRE", "PAUSE", "RUN" or a number
    long error = 0;       // State: nonzero when the pin refused it
};

// False for a line that is not a journal object.
bool ParseJournalLine(const std::string& line, JournalEvent* event);

class JournalReader {
public:
    explicit JournalReader(std::string path) : m_path(std::move(path)) {}
    const std::string& path() const { return m_path; }
    // The events of the complete lines appended since the last call.
    std::vector<JournalEvent> ReadNew();

private:
    std::string m_path;
    uint64_t m_offset = 0;
};

// For the events of one pin (its instances one after another): which of the
// underruns are real. A pin that plays its last packet and is then paused,
// stopped or closed runs dry by design; only an underrun after which the
// stream went on (another underrun follows in the same instance, or the pin
// was set running again) is one the listener heard.
std::vector<bool> UnderrunsThatCount(const std::vector<JournalEvent>& events);

}  // namespace play
