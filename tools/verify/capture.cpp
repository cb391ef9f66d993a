/*
 * Lists KS audio filters of the render or capture category and records from one capture filter's
 * pin into memory sized once at Open. Open finds the filter by path, builds an extensible and a
 * plain format, creates a pin by packets or by cyclic buffer, then sets up either the cyclic
 * buffer with its position source or kReads overlapped reads. Start queues the reads while the pin
 * is paused, runs the pin and starts a thread. Through ThreadMain, that thread takes data from
 * completed reads in order, or from the span the cyclic position has moved over, and passes it
 * through Append into m_data. Stop ends the thread, stops and closes the pin and frees the reads
 * given back; Captured and Broken are atomics other threads read while the worker writes them.
 */
#include "verify/capture.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/kscore.h"
#include "ks/audfilter.h"
#include "ks/audpin.h"
#include "ks/enum.h"

namespace verify {

namespace {

constexpr int kReads = 8;             // reads the driver holds at once
constexpr uint32_t kReadMs = 10;      // audio per read
constexpr uint32_t kCyclicMs = 250;   // the cyclic buffer asked for
constexpr DWORD kLookMs = 5;          // how often the cyclic buffer's position is read
constexpr DWORD kStopWaitMs = 2000;   // how long a stopped pin has to give its reads back

// Goes through unsigned char so bytes above 127 never reach tolower as negative values; used for
// every case-insensitive path and name match here.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Returns null only when the enumerator cannot be allocated or its constructor reports failure;
// the result of EnumFilters is not checked, so an empty enumeration still returns a usable, empty
// list.
std::unique_ptr<CKsEnumFilters> Enumerate(bool capture) {
    HRESULT hr = S_OK;
    std::unique_ptr<CKsEnumFilters> filters(new (std::nothrow) CKsEnumFilters(&hr));
    if (!filters || FAILED(hr)) return nullptr;
    const GUID categories[2] = {KSCATEGORY_AUDIO, capture ? KSCATEGORY_CAPTURE : KSCATEGORY_RENDER};
    // No device at all is an empty list, not a failure.
    filters->EnumFilters(capture ? 2 : 1, categories, 2, TRUE, FALSE, TRUE);
    return filters;
}

}  // namespace

// Walks the enumerator's linked list in its own order, skipping null entries, and asks each filter
// whether it offers streaming twice: FALSE for packets, TRUE for a cyclic buffer. The strings are
// copied into each entry, because the enumerator and its filters are freed when this returns.
std::vector<DeviceEntry> ListDevices(bool capture) {
    std::vector<DeviceEntry> devices;
    const std::unique_ptr<CKsEnumFilters> filters = Enumerate(capture);
    // A failed enumeration gives an empty list, the same as a machine with no devices.
    if (!filters) return devices;
    for (TListItem<CKsFilter>* item = filters->m_listEnumeratedFilters.m_pHead; item != nullptr; item = item->pNext) {
        if (item->pData == nullptr) continue;
        DeviceEntry entry;
        entry.path = item->pData->m_szFilterName;
        entry.name = item->pData->m_szFriendlyName;
        if (capture) {
            const auto* filter = static_cast<const CKsAudCapFilter*>(item->pData);
            entry.packets = filter->OffersStreaming(FALSE) != FALSE;
            entry.cyclic = filter->OffersStreaming(TRUE) != FALSE;
        } else {
            const auto* filter = static_cast<const CKsAudRenFilter*>(item->pData);
            entry.packets = filter->OffersStreaming(FALSE) != FALSE;
            entry.cyclic = filter->OffersStreaming(TRUE) != FALSE;
        }
        devices.push_back(entry);
    }
    return devices;
}

// Matches in three passes: an all-digit string shorter than six characters as a 1-based index,
// then an exact case-insensitive path or name, then a name containing the text. Example: with
// three devices "2" gives 1, while "0" and "4" give -1.
int FindDevice(const std::vector<DeviceEntry>& devices, const std::string& wanted) {
    if (wanted.empty()) return -1;
    bool digits = true;
    for (char c : wanted) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    // The length limit keeps the number within what atoi can hold; a longer all-digit string such
    // as "123456" falls through and is matched as a path or name.
    if (digits && wanted.size() < 6) {
        const int number = std::atoi(wanted.c_str());
        return number >= 1 && number <= static_cast<int>(devices.size()) ? number - 1 : -1;
    }
    const std::string key = Lower(wanted);
    // Exact matches are tried first, so a device whose whole name also appears inside another
    // device's name still resolves to itself.
    for (size_t i = 0; i < devices.size(); ++i) {
        if (Lower(devices[i].path) == key || Lower(devices[i].name) == key) return static_cast<int>(i);
    }
    int found = -1;
    for (size_t i = 0; i < devices.size(); ++i) {
        if (Lower(devices[i].name).find(key) == std::string::npos) continue;
        // A second substring hit makes the text ambiguous: -1 is returned rather than the first
        // hit.
        if (found >= 0) return -1;
        found = static_cast<int>(i);
    }
    return found;
}

// One read the driver holds: its header, its buffer and its completion.
struct Capture::Read {
    // Passed to ReadData; Start and RunPackets refill Data, FrameExtent and DataUsed before each
    // read, and DataUsed tells how many bytes came back.
    KSSTREAM_HEADER header;
    // Its manual-reset event signals completion; RunPackets and Stop wait on it, and Stop closes
    // it.
    OVERLAPPED overlapped;
    std::unique_ptr<uint8_t[]> data;
    // Bytes in `data`, a whole number of blocks.
    uint32_t size = 0;
    bool held = false;  // handed to the driver and not yet back
};

Capture::Capture() = default;

// Stop releases everything Open or Start made, so a Capture that failed halfway is still torn
// down.
Capture::~Capture() { Stop(); }

// On success records the layout of the format the pin accepted. On failure m_pin stays null and no
// other field changes, so the caller can try the next format. Valid bits come from the extensible
// Samples field only when the tag says WAVE_FORMAT_EXTENSIBLE; otherwise they equal the container
// bits.
bool Capture::TryCreate(CKsAudCapFilter* filter, const WAVEFORMATEXTENSIBLE& format, bool looped) {
    m_pin = filter->CreateCapturePin(&format.Format, looped ? TRUE : FALSE);
    if (m_pin == nullptr) return false;
    m_cyclic = looped;
    m_block = format.Format.nBlockAlign;
    m_bytes_per_second = format.Format.nAvgBytesPerSec;
    m_container_bits = format.Format.wBitsPerSample;
    m_extensible = format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
    m_valid_bits = m_extensible ? format.Samples.wValidBitsPerSample : format.Format.wBitsPerSample;
    return true;
}

// Every false return sets *failure and *error; once memory, a pin or reads exist, Stop is called
// before returning. m_filters is kept until Stop, since the filter found in its list belongs to
// it.
bool Capture::Open(const std::string& device_path, const Format& format, size_t max_bytes, Failure* failure,
                   std::string* error) {
    *failure = Failure::None;
    m_filters = Enumerate(true);
    CKsAudCapFilter* filter = nullptr;
    if (m_filters) {
        for (TListItem<CKsFilter>* item = m_filters->m_listEnumeratedFilters.m_pHead; item != nullptr;
             item = item->pNext) {
            // Paths compare case-insensitively; the first filter that matches is used.
            if (item->pData != nullptr && Lower(item->pData->m_szFilterName) == Lower(device_path)) {
                filter = static_cast<CKsAudCapFilter*>(item->pData);
                break;
            }
        }
    }
    if (filter == nullptr) {
        *failure = Failure::NoDevice;
        *error = "the capture device " + device_path + " is gone";
        return false;
    }

    WAVEFORMATEXTENSIBLE extensible;
    // A rate, channel count and bit depth that MakeExtensibleFormat cannot describe is reported as
    // Refused, before any pin is tried.
    if (!KSCore::MakeExtensibleFormat(&extensible, static_cast<int32_t>(format.rate),
                                      static_cast<int32_t>(format.channels), static_cast<int32_t>(format.bits))) {
        *failure = Failure::Refused;
        *error = "the format cannot be described to a driver";
        return false;
    }
    // As the plug-in offers 24 bits: in 32-bit containers when extensible,
    // packed when plain.
    if (format.bits == 24) {
        // Example: 24-bit stereo at 48000 Hz becomes 32-bit containers, an 8-byte block and 384000
        // bytes a second; only these container fields change here.
        extensible.Format.wBitsPerSample = 32;
        extensible.Format.nBlockAlign = static_cast<WORD>(4 * format.channels);
        extensible.Format.nAvgBytesPerSec = static_cast<DWORD>(extensible.Format.nBlockAlign) * format.rate;
    }
    WAVEFORMATEXTENSIBLE plain;
    // Derived after the 24-bit change, so the plain format starts from the 32-bit container fields
    // set above.
    KSCore::MakePlainFormat(&plain, &extensible);

    // Packets where a pin takes them; the cyclic buffer otherwise, or when no
    // packet pin can be created. Extensible first, then plain, each way.
    bool in_use = false;
    const bool packets = filter->OffersStreaming(FALSE) != FALSE;
    const bool cyclic = filter->OffersStreaming(TRUE) != FALSE;
    // looped 0 is packets and looped 1 is the cyclic buffer; a kind the filter does not offer is
    // skipped, and the loop ends once TryCreate sets m_pin.
    for (int looped = 0; looped < 2 && m_pin == nullptr; ++looped) {
        if (!(looped ? cyclic : packets)) continue;
        if (TryCreate(filter, extensible, looped != 0)) break;
        // m_fInUse is read after each failed attempt and collected, so a busy pin is reported even
        // when a later attempt fails without it.
        in_use = in_use || filter->m_fInUse;
        if (filter->m_fInUse) continue;  // the plain format would be refused the same way
        if (TryCreate(filter, plain, looped != 0)) break;
        in_use = in_use || filter->m_fInUse;
    }
    if (m_pin == nullptr) {
        char line[256];
        // InUse outranks Refused: if any attempt saw the pin busy, the error gives the filter's
        // pin id and instance counts.
        if (in_use) {
            *failure = Failure::InUse;
            std::snprintf(line, sizeof(line),
                          "the capture device is in use by another program (pin %u has %u of %u instances taken): "
                          "close the program that records from it",
                          static_cast<unsigned>(filter->m_nInUsePinId),
                          static_cast<unsigned>(filter->m_InUseInstances.CurrentCount),
                          static_cast<unsigned>(filter->m_InUseInstances.PossibleCount));
        } else {
            *failure = Failure::Refused;
            std::snprintf(line, sizeof(line),
                          "the capture device refuses %u Hz, %u bits, %u channels: set the input to that format, "
                          "or leave the format out",
                          static_cast<unsigned>(format.rate), static_cast<unsigned>(format.bits),
                          static_cast<unsigned>(format.channels));
        }
        *error = line;
        return false;
    }

    m_capacity = max_bytes;
    // A zero max_bytes still allocates one byte so m_data is non-null; Append then copies nothing
    // because the capacity is zero.
    m_data.reset(new (std::nothrow) uint8_t[m_capacity > 0 ? m_capacity : 1]);
    if (!m_data) {
        *failure = Failure::Driver;
        *error = "no memory for the capture";
        Stop();
        return false;
    }
    if (m_cyclic) {
        if (!OpenCyclicBuffer(error)) {
            *failure = Failure::Driver;
            Stop();
            return false;
        }
        return true;
    }
    // One read holds kReadMs of audio in whole blocks. Dividing by 1000 first drops the remainder:
    // 44100 Hz stereo 16-bit gives 176400 / 1000 * 10 = 1760 bytes, not 1764. A format too slow
    // for one block is raised to one block.
    uint32_t read_size = m_bytes_per_second / 1000 * kReadMs / m_block * m_block;
    if (read_size < m_block) read_size = m_block;
    for (int i = 0; i < kReads; ++i) {
        Read* read = new (std::nothrow) Read;
        if (read != nullptr) read->data.reset(new (std::nothrow) uint8_t[read_size]);
        if (read == nullptr || !read->data) {
            delete read;
            *failure = Failure::Driver;
            *error = "no memory for the capture";
            Stop();
            return false;
        }
        std::memset(&read->overlapped, 0, sizeof(read->overlapped));
        // Manual reset, initially clear; it is reset before every ReadData in Start and
        // RunPackets.
        read->overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        read->size = read_size;
        // Pushed before the event check, so Stop also closes and deletes this read when the event
        // could not be created.
        m_reads.push_back(read);
        if (read->overlapped.hEvent == nullptr) {
            *failure = Failure::Driver;
            *error = "no event for the capture";
            Stop();
            return false;
        }
    }
    return true;
}

// Asks for kCyclicMs of audio in whole blocks, at least four blocks, and accepts the driver's
// buffer only if it is at least four blocks and at most sixteen times the request plus 1 MiB.
// Example: 48000 Hz stereo 16-bit asks for 192 * 250 = 48000 bytes.
bool Capture::OpenCyclicBuffer(std::string* error) {
    uint32_t request = m_bytes_per_second / 1000 * kCyclicMs / m_block * m_block;
    if (request < 4 * m_block) request = 4 * m_block;
    KSRTAUDIO_BUFFER buffer;
    if (FAILED(m_pin->AllocateCyclicBuffer(request, 0, &buffer))) {
        *error = "the capture driver gave no cyclic buffer";
        return false;
    }
    if (buffer.BufferAddress == nullptr || buffer.ActualBufferSize < 4 * m_block ||
        buffer.ActualBufferSize > 16 * request + (1u << 20)) {
        *error = "the capture driver's cyclic buffer cannot be used";
        return false;
    }
    m_buffer = static_cast<uint8_t*>(buffer.BufferAddress);
    m_buffer_size = buffer.ActualBufferSize;
    KSRTAUDIO_HWREGISTER reg;
    // The hardware register is used only when it is mapped and naturally aligned for its 32- or
    // 64-bit width, because ReadPosition loads it atomically. Otherwise m_register stays null and
    // positions come from GetAudioPosition.
    if (SUCCEEDED(m_pin->MapPositionRegister(&reg)) && reg.Register != nullptr) {
        const ULONG_PTR address = reinterpret_cast<ULONG_PTR>(reg.Register);
        if ((reg.Width == 32 && address % 4 == 0) || (reg.Width == 64 && address % 8 == 0)) {
            m_register = static_cast<const volatile uint8_t*>(reg.Register);
            m_register_bits = reg.Width;
        }
    }
    uint64_t offset = 0;
    // One position read during set-up shows that a position source works before Start relies on
    // it.
    if (!ReadPosition(&offset)) {
        *error = "the capture driver tells no position";
        return false;
    }
    return true;
}

// Gives the byte offset in the cyclic buffer the hardware has reached, taken modulo the buffer
// size so a counter running past the end still lands inside it. Example: a 48000-byte buffer and a
// count of 100000 give 4000.
bool Capture::ReadPosition(uint64_t* offset) {
    if (m_register != nullptr) {
        // The hardware updates the register under us: one whole read, after
        // which the bytes it stands for are in the buffer.
        if (m_register_bits == 64) {
            *offset = __atomic_load_n(reinterpret_cast<const volatile uint64_t*>(m_register), __ATOMIC_ACQUIRE);
        } else {
            *offset = __atomic_load_n(reinterpret_cast<const volatile uint32_t*>(m_register), __ATOMIC_ACQUIRE);
        }
    } else {
        // Without a register, the PlayOffset of the pin's audio position serves as the capture
        // offset.
        KSAUDIO_POSITION position;
        if (FAILED(m_pin->GetAudioPosition(&position))) return false;
        *offset = position.PlayOffset;
    }
    *offset %= m_buffer_size;
    return true;
}

// Needs a successful Open. Clears the stop flag, broken flag and byte count before any data can
// arrive. After a false return the caller still calls Stop, which stops the pin and deals with
// reads already queued.
bool Capture::Start(std::string* error) {
    m_stop.store(false);
    m_broken.store(false);
    m_captured.store(0);
    // Reads wait with the pin paused, so none of the first data is lost.
    if (FAILED(m_pin->SetState(KSSTATE_ACQUIRE)) || FAILED(m_pin->SetState(KSSTATE_PAUSE))) {
        *error = "the capture pin cannot be made ready";
        return false;
    }
    if (!m_cyclic) {
        // Each header is rebuilt from zero and its event cleared before queuing; held marks the
        // read as the driver's until its event signals.
        for (Read* read : m_reads) {
            std::memset(&read->header, 0, sizeof(read->header));
            read->header.Size = sizeof(read->header);
            read->header.Data = read->data.get();
            read->header.FrameExtent = read->size;
            ResetEvent(read->overlapped.hEvent);
            if (FAILED(m_pin->ReadData(&read->header, &read->overlapped))) {
                *error = "the capture pin takes no reads";
                return false;
            }
            read->held = true;
        }
    }
    if (FAILED(m_pin->SetState(KSSTATE_RUN))) {
        *error = "the capture pin does not run";
        return false;
    }
    // `this` goes to the thread, so the Capture must outlive it; Stop joins the thread before
    // anything it uses is freed.
    m_thread = CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr);
    if (m_thread == nullptr) {
        *error = "no thread for the capture";
        return false;
    }
    return true;
}

// Picks the loop once from m_cyclic; either loop returns when m_stop is set or the stream fails.
DWORD WINAPI Capture::ThreadMain(LPVOID self) {
    Capture* capture = static_cast<Capture*>(self);
    if (capture->m_cyclic) {
        capture->RunCyclic();
    } else {
        capture->RunPackets();
    }
    return 0;
}

// Only the worker thread writes, so it can load its own count relaxed; the release store makes the
// copied bytes visible to Captured's acquire load. Bytes beyond capacity are dropped: with 100
// bytes left, a 1760-byte read copies 100 and the count stays at capacity from then on.
void Capture::Append(const uint8_t* bytes, size_t count) {
    const size_t have = m_captured.load(std::memory_order_relaxed);
    if (count > m_capacity - have) count = m_capacity - have;
    std::memcpy(m_data.get() + have, bytes, count);
    m_captured.store(have + count, std::memory_order_release);
}

// Waits on the next read in queue order with a 20 ms timeout so m_stop is checked regularly. A
// completed read is copied out, rearmed and queued again, then the turn passes to the next read
// round the ring.
void Capture::RunPackets() {
    // The driver completes reads in the order it took them.
    size_t next = 0;
    while (!m_stop.load(std::memory_order_acquire)) {
        Read* read = m_reads[next];
        if (WaitForSingleObject(read->overlapped.hEvent, 20) != WAIT_OBJECT_0) continue;
        // Cleared as soon as the event signals: the driver is done with this read, so Stop may
        // free it even if the result check below fails.
        read->held = false;
        DWORD done = 0;
        if (!GetOverlappedResult(m_pin->GetHandle(), &read->overlapped, &done, FALSE)) {
            m_broken.store(true, std::memory_order_release);
            return;
        }
        // DataUsed is clamped to the buffer size, so a larger value from the driver never copies
        // past the end of `data`.
        const ULONG used = read->header.DataUsed <= read->size ? read->header.DataUsed : read->size;
        Append(read->data.get(), used);
        read->header.DataUsed = 0;
        read->header.FrameExtent = read->size;
        ResetEvent(read->overlapped.hEvent);
        // A failed rearm leaves this read not held and ends the loop with the stream marked
        // broken.
        if (FAILED(m_pin->ReadData(&read->header, &read->overlapped))) {
            m_broken.store(true, std::memory_order_release);
            return;
        }
        read->held = true;
        next = (next + 1) % m_reads.size();
    }
}

// Polls the position every kLookMs and appends the bytes between the previous position and the new
// one, treating a smaller new position as a wrap. It starts from the position when the thread
// begins, so bytes written before that are not taken.
void Capture::RunCyclic() {
    uint64_t last = 0;
    if (!ReadPosition(&last)) {
        m_broken.store(true, std::memory_order_release);
        return;
    }
    while (!m_stop.load(std::memory_order_acquire)) {
        Sleep(kLookMs);
        uint64_t position = 0;
        if (!ReadPosition(&position)) {
            m_broken.store(true, std::memory_order_release);
            return;
        }
        // The hardware has written from `last` up to `position`, perhaps
        // across the end of the buffer.
        if (position < last) {
            // Example: buffer 48000, last 47000, position 1000: the 1000 bytes up to the end are
            // copied, then the 1000 from the start.
            Append(m_buffer + last, m_buffer_size - last);
            last = 0;
        }
        // Equal positions append nothing.
        Append(m_buffer + last, position - last);
        last = position;
    }
}

// The order matters. The thread is joined first so nothing else touches the pin or the reads. The
// pin is then stopped so the driver gives its reads back, and closed; only reads no longer held
// are freed. Every step checks for null, so a second call does nothing; m_data and m_captured are
// kept for Data and Captured.
void Capture::Stop() {
    if (m_thread != nullptr) {
        m_stop.store(true, std::memory_order_release);
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    if (m_pin != nullptr) {
        // A stopped pin gives back the reads it holds; one the driver keeps
        // past the wait stays with it, buffer and all.
        m_pin->SetState(KSSTATE_STOP);
        const DWORD start = GetTickCount();
        for (Read* read : m_reads) {
            if (!read->held) continue;
            // One kStopWaitMs budget, measured from a single start tick, is shared by all held
            // reads; unsigned subtraction keeps the elapsed time right across a GetTickCount wrap.
            const DWORD spent = GetTickCount() - start;
            if (WaitForSingleObject(read->overlapped.hEvent, spent < kStopWaitMs ? kStopWaitMs - spent : 0) ==
                WAIT_OBJECT_0) {
                read->held = false;
            }
        }
        m_pin->ClosePin();
        delete m_pin;
        m_pin = nullptr;
    }
    for (Read*& read : m_reads) {
        // A read still held stays allocated, with its event open, since the driver may still write
        // to it; only its pointer goes with the clear below.
        if (read->held) continue;  // left to the driver
        if (read->overlapped.hEvent != nullptr) CloseHandle(read->overlapped.hEvent);
        delete read;
    }
    m_reads.clear();
    // The cyclic buffer and the register came from the pin, so their pointers are dropped once it
    // is closed.
    m_buffer = nullptr;
    m_register = nullptr;
    m_filters.reset();
}

// Reports the format TryCreate accepted, which may differ from the one asked for.
std::string Capture::Description() const {
    char line[128];
    std::snprintf(line, sizeof(line), "%s, %u-bit containers with %u valid bits, %s",
                  m_cyclic ? "cyclic buffer" : "packets", static_cast<unsigned>(m_container_bits),
                  static_cast<unsigned>(m_valid_bits), m_extensible ? "WAVEFORMATEXTENSIBLE" : "WAVEFORMATEX");
    return line;
}

}  // namespace verify
