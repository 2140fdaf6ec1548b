// The subcommands of tovikmon-sim. A subcommand lives in its own file and registers itself:
//
//     static const bool registered = simtool::RegisterCommand({"run", "run SCRIPT  ...", &RunCommand});
//
// main.cpp dispatches on the first argument; it needs no change when a subcommand is added.
#pragma once

#include <string>
#include <vector>

namespace simtool {

// Receives the arguments after the subcommand's name. Returns the exit code; 2 means bad arguments.
using CommandFunction = int (*)(const std::vector<std::string>& args);

struct Command {
    const char* name;
    const char* usage; // the arguments, as shown by the usage text
    CommandFunction run;
};

bool RegisterCommand(const Command& command);
const std::vector<Command>& Commands();

// Prints the usage text to standard error and returns 2.
int Usage();

constexpr int kExitBadArguments = 2;

} // namespace simtool
