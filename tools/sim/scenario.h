// The scenario language of `tovikmon-sim run`: a line-oriented description of a machine (settings,
// Strings.xml, Windows version, which other programs exist) and of what happens on it, step by step
// on the virtual clock. docs/sim.md describes every command.
//
// Parsing checks everything that can be checked without running: command names, the number and form
// of the arguments, that setup comes before `start`, that steps come after it, and that time never
// runs backwards. Every error carries the line it was found on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expectations.h"

namespace scenario {

using Millis = std::int64_t;

enum class OsdMode { Missing, Present, Slow, Silent, Hung };

// What happens at the time of a step.
enum class StepKind {
    Press,        // number = button
    Release,      // number = button
    Hold,         // number = button, duration = how long before the release
    Code,         // number = raw driver event code
    Unplug,       // the driver reports the keyboard gone
    Replug,       // the driver reports it back
    DriverLoad,   // the driver itself is loaded (opens succeed)
    DriverUnload, // and unloaded (open handles die, opens are refused)
    DeviceChange, // WM_DEVICECHANGE broadcast
    HotKey,       // the switch hot key
    Foreground,   // text = an `app` or `window` name, or "desktop"
    Session,      // number = the WTS_* event
    ConfigHello,  // the configuration program announces a window: argument (none: its own)
    ConfigReload, // the configuration program asks for a reload of the settings
    Tray,         // number = the mouse message of the click
    Menu,         // number = the command the next tray menu chooses (0: dismissed)
    Registry,     // text = a settings file imported now (the configuration program saved)
    Strings,      // text = the new Strings.xml source; empty: the file is removed
    RegistryDeny, // text = a key that can be neither opened nor created from now on
    WindowOpen,   // text = a `window` name: its program starts and shows it
    WindowClose,  // text = a `window` name: its program ends
    Send,         // number = message, argument = wParam, lParam; sent to the monitor
    Post,         // the same, posted
    Start,        // a monitor process starts (a second instance while one runs)
    Exit,         // the running monitor is shut down and its process ends
    Restart,      // Exit, then Start
    Semaphore,    // number = 1: the driver refuses the monitor's semaphore from now on; 0: accepts it
    Windows,      // number = major * 256 + minor: the version GetVersionExW reports from now on
};

// A message argument: a number, a window of the scenario by name, or the configuration program's.
struct Argument {
    enum class Kind { Number, Window, Config } kind = Argument::Kind::Number;
    std::int64_t number = 0;
    std::string window;
};

struct Step {
    StepKind kind = StepKind::Code;
    std::int64_t number = 0;
    Millis duration = 0;
    std::string text;
    Argument wParam;
    Argument lParam;
};

// A window of another program: the foreground application with its title and style, a media player,
// a dialog box. `closed`: declared, but its program does not run at start.
struct WindowSpec {
    std::string name; // the scenario's own name for it
    std::string title;
    std::string className;
    std::string process;              // the executable file name of its process
    std::uint32_t style = 0x00CF0000; // WS_OVERLAPPEDWINDOW
    bool hung = false;
    bool open = true;
};

enum class StatementKind {
    Registry,     // text = .reg file (relative to the scenario's folder)
    Strings,      // text = Strings.xml source file
    Windows,      // major, minor
    Keyboard,     // flag = present
    Osd,          // osd mode, duration = window delay for Slow
    Config,       // flag = present
    App,          // text = executable name
    Window,       // window
    RegistryDeny, // text = a key that can be neither opened nor created
    Semaphore,    // flag = the driver refuses the monitor's semaphore
    Start,
    Run,    // time = absolute end
    At,     // time = absolute, step
    Expect, // expectation, checked against the timeline after the run
};

struct Statement {
    int line = 0;
    StatementKind kind = StatementKind::Start;
    std::string text;
    bool flag = false;
    OsdMode osd = OsdMode::Missing;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    Millis duration = 0;
    Millis time = 0;
    Step step;
    WindowSpec window;
    Expectation expectation;
};

struct Scenario {
    std::vector<Statement> statements;
    // The time the last `run` ends at; the run's end.
    Millis end = 0;
    // Whether an expectation looks at the monitor's timers (then the run records them).
    bool expectsTimers = false;
};

struct Error {
    int line = 0; // 0: the scenario as a whole
    std::string message;
    // "line N: message" or the message alone.
    std::string ToString() const;
};

// Parses a scenario. On failure returns nothing and fills error with the first problem.
std::optional<Scenario> Parse(std::string_view text, Error* error);

} // namespace scenario
