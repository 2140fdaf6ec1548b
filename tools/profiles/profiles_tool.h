// tovikmon-profiles: export, check, import and show the profiles file. The commands run on whatever the
// platform gives them, so the native build and its tests drive the same code as the Windows program.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/os.h"

namespace profiletext {

constexpr int kExitDone = 0;
constexpr int kExitProblems = 1;
constexpr int kExitUsage = 2;

struct ToolPlatform {
    // The current user's registry; null where there is none (the native build).
    os::RegistryPort* registry = nullptr;
    // Posts the configuration program's reload message to a running monitor; false when none runs.
    std::function<bool()> askMonitorToReload;
    // Whether a launch path exists; null where paths cannot be looked at.
    std::function<bool(const std::u16string&)> pathExists;
};

// args: the arguments after the program's name. Texts go to out, problems to err.
int RunProfilesTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const ToolPlatform& platform);

} // namespace profiletext
