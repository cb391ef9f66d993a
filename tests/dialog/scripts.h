// Scripts that drive the settings dialog from a second thread while the
// host's thread sits in the record's Configure, as a user would: find the
// dialog, read it, change it, press a button, wait for it to end. The same
// scripts run in quarrow-winhost on a real Win32 and in the Linux tests on sim;
// what happens to the stored settings afterwards is the caller's to check.
#pragma once

#include <functional>
#include <string>

#include "dialog/platform.h"
#include "dialog/reporter.h"
#include "dialog/settings_dialog.h"

namespace dialog {

// Runs `script` on a thread of its own while `open` runs on this thread (the
// record's Configure: it returns when the dialog has ended), then waits for
// the script, which bounds its own waits. False (and a failed check) when the
// script is still running after all of them: it may still use what it was
// given, so the caller must end the test program rather than go on.
bool RunWhileOpen(Reporter& reporter, const std::function<void()>& open, const std::function<void()>& script);

constexpr int kKeep = -1;

// Changes a user makes; kKeep leaves a control as it is.
struct Edit {
    int line = kKeep;  // list line to select
    int volume = kKeep, gapless = kKeep, logVolume = kKeep, logging = kKeep;  // 0 or 1
    int inputPos = kKeep, packetPos = kKeep, countPos = kKeep;                // track bar positions
};

// One opening of the dialog, from finding it to its end.
struct Session {
    std::string name;
    bool checkTemplate = false;  // CheckSettingsTemplate first
    bool checkShown = false;     // the dialog opens showing `shown`
    Shown shown;
    // Moves every bar through its positions, checking that each label
    // follows, with the dragging codes too; a scroll code above the known
    // ones changes nothing. Leaves the working values at 128KB, 16KB and 5,
    // while the input bar shows position 0.
    bool sweepBars = false;
    Edit edit;
    int button = kCancel;  // kOk, kCancel or kDefaults
    bool warning = false;  // the button shows the buffer warning, owned by the dialog
};

// The script side of one session. `beforePress`, when given, runs with the
// dialog after the edit and before the button is pressed.
void RunSession(Reporter& reporter, const Session& session,
                const std::function<void(HWND dialog)>& beforePress = nullptr);

// Open Status twice, then Cancel: the first press opens the status window,
// the second opens no second one, and the window outlives the dialog.
// `whileOpen` runs between the two presses. Returns the status window (none
// when it did not open).
HWND RunStatusSession(Reporter& reporter, const std::function<void(HWND dialog, HWND status)>& whileOpen = nullptr);

}  // namespace dialog
