// The fixture of the simulated WaveRT pin tests: a cyclic render pin created
// for looped streaming (48 kHz stereo 16-bit: 192 bytes a millisecond), on
// the virtual clock unless a test says otherwise, and the requests a WaveRT
// client makes: KSPROPSETID_RtAudio and KSPROPERTY_AUDIO_POSITION.
#pragma once

#include <gtest/gtest.h>
#include <sim/machine.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ks_helpers.h"
#include "pin_fixture.h"
#include "support/temp_dir.h"

namespace simtest {

constexpr ULONG kBytesPerMs = 192;

inline KSPROPERTY Property(const GUID& set, ULONG id, ULONG flags = KSPROPERTY_TYPE_GET) {
    KSPROPERTY property;
    std::memset(&property, 0, sizeof(property));
    property.Set = set;
    property.Id = id;
    property.Flags = flags;
    return property;
}

inline KSRTAUDIO_BUFFER_PROPERTY BufferRequest(ULONG size) {
    KSRTAUDIO_BUFFER_PROPERTY request;
    std::memset(&request, 0, sizeof(request));
    request.Property = Property(KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_BUFFER);
    request.RequestedBufferSize = size;
    return request;
}

inline KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION NotifyingBufferRequest(ULONG size, ULONG count) {
    KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION request;
    std::memset(&request, 0, sizeof(request));
    request.Property = Property(KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION);
    request.RequestedBufferSize = size;
    request.NotificationCount = count;
    return request;
}

inline KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY EventRequest(HANDLE event, bool registering = true,
                                                          ULONG flags = KSPROPERTY_TYPE_GET) {
    KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY request;
    std::memset(&request, 0, sizeof(request));
    request.Property = Property(KSPROPSETID_RtAudio,
                                registering ? KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT
                                            : KSPROPERTY_RTAUDIO_UNREGISTER_NOTIFICATION_EVENT,
                                flags);
    request.NotificationEvent = event;
    return request;
}

inline KSRTAUDIO_HWREGISTER_PROPERTY RegisterRequest() {
    KSRTAUDIO_HWREGISTER_PROPERTY request;
    std::memset(&request, 0, sizeof(request));
    request.Property = Property(KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_POSITIONREGISTER);
    return request;
}

// A request whose input is `input` (a structure that starts with its KSPROPERTY).
template <class In>
Reply Request(HANDLE pin, const In& input, DWORD out_size) {
    return Ask(pin, &input, sizeof(input), out_size);
}

// The pin as a WaveRT driver's: cyclic, looped streaming only, on the
// virtual clock, buffers aligned to 64 bytes.
inline void MakeCyclicPin(sim::Pin& pin) {
    pin.streaming = sim::Streaming::Cyclic;
    pin.interfaces = {{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING, 0}};
    pin.clock = sim::Clock::Virtual;
    pin.buffer_align = 64;
}

inline ConnectBlock Looped(ConnectBlock block) {
    block.connect.Interface.Id = KSINTERFACE_STANDARD_LOOPED_STREAMING;
    return block;
}

class CyclicPinTest : public PinTest {
protected:
    // A cyclic pin changed by `edit`, its device by `edit_device`, created in STOP.
    HANDLE MakeCyclic(const std::function<void(sim::Pin&)>& edit = nullptr,
                      const std::function<void(sim::Device&)>& edit_device = nullptr) {
        HANDLE filter = OpenFilter(
            [&](sim::Pin& pin) {
                MakeCyclicPin(pin);
                if (edit) edit(pin);
            },
            edit_device);
        HANDLE pin = nullptr;
        EXPECT_EQ(DWORD{ERROR_SUCCESS}, Create(filter, Looped(Connect(0, 2, 16, 48000)), &pin));
        return pin;
    }

    // A buffer of `size` bytes requested, with `notifications` per cycle (0:
    // KSPROPERTY_RTAUDIO_BUFFER); the driver's answer.
    static KSRTAUDIO_BUFFER Allocate(HANDLE pin, ULONG size, ULONG notifications = 0) {
        const Reply reply = notifications == 0
                                ? Request(pin, BufferRequest(size), sizeof(KSRTAUDIO_BUFFER))
                                : Request(pin, NotifyingBufferRequest(size, notifications), sizeof(KSRTAUDIO_BUFFER));
        EXPECT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(sizeof(KSRTAUDIO_BUFFER), reply.returned);
        return reply.ok ? As<KSRTAUDIO_BUFFER>(reply.bytes) : KSRTAUDIO_BUFFER{};
    }
    static void Fill(const KSRTAUDIO_BUFFER& buffer, const std::vector<uint8_t>& bytes) {
        ASSERT_LE(bytes.size(), buffer.ActualBufferSize);
        std::memcpy(buffer.BufferAddress, bytes.data(), bytes.size());
    }
    static KSRTAUDIO_HWREGISTER MapRegister(HANDLE pin) {
        const Reply reply = Request(pin, RegisterRequest(), sizeof(KSRTAUDIO_HWREGISTER));
        EXPECT_TRUE(reply.ok) << reply.error;
        return reply.ok ? As<KSRTAUDIO_HWREGISTER>(reply.bytes) : KSRTAUDIO_HWREGISTER{};
    }
    static uint64_t ReadRegister(const KSRTAUDIO_HWREGISTER& mapped) {
        if (mapped.Width == 64) return __atomic_load_n(static_cast<uint64_t*>(mapped.Register), __ATOMIC_ACQUIRE);
        return __atomic_load_n(static_cast<uint32_t*>(mapped.Register), __ATOMIC_ACQUIRE);
    }
    // KSPROPERTY_AUDIO_POSITION's PlayOffset (and WriteOffset, which is 0).
    static ULONGLONG PlayOffset(HANDLE pin) {
        const Reply reply =
            Request(pin, Property(KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION), sizeof(KSAUDIO_POSITION));
        EXPECT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(sizeof(KSAUDIO_POSITION), reply.returned);
        const KSAUDIO_POSITION position = As<KSAUDIO_POSITION>(reply.bytes);
        EXPECT_EQ(0u, position.WriteOffset);
        return position.PlayOffset;
    }
    // The record of the pin instance created last.
    static sim::PinInstanceRecord Record() {
        const std::vector<sim::PinInstanceRecord> records = sim::PinInstances();
        EXPECT_FALSE(records.empty());
        return records.empty() ? sim::PinInstanceRecord{} : records.back();
    }
    static std::vector<uint8_t> Consumed() { return Record().consumed; }
    // True when the event was signalled (taking the signal of an auto-reset one).
    static bool Signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

    HANDLE MakeEvent(bool manual = false) {
        HANDLE event = CreateEventA(nullptr, manual ? TRUE : FALSE, FALSE, nullptr);
        m_handles.push_back(event);
        return event;
    }
};

// `size` bytes of `value`.
inline std::vector<uint8_t> Repeated(size_t size, uint8_t value) { return std::vector<uint8_t>(size, value); }

// The bytes of `pattern` from `offset`, wrapping, `size` of them: what the
// hardware reads from a buffer holding `pattern`.
inline std::vector<uint8_t> Cycled(const std::vector<uint8_t>& pattern, size_t offset, size_t size) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < size; ++i) bytes.push_back(pattern[(offset + i) % pattern.size()]);
    return bytes;
}

}  // namespace simtest
