/*
 * Plays 614400 bytes of 192 kHz, 8-channel, 32-bit audio (100 ms at 6144000 bytes a second)
 * through a real-time cyclic pin, writing 8192-byte blocks as the plug-in frees room. It prints
 * the longest wait between writes, the whole time taken, any log text from "DEBUG" on, and how
 * many bytes the hardware read.
 */
#include "stream_host.h"
#include <chrono>
#include <cstdio>
namespace streamtest { namespace {
using Dbg = StreamHost;
TEST_F(Dbg, HighRate) {
    UseDevice([&](sim::Pin& pin) {
        pin.streaming = sim::Streaming::Cyclic;
        pin.interfaces = {{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING, 0}};
        // At scale 1.0 the device reads at the format's own rate.
        pin.clock = sim::Clock::RealTime; pin.clock_scale = 1.0;
        pin.ranges = {{KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 8, 8, 32, 8000, 384000}};
    });
    Initialise();
    // Zero bytes become 1, so no audio byte looks like silence.
    Bytes track = Pattern(614400, 5); for (auto& b : track) if (b == 0) b = 1;
    ASSERT_EQ(1000, m_record->Open(192000, 8, 32, 0, 0));
    auto t0 = std::chrono::steady_clock::now();
    size_t at = 0; double worst = 0; size_t worstAt = 0;
    auto last = t0;
    while (at < track.size()) {
        ASSERT_TRUE(test::WaitUntil([&] { return m_record->CanWrite() >= 8192; }));
        ASSERT_EQ(0, m_record->Write(reinterpret_cast<const char*>(track.data() + at), 8192));
        at += 8192;
        auto now = std::chrono::steady_clock::now();
        // Each gap includes the wait for room, so a stalled ring shows here.
        double ms = std::chrono::duration<double, std::milli>(now - last).count();
        if (ms > worst) { worst = ms; worstAt = at; }
        last = now;
    }
    printf("worst gap %.1f ms at %zu; total %.1f ms\n", worst, worstAt, std::chrono::duration<double, std::milli>(last - t0).count());
    m_record->Close();
    std::string log = Log();
    size_t p = log.find("DEBUG"); if (p != std::string::npos) printf("%s\n", log.substr(p, 120).c_str());
    printf("heard %zu\n", Pins()[0].consumed.size());
}
}}
