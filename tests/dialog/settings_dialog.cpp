#include "dialog/settings_dialog.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "dialog/controls.h"

namespace dialog {
namespace {

// Style bits the dialog manager and the controls may add are left out of the
// comparison; these are the bits a template chooses.
constexpr LONG kWindowBits = WS_POPUP | WS_CHILD | WS_VISIBLE | WS_DISABLED | WS_BORDER | WS_DLGFRAME | WS_VSCROLL |
                             WS_HSCROLL | WS_GROUP | WS_TABSTOP;
constexpr LONG kButtonKind = 0x0F;  // the button kind (push, default push, check box, group box ...)
constexpr LONG kStaticKind = 0x1F;  // the static kind (left, centre, right, icon ...)
// LBS_NOTIFY, LBS_SORT, LBS_MULTIPLESEL, the two owner-draw bits,
// LBS_NOINTEGRALHEIGHT, LBS_EXTENDEDSEL, LBS_NOSEL.
constexpr LONG kListBoxBits = 0x4000 | 0x0800 | 0x0100 | 0x0020 | 0x0010 | 0x0008 | 0x0002 | 0x0001;
// TBS_AUTOTICKS, TBS_VERT, TBS_TOP, TBS_BOTH, TBS_NOTICKS, TBS_ENABLESELRANGE.
constexpr LONG kTrackBarBits = 0x3F;
constexpr LONG kDialogBits = WS_POPUP | WS_CHILD | WS_VISIBLE | WS_DISABLED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME |
                             WS_MINIMIZEBOX | WS_MAXIMIZEBOX | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;
constexpr LONG kDialogStyle =
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;

constexpr LONG kChild = WS_CHILD | WS_VISIBLE;
constexpr LONG kBar = kChild | TBS_HORZ | TBS_AUTOTICKS | WS_TABSTOP;
constexpr LONG kLabel = kChild | SS_LEFT | WS_GROUP;
constexpr LONG kCheckBox = kChild | BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr LONG kGroupBox = kChild | BS_GROUPBOX;
constexpr char kTrackBar[] = "msctls_trackbar32";

struct ControlRow {
    int id;
    const char* className;
    const char* text;  // null: a value label, whose text the dialog sets
    int x, y, cx, cy;  // dialog units
    LONG style;
};

// In template (and tab) order.
const ControlRow kControls[] = {
    {kOk, "Button", "OK", 279, 7, 50, 14, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP},
    {kCancel, "Button", "Cancel", 279, 24, 50, 14, kChild | BS_PUSHBUTTON | WS_TABSTOP},
    {kDeviceList, "ListBox", "", 7, 22, 253, 84,
     kChild | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_BORDER | WS_VSCROLL | WS_TABSTOP},
    {-1, "Static", "Output Device", 7, 7, 47, 8, kLabel},
    {kVolume, "Button", "Enable Volume Control", 188, 124, 111, 12, kCheckBox},
    {kDefaults, "Button", "Defaults", 279, 92, 50, 14, kChild | BS_PUSHBUTTON | WS_TABSTOP},
    {-1, "Button", "Input Buffer Size", 7, 113, 141, 35, kGroupBox},
    {-1, "Button", "Output Buffer Size", 7, 148, 141, 35, kGroupBox},
    {kOpenStatus, "Button", "Open Status", 279, 72, 50, 14, kChild | BS_PUSHBUTTON | WS_TABSTOP},
    {kInputBar, kTrackBar, "", 7, 124, 79, 23, kBar},
    {kInputLabel, "Static", nullptr, 107, 127, 39, 8, kLabel},
    {kPacketBar, kTrackBar, "", 7, 160, 79, 23, kBar},
    {kPacketLabel, "Static", nullptr, 107, 160, 35, 8, kLabel},
    {-1, "Button", "Number of Output Buffers", 7, 184, 141, 35, kGroupBox},
    {kCountBar, kTrackBar, "", 7, 196, 81, 23, kBar},
    {kCountLabel, "Static", nullptr, 109, 198, 32, 8, kLabel},
    {kGapless, "Button", "Gapless Mode", 188, 144, 126, 12, kCheckBox},
    {kLogVolume, "Button", "Logarithmic Volume Control", 188, 164, 102, 10, kCheckBox},
    {kLogging, "Button", "Enable Logging", 188, 184, 64, 10, kCheckBox},
};

bool SameIgnoringCase(const std::string& a, const char* b) {
    const size_t n = strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

LONG ClassBits(const std::string& className) {
    if (SameIgnoringCase(className, "Button")) return kButtonKind;
    if (SameIgnoringCase(className, "Static")) return kStaticKind;
    if (SameIgnoringCase(className, "ListBox")) return kListBoxBits;
    if (SameIgnoringCase(className, kTrackBar)) return kTrackBarBits;
    return 0;
}

std::string Hex(LONG value) {
    char text[16];
    snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(value)));
    return text;
}

std::string Kb(int bytes) { return std::to_string(bytes / 1024) + "KB"; }

template <size_t N>
int PositionOf(const int (&sizes)[N], int size) {
    for (size_t i = 0; i < N; ++i) {
        if (sizes[i] == size) return static_cast<int>(i);
    }
    return 0;
}

std::string Texts(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) out += (out.empty() ? "" : ", ") + Quote(text);
    return "[" + out + "]";
}

void CheckBarRange(Reporter& reporter, HWND dialog, int id, int min, int max) {
    HWND bar = GetDlgItem(dialog, id);
    const int seenMin = static_cast<int>(SendMessageA(bar, TBM_GETRANGEMIN, 0, 0));
    const int seenMax = static_cast<int>(SendMessageA(bar, TBM_GETRANGEMAX, 0, 0));
    reporter.Check(seenMin == min && seenMax == max,
                   "track bar " + std::to_string(id) + " ranges over " + std::to_string(min) + " to " +
                       std::to_string(max),
                   "saw " + std::to_string(seenMin) + " to " + std::to_string(seenMax));
}

}  // namespace

std::string InputLabel(int position) { return Kb(kInputSizes[position]); }
std::string PacketLabel(int position) { return Kb(kPacketSizes[position]); }
std::string CountLabel(int position) { return std::to_string(position); }

Shown ShownFor(const Stored& stored, const std::vector<std::string>& names, const std::vector<std::string>& paths) {
    Shown shown;
    shown.lines = names;
    shown.paths = paths;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (stored.output_device.empty() ? i == 0 : paths[i] == stored.output_device) {
            shown.selected = static_cast<int>(i);
        }
    }
    shown.volume = stored.volume_enabled != 0;
    shown.gapless = stored.gapless_enabled != 0;
    shown.logVolume = stored.logarithmic_volume != 0;
    shown.logging = stored.logging_enabled != 0;
    shown.inputPos = PositionOf(kInputSizes, stored.input_buffer_size);
    shown.packetPos = PositionOf(kPacketSizes, stored.output_buffer_size);
    shown.countPos = stored.output_buffer_cnt;
    // A stored size that no position has keeps its own label.
    shown.inputLabel = Kb(stored.input_buffer_size);
    shown.packetLabel = Kb(stored.output_buffer_size);
    shown.countLabel = std::to_string(stored.output_buffer_cnt);
    return shown;
}

Shown ReadShown(HWND dialog) {
    Shown shown;
    HWND list = GetDlgItem(dialog, kDeviceList);
    const int count = static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count && i < 256; ++i) {
        const LRESULT length = SendMessageA(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        std::vector<char> text(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
        SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
        shown.lines.push_back(text.data());
        // The item data points to the device's path text, which the plug-in
        // keeps for as long as it is loaded.
        const LRESULT data = SendMessageA(list, LB_GETITEMDATA, static_cast<WPARAM>(i), 0);
        shown.paths.push_back(data != 0 && data != LB_ERR ? std::string(reinterpret_cast<const char*>(data))
                                                          : std::string("(no item data)"));
    }
    shown.selected = static_cast<int>(SendMessageA(list, LB_GETCURSEL, 0, 0));
    const auto check = [dialog](int id) {
        return static_cast<int>(SendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0));
    };
    shown.volume = check(kVolume);
    shown.gapless = check(kGapless);
    shown.logVolume = check(kLogVolume);
    shown.logging = check(kLogging);
    const auto position = [dialog](int id) {
        return static_cast<int>(SendDlgItemMessageA(dialog, id, TBM_GETPOS, 0, 0));
    };
    shown.inputPos = position(kInputBar);
    shown.packetPos = position(kPacketBar);
    shown.countPos = position(kCountBar);
    shown.inputLabel = WindowText(GetDlgItem(dialog, kInputLabel));
    shown.packetLabel = WindowText(GetDlgItem(dialog, kPacketLabel));
    shown.countLabel = WindowText(GetDlgItem(dialog, kCountLabel));
    return shown;
}

std::string DescribeShown(const Shown& shown) {
    return "lines " + Texts(shown.lines) + " paths " + Texts(shown.paths) + " selected " +
           std::to_string(shown.selected) + "; volume " + std::to_string(shown.volume) + ", gapless " +
           std::to_string(shown.gapless) + ", logarithmic " + std::to_string(shown.logVolume) + ", logging " +
           std::to_string(shown.logging) + "; bars " + std::to_string(shown.inputPos) + " " +
           Quote(shown.inputLabel) + ", " + std::to_string(shown.packetPos) + " " + Quote(shown.packetLabel) +
           ", " + std::to_string(shown.countPos) + " " + Quote(shown.countLabel);
}

bool ExpectShown(Reporter& reporter, HWND dialog, const Shown& expected, const std::string& step) {
    const std::string want = DescribeShown(expected);
    const std::string seen = DescribeShown(ReadShown(dialog));
    return reporter.Check(want == seen, step + ": the dialog shows " + want, "it shows " + seen);
}

void CheckSettingsTemplate(Reporter& reporter, HWND dialog) {
    Equal(reporter, std::string(kSettingsCaption), WindowText(dialog), "settings dialog: caption");
    reporter.Check(SameIgnoringCase(ClassName(dialog), "#32770"), "settings dialog: a dialog-class window",
                   "class " + Quote(ClassName(dialog)));
    const LONG style = GetWindowLongA(dialog, GWL_STYLE);
    Equal(reporter, Hex(kDialogStyle), Hex(style & kDialogBits), "settings dialog: style bits");

    RECT client = {0, 0, 0, 0};
    GetClientRect(dialog, &client);
    const RECT units = DialogUnits(dialog, 0, 0, 336, 228);
    reporter.Check(SameRect(client, units), "settings dialog: the client area is 336 x 228 dialog units",
                   "client " + DescribeRect(client) + ", dialog units give " + DescribeRect(units));

    // Centred on the screen: the free space halved by an arithmetic shift.
    RECT window = {0, 0, 0, 0};
    GetWindowRect(dialog, &window);
    const LONG x = (GetSystemMetrics(SM_CXSCREEN) - (window.right - window.left)) >> 1;
    const LONG y = (GetSystemMetrics(SM_CYSCREEN) - (window.bottom - window.top)) >> 1;
    reporter.Check(window.left == x && window.top == y, "settings dialog: centred on the screen",
                   "window " + DescribeRect(window) + ", expected its corner at (" + std::to_string(x) + "," +
                       std::to_string(y) + ")");

    const std::vector<Child> children = Children(dialog);
    const size_t rows = sizeof(kControls) / sizeof(kControls[0]);
    Equal(reporter, static_cast<long long>(rows), static_cast<long long>(children.size()),
          "settings dialog: number of controls");
    for (size_t i = 0; i < rows && i < children.size(); ++i) {
        const ControlRow& row = kControls[i];
        const Child& child = children[i];
        const std::string what = "control " + std::to_string(i + 1) + " (id " + std::to_string(row.id) + ")";
        std::string problems;
        if (child.id != row.id) problems += "id " + std::to_string(child.id) + "; ";
        if (!SameIgnoringCase(child.className, row.className)) problems += "class " + Quote(child.className) + "; ";
        if (row.text && child.text != row.text) problems += "text " + Quote(child.text) + "; ";
        LONG mask = kWindowBits | ClassBits(row.className);
        if (row.id == kDeviceList) {
            // A list box shows its scroll bar only while its lines overflow,
            // and WS_VSCROLL follows; its border may be drawn as a sunken
            // edge (WS_EX_CLIENTEDGE) in place of WS_BORDER.
            mask &= ~(WS_VSCROLL | WS_BORDER);
            const bool border = (child.style & WS_BORDER) ||
                                (GetWindowLongA(child.hwnd, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
            if (!border) problems += "no border; ";
        }
        if ((child.style & mask) != (row.style & mask)) {
            problems += "style " + Hex(child.style & mask) + " (all " + Hex(child.style) + "), expected " +
                        Hex(row.style & mask) + "; ";
        }
        const RECT expected = DialogUnits(dialog, row.x, row.y, row.cx, row.cy);
        if (!SameRect(child.rect, expected)) {
            problems += "rectangle " + DescribeRect(child.rect) + ", expected " + DescribeRect(expected) + "; ";
        }
        reporter.Check(problems.empty(),
                       what + ": " + row.className + (row.text ? " " + Quote(row.text) : std::string()) +
                           " at " + std::to_string(row.x) + "," + std::to_string(row.y) + " size " +
                           std::to_string(row.cx) + "x" + std::to_string(row.cy) + ", style " + Hex(row.style),
                       problems);
    }
    CheckBarRange(reporter, dialog, kInputBar, 0, 3);
    CheckBarRange(reporter, dialog, kPacketBar, 0, 2);
    CheckBarRange(reporter, dialog, kCountBar, kMinCount, kMaxCount);
}

void CheckStatusWindow(Reporter& reporter, HWND status) {
    Equal(reporter, std::string(kStatusCaption), WindowText(status), "status window: caption");
    const LONG style = GetWindowLongA(status, GWL_STYLE);
    Equal(reporter, Hex(kDialogStyle), Hex(style & kDialogBits), "status window: style bits");
    RECT window = {0, 0, 0, 0};
    GetWindowRect(status, &window);
    reporter.Check(window.left == 0 && window.top == 0, "status window: at the screen's top-left corner",
                   "window " + DescribeRect(window));
    RECT client = {0, 0, 0, 0};
    GetClientRect(status, &client);
    const RECT units = DialogUnits(status, 0, 0, 192, 284);
    reporter.Check(SameRect(client, units), "status window: the client area is 192 x 284 dialog units",
                   "client " + DescribeRect(client) + ", dialog units give " + DescribeRect(units));
    Equal(reporter, 0LL, static_cast<long long>(Children(status).size()), "status window: no controls");
}

std::string SettingsKeys(const Stored& stored) {
    return "output_device=" + stored.output_device + "\r\nvolume_enabled=" + std::to_string(stored.volume_enabled) +
           "\r\ngapless_enabled=" + std::to_string(stored.gapless_enabled) +
           "\r\ninput_buffer_size=" + std::to_string(stored.input_buffer_size) +
           "\r\noutput_buffer_size=" + std::to_string(stored.output_buffer_size) +
           "\r\noutput_buffer_cnt=" + std::to_string(stored.output_buffer_cnt) +
           "\r\nlogging_enabled=" + std::to_string(stored.logging_enabled) +
           "\r\nlogarithmic_volume=" + std::to_string(stored.logarithmic_volume) + "\r\n";
}

}  // namespace dialog
