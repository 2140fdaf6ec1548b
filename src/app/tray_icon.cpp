// The tray icon, its menu and the two tray commands.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "app/monitor_window.h"
#include "notify/module_path.h"
#include "notify/strings_file.h"
#include "notify/text_field.h"

namespace {

constexpr os::DWORD kExitDelay = 1000;

} // namespace

os::BOOL CTovikMon::AddTrayIcon() {
    // Wanted even when the shell refuses it now: a shell that starts later announces itself.
    TrayIconWanted = true;
    TrayIconData = {};
    TrayIconData.cbSize = os::shell().NotifyIconDataSize();
    TrayIconData.hWnd = m_hWnd;
    TrayIconData.uID = app::kTrayIconId;
    TrayIconData.uFlags = os::NIF_MESSAGE | os::NIF_ICON | os::NIF_TIP;
    TrayIconData.uCallbackMessage = app::MSG_TRAY_NOTIFY;
    TrayIconData.hIcon = os::menus().LoadIconW(os::menus().GetModuleHandleW(nullptr), app::IDI_TOVIKMON);
    notify::CopyTextField(TrayIconData.szTip,
                          notify::LookupString(state_.StringsFilePath, u"TRAYICON", u"NAME"));
    return os::shell().Shell_NotifyIconW(os::NIM_ADD, &TrayIconData);
}

os::BOOL CTovikMon::RemoveTrayIcon() {
    TrayIconWanted = false;
    os::NOTIFYICONDATAW icon{};
    icon.cbSize = os::shell().NotifyIconDataSize();
    icon.hWnd = m_hWnd;
    icon.uID = app::kTrayIconId;
    return os::shell().Shell_NotifyIconW(os::NIM_DELETE, &icon);
}

os::LRESULT CTovikMon::OnTrayNotify(os::WPARAM, os::LPARAM lParam) {
    const auto mouseMessage = static_cast<os::UINT>(lParam);
    if (mouseMessage == os::WM_LBUTTONDBLCLK) {
        OnConfigCommand(0, 0);
        return 0;
    }
    if (mouseMessage != os::WM_RBUTTONDOWN) {
        return 0;
    }

    // A pop-up menu of a window that is not in the foreground does not close when the user clicks
    // elsewhere; the WM_NULL after it lets a second right click open the menu at once.
    os::HWND popup = os::windows().GetLastActivePopup(m_hWnd);
    os::windows().SetForegroundWindow(popup != nullptr ? popup : m_hWnd);

    os::HMENU menu = os::menus().CreatePopupMenu();
    if (menu == nullptr) {
        return 0;
    }
    const std::u16string configText = notify::LookupString(state_.StringsFilePath, u"TRAYICON", u"CONFIG");
    const std::u16string exitText = notify::LookupString(state_.StringsFilePath, u"TRAYICON", u"EXIT");
    os::menus().AppendMenuW(menu, os::MF_STRING, app::ID_TRAY_CONFIG, configText.c_str());
    os::menus().AppendMenuW(menu, os::MF_SEPARATOR, 0, nullptr);
    os::menus().AppendMenuW(menu, os::MF_STRING, app::ID_TRAY_EXIT, exitText.c_str());

    os::POINT cursor{};
    os::menus().GetCursorPos(&cursor);
    os::menus().TrackPopupMenu(menu, 0, cursor.x, cursor.y, 0, m_hWnd, nullptr);
    PostMessage(os::WM_NULL, 0, 0);
    os::menus().DestroyMenu(menu);
    return 0;
}

os::LRESULT CTovikMon::OnConfigCommand(os::WPARAM, os::LPARAM) {
    // Nothing without the executable's whole path: a relative start would run whatever the working
    // folder holds.
    const std::string path = notify::ModuleSiblingPathA("Pravuleno", "exe");
    if (path.empty()) {
        return 0;
    }
    // Quoted: unquoted, a blank in the folder ("C:\Program Files\...") makes Windows try
    // "C:\Program.exe" first.
    const std::string commandLine = "\"" + path + "\"";
    os::processes().WinExec(commandLine.c_str(), os::SW_SHOWNORMAL);
    return 0;
}

os::LRESULT CTovikMon::OnExitCommand(os::WPARAM, os::LPARAM) {
    os::kernel().Sleep(kExitDelay);
    DestroyWindow();
    return 0;
}
