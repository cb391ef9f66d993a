// The KS side of quarrow-verify: the machine's render and capture devices as
// the plug-in finds them, and a capture from one capture pin in a given
// format, by packets (IOCTL_KS_READ_STREAM) or through a WaveRT cyclic buffer,
// chosen as the plug-in chooses for rendering: packets where a pin takes them,
// the cyclic buffer otherwise or when no packet pin can be created.
//
// Threading: a Capture is driven from one thread; while it runs, a thread of
// its own takes the driver's data into memory set aside at the start.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "verify/signal.h"

class CKsEnumFilters;
class CKsAudCapFilter;
class CKsAudPin;

namespace verify {

struct DeviceEntry {
    std::string path;  // the device interface path (what the output_device setting names)
    std::string name;  // the friendly name; may be empty
    bool packets = false;  // a sink pin streams packets
    bool cyclic = false;   // a sink pin streams through a cyclic buffer
};

// Present KS audio devices with an active render (or capture) alias, in the
// order the plug-in sees them.
std::vector<DeviceEntry> ListDevices(bool capture);

// The device `wanted` names among `devices`: its number in the list (from 1),
// its path or its friendly name (not case-sensitive), or else the one device
// whose name contains it. -1 when none or several match.
int FindDevice(const std::vector<DeviceEntry>& devices, const std::string& wanted);

class Capture {
public:
    enum class Failure {
        None,
        NoDevice,     // the device is gone, or is no KS capture filter
        Refused,      // no capture pin takes the format
        InUse,        // every instance of the pin is taken: another program records
        Driver,       // the driver failed the set-up (buffer, position, state)
    };

    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Creates a pin on the device for the format: WAVEFORMATEXTENSIBLE
    // first (24 bits in a 32-bit container), then plain WAVEFORMATEX, as the
    // plug-in offers formats. Memory for `max_bytes` is set aside for the
    // capture. False with the failure and a line that says it.
    bool Open(const std::string& device_path, const Format& format, size_t max_bytes, Failure* failure,
              std::string* error);
    // Sets the pin running and starts taking its data.
    bool Start(std::string* error);
    // Stops taking data, stops the pin and closes it. Safe to call twice.
    void Stop();

    // Bytes captured so far; any thread.
    size_t Captured() const { return m_captured.load(std::memory_order_acquire); }
    // True when the driver failed the stream while it ran (a read that
    // failed, a position that cannot be read).
    bool Broken() const { return m_broken.load(std::memory_order_acquire); }
    // After Stop: what was captured and how its samples lie.
    const uint8_t* Data() const { return m_data.get(); }
    uint32_t ContainerBits() const { return m_container_bits; }
    uint32_t ValidBits() const { return m_valid_bits; }
    bool Cyclic() const { return m_cyclic; }
    // "packets" or "cyclic buffer", and the format as created, for the report.
    std::string Description() const;

private:
    struct Read;
    static DWORD WINAPI ThreadMain(LPVOID self);
    void RunPackets();
    void RunCyclic();
    bool OpenCyclicBuffer(std::string* error);
    bool ReadPosition(uint64_t* offset);
    void Append(const uint8_t* bytes, size_t count);
    bool TryCreate(CKsAudCapFilter* filter, const WAVEFORMATEXTENSIBLE& format, bool looped);

    std::unique_ptr<CKsEnumFilters> m_filters;
    CKsAudPin* m_pin = nullptr;  // owned once created
    bool m_cyclic = false;
    uint32_t m_block = 0;
    uint32_t m_bytes_per_second = 0;
    uint32_t m_container_bits = 0;
    uint32_t m_valid_bits = 0;
    bool m_extensible = false;

    std::unique_ptr<uint8_t[]> m_data;
    size_t m_capacity = 0;
    std::atomic<size_t> m_captured{0};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_broken{false};
    HANDLE m_thread = nullptr;

    // Packets.
    std::vector<Read*> m_reads;  // owned; a read the driver never gave back is left to it
    // The cyclic buffer.
    uint8_t* m_buffer = nullptr;
    uint32_t m_buffer_size = 0;
    const volatile uint8_t* m_register = nullptr;
    uint32_t m_register_bits = 0;
};

}  // namespace verify
