// quarrow-version-check: reads the version resource of each library named on
// the command line through the system's version API, as Explorer and an
// installer do, and checks it against the project's version this program was
// built with.
//
//   quarrow-version-check.exe path\to\out_quarrow3.dll...
//
// The last line is "ALL CHECKS PASSED" and the exit code 0, or the failures
// are counted. A 64-bit build reads the x86 library as well: the version API
// maps a file as data, whatever its machine.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <quarrow/version.h>

#include "report.h"

namespace winhost {
namespace {

// The resource's strings are English (United Kingdom), Unicode.
const char kStringBlock[] = "\\StringFileInfo\\080904b0\\";

std::string ReadString(const std::vector<char>& info, const char* name, bool* found) {
    void* value = nullptr;
    UINT cch = 0;
    const std::string path = std::string(kStringBlock) + name;
    *found = VerQueryValueA(info.data(), path.c_str(), &value, &cch) != FALSE && value != nullptr;
    if (!*found) return std::string();
    // The count may or may not include the terminator; the text ends at it.
    return std::string(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), cch));
}

void CheckLibrary(const std::string& path) {
    Note("library " + path);
    DWORD unused = 0;
    const DWORD cb = GetFileVersionInfoSizeA(path.c_str(), &unused);
    if (!Check(cb != 0, path + ": has a version resource", "error " + std::to_string(GetLastError()))) return;
    std::vector<char> info(cb);
    if (!Check(GetFileVersionInfoA(path.c_str(), 0, cb, info.data()) != FALSE, path + ": the version resource reads",
               "error " + std::to_string(GetLastError()))) {
        return;
    }

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT cbFixed = 0;
    if (Check(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &cbFixed) != FALSE &&
                  cbFixed >= sizeof(*fixed),
              path + ": has the fixed part")) {
        const DWORD ms = (QUARROW_VERSION_MAJOR << 16) | QUARROW_VERSION_MINOR;
        const DWORD ls = QUARROW_VERSION_PATCH << 16;
        CheckEqual<long long>(0xFEEF04BD, fixed->dwSignature, path + ": fixed part's signature");
        CheckEqual<long long>(ms, fixed->dwFileVersionMS, path + ": file version, major and minor");
        CheckEqual<long long>(ls, fixed->dwFileVersionLS, path + ": file version, patch and build");
        CheckEqual<long long>(ms, fixed->dwProductVersionMS, path + ": product version, major and minor");
        CheckEqual<long long>(ls, fixed->dwProductVersionLS, path + ": product version, patch and build");
        CheckEqual<long long>(VFT_DLL, fixed->dwFileType, path + ": file type is a DLL");
    }

    WORD* translation = nullptr;
    UINT cbTranslation = 0;
    if (Check(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &cbTranslation) != FALSE &&
                  cbTranslation >= 4,
              path + ": names its language")) {
        CheckEqual<long long>(0x0809, translation[0], path + ": language is English (United Kingdom)");
        CheckEqual<long long>(1200, translation[1], path + ": code page is Unicode");
    }

    const struct {
        const char* name;
        const char* expected;  // null: any text that is not empty
    } strings[] = {
        {"FileVersion", QUARROW_VERSION},
        {"ProductVersion", QUARROW_VERSION},
        {"ProductName", "Quarrow"},
        {"OriginalFilename", "out_quarrow3.dll"},
        {"FileDescription", nullptr},
        {"LegalCopyright", nullptr},
    };
    for (const auto& string : strings) {
        bool found = false;
        const std::string value = ReadString(info, string.name, &found);
        if (!Check(found, path + ": has " + string.name)) continue;
        Note(std::string(string.name) + " " + Quote(value));
        if (string.expected) {
            CheckEqual(std::string(string.expected), value, path + ": " + string.name);
        } else {
            Check(!value.empty(), path + ": " + string.name + " is not empty");
        }
    }
}

}  // namespace
}  // namespace winhost

int main(int argc, char** argv) {
    using namespace winhost;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    Check(argc > 1, "a library is named");
    for (int i = 1; i < argc; ++i) CheckLibrary(argv[i]);
    if (FailureCount() == 0) {
        printf("ALL CHECKS PASSED\n");
        return 0;
    }
    printf("%d CHECKS FAILED\n", FailureCount());
    return 1;
}
