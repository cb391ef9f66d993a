#include "dialog/scripts.h"

#include "dialog/controls.h"

namespace dialog {
namespace {

// The scroll codes a track bar sends its parent.
constexpr int kLineDown = 1;
constexpr int kThumbPosition = 4;
constexpr int kThumbTrack = 5;
constexpr int kEndTrack = 8;
constexpr int kUnknownCode = 9;

struct ScriptCall {
    const std::function<void()>* script;
};

DWORD WINAPI ScriptThread(LPVOID parameter) {
    (*static_cast<ScriptCall*>(parameter)->script)();
    return 0;
}

void SweepBars(Reporter& reporter, HWND dialog, const std::string& step) {
    const struct {
        int bar, label;
        int position;  // sent with TBM_SETPOS, which keeps it within the range
        int code;
        int shownPosition;
        std::string text;
    } moves[] = {
        {kInputBar, kInputLabel, 0, kThumbPosition, 0, InputLabel(0)},
        {kInputBar, kInputLabel, 1, kThumbPosition, 1, InputLabel(1)},
        {kInputBar, kInputLabel, 2, kThumbPosition, 2, InputLabel(2)},
        {kInputBar, kInputLabel, 3, kThumbPosition, 3, InputLabel(3)},
        {kInputBar, kInputLabel, 1, kThumbTrack, 1, InputLabel(1)},
        {kInputBar, kInputLabel, 9, kThumbPosition, 3, InputLabel(3)},
        {kPacketBar, kPacketLabel, 0, kThumbPosition, 0, PacketLabel(0)},
        {kPacketBar, kPacketLabel, 2, kThumbPosition, 2, PacketLabel(2)},
        {kPacketBar, kPacketLabel, 1, kThumbTrack, 1, PacketLabel(1)},
        {kCountBar, kCountLabel, 2, kThumbPosition, 2, CountLabel(2)},
        {kCountBar, kCountLabel, 3, kLineDown, 3, CountLabel(3)},
        {kCountBar, kCountLabel, 4, kThumbPosition, 4, CountLabel(4)},
        {kCountBar, kCountLabel, 6, kThumbPosition, 6, CountLabel(6)},
        {kCountBar, kCountLabel, 7, kThumbPosition, 7, CountLabel(7)},
        {kCountBar, kCountLabel, 8, kThumbTrack, 8, CountLabel(8)},
        {kCountBar, kCountLabel, 1, kThumbPosition, 2, CountLabel(2)},
        {kCountBar, kCountLabel, 5, kEndTrack, 5, CountLabel(5)},
        // A code the dialog does not know: the bar moves, label and value stay.
        {kInputBar, kInputLabel, 0, kUnknownCode, 0, InputLabel(3)},
    };
    for (const auto& move : moves) {
        MoveBar(dialog, move.bar, move.position, move.code);
        const int position = static_cast<int>(SendDlgItemMessageA(dialog, move.bar, TBM_GETPOS, 0, 0));
        const std::string label = WindowText(GetDlgItem(dialog, move.label));
        reporter.Check(position == move.shownPosition && label == move.text,
                       step + ": bar " + std::to_string(move.bar) + " moved to " + std::to_string(move.position) +
                           " (scroll code " + std::to_string(move.code) + ") stands at " +
                           std::to_string(move.shownPosition) + ", label " + Quote(move.text),
                       "position " + std::to_string(position) + ", label " + Quote(label));
    }
}

void ApplyEdit(HWND dialog, const Edit& edit) {
    if (edit.line != kKeep) SelectLine(dialog, kDeviceList, edit.line);
    const struct {
        int id, value;
    } checks[] = {
        {kVolume, edit.volume}, {kGapless, edit.gapless}, {kLogVolume, edit.logVolume}, {kLogging, edit.logging}};
    for (const auto& check : checks) {
        if (check.value != kKeep) SetCheck(dialog, check.id, check.value != 0);
    }
    const struct {
        int id, position;
    } bars[] = {{kInputBar, edit.inputPos}, {kPacketBar, edit.packetPos}, {kCountBar, edit.countPos}};
    for (const auto& bar : bars) {
        if (bar.position != kKeep) MoveBar(dialog, bar.id, bar.position, kThumbPosition);
    }
}

// Presses the button and waits for the dialog to end; one that does not end
// is cancelled, then closed, so that the host's thread gets its Configure back.
void PressAndWaitForEnd(Reporter& reporter, HWND dialog, int button, const std::string& step) {
    Press(dialog, button);
    if (WaitDestroyed(reporter, dialog, step + ": the dialog ends")) return;
    Press(dialog, kCancel);
    if (WaitDestroyed(reporter, dialog, step + ": the dialog ends after Cancel", 5000)) return;
    PostMessageA(dialog, WM_CLOSE, 0, 0);
    WaitDestroyed(reporter, dialog, step + ": the dialog ends after WM_CLOSE", 5000);
}

void ExpectBoxes(Reporter& reporter, HWND dialog, bool warning, const std::string& step) {
    const std::vector<ShownBox> boxes = reporter.TakeBoxes();
    std::string seen;
    for (const ShownBox& box : boxes) {
        seen += Quote(box.caption) + " box " + Quote(box.text) + " owned by " + Describe(box.owner) +
                (box.okOnly ? "" : " (not OK only)") + "; ";
    }
    if (!warning) {
        reporter.Check(boxes.empty(), step + ": no message box", seen);
        return;
    }
    const bool one = boxes.size() == 1 && boxes[0].caption == kWarningCaption && boxes[0].text == kWarningText &&
                     boxes[0].owner == dialog && boxes[0].okOnly;
    reporter.Check(one,
                   step + ": one " + Quote(kWarningCaption) + " box " + Quote(kWarningText) +
                       ", owned by the dialog " + Describe(dialog) + ", with OK only",
                   "saw " + std::to_string(boxes.size()) + ": " + seen);
}

}  // namespace

bool RunWhileOpen(Reporter& reporter, const std::function<void()>& open, const std::function<void()>& script) {
    ScriptCall call = {&script};
    HANDLE thread = CreateThread(nullptr, 0, ScriptThread, &call, 0, nullptr);
    if (!reporter.Check(thread != nullptr, "the script's thread starts", std::string())) return true;
    open();
    // The script's own waits are bounded; this one covers all of them.
    const bool ended = WaitForSingleObject(thread, 8 * kWaitMs) == WAIT_OBJECT_0;
    reporter.Check(ended, "the script ends", "still running");
    if (ended) CloseHandle(thread);
    return ended;
}

void RunSession(Reporter& reporter, const Session& session, const std::function<void(HWND dialog)>& beforePress) {
    const std::string& step = session.name;
    HWND dialog = WaitForWindow(reporter, kSettingsCaption);
    if (!dialog) return;
    if (session.checkTemplate) CheckSettingsTemplate(reporter, dialog);
    if (session.checkShown) ExpectShown(reporter, dialog, session.shown, step + ": on opening");
    if (session.sweepBars) SweepBars(reporter, dialog, step);
    ApplyEdit(dialog, session.edit);
    if (beforePress) beforePress(dialog);
    PressAndWaitForEnd(reporter, dialog, session.button, step);
    ExpectBoxes(reporter, dialog, session.warning, step);
}

HWND RunStatusSession(Reporter& reporter, const std::function<void(HWND dialog, HWND status)>& whileOpen) {
    const std::string step = "Open Status";
    HWND dialog = WaitForWindow(reporter, kSettingsCaption);
    if (!dialog) return nullptr;
    reporter.Check(WindowsCaptioned(kStatusCaption).empty(), step + ": no status window before the press",
                   std::string());
    Press(dialog, kOpenStatus);
    HWND status = WaitForWindow(reporter, kStatusCaption);
    if (status) {
        CheckStatusWindow(reporter, status);
        if (whileOpen) whileOpen(dialog, status);
    }
    // Posted in order: by the time Cancel has ended the dialog, the second
    // press has been handled.
    Press(dialog, kOpenStatus);
    PressAndWaitForEnd(reporter, dialog, kCancel, step + " twice, then Cancel");
    ExpectBoxes(reporter, dialog, false, step);
    const std::vector<HWND> windows = WindowsCaptioned(kStatusCaption);
    reporter.Check(windows.size() == 1 && windows[0] == status && IsWindowVisible(status),
                   step + ": the second press opened no second window, and the first outlives the dialog",
                   std::to_string(windows.size()) + " status windows");
    return status;
}

}  // namespace dialog
