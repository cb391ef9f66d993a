// The status window's picture: lines, bars and colours at their coordinates,
// drawn by the engine from its own state.
#include <gtest/gtest.h>
#include <sim/control.h>
#include <sim/gdi.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/probe.h"
#include "frame/settings.h"
#include "support/temp_dir.h"

namespace {

constexpr COLORREF kGrey = RGB(160, 160, 160);
constexpr COLORREF kGreen = RGB(0, 255, 0);

// A plain window of the status dialog's client size to paint into.
HWND CanvasWindow() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "QuarrowStatusCanvas";
    RegisterClassA(&wc);  // fails harmlessly while registered
    return CreateWindowExA(0, "QuarrowStatusCanvas", "canvas", WS_POPUP, 0, 0, 288, 461, nullptr, nullptr, nullptr, nullptr);
}

class StatusPicture : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        sim::SetHostExecutablePath(m_dir.File("host.exe"));
        m_settings = std::make_unique<PluginSettings>();
        m_settings->input_buffer_size = 65536;
        m_settings->output_buffer_size = 8192;
    }
    void TearDown() override {
        if (m_canvas) DestroyWindow(m_canvas);
        sim::Reset();
    }
    std::unique_ptr<KSCore> Engine(int packets) {
        m_settings->output_buffer_cnt = packets;
        auto core = std::make_unique<KSCore>(nullptr, nullptr, m_settings.get());
        EXPECT_TRUE(core->Constructed());
        return core;
    }
    // Paints the engine once and returns what reached the window.
    std::vector<sim::DrawOp> Paint(const KSCore& core) {
        if (!m_canvas) m_canvas = CanvasWindow();
        EXPECT_NE(nullptr, m_canvas);
        HDC hdc = GetDC(m_canvas);
        EXPECT_NE(nullptr, hdc);
        core.PaintStatus(m_canvas, hdc);
        ReleaseDC(m_canvas, hdc);
        return sim::WindowDrawing(m_canvas);
    }

    test::TempDir m_dir;
    std::unique_ptr<PluginSettings> m_settings;
    HWND m_canvas = nullptr;
};

const sim::DrawOp* FindText(const std::vector<sim::DrawOp>& ops, const std::string& text) {
    for (const sim::DrawOp& op : ops) {
        if (op.kind == sim::DrawOp::Kind::Text && op.text == text) return &op;
    }
    return nullptr;
}

std::vector<sim::DrawOp> FillsOf(const std::vector<sim::DrawOp>& ops, COLORREF colour) {
    std::vector<sim::DrawOp> fills;
    for (const sim::DrawOp& op : ops) {
        if (op.kind == sim::DrawOp::Kind::Fill && op.colour == colour) fills.push_back(op);
    }
    return fills;
}

std::string Texts(const std::vector<sim::DrawOp>& ops) {
    std::string all;
    for (const sim::DrawOp& op : ops) {
        if (op.kind == sim::DrawOp::Kind::Text) {
            all += "(" + std::to_string(op.x) + "," + std::to_string(op.y) + ") " + op.text + "\n";
        }
    }
    return all;
}

#define EXPECT_TEXT_AT(ops, text, at_x, at_y)                          \
    do {                                                               \
        const sim::DrawOp* op_ = FindText(ops, text);                  \
        ASSERT_NE(nullptr, op_) << (text) << " missing in\n" << Texts(ops); \
        EXPECT_EQ(at_x, op_->x) << (text);                             \
        EXPECT_EQ(at_y, op_->y) << (text);                             \
        EXPECT_EQ(TRANSPARENT, op_->bkMode) << (text);                 \
    } while (0)

TEST_F(StatusPicture, AnOpenFormatShowsItsDurationsAndEveryPacketLineInTheirPlaces) {
    struct Case {
        int packets;
        int lastLineY;
    };
    for (const Case& c : {Case{8, 420}, Case{2, 300}}) {
        SCOPED_TRACE(c.packets);
        auto core = Engine(c.packets);
        KSCoreProbe::OpenWithoutDevice(*core, TestFormat(44100, 2, 16));
        KSCoreProbe::SetSleeping(*core, 0);
        // Packet 0 is with the device, the others are free.
        KSCoreProbe::FreeAllPackets(*core);
        ResetEvent(KSCoreProbe::Event(*core, 1));

        const std::vector<sim::DrawOp> ops = Paint(*core);
        EXPECT_TEXT_AT(ops, "Player Thread State: AWAKE", 20, 20);
        EXPECT_TEXT_AT(ops, "Input Buffer:", 20, 60);
        EXPECT_TEXT_AT(ops, "Size: 65536 bytes (371.5mS)", 20, 80);
        EXPECT_TEXT_AT(ops, "Usage:", 20, 100);
        EXPECT_TEXT_AT(ops, "Output Buffers:", 20, 140);
        EXPECT_TEXT_AT(ops, "Size: 8192 bytes (46.4mS x " + std::to_string(c.packets) + ")", 20, 160);
        EXPECT_TEXT_AT(ops, "0 : IN USE", 20, 180);
        EXPECT_TEXT_AT(ops, "1 : FREE", 20, 200);
        EXPECT_TEXT_AT(ops, std::to_string(c.packets - 1) + " : FREE", 20, 160 + 20 * c.packets);
        EXPECT_TEXT_AT(ops, "Output Format:", 20, c.lastLineY - 60);
        EXPECT_TEXT_AT(ops, "Frequency: 44100Hz", 20, c.lastLineY - 40);
        EXPECT_TEXT_AT(ops, "Sample Size: 16 bits", 20, c.lastLineY - 20);
        EXPECT_TEXT_AT(ops, "Number of Channels: 2", 20, c.lastLineY);
        KSCoreProbe::CloseWithoutDevice(*core);
    }
}

TEST_F(StatusPicture, ACyclicBufferIsShownInsteadOfThePackets) {
    struct Case {
        uint32_t notifications;
        uint32_t ahead;
        std::string notificationLine;
        std::string aheadLine;
        int percent;
    };
    // 32768 bytes of 44.1 kHz 16-bit stereo last 185.8 ms.
    const Case cases[] = {
        {2, 24576, "Notifications: 2 per cycle", "24576 bytes (139.3mS) of the device", 75},
        {0, 0, "Notifications: none (position polled)", "0 bytes (0.0mS) of the device", 0},
    };
    const int w = 6 * sim::kCharWidth;  // "Ahead:"
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notificationLine);
        auto core = Engine(8);
        KSCoreProbe::OpenWithoutDevice(*core, TestFormat(44100, 2, 16));
        KSCoreProbe::ShowCyclic(*core, 32768, c.notifications, c.ahead);
        const std::vector<sim::DrawOp> ops = Paint(*core);
        KSCoreProbe::HideCyclic(*core);
        KSCoreProbe::CloseWithoutDevice(*core);

        EXPECT_TEXT_AT(ops, "Cyclic Buffer:", 20, 140);
        EXPECT_TEXT_AT(ops, "Size: 32768 bytes (185.8mS)", 20, 160);
        EXPECT_TEXT_AT(ops, c.notificationLine, 20, 180);
        EXPECT_TEXT_AT(ops, "Ahead:", 20, 200);
        if (c.percent != 0) {  // "0%" is the ring's too
            const std::string label = std::to_string(c.percent) + "%";
            EXPECT_TEXT_AT(ops, label, w + 130 - ((static_cast<int>(label.size()) * sim::kCharWidth) >> 1), 200);
        }
        EXPECT_TEXT_AT(ops, c.aheadLine, 20, 220);
        EXPECT_EQ(nullptr, FindText(ops, "Output Buffers:"));
        EXPECT_EQ(nullptr, FindText(ops, "0 : FREE"));
        EXPECT_EQ(nullptr, FindText(ops, "0 : IN USE"));
        EXPECT_TEXT_AT(ops, "Output Format:", 20, 260);
        EXPECT_TEXT_AT(ops, "Number of Channels: 2", 20, 320);
        // The bar under the ring's and beside its label: grey, and green as
        // far as the audio reaches.
        std::vector<sim::DrawOp> grey;
        for (const sim::DrawOp& op : FillsOf(ops, kGrey)) {
            if (op.rect.top == 200) grey.push_back(op);
        }
        ASSERT_EQ(1u, grey.size()) << Texts(ops);
        EXPECT_EQ(w + 30, grey[0].rect.left);
        EXPECT_EQ(w + 230, grey[0].rect.right);
        std::vector<sim::DrawOp> green;
        for (const sim::DrawOp& op : FillsOf(ops, kGreen)) {
            if (op.rect.top == 200) green.push_back(op);
        }
        if (c.percent == 0) {
            EXPECT_TRUE(green.empty());
        } else {
            ASSERT_EQ(1u, green.size());
            EXPECT_EQ(w + 30 + 2 * c.percent, green[0].rect.right);
        }
    }
}

TEST_F(StatusPicture, WithNoOutputOpenThePacketsAreFreeAndTheThreadIdle) {
    auto core = Engine(8);
    // Before any open: no packet's event has been set, and the thread sleeps.
    KSCoreProbe::SetSleeping(*core, 1);
    std::vector<sim::DrawOp> ops = Paint(*core);
    EXPECT_TEXT_AT(ops, "Player Thread State: IDLE", 20, 20);
    EXPECT_TEXT_AT(ops, "Size: 65536 bytes (0.0mS)", 20, 80);
    EXPECT_TEXT_AT(ops, "Size: 8192 bytes (0.0mS x 8)", 20, 160);
    for (int i = 0; i < 8; ++i) EXPECT_TEXT_AT(ops, std::to_string(i) + " : FREE", 20, 180 + 20 * i);
    EXPECT_TEXT_AT(ops, "Frequency: 0Hz", 20, 380);
    EXPECT_TEXT_AT(ops, "Sample Size: 0 bits", 20, 400);
    EXPECT_TEXT_AT(ops, "Number of Channels: 0", 20, 420);

    // After an output closed, with a packet the device kept and the thread
    // awake: still idle and free; the last format stays.
    KSCoreProbe::OpenWithoutDevice(*core, TestFormat(48000, 2, 24));
    KSCoreProbe::CloseWithoutDevice(*core);
    KSCoreProbe::SetSleeping(*core, 0);
    ops = Paint(*core);
    EXPECT_TEXT_AT(ops, "Player Thread State: IDLE", 20, 20);
    EXPECT_TEXT_AT(ops, "0 : FREE", 20, 180);
    EXPECT_EQ(nullptr, FindText(ops, "0 : IN USE"));
    EXPECT_TEXT_AT(ops, "Frequency: 48000Hz", 20, 380);

    // Open again: the packets' own events count, and the thread's state.
    KSCoreProbe::OpenWithoutDevice(*core, TestFormat(48000, 2, 24));
    ops = Paint(*core);
    EXPECT_TEXT_AT(ops, "Player Thread State: AWAKE", 20, 20);
    EXPECT_TEXT_AT(ops, "0 : IN USE", 20, 180);
    KSCoreProbe::SetSleeping(*core, 1);
    ops = Paint(*core);
    EXPECT_TEXT_AT(ops, "Player Thread State: SLEEPING", 20, 20);
    KSCoreProbe::CloseWithoutDevice(*core);
}

// The usage bar: 200 x 20 grey from w + 30, green 2 px per percent, the
// percentage centred on the grey bar. "Usage:" is 6 characters of 8 px.
TEST_F(StatusPicture, TheUsageBarShowsTheFillInColourAndIsClampedToTheBar) {
    struct Case {
        int32_t cbInput;
        int32_t cbFill;
        int percent;
    };
    const int w = 6 * sim::kCharWidth;
    for (const Case& c : {Case{65536, 0, 0}, Case{65536, 16384, 25}, Case{65536, 65536, 100},
                          // cbFill x 100 passes 32 bits here
                          Case{40000000, 30000000, 75},
                          // values no ring holds still stay on the bar
                          Case{65536, 70000, 100}, Case{65536, -5, 0}}) {
        SCOPED_TRACE(std::to_string(c.cbFill) + " of " + std::to_string(c.cbInput));
        auto core = Engine(8);
        KSCoreProbe::SetShownRing(*core, c.cbInput, c.cbFill);
        const std::vector<sim::DrawOp> ops = Paint(*core);
        KSCoreProbe::SetShownRing(*core, 65536, 0);

        const std::vector<sim::DrawOp> grey = FillsOf(ops, kGrey);
        ASSERT_EQ(1u, grey.size()) << Texts(ops);
        EXPECT_EQ(w + 30, grey[0].rect.left);
        EXPECT_EQ(w + 230, grey[0].rect.right);
        EXPECT_EQ(100, grey[0].rect.top);
        EXPECT_EQ(120, grey[0].rect.bottom);
        const std::vector<sim::DrawOp> green = FillsOf(ops, kGreen);
        if (c.percent == 0) {
            EXPECT_TRUE(green.empty());
        } else {
            ASSERT_EQ(1u, green.size());
            EXPECT_EQ(w + 30, green[0].rect.left);
            EXPECT_EQ(w + 30 + 2 * c.percent, green[0].rect.right);
            EXPECT_EQ(100, green[0].rect.top);
            EXPECT_EQ(120, green[0].rect.bottom);
        }
        const std::string label = std::to_string(c.percent) + "%";
        const int t = static_cast<int>(label.size()) * sim::kCharWidth;
        EXPECT_TEXT_AT(ops, label, w + 130 - (t >> 1), 100);
    }
}

TEST_F(StatusPicture, AnEmptyRingDrawsNoUsageLine) {
    auto core = Engine(8);
    KSCoreProbe::SetShownRing(*core, 0, 0);
    const std::vector<sim::DrawOp> ops = Paint(*core);
    KSCoreProbe::SetShownRing(*core, 65536, 0);
    EXPECT_TEXT_AT(ops, "Size: 0 bytes (0.0mS)", 20, 80);
    EXPECT_EQ(nullptr, FindText(ops, "Usage:"));
    EXPECT_TRUE(FillsOf(ops, kGrey).empty());
}

TEST_F(StatusPicture, EachPaintFillsTheBackgroundAndReleasesEverythingItMade) {
    auto core = Engine(8);
    if (!m_canvas) m_canvas = CanvasWindow();
    RECT client;
    ASSERT_TRUE(GetClientRect(m_canvas, &client));
    const size_t before = sim::LiveGdiObjectCount();
    const std::vector<sim::DrawOp> ops = Paint(*core);
    EXPECT_EQ(before, sim::LiveGdiObjectCount());
    const std::vector<sim::DrawOp> face = FillsOf(ops, GetSysColor(COLOR_BTNFACE));
    ASSERT_FALSE(face.empty());
    EXPECT_EQ(client.right, face[0].rect.right);
    EXPECT_EQ(client.bottom, face[0].rect.bottom);
}

TEST_F(StatusPicture, APaintWithoutMemoryForItsPictureDrawsNothingAndLeaksNothing) {
    auto core = Engine(8);
    for (sim::GdiFault fault : {sim::GdiFault::CreateCompatibleDC, sim::GdiFault::CreateCompatibleBitmap}) {
        if (!m_canvas) m_canvas = CanvasWindow();
        const size_t before = sim::LiveGdiObjectCount();
        sim::FailGdiAfter(fault, 0);
        const std::vector<sim::DrawOp> ops = Paint(*core);
        sim::ClearGdiFaults();
        EXPECT_TRUE(ops.empty()) << Texts(ops);
        EXPECT_EQ(before, sim::LiveGdiObjectCount());
    }
}

}  // namespace
