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

namespace scenario {

namespace {

constexpr char16_t kModulePath[] = u"C:\\TovikMon\\TovikMon.exe";
constexpr char16_t kStringsPath[] = u"C:\\TovikMon\\Strings.xml";
constexpr char16_t kOsdPath[] = u"C:\\TovikMon\\OSD.exe";
constexpr char16_t kOsdTitle[] = u"OSDMain";
constexpr std::size_t kShownBytes = 64; // payloads up to this size are printed in full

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

// The simulated machine and the monitor on it, torn down in the order the product shuts down.
class Machine {
public:
    Machine() : state_(std::make_unique<app::SystemState>()), world_(std::make_unique<sim::SimWorld>()) {
        static std::atomic<int> serial{0};
        drive_ = std::filesystem::temp_directory_path() /
                 ("tovikmon-sim-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        std::filesystem::create_directories(drive_ / "TovikMon");
        world_->MapDrive(u'C', drive_.string());
        world_->SetModulePath(kModulePath);
        world_->SetVersion(os::VER_PLATFORM_WIN32_NT, 6, 1);
        world_->driver().SetLoaded(true);
        app_ = std::make_unique<CZ3MonApp>(*state_);
    }

    ~Machine() {
        Stop();
        app_.reset();
        world_.reset(); // joins the reader thread, which still refers to the state
        state_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(drive_, ignored);
    }

    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    sim::SimWorld& World() { return *world_; }
    app::SystemState& State() { return *state_; }
    std::filesystem::path Folder() const { return drive_ / "TovikMon"; }

    os::HWND MonitorHwnd() {
        return app_->MonitorWindow() != nullptr ? app_->MonitorWindow()->GetSafeHwnd() : nullptr;
    }

    void Start() {
        started_ = true;
        app_->InitInstance();
    }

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

private:
    std::filesystem::path drive_;
    std::unique_ptr<app::SystemState> state_;
    std::unique_ptr<sim::SimWorld> world_;
    std::unique_ptr<CZ3MonApp> app_;
    bool started_ = false;
    bool stopped_ = false;
};

class Runner {
public:
    Runner(const std::filesystem::path& baseFolder, Error* error) : base_(baseFolder), error_(error) {}

    bool Run(const Scenario& scenario, std::vector<sim::Effect>* effects) {
        for (const Statement& statement : scenario.statements) {
            line_ = statement.line;
            if (!Carry(statement)) {
                return false;
            }
        }
        machine_.Stop();
        *effects = machine_.World().timeline().All();
        return true;
    }

private:
    bool Fail(const std::string& message) {
        error_->line = line_;
        error_->message = message;
        return false;
    }

    std::filesystem::path Resolve(const std::string& name) const {
        const std::filesystem::path path(name);
        return path.is_absolute() ? path : base_ / path;
    }

    bool Carry(const Statement& statement) {
        sim::SimWorld& world = machine_.World();
        switch (statement.kind) {
        case StatementKind::Registry: {
            std::string bytes;
            if (!ReadFile(Resolve(statement.text), &bytes)) {
                return Fail("cannot read the registry file '" + Resolve(statement.text).string() + "'");
            }
            std::string problem;
            if (!world.registry().ImportRegText(RegText(bytes), &problem)) {
                return Fail("the registry file '" + statement.text + "' is not valid: " + problem);
            }
            return true;
        }
        case StatementKind::Profiles: {
            // Written into the registry as tovikmon-profiles import writes it, checks included.
            std::string text;
            if (!ReadFile(Resolve(statement.text), &text)) {
                return Fail("cannot read the profiles file '" + Resolve(statement.text).string() + "'");
            }
            auto table = std::make_unique<profiles::ProfileTable>();
            std::vector<profiletext::Diagnostic> problems;
            if (!profiletext::ImportText(text, table.get(), &problems)) {
                return Fail("the profiles file is not valid: " + problems.front().Format(statement.text));
            }
            profiles::WriteProfileTable(*table, nullptr, true);
            return true;
        }
        case StatementKind::Strings: {
            std::error_code failed;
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
            world.driver().SetLoaded(statement.flag);
            return true;
        case StatementKind::Osd:
            osd_ = statement.osd;
            osdDelay_ = statement.duration;
            return true;
        case StatementKind::Config:
            configLine_ = statement.flag ? statement.line : 0;
            return true;
        case StatementKind::App:
            apps_[statement.text] = nullptr;
            return true;
        case StatementKind::Start:
            return Start();
        case StatementKind::Run:
            if (statement.time > world.Now()) {
                world.RunFor(statement.time - world.Now());
            }
            return true;
        case StatementKind::At:
            return Schedule(statement.time, statement.step);
        }
        return true;
    }

    // The other programs come to life with the monitor, so that the configuration program's title can
    // come from whichever Strings.xml the scenario gave.
    bool Start() {
        sim::SimWorld& world = machine_.World();
        if (osd_ == OsdMode::Present) {
            sim::StandInWindow window;
            window.title = kOsdTitle;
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
        for (auto& [name, hwnd] : apps_) {
            sim::StandInWindow window;
            window.title = sim::Utf8ToUtf16(name);
            window.processId = world.AddProcess(window.title);
            hwnd = world.AddWindow(window);
        }
        // The timeline shows what the monitor does; the setup's own registry writes are not part of it.
        world.timeline().Clear();
        machine_.Start();
        return true;
    }

    void EventAt(Millis time, std::uint32_t code) {
        sim::SimWorld* world = &machine_.World();
        world->At(time, [world, code] { world->driver().InjectEvent(code); });
    }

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

    bool Schedule(Millis time, const Step& step) {
        sim::SimWorld* world = &machine_.World();
        switch (step.kind) {
        case StepKind::Press:
        case StepKind::Release:
        case StepKind::Hold: {
            // The edition of the settings loaded at start decides which code a button sends.
            const std::int32_t language = machine_.State().Profiles.Settings.Language;
            const std::uint32_t press = device::PressCodeOf(language, static_cast<int>(step.number));
            if (press == 0) {
                return Fail("button " + std::to_string(step.number) +
                            " does not exist on the keyboard edition " + std::to_string(language) +
                            " (setting Language)");
            }
            if (step.kind != StepKind::Release) {
                EventAt(time, press);
            }
            if (step.kind != StepKind::Press) {
                EventAt(step.kind == StepKind::Hold ? time + step.duration : time,
                        press | driver::EVENT_RELEASE_FLAG);
            }
            return true;
        }
        case StepKind::Code:
            EventAt(time, static_cast<std::uint32_t>(step.number));
            return true;
        case StepKind::Unplug:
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
            const os::HWND hwnd = apps_.at(step.text);
            world->At(time, [world, hwnd] { world->SetForeground(hwnd); });
            return true;
        }
        case StepKind::Session: {
            const auto event = static_cast<os::WPARAM>(step.number);
            world->At(time, [world, event] { world->SessionChange(event); });
            return true;
        }
        case StepKind::ConfigHello:
            // Sent, as the configuration program does: the answer arrives before the send returns.
            MessageAt(time, app::MSG_CONFIG_HELLO, reinterpret_cast<os::WPARAM>(config_), true);
            return true;
        case StepKind::ConfigReload:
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
        }
        return true;
    }

    Machine machine_;
    std::filesystem::path base_;
    Error* error_;
    int line_ = 0;
    OsdMode osd_ = OsdMode::Missing;
    Millis osdDelay_ = 0;
    int configLine_ = 0;
    os::HWND config_ = nullptr;
    std::map<std::string, os::HWND> apps_;
};

// ---------------------------------------------------------------- printing

std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::uint64_t Value(const std::string& text) {
    if (text.empty()) {
        return 0;
    }
    return std::strtoull(text.c_str(), nullptr, text.starts_with("0x") ? 16 : 10);
}

// The names of the profiles file, so that a timeline names keys as the profiles name them.
std::string KeyName(std::uint64_t vk) {
    return vk <= 0xFF ? profiletext::KeyName(static_cast<std::uint8_t>(vk)) : Hex(vk);
}

std::string MessageName(std::uint64_t message) {
    static const std::map<std::uint64_t, const char*> kNames = {
        {0x0010, "WM_CLOSE"},
        {0x0111, "WM_COMMAND"},
        {0x0319, "WM_APPCOMMAND"},
        {app::MSG_TRAY_NOTIFY, "MSG_TRAY_NOTIFY"},
        {app::MSG_RELOAD_SETTINGS, "MSG_RELOAD_SETTINGS"},
        {app::MSG_CONFIG_HELLO, "MSG_CONFIG_HELLO"},
        {app::MSG_CONFIG_STATUS, "MSG_CONFIG_STATUS"},
        {app::MSG_BUTTON_EVENT, "MSG_BUTTON_EVENT"},
    };
    const auto found = kNames.find(message);
    return found != kNames.end() ? found->second : "";
}

std::string ControlName(std::uint64_t code) {
    static const std::map<std::uint64_t, const char*> kNames = {
        {driver::IOCTL_SET_EVENT_SEMAPHORE, "IOCTL_SET_EVENT_SEMAPHORE"},
        {driver::IOCTL_STOP, "IOCTL_STOP"},
        {driver::IOCTL_READ_EVENT, "IOCTL_READ_EVENT"},
        {driver::IOCTL_SET_PARAMETERS, "IOCTL_SET_PARAMETERS"},
        {driver::IOCTL_SET_KEY_MAP, "IOCTL_SET_KEY_MAP"},
        {driver::IOCTL_START, "IOCTL_START"},
    };
    const auto found = kNames.find(code);
    return found != kNames.end() ? found->second : "";
}

std::string MouseName(std::uint64_t flags) {
    static const std::pair<std::uint64_t, const char*> kFlags[] = {
        {os::MOUSEEVENTF_LEFTDOWN, "left down"},
        {os::MOUSEEVENTF_LEFTUP, "left up"},
        {os::MOUSEEVENTF_RIGHTDOWN, "right down"},
        {os::MOUSEEVENTF_RIGHTUP, "right up"},
        {os::MOUSEEVENTF_MIDDLEDOWN, "middle down"},
        {os::MOUSEEVENTF_MIDDLEUP, "middle up"},
        {os::MOUSEEVENTF_XDOWN, "x down"},
        {os::MOUSEEVENTF_XUP, "x up"},
        {os::MOUSEEVENTF_WHEEL, "wheel"},
    };
    std::string name;
    for (const auto& [flag, text] : kFlags) {
        if ((flags & flag) != 0) {
            name += (name.empty() ? "" : ", ") + std::string(text);
        }
    }
    return name;
}

std::string ModifierNames(std::uint64_t modifiers) {
    std::string names;
    if ((modifiers & os::MOD_CONTROL) != 0) {
        names += "Ctrl+";
    }
    if ((modifiers & os::MOD_ALT) != 0) {
        names += "Alt+";
    }
    if ((modifiers & os::MOD_SHIFT) != 0) {
        names += "Shift+";
    }
    return names;
}

// The text of an OSD notice: the first field of the 1044-byte record, UTF-16 up to its NUL.
std::string NoticeText(const std::vector<std::uint8_t>& bytes) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size() && i < 512; i += 2) {
        const auto unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0) {
            break;
        }
        text += unit;
    }
    return sim::Utf16ToUtf8(text);
}

std::string Summary(const sim::Effect& effect) {
    const std::string& kind = effect.kind;
    if (kind == "key") {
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
    if (kind == "copydata" && effect.bytes.size() == 1044) {
        return "notice \"" + NoticeText(effect.bytes) + "\" to \"" + effect.Field("to") + "\"";
    }
    if (kind == "ioctl") {
        return ControlName(Value(effect.Field("code")));
    }
    if (kind == "hotkey" && !effect.Field("vk").empty()) {
        return effect.Field("op") + " " + ModifierNames(Value(effect.Field("modifiers"))) +
               KeyName(Value(effect.Field("vk")));
    }
    return "";
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count && i < bytes.size(); ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

std::string JsonText(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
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

bool Execute(const Scenario& scenario, const std::filesystem::path& baseFolder,
             std::vector<sim::Effect>* effects, Error* error) {
    return Runner(baseFolder, error).Run(scenario, effects);
}

std::string EffectText(const sim::Effect& effect) {
    char head[64];
    std::snprintf(head, sizeof head, "%8lld  %-10s", static_cast<long long>(effect.time),
                  effect.kind.c_str());
    std::string line = head;
    const std::string summary = Summary(effect);
    if (!summary.empty()) {
        line += " " + summary + "  |";
    }
    for (const auto& [name, value] : effect.fields) {
        std::string shown = value;
        if (effect.kind == "debug" && shown.ends_with('\n')) {
            shown.pop_back();
        }
        const bool quote = shown.empty() || shown.find_first_of(" \"\n") != std::string::npos;
        line += " " + name + "=" + (quote ? JsonText(shown) : shown);
    }
    if (!effect.bytes.empty()) {
        line += " bytes=" + HexBytes(effect.bytes, kShownBytes);
        if (effect.bytes.size() > kShownBytes) {
            line += "...(" + std::to_string(effect.bytes.size()) + " bytes)";
        }
    }
    return line;
}

std::vector<std::string> TimelineText(const std::vector<sim::Effect>& effects) {
    constexpr std::size_t kLongestShownRun = 3;
    std::vector<std::string> lines;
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
                lines.push_back(EffectText(effects[i]));
            }
            continue;
        }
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

std::string EffectJson(const sim::Effect& effect) {
    std::string line = "{\"t\":" + std::to_string(effect.time) + ",\"kind\":" + JsonText(effect.kind);
    for (const auto& [name, value] : effect.fields) {
        line += "," + JsonText(name) + ":" + JsonText(value);
    }
    if (!effect.bytes.empty()) {
        line += ",\"bytes\":\"" + HexBytes(effect.bytes, effect.bytes.size()) + "\"";
    }
    return line + "}";
}

int RunScenarioFile(const std::string& path, bool json, std::ostream& out, std::ostream& err) {
    std::string text;
    if (!ReadFile(path, &text)) {
        err << "tovikmon-sim run: cannot read '" << path << "'\n";
        return 2;
    }
    Error error;
    const std::optional<Scenario> scenario = Parse(text, &error);
    std::vector<sim::Effect> effects;
    if (!scenario || !Execute(*scenario, std::filesystem::path(path).parent_path(), &effects, &error)) {
        err << path << ": " << error.ToString() << "\n";
        return 2;
    }
    if (json) {
        for (const sim::Effect& effect : effects) {
            out << EffectJson(effect) << "\n";
        }
    } else {
        for (const std::string& line : TimelineText(effects)) {
            out << line << "\n";
        }
    }
    return 0;
}

} // namespace scenario
