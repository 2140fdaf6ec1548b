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

namespace scenario {

using Millis = std::int64_t;

enum class OsdMode { Missing, Present, Slow, Silent };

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
    Foreground,   // text = the application named by an `app` line
    Session,      // number = the WTS_* event
    ConfigHello,  // the configuration program announces its window
    ConfigReload, // the configuration program asks for a reload of the settings
    Tray,         // number = the mouse message of the click
    Menu,         // number = the command the next tray menu chooses (0: dismissed)
};

struct Step {
    StepKind kind = StepKind::Code;
    std::int64_t number = 0;
    Millis duration = 0;
    std::string text;
};

enum class StatementKind {
    Registry, // text = .reg file (relative to the scenario's folder)
    Profiles, // text = profiles file of tovikmon-profiles
    Strings,  // text = Strings.xml source file
    Windows,  // major, minor
    Keyboard, // flag = present
    Osd,      // osd mode, duration = window delay for Slow
    Config,   // flag = present
    App,      // text = executable name
    Start,
    Run, // time = absolute end
    At,  // time = absolute, step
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
};

struct Scenario {
    std::vector<Statement> statements;
    // The time the last `run` ends at; the run's end.
    Millis end = 0;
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
