/* fgapp: a stand-in foreground application. Copied under any file name (say "winword.exe"), it shows a
   window titled with that file name (or TOVIK_FG_TITLE) and makes it the foreground window, so automatic
   profile switching sees that program in front. It logs to TOVIK_FG_LOG and ends on WM_CLOSE. */
#include "winkit_log.h"

#include <wchar.h>

static LRESULT CALLBACK AppProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        DestroyWindow(hwnd);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show) {
    WNDCLASSW wc = {0};
    wchar_t title[MAX_PATH], path[MAX_PATH];
    char utf8[MAX_PATH * 3];
    HWND hwnd;
    MSG msg;
    BOOL front;
    (void)previous;
    (void)commandLine;
    (void)show;
    WinkitOpenLog(L"TOVIK_FG_LOG");
    if (!GetEnvironmentVariableW(L"TOVIK_FG_TITLE", title, MAX_PATH)) {
        const wchar_t* slash;
        GetModuleFileNameW(NULL, path, MAX_PATH);
        slash = wcsrchr(path, L'\\');
        wcscpy(title, slash ? slash + 1 : path);
    }
    wc.lpfnWndProc = AppProc;
    wc.hInstance = instance;
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = L"TovikForegroundApp";
    RegisterClassW(&wc);
    hwnd = CreateWindowExW(0, wc.lpszClassName, title, WS_OVERLAPPEDWINDOW, 100, 100, 320, 200, NULL, NULL,
                           instance, NULL);
    if (!hwnd)
        return 1;
    ShowWindow(hwnd, SW_SHOW);
    front = SetForegroundWindow(hwnd);
    WinkitUtf8(title, utf8, sizeof(utf8));
    WinkitLog("foreground title=%s set=%d is_front=%d", utf8, front ? 1 : 0, GetForegroundWindow() == hwnd);
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
