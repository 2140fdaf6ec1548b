// tovikmon-profiles: the command line of the profiles file (profiles_tool.h). On Windows it works on the
// current user's registry and talks to a running monitor; the native build has .reg files only.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "profiles/reg_text.h"
#include "profiles_tool.h"

#ifdef _WIN32
#include "app/messages.h"
#include "platform/win32/win32_ports.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        args.push_back(profiles::Utf16ToUtf8(std::u16string(arg.begin(), arg.end())));
    }
    win32::InstallWin32Ports();
    profiletext::ToolPlatform platform;
    platform.registry = os::InstalledPorts().registry;
    platform.askMonitorToReload = [] {
        const os::HWND monitor = os::windows().FindWindowW(nullptr, app::kMonitorWindowTitle);
        return monitor != nullptr && os::windows().PostMessageW(monitor, app::MSG_RELOAD_SETTINGS, 0, 0) != 0;
    };
    platform.pathExists = [](const std::u16string& path) {
        std::error_code failed;
        return std::filesystem::exists(std::filesystem::path(path), failed);
    };
    return profiletext::RunProfilesTool(args, std::cout, std::cerr, platform);
}
#else
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return profiletext::RunProfilesTool(args, std::cout, std::cerr, profiletext::ToolPlatform{});
}
#endif
