/* wintool: window and process checks for the end-to-end tests, so that a test polls inside one wine
   process instead of starting one per try.

     wintool wait-window TITLE [MS]         until a top-level window with the title exists
     wintool wait-no-window TITLE [MS]      until none exists
     wintool count-windows TITLE            print how many top-level windows have the title
     wintool send TITLE MSG [WP [LP]]       SendMessage (5 s limit) and print the result
     wintool post TITLE MSG [WP [LP]]       PostMessage
     wintool wait-no-process EXE [MS]       until no process has the file name EXE
     wintool count-processes EXE            print how many processes have the file name EXE
     wintool scan VK                        print MapVirtualKeyW(VK, MAPVK_VK_TO_VSC) in hexadecimal

   Numbers may be decimal or 0x...; MS defaults to 10000. Exit 0 on success, 1 on failure or time-out. */
#include <windows.h>

#include <tlhelp32.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

typedef struct {
    const wchar_t* title;
    int count;
} WindowCount;

static BOOL CALLBACK CountWindow(HWND hwnd, LPARAM lParam) {
    WindowCount* state = (WindowCount*)lParam;
    wchar_t title[512];
    if (GetWindowTextW(hwnd, title, 512) > 0 && wcscmp(title, state->title) == 0)
        ++state->count;
    return TRUE;
}

static int CountWindows(const wchar_t* title) {
    WindowCount state = {title, 0};
    EnumWindows(CountWindow, (LPARAM)&state);
    return state.count;
}

static int CountProcesses(const wchar_t* exe) {
    PROCESSENTRY32W entry;
    int count = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    entry.dwSize = sizeof(entry);
    if (Process32FirstW(snapshot, &entry)) {
        do {
            if (_wcsicmp(entry.szExeFile, exe) == 0)
                ++count;
        } while (Process32NextW(snapshot, &entry));
    }
    CloseHandle(snapshot);
    return count;
}

static ULONG_PTR Number(const wchar_t* text) {
    return text ? (ULONG_PTR)_wcstoui64(text, NULL, 0) : 0;
}

int wmain(int argc, wchar_t** argv) {
    const wchar_t* command = argc > 1 ? argv[1] : L"";
    const wchar_t* what = argc > 2 ? argv[2] : NULL;
    DWORD timeout = 10000, start = GetTickCount();
    if (!what)
        goto usage;
    if (wcscmp(command, L"wait-window") == 0 || wcscmp(command, L"wait-no-window") == 0 ||
        wcscmp(command, L"wait-no-process") == 0) {
        int wantWindow = wcscmp(command, L"wait-window") == 0;
        int process = wcscmp(command, L"wait-no-process") == 0;
        if (argc > 3)
            timeout = (DWORD)Number(argv[3]);
        for (;;) {
            if (process ? CountProcesses(what) == 0 : ((FindWindowW(NULL, what) != NULL) == wantWindow))
                return 0;
            if (GetTickCount() - start > timeout) {
                fwprintf(stderr, L"wintool: %ls %ls timed out\n", command, what);
                return 1;
            }
            Sleep(10);
        }
    }
    if (wcscmp(command, L"count-windows") == 0) {
        printf("%d\n", CountWindows(what));
        return 0;
    }
    if (wcscmp(command, L"count-processes") == 0) {
        printf("%d\n", CountProcesses(what));
        return 0;
    }
    if (wcscmp(command, L"scan") == 0) {
        printf("%x\n", MapVirtualKeyW((UINT)Number(what), MAPVK_VK_TO_VSC));
        return 0;
    }
    if ((wcscmp(command, L"send") == 0 || wcscmp(command, L"post") == 0) && argc > 3) {
        HWND hwnd = FindWindowW(NULL, what);
        UINT message = (UINT)Number(argv[3]);
        WPARAM wParam = argc > 4 ? Number(argv[4]) : 0;
        LPARAM lParam = argc > 5 ? (LPARAM)Number(argv[5]) : 0;
        if (!hwnd) {
            fwprintf(stderr, L"wintool: no window %ls\n", what);
            return 1;
        }
        if (command[0] == L'p')
            return PostMessageW(hwnd, message, wParam, lParam) ? 0 : 1;
        {
            DWORD_PTR result = 0;
            if (!SendMessageTimeoutW(hwnd, message, wParam, lParam, SMTO_NORMAL, 5000, &result)) {
                fwprintf(stderr, L"wintool: send failed (error %lu)\n", GetLastError());
                return 1;
            }
            printf("%lld\n", (long long)(LONG_PTR)result);
            return 0;
        }
    }
usage:
    fprintf(stderr, "usage: wintool wait-window|wait-no-window|count-windows|send|post|wait-no-process|"
                    "count-processes|scan ...\n");
    return 2;
}
