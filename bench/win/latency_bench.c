/* latency_bench: what the user feels, measured beside TovikMon.exe under wine with the stand-in keyboard
   driver (scripts/bench-wine.sh runs it). Times are QueryPerformanceCounter readings of this process.

     latency_bench press N VK CODE SETTLE_MS [SAMPLES_FILE]
         N times: the driver queues CODE (through its test device); the time until a low-level keyboard
         hook in this process sees the key VK go down, injected. After the key's release the next press
         waits SETTLE_MS, so that it never queues behind the pauses of the previous one. With SAMPLES_FILE
         every sample is also appended to that file, in microseconds, one a line, in the order taken.
     latency_bench switch N TITLE CODE_A CODE_B
         This process plays the configuration program (a window titled TITLE). N times, alternately CODE_A
         and CODE_B (two switch buttons): the time from the driver's event to MSG_RELOAD_SETTINGS here.
     latency_bench foreground N TITLE PROFILE OTHER_TITLE OTHER_PROFILE
         The window TITLE (this program, the application of PROFILE) and the window OTHER_TITLE (another
         program, of OTHER_PROFILE) come to the front in turn, N times in all: the time from the change to
         MSG_RELOAD_SETTINGS naming the profile of the window in front.
         The other window brings itself to the front when asked (a program may always do that for its own
         windows): it is a second copy of this program, in "front" mode.
     latency_bench front TITLE
         A window TITLE that comes to the front on WM_APP+9; ends on WM_CLOSE.
     latency_bench memory TITLE
         The private bytes (and the working set) of the process that owns the window TITLE.
     latency_bench hop [lines]
         The comparison program: the same hop as the monitor's with no logic. It opens the keyboard device,
         hands it a semaphore; a thread waits on it, reads the event and posts it to a window, whose
         handler injects VK_F8 down and up. Ends on WM_CLOSE to its window "LatencyBenchHop".
         With "lines" the handler first writes the two debugger lines that the monitor writes for every
         press of an assigned button ("GetData:<code>", "GetButton:0"): the part of the monitor's work
         that the system makes it do, which under wine is a call into wineserver per line.

   Results are one line each: "<what> n=.. median_us=.. p99_us=.. min_us=.. max_us=..". Every wait has a
   time limit; a sample that runs out of time ends the run with exit code 1. */
#include <windows.h>

#include <psapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "../../tools/winkit/quarvexo_ioctl.h"

#define MSG_RELOAD_SETTINGS 1537
#define MSG_HOP_EVENT (WM_APP + 7)
#define MSG_COME_FORWARD (WM_APP + 9)
#define WAIT_LIMIT_MS 10000

static LARGE_INTEGER frequency;
static volatile LONGLONG hookDown; /* time the watched key went down, 0 while not seen */
static volatile LONGLONG hookUp;
static DWORD watchedKey;
static LONGLONG reloadTime;
static WPARAM reloadProfile;
static int reloadSeen;

static LONGLONG Now(void) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

static double Micros(LONGLONG ticks) {
    return (double)ticks * 1e6 / (double)frequency.QuadPart;
}

static int CompareDoubles(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static void Report(const char* what, double* samples, int n) {
    qsort(samples, (size_t)n, sizeof(double), CompareDoubles);
    printf("%s n=%d median_us=%.0f p99_us=%.0f min_us=%.0f max_us=%.0f\n", what, n, samples[n / 2],
           samples[n * 99 / 100 < n ? n * 99 / 100 : n - 1], samples[0], samples[n - 1]);
    fflush(stdout);
}

/* Handles what arrives (the hook runs inside this) until done() holds or the limit passes. */
static int PumpUntil(int (*done)(void), DWORD limitMs) {
    const ULONGLONG deadline = GetTickCount64() + limitMs;
    MSG msg;
    for (;;) {
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done())
            return 1;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return 0;
        MsgWaitForMultipleObjects(0, NULL, FALSE, (DWORD)(deadline - now), QS_ALLINPUT);
    }
}

static int Inject(DWORD code) {
    HANDLE device = CreateFileW(L"\\\\.\\QuarvexoTest", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    DWORD accepted = 0, got = 0;
    BOOL ok;
    if (device == INVALID_HANDLE_VALUE)
        return 0;
    ok = DeviceIoControl(device, QVX_TEST_INJECT, &code, sizeof code, &accepted, sizeof accepted, &got, NULL);
    CloseHandle(device);
    return ok && accepted == 1;
}

/* ---- press ------------------------------------------------------------------------------------------- */

static LRESULT CALLBACK KeyboardHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        const KBDLLHOOKSTRUCT* key = (const KBDLLHOOKSTRUCT*)lParam;
        if (key->vkCode == watchedKey && (key->flags & LLKHF_INJECTED)) {
            if ((wParam == WM_KEYDOWN || wParam == WM_SYSKEYDOWN) && hookDown == 0)
                hookDown = Now();
            else if ((wParam == WM_KEYUP || wParam == WM_SYSKEYUP) && hookUp == 0)
                hookUp = Now();
        }
    }
    return CallNextHookEx(NULL, code, wParam, lParam);
}

static int KeyWentDown(void) {
    return hookDown != 0;
}
static int KeyWentUp(void) {
    return hookUp != 0;
}
static int Never(void) {
    return 0;
}

static int Press(int n, DWORD vk, DWORD code, DWORD settleMs, const wchar_t* samplesPath) {
    double* samples = calloc((size_t)n, sizeof(double));
    MSG msg;
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, KeyboardHook, GetModuleHandleW(NULL), 0);
    int i;
    if (!samples || !hook) {
        fprintf(stderr, "latency_bench: no keyboard hook (error %lu)\n", GetLastError());
        return 1;
    }
    watchedKey = vk;
    /* Wine passes input by the low-level hooks of a thread that has never asked for a message, as it
       would by a hung one: without this, a key injected before the first press's wait begins (the
       monitor can be that quick when this process is slow to come back from the driver) is never seen. */
    PeekMessageW(&msg, NULL, 0, 0, PM_NOREMOVE);
    for (i = 0; i < n; ++i) {
        LONGLONG start;
        hookDown = hookUp = 0;
        start = Now();
        if (!Inject(code)) {
            fprintf(stderr, "latency_bench: the driver refused press %d\n", i);
            return 1;
        }
        if (!PumpUntil(KeyWentDown, WAIT_LIMIT_MS) || !PumpUntil(KeyWentUp, WAIT_LIMIT_MS)) {
            fprintf(stderr, "latency_bench: press %d: key %#lx not seen within %d ms\n", i, vk, WAIT_LIMIT_MS);
            return 1;
        }
        samples[i] = Micros(hookDown - start);
        PumpUntil(Never, settleMs);
    }
    UnhookWindowsHookEx(hook);
    if (samplesPath) {
        FILE* out = _wfopen(samplesPath, L"a");
        if (!out) {
            fprintf(stderr, "latency_bench: cannot append to the samples file\n");
            return 1;
        }
        for (i = 0; i < n; ++i)
            fprintf(out, "%.0f\n", samples[i]);
        fclose(out);
    }
    Report("press", samples, n);
    return 0;
}

/* ---- the configuration program's window ------------------------------------------------------------ */

static LRESULT CALLBACK ConfigProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == MSG_RELOAD_SETTINGS) {
        reloadTime = Now();
        reloadProfile = wParam;
        reloadSeen = 1;
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

static HWND MakeWindow(const wchar_t* className, const wchar_t* title, WNDPROC proc, int visible) {
    WNDCLASSW wc = {0};
    HWND hwnd;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = className;
    RegisterClassW(&wc);
    hwnd = CreateWindowExW(0, className, title, visible ? WS_OVERLAPPEDWINDOW : WS_POPUP, 50, 50, 300, 200,
                           NULL, NULL, wc.hInstance, NULL);
    if (hwnd && visible)
        ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

static int ReloadSeen(void) {
    return reloadSeen;
}

static int Switch(int n, const wchar_t* title, DWORD codeA, DWORD codeB) {
    double* samples = calloc((size_t)n, sizeof(double));
    HWND window = MakeWindow(L"LatencyBenchConfig", title, ConfigProc, 0);
    int i;
    if (!samples || !window)
        return 1;
    for (i = 0; i < n; ++i) {
        LONGLONG start;
        reloadSeen = 0;
        start = Now();
        if (!Inject(i % 2 ? codeB : codeA)) {
            fprintf(stderr, "latency_bench: the driver refused switch %d\n", i);
            return 1;
        }
        if (!PumpUntil(ReloadSeen, WAIT_LIMIT_MS)) {
            fprintf(stderr, "latency_bench: switch %d: no reload message within %d ms\n", i, WAIT_LIMIT_MS);
            return 1;
        }
        samples[i] = Micros(reloadTime - start);
    }
    Report("switch", samples, n);
    return 0;
}

static WPARAM wantedProfile;
static int WantedReloadSeen(void) {
    return reloadSeen && reloadProfile == wantedProfile;
}

static int Foreground(int n, const wchar_t* title, int profile, const wchar_t* otherTitle, int otherProfile) {
    double* samples = calloc((size_t)n, sizeof(double));
    HWND own = MakeWindow(L"LatencyBenchApplication", title, ConfigProc, 1);
    HWND other = FindWindowW(NULL, otherTitle);
    int i;
    if (!samples || !own || !other) {
        fprintf(stderr, "latency_bench: windows missing (own %p, other %p)\n", (void*)own, (void*)other);
        return 1;
    }
    /* Start from this window in front and its profile current (it may be already). */
    wantedProfile = (WPARAM)profile;
    reloadSeen = 0;
    SetForegroundWindow(own);
    PumpUntil(WantedReloadSeen, 3000);
    for (i = 0; i < n; ++i) {
        const HWND front = i % 2 ? own : other;
        LONGLONG start;
        reloadSeen = 0;
        wantedProfile = (WPARAM)(i % 2 ? profile : otherProfile);
        start = Now();
        if (front == own)
            SetForegroundWindow(own);
        else
            PostMessageW(other, MSG_COME_FORWARD, 0, 0);
        if (!PumpUntil(WantedReloadSeen, WAIT_LIMIT_MS)) {
            fprintf(stderr, "latency_bench: round %d: no switch to profile %d within %d ms\n", i,
                    (int)wantedProfile, WAIT_LIMIT_MS);
            return 1;
        }
        samples[i] = Micros(reloadTime - start);
        if (GetForegroundWindow() != front) {
            fprintf(stderr, "latency_bench: round %d: the window is not in front\n", i);
            return 1;
        }
    }
    Report("foreground", samples, n);
    return 0;
}

static LRESULT CALLBACK FrontProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == MSG_COME_FORWARD) {
        SetForegroundWindow(hwnd);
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

static int Front(const wchar_t* title) {
    MSG msg;
    if (!MakeWindow(L"LatencyBenchFront", title, FrontProc, 1))
        return 1;
    while (GetMessageW(&msg, NULL, 0, 0) > 0)
        DispatchMessageW(&msg);
    return 0;
}

static int Memory(const wchar_t* title) {
    HWND window = FindWindowW(NULL, title);
    DWORD pid = 0;
    HANDLE process;
    PROCESS_MEMORY_COUNTERS_EX counters;
    if (!window)
        return 1;
    GetWindowThreadProcessId(window, &pid);
    process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    memset(&counters, 0, sizeof counters);
    counters.cb = sizeof counters;
    if (!process || !GetProcessMemoryInfo(process, (PROCESS_MEMORY_COUNTERS*)&counters, sizeof counters)) {
        fprintf(stderr, "latency_bench: no memory counters (error %lu)\n", GetLastError());
        return 1;
    }
    printf("memory private_bytes=%llu pagefile_bytes=%llu working_set=%llu\n",
           (unsigned long long)counters.PrivateUsage, (unsigned long long)counters.PagefileUsage,
           (unsigned long long)counters.WorkingSetSize);
    CloseHandle(process);
    return 0;
}

/* ---- the comparison program -------------------------------------------------------------------------- */

static HANDLE hopDevice;
static HANDLE hopSemaphore;
static HWND hopWindow;
static int hopLines;

static DWORD WINAPI HopReader(void* unused) {
    (void)unused;
    for (;;) {
        DWORD code = 0, got = 0;
        if (WaitForSingleObject(hopSemaphore, INFINITE) != WAIT_OBJECT_0)
            return 0;
        if (DeviceIoControl(hopDevice, QVX_IOCTL_READ_EVENT, &code, sizeof code, &code, sizeof code, &got,
                            NULL))
            PostMessageW(hopWindow, MSG_HOP_EVENT, code, 0);
    }
}

static LRESULT CALLBACK HopProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == MSG_HOP_EVENT) {
        if (hopLines) {
            wchar_t line[32];
            swprintf(line, 32, L"GetData:%X\n", (unsigned)wParam);
            OutputDebugStringW(line);
            OutputDebugStringW(L"GetButton:0\n");
        }
        keybd_event(VK_F8, 0, 0, 0);
        keybd_event(VK_F8, 0, KEYEVENTF_KEYUP, 0);
        return 1;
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

static int Hop(int lines) {
    DWORD handleValue, got = 0;
    MSG msg;
    hopLines = lines;
    hopWindow = MakeWindow(L"LatencyBenchHop", L"LatencyBenchHop", HopProc, 0);
    hopSemaphore = CreateSemaphoreW(NULL, 0, 100, NULL);
    hopDevice = CreateFileW(L"\\\\.\\Quarvexo", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            NULL, OPEN_EXISTING, 0, NULL);
    if (!hopWindow || !hopSemaphore || hopDevice == INVALID_HANDLE_VALUE)
        return 1;
    handleValue = (DWORD)(ULONG_PTR)hopSemaphore;
    if (!DeviceIoControl(hopDevice, QVX_IOCTL_SET_EVENT_SEMAPHORE, &handleValue, sizeof handleValue, NULL, 0,
                         &got, NULL))
        return 1;
    DeviceIoControl(hopDevice, QVX_IOCTL_START, NULL, 0, NULL, 0, &got, NULL);
    if (!CreateThread(NULL, 0, HopReader, NULL, 0, NULL))
        return 1;
    while (GetMessageW(&msg, NULL, 0, 0) > 0)
        DispatchMessageW(&msg);
    return 0;
}

static DWORD Number(const wchar_t* text) {
    return (DWORD)wcstoul(text, NULL, 0);
}

int wmain(int argc, wchar_t** argv) {
    QueryPerformanceFrequency(&frequency);
    if ((argc == 6 || argc == 7) && wcscmp(argv[1], L"press") == 0)
        return Press((int)Number(argv[2]), Number(argv[3]), Number(argv[4]), Number(argv[5]),
                     argc == 7 ? argv[6] : NULL);
    if (argc == 6 && wcscmp(argv[1], L"switch") == 0)
        return Switch((int)Number(argv[2]), argv[3], Number(argv[4]), Number(argv[5]));
    if (argc == 7 && wcscmp(argv[1], L"foreground") == 0)
        return Foreground((int)Number(argv[2]), argv[3], (int)Number(argv[4]), argv[5], (int)Number(argv[6]));
    if (argc == 3 && wcscmp(argv[1], L"front") == 0)
        return Front(argv[2]);
    if (argc == 3 && wcscmp(argv[1], L"memory") == 0)
        return Memory(argv[2]);
    if (argc == 2 && wcscmp(argv[1], L"hop") == 0)
        return Hop(0);
    if (argc == 3 && wcscmp(argv[1], L"hop") == 0 && wcscmp(argv[2], L"lines") == 0)
        return Hop(1);
    fprintf(stderr, "usage: see the head of latency_bench.c\n");
    return 2;
}
