// tovikmon-sim run [--json] SCENARIO: the monitor on the simulated Windows, driven by a scenario file.
#include <iostream>

#include "commands.h"
#include "scenario_run.h"

namespace simtool {

namespace {

int RunCommand(const std::vector<std::string>& args) {
    bool json = false;
    std::string path;
    for (const std::string& arg : args) {
        if (arg == "--json") {
            json = true;
        } else if (path.empty() && !arg.starts_with("--")) {
            path = arg;
        } else {
            return Usage();
        }
    }
    if (path.empty()) {
        return Usage();
    }
    return scenario::RunScenarioFile(path, json, std::cout, std::cerr);
}

[[maybe_unused]] const bool registered = RegisterCommand(
    {"run", "[--json] SCENARIO  run the monitor through a scenario, print the timeline", &RunCommand});

} // namespace

} // namespace simtool
