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
     wintool wait-class CLASS [MS]          until a visible top-level window of the class exists
     wintool wait-no-class CLASS [MS]       until no visible one exists
     wintool post-class CLASS MSG [WP [LP]] PostMessage to the visible window of the class ("#32768": a menu)
     wintool class-exe CLASS                print the file name of the process that owns that window
     wintool proc-stats EXE                 one line per process with the file name EXE: "pid=.. handles=..
                                            gdi=.. user=.. private=.. working_set=.. threads=..
                                            server_handles=.. gdi_table=.. windows=..": the handle count,
                                            GDI and USER object counts, private bytes and working set as
                                            Windows' own calls report them, its threads, and the figures
                                            read where wine keeps them (see HandlesOfProcess): server_handles
   counts the handles of the process, gdi_table its GDI objects wintool kill-when-values KEY N EXE [MS] open
   every process named EXE, then poll the value count of HKCU\KEY without pause; once it is at least N,
   terminate them (TerminateProcess, as taskkill /f does); prints "polling" once it polls, then the count seen
   before and after the kill

   Wine's own tray under X without a desktop ("Wine System Tray", class __winex11_standalone_tray) shows
   each icon as a child window of class __winex11_tray_icon with a tool of the tray's tooltip:
     wintool tray-icons                     print how many icons it shows
     wintool wait-tray-icons N [MS]         until it shows N icons
     wintool tray-icon                      print the screen centre "X Y" of the first icon and its tip
     wintool tray-delete TITLE ID           NIM_DELETE of the icon ID of the window with the title, as a
                                            shell that ends takes every icon with it
     wintool broadcast-registered NAME      post the registered message NAME to every top-level window,
                                            as a shell that starts does with "TaskbarCreated"

   Numbers may be decimal or 0x...; MS defaults to 10000. Exit 0 on success, 1 on failure or time-out. */
#include <windows.h>

#include <commctrl.h>
#include <psapi.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

typedef struct {
    const wchar_t* className;
    HWND found;
} ClassSearch;

static BOOL CALLBACK FindVisibleOfClass(HWND hwnd, LPARAM lParam) {
    ClassSearch* search = (ClassSearch*)lParam;
    wchar_t name[256];
    if (IsWindowVisible(hwnd) && GetClassNameW(hwnd, name, 256) > 0 && wcscmp(name, search->className) == 0) {
        search->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

/* The first visible top-level window of the class; FindWindowW alone would also return hidden ones, such
   as a menu window that has been closed but not yet destroyed. */
static HWND VisibleOfClass(const wchar_t* className) {
    ClassSearch search = {className, NULL};
    EnumWindows(FindVisibleOfClass, (LPARAM)&search);
    return search.found;
}

#define TRAY_CLASS L"__winex11_standalone_tray"
#define TRAY_ICON_CLASS L"__winex11_tray_icon"

typedef struct {
    int count;
    HWND first;
} TrayIcons;

static BOOL CALLBACK CountTrayIcon(HWND hwnd, LPARAM lParam) {
    TrayIcons* icons = (TrayIcons*)lParam;
    wchar_t name[256];
    if (IsWindowVisible(hwnd) && GetClassNameW(hwnd, name, 256) > 0 && wcscmp(name, TRAY_ICON_CLASS) == 0) {
        if (icons->count++ == 0)
            icons->first = hwnd;
    }
    return TRUE;
}

/* The icons of wine's tray; none when the tray window is absent or hidden. */
static TrayIcons FindTrayIcons(void) {
    TrayIcons icons = {0, NULL};
    HWND tray = VisibleOfClass(TRAY_CLASS);
    if (tray)
        EnumChildWindows(tray, CountTrayIcon, (LPARAM)&icons);
    return icons;
}

typedef struct {
    HWND tray;
    HWND tooltip;
} TipSearch;

static BOOL CALLBACK FindTooltip(HWND hwnd, LPARAM lParam) {
    TipSearch* search = (TipSearch*)lParam;
    wchar_t name[256];
    if (GetWindow(hwnd, GW_OWNER) == search->tray && GetClassNameW(hwnd, name, 256) > 0 &&
        wcscmp(name, L"tooltips_class32") == 0) {
        search->tooltip = hwnd;
        return FALSE;
    }
    return TRUE;
}

/* The tip of a tray icon: the text of the tool, in the tooltip that the tray window owns, that names the
   icon's window (or whose area holds the icon's centre). The tooltip lives in another process, so the tool
   record and the text buffer are placed in that process's memory. */
static int TrayTip(HWND icon, wchar_t* tip, int size) {
    TipSearch search = {GetParent(icon), NULL};
    DWORD pid = 0;
    HANDLE process;
    unsigned char* remote;
    const SIZE_T textBytes = 1024 * sizeof(wchar_t);
    RECT iconRect;
    int ok = 0;
    if (!search.tray || !GetWindowRect(icon, &iconRect))
        return 0;
    EnumWindows(FindTooltip, (LPARAM)&search);
    if (!search.tooltip)
        return 0;
    GetWindowThreadProcessId(search.tooltip, &pid);
    process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!process)
        return 0;
    remote = VirtualAllocEx(process, NULL, sizeof(TTTOOLINFOW) + textBytes, MEM_COMMIT, PAGE_READWRITE);
    if (remote) {
        DWORD_PTR tools = 0, i;
        SendMessageTimeoutW(search.tooltip, TTM_GETTOOLCOUNT, 0, 0, SMTO_NORMAL, 5000, &tools);
        for (i = 0; i < tools && !ok; ++i) {
            TTTOOLINFOW info;
            DWORD_PTR result = 0;
            SIZE_T done = 0;
            static wchar_t text[1024];
            POINT centre = {(iconRect.left + iconRect.right) / 2, (iconRect.top + iconRect.bottom) / 2};
            memset(&info, 0, sizeof(info));
            info.cbSize = sizeof(info);
            info.lpszText = (wchar_t*)(remote + sizeof(info));
            if (!WriteProcessMemory(process, remote, &info, sizeof(info), &done) ||
                !WriteProcessMemory(process, remote + sizeof(info), L"", sizeof(wchar_t), &done) ||
                !SendMessageTimeoutW(search.tooltip, TTM_ENUMTOOLSW, i, (LPARAM)remote, SMTO_NORMAL, 5000,
                                     &result) ||
                !result || !ReadProcessMemory(process, remote, &info, sizeof(info), &done) ||
                !ReadProcessMemory(process, remote + sizeof(info), text, textBytes, &done))
                continue;
            text[1023] = 0;
            if (info.hwnd == icon || info.uId == (UINT_PTR)icon ||
                (info.hwnd && ScreenToClient(info.hwnd, &centre) && PtInRect(&info.rect, centre))) {
                wcsncpy(tip, text, size - 1);
                tip[size - 1] = 0;
                ok = 1;
            }
        }
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    CloseHandle(process);
    return ok;
}

/* Terminates every process named EXE as soon as HKCU\KEY holds at least N values: the processes are
   opened first, so that nothing but one server call lies between the count seen and the kill. */
static int KillWhenValues(const wchar_t* key, DWORD want, const wchar_t* exe, DWORD timeout) {
    HANDLE targets[16];
    int count = 0, i;
    DWORD values = 0, after = 0, start = GetTickCount();
    HKEY handle = NULL;
    PROCESSENTRY32W entry;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 1;
    entry.dwSize = sizeof(entry);
    if (Process32FirstW(snapshot, &entry)) {
        do {
            if (_wcsicmp(entry.szExeFile, exe) == 0 && count < 16) {
                HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
                if (process)
                    targets[count++] = process;
            }
        } while (Process32NextW(snapshot, &entry));
    }
    CloseHandle(snapshot);
    if (count == 0) {
        fwprintf(stderr, L"wintool: no process %ls\n", exe);
        return 1;
    }
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) {
        fwprintf(stderr, L"wintool: cannot open HKCU\\%ls\n", key);
        return 1;
    }
    printf("polling\n");
    fflush(stdout);
    for (;;) {
        if (RegQueryInfoKeyW(handle, NULL, NULL, NULL, NULL, NULL, NULL, &values, NULL, NULL, NULL, NULL) ==
                ERROR_SUCCESS &&
            values >= want)
            break;
        if (GetTickCount() - start > timeout) {
            fwprintf(stderr, L"wintool: HKCU\\%ls stayed at %lu values\n", key, values);
            return 1;
        }
    }
    for (i = 0; i < count; ++i)
        TerminateProcess(targets[i], 9);
    for (i = 0; i < count; ++i) {
        WaitForSingleObject(targets[i], 5000);
        CloseHandle(targets[i]);
    }
    RegQueryInfoKeyW(handle, NULL, NULL, NULL, NULL, NULL, NULL, &after, NULL, NULL, NULL, NULL);
    RegCloseKey(handle);
    printf("values_seen=%lu values_after_kill=%lu\n", values, after);
    return 0;
}

static void PrintUtf8(const wchar_t* text) {
    char utf8[1024];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof(utf8), NULL, NULL);
    printf("%s", n > 0 ? utf8 : "");
}

static ULONG_PTR Number(const wchar_t* text) {
    return text ? (ULONG_PTR)_wcstoui64(text, NULL, 0) : 0;
}

/* Wine 8 answers GetProcessHandleCount and GetGuiResources with 0 and PrivateUsage with 0, so the handle
   and GDI counts are read where wine keeps them. Handles: every handle value of the process is tried with
   DuplicateHandle (wine's values are 4, 8, 12 ...); the wine server's list of all handles
   (SystemHandleInformation) is not used, because wine 8's server crashes on it when an object without a
   type, such as the start-up record of a process being created, is in some process's table. GDI objects:
   the process's GDI handle table, which the PEB points to (64-bit PEB, offset 0xF8; 24-byte entries, the
   object type at offset 14, 0 in a free entry). */
/* Wine gives out the lowest free handle value, so the values in use end where a long run of free ones
   begins. */
#define FREE_VALUES_AFTER_LAST 256

static long long HandlesOfProcess(HANDLE process) {
    long long count = 0;
    ULONG_PTR last = 0;
    for (ULONG_PTR value = 4; value < last + 4 * FREE_VALUES_AFTER_LAST; value += 4) {
        HANDLE copy = NULL;
        if (DuplicateHandle(process, (HANDLE)value, GetCurrentProcess(), &copy, 0, FALSE,
                            DUPLICATE_SAME_ACCESS)) {
            ++count;
            last = value;
            CloseHandle(copy);
        }
    }
    return count;
}

#define GDI_TABLE_ENTRIES 0x10000
#define GDI_ENTRY_SIZE 24

static long long GdiObjectsOfProcess(HANDLE process) {
    PROCESS_BASIC_INFORMATION basic;
    ULONG got = 0;
    unsigned char* table;
    void* tableAddress = NULL;
    SIZE_T read = 0;
    long long count = 0;
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof(basic), &got) != 0 ||
        !ReadProcessMemory(process, (const char*)basic.PebBaseAddress + 0xF8, &tableAddress,
                           sizeof(tableAddress), &read) ||
        !tableAddress)
        return -1;
    table = (unsigned char*)malloc((size_t)GDI_TABLE_ENTRIES * GDI_ENTRY_SIZE);
    if (!table)
        return -1;
    if (!ReadProcessMemory(process, tableAddress, table, (SIZE_T)GDI_TABLE_ENTRIES * GDI_ENTRY_SIZE, &read)) {
        free(table);
        return -1;
    }
    for (SIZE_T i = 0; i < read / GDI_ENTRY_SIZE; ++i)
        count += table[i * GDI_ENTRY_SIZE + 14] != 0;
    free(table);
    return count;
}

typedef struct {
    DWORD pid;
    int windows;
} OwnedWindows;

static BOOL CALLBACK CountChildWindow(HWND hwnd, LPARAM lParam) {
    (void)hwnd;
    ++((OwnedWindows*)lParam)->windows;
    return TRUE;
}

/* Windows are the USER objects that can be counted from outside: top-level windows of the process and
   their children. */
static BOOL CALLBACK CountOwnedWindow(HWND hwnd, LPARAM lParam) {
    OwnedWindows* state = (OwnedWindows*)lParam;
    DWORD pid = 0;
    if (GetWindowThreadProcessId(hwnd, &pid) && pid == state->pid) {
        ++state->windows;
        EnumChildWindows(hwnd, CountChildWindow, lParam);
    }
    return TRUE;
}

/* A figure that cannot be read prints as -1, so that a reader never takes a failed query for a zero. */
static int PrintProcessStats(const wchar_t* exe) {
    PROCESSENTRY32W entry;
    int found = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 1;
    entry.dwSize = sizeof(entry);
    if (Process32FirstW(snapshot, &entry)) {
        do {
            HANDLE process;
            DWORD handles = 0;
            long long handleCount = -1, gdi = -1, user = -1, privateBytes = -1, workingSet = -1;
            PROCESS_MEMORY_COUNTERS_EX memory;
            long long systemHandles = -1, gdiTable = -1;
            OwnedWindows windows = {entry.th32ProcessID, 0};
            if (_wcsicmp(entry.szExeFile, exe) != 0)
                continue;
            ++found;
            /* Windows first: the probing below duplicates and closes the process's desktop handles too. */
            EnumWindows(CountOwnedWindow, (LPARAM)&windows);
            process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE, FALSE,
                                  entry.th32ProcessID);
            if (process) {
                if (GetProcessHandleCount(process, &handles))
                    handleCount = handles;
                gdi = GetGuiResources(process, GR_GDIOBJECTS);
                user = GetGuiResources(process, GR_USEROBJECTS);
                gdiTable = GdiObjectsOfProcess(process);
                systemHandles = HandlesOfProcess(process);
                memory.cb = sizeof(memory);
                if (GetProcessMemoryInfo(process, (PROCESS_MEMORY_COUNTERS*)&memory, sizeof(memory))) {
                    privateBytes = (long long)memory.PrivateUsage;
                    workingSet = (long long)memory.WorkingSetSize;
                }
                CloseHandle(process);
            }
            printf("pid=%lu handles=%lld gdi=%lld user=%lld private=%lld working_set=%lld threads=%lu "
                   "server_handles=%lld gdi_table=%lld windows=%d\n",
                   entry.th32ProcessID, handleCount, gdi, user, privateBytes, workingSet, entry.cntThreads,
                   systemHandles, gdiTable, windows.windows);
        } while (Process32NextW(snapshot, &entry));
    }
    CloseHandle(snapshot);
    return found ? 0 : 1;
}

int wmain(int argc, wchar_t** argv) {
    const wchar_t* command = argc > 1 ? argv[1] : L"";
    const wchar_t* what = argc > 2 ? argv[2] : NULL;
    DWORD timeout = 10000, start = GetTickCount();
    if (!what && wcscmp(command, L"tray-icons") != 0 && wcscmp(command, L"tray-icon") != 0)
        goto usage;
    if (wcscmp(command, L"wait-tray-icons") == 0) {
        int want = (int)Number(what);
        if (argc > 3)
            timeout = (DWORD)Number(argv[3]);
        for (;;) {
            int count = FindTrayIcons().count;
            if (count == want)
                return 0;
            if (GetTickCount() - start > timeout) {
                fwprintf(stderr, L"wintool: %d tray icons, not %d\n", count, want);
                return 1;
            }
            Sleep(10);
        }
    }
    if (wcscmp(command, L"wait-window") == 0 || wcscmp(command, L"wait-no-window") == 0 ||
        wcscmp(command, L"wait-no-process") == 0 || wcscmp(command, L"wait-class") == 0 ||
        wcscmp(command, L"wait-no-class") == 0) {
        int wantWindow = wcscmp(command, L"wait-window") == 0 || wcscmp(command, L"wait-class") == 0;
        int process = wcscmp(command, L"wait-no-process") == 0;
        int byClass = wcsstr(command, L"class") != NULL;
        if (argc > 3)
            timeout = (DWORD)Number(argv[3]);
        for (;;) {
            HWND hwnd = byClass ? VisibleOfClass(what) : FindWindowW(NULL, what);
            if (process ? CountProcesses(what) == 0 : ((hwnd != NULL) == wantWindow))
                return 0;
            if (GetTickCount() - start > timeout) {
                fwprintf(stderr, L"wintool: %ls %ls timed out\n", command, what);
                return 1;
            }
            Sleep(10);
        }
    }
    if (wcscmp(command, L"tray-icons") == 0) {
        printf("%d\n", FindTrayIcons().count);
        return 0;
    }
    if (wcscmp(command, L"tray-icon") == 0) {
        TrayIcons icons = FindTrayIcons();
        RECT rect;
        wchar_t tip[256] = L"";
        if (!icons.first || !GetWindowRect(icons.first, &rect)) {
            fprintf(stderr, "wintool: no tray icon\n");
            return 1;
        }
        if (!TrayTip(icons.first, tip, 256)) {
            fprintf(stderr, "wintool: cannot read the tray icon's tip\n");
            return 1;
        }
        printf("%ld %ld ", (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
        PrintUtf8(tip);
        printf("\n");
        return 0;
    }
    if (wcscmp(command, L"tray-delete") == 0 && argc > 3) {
        NOTIFYICONDATAW icon;
        memset(&icon, 0, sizeof(icon));
        icon.cbSize = sizeof(icon);
        icon.hWnd = FindWindowW(NULL, what);
        icon.uID = (UINT)Number(argv[3]);
        if (!icon.hWnd) {
            fwprintf(stderr, L"wintool: no window %ls\n", what);
            return 1;
        }
        return Shell_NotifyIconW(NIM_DELETE, &icon) ? 0 : 1;
    }
    if (wcscmp(command, L"broadcast-registered") == 0) {
        UINT message = RegisterWindowMessageW(what);
        if (!message || !PostMessageW(HWND_BROADCAST, message, 0, 0)) {
            fwprintf(stderr, L"wintool: broadcast failed (error %lu)\n", GetLastError());
            return 1;
        }
        printf("%u\n", message);
        return 0;
    }
    if (wcscmp(command, L"class-exe") == 0) {
        HWND hwnd = VisibleOfClass(what);
        DWORD pid = 0;
        PROCESSENTRY32W entry;
        HANDLE snapshot;
        if (!hwnd || !GetWindowThreadProcessId(hwnd, &pid))
            return 1;
        snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE)
            return 1;
        entry.dwSize = sizeof(entry);
        if (Process32FirstW(snapshot, &entry)) {
            do {
                if (entry.th32ProcessID == pid) {
                    PrintUtf8(entry.szExeFile);
                    printf("\n");
                    CloseHandle(snapshot);
                    return 0;
                }
            } while (Process32NextW(snapshot, &entry));
        }
        CloseHandle(snapshot);
        return 1;
    }
    if (wcscmp(command, L"kill-when-values") == 0 && argc > 4) {
        if (argc > 5)
            timeout = (DWORD)Number(argv[5]);
        return KillWhenValues(what, (DWORD)Number(argv[3]), argv[4], timeout);
    }
    if (wcscmp(command, L"count-windows") == 0) {
        printf("%d\n", CountWindows(what));
        return 0;
    }
    if (wcscmp(command, L"proc-stats") == 0)
        return PrintProcessStats(what);
    if (wcscmp(command, L"count-processes") == 0) {
        printf("%d\n", CountProcesses(what));
        return 0;
    }
    if (wcscmp(command, L"scan") == 0) {
        printf("%x\n", MapVirtualKeyW((UINT)Number(what), MAPVK_VK_TO_VSC));
        return 0;
    }
    if ((wcscmp(command, L"send") == 0 || wcscmp(command, L"post") == 0 ||
         wcscmp(command, L"post-class") == 0) &&
        argc > 3) {
        HWND hwnd = wcscmp(command, L"post-class") == 0 ? VisibleOfClass(what) : FindWindowW(NULL, what);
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
                    "count-processes|scan|wait-class|wait-no-class|post-class|class-exe|tray-icons|"
                    "wait-tray-icons|tray-icon|tray-delete|broadcast-registered|kill-when-values|proc-stats "
                    "...\n");
    return 2;
}
