/*
 * Parses a pin's journal lines, one JSON object each, into JournalEvent values, and follows a
 * journal file by remembering the byte offset after the last whole line read. ReadNew reopens the
 * file and seeks to that offset on each call, so it can be polled while the pin keeps appending.
 * UnderrunsThatCount then judges a pin's whole event list afterwards.
 */
#include "play/journal.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace play {

namespace {

// Missing keys and non-integer values read as 0, so a partial format object still parses.
int Int(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<int>() : 0;
}

}  // namespace

bool ParseJournalLine(const std::string& line, JournalEvent* event) {
    // With exceptions off, bad JSON yields a discarded value, which is not an object, so the line
    // is rejected instead of throwing.
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (!object.is_object() || !object.contains("event") || !object["event"].is_string()) return false;
    const std::string kind = object["event"].get<std::string>();
    JournalEvent parsed;
    if (kind == "create") {
        parsed.kind = JournalEvent::Kind::Create;
        const nlohmann::json format = object.value("format", nlohmann::json::object());
        if (!format.is_object()) return false;
        parsed.format.tag = Int(format, "tag");
        parsed.format.channels = Int(format, "channels");
        parsed.format.rate = Int(format, "rate");
        parsed.format.bits = Int(format, "bits");
        parsed.format.block_align = Int(format, "block_align");
        parsed.format.avg_bytes = Int(format, "avg_bytes");
        parsed.format.valid_bits = Int(format, "valid_bits");
        const auto mask = format.find("channel_mask");
        // Only an unsigned number sets the mask; otherwise it keeps its default.
        if (mask != format.end() && mask->is_number_unsigned()) parsed.format.channel_mask = mask->get<uint32_t>();
        const auto sub = format.find("subformat");
        if (sub != format.end() && sub->is_string()) parsed.format.subformat = sub->get<std::string>();
    } else if (kind == "buffer") {
        parsed.kind = JournalEvent::Kind::Buffer;
        parsed.buffer_bytes = Int(object, "actual");
    } else if (kind == "state") {
        parsed.kind = JournalEvent::Kind::State;
        const auto state = object.find("state");
        if (state == object.end()) return false;
        // A numeric state is kept as its JSON text, so 3 becomes "3".
        parsed.state = state->is_string() ? state->get<std::string>() : state->dump();
        const auto error = object.find("error");
        if (error != object.end() && error->is_number()) parsed.error = error->get<long>();
    } else if (kind == "underrun") {
        parsed.kind = JournalEvent::Kind::Underrun;
    } else if (kind == "write_failed") {
        parsed.kind = JournalEvent::Kind::WriteFailed;
    } else if (kind == "close") {
        parsed.kind = JournalEvent::Kind::Close;
    }
    *event = parsed;
    return true;
}

std::vector<JournalEvent> JournalReader::ReadNew() {
    std::vector<JournalEvent> events;
    std::ifstream in(m_path, std::ios::binary);
    if (!in) return events;
    in.seekg(static_cast<std::streamoff>(m_offset));
    std::string line;
    // Only whole lines: the pin may be half-way through writing the last one.
    while (std::getline(in, line) && !in.eof()) {
        // The +1 is the newline getline consumed; a last line with no newline hits eof, is not
        // counted and is read again next call.
        m_offset += line.size() + 1;
        JournalEvent event;
        if (ParseJournalLine(line, &event)) events.push_back(event);
    }
    return events;
}

std::vector<bool> UnderrunsThatCount(const std::vector<JournalEvent>& events) {
    std::vector<bool> counts(events.size(), false);
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind != JournalEvent::Kind::Underrun) continue;
        // Example: Create, Underrun, State RUN with error 0 counts the underrun; Create, Underrun,
        // State PAUSE, Close does not, since nothing later resumes the stream.
        for (size_t j = i + 1; j < events.size(); ++j) {
            const JournalEvent& later = events[j];
            if (later.kind == JournalEvent::Kind::Create) break;  // another instance
            if (later.kind == JournalEvent::Kind::Underrun ||
                (later.kind == JournalEvent::Kind::State && later.state == "RUN" && later.error == 0)) {
                counts[i] = true;
                break;
            }
        }
    }
    return counts;
}

}  // namespace play
