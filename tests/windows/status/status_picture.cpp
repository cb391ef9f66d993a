// quarrow-status-picture: the status window of a playing engine, painted by
// the product's own code on a real Win32, checked and saved as a picture.
//
//   quarrow-status-picture.exe [folder for status.bmp]
//
// The program links the engine's objects and the dialog templates. Without a
// sound device (Wine has none) it stages what an open output looks like: a
// 44.1 kHz, 16-bit stereo format, a ring two thirds full, and a device that
// holds every packet (their completion events reset), with the player thread
// awake and waiting for one to come back. Then it opens the window with
// KSCore::OpenDiagnosticWindow and lets its timer repaint it. The last line
// is "ALL CHECKS PASSED" when every check passed.
#include <windows.h>

#include <string>

#include "dialog/controls.h"
#include "dialog/settings_dialog.h"
#include "engine/kscore.h"
#include "frame/settings.h"
#include "host/box_watcher.h"
#include "host/picture.h"
#include "host/report.h"
#include "host/timer_watch.h"

// Test access to the engine (a friend of KSCore).
struct KSCoreProbe {
    // An open output as the engine keeps it, but with no pin: every packet is
    // held by "the device", so the player thread hands nothing over.
    static void Open(KSCore& core, const WAVEFORMATEXTENSIBLE& format, int32_t cbFill) {
        EnterCriticalSection(&core.m_csControl);
        for (int i = 0; i < core.m_nPackets; ++i) ResetEvent(core.m_phEvents[1 + i]);
        core.AdoptFormat(format);
        core.m_cbFrame = format.Format.nBlockAlign;
        core.m_cbPacketFull = core.m_cbPacket / format.Format.nBlockAlign * format.Format.nBlockAlign;
        core.m_bPaused = 0;
        core.m_nMode = 1;
        core.m_pWrite = core.m_pInput + cbFill;
        core.m_cbFill = cbFill;
        LeaveCriticalSection(&core.m_csControl);
    }
    static int32_t Packets(const KSCore& core) { return core.m_nPackets; }
    static HWND StatusWindow(const KSCore& core) { return core.m_hStatusWnd; }
    // Closed with an empty ring, then every packet back: the thread finds
    // nothing to do and the teardown nothing to wait for.
    static void Close(KSCore& core) {
        EnterCriticalSection(&core.m_csControl);
        core.m_nMode = 0;
        core.EmptyRing();
        LeaveCriticalSection(&core.m_csControl);
        for (int i = 0; i < core.m_nPackets; ++i) SetEvent(core.m_phEvents[1 + i]);
    }
};

namespace {

using namespace winhost;

class Reporter : public dialog::Reporter {
public:
    bool Check(bool passed, const std::string& what, const std::string& saw) override {
        return winhost::Check(passed, what, saw);
    }
    std::vector<dialog::ShownBox> TakeBoxes() override { return {}; }
};

std::string Colour(COLORREF colour) {
    return "RGB(" + std::to_string(GetRValue(colour)) + "," + std::to_string(GetGValue(colour)) + "," +
           std::to_string(GetBValue(colour)) + ")";
}

// The usage bar: green for the filled part, grey for the rest, at the
// place the painting puts it (after the width of "Usage:" in the default font).
void CheckUsageBar(HWND window, int percent) {
    HDC measure = CreateCompatibleDC(nullptr);
    SIZE usage = {0, 0};
    GetTextExtentPoint32A(measure, "Usage:", 6, &usage);
    DeleteDC(measure);
    const int left = usage.cx + 30;
    HDC dc = GetDC(window);
    const struct {
        int x;
        COLORREF colour;
        const char* what;
    } points[] = {
        {left + 1, RGB(0, 255, 0), "the usage bar is green at its start"},
        {left + 2 * percent - 2, RGB(0, 255, 0), "the usage bar is green up to the fill level"},
        {left + 2 * percent + 2, RGB(160, 160, 160), "the usage bar is grey past the fill level"},
        {left + 198, RGB(160, 160, 160), "the usage bar is grey at its end"},
    };
    for (const auto& point : points) {
        const COLORREF seen = GetPixel(dc, point.x, 104);
        Check(seen == point.colour, std::string(point.what) + " (" + std::to_string(point.x) + ",104)",
              "saw " + Colour(seen) + ", expected " + Colour(point.colour));
    }
    ReleaseDC(window, dc);
}

void Run(const std::string& pictures) {
    BoxWatcher boxes;
    boxes.IgnoreDialogsOf(GetModuleHandleA(nullptr));
    TimerWatch timers;
    PluginSettings settings;
    settings.input_buffer_size = 65536;
    settings.output_buffer_size = 8192;
    settings.output_buffer_cnt = 8;
    settings.logging_enabled = 0;
    KSCore* core = new KSCore(nullptr, GetModuleHandleA(nullptr), &settings);
    if (!Check(core->Constructed(), "the engine is constructed")) return;
    WAVEFORMATEXTENSIBLE format;
    KSCore::MakeExtensibleFormat(&format, 44100, 2, 16);
    const int32_t cbFill = 43008;  // 65%
    KSCoreProbe::Open(*core, format, cbFill);
    // Woken as a host write wakes it, the thread finds audio to play and waits
    // for a packet to come back.
    core->Wake();

    core->OpenDiagnosticWindow();
    HWND window = KSCoreProbe::StatusWindow(*core);
    Reporter reporter;
    if (Check(window != nullptr, "the status window opens")) {
        dialog::CheckStatusWindow(reporter, window);
        timers.Watch(window, 1);
        Check(PumpUntil([&] { return timers.Count() >= 3; }, dialog::kWaitMs), "the status window gets timer 1",
              std::to_string(timers.Count()) + " ticks");
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        CheckUsageBar(window, cbFill * 100 / 65536);
        if (!pictures.empty()) {
            std::string error;
            const std::string path = pictures + "\\status.bmp";
            Check(SaveWindowPicture(window, path, &error), "picture of the status window saved to " + path, error);
        }
    }
    KSCoreProbe::Close(*core);
    KSCore::Destroy(core);
    Check(window == nullptr || !IsWindow(window), "the engine's teardown closes the status window");
    Check(boxes.Take().size() == 1, "one message box (no device) was shown and answered");
}

}  // namespace

int main(int argc, char** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    Run(argc >= 2 ? argv[1] : "");
    if (FailureCount() == 0) {
        printf("ALL CHECKS PASSED\n");
        return 0;
    }
    printf("%d CHECKS FAILED\n", FailureCount());
    return 1;
}
