#include "ui/ui_host.h"

namespace uitest {

bool GTestReporter::Check(bool passed, const std::string& what, const std::string& saw) {
    if (!passed) ADD_FAILURE() << what << ": " << saw;
    return passed;
}

std::vector<dialog::ShownBox> GTestReporter::TakeBoxes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::vector<sim::MessageBoxRecord> boxes = sim::MessageBoxes();
    std::vector<dialog::ShownBox> shown;
    for (size_t i = m_boxesTaken; i < boxes.size(); ++i) {
        shown.push_back({boxes[i].caption, boxes[i].text, boxes[i].owner, (boxes[i].flags & 0x0F) == MB_OK});
    }
    m_boxesTaken = boxes.size();
    return shown;
}

::testing::AssertionResult Painted(HWND hwnd, const std::string& text) {
    std::string seen;
    for (const sim::DrawOp& op : sim::WindowDrawing(hwnd)) {
        if (op.kind != sim::DrawOp::Kind::Text) continue;
        if (op.text == text) return ::testing::AssertionSuccess();
        seen += "\n  " + op.text;
    }
    return ::testing::AssertionFailure() << "\"" << text << "\" not painted; painted:" << seen;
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

std::string UiHost::IniValue(const char* key) {
    char value[512] = {};
    GetPrivateProfileStringA("Quarrow", key, "", value, sizeof(value), m_dir.File("host.ini").c_str());
    return value;
}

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

size_t UiHost::EnginesConstructed() {
    const std::string log = Log();
    size_t count = 0;
    for (size_t at = log.find("Constructed KSCore"); at != std::string::npos;
         at = log.find("Constructed KSCore", at + 1)) {
        ++count;
    }
    return count;
}

void UiHost::RunSettings(const std::function<void()>& user) {
    dialog::RunWhileOpen(m_reporter, [&] { m_record->Configure(m_hMain); }, user);
}

HWND UiHost::OpenStatusFromSettings() {
    HWND status = nullptr;
    RunSettings([&] { status = dialog::RunStatusSession(m_reporter); });
    return status;
}

}  // namespace uitest
