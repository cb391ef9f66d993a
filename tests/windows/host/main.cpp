// quarrow-winhost: a host of our own for real Win32 (Windows, or Wine). It
// loads out_quarrow3.dll by path and drives it only through the module record,
// as the media player does, and checks what a user and the file system see:
// the record, the message boxes, the trace log, the INI file, and what quit
// leaves behind.
//
//   quarrow-winhost.exe [--only SCENARIO] [--pictures FOLDER]
//                       [path\to\out_quarrow3.dll [folder for the work folder]]
//
// --pictures saves pictures of the plug-in's windows (BMP) into FOLDER;
// --only runs one scenario.
//
// Each scenario runs in a child process whose executable is a copy of this
// one in a folder of its own below the work folder. The last line is
// "ALL CHECKS PASSED" and the exit code 0, or the failures are counted.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "picture.h"
#include "report.h"
#include "scenarios.h"

namespace winhost {
namespace {

constexpr DWORD kScenarioTimeoutMs = 120000;

std::string FullPath(const std::string& path) {
    char full[MAX_PATH * 4];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof(full), full, nullptr);
    return n > 0 && n < sizeof(full) ? std::string(full, n) : path;
}

// A folder whose path has no dot: the INI file's name is cut at the first dot
// of the whole path, and the scenarios place that dot themselves.
std::string DefaultParentFolder() {
    char temp[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof(temp), temp);
    std::string base = n > 0 && n < sizeof(temp) ? std::string(temp, n) : std::string("C:\\");
    if (base.find('.') != std::string::npos) base = "C:\\";
    while (!base.empty() && base.back() == '\\') base.pop_back();
    return base;
}

// Ends the process when a scenario hangs (a box nobody answers, a quit that
// never returns), saying so.
DWORD WINAPI Watchdog(LPVOID parameter) {
    Sleep(kScenarioTimeoutMs - 10000);
    Check(false, std::string("scenario ") + static_cast<const char*>(parameter) + " finishes in time",
          "still running after " + std::to_string((kScenarioTimeoutMs - 10000) / 1000) + " s");
    fflush(stdout);
    ExitProcess(90);
}

int RunChild(const char* name, const std::string& dll, const std::string& work) {
    for (const Scenario& scenario : Scenarios()) {
        if (strcmp(scenario.name, name) != 0) continue;
        Note(std::string("scenario ") + name + " in " + FolderOf(ExecutablePath()));
        HANDLE watchdog = CreateThread(nullptr, 0, Watchdog, const_cast<char*>(scenario.name), 0, nullptr);
        scenario.run(dll, work, ExecutablePath());
        if (watchdog) CloseHandle(watchdog);
        return FailureCount() == 0 ? 0 : 1;
    }
    Check(false, std::string("scenario ") + name + " exists");
    return 1;
}

// Copies this program into the scenario's folder and runs it there.
void RunScenario(const Scenario& scenario, const std::string& dll, const std::string& work) {
    const std::string folder = work + "\\" + scenario.folder;
    const std::string exe = folder + "\\host.exe";
    if (!Check(MakeFolders(folder) && CopyFileA(ExecutablePath().c_str(), exe.c_str(), FALSE),
               std::string("scenario ") + scenario.name + " is set up in " + folder,
               "error " + std::to_string(GetLastError()))) {
        return;
    }
    std::string command = "\"" + exe + "\" --scenario " + scenario.name + " \"" + dll + "\" \"" + work + "\" \"" +
                          PictureFolder() + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    fflush(stdout);
    if (!Check(CreateProcessA(exe.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &startup,
                              &process) != FALSE,
               std::string("scenario ") + scenario.name + " starts", "error " + std::to_string(GetLastError()))) {
        return;
    }
    DWORD code = 0;
    if (WaitForSingleObject(process.hProcess, kScenarioTimeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 91);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    Check(code == 0, std::string("scenario ") + scenario.name + " passes", "exit code " + std::to_string(code));
}

}  // namespace
}  // namespace winhost

int main(int argc, char** argv) {
    using namespace winhost;
    // Errors that would open a system dialog fail the call instead.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    if (argc >= 3 && strcmp(argv[1], "--scenario") == 0) {
        if (argc >= 6) SetPictureFolder(argv[5]);
        return RunChild(argv[2], argc >= 4 ? argv[3] : "", argc >= 5 ? argv[4] : "");
    }
    std::vector<std::string> positional;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else if (strcmp(argv[i], "--pictures") == 0 && i + 1 < argc) {
            SetPictureFolder(FullPath(argv[++i]));
        } else {
            positional.push_back(argv[i]);
        }
    }

    const std::string dll =
        FullPath(positional.size() >= 1 ? positional[0] : FolderOf(ExecutablePath()) + "\\out_quarrow3.dll");
    // A fresh folder of our own, kept only when something failed.
    const std::string work = (positional.size() >= 2 ? FullPath(positional[1]) : DefaultParentFolder()) +
                             "\\quarrow-winhost-" + std::to_string(GetCurrentProcessId());
    DeleteTree(work);
    Note("plug-in " + dll);
    Note("work folder " + work);
    bool dllExists = false;
    ReadBytes(dll, &dllExists);
    if (Check(dllExists, "the plug-in file exists", dll) &&
        Check(work.find('.') == std::string::npos, "the work folder's path has no dot", work)) {
        int run = 0;
        for (const Scenario& scenario : Scenarios()) {
            if (!only.empty() && only != scenario.name) continue;
            RunScenario(scenario, dll, work);
            ++run;
        }
        Check(run > 0, "a scenario runs", "none is called " + only);
    }

    if (FailureCount() == 0) {
        DeleteTree(work);
        printf("ALL CHECKS PASSED\n");
        return 0;
    }
    printf("%d CHECKS FAILED (the scenarios' folders are kept in %s)\n", FailureCount(), work.c_str());
    return 1;
}
