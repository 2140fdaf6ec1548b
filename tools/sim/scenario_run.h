// Runs a scenario (scenario.h) on a fresh simulated Windows with the monitor on it, and prints the
// timeline. The command `tovikmon-sim run` is a thin front of RunScenarioFile; tests call it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/sim/sim_world.h"
#include "scenario.h"

namespace scenario {

// Runs a parsed scenario. Relative file names are taken from baseFolder. The monitor is shut down
// at the end (its window destroyed, ExitInstance), and the effects of that shutdown are part of the
// timeline. False, with error filled, when a line cannot be carried out (a file that cannot be read,
// a button without a code in the keyboard edition of the loaded settings ...).
// recordTimers: the monitor's SetTimer and KillTimer calls are effects too.
bool Execute(const Scenario& scenario, const std::filesystem::path& baseFolder,
             std::vector<sim::Effect>* effects, Error* error, bool recordTimers = false);

// The text of an OSD notice: the first field of the 1044-byte record, UTF-16 up to its NUL, as UTF-8.
std::string NoticeText(const std::vector<std::uint8_t>& bytes);

// count bytes of a payload from offset from as lower-case hex (fewer where the payload ends).
std::string HexOf(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t count);

// One effect as a line of text: the time, the kind, a decoded summary where one is cheap (key names,
// message names, the text of an OSD notice) and every field; long byte payloads are abbreviated.
// Without bytes, payloads are left out.
std::string EffectText(const sim::Effect& effect, bool bytes = true);

// The timeline as lines of text, one per effect, except that a run of registry writes at one moment
// (the monitor saves its whole table of settings at once: thousands of values) is one line that
// counts them and names the key they lie under.
std::vector<std::string> TimelineText(const std::vector<sim::Effect>& effects, bool bytes = true);

// One effect as a JSON object on one line: "t" (ms), "kind", every field as a string, and "bytes" as
// lower-case hex when the effect carries a payload.
std::string EffectJson(const sim::Effect& effect, bool bytes = true);

// Reads, parses and runs the scenario file, writes one line per effect to out (JSON Lines with json)
// and problems to err. Returns the exit code: 0, or 2 for an unreadable or wrong scenario.
int RunScenarioFile(const std::string& path, bool json, std::ostream& out, std::ostream& err);

struct RunOptions {
    bool json = false;   // JSON Lines instead of the text timeline
    bool timers = false; // the monitor's timer calls too
    bool bytes = true;   // payload bytes (a settings save carries megabytes of them)
};
int RunScenarioFile(const std::string& path, const RunOptions& options, std::ostream& out, std::ostream& err);

// Runs each scenario file and checks its expectations against its timeline. Every expectation that
// fails is written to out with the file, its line and the effects that came closest; then the line
// "N passed, N failed". Returns 0 when every expectation holds, 1 when one fails, 2 when a file cannot
// be read, parsed or run (the other files are still tested).
int TestScenarioFiles(const std::vector<std::string>& paths, std::ostream& out, std::ostream& err);

} // namespace scenario
