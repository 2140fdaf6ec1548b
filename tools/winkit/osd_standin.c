/* OSD.exe stand-in: the window "OSDMain" that takes notices by WM_COPYDATA and records each record byte
   for byte (hex) in the log named by TOVIK_OSD_LOG.

   TOVIK_OSD_DELAY_MS   wait this long before showing the window (a slow start); -1 never shows it and
                        the program ends after TOVIK_OSD_LIFETIME_MS (default 30000).
   TOVIK_OSD_HANG       a hung OSD program: "nopump" creates the window and never takes a message from
                        its queue; "handler" pumps, but its WM_COPYDATA handler logs "copydata-hang" and
                        never returns. Either way the program ends after TOVIK_OSD_LIFETIME_MS. */
#include "winkit_log.h"

#include <wchar.h>

static int hangInHandler;

static LRESULT CALLBACK OsdProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA && hangInHandler) {
        WinkitLog("copydata-hang cbData=%lu", ((const COPYDATASTRUCT*)lParam)->cbData);
        Sleep((DWORD)WinkitEnvNumber(L"TOVIK_OSD_LIFETIME_MS", 30000));
        WinkitLog("end in handler");
        ExitProcess(0);
    }
    if (message == WM_COPYDATA) {
        const COPYDATASTRUCT* data = (const COPYDATASTRUCT*)lParam;
        static char hex[2 * 65536 + 1];
        DWORD i, n = data->cbData < 65536 ? data->cbData : 65536;
        const unsigned char* bytes = (const unsigned char*)data->lpData;
        for (i = 0; i < n && bytes; ++i)
            sprintf(hex + 2 * i, "%02x", bytes[i]);
        hex[2 * i] = 0;
        WinkitLog("copydata wparam=%llu dwData=%llu cbData=%lu bytes=%s", (unsigned long long)wParam,
                  (unsigned long long)data->dwData, data->cbData, hex);
        return TRUE;
    }
    if (message == WM_CLOSE) {
        WinkitLog("close");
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
    MSG msg;
    long delay;
    wchar_t hang[16] = L"";
    (void)previous;
    (void)commandLine;
    (void)show;
    WinkitOpenLog(L"TOVIK_OSD_LOG");
    WinkitLog("start pid=%lu", GetCurrentProcessId());
    delay = WinkitEnvNumber(L"TOVIK_OSD_DELAY_MS", 0);
    if (delay < 0) {
        Sleep((DWORD)WinkitEnvNumber(L"TOVIK_OSD_LIFETIME_MS", 30000));
        WinkitLog("end without window");
        return 0;
    }
    if (delay > 0)
        Sleep((DWORD)delay);
    wc.lpfnWndProc = OsdProc;
    wc.hInstance = instance;
    wc.lpszClassName = L"TovikOsdStandIn";
    RegisterClassW(&wc);
    if (!CreateWindowExW(0, wc.lpszClassName, L"OSDMain", WS_POPUP, 0, 0, 1, 1, NULL, NULL, instance, NULL)) {
        WinkitLog("no window error=%lu", GetLastError());
        return 1;
    }
    GetEnvironmentVariableW(L"TOVIK_OSD_HANG", hang, 16);
    hangInHandler = wcscmp(hang, L"handler") == 0;
    if (wcscmp(hang, L"nopump") == 0) {
        WinkitLog("window nopump");
        Sleep((DWORD)WinkitEnvNumber(L"TOVIK_OSD_LIFETIME_MS", 30000));
        WinkitLog("end without pumping");
        return 0;
    }
    WinkitLog(hangInHandler ? "window hang-in-handler" : "window");
    while (GetMessageW(&msg, NULL, 0, 0) > 0)
        DispatchMessageW(&msg);
    WinkitLog("end");
    return 0;
}
