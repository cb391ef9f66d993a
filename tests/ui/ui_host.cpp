#include "ui/ui_host.h"


namespace uitest {

std::vector<HWND> WindowsCaptioned(const char* caption) {
    std::vector<HWND> found;
    for (HWND hwnd = FindWindowExA(nullptr, nullptr, nullptr, caption); hwnd;
         hwnd = FindWindowExA(nullptr, hwnd, nullptr, caption)) {
        found.push_back(hwnd);
    }
    return found;
}

HWND WaitForWindow(const char* caption) {
    HWND hwnd = nullptr;
    test::WaitUntil([&] {
        std::vector<HWND> found = WindowsCaptioned(caption);
        hwnd = found.size() == 1 && IsWindowVisible(found[0]) ? found[0] : nullptr;
        return hwnd != nullptr;
    });
    return hwnd;
}

void Press(HWND dialog, int id) {
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

void MoveBar(HWND dialog, int id, int position) {
    HWND bar = GetDlgItem(dialog, id);
    SendMessageA(bar, TBM_SETPOS, TRUE, position);
    SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, position), reinterpret_cast<LPARAM>(bar));
}

std::string Text(HWND hwnd) {
    char text[512] = {};
    GetWindowTextA(hwnd, text, sizeof(text));
    return text;
}

std::vector<std::string> Lines(HWND list) {
    std::vector<std::string> lines;
    const LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        std::string line(static_cast<size_t>(SendMessageA(list, LB_GETTEXTLEN, i, 0)) + 1, '\0');
        SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(&line[0]));
        line.resize(line.size() - 1);
        lines.push_back(line);
    }
    return lines;
}

void UiHost::SetUp() {
    sim::Reset();
    sim::SetHostExecutablePath(m_dir.File("host.exe"));
    m_record = m_library.Record();
    ASSERT_NE(nullptr, m_record) << m_library.Error();
    m_hMain = test::CreateHostWindow();
    ASSERT_NE(nullptr, m_hMain);
}

void UiHost::TearDown() {
    if (m_initialised) m_record->Quit();
    if (m_hMain) DestroyWindow(m_hMain);
    sim::SetMachine(sim::DefaultMachine());
    sim::Reset();
}

void UiHost::WriteIni(const std::string& body) { test::WriteFile(m_dir.File("host.ini"), "[Quarrow]\r\n" + body); }

std::string UiHost::Ini() { return test::ReadFile(m_dir.File("host.ini")); }

void UiHost::Initialise(const std::string& ini) {
    WriteIni(ini);
    m_record->hMainWindow = m_hMain;
    m_record->hDllInstance = test::FakeInstance();
    m_record->Init();
    m_initialised = true;
}

void UiHost::Quit() {
    m_record->Quit();
    m_initialised = false;
}

std::string UiHost::Log() { return test::ReadFile(m_dir.File("quarrow log.txt")); }

void UiHost::RunSettings(const std::function<void(HWND dialog)>& user) {
    std::thread actor([&] {
        HWND dialog = WaitForWindow(kSettingsCaption);
        EXPECT_NE(nullptr, dialog) << "the settings dialog did not appear";
        if (!dialog) return;
        user(dialog);
        if (IsWindow(dialog)) Press(dialog, IDCANCEL);
    });
    m_record->Configure(m_hMain);
    actor.join();
}

}  // namespace uitest
