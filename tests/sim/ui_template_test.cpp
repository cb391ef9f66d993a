// The resource script reader: the plug-in's own templates as sim reads them,
// the rules of the compiler it follows, and clear errors for what it does
// not read.
#include <gtest/gtest.h>
#include <sim/ui.h>

#include <string>

#include "resource.h"

namespace {

TEST(TemplateTest, PluginScriptGivesBothDialogs) {
    ASSERT_EQ("", sim::BuiltInResources().error);
    ASSERT_EQ(2u, sim::BuiltInResources().dialogs.size());

    const std::optional<sim::DialogTemplateInfo> config = sim::DialogTemplate(IDD_CONFIG);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ("Quarrow Settings", config->caption);
    EXPECT_EQ(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_UK), config->language);
    EXPECT_EQ(static_cast<DWORD>(DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_POPUP | WS_CAPTION | WS_SYSMENU),
              config->style);
    EXPECT_EQ(0u, config->exStyle);
    EXPECT_EQ(0, config->x);
    EXPECT_EQ(0, config->y);
    EXPECT_EQ(336, config->cx);
    EXPECT_EQ(228, config->cy);
    EXPECT_EQ(8, config->pointSize);
    EXPECT_EQ("MS Shell Dlg", config->typeface);
    EXPECT_EQ(400, config->weight);
    EXPECT_FALSE(config->italic);
    EXPECT_EQ(1, config->charset);
    ASSERT_EQ(19u, config->controls.size());

    const sim::ControlTemplateInfo& ok = config->controls.front();
    EXPECT_EQ("OK", ok.text);
    EXPECT_EQ(IDOK, ok.id);
    EXPECT_EQ("Button", ok.className);
    EXPECT_EQ(static_cast<DWORD>(BS_DEFPUSHBUTTON | WS_CHILD | WS_VISIBLE | WS_TABSTOP), ok.style);
    EXPECT_EQ(279, ok.x);
    EXPECT_EQ(7, ok.y);
    EXPECT_EQ(50, ok.cx);
    EXPECT_EQ(14, ok.cy);
    const sim::ControlTemplateInfo& label = config->controls[3];
    EXPECT_EQ("Output Device", label.text);
    EXPECT_EQ(-1, label.id);
    const sim::ControlTemplateInfo& count = config->controls[14];
    EXPECT_EQ(IDC_COUNT_BAR, count.id);
    EXPECT_EQ("msctls_trackbar32", count.className);
    EXPECT_EQ(81, count.cx);
    const sim::ControlTemplateInfo& logging = config->controls.back();
    EXPECT_EQ("Enable Logging", logging.text);
    EXPECT_EQ(IDC_LOGGING, logging.id);

    const std::optional<sim::DialogTemplateInfo> status = sim::DialogTemplate(IDD_STATUS);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ("Quarrow Status", status->caption);
    EXPECT_EQ(192, status->cx);
    EXPECT_EQ(284, status->cy);
    EXPECT_TRUE(status->controls.empty());
    EXPECT_FALSE(sim::DialogTemplate(103).has_value());
}

const char kHeader[] = "#pragma once\n#define IDD_ONE 7\n#define IDC_A (IDD_ONE + 1)\n";

sim::ResourceScript Parse(const std::string& body, const std::string& header = kHeader) {
    return sim::ParseResourceScript("#include <windows.h>\n#include \"resource.h\"\n" + body, header);
}

TEST(TemplateTest, CompilerRulesForStylesNamesAndDefaults) {
    const sim::ResourceScript script = Parse(
        "/* a comment\n   over lines */\n"
        "IDD_ONE DIALOGEX 1, 2, 30, 40  // trailing comment\n"
        "CAPTION \"Say \"\"hi\"\"\"\n"
        "FONT 9, \"Face\"\n"
        "BEGIN\n"
        "  CONTROL \"A\", IDC_A, \"Button\", BS_AUTOCHECKBOX | NOT WS_VISIBLE, 1, 2, 3, 4, WS_EX_CLIENTEDGE\n"
        "  CONTROL \"B\", -1, \"Static\", 0x10 | SS_RIGHT, 0, 0, 0, 0\n"
        "END\n"
        "named DIALOGEX 0, 0, 1, 1 STYLE WS_CHILD BEGIN END\n");
    ASSERT_EQ("", script.error);
    ASSERT_EQ(2u, script.dialogs.size());
    const sim::DialogTemplateInfo& one = script.dialogs[0];
    EXPECT_EQ(7, one.id);
    EXPECT_EQ("Say \"hi\"", one.caption);
    EXPECT_EQ(0, one.language);
    // No STYLE: the compiler's pop-up default; CAPTION and FONT add theirs.
    EXPECT_EQ(static_cast<DWORD>(WS_POPUP | WS_BORDER | WS_SYSMENU | WS_CAPTION | DS_SETFONT), one.style);
    EXPECT_EQ(9, one.pointSize);
    EXPECT_EQ(0, one.weight);
    ASSERT_EQ(2u, one.controls.size());
    EXPECT_EQ(8, one.controls[0].id);
    // Every control is a visible child unless NOT takes that away.
    EXPECT_EQ(static_cast<DWORD>(WS_CHILD | BS_AUTOCHECKBOX), one.controls[0].style);
    EXPECT_EQ(static_cast<DWORD>(WS_EX_CLIENTEDGE), one.controls[0].exStyle);
    EXPECT_EQ(static_cast<DWORD>(WS_CHILD | WS_VISIBLE | 0x10 | SS_RIGHT), one.controls[1].style);
    EXPECT_EQ(0, script.dialogs[1].id);
    EXPECT_EQ("NAMED", script.dialogs[1].name);
}

TEST(TemplateTest, WhatIsNotReadIsAClearErrorWithItsLine) {
    const struct Case {
        const char* what;
        std::string body;
        std::string header;
        std::string error;
    } cases[] = {
        {"unknown name", "IDD_ONE DIALOGEX 0, 0, 1, 1 STYLE WS_NOSUCH BEGIN END", kHeader,
         "line 3: unknown name 'WS_NOSUCH'"},
        {"missing comma", "IDD_ONE DIALOGEX 0, 0 1, 1 BEGIN END", kHeader,
         "line 3: expected ',' after the dialog's y, found '1'"},
        {"no END", "IDD_ONE DIALOGEX 0, 0, 1, 1\nBEGIN\n  CONTROL \"A\", 1, \"Button\", 0, 0, 0, 1, 1\n", kHeader,
         "line 6: the dialog IDD_ONE has no END"},
        {"string not closed", "IDD_ONE DIALOGEX 0, 0, 1, 1\nCAPTION \"open\nBEGIN END", kHeader,
         "line 4: string is not closed on its line"},
        {"comment not closed", "/* forever", kHeader, "line 3: comment is not closed"},
        {"another statement", "IDD_ONE DIALOGEX 0, 0, 1, 1 BEGIN\n PUSHBUTTON \"OK\", 1, 0, 0, 1, 1\nEND", kHeader,
         "line 4: only CONTROL statements are read in a dialog, found 'PUSHBUTTON'"},
        {"old dialog", "IDD_ONE DIALOG 0, 0, 1, 1 BEGIN END", kHeader,
         "line 3: only DIALOGEX templates are read (IDD_ONE is a DIALOG)"},
        {"another resource", "1 ICON \"x.ico\"", kHeader, "line 3: unsupported resource statement 'ICON' after 1"},
        {"huge number", "IDD_ONE DIALOGEX 99999999999, 0, 1, 1 BEGIN END", kHeader,
         "line 3: number 9999999999... is too large"},
        {"deep parentheses", "IDD_ONE DIALOGEX " + std::string(100, '(') + "1" + std::string(100, ')') +
                                 ", 0, 1, 1 BEGIN END",
         kHeader, "line 3: expression is nested too deeply"},
        {"stray character", "IDD_ONE DIALOGEX 0, 0, 1, 1 BEGIN END @", kHeader, "line 3: unexpected character '@'"},
        {"conditional", "#ifdef X\n#endif", kHeader, "line 3: unsupported directive #ifdef"},
        {"defined twice", "IDD_ONE DIALOGEX 0, 0, 1, 1 BEGIN END\nIDD_ONE DIALOGEX 0, 0, 1, 1 BEGIN END", kHeader,
         "line 4: the dialog IDD_ONE is defined twice"},
        {"header with code", "", "#define A 1\nint x;\n", "header line 2: only preprocessor lines are read from the "
                                                          "header, found 'int'"},
        {"header define without value", "", "#define A\n", "header line 1: #define A: no value"},
        {"header define of an unknown name", "", "#define A B\n", "header line 1: #define A: unknown name 'B'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const sim::ResourceScript script = Parse(c.body, c.header);
        EXPECT_EQ(c.error, script.error);
        EXPECT_TRUE(script.dialogs.empty());
    }
    // Bytes that are no text at all end in an error too.
    std::string noise;
    for (int i = 0; i < 4096; ++i) noise.push_back(static_cast<char>((i * 131 + 7) % 256));
    EXPECT_NE("", sim::ParseResourceScript(noise, "").error);
}

}  // namespace
