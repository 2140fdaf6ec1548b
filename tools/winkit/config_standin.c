/* Pravuleno.exe stand-in (the configuration program): a window whose title is the text of the first
   <NAME> inside <MAIN> of the Strings.xml beside the program (or TOVIK_CONFIG_TITLE), recording every
   message of the monitor's contract in the log named by TOVIK_CONFIG_LOG.

   It acts on request, by messages posted to its window (the test kit's wintool posts them) or at start
   by the comma list in TOVIK_CONFIG_ON_START:
     WM_APP+1  hello     SendMessage MSG_CONFIG_HELLO with its own window to "NorvanePresselM7QMon",
                         logging whether MSG_CONFIG_STATUS arrived before the send returned
     WM_APP+2  hello0    the same with a null window
     WM_APP+3  reload    PostMessage MSG_RELOAD_SETTINGS to the monitor
     WM_APP+4  m1196     SendMessage 1196 to the monitor and log the result
     WM_APP+5  hang      PostMessage MSG_CONFIG_HELLO with its own window to the monitor, then hang: take
                         no message any more (the answer included) and end after TOVIK_CONFIG_LIFETIME_MS
                         (default 30000) */
#include "winkit_log.h"

#include <string.h>
#include <wchar.h>

#define MSG_RELOAD_SETTINGS 1537
#define MSG_CONFIG_HELLO 1538
#define MSG_CONFIG_STATUS 1539
#define MONITOR_TITLE L"NorvanePresselM7QMon"

static int insideHello;
static int statusDuringHello;

static HWND Monitor(void) {
    HWND monitor = FindWindowW(NULL, MONITOR_TITLE);
    if (!monitor)
        WinkitLog("no monitor window");
    return monitor;
}

static void Hello(HWND self, int nullHandle) {
    HWND monitor = Monitor();
    LRESULT result;
    if (!monitor)
        return;
    insideHello = 1;
    statusDuringHello = 0;
    result = SendMessageW(monitor, MSG_CONFIG_HELLO, nullHandle ? 0 : (WPARAM)self, 0);
    insideHello = 0;
    WinkitLog("hello%s returned=%lld status_before_return=%d", nullHandle ? "0" : "", (long long)result,
              statusDuringHello);
}

static void Act(HWND self, const wchar_t* what) {
    if (wcscmp(what, L"hello") == 0) {
        Hello(self, 0);
    } else if (wcscmp(what, L"hello0") == 0) {
        Hello(self, 1);
    } else if (wcscmp(what, L"reload") == 0) {
        HWND monitor = Monitor();
        if (monitor)
            WinkitLog("reload posted=%d", PostMessageW(monitor, MSG_RELOAD_SETTINGS, 0, 0) ? 1 : 0);
    } else if (wcscmp(what, L"hang") == 0) {
        HWND monitor = Monitor();
        if (monitor)
            WinkitLog("hello posted=%d, hanging",
                      PostMessageW(monitor, MSG_CONFIG_HELLO, (WPARAM)self, 0) ? 1 : 0);
        Sleep((DWORD)WinkitEnvNumber(L"TOVIK_CONFIG_LIFETIME_MS", 30000));
        WinkitLog("end while hung");
        ExitProcess(0);
    } else if (wcscmp(what, L"m1196") == 0) {
        HWND monitor = Monitor();
        if (monitor)
            WinkitLog("m1196 returned=%lld", (long long)SendMessageW(monitor, 1196, 0x1234, 0x5678));
    }
}

static LRESULT CALLBACK ConfigProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case MSG_RELOAD_SETTINGS:
        WinkitLog("reload_settings wparam=%lld lparam=%lld", (long long)wParam, (long long)lParam);
        return 0;
    case MSG_CONFIG_STATUS:
        if (insideHello)
            statusDuringHello = 1;
        WinkitLog("config_status wparam=%lld lparam=%lld during_hello=%d", (long long)(INT_PTR)wParam,
                  (long long)lParam, insideHello);
        return 0;
    case WM_APP + 1:
        Act(hwnd, L"hello");
        return 0;
    case WM_APP + 2:
        Act(hwnd, L"hello0");
        return 0;
    case WM_APP + 3:
        Act(hwnd, L"reload");
        return 0;
    case WM_APP + 4:
        Act(hwnd, L"m1196");
        return 0;
    case WM_APP + 5:
        Act(hwnd, L"hang");
        return 0;
    case WM_CLOSE:
        WinkitLog("close wparam=%lld lparam=%lld", (long long)wParam, (long long)lParam);
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

/* The first <NAME> inside <MAIN> of the Strings.xml beside the program; UTF-16 with BOM or UTF-8. */
static int TitleFromStrings(wchar_t* title, int size) {
    wchar_t path[MAX_PATH];
    wchar_t* slash;
    static unsigned char bytes[1 << 20];
    static wchar_t text[1 << 20];
    size_t n;
    FILE* f;
    const wchar_t *main, *name, *end;
    GetModuleFileNameW(NULL, path, MAX_PATH);
    slash = wcsrchr(path, L'\\');
    if (!slash)
        return 0;
    wcscpy(slash + 1, L"Strings.xml");
    f = _wfopen(path, L"rb");
    if (!f)
        return 0;
    n = fread(bytes, 1, sizeof(bytes) - 2, f);
    fclose(f);
    bytes[n] = bytes[n + 1] = 0;
    if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        memcpy(text, bytes + 2, n - 2);
        text[(n - 2) / 2] = 0;
    } else {
        int skip = (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) ? 3 : 0;
        int got =
            MultiByteToWideChar(CP_UTF8, 0, (const char*)bytes + skip, (int)n - skip, text, (1 << 20) - 1);
        text[got > 0 ? got : 0] = 0;
    }
    main = wcsstr(text, L"<MAIN");
    name = main ? wcsstr(main, L"<NAME>") : NULL;
    end = name ? wcsstr(name, L"</NAME>") : NULL;
    if (!end || end - (name + 6) >= size)
        return 0;
    wcsncpy(title, name + 6, end - (name + 6));
    title[end - (name + 6)] = 0;
    return 1;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show) {
    WNDCLASSW wc = {0};
    wchar_t title[256], actions[256];
    char utf8[1024];
    HWND hwnd;
    MSG msg;
    (void)previous;
    (void)commandLine;
    (void)show;
    WinkitOpenLog(L"TOVIK_CONFIG_LOG");
    if (!GetEnvironmentVariableW(L"TOVIK_CONFIG_TITLE", title, 256) && !TitleFromStrings(title, 256))
        wcscpy(title, L"Pravuleno");
    WinkitUtf8(title, utf8, sizeof(utf8));
    WinkitLog("start pid=%lu title=%s", GetCurrentProcessId(), utf8);
    wc.lpfnWndProc = ConfigProc;
    wc.hInstance = instance;
    wc.lpszClassName = L"TovikConfigStandIn";
    RegisterClassW(&wc);
    hwnd = CreateWindowExW(0, wc.lpszClassName, title, WS_POPUP, 0, 0, 1, 1, NULL, NULL, instance, NULL);
    if (!hwnd) {
        WinkitLog("no window error=%lu", GetLastError());
        return 1;
    }
    WinkitLog("window");
    if (GetEnvironmentVariableW(L"TOVIK_CONFIG_ON_START", actions, 256)) {
        wchar_t* context = NULL;
        wchar_t* item;
        for (item = wcstok_s(actions, L",", &context); item; item = wcstok_s(NULL, L",", &context))
            Act(hwnd, item);
    }
    while (GetMessageW(&msg, NULL, 0, 0) > 0)
        DispatchMessageW(&msg);
    WinkitLog("end");
    return 0;
}
