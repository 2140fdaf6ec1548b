// A running monitor on its own simulated Windows, for scenario tests of every subsystem.
//
// MonitorWorld owns, in this order: a SystemState of its own (heap, about 5 MB), the simulated world
// and the application object. By default the keyboard driver is loaded and the monitor is started
// (InitInstance, so OnCreate has opened the device and loaded the settings). Drive C of the simulated
// machine is a fresh temporary folder; the executable lies in C:\TovikMon, so Strings.xml is read from
// there (WriteStringsFile).
//
// The destructor shuts the monitor down as the product does (the window is destroyed, ExitInstance
// runs) before the world stops, so that the reader thread ends and the world can join it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "actions/button_assignment.h"
#include "app/monitor_app.h"
#include "app/system_state.h"
#include "platform/sim/sim_world.h"

namespace tovik_test {

struct MonitorWorldOptions {
    // The driver is loaded before the monitor starts (the keyboard is there).
    bool keyboardPresent = true;
    // Run InitInstance in the constructor.
    bool start = true;
    // GetVersionExW's answer; Windows 10 by default.
    os::DWORD platformId = os::VER_PLATFORM_WIN32_NT;
    os::DWORD major = 10;
    os::DWORD minor = 0;
};

class MonitorWorld {
public:
    static constexpr char16_t kModulePath[] = u"C:\\TovikMon\\TovikMon.exe";

    explicit MonitorWorld(const MonitorWorldOptions& options = {})
        : state_(std::make_unique<app::SystemState>()), world_(std::make_unique<sim::SimWorld>()) {
        static std::atomic<int> serial{0};
        drive_ = std::filesystem::temp_directory_path() /
                 ("tovikmon-test-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        std::filesystem::create_directories(drive_ / "TovikMon");
        world_->MapDrive(u'C', drive_.string());
        world_->SetModulePath(kModulePath);
        world_->SetVersion(options.platformId, options.major, options.minor);
        world_->driver().SetLoaded(options.keyboardPresent);
        app_ = std::make_unique<CZ3MonApp>(*state_);
        if (options.start) {
            Start();
        }
    }

    ~MonitorWorld() {
        Stop();
        app_.reset();
        world_.reset(); // joins the reader threads, which still refer to their states
        state_.reset();
        extraStates_.clear();
        std::error_code ignored;
        std::filesystem::remove_all(drive_, ignored);
    }

    MonitorWorld(const MonitorWorld&) = delete;
    MonitorWorld& operator=(const MonitorWorld&) = delete;

    // The accessors are const: a const MonitorWorld still drives and inspects its world.
    sim::SimWorld& World() const { return *world_; }
    sim::SimDriver& Driver() const { return world_->driver(); }
    app::SystemState& State() const { return *state_; }
    CZ3MonApp& App() const { return *app_; }
    // Valid between Start and Stop.
    CTovikMon& Monitor() const { return *app_->MonitorWindow(); }
    os::HWND MonitorHwnd() const {
        return app_->MonitorWindow() ? app_->MonitorWindow()->GetSafeHwnd() : nullptr;
    }

    // Another process's state in the same world (e.g. a restarted monitor), kept until the world has
    // ended so that its reader thread never outlives it.
    app::SystemState& AdoptState() {
        extraStates_.push_back(std::make_unique<app::SystemState>());
        return *extraStates_.back();
    }

    // InitInstance of the application; its result.
    os::BOOL Start() {
        started_ = true;
        return app_->InitInstance();
    }

    // Shuts down as the product does: the monitor window is destroyed (OnDestroy) if it still exists,
    // then ExitInstance. Runs once; later calls do nothing.
    void Stop() {
        if (!started_ || stopped_) {
            return;
        }
        stopped_ = true;
        if (os::HWND hwnd = MonitorHwnd()) {
            os::windows().DestroyWindow(hwnd);
        }
        app_->ExitInstance();
    }

    // The assignment of a button in the current profile and that profile's current layer, or anywhere.
    // Write it after Start: loading the settings fills the table.
    actions::ButtonAssignment& Assignment(int button) {
        profiles::ProfileRecord& profile = state_->Profiles.Current();
        return profile.Buttons[profile.Keymap][button];
    }
    actions::ButtonAssignment& Assignment(int profile, int layer, int button) {
        return state_->Profiles.Profiles[profile].Buttons[layer][button];
    }

    // A one-key assignment: FUN_KEY with the virtual key vk.
    static actions::ButtonAssignment KeyAssignment(std::uint8_t vk) {
        actions::ButtonAssignment assignment{};
        assignment.Type = actions::FUN_KEY;
        assignment.StepCount = 1;
        assignment.Steps[0].Code = vk;
        return assignment;
    }

    // The driver queues code and releases the monitor's semaphore; the world then runs until idle.
    // False when the driver refused the event (device closed, semaphore full).
    bool Inject(std::uint32_t code) {
        const bool queued = world_->driver().InjectEvent(code);
        world_->RunUntilIdle();
        return queued;
    }

    // Debug output lines in order, each with its "\n".
    std::vector<std::string> DebugLines() const {
        std::vector<std::string> lines;
        for (const sim::Effect& effect : world_->timeline().OfKind("debug")) {
            lines.push_back(effect.Field("text"));
        }
        return lines;
    }

    // Writes C:\TovikMon\Strings.xml (UTF-8 text as given).
    void WriteStringsFile(const std::string& xml) {
        std::ofstream file(drive_ / "TovikMon" / "Strings.xml", std::ios::binary | std::ios::trunc);
        file << xml;
    }

private:
    std::filesystem::path drive_;
    std::unique_ptr<app::SystemState> state_;
    std::vector<std::unique_ptr<app::SystemState>> extraStates_;
    std::unique_ptr<sim::SimWorld> world_;
    std::unique_ptr<CZ3MonApp> app_;
    bool started_ = false;
    bool stopped_ = false;
};

} // namespace tovik_test
