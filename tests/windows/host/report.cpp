#include "report.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

namespace winhost {
namespace {

// Dialog scripts report from a thread of their own.
std::atomic<int> g_failures{0};

// One line at a time (the x86 toolchain has no std::mutex).
CRITICAL_SECTION* PrintLock() {
    static CRITICAL_SECTION* lock = [] {
        static CRITICAL_SECTION section;
        InitializeCriticalSection(&section);
        return &section;
    }();
    return lock;
}

void Print(const std::string& line) {
    EnterCriticalSection(PrintLock());
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    // Child processes write to the same file: nothing may wait in a buffer.
    fflush(stdout);
    LeaveCriticalSection(PrintLock());
}

}  // namespace

bool Check(bool passed, const std::string& what, const std::string& saw) {
    if (passed) {
        Print("ok   " + what);
    } else {
        ++g_failures;
        Print("FAIL " + what + (saw.empty() ? std::string() : ": " + saw));
    }
    return passed;
}

void Skip(const std::string& what, const std::string& why) { Print("SKIP " + what + ": " + why); }

void Note(const std::string& text) { Print("# " + text); }

int FailureCount() { return g_failures; }


std::string Describe(const std::string& value) { return Quote(value); }

std::string Describe(long long value) { return std::to_string(value); }

std::string Describe(const void* value) {
    char text[32];
    snprintf(text, sizeof(text), "%p", value);
    return text;
}

}  // namespace winhost
