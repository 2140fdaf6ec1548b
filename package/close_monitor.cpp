// tovikmon-close.dll: the installer's custom action that runs before it removes or replaces the program's
// files. A running monitor is ended the way its own exit ends it: WM_CLOSE to its window, whose destruction
// closes the configuration and OSD programs, the device and the tray icon. The action then waits, within
// a limit, for the monitor's process to end, so that its files are free when the installer touches them.
//
// It always succeeds: a monitor that does not end in time must not stop a removal.
#include <windows.h>

#include <msi.h>

namespace {

constexpr wchar_t kMonitorTitle[] = L"NorvanePresselM7QMon";
// The monitor ends within a second or so; the limit only guards against a hung one.
constexpr DWORD kWaitLimitMs = 15000;
constexpr DWORD kPollMs = 50;

// Posts WM_CLOSE to the monitor window WINDOW and waits until its process has ended or, when the process
// cannot be opened, until the window is gone. Returns false when the limit passed.
bool CloseAndWait(HWND window, ULONGLONG deadline) {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    HANDLE process = processId != 0 ? OpenProcess(SYNCHRONIZE, FALSE, processId) : nullptr;
    PostMessageW(window, WM_CLOSE, 0, 0);
    bool ended = false;
    if (process != nullptr) {
        ULONGLONG now = GetTickCount64();
        DWORD waitMs = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        ended = WaitForSingleObject(process, waitMs) == WAIT_OBJECT_0;
        CloseHandle(process);
    } else {
        while (IsWindow(window) && GetTickCount64() < deadline) {
            Sleep(kPollMs);
        }
        ended = !IsWindow(window);
    }
    return ended;
}

} // namespace

// Called by Windows Installer (an immediate action, as the user, in the user's session).
extern "C" __declspec(dllexport) UINT __stdcall CloseRunningMonitor(MSIHANDLE) {
    const ULONGLONG deadline = GetTickCount64() + kWaitLimitMs;
    // One monitor runs per session; the loop goes on until none is left or the limit has passed.
    HWND closed = nullptr;
    for (HWND window = FindWindowW(nullptr, kMonitorTitle); window != nullptr;
         window = FindWindowW(nullptr, kMonitorTitle)) {
        if (window == closed) {
            // Its process has ended; the window is on its way out.
            Sleep(kPollMs);
        } else if (!CloseAndWait(window, deadline)) {
            break;
        }
        closed = window;
        if (GetTickCount64() >= deadline) {
            break;
        }
    }
    return ERROR_SUCCESS;
}
