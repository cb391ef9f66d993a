// quarrow-hold: keeps a library loaded, as a running player keeps its output
// plug-in, until its standard input ends. The Windows lane runs the installer
// and the uninstaller meanwhile.
//
//   quarrow-hold.exe path\to\out_quarrow3.dll < pipe
//
// Prints "loaded" once the library is loaded and "unloaded" after, and exits
// 0; a library that does not load is exit code 1.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    if (argc != 2) {
        fprintf(stderr, "usage: quarrow-hold.exe LIBRARY < pipe\n");
        return 2;
    }
    HMODULE module = LoadLibraryA(argv[1]);
    if (!module) {
        printf("%s does not load: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    printf("loaded\n");
    fflush(stdout);
    char buffer[64];
    DWORD cb = 0;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(input, buffer, sizeof(buffer), &cb, nullptr) && cb > 0) {
    }
    FreeLibrary(module);
    printf("unloaded\n");
    return 0;
}
