// tovikmon-sim: the command-line front of the simulated Windows.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"

namespace simtool {

namespace {
// A static inside the function is built on its first use, so a registration that runs while
// another file's globals are being initialized finds the list ready, whatever the link order.
std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}
} // namespace

// The result is constant; it lets a namespace-scope bool take the call as its initializer, which
// runs it before main.
bool RegisterCommand(const Command& command) {
    Registry().push_back(command);
    return true;
}

const std::vector<Command>& Commands() {
    return Registry();
}

int Usage() {
    std::fprintf(stderr, "usage:\n");
    for (const Command& command : Commands())
        std::fprintf(stderr, "  tovikmon-sim %s %s\n", command.name, command.usage);
    return kExitBadArguments;
}

} // namespace simtool

int main(int argc, char** argv) {
    if (argc < 2)
        return simtool::Usage();
    for (const simtool::Command& command : simtool::Commands()) {
        // The first two arguments are dropped, so a command sees only its own words.
        if (std::strcmp(command.name, argv[1]) == 0)
            return command.run(std::vector<std::string>(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "tovikmon-sim: unknown subcommand '%s'\n", argv[1]);
    return simtool::Usage();
}
