// The ports on the real system libraries.
//
// os.h comes first: its constants carry the names that windows.h defines as macros, so windows.h must
// not be seen before them, and after it this file uses only the real names. Handles pass through
// unchanged (the os types are opaque pointers of the same size); UTF-16 texts are the same bytes as
// wchar_t texts here, since wchar_t is 16 bits on Windows.
#include "platform/os.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The ones below need windows.h first.
#include <commctrl.h>
#include <gdiplus.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <tlhelp32.h>
#include <wtsapi32.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/win32_ports.h"

// Forwards calls on the os port interfaces to the Windows functions of the same name, one
// stateless class per port, and hands the whole set to os::InstallPorts at the end. Arguments
// travel by cast where both sides share a layout, which the asserts below hold to, and through a
// local real record where they may differ. Control also comes back from Windows, for window
// messages, window events and new threads; a procedure here receives each of these and calls the
// port-level one. Two locked tables, for classes and for hooks, link the system's identifiers to
// those port-level procedures and are the only changing state kept here.
static_assert(sizeof(wchar_t) == sizeof(char16_t));
// GetVersionExW passes the caller's record on by pointer cast, so Windows writes straight into the
// os type and the sizes must agree.
static_assert(sizeof(os::OSVERSIONINFOW) == sizeof(OSVERSIONINFOW));
// Windows initialises and uses the critical section inside the caller's own os storage. Too small
// a type would let it overwrite whatever follows.
static_assert(sizeof(os::CRITICAL_SECTION) == sizeof(CRITICAL_SECTION));
// Equal size is not enough for that storage: the cast in Real also needs the alignment that
// Windows expects of the structure.
static_assert(alignof(os::CRITICAL_SECTION) == alignof(CRITICAL_SECTION));
// A pointer to this record travels as a plain lParam through SendMessageW and ClassThunk, where
// nothing converts it, so sender and receiver must agree on the layout.
static_assert(sizeof(os::COPYDATASTRUCT) == sizeof(COPYDATASTRUCT));
static_assert(offsetof(os::COPYDATASTRUCT, lpData) == offsetof(COPYDATASTRUCT, lpData));
// WM_CREATE and WM_NCCREATE hand the window procedure the real CREATESTRUCTW as the os record.
static_assert(sizeof(os::CREATESTRUCTW) == sizeof(CREATESTRUCTW));
// The param given to CreateWindowExW comes back to the window procedure through this field, so a
// shifted offset would hand it a wrong pointer.
static_assert(offsetof(os::CREATESTRUCTW, lpCreateParams) == offsetof(CREATESTRUCTW, lpCreateParams));
static_assert(offsetof(os::CREATESTRUCTW, style) == offsetof(CREATESTRUCTW, style));
static_assert(offsetof(os::CREATESTRUCTW, lpszName) == offsetof(CREATESTRUCTW, lpszName));
static_assert(offsetof(os::CREATESTRUCTW, dwExStyle) == offsetof(CREATESTRUCTW, dwExStyle));

namespace {

// Reinterprets the text without copying it. The result lives only as long as the caller's buffer,
// and null stays null, which matters for optional arguments such as a window title.
LPCWSTR W(const char16_t* text) {
    return reinterpret_cast<LPCWSTR>(text);
}
// The writable overload serves the output buffers, such as those of GetModuleFileNameW and
// FormatMessageW. Buffer sizes given in characters need no conversion.
LPWSTR W(char16_t* text) {
    return reinterpret_cast<LPWSTR>(text);
}
// The two H overloads convert in opposite directions and the argument's type picks one, so the
// same name serves both arguments and results.
HWND H(os::HWND hwnd) {
    return reinterpret_cast<HWND>(hwnd);
}
os::HWND H(HWND hwnd) {
    return reinterpret_cast<os::HWND>(hwnd);
}
HKEY K(os::HKEY key) {
    return reinterpret_cast<HKEY>(key);
}

// ---- window classes -------------------------------------------------------------------------------
//
// Every class registered through the port gets the same real procedure, which finds the port-level
// procedure by the class atom. The table only grows, and registration is rare, so a plain lock is enough.

struct RegisteredClass {
    // The atom is the lookup key because ClassThunk can read it from any window handle.
    ATOM atom;
    std::u16string name;
    // Called by ClassThunk for windows of this class; RegisterClassW refuses null, so an entry has
    // a procedure.
    os::WNDPROC proc;
};

// Guards registeredClasses. It is not recursive, so no window procedure may run while it is held.
std::mutex classLock;
std::vector<RegisteredClass> registeredClasses;

// Returns a copy of the procedure pointer, so the lock is released before the caller uses it. An
// unknown atom gives null.
os::WNDPROC ProcOfAtom(ATOM atom) {
    std::lock_guard<std::mutex> lock(classLock);
    for (const RegisteredClass& entry : registeredClasses) {
        if (entry.atom == atom)
            return entry.proc;
    }
    return nullptr;
}

// The system calls this for windows of the classes registered here, including for the messages
// sent while CreateWindowExW is still running. That works because RegisterClassW enters the class
// in the table before it returns.
LRESULT CALLBACK ClassThunk(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The atom is read from the window at each message, so no per-window data is needed and the
    // window's user data stays free for the port-level code.
    const auto atom = static_cast<ATOM>(GetClassLongPtrW(hwnd, GCW_ATOM));
    // ProcOfAtom has already given up classLock here. The procedure may therefore register another
    // class or cause nested messages, which would deadlock if the lock were still held.
    if (os::WNDPROC proc = ProcOfAtom(atom))
        return proc(H(hwnd), message, wParam, lParam);
    // With no entry for the atom the message gets the system's default handling, so the window
    // still behaves as an ordinary one.
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// ---- window event hooks ------------------------------------------------------------------------------
//
// One real procedure for every hook, which finds the port-level procedure by the hook handle.

struct WinEventHook {
    // The lookup key: Windows passes this handle to the callback with each event.
    HWINEVENTHOOK hook;
    os::WINEVENTPROC proc;
};

// Guards winEventHooks. Like classLock it is not recursive and is released before a port-level
// procedure runs.
std::mutex winEventLock;
std::vector<WinEventHook> winEventHooks;

// Looks the hook up under the lock and calls its procedure after the inner block has ended, so
// that procedure may itself set or remove hooks. An event for a hook no longer in the table is
// dropped.
void CALLBACK WinEventThunk(HWINEVENTHOOK hook, DWORD event, HWND hwnd, LONG objectId, LONG childId,
                            DWORD eventThread, DWORD eventTime) {
    os::WINEVENTPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> lock(winEventLock);
        for (const WinEventHook& entry : winEventHooks) {
            // The loop has no early exit; SetWinEventHook removes an older entry with the same
            // handle, so at most one matches.
            if (entry.hook == hook)
                proc = entry.proc;
        }
    }
    if (proc)
        proc(reinterpret_cast<os::HWINEVENTHOOK>(hook), event, H(hwnd), objectId, childId, eventThread,
             eventTime);
}

class Win32Windows final : public os::WindowPort {
public:
    // Registers a class once per name. Asking again with the same procedure succeeds without a
    // second system call; asking with a different one fails, since windows of the class already
    // depend on the first. A null name or procedure fails too.
    os::BOOL RegisterClassW(const char16_t* className, os::WNDPROC wndProc) override {
        if (!className || !wndProc)
            return FALSE;
        // The lock covers search, system call and insertion. Two threads registering the same name
        // therefore run one after the other, and the second finds the first one's entry.
        std::lock_guard<std::mutex> lock(classLock);
        for (const RegisteredClass& entry : registeredClasses) {
            if (entry.name == className)
                return entry.proc == wndProc ? TRUE : FALSE;
        }
        // Cursor, icon and background stay null and no class style is set; only the three fields
        // below differ from zero.
        WNDCLASSW wc{};
        wc.lpfnWndProc = ClassThunk;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = W(className);
        const ATOM atom = ::RegisterClassW(&wc);
        if (!atom)
            return FALSE;
        // The name is copied into the entry, so the caller's text need not outlive the call.
        registeredClasses.push_back({atom, className, wndProc});
        return TRUE;
    }
    os::HWND CreateWindowExW(os::DWORD exStyle, const char16_t* className, const char16_t* windowName,
                             os::DWORD style, int x, int y, int width, int height, os::HWND parent,
                             os::HMENU menu, os::HINSTANCE instance, void* param) override {
        // A null instance becomes the executable's module, the one RegisterClassW above registers
        // under; Windows looks up a class by name together with its module.
        HINSTANCE module = instance ? reinterpret_cast<HINSTANCE>(instance) : ::GetModuleHandleW(nullptr);
        return H(::CreateWindowExW(exStyle, W(className), W(windowName), style, x, y, width, height,
                                   H(parent), reinterpret_cast<HMENU>(menu), module, param));
    }
    os::BOOL DestroyWindow(os::HWND hwnd) override { return ::DestroyWindow(H(hwnd)); }
    os::BOOL IsWindow(os::HWND hwnd) override { return ::IsWindow(H(hwnd)); }
    os::HWND FindWindowW(const char16_t* className, const char16_t* windowName) override {
        return H(::FindWindowW(W(className), W(windowName)));
    }
    // A TRUE result means only that the message was queued, not that it was handled. A pointer in
    // lParam must therefore stay valid after this returns.
    os::BOOL PostMessageW(os::HWND hwnd, os::UINT msg, os::WPARAM wParam, os::LPARAM lParam) override {
        return ::PostMessageW(H(hwnd), msg, wParam, lParam);
    }
    os::LRESULT SendMessageW(os::HWND hwnd, os::UINT msg, os::WPARAM wParam, os::LPARAM lParam) override {
        return ::SendMessageW(H(hwnd), msg, wParam, lParam);
    }
    // Returns 0 on failure or time-out, and the receiver's answer goes into result. The two are
    // separate because an answer of 0 is valid.
    os::LRESULT SendMessageTimeoutW(os::HWND hwnd, os::UINT msg, os::WPARAM wParam, os::LPARAM lParam,
                                    os::UINT flags, os::UINT timeout, os::ULONG_PTR* result) override {
        DWORD_PTR reply = 0;
        const LRESULT sent = ::SendMessageTimeoutW(H(hwnd), msg, wParam, lParam, flags, timeout, &reply);
        // Written even when the call failed; reply starts at 0, so the caller does not read an
        // indeterminate value.
        if (result)
            *result = reply;
        return sent;
    }
    os::LRESULT DefWindowProcW(os::HWND hwnd, os::UINT msg, os::WPARAM wParam, os::LPARAM lParam) override {
        return ::DefWindowProcW(H(hwnd), msg, wParam, lParam);
    }
    // The result has three cases despite its type: positive for a message, 0 for WM_QUIT and -1
    // for an error. It is passed on unchanged, so a loop that tests only for non-zero would treat
    // -1 as a message.
    os::BOOL GetMessageW(os::MSG* msg, os::HWND hwnd, os::UINT filterMin, os::UINT filterMax) override {
        // Starts zeroed because it is copied out whatever the result; msg must not be null.
        MSG real{};
        const BOOL result = ::GetMessageW(&real, H(hwnd), filterMin, filterMax);
        msg->hwnd = H(real.hwnd);
        msg->message = real.message;
        msg->wParam = real.wParam;
        msg->lParam = real.lParam;
        msg->time = real.time;
        msg->pt = {real.pt.x, real.pt.y};
        return result;
    }
    // Rebuilds the real record from the copy GetMessageW made. All fields matter: for a WM_TIMER
    // with a timer procedure, for instance, Windows takes that procedure from lParam.
    os::LRESULT DispatchMessageW(const os::MSG* msg) override {
        MSG real{};
        real.hwnd = H(msg->hwnd);
        real.message = msg->message;
        real.wParam = msg->wParam;
        real.lParam = msg->lParam;
        real.time = msg->time;
        real.pt = {msg->pt.x, msg->pt.y};
        return ::DispatchMessageW(&real);
    }
    void PostQuitMessage(int exitCode) override { ::PostQuitMessage(exitCode); }
    // There is no thunk for timers: Windows calls timerProc directly, so it must have the
    // signature and calling convention of a TIMERPROC. With null the timer arrives as WM_TIMER.
    // For a window's timer, setting an id again replaces the running one.
    os::UINT_PTR SetTimer(os::HWND hwnd, os::UINT_PTR id, os::UINT elapse, void* timerProc) override {
        return ::SetTimer(H(hwnd), id, elapse, reinterpret_cast<TIMERPROC>(timerProc));
    }
    os::BOOL KillTimer(os::HWND hwnd, os::UINT_PTR id) override { return ::KillTimer(H(hwnd), id); }
    os::LONG GetWindowLongW(os::HWND hwnd, int index) override {
        return static_cast<os::LONG>(::GetWindowLongW(H(hwnd), index));
    }
    os::HWND GetDesktopWindow() override { return H(::GetDesktopWindow()); }
    os::HWND GetForegroundWindow() override { return H(::GetForegroundWindow()); }
    os::BOOL SetForegroundWindow(os::HWND hwnd) override { return ::SetForegroundWindow(H(hwnd)); }
    os::HWND GetLastActivePopup(os::HWND hwnd) override { return H(::GetLastActivePopup(H(hwnd))); }
    // The process id is optional for the caller, while the thread id is the return value. A local
    // receives the id so that null needs no separate call.
    os::DWORD GetWindowThreadProcessId(os::HWND hwnd, os::DWORD* processId) override {
        DWORD pid = 0;
        const DWORD thread = ::GetWindowThreadProcessId(H(hwnd), &pid);
        if (processId)
            *processId = pid;
        return thread;
    }
    os::BOOL AttachThreadInput(os::DWORD attachFrom, os::DWORD attachTo, os::BOOL attach) override {
        return ::AttachThreadInput(attachFrom, attachTo, attach);
    }
    // Fails when the key combination is already taken, also by another program. The id comes back
    // in wParam of WM_HOTKEY and is what UnregisterHotKey needs.
    os::BOOL RegisterHotKey(os::HWND hwnd, int id, os::UINT modifiers, os::UINT vk) override {
        return ::RegisterHotKey(H(hwnd), id, modifiers, vk);
    }
    os::BOOL UnregisterHotKey(os::HWND hwnd, int id) override { return ::UnregisterHotKey(H(hwnd), id); }
    // Sets the hook with WinEventThunk as the real callback and remembers proc under the returned
    // handle. Out-of-context events reach the thread that made this call, through its message
    // loop, so that thread must keep pumping messages.
    os::HWINEVENTHOOK SetWinEventHook(os::DWORD eventMin, os::DWORD eventMax, os::HINSTANCE module,
                                      os::WINEVENTPROC proc, os::DWORD processId, os::DWORD threadId,
                                      os::DWORD flags) override {
        if (!proc)
            return nullptr;
        // Taken before the system call, so another thread looking in the table cannot fall between
        // the hook's creation and its entry.
        std::lock_guard<std::mutex> lock(winEventLock);
        HWINEVENTHOOK hook = ::SetWinEventHook(eventMin, eventMax, reinterpret_cast<HMODULE>(module),
                                               WinEventThunk, processId, threadId, flags);
        if (!hook)
            return nullptr;
        // A handle the system gives again belongs to the new hook.
        std::erase_if(winEventHooks, [&](const WinEventHook& entry) { return entry.hook == hook; });
        winEventHooks.push_back({hook, proc});
        return reinterpret_cast<os::HWINEVENTHOOK>(hook);
    }
    // Windows wants this call from the thread that set the hook. The table entry goes whatever the
    // system answers, after which WinEventThunk ignores events carrying that handle.
    os::BOOL UnhookWinEvent(os::HWINEVENTHOOK hook) override {
        const BOOL result = ::UnhookWinEvent(reinterpret_cast<HWINEVENTHOOK>(hook));
        std::lock_guard<std::mutex> lock(winEventLock);
        std::erase_if(winEventHooks, [&](const WinEventHook& entry) {
            return entry.hook == reinterpret_cast<HWINEVENTHOOK>(hook);
        });
        return result;
    }
    // Every program that registers the same text gets the same number for the session, which is
    // how separate programs agree on a message such as "TaskbarCreated".
    os::UINT RegisterWindowMessageW(const char16_t* name) override {
        return ::RegisterWindowMessageW(W(name));
    }
};

class Win32Input final : public os::InputPort {
public:
    // The extraInfo value travels with the injected key, and GetMessageExtraInfo returns it while
    // that input's message is handled, so a program can recognise its own keystrokes.
    void keybd_event(os::BYTE vk, os::BYTE scan, os::DWORD flags, os::ULONG_PTR extraInfo) override {
        ::keybd_event(vk, scan, flags, extraInfo);
    }
    // Signed amounts travel in unsigned parameters: a relative move of -5 arrives as 0xFFFFFFFB
    // and one wheel notch back, -120, as 0xFFFFFF88. They pass through bit for bit.
    void mouse_event(os::DWORD flags, os::DWORD dx, os::DWORD dy, os::DWORD data,
                     os::ULONG_PTR extraInfo) override {
        ::mouse_event(flags, dx, dy, data, extraInfo);
    }
    os::UINT MapVirtualKeyW(os::UINT code, os::UINT mapType) override {
        return ::MapVirtualKeyW(code, mapType);
    }
    os::LPARAM GetMessageExtraInfo() override { return ::GetMessageExtraInfo(); }
};

class Win32Menus final : public os::MenuPort {
public:
    os::HMENU CreatePopupMenu() override { return reinterpret_cast<os::HMENU>(::CreatePopupMenu()); }
    // The meaning of id depends on flags: a command number for an ordinary item, but a submenu
    // handle with MF_POPUP. Its pointer-sized type holds either.
    os::BOOL AppendMenuW(os::HMENU menu, os::UINT flags, os::UINT_PTR id, const char16_t* text) override {
        return ::AppendMenuW(reinterpret_cast<HMENU>(menu), flags, id, W(text));
    }
    // Blocks in a modal loop until the menu closes, and the owner's window procedure runs
    // meanwhile. With TPM_RETURNCMD in flags the result is the chosen command, 0 for none, so it
    // must not be reduced to true or false.
    os::BOOL TrackPopupMenu(os::HMENU menu, os::UINT flags, int x, int y, int reserved, os::HWND owner,
                            const void* rect) override {
        return ::TrackPopupMenu(reinterpret_cast<HMENU>(menu), flags, x, y, reserved, H(owner),
                                static_cast<const RECT*>(rect));
    }
    os::BOOL DestroyMenu(os::HMENU menu) override { return ::DestroyMenu(reinterpret_cast<HMENU>(menu)); }
    // On failure the point is still written, as (0, 0) from the zeroed local, so callers that care
    // must look at the result.
    os::BOOL GetCursorPos(os::POINT* point) override {
        POINT real{};
        const BOOL ok = ::GetCursorPos(&real);
        point->x = real.x;
        point->y = real.y;
        return ok;
    }
    os::HINSTANCE GetModuleHandleW(const char16_t* moduleName) override {
        return reinterpret_cast<os::HINSTANCE>(::GetModuleHandleW(W(moduleName)));
    }
    // The numeric id is packed into the name argument, as Windows expects for resources. Icons
    // loaded this way are shared and are not to be destroyed by the caller.
    os::HICON LoadIconW(os::HINSTANCE instance, int resourceId) override {
        return reinterpret_cast<os::HICON>(
            ::LoadIconW(reinterpret_cast<HINSTANCE>(instance), MAKEINTRESOURCEW(resourceId)));
    }
};

class Win32Shell final : public os::ShellPort {
public:
    os::DWORD NotifyIconDataSize() override { return sizeof(NOTIFYICONDATAW); }
    // The shell wants its own full record; the fields the system fills are copied into it.
    os::BOOL Shell_NotifyIconW(os::DWORD message, const os::NOTIFYICONDATAW* data) override {
        NOTIFYICONDATAW real{};
        // The real record's own size is used, not one from the caller, because it tells the shell
        // which layout it is reading. Fields not copied below stay zero.
        real.cbSize = sizeof(real);
        real.hWnd = H(data->hWnd);
        real.uID = data->uID;
        real.uFlags = data->uFlags;
        real.uCallbackMessage = data->uCallbackMessage;
        real.hIcon = reinterpret_cast<HICON>(data->hIcon);
        // Takes the smaller field in bytes and divides by 2 for UTF-16 units. If the fields had
        // 256 and 128 bytes, tipUnits would be 64, so the copy would stay within both arrays.
        constexpr std::size_t tipUnits = std::min(sizeof(real.szTip), sizeof(os::NOTIFYICONDATAW::szTip)) / 2;
        std::copy_n(data->szTip, tipUnits, reinterpret_cast<char16_t*>(real.szTip));
        // A tip that fills the field has no terminator of its own, so the last copied unit is
        // overwritten; with 64 units that is index 63.
        real.szTip[tipUnits - 1] = L'\0';
        return ::Shell_NotifyIconW(message, &real);
    }
    // The result is a status number in a handle's type: above 32 means success, 32 or less is an
    // error code. It is not a module to use or free.
    os::HINSTANCE ShellExecuteW(os::HWND hwnd, const char16_t* verb, const char16_t* file,
                                const char16_t* parameters, const char16_t* directory, int show) override {
        return reinterpret_cast<os::HINSTANCE>(
            ::ShellExecuteW(H(hwnd), W(verb), W(file), W(parameters), W(directory), show));
    }
    // Returns a pointer into text itself, or null when nothing matches, so it is valid only as
    // long as text is.
    const char16_t* StrStrIW(const char16_t* text, const char16_t* search) override {
        return reinterpret_cast<const char16_t*>(::StrStrIW(W(text), W(search)));
    }
};

class Win32Sessions final : public os::SessionPort {
public:
    os::BOOL WTSRegisterSessionNotification(os::HWND hwnd, os::DWORD flags) override {
        return ::WTSRegisterSessionNotification(H(hwnd), flags);
    }
    os::BOOL WTSUnRegisterSessionNotification(os::HWND hwnd) override {
        return ::WTSUnRegisterSessionNotification(H(hwnd));
    }
    os::BOOL InitCommonControlsEx(const os::INITCOMMONCONTROLSEX* init) override {
        INITCOMMONCONTROLSEX real{};
        // The caller's size is passed on rather than set here, so init must carry the size of the
        // two-field structure, 8 bytes.
        real.dwSize = init->dwSize;
        real.dwICC = init->dwICC;
        return ::InitCommonControlsEx(&real);
    }
    // Returns the GDI+ status, where 0 is success. The token must be kept for GdiplusShutdown, and
    // GDI+ objects have to be gone before that call.
    int GdiplusStartup(os::ULONG_PTR* token) override {
        Gdiplus::GdiplusStartupInput input; // version 1, no callback, nothing suppressed
        ULONG_PTR real = 0;
        // The output argument may be null because the default input leaves GDI+'s background
        // thread on.
        const Gdiplus::Status status = Gdiplus::GdiplusStartup(&real, &input, nullptr);
        *token = real;
        return static_cast<int>(status);
    }
    void GdiplusShutdown(os::ULONG_PTR token) override { Gdiplus::GdiplusShutdown(token); }
};

// The reader thread's procedure has the os signature; a small record carries it to the real one.
struct ThreadStart {
    // The port-level procedure; its return value becomes the thread's exit code through
    // ThreadTrampoline.
    os::THREAD_START_ROUTINE start;
    void* parameter;
};

// Runs first on the new thread and owns the record from then on.
DWORD WINAPI ThreadTrampoline(LPVOID argument) {
    // Copied before the delete, so the heap record is already released while the thread's
    // procedure runs, however long that takes or however it ends.
    const ThreadStart start = *static_cast<ThreadStart*>(argument);
    delete static_cast<ThreadStart*>(argument);
    return start.start(start.parameter);
}

class Win32Kernel final : public os::KernelPort {
public:
    // An existing mutex of that name still gives a valid handle, with ERROR_ALREADY_EXISTS in
    // GetLastError. Nothing runs between the system call and the return that could replace that
    // code.
    os::HANDLE CreateMutexW(const void* security, os::BOOL initialOwner, const char16_t* name) override {
        return ::CreateMutexW(Security(security), initialOwner, W(name));
    }
    os::HANDLE CreateSemaphoreW(const void* security, os::LONG initialCount, os::LONG maximumCount,
                                const char16_t* name) override {
        return ::CreateSemaphoreW(Security(security), initialCount, maximumCount, W(name));
    }
    // Fails without changing the count when the release would pass the maximum: with count 1 and
    // maximum 1, releasing 1 returns FALSE. previousCount is then left untouched.
    os::BOOL ReleaseSemaphore(os::HANDLE semaphore, os::LONG releaseCount, os::LONG* previousCount) override {
        LONG previous = 0;
        const BOOL ok = ::ReleaseSemaphore(semaphore, releaseCount, &previous);
        if (ok && previousCount)
            *previousCount = previous;
        return ok;
    }
    os::DWORD WaitForSingleObject(os::HANDLE handle, os::DWORD milliseconds) override {
        return ::WaitForSingleObject(handle, milliseconds);
    }
    os::HANDLE CreateThread(const void* security, std::size_t stackSize, os::THREAD_START_ROUTINE start,
                            void* parameter, os::DWORD creationFlags, os::DWORD* threadId) override {
        // On the heap because the new thread may start only after this method has returned, which
        // is certain for one created suspended.
        auto* record = new ThreadStart{start, parameter};
        DWORD id = 0;
        HANDLE thread =
            ::CreateThread(Security(security), stackSize, ThreadTrampoline, record, creationFlags, &id);
        // No thread exists to take the record, so it is freed here. The error code is saved first
        // because freeing memory may change it, and is restored for the caller.
        if (!thread) {
            const DWORD error = ::GetLastError();
            delete record;
            ::SetLastError(error);
        }
        if (threadId)
            *threadId = id;
        return thread;
    }
    os::BOOL CloseHandle(os::HANDLE handle) override { return ::CloseHandle(handle); }
    os::DWORD GetLastError() override { return ::GetLastError(); }
    void SetLastError(os::DWORD error) override { ::SetLastError(error); }
    void Sleep(os::DWORD milliseconds) override { ::Sleep(milliseconds); }
    os::DWORD GetCurrentThreadId() override { return ::GetCurrentThreadId(); }
    void InitializeCriticalSection(os::CRITICAL_SECTION* section) override {
        ::InitializeCriticalSection(Real(section));
    }
    void EnterCriticalSection(os::CRITICAL_SECTION* section) override {
        ::EnterCriticalSection(Real(section));
    }
    void LeaveCriticalSection(os::CRITICAL_SECTION* section) override {
        ::LeaveCriticalSection(Real(section));
    }
    void DeleteCriticalSection(os::CRITICAL_SECTION* section) override {
        ::DeleteCriticalSection(Real(section));
    }
    int lstrcmpiW(const char16_t* a, const char16_t* b) override { return ::lstrcmpiW(W(a), W(b)); }

private:
    // The os section is the real one under another type, so the caller owns the storage and must
    // not move or copy it between initialising and deleting it.
    static CRITICAL_SECTION* Real(os::CRITICAL_SECTION* section) {
        return reinterpret_cast<CRITICAL_SECTION*>(section);
    }
    // The system functions take a non-const pointer, hence the const_cast. Null selects default
    // security and a handle that child processes do not inherit.
    static LPSECURITY_ATTRIBUTES Security(const void* security) {
        return static_cast<LPSECURITY_ATTRIBUTES>(const_cast<void*>(security));
    }
};

class Win32Devices final : public os::DevicePort {
public:
    // Failure gives INVALID_HANDLE_VALUE, not null, so a null test does not detect it. The handle
    // is closed through the kernel port's CloseHandle.
    os::HANDLE CreateFileW(const char16_t* path, os::DWORD access, os::DWORD shareMode, const void* security,
                           os::DWORD creationDisposition, os::DWORD flags, os::HANDLE templateFile) override {
        return ::CreateFileW(W(path), access, shareMode,
                             static_cast<LPSECURITY_ATTRIBUTES>(const_cast<void*>(security)),
                             creationDisposition, flags, templateFile);
    }
    os::BOOL DeviceIoControl(os::HANDLE device, os::DWORD code, void* inBuffer, os::DWORD inSize,
                             void* outBuffer, os::DWORD outSize, os::DWORD* bytesReturned,
                             void* overlapped) override {
        // Windows requires somewhere to put the count when overlapped is null, so a local is
        // always supplied and the caller may pass null for bytesReturned.
        DWORD returned = 0;
        const BOOL ok = ::DeviceIoControl(device, code, inBuffer, inSize, outBuffer, outSize, &returned,
                                          static_cast<LPOVERLAPPED>(overlapped));
        if (bytesReturned)
            *bytesReturned = returned;
        return ok;
    }
};

class Win32Processes final : public os::ProcessPort {
public:
    // Failure is INVALID_HANDLE_VALUE here too. The snapshot does not follow later changes and
    // must be closed with CloseHandle.
    os::HANDLE CreateToolhelp32Snapshot(os::DWORD flags, os::DWORD processId) override {
        return ::CreateToolhelp32Snapshot(flags, processId);
    }
    os::BOOL Process32FirstW(os::HANDLE snapshot, os::PROCESSENTRY32W* entry) override {
        PROCESSENTRY32W real{};
        // Windows refuses a record whose size is not set. It is set on the local, so the caller's
        // own size field plays no part.
        real.dwSize = sizeof(real);
        const BOOL ok = ::Process32FirstW(snapshot, &real);
        // At failure or the end of the list entry keeps its former contents; only the result tells
        // the caller to stop.
        if (ok)
            Copy(real, entry);
        return ok;
    }
    os::BOOL Process32NextW(os::HANDLE snapshot, os::PROCESSENTRY32W* entry) override {
        PROCESSENTRY32W real{};
        real.dwSize = sizeof(real);
        const BOOL ok = ::Process32NextW(snapshot, &real);
        if (ok)
            Copy(real, entry);
        return ok;
    }
    // The size is in characters. When the path does not fit it is cut and the result equals size,
    // so a result below size, other than 0, is the complete path.
    os::DWORD GetModuleFileNameW(os::HINSTANCE module, char16_t* buffer, os::DWORD size) override {
        return ::GetModuleFileNameW(reinterpret_cast<HMODULE>(module), W(buffer), size);
    }
    os::DWORD GetModuleFileNameA(os::HINSTANCE module, char* buffer, os::DWORD size) override {
        return ::GetModuleFileNameA(reinterpret_cast<HMODULE>(module), buffer, size);
    }
    // The record is filled in place, so the caller must set its size field first. From Windows 8.1
    // on, the reported version depends on what the program's manifest declares support for.
    os::BOOL GetVersionExW(os::OSVERSIONINFOW* info) override {
        return ::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(info));
    }
    // A result above 31 means the program was started; lower values are error codes.
    os::UINT WinExec(const char* commandLine, os::UINT show) override { return ::WinExec(commandLine, show); }
    // Returns the characters needed including the NUL: "%windir%" expanding to "C:\Windows" gives
    // 11. A result greater than size means the destination was too small.
    os::DWORD ExpandEnvironmentStringsW(const char16_t* source, char16_t* destination,
                                        os::DWORD size) override {
        return ::ExpandEnvironmentStringsW(W(source), W(destination), size);
    }

private:
    // Copies field by field and leaves entry's size field as the caller set it.
    static void Copy(const PROCESSENTRY32W& real, os::PROCESSENTRY32W* entry) {
        entry->cntUsage = real.cntUsage;
        entry->th32ProcessID = real.th32ProcessID;
        entry->th32DefaultHeapID = real.th32DefaultHeapID;
        entry->th32ModuleID = real.th32ModuleID;
        entry->cntThreads = real.cntThreads;
        entry->th32ParentProcessID = real.th32ParentProcessID;
        entry->pcPriClassBase = real.pcPriClassBase;
        entry->dwFlags = real.dwFlags;
        // The copy below takes its length from the os array, so unequal lengths would read past
        // the real name or leave out its terminator.
        static_assert(std::size(decltype(real.szExeFile){}) == std::size(decltype(entry->szExeFile){}));
        std::copy_n(reinterpret_cast<const char16_t*>(real.szExeFile), std::size(entry->szExeFile),
                    entry->szExeFile);
    }
};

class Win32Diagnostics final : public os::DiagnosticsPort {
public:
    void OutputDebugStringW(const char16_t* text) override { ::OutputDebugStringW(W(text)); }
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER in flags, buffer is really the address of a pointer that
    // Windows sets, and the caller frees that text with LocalFree. The cast leaves this use
    // possible.
    os::DWORD FormatMessageW(os::DWORD flags, const void* source, os::DWORD messageId, os::DWORD languageId,
                             char16_t* buffer, os::DWORD size, void* arguments) override {
        return ::FormatMessageW(flags, source, messageId, languageId, W(buffer), size,
                                static_cast<va_list*>(arguments));
    }
};

class Win32CodePages final : public os::CodePagePort {
public:
    // A wideCount of 0 only asks for the length. A byteCount of -1 takes the text up to and
    // including its NUL, so "abc" then gives 4.
    int MultiByteToWideChar(os::UINT codePage, os::DWORD flags, const char* bytes, int byteCount,
                            char16_t* wide, int wideCount) override {
        return ::MultiByteToWideChar(codePage, flags, bytes, byteCount, W(wide), wideCount);
    }
};

class Win32Registry final : public os::RegistryPort {
public:
    // The error is the returned status, not GetLastError. result must not be null and is written
    // on each call, so it does not keep an older handle after a failure.
    os::LSTATUS RegOpenKeyExW(os::HKEY key, const char16_t* subKey, os::DWORD options, os::REGSAM access,
                              os::HKEY* result) override {
        HKEY real = nullptr;
        const LSTATUS status = ::RegOpenKeyExW(K(key), W(subKey), options, access, &real);
        *result = reinterpret_cast<os::HKEY>(real);
        return status;
    }
    os::LSTATUS RegOpenKeyW(os::HKEY key, const char16_t* subKey, os::HKEY* result) override {
        HKEY real = nullptr;
        const LSTATUS status = ::RegOpenKeyW(K(key), W(subKey), &real);
        *result = reinterpret_cast<os::HKEY>(real);
        return status;
    }
    os::LSTATUS RegCreateKeyExW(os::HKEY key, const char16_t* subKey, os::DWORD reserved, char16_t* keyClass,
                                os::DWORD options, os::REGSAM access, const void* security, os::HKEY* result,
                                os::DWORD* disposition) override {
        HKEY real = nullptr;
        // Windows reports 1 for a key it created and 2 for one that existed. The caller may pass
        // null if it does not need to know.
        DWORD how = 0;
        const LSTATUS status =
            ::RegCreateKeyExW(K(key), W(subKey), reserved, W(keyClass), options, access,
                              static_cast<LPSECURITY_ATTRIBUTES>(const_cast<void*>(security)), &real, &how);
        *result = reinterpret_cast<os::HKEY>(real);
        if (disposition)
            *disposition = how;
        return status;
    }
    os::LSTATUS RegCreateKeyW(os::HKEY key, const char16_t* subKey, os::HKEY* result) override {
        HKEY real = nullptr;
        const LSTATUS status = ::RegCreateKeyW(K(key), W(subKey), &real);
        *result = reinterpret_cast<os::HKEY>(real);
        return status;
    }
    // Works on local copies of type and size, and copies back only those the caller asked for. A
    // null data with a dataSize asks for the length alone.
    os::LSTATUS RegQueryValueExW(os::HKEY key, const char16_t* valueName, os::DWORD* reserved,
                                 os::DWORD* type, os::BYTE* data, os::DWORD* dataSize) override {
        DWORD realType = 0;
        // Goes in as the buffer's capacity in bytes and comes out as the value's size. A 10-byte
        // value read into 4 bytes returns ERROR_MORE_DATA with 10 here, so the caller can retry
        // with enough room.
        DWORD size = dataSize ? *dataSize : 0;
        const LSTATUS status =
            ::RegQueryValueExW(K(key), W(valueName), reinterpret_cast<LPDWORD>(reserved),
                               type ? &realType : nullptr, data, dataSize ? &size : nullptr);
        if (type)
            *type = realType;
        if (dataSize)
            *dataSize = size;
        return status;
    }
    // The size is in bytes and, for text, includes the terminating NUL: u"ab" as REG_SZ takes 6.
    os::LSTATUS RegSetValueExW(os::HKEY key, const char16_t* valueName, os::DWORD reserved, os::DWORD type,
                               const os::BYTE* data, os::DWORD dataSize) override {
        return ::RegSetValueExW(K(key), W(valueName), reserved, type, data, dataSize);
    }
    os::LSTATUS RegCloseKey(os::HKEY key) override { return ::RegCloseKey(K(key)); }
};

// The C runtime's streams. _wfopen opens through CreateFileW, so its failures leave the reason in
// GetLastError as the port promises.
class Win32Files final : public os::FilePort {
public:
    os::CrtFile* _wfopen(const char16_t* path, const char16_t* mode) override {
        return reinterpret_cast<os::CrtFile*>(::_wfopen(W(path), W(mode)));
    }
    int fseek(os::CrtFile* file, long offset, int origin) override {
        return std::fseek(F(file), offset, origin);
    }
    // A long has 32 bits on Windows, so positions from 2 GB on cannot be reported.
    long ftell(os::CrtFile* file) override { return std::ftell(F(file)); }
    // Counts whole items, not bytes: with size 2 and 7 bytes left the result is 3. A short count
    // can mean end of file or an error.
    std::size_t fread(void* buffer, std::size_t size, std::size_t count, os::CrtFile* file) override {
        return std::fread(buffer, size, count, F(file));
    }
    int fclose(os::CrtFile* file) override { return std::fclose(F(file)); }

private:
    // The os pointer is the C runtime's own stream under an opaque type, so it must come from
    // _wfopen above and is invalid after fclose.
    static FILE* F(os::CrtFile* file) { return reinterpret_cast<FILE*>(file); }
};

} // namespace

namespace win32 {

// Must run before any call goes through the ports, which is why wWinMain calls it ahead of
// RunApplication.
void InstallWin32Ports() {
    // Static, so the addresses stored below stay valid after this function returns. A second call
    // would install the same objects again.
    static Win32Windows windows;
    static Win32Input input;
    static Win32Menus menus;
    static Win32Shell shell;
    static Win32Sessions sessions;
    static Win32Kernel kernel;
    static Win32Devices devices;
    static Win32Processes processes;
    static Win32Diagnostics diagnostics;
    static Win32CodePages codePages;
    static Win32Registry registry;
    static Win32Files files;
    os::Ports ports;
    ports.windows = &windows;
    ports.input = &input;
    ports.menus = &menus;
    ports.shell = &shell;
    ports.sessions = &sessions;
    ports.kernel = &kernel;
    ports.devices = &devices;
    ports.processes = &processes;
    ports.diagnostics = &diagnostics;
    ports.codePages = &codePages;
    ports.registry = &registry;
    ports.files = &files;
    os::InstallPorts(ports);
}

} // namespace win32
