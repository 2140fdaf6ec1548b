/* winevent_probe: which window events reach an out-of-context hook in one process when windows of other
   processes come to the front. scripts/probe-winevents.sh runs it under wine; on Windows the same steps
   show EVENT_SYSTEM_FOREGROUND for every change.

     winevent_probe watch [DEAF_MS]
         Hooks EVENT_MIN..EVENT_MAX out of context (every process, every thread) and prints each event as
         it arrives, with the process that owns its window and the foreground window at that moment. Its
         hidden window "WinEventProbeWatch" prints "mark N" for WM_APP+1 with wParam N and ends on
         WM_CLOSE. With DEAF_MS the thread first sleeps that long without looking at its queue: events
         raised meanwhile arrive once it waits for messages.
     winevent_probe window TITLE X
         A visible window TITLE at X, 50 (300 x 200). WM_APP+9 brings it to the front from its own process
         (SetForegroundWindow); WM_APP+10 opens a second window of the same thread, "TITLE-second", which
         takes the front and the focus. Prints activation and focus messages; ends on WM_CLOSE.
     winevent_probe post TITLE N [WPARAM]    posts WM_APP+N to the window TITLE
     winevent_probe close TITLE              sends WM_CLOSE to the window TITLE
     winevent_probe setfg TITLE              SetForegroundWindow on the window TITLE from this process
     winevent_probe wait-fg TITLE MS         waits until the foreground window is TITLE (exit 1 after MS) */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static LARGE_INTEGER frequency, origin;

static double Ms(void) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)(now.QuadPart - origin.QuadPart) * 1000.0 / (double)frequency.QuadPart;
}

static const char* EventName(DWORD e) {
    switch (e) {
    case EVENT_SYSTEM_FOREGROUND:
        return "SYSTEM_FOREGROUND";
    case EVENT_SYSTEM_CAPTURESTART:
        return "SYSTEM_CAPTURESTART";
    case EVENT_SYSTEM_CAPTUREEND:
        return "SYSTEM_CAPTUREEND";
    case EVENT_SYSTEM_MINIMIZESTART:
        return "SYSTEM_MINIMIZESTART";
    case EVENT_SYSTEM_MINIMIZEEND:
        return "SYSTEM_MINIMIZEEND";
    case EVENT_OBJECT_CREATE:
        return "OBJECT_CREATE";
    case EVENT_OBJECT_DESTROY:
        return "OBJECT_DESTROY";
    case EVENT_OBJECT_SHOW:
        return "OBJECT_SHOW";
    case EVENT_OBJECT_HIDE:
        return "OBJECT_HIDE";
    case EVENT_OBJECT_REORDER:
        return "OBJECT_REORDER";
    case EVENT_OBJECT_FOCUS:
        return "OBJECT_FOCUS";
    case EVENT_OBJECT_STATECHANGE:
        return "OBJECT_STATECHANGE";
    case EVENT_OBJECT_LOCATIONCHANGE:
        return "OBJECT_LOCATIONCHANGE";
    case EVENT_OBJECT_NAMECHANGE:
        return "OBJECT_NAMECHANGE";
    default:
        return "other";
    }
}

static void Title(HWND hwnd, char* out, int size) {
    wchar_t title[128] = L"";
    if (hwnd)
        GetWindowTextW(hwnd, title, 128);
    WideCharToMultiByte(CP_UTF8, 0, title, -1, out, size, NULL, NULL);
}

static void CALLBACK OnEvent(HWINEVENTHOOK hook, DWORD event, HWND hwnd, LONG object, LONG child,
                             DWORD thread, DWORD time) {
    char title[256], foregroundTitle[256];
    const HWND foreground = GetForegroundWindow();
    DWORD pid = 0;
    (void)hook;
    (void)time;
    if (hwnd)
        GetWindowThreadProcessId(hwnd, &pid);
    Title(hwnd, title, sizeof title);
    Title(foreground, foregroundTitle, sizeof foregroundTitle);
    printf(
        "%9.1f event 0x%04lx %-21s window \"%s\" pid %lu%s object %ld child %ld thread %lu, front \"%s\"\n",
        Ms(), event, EventName(event), title, pid, pid == GetCurrentProcessId() ? " (this one)" : "", object,
        child, thread, foregroundTitle);
    fflush(stdout);
}

static LRESULT CALLBACK WatchProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP + 1) {
        printf("%9.1f mark %llu\n", Ms(), (unsigned long long)wParam);
        fflush(stdout);
        return 0;
    }
    if (message == WM_CLOSE) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

static int Watch(DWORD deafMs) {
    WNDCLASSW wc = {0};
    MSG msg;
    HWND window;
    HWINEVENTHOOK hook;
    wc.lpfnWndProc = WatchProc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = L"WinEventProbeWatch";
    RegisterClassW(&wc);
    hook = SetWinEventHook(EVENT_MIN, EVENT_MAX, NULL, OnEvent, 0, 0, WINEVENT_OUTOFCONTEXT);
    window = CreateWindowExW(0, wc.lpszClassName, L"WinEventProbeWatch", WS_POPUP, 0, 0, 10, 10, NULL, NULL,
                             wc.hInstance, NULL);
    printf("%9.1f watching: hook %p, pid %lu\n", Ms(), (void*)hook, GetCurrentProcessId());
    fflush(stdout);
    if (!window || !hook)
        return 1;
    if (deafMs) {
        Sleep(deafMs);
        printf("%9.1f deaf period over\n", Ms());
        fflush(stdout);
    }
    while (GetMessageW(&msg, NULL, 0, 0) > 0)
        DispatchMessageW(&msg);
    UnhookWinEvent(hook);
    return 0;
}

static void Log(HWND hwnd, const char* what, WPARAM wParam) {
    char title[256];
    Title(hwnd, title, sizeof title);
    printf("%9.1f %s: %s %#llx\n", Ms(), title, what, (unsigned long long)wParam);
    fflush(stdout);
}

static HWND mainWindow;

static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_APP + 9:
        Log(hwnd, "SetForegroundWindow", (WPARAM)SetForegroundWindow(hwnd));
        return 0;
    case WM_APP + 10: {
        wchar_t title[160];
        RECT rect;
        HWND second;
        GetWindowTextW(hwnd, title, 128);
        wcscat(title, L"-second");
        GetWindowRect(hwnd, &rect);
        second = CreateWindowExW(0, L"WinEventProbeWindow", title, WS_OVERLAPPEDWINDOW, rect.left, 400, 300,
                                 200, NULL, NULL, GetModuleHandleW(NULL), NULL);
        ShowWindow(second, SW_SHOW);
        return 0;
    }
    case WM_ACTIVATE:
        Log(hwnd, "WM_ACTIVATE", wParam);
        break;
    case WM_SETFOCUS:
        Log(hwnd, "WM_SETFOCUS from", wParam);
        break;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        if (hwnd == mainWindow)
            PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

static int Window(const wchar_t* title, int x) {
    WNDCLASSW wc = {0};
    MSG msg;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = L"WinEventProbeWindow";
    RegisterClassW(&wc);
    mainWindow = CreateWindowExW(0, wc.lpszClassName, title, WS_OVERLAPPEDWINDOW, x, 50, 300, 200, NULL, NULL,
                                 wc.hInstance, NULL);
    if (!mainWindow)
        return 1;
    ShowWindow(mainWindow, SW_SHOW);
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

static int WaitForeground(const wchar_t* title, DWORD limitMs) {
    const ULONGLONG deadline = GetTickCount64() + limitMs;
    for (;;) {
        wchar_t text[128] = L"";
        const HWND foreground = GetForegroundWindow();
        if (foreground)
            GetWindowTextW(foreground, text, 128);
        if (wcscmp(text, title) == 0)
            return 0;
        if (GetTickCount64() >= deadline) {
            fprintf(stderr, "winevent_probe: the foreground window is \"%ls\", not \"%ls\"\n", text, title);
            return 1;
        }
        Sleep(10);
    }
}

int wmain(int argc, wchar_t** argv) {
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&origin);
    if ((argc == 2 || argc == 3) && wcscmp(argv[1], L"watch") == 0)
        return Watch(argc == 3 ? (DWORD)_wtoi(argv[2]) : 0);
    if (argc == 4 && wcscmp(argv[1], L"window") == 0)
        return Window(argv[2], _wtoi(argv[3]));
    if ((argc == 4 || argc == 5) && wcscmp(argv[1], L"post") == 0) {
        const HWND hwnd = FindWindowW(NULL, argv[2]);
        return !(hwnd &&
                 PostMessageW(hwnd, WM_APP + _wtoi(argv[3]), argc == 5 ? (WPARAM)_wtoi(argv[4]) : 0, 0));
    }
    if (argc == 3 && wcscmp(argv[1], L"close") == 0) {
        const HWND hwnd = FindWindowW(NULL, argv[2]);
        return !(hwnd && PostMessageW(hwnd, WM_CLOSE, 0, 0));
    }
    if (argc == 3 && wcscmp(argv[1], L"setfg") == 0) {
        const HWND hwnd = FindWindowW(NULL, argv[2]);
        return !(hwnd && SetForegroundWindow(hwnd));
    }
    if (argc == 4 && wcscmp(argv[1], L"wait-fg") == 0)
        return WaitForeground(argv[2], (DWORD)_wtoi(argv[3]));
    fprintf(stderr, "usage: see the head of winevent_probe.c\n");
    return 2;
}
