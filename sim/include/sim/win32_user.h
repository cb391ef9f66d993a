// user32 and comctl32 of the simulated platform: windows, dialogs built from
// resource templates, messages, timers and the common controls.
#pragma once
