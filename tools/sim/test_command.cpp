// tovikmon-sim test SCENARIO...: runs scenario files and checks what they expect.
#include <iostream>

#include "commands.h"
#include "scenario_run.h"

namespace simtool {

namespace {

int TestCommand(const std::vector<std::string>& args) {
    if (args.empty()) {
        return Usage();
    }
    for (const std::string& arg : args) {
        if (arg.starts_with("--")) {
            return Usage();
        }
    }
    return scenario::TestScenarioFiles(args, std::cout, std::cerr);
}

[[maybe_unused]] const bool registered = RegisterCommand(
    {"test",
     "SCENARIO...  run scenarios and check their expectations (exit 0 all hold, 1 one fails, 2 error)",
     &TestCommand});

} // namespace

} // namespace simtool
