/* Stands in for the WebView2 runtime's bootstrapper in the installer's test: records the command
   line it was started with in %LOCALAPPDATA%\parlivo-bootstrapper-args.txt. It fails with the
   status written in %LOCALAPPDATA%\parlivo-bootstrapper-fails.txt when that file exists;
   otherwise it registers a runtime version for the user, as the real runtime does, and exits 0. */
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

    swprintf(path, MAX_PATH, L"%ls\\parlivo-bootstrapper-fails.txt", folder);
    FILE* fails = _wfopen(path, L"r");
    if (fails) {
        int status = 1;
        if (fscanf(fails, "%d", &status) != 1) {
            status = 1;
        }
        fclose(fails);
        return status;
    }

    HKEY key = NULL;
    const wchar_t* version = L"130.0.2849.80";
    if (RegCreateKeyExW(HKEY_CURRENT_USER,
                        L"Software\\Microsoft\\EdgeUpdate\\Clients\\"
                        L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
                        0, NULL, 0, KEY_WRITE, NULL, &key, NULL) != ERROR_SUCCESS) {
        return 4;
    }
    RegSetValueExW(key, L"pv", 0, REG_SZ, (const BYTE*)version,
                   (DWORD)((wcslen(version) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return 0;
}
