// Bytes as a few button assignments and a stream of driver events, session changes, unplugs and time
// steps, played against the monitor on the simulated Windows. After every step the monitor's timers and
// flags must agree, every event the driver accepted must have been handled, and every repeating macro
// must have stopped when the event that stops it was handled.
//
// Input: [0] Language. [1] the number of assignments (modulo 9), 16 bytes each (see ReadAssignment),
// then operations of 2 bytes (see the switch in LLVMFuzzerTestOneInput), at most kMaxOperations.
// Every macro is kept short (at most 8 steps, pauses of at most 200 ms, at most 4 plays), so that one
// input costs at most a few virtual minutes and a fraction of a millisecond.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "actions/key_repeat.h"
#include "device/button_codes.h"
#include "device/driver_contract.h"
#include "memory_registry.h"
#include "support/monitor_world.h"

namespace {

using actions::ButtonAssignment;

constexpr std::size_t kMaxOperations = 48;
constexpr std::size_t kAssignmentBytes = 16;
// Inputs whose byte [1] is at least this post their events directly (see Deliver).
constexpr std::uint8_t kDirectFrom = 192;
// Virtual time an accepted event may wait for the monitor (the longest play of a short macro is far
// below it).
constexpr sim::Millis kHandleBudget = 30000;

constexpr std::uint8_t kTypes[] = {
    actions::FUN_NONE,
    actions::FUN_KEY,
    actions::FUN_MACRO,
    actions::FUN_PROFILE_SWITCH,
    actions::FUN_LAUNCH,
    actions::FUN_MOUSE_LEFT,
    actions::FUN_MOUSE_RIGHT,
    actions::FUN_MOUSE_MIDDLE,
    actions::FUN_MOUSE_MIDDLE2,
    actions::FUN_MOUSE_BUTTON5,
    actions::FUN_MOUSE_BUTTON4,
    actions::FUN_WHEEL_UP,
    actions::FUN_WHEEL_DOWN,
    actions::FUN_MEDIA_PLAY,
    actions::FUN_MEDIA_STOP,
    actions::FUN_MEDIA_PREVIOUS,
    actions::FUN_MEDIA_NEXT,
    actions::FUN_MEDIA_PLAYER,
    actions::FUN_VOLUME_UP,
    actions::FUN_VOLUME_DOWN,
    actions::FUN_VOLUME_MUTE,
    actions::FUN_WEB_HOME,
    actions::FUN_WEB_BACK,
    actions::FUN_WEB_FORWARD,
    actions::FUN_WEB_STOP,
    actions::FUN_MAIL,
    actions::FUN_WEB_REFRESH,
    actions::FUN_WEB_FAVORITES,
    actions::FUN_WEB_SEARCH,
    actions::FUN_CUT,
    actions::FUN_COPY,
    actions::FUN_PASTE,
    actions::FUN_UNDO,
    actions::FUN_SELECT_ALL,
    actions::FUN_FIND,
    actions::FUN_NEW,
    actions::FUN_PRINT,
    actions::FUN_SAVE,
    actions::FUN_WORD,
    actions::FUN_EXCEL,
    actions::FUN_OUTLOOK,
    actions::FUN_POWERPOINT,
    actions::FUN_SWITCH_WINDOW,
    actions::FUN_CLOSE_WINDOW,
    actions::FUN_CLAIM_EXTRA_KEYS,
    actions::FUN_EXPLORER,
    actions::FUN_RUN_BOX,
    actions::FUN_SHOW_DESKTOP,
    actions::FUN_KEYPAD_ADD,
    actions::FUN_KEYPAD_SUBTRACT,
    actions::FUN_MAXIMIZE,
    actions::FUN_MINIMIZE,
};

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "monitor invariant broken: %s\n", what);
    std::abort();
}

void Check(bool condition, const char* what) {
    if (!condition) {
        Fail(what);
    }
}

struct Touched {
    int profile;
    int layer;
    int button;
};

// The events the monitor handled ("GetData:" debug lines) since the timeline was last cleared, counted
// from the effects recorded since the previous look instead of copying the whole timeline each time.
struct HandledCount {
    std::size_t scanned = 0;
    std::size_t handled = 0;
};

struct Fixture {
    std::unique_ptr<tovik_test::MonitorWorld> monitor;
    std::vector<Touched> touched;
    bool locked = false;
    bool unplugged = false;
    // This input's events skip the driver and the reader thread (see Deliver).
    bool direct = false;
    HandledCount handled;
};

Fixture& World() {
    static Fixture* fixture = [] {
        auto* f = new Fixture();
        f->monitor = std::make_unique<tovik_test::MonitorWorld>();
        // Every profile switch saves the whole table; the simulated registry would record each of its
        // 3,300 writes with their bytes.
        static tovik_fuzz::MemoryRegistry registry;
        os::Ports ports = os::InstalledPorts();
        ports.registry = &registry;
        os::InstallPorts(ports);
        f->monitor->WriteStringsFile(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<STRINGS><MAIN><NAME>Pressel "
            "M7Q</NAME></MAIN><TRAYICON><NAME>M7Q</NAME><CONFIG>Configure</CONFIG>"
            "<EXIT>Exit</EXIT></TRAYICON><PROFILESET><PROFILE>Profile</PROFILE>"
            "</PROFILESET><OTHER><LAYER>Layer</LAYER></OTHER></STRINGS>\n");
        f->monitor->World().AddWindow(sim::StandInWindow{u"Pressel M7Q", u"ConfigClass", 4242,
                                                         os::WS_OVERLAPPEDWINDOW,
                                                         [](os::UINT, os::WPARAM, os::LPARAM) { return 0; }});
        return f;
    }();
    return *fixture;
}

bool Timer(const tovik_test::MonitorWorld& m, os::UINT_PTR id) {
    return m.World().TimerRunning(m.MonitorHwnd(), id);
}

std::size_t HandledEvents(const tovik_test::MonitorWorld& m, HandledCount& count) {
    count.scanned = m.World().timeline().VisitFrom(count.scanned, [&count](const sim::Effect& effect) {
        if (effect.kind != "debug") {
            return;
        }
        for (const auto& [key, value] : effect.fields) {
            if (key == "text") {
                if (value.rfind("GetData:", 0) == 0) {
                    ++count.handled;
                }
                return;
            }
        }
    });
    return count.handled;
}

void ClearTimeline(Fixture& f) {
    f.monitor->World().timeline().Clear();
    f.handled = HandledCount{};
}

void CheckInvariants(const tovik_test::MonitorWorld& m) {
    CTovikMon& monitor = m.Monitor();
    const app::SystemState& state = m.State();
    Check(Timer(m, app::TIMER_MACRO_HOLD) == (monitor.HeldMacroActive != 0),
          "timer 1001 runs exactly while a held macro is active");
    Check(!Timer(m, app::TIMER_MACRO_TOGGLE) || state.ToggleMacroCode > 0,
          "timer 1002 runs only with the press code of the toggled button");
    Check((monitor.VolumeUpRepeating != actions::REPEAT_IDLE) == Timer(m, app::TIMER_VOLUME_UP_REPEAT),
          "volume-up repeat flag and timer 1004 agree");
    Check((monitor.VolumeDownRepeating != actions::REPEAT_IDLE) == Timer(m, app::TIMER_VOLUME_DOWN_REPEAT),
          "volume-down repeat flag and timer 1003 agree");
    Check(monitor.VolumeUpRepeating == actions::REPEAT_IDLE ||
              monitor.VolumeDownRepeating == actions::REPEAT_IDLE,
          "at most one volume repeat");
    Check(m.World().TrayIcons().size() <= 1, "at most one tray icon");
    const profiles::ProfileTable& table = state.Profiles;
    Check(table.Settings.ProfileCurrent >= 0 && table.Settings.ProfileCurrent < profiles::kProfileCount,
          "current profile inside the table");
    Check(table.Current().Keymap >= 0 && table.Current().Keymap < profiles::kLayerCount,
          "current layer inside the table");
}

ButtonAssignment ReadAssignment(const std::uint8_t* b) {
    ButtonAssignment a{};
    a.Type = (b[3] & 0x80) != 0 && b[3] == 0xFF ? b[4] : kTypes[b[3] % std::size(kTypes)];
    // Mostly the three modes, sometimes a value that is none of them.
    a.RepeatMode = b[4] < 240 ? b[4] % 3 : b[4];
    a.RepeatCount = b[5] % 4;
    a.RepeatDelayOn = b[6] & 1;
    a.RepeatDelay = b[6] >> 1 & 7; // 0..3 pause, 4..7 none
    a.StepCount = b[7] % 9;
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint8_t code = b[8 + i];
        std::uint8_t param = b[12 + i];
        if (code == actions::STEP_DELAY) {
            param &= 3;
        }
        a.Steps[2 * i] = {code, 0};
        a.Steps[2 * i + 1] = {code, param == 0 ? std::uint8_t{1} : param};
    }
    a.TargetProfile = b[8] < 12 ? b[8] : (b[8] == 0xFF ? 0xFFFFFFFFu : b[8] % 10);
    a.TargetLayer = b[9] < 4 ? b[9] : (b[9] == 0xFF ? 0xFFFFFFFFu : b[9] % 3);
    a.ShowNotice = b[10] & 1;
    const char16_t path[] = u"C:\\Windows\\notepad.exe";
    std::copy(std::begin(path), std::end(path), a.LaunchPath);
    return a;
}

void Reset(Fixture& f, std::int32_t language) {
    tovik_test::MonitorWorld& m = *f.monitor;
    CTovikMon& monitor = m.Monitor();
    app::SystemState& state = m.State();
    if (f.locked) {
        m.World().SessionChange(os::WTS_SESSION_UNLOCK);
        f.locked = false;
    }
    if (f.unplugged) {
        m.Driver().SetLoaded(true);
        f.unplugged = false;
    }
    if (!m.Driver().IsOpen()) {
        m.World().BroadcastDeviceChange();
    }
    m.World().RunUntilIdle(1000);
    monitor.KillTimer(app::TIMER_MACRO_HOLD);
    monitor.KillTimer(app::TIMER_MACRO_TOGGLE);
    monitor.HeldMacroActive = 0;
    state.HeldMacroCode = 0;
    state.ToggleMacroCode = -1;
    actions::StopVolumeRepeat(monitor);
    if (monitor.bSwitchMode) {
        m.World().PressHotKey(app::kSwitchHotKeyId);
        m.World().RunUntilIdle(1000);
    }
    if (m.World().TrayIcons().empty()) {
        monitor.AddTrayIcon();
    }
    for (const Touched& t : f.touched) {
        state.Profiles.Profiles[t.profile].Buttons[t.layer][t.button] = ButtonAssignment{};
    }
    f.touched.clear();
    state.Profiles.Settings.ProfileCurrent = 0;
    for (profiles::ProfileRecord& profile : state.Profiles.Profiles) {
        profile.Keymap = 0;
    }
    state.Profiles.Settings.Language = language;
    ClearTimeline(f);
}

// The event to the monitor. Mostly the real way: the simulated driver queues it and releases the
// semaphore, the monitor's reader thread reads it and posts MSG_BUTTON_EVENT, a hand-off between two
// threads that costs more than handling most events. For the share of inputs marked direct, the event is
// posted as the reader thread posts it (to the monitor window, the channel's event target since Start;
// wParam = the code) whenever the
// driver would have accepted it (loaded, and the monitor's handle open), and refused otherwise; the
// checks after it are the same. False when refused.
bool Deliver(Fixture& f, std::uint32_t code) {
    tovik_test::MonitorWorld& m = *f.monitor;
    if (!f.direct) {
        return m.Driver().InjectEvent(code);
    }
    if (!m.Driver().IsOpen()) {
        return false;
    }
    if (const os::HWND target = m.MonitorHwnd()) {
        os::windows().PostMessageW(target, app::MSG_BUTTON_EVENT, code, 0);
    }
    return true;
}

// No held macro and no volume repeat: what must hold once no release can arrive any more.
bool NothingHeld(const CTovikMon& monitor) {
    return monitor.HeldMacroActive == 0 && monitor.VolumeUpRepeating == actions::REPEAT_IDLE &&
           monitor.VolumeDownRepeating == actions::REPEAT_IDLE;
}

// Injects one event; when the driver accepts it, runs until the monitor has handled it and checks what
// that event must have stopped.
void InjectAndCheck(Fixture& f, std::uint32_t code) {
    tovik_test::MonitorWorld& m = *f.monitor;
    CTovikMon& monitor = m.Monitor();
    app::SystemState& state = m.State();
    const bool heldBefore = monitor.HeldMacroActive != 0;
    const std::uint32_t heldCode = state.HeldMacroCode;
    const bool toggleBefore = Timer(m, app::TIMER_MACRO_TOGGLE);
    const std::int32_t toggleCode = state.ToggleMacroCode;
    const bool repeatBefore = monitor.VolumeUpRepeating != actions::REPEAT_IDLE ||
                              monitor.VolumeDownRepeating != actions::REPEAT_IDLE;
    const std::uint32_t repeatCode = monitor.RepeatKeyCode;
    const profiles::ProfileTable& table = state.Profiles;
    const ButtonAssignment* performed = nullptr;
    const auto& codes = device::ButtonCodeTableFor(table.Settings.Language);
    for (int button = 0; button < device::kButtonsPerTable; ++button) {
        if (codes[static_cast<std::size_t>(button)] > 0 &&
            static_cast<std::uint32_t>(codes[static_cast<std::size_t>(button)]) == code) {
            performed = &table.Current().Buttons[table.Current().Keymap][button];
        }
    }
    if (toggleBefore && static_cast<std::int32_t>(code) == toggleCode) {
        performed = nullptr;
    }
    const ButtonAssignment assignment = performed != nullptr ? *performed : ButtonAssignment{};

    const std::size_t handledBefore = HandledEvents(m, f.handled);
    if (!Deliver(f, code)) {
        return;
    }
    sim::Millis waited = 0;
    while (HandledEvents(m, f.handled) == handledBefore) {
        Check(waited < kHandleBudget, "an accepted event was never handled");
        m.World().RunFor(10);
        waited += 10;
    }
    Check(HandledEvents(m, f.handled) == handledBefore + 1, "one event handled once");

    if (heldBefore && code == (heldCode | driver::EVENT_RELEASE_FLAG)) {
        Check(monitor.HeldMacroActive == 0 && !Timer(m, app::TIMER_MACRO_HOLD),
              "the release of the held button stops its macro");
    }
    if (code == driver::EVENT_MACRO_STOP) {
        Check(!Timer(m, app::TIMER_MACRO_TOGGLE), "the macro-stop code stops the toggled macro");
    }
    if (toggleBefore && static_cast<std::int32_t>(code) == toggleCode) {
        Check(!Timer(m, app::TIMER_MACRO_TOGGLE) && state.ToggleMacroCode == -1,
              "the toggled button's own press stops its macro");
    }
    if (code == 0 || code == driver::EVENT_REPEAT_STOP ||
        (repeatBefore && code == (repeatCode | driver::EVENT_RELEASE_FLAG))) {
        Check(monitor.VolumeUpRepeating == actions::REPEAT_IDLE &&
                  monitor.VolumeDownRepeating == actions::REPEAT_IDLE,
              "a volume repeat stops at its release, code 0 and the repeat-stop code");
    }
    if (performed != nullptr) {
        const bool startsToggle =
            assignment.Type == actions::FUN_MACRO && assignment.RepeatMode == actions::MACRO_TOGGLE;
        Check(startsToggle || !Timer(m, app::TIMER_MACRO_TOGGLE),
              "any other performed press stops the toggled macro");
        const bool startsRepeat =
            assignment.Type == actions::FUN_VOLUME_UP || assignment.Type == actions::FUN_VOLUME_DOWN;
        Check(startsRepeat || (monitor.VolumeUpRepeating == actions::REPEAT_IDLE &&
                               monitor.VolumeDownRepeating == actions::REPEAT_IDLE),
              "any other performed press stops the volume repeat");
    }
    if (code == driver::EVENT_DEVICE_GONE) {
        Check(m.World().TrayIcons().empty() && !Timer(m, app::TIMER_AUTO_SWITCH),
              "keyboard gone: no icon, no automatic switching");
        Check(NothingHeld(monitor), "keyboard gone: no held macro, no volume repeat");
    }
    if (code == driver::EVENT_DEVICE_PRESENT) {
        Check(m.World().TrayIcons().size() == 1 && Timer(m, app::TIMER_AUTO_SWITCH),
              "keyboard present: icon and automatic switching");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    World();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    Fixture& f = World();
    tovik_test::MonitorWorld& m = *f.monitor;
    Reset(f, data[0] < 200 ? data[0] % 3 : data[0]);
    // One input in four (by the assignment-count byte, whose count is taken modulo 9).
    f.direct = data[1] >= kDirectFrom;
    app::SystemState& state = m.State();

    std::size_t at = 2;
    const std::size_t assignments = data[1] % 9;
    for (std::size_t i = 0; i < assignments && at + kAssignmentBytes <= size; ++i, at += kAssignmentBytes) {
        const std::uint8_t* b = data + at;
        const Touched t{b[1] % profiles::kProfileCount, b[2] % profiles::kLayerCount,
                        b[0] % profiles::kButtonCount};
        state.Profiles.Profiles[t.profile].Buttons[t.layer][t.button] = ReadAssignment(b);
        f.touched.push_back(t);
    }
    CheckInvariants(m);

    const std::int32_t language = state.Profiles.Settings.Language;
    for (std::size_t n = 0; n < kMaxOperations && at + 2 <= size; ++n, at += 2) {
        const std::uint8_t op = data[at] % 16;
        const std::uint8_t arg = data[at + 1];
        const int button = arg % device::kButtonsPerTable;
        switch (op) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
            InjectAndCheck(f, device::PressCodeOf(language, button));
            break;
        case 6:
        case 7:
        case 8:
            InjectAndCheck(f, device::PressCodeOf(language, button) | driver::EVENT_RELEASE_FLAG);
            break;
        case 9: {
            static constexpr std::uint32_t kSpecial[] = {0,
                                                         driver::EVENT_MACRO_STOP,
                                                         driver::EVENT_ALT_RELEASE,
                                                         driver::EVENT_REPEAT_STOP,
                                                         driver::EVENT_DEVICE_GONE,
                                                         driver::EVENT_DEVICE_PRESENT,
                                                         driver::EVENT_RELEASE_FLAG};
            InjectAndCheck(f, kSpecial[arg % std::size(kSpecial)]);
            break;
        }
        case 10:
            InjectAndCheck(f, static_cast<std::uint32_t>(arg) * 0x01010101u);
            break;
        case 11:
            m.World().RunFor(static_cast<sim::Millis>(arg) * 10);
            break;
        case 12:
            f.locked = !f.locked;
            m.World().SessionChange(f.locked ? os::WTS_SESSION_LOCK : os::WTS_SESSION_UNLOCK);
            m.World().RunFor(arg % 50);
            Check(!f.locked || NothingHeld(m.Monitor()), "a lock ends the held macro and the volume repeat");
            break;
        case 13: {
            // The driver goes away under an open handle (its calls fail from then on) and comes back. The
            // monitor keeps its dead handle until it closes it itself (session lock, exit), so a device
            // change reopens only a device it had closed.
            f.unplugged = !f.unplugged;
            m.Driver().SetLoaded(!f.unplugged);
            if (!f.unplugged) {
                // Session changes and device changes are posted: let the earlier ones be handled first.
                m.World().RunFor(1);
                const bool closed = m.State().Driver.DeviceHandle() == nullptr;
                const bool suspended = m.State().Driver.IsSuspended();
                m.World().BroadcastDeviceChange();
                m.World().RunFor(1);
                Check(!closed || m.Driver().IsOpen() == !suspended,
                      "a closed device is reopened on a device change unless the session is locked");
            }
            m.World().RunFor(arg % 50);
            break;
        }
        case 14: {
            const bool wasSwitchMode = m.Monitor().bSwitchMode;
            m.World().PressHotKey(app::kSwitchHotKeyId);
            m.World().RunFor(arg % 50);
            Check(wasSwitchMode || !Timer(m, app::TIMER_MACRO_TOGGLE), "switch mode stops the toggled macro");
            Check(wasSwitchMode || NothingHeld(m.Monitor()),
                  "switch mode ends the held macro and the volume repeat");
            break;
        }
        default:
            m.World().RunFor(arg % 20);
            break;
        }
        CheckInvariants(m);
    }
    // The effects this input recorded are freed within it: libFuzzer scans the whole heap for leaks after
    // any input that leaves more allocations than it found, which cost more than the input itself.
    ClearTimeline(f);
    return 0;
}
