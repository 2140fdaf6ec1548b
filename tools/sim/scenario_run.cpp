/*
 * Carries out a parsed scenario on a simulated machine and turns what the monitor did there into
 * readable text, JSON or pass/fail counts. Statements are taken in order: setup either changes the
 * world at once or is remembered until the monitor starts, timed steps are queued as callbacks on
 * the virtual clock, and a run statement advances the clock so that they fire. A problem met while
 * carrying out a statement stops the scenario at once; one met inside a callback is kept and fails
 * it at the end. The effects are copied from the timeline only after the monitor has been shut
 * down, so what it does while ending is included. Expectations are then checked against that copy.
 */
#include "scenario_run.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <unistd.h>

#include "app/messages.h"
#include "app/monitor_app.h"
#include "app/system_state.h"
#include "device/button_codes.h"
#include "device/driver_contract.h"
#include "notify/strings_file.h"
#include "platform/os.h"
#include "platform/sim/sim_text.h"
#include "profile_names.h"
#include "profile_text.h"
#include "profiles/reg_text.h"
#include "profiles/settings_store.h"

#include "names.h"

namespace scenario {

namespace {

// These paths are seen from inside the simulation. Machine maps drive C to a temporary folder on
// the host, so the folder named here has to match the one Machine creates and Folder() returns.
constexpr char16_t kModulePath[] = u"C:\\TovikMon\\TovikMon.exe";
constexpr char16_t kStringsPath[] = u"C:\\TovikMon\\Strings.xml";
constexpr char16_t kOsdPath[] = u"C:\\TovikMon\\OSD.exe";
constexpr char16_t kOsdTitle[] = u"OSDMain";
constexpr std::size_t kShownBytes = 64; // payloads up to this size are printed in full

// Binary mode keeps the bytes unchanged, which UTF-16 files need. An empty file counts as read,
// with empty content; if the file cannot be opened, *bytes is left as it was.
bool ReadFile(const std::filesystem::path& path, std::string* bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    std::ostringstream content;
    content << file.rdbuf();
    *bytes = content.str();
    return true;
}

// .reg text as regedit writes it (UTF-16LE with its mark) or as a person writes it (UTF-8).
std::u16string RegText(const std::string& bytes) {
    return profiles::DecodeRegFile(bytes);
}

// The kinds of settings file a scenario imports into the registry, now or at a given time. Every
// import goes through ImportSettingsFile, so another format of the configuration program's settings
// plugs in there.
enum class SettingsFile { Reg, Profiles };

// The import is the configuration program's doing: its registry writes are not on the timeline.
bool ImportSettingsFile(SettingsFile kind, const std::string& name, const std::string& bytes,
                        sim::SimWorld& world, std::string* problem) {
    // The visitor does nothing. The call is made for its result, the position to which DropFrom
    // cuts the timeline back below.
    const std::size_t before = world.timeline().VisitFrom(0, [](const sim::Effect&) {});
    bool imported = false;
    switch (kind) {
    case SettingsFile::Reg:
        imported = world.registry().ImportRegText(RegText(bytes), problem);
        break;
    case SettingsFile::Profiles: {
        // Written into the registry as tovikmon-profiles import writes it, checks included.
        auto table = std::make_unique<profiles::ProfileTable>();
        std::vector<profiletext::Diagnostic> problems;
        imported = profiletext::ImportText(bytes, table.get(), &problems);
        // The table reaches the registry only after ImportText has accepted the text. On failure
        // the first diagnostic stands for the rest, so a failed import has to leave at least one
        // in the list.
        if (imported) {
            profiles::WriteProfileTable(*table, nullptr, true);
        } else if (problem != nullptr) {
            *problem = problems.front().Format(name);
        }
        break;
    }
    }
    // Done after a failed import too, so that whatever a rejected file caused to be recorded is
    // off the timeline as well.
    world.timeline().DropFrom(before);
    return imported;
}

// The simulated machine and the monitor on it, torn down in the order the product shuts down. The
// monitor can end and start again within one run (a new process, with fresh process-wide state), and a
// second instance can be started beside it.
class Machine {
public:
    Machine() : world_(std::make_unique<sim::SimWorld>()) {
        // Process id and serial together keep the folders apart, both between simulator processes
        // and between machines in one process. In process 4711 the first scenario gets
        // tovikmon-sim-4711-0 and the second tovikmon-sim-4711-1.
        static std::atomic<int> serial{0};
        drive_ = std::filesystem::temp_directory_path() /
                 ("tovikmon-sim-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        std::filesystem::create_directories(drive_ / "TovikMon");
        // From here on a file placed in Folder() on the host is what the monitor finds in
        // C:\TovikMon. The strings statement and step depend on this.
        world_->MapDrive(u'C', drive_.string());
        world_->SetModulePath(kModulePath);
        // The defaults are version 6.1 and a loaded driver; they hold unless a setup line or a
        // step changes them.
        world_->SetVersion(os::VER_PLATFORM_WIN32_NT, 6, 1);
        world_->driver().SetLoaded(true);
        // Made here rather than in Start, so that State() has something to refer to before the
        // first start. The first monitor then uses this state.
        current_ = NewProcessState();
    }

    // The order matters: Stop needs the window, the app and the world, so it comes first. The
    // states go after the world because its reader threads use them until they are joined, and the
    // folder goes last, when nothing in the simulation can still have a file in it open.
    ~Machine() {
        Stop();
        app_.reset();
        world_.reset(); // joins the reader threads, which still refer to their states
        states_.clear();
        // The error_code overload reports a failed removal without throwing, which must not happen
        // in a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(drive_, ignored);
    }

    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    sim::SimWorld& World() { return *world_; }
    // The process-wide state of the monitor that runs, or ran last.
    app::SystemState& State() { return *current_; }
    // The host's name for C:\TovikMon.
    std::filesystem::path Folder() const { return drive_ / "TovikMon"; }

    // Null before the first start and whenever the monitor's window has no handle. The app object
    // is kept after an exit until the next start, so a non-null app_ alone does not show that
    // there is a window to receive messages.
    os::HWND MonitorHwnd() {
        return app_ != nullptr && app_->MonitorWindow() != nullptr ? app_->MonitorWindow()->GetSafeHwnd()
                                                                   : nullptr;
    }

    // Starts a monitor process; returns what its InitInstance returned. While one runs, the new one is a
    // second instance: it ends at once, as the framework ends a program whose InitInstance fails.
    bool Start() {
        if (running_ && MonitorHwnd() == nullptr) {
            Finish(); // its window was destroyed and its message loop ended: the process is gone
        }
        if (running_) {
            // The second instance gets a state of its own, while current_ stays with the first, so
            // State() and MonitorHwnd() go on describing the monitor that was already running.
            CZ3MonApp second(*NewProcessState());
            const bool started = second.InitInstance() != os::FALSE;
            // A second instance whose InitInstance succeeded is ended here as well. Its window is
            // destroyed before ExitInstance, the same order as in Stop.
            if (started && second.MonitorWindow() != nullptr &&
                second.MonitorWindow()->GetSafeHwnd() != nullptr) {
                os::windows().DestroyWindow(second.MonitorWindow()->GetSafeHwnd());
            }
            second.ExitInstance();
            return started;
        }
        // An earlier monitor has ended. Its app object goes before current_ is moved to a fresh
        // state, and the new process gets a message loop of its own. On the first start this is
        // skipped, because the constructor has already prepared the state.
        if (app_ != nullptr) {
            app_.reset();
            current_ = NewProcessState();
            world_->NewMessageLoop();
        }
        app_ = std::make_unique<CZ3MonApp>(State());
        running_ = true;
        // A failed start still goes through ExitInstance. The app object stays in place
        // afterwards, and the next Start or the destructor deletes it.
        if (app_->InitInstance() == os::FALSE) {
            Finish();
            return false;
        }
        return true;
    }

    // Shuts the running monitor down as its exit command does: the window destroyed, then ExitInstance.
    void Stop() {
        // Makes repeated calls harmless: an exit step, the end of Runner::Run and the destructor
        // can all get here for the same monitor.
        if (!running_) {
            return;
        }
        // The window may already be gone, for instance because a message made the monitor close
        // it. Then only ExitInstance is left to do.
        if (os::HWND hwnd = MonitorHwnd()) {
            os::windows().DestroyWindow(hwnd);
        }
        Finish();
    }

private:
    // Kept to the end of the machine: a reader thread of an ended process may still refer to its state.
    app::SystemState* NewProcessState() {
        // Each state has its own heap allocation, so the vector can grow without moving the states
        // that running code already refers to.
        return states_.emplace_back(std::make_unique<app::SystemState>()).get();
    }

    // Needs a non-null app_. It ends the process but keeps the app object, so app_ can be set
    // while running_ is false.
    void Finish() {
        running_ = false;
        app_->ExitInstance();
    }

    std::filesystem::path drive_;
    // Declared before world_ and app_, so that members destroyed in reverse order would also go
    // after both.
    std::vector<std::unique_ptr<app::SystemState>> states_;
    app::SystemState* current_ = nullptr; // the main instance's, not a second instance's
    std::unique_ptr<sim::SimWorld> world_;
    std::unique_ptr<CZ3MonApp> app_;
    bool running_ = false;
};

// A window of another program as the scenario declared it, and its handle while it is open.
struct DeclaredWindow {
    WindowSpec spec;
    os::HWND hwnd = nullptr;
};

// Carries out one scenario on a machine of its own. Callbacks on the virtual clock and the
// lifecycle map hold this object's address, so it must not move; Machine cannot be copied or
// moved, which rules that out for the Runner too. Setup statements add to apps_ and windows_ and
// nothing empties them, so one object serves one Run.
class Runner {
public:
    Runner(const std::filesystem::path& baseFolder, Error* error) : base_(baseFolder), error_(error) {}

    // *effects is written only on success. When a statement fails, the monitor may still be
    // running, and the Machine destructor shuts it down.
    bool Run(const Scenario& scenario, bool recordTimers, std::vector<sim::Effect>* effects) {
        machine_.World().RecordTimers(recordTimers);
        for (const Statement& statement : scenario.statements) {
            // Fail reports this line, and callbacks that may fail later copy it while they are
            // being scheduled.
            line_ = statement.line;
            if (!Carry(statement)) {
                return false;
            }
        }
        machine_.Stop();
        if (lateError_.line != 0) {
            *error_ = lateError_;
            return false;
        }
        *effects = machine_.World().timeline().All();
        return true;
    }

private:
    // The result is false every time, so that a caller can report a problem and give up in one
    // return statement.
    bool Fail(const std::string& message) {
        error_->line = line_;
        error_->message = message;
        return false;
    }

    // A problem found only when a step happens: the first one ends the scenario after its run.
    void FailLate(int line, const std::string& message) {
        if (lateError_.line == 0) {
            lateError_.line = line;
            lateError_.message = message;
        }
    }

    // Relative names count from the scenario's folder: with the base folder scenarios, a.reg
    // becomes scenarios/a.reg, while /tmp/a.reg stays as it is.
    std::filesystem::path Resolve(const std::string& name) const {
        const std::filesystem::path path(name);
        return path.is_absolute() ? path : base_ / path;
    }

    // Used by setup statements and by timed steps. For a step it runs while the step is being
    // scheduled, so an unreadable file stops the scenario before its time comes.
    bool ReadSettingsFile(const std::string& name, std::string* bytes) {
        if (!ReadFile(Resolve(name), bytes)) {
            return Fail("cannot read the registry file '" + Resolve(name).string() + "'");
        }
        return true;
    }

    // Settings, version, driver and registry statements act on the world at once. The osd, config,
    // app and window statements are only remembered, and Start turns them into processes and
    // windows. An at statement returns as soon as its step is queued, before anything has
    // happened.
    bool Carry(const Statement& statement) {
        sim::SimWorld& world = machine_.World();
        switch (statement.kind) {
        case StatementKind::Registry: {
            std::string bytes;
            if (!ReadSettingsFile(statement.text, &bytes)) {
                return false;
            }
            std::string problem;
            if (!ImportSettingsFile(SettingsFile::Reg, statement.text, bytes, world, &problem)) {
                return Fail("the registry file '" + statement.text + "' is not valid: " + problem);
            }
            return true;
        }
        case StatementKind::Profiles: {
            std::string text;
            if (!ReadFile(Resolve(statement.text), &text)) {
                return Fail("cannot read the profiles file '" + Resolve(statement.text).string() + "'");
            }
            std::string problem;
            if (!ImportSettingsFile(SettingsFile::Profiles, statement.text, text, world, &problem)) {
                return Fail("the profiles file is not valid: " + problem);
            }
            return true;
        }
        case StatementKind::Strings: {
            std::error_code failed;
            // The copy is made on the host side, into the folder behind drive C. With
            // overwrite_existing a later strings line replaces the file of an earlier one.
            std::filesystem::copy_file(Resolve(statement.text), machine_.Folder() / "Strings.xml",
                                       std::filesystem::copy_options::overwrite_existing, failed);
            if (failed) {
                return Fail("cannot copy the strings file '" + Resolve(statement.text).string() +
                            "': " + failed.message());
            }
            return true;
        }
        case StatementKind::Windows:
            world.SetVersion(os::VER_PLATFORM_WIN32_NT, statement.major, statement.minor);
            return true;
        case StatementKind::Keyboard:
            // An absent keyboard is simulated as a driver that is not loaded.
            world.driver().SetLoaded(statement.flag);
            return true;
        case StatementKind::Osd:
            osd_ = statement.osd;
            osdDelay_ = statement.duration;
            return true;
        case StatementKind::Config:
            // The line is kept instead of a flag. The title can be looked up only at the start,
            // and if it is missing then, the error has to point back at this statement. 0 means
            // that there is no configuration program.
            configLine_ = statement.flag ? statement.line : 0;
            return true;
        case StatementKind::App:
            // The handle is filled in by Start. As this is a map, a name given twice still makes
            // one process and one window.
            apps_[statement.text] = nullptr;
            return true;
        case StatementKind::Window:
            windows_.push_back({statement.window, nullptr});
            return true;
        case StatementKind::RegistryDeny:
            world.registry().MakeUnopenable(sim::Utf8ToUtf16(statement.text));
            return true;
        case StatementKind::Semaphore:
            world.driver().RefuseSemaphore(statement.flag);
            return true;
        case StatementKind::Start:
            return Start();
        case StatementKind::Run:
            // The statement gives an absolute end. With the clock at 500 and an end of 2000, the
            // world runs for 1500; if the clock is already at or past the end, nothing happens.
            if (statement.time > world.Now()) {
                world.RunFor(statement.time - world.Now());
            }
            return true;
        case StatementKind::At:
            return Schedule(statement.time, statement.step);
        case StatementKind::Expect:
            return true; // checked against the timeline after the run
        }
        return true;
    }

    // The first match wins, and an unknown name gives null. The pointer leads into windows_, whose
    // elements may move when another window is added, so callers look the name up again instead of
    // keeping the result.
    DeclaredWindow* FindDeclared(const std::string& name) {
        for (DeclaredWindow& window : windows_) {
            if (window.spec.name == name) {
                return &window;
            }
        }
        return nullptr;
    }

    // A window that is already open is left alone and its handle returned. After a close, the same
    // description is used again with a newly added process.
    static os::HWND Open(sim::SimWorld& world, DeclaredWindow& window) {
        if (window.hwnd != nullptr) {
            return window.hwnd;
        }
        sim::StandInWindow standIn;
        standIn.title = sim::Utf8ToUtf16(window.spec.title);
        standIn.className = sim::Utf8ToUtf16(window.spec.className);
        standIn.style = window.spec.style;
        standIn.hung = window.spec.hung;
        standIn.processId = world.AddProcess(sim::Utf8ToUtf16(window.spec.process));
        window.hwnd = world.AddWindow(standIn);
        return window.hwnd;
    }

    // The other programs come to life with the monitor, so that the configuration program's title can
    // come from whichever Strings.xml the scenario gave.
    bool Start() {
        sim::SimWorld& world = machine_.World();
        // Present and Hung put the window up before the monitor starts. Slow and Silent only
        // provide a program at the path from which it can be launched, and of the two only Slow is
        // marked as showing a window. Missing adds nothing.
        if (osd_ == OsdMode::Present || osd_ == OsdMode::Hung) {
            sim::StandInWindow window;
            window.title = kOsdTitle;
            window.hung = osd_ == OsdMode::Hung;
            window.processId = world.AddProcess(u"OSD.exe");
            world.AddWindow(window);
        } else if (osd_ == OsdMode::Slow || osd_ == OsdMode::Silent) {
            sim::StandInProgram program;
            program.path = kOsdPath;
            program.exeName = u"OSD.exe";
            program.windowDelay = osdDelay_;
            program.showsWindow = osd_ == OsdMode::Slow;
            program.window.title = kOsdTitle;
            world.AddProgram(program);
        }
        if (configLine_ != 0) {
            const std::u16string title = notify::LookupString(kStringsPath, u"MAIN", u"NAME");
            if (title.empty()) {
                line_ = configLine_;
                return Fail("the configuration program's title comes from Strings.xml (MAIN/NAME); add a "
                            "'strings' line with it");
            }
            sim::StandInWindow window;
            window.title = title;
            window.processId = world.AddProcess(u"Config.exe");
            config_ = world.AddWindow(window);
        }
        // An app is described by its executable name alone, which serves as window title and
        // process name. hwnd refers to the map's value, so the assignment is what later lets
        // WindowOf find the window.
        for (auto& [name, hwnd] : apps_) {
            sim::StandInWindow window;
            window.title = sim::Utf8ToUtf16(name);
            window.processId = world.AddProcess(window.title);
            hwnd = world.AddWindow(window);
        }
        for (DeclaredWindow& window : windows_) {
            // Windows declared closed keep a null handle until a step opens them.
            if (window.spec.open) {
                Open(world, window);
            }
        }
        // The timeline shows what the monitor does; the setup's own registry writes are not part of it.
        world.timeline().Clear();
        // A monitor that refuses to start is not an error of the scenario. The run goes on, and
        // the timeline holds whatever the monitor did before it ended.
        machine_.Start();
        return true;
    }

    // The handle a scenario name stands for at the moment of a step (a window may open and close).
    os::HWND WindowOf(const std::string& name) {
        // The order of the lookup decides when names clash: desktop first, then apps, then
        // declared windows. A closed window or an unknown name gives null.
        if (name == "desktop") {
            return os::windows().GetDesktopWindow();
        }
        const auto app = apps_.find(name);
        if (app != apps_.end()) {
            return app->second;
        }
        const DeclaredWindow* window = FindDeclared(name);
        return window != nullptr ? window->hwnd : nullptr;
    }

    // Called when a step happens, not when it is scheduled, because a window's handle changes as
    // it closes and opens. A window that is not open gives 0. A negative number wraps to unsigned,
    // so -1 becomes a value with all bits set.
    os::ULONG_PTR ArgumentValue(const Argument& argument) {
        switch (argument.kind) {
        case Argument::Kind::Config:
            return reinterpret_cast<os::ULONG_PTR>(config_);
        case Argument::Kind::Window:
            return reinterpret_cast<os::ULONG_PTR>(WindowOf(argument.window));
        case Argument::Kind::Number:
            break;
        }
        return static_cast<os::ULONG_PTR>(argument.number);
    }

    // Puts an entry of the runner's own on the timeline at the current virtual time, where
    // expectations can look at it like any effect of the monitor. Changes of the process use the
    // default kind, and the result of a sent message uses "answer".
    void Note(std::vector<std::pair<std::string, std::string>> fields, const std::string& kind = "instance") {
        sim::Effect effect;
        effect.time = machine_.World().Now();
        effect.kind = kind;
        effect.fields = std::move(fields);
        machine_.World().timeline().Record(std::move(effect));
    }

    void EventAt(Millis time, std::uint32_t code) {
        // The callback runs long after this function has returned, so it gets the world's address
        // by value. The world lives as long as the machine.
        sim::SimWorld* world = &machine_.World();
        world->At(time, [world, code] { world->driver().InjectEvent(code); });
    }

    // A button's code comes from the edition of the settings loaded when it is pressed.
    void ButtonAt(Millis time, int button, bool release) {
        // Copied because line_ will have moved on to a later statement, usually a run, by the time
        // the button is pressed. The error must name the line of the step.
        const int line = line_;
        machine_.World().At(time, [this, line, button, release] {
            const std::int32_t language = machine_.State().Profiles.Settings.Language;
            const std::uint32_t press = device::PressCodeOf(language, button);
            if (press == 0) {
                FailLate(line, "button " + std::to_string(button) +
                                   " does not exist on the keyboard edition " + std::to_string(language) +
                                   " (setting Language)");
                return;
            }
            // A release is sent as the press code with one more flag set, so both are derived from
            // the same lookup.
            machine_.World().driver().InjectEvent(release ? press | driver::EVENT_RELEASE_FLAG : press);
        });
    }

    // The monitor's handle is looked up when the message is due, since the monitor may have ended
    // or been restarted after scheduling. lParam is 0 for these messages.
    void MessageAt(Millis time, os::UINT message, os::WPARAM wParam, bool send) {
        Machine* machine = &machine_;
        machine_.World().At(time, [machine, message, wParam, send] {
            const os::HWND monitor = machine->MonitorHwnd();
            if (monitor == nullptr) {
                return; // the monitor has already ended
            }
            if (send) {
                os::windows().SendMessageW(monitor, message, wParam, 0);
            } else {
                os::windows().PostMessageW(monitor, message, wParam, 0);
            }
        });
    }

    // Only queues the step for an absolute time. The callbacks hold copies of the step's arguments
    // and look up windows, handles and settings when they fire. Files are read here instead, so a
    // missing one fails at once on its own line, while a settings file with bad contents is
    // reported by FailLate when it is imported.
    bool Schedule(Millis time, const Step& step) {
        sim::SimWorld* world = &machine_.World();
        const int line = line_;
        switch (step.kind) {
        case StepKind::Press:
        case StepKind::Release:
        case StepKind::Hold: {
            const int button = static_cast<int>(step.number);
            // Hold passes both conditions: a hold at 1000 with a duration of 300 queues the press
            // for 1000 and the release for 1300. Press and Release pass one condition each.
            if (step.kind != StepKind::Release) {
                ButtonAt(time, button, false);
            }
            if (step.kind != StepKind::Press) {
                ButtonAt(step.kind == StepKind::Hold ? time + step.duration : time, button, true);
            }
            return true;
        }
        case StepKind::Code:
            EventAt(time, static_cast<std::uint32_t>(step.number));
            return true;
        case StepKind::Unplug:
            // The driver stays loaded and reports the loss as an event, unlike DriverUnload, which
            // takes the driver itself away.
            EventAt(time, driver::EVENT_DEVICE_GONE);
            return true;
        case StepKind::Replug:
            EventAt(time, driver::EVENT_DEVICE_PRESENT);
            return true;
        case StepKind::DriverLoad:
        case StepKind::DriverUnload: {
            const bool load = step.kind == StepKind::DriverLoad;
            world->At(time, [world, load] { world->driver().SetLoaded(load); });
            return true;
        }
        case StepKind::DeviceChange:
            world->At(time, [world] { world->BroadcastDeviceChange(); });
            return true;
        case StepKind::HotKey:
            world->At(time, [world] { world->PressHotKey(app::kSwitchHotKeyId); });
            return true;
        case StepKind::Foreground: {
            const std::string name = step.text;
            world->At(time, [this, world, name] { world->SetForeground(WindowOf(name)); });
            return true;
        }
        case StepKind::Session: {
            const auto event = static_cast<os::WPARAM>(step.number);
            world->At(time, [world, event] { world->SessionChange(event); });
            return true;
        }
        case StepKind::ConfigHello: {
            // Sent, as the configuration program does: the answer arrives before the send returns.
            const Argument handle = step.wParam;
            world->At(time, [this, handle] {
                if (const os::HWND monitor = machine_.MonitorHwnd()) {
                    os::windows().SendMessageW(monitor, app::MSG_CONFIG_HELLO, ArgumentValue(handle), 0);
                }
            });
            return true;
        }
        case StepKind::ConfigReload:
            // Posted, so the monitor handles the reload when its message loop reaches it and not
            // inside this callback.
            MessageAt(time, app::MSG_RELOAD_SETTINGS, 0, false);
            return true;
        case StepKind::Tray: {
            const auto message = static_cast<os::UINT>(step.number);
            world->At(time, [world, message] { world->ClickTray(message); });
            return true;
        }
        case StepKind::Menu: {
            const auto command = static_cast<os::UINT>(step.number);
            world->At(time, [world, command] { world->ChooseMenuCommand(command); });
            return true;
        }
        case StepKind::Registry:
        case StepKind::Profiles: {
            std::string bytes;
            if (!ReadSettingsFile(step.text, &bytes)) {
                return false;
            }
            const std::string name = step.text;
            const SettingsFile kind =
                step.kind == StepKind::Registry ? SettingsFile::Reg : SettingsFile::Profiles;
            world->At(time, [this, world, bytes, name, line, kind] {
                std::string problem;
                if (!ImportSettingsFile(kind, name, bytes, *world, &problem)) {
                    FailLate(line, "the settings file '" + name + "' is not valid: " + problem);
                }
            });
            return true;
        }
        case StepKind::Strings: {
            std::string bytes;
            if (!step.text.empty() && !ReadFile(Resolve(step.text), &bytes)) {
                return Fail("cannot read the strings file '" + Resolve(step.text).string() + "'");
            }
            const std::filesystem::path target = machine_.Folder() / "Strings.xml";
            // The missing name means removal, not missing contents: a named file that happens to
            // be empty replaces Strings.xml with an empty one.
            const bool remove = step.text.empty();
            world->At(time, [target, bytes, remove] {
                if (remove) {
                    // There may be no file to remove, and that is no problem for the scenario, so
                    // the result is dropped.
                    std::error_code ignored;
                    std::filesystem::remove(target, ignored);
                    return;
                }
                std::ofstream file(target, std::ios::binary | std::ios::trunc);
                file << bytes;
            });
            return true;
        }
        case StepKind::RegistryDeny: {
            const std::u16string key = sim::Utf8ToUtf16(step.text);
            world->At(time, [world, key] { world->registry().MakeUnopenable(key); });
            return true;
        }
        case StepKind::WindowOpen:
        case StepKind::WindowClose: {
            const bool open = step.kind == StepKind::WindowOpen;
            const std::string name = step.text;
            world->At(time, [this, world, name, open] {
                // The name has to be that of a declared window. Apps and the desktop are not found
                // here, so they cannot be opened or closed by these steps.
                DeclaredWindow* window = FindDeclared(name);
                if (open) {
                    Open(*world, *window);
                } else if (window->hwnd != nullptr) {
                    world->RemoveWindow(window->hwnd);
                    // Clearing the handle makes WindowOf give null from now on, and lets a later
                    // open step create the window again.
                    window->hwnd = nullptr;
                }
            });
            return true;
        }
        case StepKind::Send:
        case StepKind::Post: {
            const bool send = step.kind == StepKind::Send;
            const auto message = static_cast<os::UINT>(step.number);
            const Argument wParam = step.wParam;
            const Argument lParam = step.lParam;
            world->At(time, [this, send, message, wParam, lParam] {
                const os::HWND monitor = machine_.MonitorHwnd();
                if (monitor == nullptr) {
                    return; // no monitor window to receive it
                }
                const auto w = static_cast<os::WPARAM>(ArgumentValue(wParam));
                const auto l = static_cast<os::LPARAM>(ArgumentValue(lParam));
                // A posted message has no result to record. SendMessageW returns only after the
                // monitor has handled the message, so the answer entry follows the effects
                // recorded during the handling.
                if (!send) {
                    os::windows().PostMessageW(monitor, message, w, l);
                    return;
                }
                const os::LRESULT result = os::windows().SendMessageW(monitor, message, w, l);
                Note({{"msg", std::to_string(message)},
                      {"wparam", std::to_string(w)},
                      {"lparam", std::to_string(l)},
                      {"result", std::to_string(result)}},
                     "answer");
            });
            return true;
        }
        case StepKind::Start:
        case StepKind::Exit:
        case StepKind::Restart: {
            // A process starts or ends between two messages of the monitor, never inside a handler (the
            // step may come due during a macro's pause): the change waits in the queue like a message.
            // Once the monitor's message loop has ended no handler can be running, and nothing would be
            // dispatched any more: then the change happens at once.
            const os::HWND helper = LifecycleWindow();
            const StepKind kind = step.kind;
            world->At(time, [this, world, helper, kind] {
                if (world->QuitPosted()) {
                    ChangeProcess(kind);
                } else {
                    // The step kind travels in wParam, and LifecycleProc casts it back.
                    os::windows().PostMessageW(helper, kLifecycleMessage, static_cast<os::WPARAM>(kind), 0);
                }
            });
            return true;
        }
        case StepKind::Windows: {
            // The step packs both parts into one number. Version 6.1 is 6 * 256 + 1 = 1537; the
            // shift gives 6 back and the mask gives 1.
            const auto major = static_cast<os::DWORD>(step.number >> 8);
            const auto minor = static_cast<os::DWORD>(step.number & 0xFF);
            world->At(time,
                      [world, major, minor] { world->SetVersion(os::VER_PLATFORM_WIN32_NT, major, minor); });
            return true;
        }
        case StepKind::Semaphore: {
            const bool refuse = step.number != 0;
            world->At(time, [world, refuse] { world->driver().RefuseSemaphore(refuse); });
            return true;
        }
        }
        return true;
    }

    // Posted only to the runner's own helper window, so it cannot be confused with a message of
    // the same number that the monitor uses.
    static constexpr os::UINT kLifecycleMessage = 0x8000; // WM_APP

    // A window procedure has no this pointer, so the runner is found by the window's handle. Other
    // messages, and those that arrive before LifecycleWindow has entered the handle in the map,
    // get the default handling.
    static os::LRESULT LifecycleProc(os::HWND hwnd, os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
        const auto found = LifecycleRunners().find(hwnd);
        if (message != kLifecycleMessage || found == LifecycleRunners().end()) {
            return os::windows().DefWindowProcW(hwnd, message, wParam, lParam);
        }
        found->second->ChangeProcess(static_cast<StepKind>(wParam));
        return 0;
    }

    // One map for the whole process. LifecycleWindow adds a runner's entry and the destructor of
    // Runner takes it out again.
    static std::map<os::HWND, Runner*>& LifecycleRunners() {
        static std::map<os::HWND, Runner*> runners;
        return runners;
    }

    // A hidden window of the scenario's own, made when the first step that starts or ends the monitor
    // is scheduled (so that scenarios without one see the same window handles as before).
    os::HWND LifecycleWindow() {
        // Later steps share the first step's window, so their changes wait in one queue and keep
        // their order.
        if (lifecycle_ == nullptr) {
            os::windows().RegisterClassW(u"TovikSimLifecycle", &LifecycleProc);
            lifecycle_ = os::windows().CreateWindowExW(0, u"TovikSimLifecycle", u"", os::WS_POPUP, 0, 0, 0, 0,
                                                       nullptr, nullptr, nullptr, nullptr);
            LifecycleRunners()[lifecycle_] = this;
        }
        return lifecycle_;
    }

    // Restart passes both conditions and leaves an exit entry followed by a start entry; Start
    // skips the first part and Exit the second. An exit is noted even if no monitor was running,
    // since Stop simply does nothing then. A start that fails is noted with result 0.
    void ChangeProcess(StepKind kind) {
        if (kind != StepKind::Start) {
            machine_.Stop();
            Note({{"op", "exit"}});
        }
        if (kind != StepKind::Exit) {
            const bool started = machine_.Start();
            Note({{"op", "start"}, {"result", started ? "1" : "0"}});
        }
    }

public:
    // This body runs before any member is destroyed. Without the entry in the map, messages
    // handled while the machine shuts down can no longer lead into this runner, and a later window
    // that gets the same handle value does not find a dead one.
    ~Runner() {
        if (lifecycle_ != nullptr) {
            LifecycleRunners().erase(lifecycle_);
        }
    }

private:
    Machine machine_;
    std::filesystem::path base_;
    Error* error_;
    Error lateError_;
    os::HWND lifecycle_ = nullptr;
    int line_ = 0;
    OsdMode osd_ = OsdMode::Missing;
    Millis osdDelay_ = 0;
    int configLine_ = 0;
    os::HWND config_ = nullptr;
    std::map<std::string, os::HWND> apps_;
    std::vector<DeclaredWindow> windows_;
};

// ---------------------------------------------------------------- printing

std::string Summary(const sim::Effect& effect) {
    // Translates an effect's raw numbers into names. An empty result means that there is nothing
    // to add, and EffectText then leaves the column out; messages without a known name end that
    // way too.
    const std::string& kind = effect.kind;
    if (kind == "key") {
        // Only this bit decides between up and down, so other flags of the key event make no
        // difference.
        const bool up = (Value(effect.Field("flags")) & os::KEYEVENTF_KEYUP) != 0;
        return KeyName(Value(effect.Field("vk"))) + (up ? " up" : " down");
    }
    if (kind == "mouse") {
        return MouseName(Value(effect.Field("flags")));
    }
    if (kind == "post" || kind == "send") {
        const std::string name = MessageName(Value(effect.Field("msg")));
        return name.empty() ? "" : name + " to \"" + effect.Field("to") + "\"";
    }
    // Only a payload of exactly this size is read as a notice. Other copydata effects get no
    // summary, but their fields and bytes are still printed.
    if (kind == "copydata" && effect.bytes.size() == 1044) {
        return "notice \"" + NoticeText(effect.bytes) + "\" to \"" + effect.Field("to") + "\"";
    }
    if (kind == "ioctl") {
        return ControlName(Value(effect.Field("code")));
    }
    // Hot key effects without a vk field have no key to name, so they get no summary.
    if (kind == "hotkey" && !effect.Field("vk").empty()) {
        return effect.Field("op") + " " + ModifierNames(Value(effect.Field("modifiers"))) +
               KeyName(Value(effect.Field("vk")));
    }
    return "";
}

// Returns the text as a JSON string with its quotes. EffectText also uses it for field values that
// need quoting.
std::string JsonText(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, the bytes of a non-ASCII UTF-8 character are negative and would
        // pass for control characters in the comparison with 0x20 below.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (byte < 0x20) {
            out += "\\u00";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 15];
        } else {
            out += c; // UTF-8 passes through as it is
        }
    }
    return out + "\"";
}

} // namespace

// The Runner is a temporary that is destroyed before this function returns, so the monitor, the
// world and its threads are gone by then. The caller keeps only the copied effects.
bool Execute(const Scenario& scenario, const std::filesystem::path& baseFolder,
             std::vector<sim::Effect>* effects, Error* error, bool recordTimers) {
    return Runner(baseFolder, error).Run(scenario, recordTimers, effects);
}

std::string NoticeText(const std::vector<std::uint8_t>& bytes) {
    std::u16string text;
    // Takes little-endian UTF-16 units up to a zero unit, but at most 256 of them (512 bytes). The
    // bytes 41 00 42 00 00 00 give "AB". The test of i + 1 leaves out an odd byte at the end.
    for (std::size_t i = 0; i + 1 < bytes.size() && i < 512; i += 2) {
        const auto unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0) {
            break;
        }
        text += unit;
    }
    return sim::Utf16ToUtf8(text);
}

// Gives two lower-case digits per byte and stops at the end of the data. With 4 bytes, from 2 and
// count 8, it returns the 4 digits of the last two bytes; a start past the end gives an empty
// text.
std::string HexOf(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = from; i < from + count && i < bytes.size(); ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

std::string EffectText(const sim::Effect& effect, bool bytes) {
    char head[64];
    // The time is right-aligned in 8 columns and the kind padded to 10, so that the lines of a
    // timeline align. snprintf cuts a very long kind to fit the buffer instead of writing past it.
    std::snprintf(head, sizeof head, "%8lld  %-10s", static_cast<long long>(effect.time),
                  effect.kind.c_str());
    std::string line = head;
    const std::string summary = Summary(effect);
    if (!summary.empty()) {
        line += " " + summary + "  |";
    }
    for (const auto& [name, value] : effect.fields) {
        std::string shown = value;
        // Debug text often ends its line itself. One final newline is dropped, as it would
        // otherwise force the whole value into quotes and show up as an escape.
        if (effect.kind == "debug" && shown.ends_with('\n')) {
            shown.pop_back();
        }
        // Quotes keep a value recognisable as one piece: My Player is shown as "My Player" and an
        // empty value as "". A value such as C:\TovikMon needs no quotes and is printed without
        // doubling its backslash.
        const bool quote = shown.empty() || shown.find_first_of(" \"\n") != std::string::npos;
        line += " " + name + "=" + (quote ? JsonText(shown) : shown);
    }
    if (bytes && !effect.bytes.empty()) {
        line += " bytes=" + HexOf(effect.bytes, 0, kShownBytes);
        // A payload of 100 bytes is shown as its first 64 bytes, 128 digits, followed by ...(100
        // bytes).
        if (effect.bytes.size() > kShownBytes) {
            line += "...(" + std::to_string(effect.bytes.size()) + " bytes)";
        }
    }
    return line;
}

std::vector<std::string> TimelineText(const std::vector<sim::Effect>& effects, bool bytes) {
    // Registry writes that follow each other directly at the same time form a run. Up to three are
    // listed one by one; four or more are folded into a single line.
    constexpr std::size_t kLongestShownRun = 3;
    std::vector<std::string> lines;
    // The loop has no step of its own: both branches below move i to end. An effect of another
    // kind is a run of one, and is therefore printed as it is.
    for (std::size_t i = 0; i < effects.size();) {
        std::size_t end = i + 1;
        if (effects[i].kind == "reg-set") {
            while (end < effects.size() && effects[end].kind == "reg-set" &&
                   effects[end].time == effects[i].time) {
                ++end;
            }
        }
        if (end - i <= kLongestShownRun) {
            for (; i < end; ++i) {
                lines.push_back(EffectText(effects[i], bytes));
            }
            continue;
        }
        // Shrinks to the prefix shared by the keys of the run. Software\A\Profile1 and
        // Software\A\Profile2 leave Software\A\Profile, which is no key of the run, so it is cut
        // back to Software\A below.
        std::string key = effects[i].Field("key");
        for (std::size_t j = i + 1; j < end; ++j) {
            const std::string other = effects[j].Field("key");
            std::size_t common = 0;
            while (common < key.size() && common < other.size() && key[common] == other[common]) {
                ++common;
            }
            key.resize(common);
        }
        if (const std::size_t cut = key.rfind('\\'); cut != std::string::npos && !key.ends_with('\\')) {
            // A common prefix that ends inside a name ("...\\Profile") names the parent key.
            bool whole = false;
            // A prefix that is itself one of the keys must not be shortened: Software\A and
            // Software\A\B share Software\A, and that is the right name to show. Software\A\One
            // and Software\A\Two leave a prefix that ends in a backslash, which needs no cut
            // either.
            for (std::size_t j = i; j < end && !whole; ++j) {
                whole = effects[j].Field("key") == key;
            }
            if (!whole) {
                key.resize(cut);
            }
        }
        char head[64];
        std::snprintf(head, sizeof head, "%8lld  %-10s", static_cast<long long>(effects[i].time), "reg-set");
        lines.push_back(std::string(head) + " " + std::to_string(end - i) + " values under " + key +
                        "  | (--json lists each)");
        i = end;
    }
    return lines;
}

// One object on one line. Only the time is a number; field values are written as strings, as in
// {"t":1500,"kind":"key","vk":"65"}. Unlike the text form, the bytes are given in full.
std::string EffectJson(const sim::Effect& effect, bool bytes) {
    std::string line = "{\"t\":" + std::to_string(effect.time) + ",\"kind\":" + JsonText(effect.kind);
    for (const auto& [name, value] : effect.fields) {
        line += "," + JsonText(name) + ":" + JsonText(value);
    }
    if (bytes && !effect.bytes.empty()) {
        line += ",\"bytes\":\"" + HexOf(effect.bytes, 0, effect.bytes.size()) + "\"";
    }
    return line + "}";
}

namespace {

// Reads, parses and runs one scenario file; false (exit code 2) with the problem on err. `test` records
// the timers when an expectation looks at them, `run` when asked to.
bool LoadAndRun(const std::string& path, const char* command, bool recordTimers,
                std::optional<Scenario>* scenario, std::vector<sim::Effect>* effects, std::ostream& err) {
    const bool testing = std::string_view(command) == "test";
    std::string text;
    if (!ReadFile(path, &text)) {
        err << "tovikmon-sim " << command << ": cannot read '" << path << "'\n";
        return false;
    }
    Error error;
    *scenario = Parse(text, &error);
    // Execute is reached only if parsing gave a scenario, and both fill in the same error. File
    // names in the scenario count from the folder of its file; for a bare file name that folder is
    // empty, and they count from the current directory.
    if (!*scenario || !Execute(**scenario, std::filesystem::path(path).parent_path(), effects, &error,
                               recordTimers || (testing && (*scenario)->expectsTimers))) {
        err << path << ": " << error.ToString() << "\n";
        return false;
    }
    return true;
}

} // namespace

int RunScenarioFile(const std::string& path, const RunOptions& options, std::ostream& out,
                    std::ostream& err) {
    std::optional<Scenario> scenario;
    std::vector<sim::Effect> effects;
    // The effects are handed over only when the whole run has succeeded, so after a failure
    // nothing has been written to out.
    if (!LoadAndRun(path, "run", options.timers, &scenario, &effects, err)) {
        return 2;
    }
    if (options.json) {
        for (const sim::Effect& effect : effects) {
            out << EffectJson(effect, options.bytes) << "\n";
        }
    } else {
        for (const std::string& line : TimelineText(effects, options.bytes)) {
            out << line << "\n";
        }
    }
    return 0;
}

// The short form for callers that choose only between text and JSON. The other options keep their
// defaults.
int RunScenarioFile(const std::string& path, bool json, std::ostream& out, std::ostream& err) {
    RunOptions options;
    options.json = json;
    return RunScenarioFile(path, options, out, err);
}

int TestScenarioFiles(const std::vector<std::string>& paths, std::ostream& out, std::ostream& err) {
    int passed = 0;
    int failed = 0;
    bool broken = false;
    for (const std::string& path : paths) {
        std::optional<Scenario> scenario;
        std::vector<sim::Effect> effects;
        if (!LoadAndRun(path, "test", false, &scenario, &effects, err)) {
            // A scenario that could not be run does not stop the others. Its expectations count
            // neither as passed nor as failed, but the exit code will show it.
            broken = true;
            continue;
        }
        for (const Statement& statement : scenario->statements) {
            if (statement.kind != StatementKind::Expect) {
                continue;
            }
            const Outcome outcome = Check(statement.expectation, effects);
            if (outcome.held) {
                ++passed;
                continue;
            }
            ++failed;
            // The path and line come first, so that the failed expectation can be found in its
            // file; the reason and the effects it refers to follow, indented.
            out << path << ":" << statement.line << ": expect " << statement.expectation.written << "\n";
            out << "    " << outcome.message << (outcome.shown.empty() ? "" : ":") << "\n";
            for (const sim::Effect* effect : outcome.shown) {
                out << "    " << EffectText(*effect, true) << "\n";
            }
        }
    }
    out << passed << " passed, " << failed << " failed\n";
    // A scenario that could not be run outweighs failed expectations: the code is 2 even if some
    // failed as well. 1 means that everything ran but an expectation did not hold. 0 is also the
    // result when there was nothing to check.
    return broken ? 2 : failed > 0 ? 1 : 0;
}

} // namespace scenario
