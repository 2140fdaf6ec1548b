/* fgapp: a stand-in foreground application. Copied under any file name (say "winword.exe"), it shows a
   window titled with that file name (or TOVIK_FG_TITLE) and makes it the foreground window, so automatic
   profile switching sees that program in front. It logs to TOVIK_FG_LOG and ends on WM_CLOSE.

   TOVIK_FG_CLASS     the window class (default TovikForegroundApp): "Winamp v1.x" makes it the media
                      player the monitor controls with WM_COMMAND
   TOVIK_FG_HANG      "command": a hung program: its handler of WM_COMMAND and WM_SYSCOMMAND logs
                      "command-hang" and never returns; the program ends after TOVIK_FG_LIFETIME_MS
                      (default 30000). Without it both are logged as "command". */
#include "winkit_log.h"

#include <wchar.h>

static int hangOnCommand;

static LRESULT CALLBACK AppProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND || message == WM_SYSCOMMAND) {
        WinkitLog("command%s msg=0x%x wparam=%llu", hangOnCommand ? "-hang" : "", message,
                  (unsigned long long)wParam);
        if (hangOnCommand) {
            Sleep((DWORD)WinkitEnvNumber(L"TOVIK_FG_LIFETIME_MS", 30000));
            WinkitLog("end in handler");
            ExitProcess(0);
        }
        if (message == WM_COMMAND)
            return 0;
    }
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
    wchar_t title[MAX_PATH], path[MAX_PATH], className[MAX_PATH], hang[16] = L"";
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
    if (!GetEnvironmentVariableW(L"TOVIK_FG_CLASS", className, MAX_PATH))
        wcscpy(className, L"TovikForegroundApp");
    GetEnvironmentVariableW(L"TOVIK_FG_HANG", hang, 16);
    hangOnCommand = wcscmp(hang, L"command") == 0;
    wc.lpszClassName = className;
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
