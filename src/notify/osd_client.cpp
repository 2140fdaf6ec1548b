#include <algorithm>
#include <cstddef>
#include <string>

#include "notify/module_path.h"
#include "notify/osd_request.h"
#include "notify/text_field.h"
#include "platform/os.h"

namespace notify {

namespace {

constexpr int kLaunchAttempts = 5;
constexpr os::DWORD kLaunchWait = 500;
constexpr os::DWORD kModulePathUnits = 260;

constexpr std::uint32_t kDisplayTime = 3000;
constexpr std::uint32_t kTextColor = 0x00FFA000;
constexpr std::uint32_t kFontSize = 30;
constexpr char16_t kFontFace[] = u"Arial";

// The longest the monitor's thread, which also handles the keyboard, waits for the OSD program to take a
// notice. A program that hangs with its window up (a queue it never reads, a handler that never returns)
// would otherwise hold the monitor for good: no upload, no save, no button handled.
constexpr os::UINT kNoticeSendTimeout = 1000;

// The running executable's full path; empty when the platform cannot give it whole (a truncated path
// names another file, and starting "OSD.exe" relative to the working folder could start anything).
std::u16string ModulePath() {
    char16_t buffer[kModulePathUnits] = {};
    const os::DWORD length = os::processes().GetModuleFileNameW(nullptr, buffer, kModulePathUnits);
    if (length == 0 || length >= kModulePathUnits) {
        return {};
    }
    return std::u16string(buffer, length);
}

os::HWND FindOsdWindow() {
    return os::windows().FindWindowW(nullptr, kOsdWindowTitle);
}

// Starts the OSD program from the monitor's folder and gives it time to show its window.
os::HWND LaunchOsdProgram() {
    os::HWND window = nullptr;
    for (int attempt = 0; attempt < kLaunchAttempts && window == nullptr; ++attempt) {
        const std::u16string modulePath = ModulePath();
        if (modulePath.empty()) {
            return nullptr;
        }
        const std::u16string osdPath = SiblingPath(modulePath, u"OSD", u"exe");
        os::shell().ShellExecuteW(nullptr, u"open", osdPath.c_str(), nullptr, nullptr, os::SW_SHOW);
        os::diagnostics().OutputDebugStringW((modulePath + u"\n").c_str());
        os::kernel().Sleep(kLaunchWait);
        window = FindOsdWindow();
    }
    return window;
}

} // namespace

void ShowOsdNotice(const std::u16string& text) {
    os::HWND window = FindOsdWindow();
    if (window == nullptr) {
        window = LaunchOsdProgram();
    }
    if (window == nullptr) {
        return;
    }

    OsdRequest request{};
    CopyTextField(request.Text, text);
    request.Reserved1 = 0;
    request.DisplayTime = kDisplayTime;
    request.Reserved2 = 0;
    request.TextColor = kTextColor;
    request.FontSize = kFontSize;
    CopyTextField(request.FontFace, kFontFace);

    os::diagnostics().OutputDebugStringW((std::u16string(request.Text) + u"\n").c_str());

    os::COPYDATASTRUCT copyData{};
    copyData.dwData = 0;
    copyData.cbData = sizeof(OsdRequest);
    copyData.lpData = &request;
    // SMTO_ABORTIFHUNG: no wait at all for a window Windows already considers hung; SMTO_BLOCK: nothing
    // else is dispatched to the monitor in the middle of a switch while it waits. A notice not taken in
    // time is dropped, as when the program is missing.
    os::ULONG_PTR reply = 0;
    os::windows().SendMessageTimeoutW(window, os::WM_COPYDATA, 0, reinterpret_cast<os::LPARAM>(&copyData),
                                      os::SMTO_ABORTIFHUNG | os::SMTO_BLOCK, kNoticeSendTimeout, &reply);
}

} // namespace notify
