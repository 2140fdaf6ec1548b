// tovikmon-sim run [--json] [--timers] [--no-bytes] SCENARIO: the monitor on the simulated Windows, driven
// by a scenario file.
#include <iostream>

#include "commands.h"
#include "scenario_run.h"

namespace simtool {

namespace {

int RunCommand(const std::vector<std::string>& args) {
    scenario::RunOptions options;
    std::string path;
    for (const std::string& arg : args) {
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--timers") {
            options.timers = true;
        } else if (arg == "--no-bytes") {
            options.bytes = false;
        } else if (path.empty() && !arg.starts_with("--")) {
            path = arg;
        } else {
            return Usage();
        }
    }
    if (path.empty()) {
        return Usage();
    }
    return scenario::RunScenarioFile(path, options, std::cout, std::cerr);
}

[[maybe_unused]] const bool registered = RegisterCommand(
    {"run",
     "[--json] [--timers] [--no-bytes] SCENARIO  run the monitor through a scenario, print the timeline",
     &RunCommand});

} // namespace

} // namespace simtool
