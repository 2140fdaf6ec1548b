// The inside of the simulated Windows: one object that implements every port the world installs, shared
// by the files of platform/sim. Nothing outside platform/sim includes this header.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "platform/sim/sim_text.h"
#include "platform/sim/sim_world.h"

namespace sim {

// Effect fields are UTF-8 (Utf16ToUtf8 of sim_text.h; unpaired surrogates become U+FFFD).
std::u16string Lower(std::u16string text);
bool EqualsNoCase(const std::u16string& a, const std::u16string& b);
std::u16string NullToEmpty(const char16_t* text);
std::string Hex(std::uint64_t value);

// Where a handle came from: the call that gave it out, what it names (a key path, a device, an
// object's name) and when, on which thread and in which message handler. Shown for handles left open.
struct Origin {
    std::string call;
    std::string label;
    std::string site;
};

// The registry model (sim_registry.cpp). record receives reg-set and reg-key effects; site tells when
// and where a key is opened.
std::unique_ptr<SimRegistry> MakeRegistry(std::function<void(Effect)> record,
                                          std::function<std::string()> site);
// The keys open now, by handle value, with where each was opened.
std::vector<std::pair<std::uintptr_t, Origin>> OpenKeysOf(const SimRegistry& registry);
os::RegistryPort& RegistryPortOf(SimRegistry& registry);

// The US keyboard layout's scan code of a virtual key, 0 when the key has none (sim_input.cpp).
os::UINT UsScanCode(os::UINT vk);
os::UINT UsVirtualKey(os::UINT scan);

// Thrown inside a simulated thread that is waiting when its world ends, so that the thread unwinds to
// its entry and can be joined; the product's thread procedures never see it return.
struct WorldEnding {};

struct KernelObject {
    // Gate: the world's own object that holds a thread in a call until a test opens it.
    // CriticalSection: a CRITICAL_SECTION by its address (not a handle), so that a thread can wait on it.
    enum class Kind { Mutex, Semaphore, Thread, Device, Snapshot, Gate, CriticalSection };
    Kind kind = Kind::Mutex;
    int handleCount = 0;
    // Mutex
    std::u16string name;
    // Semaphore
    os::LONG count = 0;
    os::LONG maximum = 0;
    // Thread
    struct SimThread* thread = nullptr;
    // Device: the driver load it was opened under; unloading makes older handles useless. The control
    // calls on it that have not returned yet (a read held by HoldNextRead).
    int deviceLoad = 0;
    int callsInProgress = 0;
    // Gate
    bool open = false;
    // CriticalSection
    os::DWORD owner = 0;
    int recursion = 0;
    // Snapshot
    std::vector<std::pair<std::uint32_t, std::u16string>> processes;
    std::size_t next = 0;
};

struct SimThread {
    os::DWORD id = 0;
    std::thread thread;
    enum class State { Running, Waiting, Ended } state = State::Running;
    std::shared_ptr<KernelObject> waitingOn; // null: a virtual-time sleep
    Millis deadline = -1;                    // -1: none
    os::DWORD exitCode = 0;
    Origin origin;
    // Waits that failed at once, one after another: a loop that ignores WAIT_FAILED spins.
    int failedWaitsInRow = 0;
};

// The simulated thread that calls, null on the user-interface thread and on threads the world did not
// start.
SimThread* CurrentSimThread();

struct Window {
    os::HWND hwnd = nullptr;
    std::u16string className;
    std::u16string title;
    os::DWORD style = 0;
    os::DWORD exStyle = 0;
    os::HWND parent = nullptr;
    os::WNDPROC proc = nullptr; // windows of the user-interface thread
    bool standIn = false;
    bool hung = false;     // a stand-in window that never answers a sent message
    Millis replyDelay = 0; // a busy stand-in window answers a sent message this late
    std::function<os::LRESULT(os::UINT, os::WPARAM, os::LPARAM)> handler; // stand-in windows
    std::uint32_t processId = 0;
    os::DWORD threadId = 0;
    bool destroying = false;
};

struct Timer {
    os::UINT elapse = 0;
    Millis due = 0;
    std::uint64_t order = 0;
};

struct HotKey {
    os::HWND hwnd;
    int id;
    os::UINT modifiers;
    os::UINT vk;
};

struct WinEventHook {
    os::HWINEVENTHOOK handle;
    os::DWORD eventMin;
    os::DWORD eventMax;
    os::WINEVENTPROC proc;
    os::DWORD processId; // 0: events of every process
    os::DWORD threadId;  // the thread whose message loop calls proc
};

// An event raised for an out-of-context hook and not yet handed to it.
struct PendingWinEvent {
    os::HWINEVENTHOOK hook;
    os::WINEVENTPROC proc;
    os::DWORD event;
    os::HWND hwnd;
    os::DWORD eventThread;
    Millis time;
};

struct TrayEntry {
    os::HWND hwnd;
    os::UINT id;
    os::UINT callbackMessage;
    os::HICON icon;
    std::u16string tip;
};

struct MenuItem {
    os::UINT flags;
    os::UINT_PTR id;
    std::u16string text;
};

struct Process {
    std::uint32_t id;
    std::u16string exeName;
};

class DriverModel;

struct SimWorld::Impl : os::WindowPort,
                        os::InputPort,
                        os::MenuPort,
                        os::ShellPort,
                        os::SessionPort,
                        os::KernelPort,
                        os::DevicePort,
                        os::ProcessPort,
                        os::DiagnosticsPort {
    Impl();
    ~Impl() override;

    // ---- shared state; everything below is guarded by lock ----
    mutable std::mutex lock;
    std::condition_variable changed; // thread states, semaphore counts, posted messages, the clock
    // The user-interface thread's wait for the simulated threads to settle: notified only when one of
    // them blocks or ends (or a plain thread takes a semaphore count), so that the waiting side wakes
    // once, when the last of them has blocked, and not at every change on the way.
    std::condition_variable settled;
    int plainWaiters = 0; // threads the world did not start, waiting in WaitForSingleObject
    std::atomic<Millis> now{0};
    bool ending = false;
    Timeline effects;
    bool recordTimers = false;
    std::thread::id uiThread;
    os::DWORD uiThreadId = 0;
    std::map<std::thread::id, os::DWORD> threadIds;

    std::map<std::u16string, os::WNDPROC> classes; // by lower-case name
    std::map<os::HWND, Window> windows;
    std::vector<os::HWND> windowOrder; // creation order, for FindWindowW and broadcasts
    os::HWND desktop = nullptr;
    os::HWND foreground = nullptr;

    std::deque<os::MSG> posted;
    bool quitPending = false;
    int quitPendingCode = 0;
    bool quitSeen = false;
    int quitCode = 0;

    std::map<std::pair<os::HWND, os::UINT_PTR>, Timer> timers;
    std::uint64_t timerOrder = 0;
    std::multimap<Millis, std::function<void()>> actions;

    std::map<std::uint32_t, std::shared_ptr<KernelObject>> handles;
    std::map<std::uint32_t, Origin> handleOrigins;
    std::map<os::HMENU, Origin> menuOrigins;
    // Handles the product keeps for its whole life by design, named by the test (ExpectOpenAtEnd).
    std::map<std::uintptr_t, std::string> expectedOpen;
    // Faults seen while the world ran (a spinning thread, a device closed under a call), reported when
    // it ends.
    std::vector<std::string> findings;
    std::map<const void*, std::shared_ptr<KernelObject>> criticalSections;
    bool refuseSemaphores = false;
    bool failGetMessage = false;
    int failedGetMessagesInRow = 0;
    bool holdNextRead = false;              // HoldNextRead: the next READ_EVENT waits on a gate
    std::shared_ptr<KernelObject> heldRead; // the gate of the read being held
    std::map<std::u16string, std::shared_ptr<KernelObject>> namedObjects;
    std::vector<std::unique_ptr<SimThread>> threads;

    // Foreground rights: pairs of threads whose input is attached (lower id first), and processes the
    // shell allowed to take the foreground once (as it does for the owner of a clicked tray icon).
    std::set<std::pair<os::DWORD, os::DWORD>> attachedInput;
    std::set<std::uint32_t> foregroundGrants;
    std::map<std::u16string, os::UINT> registeredMessages; // by lower-case name
    os::UINT nextRegisteredMessage = 0xC0F0;

    std::vector<HotKey> hotKeys;
    std::vector<WinEventHook> winEventHooks;
    std::deque<PendingWinEvent> winEvents;
    std::uintptr_t lastWinEventHook = 0x3000;
    bool winEventHooksOffered = true;
    bool foregroundEventsRaised = true;
    std::set<os::HWND> sessionWindows;
    std::vector<TrayEntry> tray;
    std::map<os::HMENU, std::vector<MenuItem>> menus;
    os::UINT chosenCommand = 0;
    // Owners whose last menu returned and who have not posted themselves a message since: their next
    // menu closes at once (the task switch Windows needs never happened).
    std::set<os::HWND> menusAwaitingSwitch;

    std::vector<Process> processList;
    std::uint32_t monitorProcessId = 0;
    std::vector<StandInProgram> programs;
    std::u16string modulePath = u"C:\\Program Files\\TovikMon\\TovikMon.exe";
    os::DWORD versionPlatform = os::VER_PLATFORM_WIN32_NT;
    os::DWORD versionMajor = 6;
    os::DWORD versionMinor = 1;
    os::LPARAM messageExtraInfo = 0;

    std::unique_ptr<SimRegistry> registry;
    std::unique_ptr<DriverModel> driver;
    std::shared_ptr<void> textParts; // the code-page and file ports, kept alive with the world

    // ---- helpers (lock held unless noted) ----
    void Record(Effect effect);                 // any thread, lock not required
    Effect MakeEffect(const std::string& kind); // time = now
    bool OnUiThread() const;
    os::DWORD CurrentThreadIdLocked();
    Window* FindLive(os::HWND hwnd);
    os::HWND NewWindowHandle();
    std::uint32_t NewHandle(std::shared_ptr<KernelObject> object, std::string call, std::string label = {});
    os::HANDLE CreateNamedObject(std::shared_ptr<KernelObject> object, const char16_t* name,
                                 const char* call);
    // When and where a call is made: "t=120 ms, user-interface thread, in message 0x113 (500)".
    std::string Site();
    // Every handle still open that the test did not name, and every thread still running; with the
    // findings recorded on the way. Lock not held on entry.
    std::vector<std::string> EndFindings();
    // A wait of a simulated thread that failed at once; ends the thread when it keeps spinning.
    void NoteFailedWait(SimThread& thread, os::HANDLE handle);
    std::shared_ptr<KernelObject> Object(os::HANDLE handle, KernelObject::Kind kind);
    std::uint32_t NewProcess(const std::u16string& exeName);
    std::u16string TitleOf(os::HWND hwnd);
    bool Satisfiable(const SimThread& thread) const;
    bool Quiescent() const;
    // Whether a change just made needs the waiters on `changed` woken: a simulated thread whose wait is
    // now satisfied, or a plain thread waiting. A blocked reader thread is not woken (and put back to
    // sleep) by every clock step and post of the user-interface thread.
    bool WaitersToWake() const;
    // Waits (really) until every simulated thread is blocked or ended. Lock not held on entry.
    void WaitQuiescent();
    // Advances the clock to target, running every scheduled action due on the way at its own time.
    // Lock not held on entry.
    void AdvanceTo(Millis target);
    // Runs the actions due at or before the current time. Lock not held on entry.
    void RunDueActions();
    Millis NextEventTime(bool includeTimers);
    // Takes the next message in Windows' order without advancing the clock; false when none is ready.
    bool TakeReadyMessage(os::MSG* msg);
    // The pump used by RunFor / RunUntilIdle. Lock not held on entry.
    void Pump(Millis end, bool stopWhenIdle);
    void StartProgram(const StandInProgram& program);
    os::HWND AddStandInWindow(const StandInWindow& window, std::uint32_t processId);
    void PostToStandIn(Window window, os::UINT msg, os::WPARAM wParam, os::LPARAM lParam, bool sent);
    // Records a sent message (or its WM_COPYDATA payload) and runs the stand-in's handler. Lock not held.
    os::LRESULT DeliverToStandIn(const Window& window, os::UINT msg, os::WPARAM wParam, os::LPARAM lParam);
    bool KnownThread(os::DWORD threadId) const;
    void DestroyWindowState(os::HWND hwnd);
    // Makes hwnd the foreground window; a change raises EVENT_SYSTEM_FOREGROUND.
    void ChangeForeground(os::HWND hwnd);
    // Queues event for every hook of the user-interface thread that covers it.
    void RaiseWinEvent(os::DWORD event, os::HWND hwnd);
    // Hands the oldest pending event to its hook, as the message loop does before it looks at the
    // queue; false when none is pending. Lock held on entry; released while the hook runs.
    bool DeliverWinEvent(std::unique_lock<std::mutex>& guard);

    // ---- WindowPort ----
    os::BOOL RegisterClassW(const char16_t* className, os::WNDPROC wndProc) override;
    os::HWND CreateWindowExW(os::DWORD exStyle, const char16_t* className, const char16_t* windowName,
                             os::DWORD style, int x, int y, int width, int height, os::HWND parent,
                             os::HMENU menu, os::HINSTANCE instance, void* param) override;
    os::BOOL DestroyWindow(os::HWND hwnd) override;
    os::BOOL IsWindow(os::HWND hwnd) override;
    os::HWND FindWindowW(const char16_t* className, const char16_t* windowName) override;
    os::BOOL PostMessageW(os::HWND hwnd, os::UINT msg, os::WPARAM wParam, os::LPARAM lParam) override;
    os::LRESULT SendMessageW(os::HWND hwnd, os::UINT msg, os::WPARAM wParam, os::LPARAM lParam) override;
    os::LRESULT SendMessageTimeoutW(os::HWND hwnd, os::UINT msg, os::WPARAM wParam, os::LPARAM lParam,
                                    os::UINT flags, os::UINT timeout, os::ULONG_PTR* result) override;
    os::LRESULT DefWindowProcW(os::HWND hwnd, os::UINT msg, os::WPARAM wParam, os::LPARAM lParam) override;
    os::BOOL GetMessageW(os::MSG* msg, os::HWND hwnd, os::UINT filterMin, os::UINT filterMax) override;
    os::LRESULT DispatchMessageW(const os::MSG* msg) override;
    void PostQuitMessage(int exitCode) override;
    os::UINT_PTR SetTimer(os::HWND hwnd, os::UINT_PTR id, os::UINT elapse, void* timerProc) override;
    os::BOOL KillTimer(os::HWND hwnd, os::UINT_PTR id) override;
    os::LONG GetWindowLongW(os::HWND hwnd, int index) override;
    os::HWND GetDesktopWindow() override;
    os::HWND GetForegroundWindow() override;
    os::BOOL SetForegroundWindow(os::HWND hwnd) override;
    os::HWND GetLastActivePopup(os::HWND hwnd) override;
    os::DWORD GetWindowThreadProcessId(os::HWND hwnd, os::DWORD* processId) override;
    os::BOOL AttachThreadInput(os::DWORD attachFrom, os::DWORD attachTo, os::BOOL attach) override;
    os::BOOL RegisterHotKey(os::HWND hwnd, int id, os::UINT modifiers, os::UINT vk) override;
    os::BOOL UnregisterHotKey(os::HWND hwnd, int id) override;
    os::HWINEVENTHOOK SetWinEventHook(os::DWORD eventMin, os::DWORD eventMax, os::HINSTANCE module,
                                      os::WINEVENTPROC proc, os::DWORD processId, os::DWORD threadId,
                                      os::DWORD flags) override;
    os::BOOL UnhookWinEvent(os::HWINEVENTHOOK hook) override;
    os::UINT RegisterWindowMessageW(const char16_t* name) override;

    // ---- InputPort ----
    void keybd_event(os::BYTE vk, os::BYTE scan, os::DWORD flags, os::ULONG_PTR extraInfo) override;
    void mouse_event(os::DWORD flags, os::DWORD dx, os::DWORD dy, os::DWORD data,
                     os::ULONG_PTR extraInfo) override;
    os::UINT MapVirtualKeyW(os::UINT code, os::UINT mapType) override;
    os::LPARAM GetMessageExtraInfo() override;

    // ---- MenuPort ----
    os::HMENU CreatePopupMenu() override;
    os::BOOL AppendMenuW(os::HMENU menu, os::UINT flags, os::UINT_PTR id, const char16_t* text) override;
    os::BOOL TrackPopupMenu(os::HMENU menu, os::UINT flags, int x, int y, int reserved, os::HWND owner,
                            const void* rect) override;
    os::BOOL DestroyMenu(os::HMENU menu) override;
    os::BOOL GetCursorPos(os::POINT* point) override;
    os::HINSTANCE GetModuleHandleW(const char16_t* moduleName) override;
    os::HICON LoadIconW(os::HINSTANCE instance, int resourceId) override;

    // ---- ShellPort ----
    os::DWORD NotifyIconDataSize() override;
    os::BOOL Shell_NotifyIconW(os::DWORD message, const os::NOTIFYICONDATAW* data) override;
    os::HINSTANCE ShellExecuteW(os::HWND hwnd, const char16_t* verb, const char16_t* file,
                                const char16_t* parameters, const char16_t* directory, int show) override;
    const char16_t* StrStrIW(const char16_t* text, const char16_t* search) override;

    // ---- SessionPort ----
    os::BOOL WTSRegisterSessionNotification(os::HWND hwnd, os::DWORD flags) override;
    os::BOOL WTSUnRegisterSessionNotification(os::HWND hwnd) override;
    os::BOOL InitCommonControlsEx(const os::INITCOMMONCONTROLSEX* init) override;
    int GdiplusStartup(os::ULONG_PTR* token) override;
    void GdiplusShutdown(os::ULONG_PTR token) override;

    // ---- KernelPort ----
    os::HANDLE CreateMutexW(const void* security, os::BOOL initialOwner, const char16_t* name) override;
    os::HANDLE CreateSemaphoreW(const void* security, os::LONG initialCount, os::LONG maximumCount,
                                const char16_t* name) override;
    os::BOOL ReleaseSemaphore(os::HANDLE semaphore, os::LONG releaseCount, os::LONG* previousCount) override;
    os::DWORD WaitForSingleObject(os::HANDLE handle, os::DWORD milliseconds) override;
    os::HANDLE CreateThread(const void* security, std::size_t stackSize, os::THREAD_START_ROUTINE start,
                            void* parameter, os::DWORD creationFlags, os::DWORD* threadId) override;
    os::BOOL CloseHandle(os::HANDLE handle) override;
    os::DWORD GetLastError() override;
    void SetLastError(os::DWORD error) override;
    void Sleep(os::DWORD milliseconds) override;
    os::DWORD GetCurrentThreadId() override;
    void InitializeCriticalSection(os::CRITICAL_SECTION* section) override;
    void EnterCriticalSection(os::CRITICAL_SECTION* section) override;
    void LeaveCriticalSection(os::CRITICAL_SECTION* section) override;
    void DeleteCriticalSection(os::CRITICAL_SECTION* section) override;
    int lstrcmpiW(const char16_t* a, const char16_t* b) override;

    // ---- DevicePort ----
    os::HANDLE CreateFileW(const char16_t* path, os::DWORD access, os::DWORD shareMode, const void* security,
                           os::DWORD creationDisposition, os::DWORD flags, os::HANDLE templateFile) override;
    os::BOOL DeviceIoControl(os::HANDLE device, os::DWORD code, void* inBuffer, os::DWORD inSize,
                             void* outBuffer, os::DWORD outSize, os::DWORD* bytesReturned,
                             void* overlapped) override;

    // ---- ProcessPort ----
    os::HANDLE CreateToolhelp32Snapshot(os::DWORD flags, os::DWORD processId) override;
    os::BOOL Process32FirstW(os::HANDLE snapshot, os::PROCESSENTRY32W* entry) override;
    os::BOOL Process32NextW(os::HANDLE snapshot, os::PROCESSENTRY32W* entry) override;
    os::DWORD GetModuleFileNameW(os::HINSTANCE module, char16_t* buffer, os::DWORD size) override;
    os::DWORD GetModuleFileNameA(os::HINSTANCE module, char* buffer, os::DWORD size) override;
    os::BOOL GetVersionExW(os::OSVERSIONINFOW* info) override;
    os::UINT WinExec(const char* commandLine, os::UINT show) override;
    os::DWORD ExpandEnvironmentStringsW(const char16_t* source, char16_t* destination,
                                        os::DWORD size) override;

    // ---- DiagnosticsPort ----
    void OutputDebugStringW(const char16_t* text) override;
    os::DWORD FormatMessageW(os::DWORD flags, const void* source, os::DWORD messageId, os::DWORD languageId,
                             char16_t* buffer, os::DWORD size, void* arguments) override;
};

// The keyboard driver behind \\.\Quarvexo (sim_driver.cpp). Its state is guarded by the world's lock.
class DriverModel : public SimDriver {
public:
    explicit DriverModel(SimWorld::Impl& world) : world_(world) {}

    void SetLoaded(bool loaded) override;
    bool InjectEvent(std::uint32_t code) override;
    std::vector<std::uint8_t> LastKeyMap() const override;
    std::vector<std::uint8_t> LastParameters() const override;
    int ControlCount(os::DWORD code) const override;
    bool IsOpen() const override;
    std::size_t PendingEvents() const override;
    void RefuseSemaphore(bool refuse) override;
    void HoldNextRead() override;
    bool ReadHeld() const override;
    void ReleaseRead() override;

    // Called by the world's ports with the world's lock held.
    bool loaded() const { return loaded_; }
    int load() const { return load_; }
    void Opened() { ++openHandles_; }
    void Closed(const KernelObject& device);
    // Runs one control call; returns the BOOL result and sets *error on failure.
    os::BOOL Control(const KernelObject& device, os::DWORD code, const void* in, os::DWORD inSize, void* out,
                     os::DWORD outSize, os::DWORD* returned, os::DWORD* error);

private:
    SimWorld::Impl& world_;
    bool loaded_ = true;
    bool refuseSemaphore_ = false;
    int load_ = 1;
    int openHandles_ = 0;
    std::shared_ptr<KernelObject> semaphore_;
    std::deque<std::uint32_t> events_;
    std::vector<std::uint8_t> keyMap_;
    std::vector<std::uint8_t> parameters_;
    std::map<os::DWORD, int> counts_;
};

} // namespace sim
