#include "process_state.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>

namespace winhost {
namespace {

typedef LONG(NTAPI* QuerySystemInformation)(ULONG, PVOID, ULONG, PULONG);
typedef LONG(NTAPI* QueryObject)(HANDLE, ULONG, PVOID, ULONG, PULONG);
typedef LONG(NTAPI* QueryKey)(HANDLE, ULONG, PVOID, ULONG, PULONG);
typedef LONG(NTAPI* QueryInformationThread)(HANDLE, ULONG, PVOID, ULONG, PULONG);

constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr ULONG kObjectTypeInformation = 2;
constexpr ULONG kThreadQuerySetWin32StartAddress = 9;
constexpr ULONG kKeyNameInformation = 3;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);

// The documented layout of one entry of the extended handle table.
struct HandleEntry {
    PVOID object;
    ULONG_PTR processId;
    ULONG_PTR handleValue;
    ULONG grantedAccess;
    USHORT creatorBackTraceIndex;
    USHORT objectTypeIndex;
    ULONG handleAttributes;
    ULONG reserved;
};

struct CountedString {
    USHORT length;  // bytes
    USHORT maximumLength;
    PWSTR buffer;
};

// Through void*: the exports are typed by the caller.
void* NtFunction(const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), name));
}

std::string TypeName(HANDLE handle) {
    auto query = reinterpret_cast<QueryObject>(NtFunction("NtQueryObject"));
    if (!query) return "?";
    // The type record starts with the counted name; its text follows it.
    alignas(8) unsigned char buffer[1024];
    if (query(handle, kObjectTypeInformation, buffer, sizeof(buffer), nullptr) < 0) return "?";
    const CountedString* name = reinterpret_cast<const CountedString*>(buffer);
    std::string text;
    for (USHORT i = 0; name->buffer && i < name->length / 2; ++i) text += static_cast<char>(name->buffer[i]);
    return text;
}

// The full name of an open registry key, as the kernel knows it.
std::string KeyName(HANDLE key) {
    auto query = reinterpret_cast<QueryKey>(NtFunction("NtQueryKey"));
    if (!query) return "?";
    alignas(8) unsigned char buffer[2048];
    ULONG got = 0;
    if (query(key, kKeyNameInformation, buffer, sizeof(buffer), &got) < 0) return "?";
    // A byte count, then the UTF-16 name.
    const ULONG bytes = *reinterpret_cast<const ULONG*>(buffer);
    const WCHAR* name = reinterpret_cast<const WCHAR*>(buffer + sizeof(ULONG));
    std::string text;
    for (ULONG i = 0; i < bytes / 2 && sizeof(ULONG) + 2 * i < sizeof(buffer); ++i) text += static_cast<char>(name[i]);
    return text;
}

}  // namespace

bool OpenHandles(std::map<ULONG_PTR, std::string>* handles) {
    handles->clear();
    auto query = reinterpret_cast<QuerySystemInformation>(NtFunction("NtQuerySystemInformation"));
    if (!query) return false;
    std::vector<unsigned char> buffer(1 << 16);
    LONG status;
    for (;;) {
        ULONG needed = 0;
        status = query(kSystemExtendedHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status != kStatusInfoLengthMismatch || buffer.size() >= (64u << 20)) break;
        buffer.resize(buffer.size() * 2);
    }
    if (status < 0) return false;
    // Two pointer-sized counts, then the entries.
    const ULONG_PTR count = *reinterpret_cast<const ULONG_PTR*>(buffer.data());
    const HandleEntry* entries = reinterpret_cast<const HandleEntry*>(buffer.data() + 2 * sizeof(ULONG_PTR));
    const ULONG_PTR self = GetCurrentProcessId();
    for (ULONG_PTR i = 0; i < count; ++i) {
        if (entries[i].processId != self) continue;
        HANDLE handle = reinterpret_cast<HANDLE>(entries[i].handleValue);
        (*handles)[entries[i].handleValue] = TypeName(handle);
    }
    return true;
}

bool ThreadsStartedIn(HMODULE module, std::vector<DWORD>* threads) {
    threads->clear();
    auto query = reinterpret_cast<QueryInformationThread>(NtFunction("NtQueryInformationThread"));
    if (!query || !module) return false;
    const BYTE* base = reinterpret_cast<const BYTE*>(module);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const BYTE* end = base + nt->OptionalHeader.SizeOfImage;

    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    bool answered = true;
    THREADENTRY32 entry;
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
        if (!thread) continue;  // ended since the snapshot
        const BYTE* start = nullptr;
        if (query(thread, kThreadQuerySetWin32StartAddress, &start, sizeof(start), nullptr) < 0) answered = false;
        CloseHandle(thread);
        if (start >= base && start < end) threads->push_back(entry.th32ThreadID);
    }
    CloseHandle(snapshot);
    return answered;
}

std::string NewHandles(const std::map<ULONG_PTR, std::string>& before,
                       const std::map<ULONG_PTR, std::string>& after) {
    std::string text;
    for (const auto& handle : after) {
        // Wine now and then holds a handle of an unnamed internal kind for a
        // while; what the plug-in opens (events, threads, files, registry
        // keys) always has a name.
        if (handle.second.empty()) continue;
        const auto old = before.find(handle.first);
        if (old != before.end() && old->second == handle.second) continue;
        char value[32];
        snprintf(value, sizeof(value), " 0x%llx", static_cast<unsigned long long>(handle.first));
        if (!text.empty()) text += ", ";
        text += handle.second + value;
        if (handle.second == "Key") text += " " + KeyName(reinterpret_cast<HANDLE>(handle.first));
    }
    return text;
}

namespace {

BOOL CALLBACK CollectWindow(HWND hwnd, LPARAM lParam) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != GetCurrentProcessId()) return TRUE;
    char className[128] = "";
    char caption[128] = "";
    GetClassNameA(hwnd, className, sizeof(className));
    GetWindowTextA(hwnd, caption, sizeof(caption));
    char text[320];
    snprintf(text, sizeof(text), "%p %s \"%s\"", static_cast<void*>(hwnd), className, caption);
    reinterpret_cast<std::vector<std::string>*>(lParam)->push_back(text);
    return TRUE;
}

}  // namespace

std::vector<std::string> ProcessWindows() {
    std::vector<std::string> windows;
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&windows));
    std::sort(windows.begin(), windows.end());
    return windows;
}

}  // namespace winhost
