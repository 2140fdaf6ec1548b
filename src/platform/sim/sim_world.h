// The simulated Windows: one world per test (or per tovikmon-sim run), with a virtual clock, message
// queues, timers, other programs, the registry, the keyboard driver and one timeline of every outward
// effect with its virtual time.
//
// The thread that constructs the world is its user-interface thread. Creating a SimWorld installs its
// ports (os::InstallPorts); destroying it stops its threads and uninstalls them.
//
// How the model behaves where Windows leaves a choice or a test needs one:
// - Threads are real (CreateThread runs a std::thread), but the clock only moves on the user-interface
//   thread. After every outside action, CreateThread, ReleaseSemaphore and InjectEvent, the world waits
//   (really, at most 20 s, then aborts loudly) until every simulated thread is blocked in a wait that
//   nothing can satisfy yet, or has ended. So "three events at t=100" are three posted messages by the
//   time the pump looks at t=100. Code must not hold a lock across such a call that the woken thread
//   needs. Waits and Sleep of a simulated thread count in virtual time; a world that ends unwinds its
//   waiting threads and joins them.
// - WaitForSingleObject on the user-interface thread runs the virtual clock (scheduled actions, not
//   messages) until the object is signalled or the time-out passes; an INFINITE wait that nothing can
//   ever end fails (WAIT_FAILED) instead of hanging. Mutex ownership is not modelled (a wait on a mutex
//   succeeds at once): the system only uses its mutex's name.
// - GetMessageW runs the clock to the next timer or scheduled action when nothing is queued; when
//   nothing can ever arrive it returns 0 as for WM_QUIT(0). Message filters are ignored.
// - RunFor dispatches what is ready up to and at its end time; a handler whose pauses (Sleep) take the
//   clock past the end ends the run. Once WM_QUIT was retrieved nothing more is dispatched (the loop
//   has ended) but the clock and the scheduled actions still run.
// - SetTimer clamps the elapse to 10 ms .. 0x7FFFFFFF as Windows does.
// - SetWinEventHook offers out-of-context hooks of every thread (thread id 0) to the user-interface
//   thread. A foreground change (SetForegroundWindow, SetForeground, the foreground window destroyed)
//   queues EVENT_SYSTEM_FOREGROUND and then EVENT_OBJECT_FOCUS for each hook that covers them (wine's
//   fewer events: RaiseForegroundEvents); the
//   message loop (GetMessageW, RunFor) calls the hook with each, at the virtual time of the change,
//   before it looks at the message queue.
// - FindWindowW compares class and title without regard to case and finds the newest window first.
// - The desktop window (class "#32769", style 0x96000000 as on Windows) belongs to no process of the
//   table and is the foreground window until something else is.
// - SetForegroundWindow succeeds only as Windows lets it: when the desktop is in front, when the caller's
//   process owns the foreground window, when the caller's thread is attached to the foreground thread's
//   input (AttachThreadInput), or once after the shell allowed it (ClickTray allows the icon's owner).
//   Otherwise it fails and records "foreground-refused". Every AttachThreadInput call is recorded.
// - A hung stand-in window never answers: SendMessageW to it would block the sender for good, so the
//   world throws SenderBlocked (the test fails with the window's name instead of hanging);
//   SendMessageTimeoutW returns at once with SMTO_ABORTIFHUNG and after its time-out without. A busy
//   window (replyDelay) answers that late: SendMessageW waits for it, a shorter time-out fails.
// - A menu owner whose TrackPopupMenu returned must post itself a WM_NULL before its next menu, or that
//   next menu closes at once without a choice (the task switch Windows needs for it never happened).
// - The shell can restart (RestartShell): the tray is empty and the registered message "TaskbarCreated"
//   is posted to every top-level window.
// - The monitor's own process is "TovikMon.exe"; GetVersionExW says NT 6.1 build 7601 unless SetVersion.
// - ExpandEnvironmentStringsW knows a fixed environment of an English Windows on C: (SystemRoot and
//   windir = C:\Windows, SystemDrive = C:, ProgramFiles = C:\Program Files, ProgramFiles(x86),
//   CommonProgramFiles, USERPROFILE = C:\Users\User, APPDATA, LOCALAPPDATA, TEMP, TMP); unknown names
//   stay as written. StrStrIW folds ASCII letters only; lstrcmpiW folds case for all of Unicode (ICU).
// - WinExec starts a registered StandInProgram whose path matches the quoted program, or, unquoted,
//   the first match of the text up to each blank in turn (as CreateProcess tries "C:\Program" first);
//   no match returns ERROR_FILE_NOT_FOUND. ShellExecuteW always succeeds (42) and starts a matching
//   program. A started program's process exists at once, its window after windowDelay.
// - TrackPopupMenu posts the command chosen with ChooseMenuCommand only when the menu offers it; the
//   choice is used once. ClickTray posts to every icon that has a callback message.
// - GetCursorPos is (1200, 1000). LoadIconW knows resource 129 only.
// - The driver: unloading (SetLoaded(false)) kills the open handles (their calls fail with error 1167)
//   and forgets the semaphore and the queued events; closing the last handle does the same. A
//   READ_EVENT with nothing queued fails with ERROR_NO_MORE_ITEMS (259).
// - Handles are counted: kernel objects (semaphores, mutexes, threads, the device, snapshots), registry
//   keys, menus and C-runtime files. When a world ends, every one still open is a finding (with the call
//   that opened it, what it names, and when and where), unless the test named it with ExpectOpenAtEnd.
//   So is every simulated thread that has not ended: it is then unwound and joined, but a thread of the
//   product must have ended by itself. A thread whose waits fail at once 1,000 times in a row spins (on
//   Windows it takes a core for good): that is a finding and the world ends the thread. Closing the
//   device while a control call on it has not returned is a finding. The findings go to the reporter of
//   SetFindingReporter; the test build's reporter fails the test that was running.
// - The user-interface thread's posted-message queue holds at most 10,000 messages, Windows' default
//   (USERPostMessageLimit): a PostMessageW beyond that fails with ERROR_NOT_ENOUGH_QUOTA (1816).
// - Critical sections are modelled: a thread that enters one held by another waits (the user-interface
//   thread in virtual time, running the scheduled actions); a wait that nothing can ever end is a
//   deadlock and stops the run loudly, as a hang would on Windows.
// - The registry starts with HKEY_CURRENT_USER\Software and HKEY_LOCAL_MACHINE\SOFTWARE. A key made
//   unopenable cannot be passed through either. A key opened with KEY_READ cannot be written and one
//   opened with KEY_WRITE cannot be read, as on Windows. Values of 1 MB or more are refused.
// - The monitor runs as a standard user: HKEY_LOCAL_MACHINE refuses every write right (KEY_WRITE,
//   KEY_ALL_ACCESS, creating keys, setting values) with ERROR_ACCESS_DENIED and records "reg-denied";
//   MAXIMUM_ALLOWED there gives read access only. The machine is 64-bit: KEY_WOW64_32KEY sees
//   HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node as HKEY_LOCAL_MACHINE\SOFTWARE (SOFTWARE\Classes is shared
//   by both views, as since Windows 7); without it, or with KEY_WOW64_64KEY, the 64-bit view is seen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/os.h"

namespace sim {

using Millis = std::int64_t;

// One outward effect. Kinds and their fields (values are UTF-8 text; numbers in decimal unless the
// field name ends in "hex"):
//   key        vk, scan, flags, extra                keybd_event
//   mouse      flags, data, extra, dx, dy            mouse_event
//   debug      text                                  OutputDebugStringW
//   post       hwnd, to (title of the target), msg, wparam, lparam    PostMessageW to another program
//   send       hwnd, to, msg, wparam, lparam          SendMessageW to another program
//   copydata   to, dwData, cbData; bytes = payload     WM_COPYDATA sent to another program
//   send-hung  to, msg                                 SendMessageW to a hung window (Windows: no return)
//   send-timeout to, msg, flags, timeout               SendMessageTimeoutW to a hung window, failed
//   ioctl      code (hex, as 0x222400), size; bytes = input   DeviceIoControl reaching the driver
//   device     op (open, open-refused, close)          CreateFileW / CloseHandle of the device
//   reg-set    key, name, type; bytes = data           RegSetValueExW
//   reg-key    key, op (create)                        a key created
//   shell      verb, file, show [, parameters]         ShellExecuteW
//   winexec    command, show                           WinExec
//   tray       op (add, delete, add-failed, delete-failed, modify, modify-failed), id, tip
//   menu       op (track), items (text|id;... with - for a separator), flags, x, y [, closed=1]
//                                                      TrackPopupMenu (closed: it closed at once)
//   hotkey     op (register, unregister, register-failed), id, modifiers, vk
//   session    op (register, unregister)
//   timer      op (set, kill), id, elapse             SetTimer / KillTimer on the monitor's windows
//   foreground hwnd                                    SetForegroundWindow
//   foreground-refused hwnd                            SetForegroundWindow that Windows refuses
//   attach     op (attach, detach), from, to, result   AttachThreadInput
//   reg-denied op (open, create, write), key, access (hex)   a registry right refused to the user
//   shell-restart                                      the shell (Explorer) started again
// A world records timer effects only when RecordTimers(true) was called (they are frequent).
struct Effect {
    Millis time = 0;
    std::string kind;
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<std::uint8_t> bytes;

    // The value of a field, empty when absent.
    std::string Field(const std::string& name) const;
    // One line: "<time> <kind> name=value ..." (bytes as hex when present).
    std::string ToString() const;
};

class Timeline {
public:
    void Record(Effect effect);
    std::vector<Effect> All() const;
    std::vector<Effect> OfKind(const std::string& kind) const;
    // Calls visit for every effect from index first on (in recording order) without copying them, under
    // the timeline's lock (visit must not record); returns the number of effects recorded.
    std::size_t VisitFrom(std::size_t first, const std::function<void(const Effect&)>& visit) const;
    void Clear();
    // Forgets the effects from index first on: what another program did through a shared model (the
    // configuration program's registry writes) is not an effect of the system under test.
    void DropFrom(std::size_t first);

private:
    mutable std::mutex lock_;
    std::vector<Effect> effects_;
};

// A window of another program (the OSD program, the configuration program, a media player, the
// foreground application). Its handler sees every message sent or posted to it, synchronously.
struct StandInWindow {
    std::u16string title;
    std::u16string className;
    std::uint32_t processId = 0;
    os::DWORD style = os::WS_OVERLAPPEDWINDOW;
    std::function<os::LRESULT(os::UINT message, os::WPARAM wParam, os::LPARAM lParam)> handler;
    // A program that hangs with its window up and never answers a sent message (Windows shows it as
    // not responding). SendMessageW to it records "send-hung" and throws SenderBlocked (a real caller
    // would wait forever); SendMessageTimeoutW fails with ERROR_TIMEOUT, at once with SMTO_ABORTIFHUNG,
    // else after its time-out (virtual time). Posted messages still reach handler.
    bool hung = false;
    // A healthy but busy program: it answers a sent message this many virtual ms after it arrives.
    // SendMessageW waits that long; SendMessageTimeoutW with a shorter time-out fails with
    // ERROR_TIMEOUT after the time-out (the message still arrives).
    Millis replyDelay = 0;
};

// Thrown on the user-interface thread by SendMessageW to a hung window: on Windows the sender would
// wait for good, so the test fails here with a message that names the window.
struct SenderBlocked : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A program that the shell or WinExec can start. When started it records the start; after
// windowDelay it creates its window (if it has one) in a new process with the given executable name.
struct StandInProgram {
    std::u16string path; // the full path the system starts, compared without regard to case
    std::u16string exeName;
    Millis windowDelay = 0;
    bool showsWindow = true;
    StandInWindow window;
};

class SimRegistry;
class SimDriver;

// Receives what a world found wrong when it ended, one finding per call (see the list above).
using FindingReporter = std::function<void(const std::string& finding)>;
// Installs the reporter for every world that ends from now on and returns the one before. Without one,
// findings are written to stderr.
FindingReporter SetFindingReporter(FindingReporter reporter);

class SimWorld {
public:
    SimWorld();
    ~SimWorld();
    SimWorld(const SimWorld&) = delete;
    SimWorld& operator=(const SimWorld&) = delete;

    // ---- time ----
    Millis Now() const;
    // Pumps the user-interface thread (posted messages, then timers when nothing is posted) and runs
    // the scheduled outside actions, until the clock has advanced by ms.
    void RunFor(Millis ms);
    // Pumps until no message is queued, no timer is due before limit and no action is scheduled
    // before limit; periodic timers alone do not keep the world busy beyond limit.
    void RunUntilIdle(Millis limit = 60000);
    // Schedules an outside action (a driver event, a foreground change ...) at a virtual time. It runs
    // when the clock reaches that time, also in the middle of a Sleep of the user-interface thread.
    void At(Millis time, std::function<void()> action);
    // WM_QUIT seen by the pump, and its code.
    bool QuitPosted() const;
    int QuitCode() const;
    // A new program's message loop on the user-interface thread (the monitor started again after its
    // loop ended): the earlier WM_QUIT is forgotten and messages are dispatched again.
    void NewMessageLoop();

    // ---- effects ----
    Timeline& timeline();
    void RecordTimers(bool on);

    // ---- the system and its configuration ----
    void SetVersion(os::DWORD platformId, os::DWORD major, os::DWORD minor);
    // The path GetModuleFileNameW reports, e.g. u"C:\\Program Files\\TovikMon\\TovikMon.exe".
    void SetModulePath(const std::u16string& path);
    // Where a drive of the simulated machine lies on the host (e.g. 'C' -> a temporary folder), so
    // that files such as Strings.xml can be read.
    void MapDrive(char16_t drive, const std::string& hostFolder);
    // The value GetMessageExtraInfo returns.
    void SetMessageExtraInfo(os::LPARAM value);

    // ---- other programs ----
    // Creates a top-level window of another program; returns its handle.
    os::HWND AddWindow(const StandInWindow& window);
    void RemoveWindow(os::HWND hwnd);
    // A process in the snapshot (without a window); returns its id.
    std::uint32_t AddProcess(const std::u16string& exeName);
    // A change of the foreground window raises EVENT_SYSTEM_FOREGROUND for the window-event hooks.
    void SetForeground(os::HWND hwnd);
    void AddProgram(const StandInProgram& program);

    // ---- the user ----
    // WM_HOTKEY to the window that registered id, if any.
    void PressHotKey(int id);
    // WM_WTSSESSION_CHANGE to every window registered for session notifications.
    void SessionChange(os::WPARAM event);
    // WM_DEVICECHANGE to every top-level window of the user-interface thread.
    void BroadcastDeviceChange();
    // The command the next TrackPopupMenu chooses (0: the menu is dismissed).
    void ChooseMenuCommand(os::UINT command);
    // MSG_TRAY_NOTIFY-style callback of a tray icon: posts its callback message with (id, mouseMessage).
    void ClickTray(os::UINT mouseMessage);
    // Tray icons currently shown: (window, id, tip).
    struct TrayIcon {
        os::HWND hwnd;
        os::UINT id;
        std::u16string tip;
    };
    std::vector<TrayIcon> TrayIcons() const;
    // Explorer ends and starts again: every tray icon is gone and "TaskbarCreated" is posted to every
    // top-level window.
    void RestartShell();

    // ---- parts ----
    SimRegistry& registry();
    SimDriver& driver();

    // Window lookup helpers for tests.
    os::HWND FindWindowByTitle(const std::u16string& title) const;
    bool TimerRunning(os::HWND hwnd, os::UINT_PTR id) const;
    bool HotKeyRegistered(int id, os::UINT* modifiers = nullptr, os::UINT* vk = nullptr) const;
    bool MutexExists(const std::u16string& name) const;
    // Whether SetWinEventHook succeeds (as on a system without window-event hooks when false); on by
    // default. Hooks already set stay.
    void OfferWinEventHooks(bool offered);
    std::size_t WinEventHookCount() const;
    // Whether a foreground change raises EVENT_SYSTEM_FOREGROUND before its EVENT_OBJECT_FOCUS, as
    // Windows does; on by default. Off, it behaves as wine 8.0: no foreground event, and EVENT_OBJECT_FOCUS
    // only when the window in front before belongs to the same thread as the new one (a window coming to
    // the front from another thread's, another program's say, raises nothing).
    void RaiseForegroundEvents(bool raised);
    // EVENT_OBJECT_FOCUS for hwnd without a foreground change (the focus moved within a program).
    void MoveFocus(os::HWND hwnd);

    // ---- what the world checks when it ends ----
    // A handle the product keeps open for its whole life by design, with the reason: not a finding.
    void ExpectOpenAtEnd(os::HANDLE handle, const std::string& why);
    void ExpectOpenAtEnd(os::HKEY key, const std::string& why);
    void ExpectOpenAtEnd(os::HMENU menu, const std::string& why);
    // What the world would report if it ended now.
    std::vector<std::string> Findings() const;
    // Simulated threads (CreateThread) that have not ended.
    std::size_t LiveThreads() const;
    // CreateSemaphoreW fails with ERROR_NOT_ENOUGH_MEMORY, as in a process out of resources.
    void RefuseSemaphores(bool refuse);
    // GetMessageW fails (-1, ERROR_INVALID_PARAMETER), as it does on Windows for a bad window or
    // message pointer. A loop that calls it again 1,000 times after failures spins: a finding, and the
    // call then throws to stop the loop (the test fails with it).
    void FailGetMessage(bool fail);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The registry of the simulated machine: an in-memory tree of keys with typed values.
class SimRegistry {
public:
    virtual ~SimRegistry() = default;
    // Paths are "HKEY_CURRENT_USER\\Software\\..." (root names as regedit writes them).
    virtual void SetValue(const std::u16string& keyPath, const std::u16string& name, os::DWORD type,
                          const std::vector<std::uint8_t>& data) = 0;
    virtual bool GetValue(const std::u16string& keyPath, const std::u16string& name, os::DWORD* type,
                          std::vector<std::uint8_t>* data) const = 0;
    virtual bool KeyExists(const std::u16string& keyPath) const = 0;
    virtual void DeleteKey(const std::u16string& keyPath) = 0;
    // A key that can be neither opened nor created (as with missing access rights).
    virtual void MakeUnopenable(const std::u16string& keyPath) = 0;
    // Windows' own .reg text ("Windows Registry Editor Version 5.00", hex: values, UTF-16 or UTF-8 file).
    virtual bool ImportRegText(const std::u16string& text, std::string* error) = 0;
    virtual std::u16string ExportRegText(const std::u16string& keyPath) const = 0;
};

// The bytes of a REG_SZ value: the text in UTF-16LE with its terminating NUL, as Windows stores it.
std::vector<std::uint8_t> RegSzBytes(const std::u16string& text);

// The keyboard driver behind \\.\Quarvexo.
class SimDriver {
public:
    virtual ~SimDriver() = default;
    // Loaded or not: while not loaded, opening the device fails (ERROR_FILE_NOT_FOUND).
    virtual void SetLoaded(bool loaded) = 0;
    // Queues an event and releases the registered semaphore once. False (nothing queued) when no
    // semaphore is registered, the device is not open, or the semaphore is at its maximum count.
    virtual bool InjectEvent(std::uint32_t code) = 0;
    // The last key map block and parameter block received, and the count of each control code.
    virtual std::vector<std::uint8_t> LastKeyMap() const = 0;
    virtual std::vector<std::uint8_t> LastParameters() const = 0;
    virtual int ControlCount(os::DWORD code) const = 0;
    virtual bool IsOpen() const = 0;
    // Events queued but not yet read.
    virtual std::size_t PendingEvents() const = 0;
    // While set, IOCTL_SET_EVENT_SEMAPHORE fails (ERROR_INVALID_FUNCTION), as with a driver of another
    // version: the open counts as failed.
    virtual void RefuseSemaphore(bool refuse) = 0;
    // The next READ_EVENT call of a simulated thread (the reader) stops inside the driver, before it
    // takes an event, until ReleaseRead:
    // what a slow driver does, so that a test can act while the read is under way.
    virtual void HoldNextRead() = 0;
    // A read is stopped inside the driver now.
    virtual bool ReadHeld() const = 0;
    // Lets the held read go on; the reading thread runs to its next wait before this returns.
    virtual void ReleaseRead() = 0;
};

} // namespace sim
