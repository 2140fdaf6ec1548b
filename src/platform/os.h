// The ports: every operating-system call the system makes.
//
// Each operation keeps the name and the arguments of the Windows call it stands for, so the code reads
// like the Windows documentation. Strings are UTF-16 (char16_t). platform/win32 implements the ports on
// the real system; platform/sim implements them on the simulated Windows. A build installs one set with
// os::InstallPorts before the system runs.
#pragma once

#include "platform/os_types.h"

namespace os {

// user32: windows, messages, timers, foreground, hot keys.
class WindowPort {
public:
    virtual ~WindowPort() = default;
    // Registers a window class whose procedure is wndProc. Returns FALSE when the name is taken by a
    // class with another procedure.
    virtual BOOL RegisterClassW(const char16_t* className, WNDPROC wndProc) = 0;
    virtual HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* windowName,
                                 DWORD style, int x, int y, int width, int height, HWND parent, HMENU menu,
                                 HINSTANCE instance, void* param) = 0;
    virtual BOOL DestroyWindow(HWND hwnd) = 0;
    virtual BOOL IsWindow(HWND hwnd) = 0;
    // Top-level windows only; a null class or title matches any.
    virtual HWND FindWindowW(const char16_t* className, const char16_t* windowName) = 0;
    virtual BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
    virtual LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
    // Waits at most timeout ms for the reply (flags: SMTO_*). Returns nonzero with the reply in *result,
    // or 0 when the window did not answer in time or is hung (GetLastError: ERROR_TIMEOUT).
    virtual LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags,
                                        UINT timeout, ULONG_PTR* result) = 0;
    virtual LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
    // Returns 0 for WM_QUIT, -1 on error, else nonzero.
    virtual BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) = 0;
    virtual LRESULT DispatchMessageW(const MSG* msg) = 0;
    virtual void PostQuitMessage(int exitCode) = 0;
    virtual UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, void* timerProc) = 0;
    virtual BOOL KillTimer(HWND hwnd, UINT_PTR id) = 0;
    virtual LONG GetWindowLongW(HWND hwnd, int index) = 0;
    virtual HWND GetDesktopWindow() = 0;
    virtual HWND GetForegroundWindow() = 0;
    virtual BOOL SetForegroundWindow(HWND hwnd) = 0;
    virtual HWND GetLastActivePopup(HWND hwnd) = 0;
    virtual DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) = 0;
    virtual BOOL AttachThreadInput(DWORD attachFrom, DWORD attachTo, BOOL attach) = 0;
    virtual BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk) = 0;
    virtual BOOL UnregisterHotKey(HWND hwnd, int id) = 0;
    // Out of context (WINEVENT_OUTOFCONTEXT), proc runs on the calling thread while it waits for
    // messages. Null when the system offers no such hook.
    virtual HWINEVENTHOOK SetWinEventHook(DWORD eventMin, DWORD eventMax, HINSTANCE module, WINEVENTPROC proc,
                                          DWORD processId, DWORD threadId, DWORD flags) = 0;
    virtual BOOL UnhookWinEvent(HWINEVENTHOOK hook) = 0;
    // A message number in 0xC000..0xFFFF shared by every program that registers the same name (compared
    // without regard to case); 0 on failure.
    virtual UINT RegisterWindowMessageW(const char16_t* name) = 0;
};

// user32: injected input.
class InputPort {
public:
    virtual ~InputPort() = default;
    virtual void keybd_event(BYTE vk, BYTE scan, DWORD flags, ULONG_PTR extraInfo) = 0;
    virtual void mouse_event(DWORD flags, DWORD dx, DWORD dy, DWORD data, ULONG_PTR extraInfo) = 0;
    virtual UINT MapVirtualKeyW(UINT code, UINT mapType) = 0;
    virtual LPARAM GetMessageExtraInfo() = 0;
};

// user32: pop-up menus, the cursor and the program's icons.
class MenuPort {
public:
    virtual ~MenuPort() = default;
    virtual HMENU CreatePopupMenu() = 0;
    virtual BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, const char16_t* text) = 0;
    // Modal; the chosen command reaches the owner later as WM_COMMAND.
    virtual BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner,
                                const void* rect) = 0;
    virtual BOOL DestroyMenu(HMENU menu) = 0;
    virtual BOOL GetCursorPos(POINT* point) = 0;
    virtual HINSTANCE GetModuleHandleW(const char16_t* moduleName) = 0;
    virtual HICON LoadIconW(HINSTANCE instance, int resourceId) = 0;
};

// shell32 and shlwapi.
class ShellPort {
public:
    virtual ~ShellPort() = default;
    // The record size of this build's NOTIFYICONDATAW (976 in a 64-bit Windows build).
    virtual DWORD NotifyIconDataSize() = 0;
    virtual BOOL Shell_NotifyIconW(DWORD message, const NOTIFYICONDATAW* data) = 0;
    virtual HINSTANCE ShellExecuteW(HWND hwnd, const char16_t* verb, const char16_t* file,
                                    const char16_t* parameters, const char16_t* directory, int show) = 0;
    // Returns the position of the first case-insensitive occurrence, or null.
    virtual const char16_t* StrStrIW(const char16_t* text, const char16_t* search) = 0;
};

// wtsapi32, comctl32 and GDI+: the calls made once at start and at exit.
class SessionPort {
public:
    virtual ~SessionPort() = default;
    virtual BOOL WTSRegisterSessionNotification(HWND hwnd, DWORD flags) = 0;
    virtual BOOL WTSUnRegisterSessionNotification(HWND hwnd) = 0;
    virtual BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) = 0;
    // Version 1, no debug callback, background thread and codecs not suppressed.
    virtual int GdiplusStartup(ULONG_PTR* token) = 0;
    virtual void GdiplusShutdown(ULONG_PTR token) = 0;
};

// kernel32: synchronisation objects, threads, handles, errors and time.
class KernelPort {
public:
    virtual ~KernelPort() = default;
    virtual HANDLE CreateMutexW(const void* security, BOOL initialOwner, const char16_t* name) = 0;
    virtual HANDLE CreateSemaphoreW(const void* security, LONG initialCount, LONG maximumCount,
                                    const char16_t* name) = 0;
    virtual BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) = 0;
    virtual DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) = 0;
    virtual HANDLE CreateThread(const void* security, std::size_t stackSize, THREAD_START_ROUTINE start,
                                void* parameter, DWORD creationFlags, DWORD* threadId) = 0;
    virtual BOOL CloseHandle(HANDLE handle) = 0;
    virtual DWORD GetLastError() = 0;
    virtual void SetLastError(DWORD error) = 0;
    virtual void Sleep(DWORD milliseconds) = 0;
    virtual DWORD GetCurrentThreadId() = 0;
    // A lock within the process; not a handle, lives as long as its memory.
    virtual void InitializeCriticalSection(CRITICAL_SECTION* section) = 0;
    virtual void EnterCriticalSection(CRITICAL_SECTION* section) = 0;
    virtual void LeaveCriticalSection(CRITICAL_SECTION* section) = 0;
    virtual void DeleteCriticalSection(CRITICAL_SECTION* section) = 0;
    // Compares two texts without regard to case as the user's locale does: 0 when equal, else negative
    // or positive.
    virtual int lstrcmpiW(const char16_t* a, const char16_t* b) = 0;
};

// kernel32: device I/O.
class DevicePort {
public:
    virtual ~DevicePort() = default;
    virtual HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD shareMode, const void* security,
                               DWORD creationDisposition, DWORD flags, HANDLE templateFile) = 0;
    virtual BOOL DeviceIoControl(HANDLE device, DWORD code, void* inBuffer, DWORD inSize, void* outBuffer,
                                 DWORD outSize, DWORD* bytesReturned, void* overlapped) = 0;
};

// kernel32: processes, the module, the version, program starts and environment.
class ProcessPort {
public:
    virtual ~ProcessPort() = default;
    virtual HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) = 0;
    virtual BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) = 0;
    virtual BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) = 0;
    virtual DWORD GetModuleFileNameW(HINSTANCE module, char16_t* buffer, DWORD size) = 0;
    virtual DWORD GetModuleFileNameA(HINSTANCE module, char* buffer, DWORD size) = 0;
    virtual BOOL GetVersionExW(OSVERSIONINFOW* info) = 0;
    virtual UINT WinExec(const char* commandLine, UINT show) = 0;
    virtual DWORD ExpandEnvironmentStringsW(const char16_t* source, char16_t* destination, DWORD size) = 0;
};

// kernel32: debugger output and system message texts.
class DiagnosticsPort {
public:
    virtual ~DiagnosticsPort() = default;
    virtual void OutputDebugStringW(const char16_t* text) = 0;
    virtual DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                                 char16_t* buffer, DWORD size, void* arguments) = 0;
};

// kernel32: 8-bit code pages.
class CodePagePort {
public:
    virtual ~CodePagePort() = default;
    virtual int MultiByteToWideChar(UINT codePage, DWORD flags, const char* bytes, int byteCount,
                                    char16_t* wide, int wideCount) = 0;
};

// advapi32: the registry.
class RegistryPort {
public:
    virtual ~RegistryPort() = default;
    virtual LSTATUS RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD options, REGSAM access,
                                  HKEY* result) = 0;
    virtual LSTATUS RegOpenKeyW(HKEY key, const char16_t* subKey, HKEY* result) = 0;
    virtual LSTATUS RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD reserved, char16_t* keyClass,
                                    DWORD options, REGSAM access, const void* security, HKEY* result,
                                    DWORD* disposition) = 0;
    virtual LSTATUS RegCreateKeyW(HKEY key, const char16_t* subKey, HKEY* result) = 0;
    virtual LSTATUS RegQueryValueExW(HKEY key, const char16_t* valueName, DWORD* reserved, DWORD* type,
                                     BYTE* data, DWORD* dataSize) = 0;
    virtual LSTATUS RegSetValueExW(HKEY key, const char16_t* valueName, DWORD reserved, DWORD type,
                                   const BYTE* data, DWORD dataSize) = 0;
    virtual LSTATUS RegCloseKey(HKEY key) = 0;
};

// The C runtime's wide-character file stream calls. A failed call leaves the reason in GetLastError.
class FilePort {
public:
    virtual ~FilePort() = default;
    virtual CrtFile* _wfopen(const char16_t* path, const char16_t* mode) = 0;
    virtual int fseek(CrtFile* file, long offset, int origin) = 0;
    virtual long ftell(CrtFile* file) = 0;
    virtual std::size_t fread(void* buffer, std::size_t size, std::size_t count, CrtFile* file) = 0;
    virtual int fclose(CrtFile* file) = 0;
};
constexpr int SEEK_SET_ = 0;
constexpr int SEEK_END_ = 2;

// One complete set of ports.
struct Ports {
    WindowPort* windows = nullptr;
    InputPort* input = nullptr;
    MenuPort* menus = nullptr;
    ShellPort* shell = nullptr;
    SessionPort* sessions = nullptr;
    KernelPort* kernel = nullptr;
    DevicePort* devices = nullptr;
    ProcessPort* processes = nullptr;
    DiagnosticsPort* diagnostics = nullptr;
    CodePagePort* codePages = nullptr;
    RegistryPort* registry = nullptr;
    FilePort* files = nullptr;
};

// The installed set. Install before the system runs; a test installs its simulated Windows.
void InstallPorts(const Ports& ports);
const Ports& InstalledPorts();

inline WindowPort& windows() {
    return *InstalledPorts().windows;
}
inline InputPort& input() {
    return *InstalledPorts().input;
}
inline MenuPort& menus() {
    return *InstalledPorts().menus;
}
inline ShellPort& shell() {
    return *InstalledPorts().shell;
}
inline SessionPort& sessions() {
    return *InstalledPorts().sessions;
}
inline KernelPort& kernel() {
    return *InstalledPorts().kernel;
}
inline DevicePort& devices() {
    return *InstalledPorts().devices;
}
inline ProcessPort& processes() {
    return *InstalledPorts().processes;
}
inline DiagnosticsPort& diagnostics() {
    return *InstalledPorts().diagnostics;
}
inline CodePagePort& codePages() {
    return *InstalledPorts().codePages;
}
inline RegistryPort& registry() {
    return *InstalledPorts().registry;
}
inline FilePort& files() {
    return *InstalledPorts().files;
}

} // namespace os
