/* Stands in for a running Parlivo in the installer's test: it owns a message-only window of the
   class the real program's message window has, writes "running" to
   %LOCALAPPDATA%\parlivo-running.txt once the window exists, and "closed" when the window is
   asked to close, then exits. */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

static wchar_t g_record[MAX_PATH];

static void record(const char* state) {
    FILE* out = _wfopen(g_record, L"w");
    if (out) {
        fprintf(out, "%s\n", state);
        fclose(out);
    }
}

static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_CLOSE) {
        record("closed");
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

int wmain(void) {
    const wchar_t* folder = _wgetenv(L"LOCALAPPDATA");
    if (!folder) {
        return 2;
    }
    swprintf(g_record, MAX_PATH, L"%ls\\parlivo-running.txt", folder);
    WNDCLASSEXW window_class = {0};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = GetModuleHandleW(NULL);
    window_class.lpszClassName = L"ParlivoMessages";
    if (!RegisterClassExW(&window_class) ||
        !CreateWindowExW(0, L"ParlivoMessages", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                         window_class.hInstance, NULL)) {
        return 3;
    }
    record("running");
    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        DispatchMessageW(&msg);
    }
    return 0;
}
