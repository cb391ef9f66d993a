// What a pin leaves in the files its description names: the bytes it played,
// its hardware read or it captured (`record`) and one JSON object per line for
// each thing that happened to it (`journal`). Both are flushed as they are
// written, so a reader sees them at once; the caller holds KsMutex(), so
// lines never interleave.
#include <cstdio>
#include <cstring>
#include <string>

#include "ks_internal.h"

namespace sim::detail {

namespace {

std::string SubFormatText(const GUID& sub) {
    if (SameGuid(sub, KSDATAFORMAT_SUBTYPE_PCM)) return "PCM";
    if (SameGuid(sub, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)) return "IEEE_FLOAT";
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(sub.Data1), sub.Data2, sub.Data3, sub.Data4[0], sub.Data4[1], sub.Data4[2],
                  sub.Data4[3], sub.Data4[4], sub.Data4[5], sub.Data4[6], sub.Data4[7]);
    return text;
}

}  // namespace

std::string JournalCreate(const uint8_t* wave) {
    WAVEFORMATEX format;
    std::memcpy(&format, wave, sizeof(format));
    char text[256];
    std::snprintf(text, sizeof(text),
                  "{\"event\":\"create\",\"format\":{\"tag\":%u,\"channels\":%u,\"rate\":%u,\"bits\":%u,"
                  "\"block_align\":%u,\"avg_bytes\":%u",
                  unsigned{format.wFormatTag}, unsigned{format.nChannels}, static_cast<unsigned>(format.nSamplesPerSec),
                  unsigned{format.wBitsPerSample}, unsigned{format.nBlockAlign},
                  static_cast<unsigned>(format.nAvgBytesPerSec));
    std::string line = text;
    if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        WAVEFORMATEXTENSIBLE extensible;
        std::memcpy(&extensible, wave, sizeof(extensible));
        std::snprintf(text, sizeof(text), ",\"valid_bits\":%u,\"channel_mask\":%u,\"subformat\":\"%s\"",
                      unsigned{extensible.Samples.wValidBitsPerSample},
                      static_cast<unsigned>(extensible.dwChannelMask), SubFormatText(extensible.SubFormat).c_str());
        line += text;
    }
    return line + "}}";
}

std::string JournalState(int32_t state, DWORD error) {
    static const char* const kNames[] = {"STOP", "ACQUIRE", "PAUSE", "RUN"};
    std::string line = "{\"event\":\"state\",\"state\":";
    // A value that is no state is written as the number it was.
    line += state >= KSSTATE_STOP && state <= KSSTATE_RUN ? std::string("\"") + kNames[state] + "\""
                                                          : std::to_string(state);
    if (error != 0) line += ",\"error\":" + std::to_string(error);
    return line + "}";
}

std::string JournalBuffer(ULONG requested, ULONG actual, ULONG notifications) {
    return "{\"event\":\"buffer\",\"requested\":" + std::to_string(requested) +
           ",\"actual\":" + std::to_string(actual) + ",\"notifications\":" + std::to_string(notifications) + "}";
}

void JournalLocked(PinShared& pin, const std::string& line) {
    if (!pin.journal) return;
    std::fputs(line.c_str(), pin.journal.get());
    std::fputc('\n', pin.journal.get());
    std::fflush(pin.journal.get());
}

void RecordLocked(PinShared& pin, const uint8_t* data, size_t size) {
    if (!pin.record || size == 0) return;
    std::fwrite(data, 1, size, pin.record.get());
    std::fflush(pin.record.get());
}

}  // namespace sim::detail
