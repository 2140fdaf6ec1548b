#include <algorithm>
#include <cstddef>
#include <string>

#include "notify/module_path.h"
#include "notify/osd_request.h"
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

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Copies at most capacity - 1 units of text into a zeroed field and terminates it. The text ends at
// its first NUL, as the receiver reads it; a cut never leaves half of a surrogate pair behind.
template <std::size_t capacity> void CopyField(char16_t (&field)[capacity], const std::u16string& text) {
    std::fill(std::begin(field), std::end(field), u'\0');
    std::size_t length = std::min(text.find(u'\0'), text.size());
    if (length > capacity - 1) {
        length = capacity - 1;
        if (IsHighSurrogate(text[length - 1]) && IsLowSurrogate(text[length])) {
            --length;
        }
    }
    std::copy_n(text.data(), length, field);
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
    CopyField(request.Text, text);
    request.Reserved1 = 0;
    request.DisplayTime = kDisplayTime;
    request.Reserved2 = 0;
    request.TextColor = kTextColor;
    request.FontSize = kFontSize;
    CopyField(request.FontFace, kFontFace);

    os::diagnostics().OutputDebugStringW((std::u16string(request.Text) + u"\n").c_str());

    os::COPYDATASTRUCT copyData{};
    copyData.dwData = 0;
    copyData.cbData = sizeof(OsdRequest);
    copyData.lpData = &request;
    os::windows().SendMessageW(window, os::WM_COPYDATA, 0, reinterpret_cast<os::LPARAM>(&copyData));
}

} // namespace notify
