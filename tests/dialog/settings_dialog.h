// The settings dialog ("Quarrow Settings") and the status window ("Quarrow
// Status") as a user sees them: the expected layout, written here from the
// dialog's description rather than read from the resource file, and the shown
// state of the controls.
#pragma once

#include <string>
#include <vector>

#include "dialog/platform.h"
#include "dialog/reporter.h"

namespace dialog {

constexpr char kSettingsCaption[] = "Quarrow Settings";
constexpr char kStatusCaption[] = "Quarrow Status";
constexpr char kWarningCaption[] = "Warning!";
constexpr char kWarningText[] = "The input buffer MUST be larger than output buffer.\nThis has been corrected.";

enum ControlId : int {
    kOk = 1,
    kCancel = 2,
    kDeviceList = 1001,
    kVolume = 1002,
    kGapless = 1003,
    kDefaults = 1005,
    kOpenStatus = 1018,
    kInputBar = 1019,
    kInputLabel = 1020,
    kPacketBar = 1021,
    kPacketLabel = 1022,
    kCountBar = 1023,
    kCountLabel = 1024,
    kLogVolume = 1025,
    kLogging = 1026,
};

// The value of each track bar position; the count bar's value is its position.
constexpr int kInputSizes[] = {16384, 32768, 65536, 131072};
constexpr int kPacketSizes[] = {8192, 16384, 32768};
constexpr int kMinCount = 2;
constexpr int kMaxCount = 8;

// The eight settings, with their defaults.
struct Stored {
    std::string output_device;
    int volume_enabled = 0;
    int gapless_enabled = 0;
    int input_buffer_size = 65536;
    int output_buffer_size = 8192;
    int output_buffer_cnt = 8;
    int logging_enabled = 0;
    int logarithmic_volume = 1;
};

// The eight keys with the stored values, one "key=value" line (CR LF) each, in
// the order the plug-in saves them: the body of the section "Quarrow".
std::string SettingsKeys(const Stored& stored);

// What the dialog shows.
struct Shown {
    std::vector<std::string> lines;  // the list box's lines
    std::vector<std::string> paths;  // each line's item data: the text it points to
    int selected = -1;               // LB_GETCURSEL
    int volume = 0, gapless = 0, logVolume = 0, logging = 0;  // BM_GETCHECK of 1002, 1003, 1025, 1026
    int inputPos = 0, packetPos = 0, countPos = 0;            // TBM_GETPOS
    std::string inputLabel, packetLabel, countLabel;
};

// What the dialog must show for these stored settings and device lines
// (names and paths in list order).
Shown ShownFor(const Stored& stored, const std::vector<std::string>& names = {},
               const std::vector<std::string>& paths = {});
Shown ReadShown(HWND dialog);
std::string DescribeShown(const Shown& shown);
bool ExpectShown(Reporter& reporter, HWND dialog, const Shown& expected, const std::string& step);

// The label each bar position shows: "64KB", "8KB", "8".
std::string InputLabel(int position);
std::string PacketLabel(int position);
std::string CountLabel(int position);

// The dialog window and every control against the layout: order, id, class,
// text (the three value labels excepted: they show values), style bits,
// rectangle; the bars' ranges; the dialog centred on the screen.
void CheckSettingsTemplate(Reporter& reporter, HWND dialog);
// The status window: caption, style, the screen's top-left corner, client
// size, no controls.
void CheckStatusWindow(Reporter& reporter, HWND status);

}  // namespace dialog
