/*
 * Shows a notice by sending one fixed-size record to the window of the OSD program. The window is
 * searched first, and the program is started only when the search fails. The record is filled
 * after a window is found, so without one the text is dropped before anything is built.
 */
#include <algorithm>
#include <cstddef>
#include <string>

#include "notify/module_path.h"
#include "notify/osd_request.h"
#include "notify/peer_message.h"
#include "notify/text_field.h"
#include "platform/os.h"

namespace notify {

namespace {

// Up to five starts, each followed by a 500 ms sleep on the calling thread, so a notice can hold
// its caller for about 2.5 seconds before the send.
constexpr int kLaunchAttempts = 5;
constexpr os::DWORD kLaunchWait = 500;

constexpr std::uint32_t kDisplayTime = 3000;
constexpr std::uint32_t kTextColor = 0x00FFA000;
constexpr std::uint32_t kFontSize = 30;
constexpr char16_t kFontFace[] = u"Arial";

os::HWND FindOsdWindow() {
    // The null class name makes the title alone decide the match.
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
        // The window search, not the result of the start, decides whether another attempt follows.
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
    // The whole record goes out however short the text is: 512 + 5 * 4 + 512 = 1044 bytes.
    copyData.cbData = sizeof(OsdRequest);
    copyData.lpData = &request;
    // A notice not taken in time is dropped, as when the program is missing.
    SendToPeer(window, os::WM_COPYDATA, 0, reinterpret_cast<os::LPARAM>(&copyData));
}

} // namespace notify
