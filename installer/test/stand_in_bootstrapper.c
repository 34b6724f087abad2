/* Stands in for the WebView2 runtime's bootstrapper in the installer's test: records the command
   line it was started with in %LOCALAPPDATA%\parlivo-bootstrapper-args.txt and exits 0. */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

int wmain(void) {
    const wchar_t* folder = _wgetenv(L"LOCALAPPDATA");
    if (!folder) {
        return 2;
    }
    wchar_t path[MAX_PATH];
    swprintf(path, MAX_PATH, L"%ls\\parlivo-bootstrapper-args.txt", folder);
    FILE* out = _wfopen(path, L"w");
    if (!out) {
        return 3;
    }
    fprintf(out, "%ls\n", GetCommandLineW());
    fclose(out);
    return 0;
}
