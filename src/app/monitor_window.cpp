/*
 * Ties the driver channel, the tray icon and the session notices to the life of the monitor
 * window. OnCreate starts them and OnDestroy ends them; in between, the message map picks the
 * handler, and what the map lacks ends in DefWindowProc. Session changes close and reopen the
 * device, while timer ticks replay the stored macro, repeat a volume key or run the automatic
 * switch. The handlers share state_ and the window's members without a lock, so they must stay on
 * the window's thread.
 */
#include "app/monitor_window.h"

#include <array>

#include "device/driver_contract.h"
#include "notify/osd_request.h"
#include "notify/peer_message.h"
#include "notify/strings_file.h"

CTovikMon::CTovikMon(app::SystemState& state) : state_(state) {}

std::span<const MessageMapEntry> CTovikMon::GetMessageMap() const {
    using T = CTovikMon;
    // Static because the returned span points into it. The size must follow the list: a larger
    // number would leave empty entries at the end.
    static constexpr std::array<MessageMapEntry, 12> kMessageMap = {
        OnMessage<T, &T::OnCreate>(os::WM_CREATE),
        OnMessage<T, &T::LoadSettings>(app::MSG_RELOAD_SETTINGS),
        OnMessage<T, &T::OnButtonEvent>(app::MSG_BUTTON_EVENT),
        OnMessage<T, &T::OnTrayNotify>(app::MSG_TRAY_NOTIFY),
        OnMessage<T, &T::OnOutsideQuery>(app::MSG_OUTSIDE_QUERY),
        OnMessage<T, &T::OnConfigCommand>(os::WM_COMMAND, app::ID_TRAY_CONFIG),
        OnMessage<T, &T::OnExitCommand>(os::WM_COMMAND, app::ID_TRAY_EXIT),
        OnMessage<T, &T::OnDestroy>(os::WM_DESTROY),
        OnMessage<T, &T::OnSessionChange>(os::WM_WTSSESSION_CHANGE),
        OnMessage<T, &T::OnTimer>(os::WM_TIMER),
        OnMessage<T, &T::OnHotKey>(os::WM_HOTKEY),
        OnMessage<T, &T::OnForegroundChanged>(app::MSG_FOREGROUND_CHANGED),
    };
    return kMessageMap;
}

// The shell's message gets its number at run time, so it cannot stand in the constexpr map. Until
// OnCreate registers it the member is 0, the value of WM_NULL, hence the test against 0.
os::LRESULT CTovikMon::DefWindowProc(os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
    if (message == app::MSG_CONFIG_HELLO) {
        ConfigWindow = reinterpret_cast<os::HWND>(wParam);
        if (ConfigWindow != nullptr) {
            // Sent, not posted: the configuration program has its answer before its own send returns. A
            // program that announced itself and then hung gets no answer after the time-out.
            notify::SendToPeer(ConfigWindow, app::MSG_CONFIG_STATUS,
                               static_cast<os::WPARAM>(static_cast<std::intptr_t>(ConfigStatus)), 0);
        }
    } else if (TaskbarCreatedMessage != 0 && message == TaskbarCreatedMessage && TrayIconWanted) {
        // The shell started again (Explorer restarted) with an empty tray.
        AddTrayIcon();
    }
    return CWnd::DefWindowProc(message, wParam, lParam);
}

os::LRESULT CTovikMon::OnCreate(os::WPARAM, os::LPARAM) {
    // Returning -1 makes Windows abandon the creation, so nothing is started before this check.
    if (Default() == -1) {
        return -1;
    }
    TaskbarCreatedMessage = os::windows().RegisterWindowMessageW(u"TaskbarCreated");
    state_.StringsFilePath = notify::BuildStringsFilePath();
    // Start must precede Open: it creates the lock without which Open returns false, and the
    // semaphore that Open hands to the driver. The strings path is set earlier still, as
    // AddTrayIcon looks up its tip there.
    state_.Driver.Start(this);
    // A missing device does not fail the creation: Open keeps the path, and a later device change
    // tries it again.
    if (state_.Driver.Open(driver::kDevicePath)) {
        AddTrayIcon();
    }
    LoadSettings(0, 0);
    os::sessions().WTSRegisterSessionNotification(m_hWnd, os::NOTIFY_FOR_THIS_SESSION);
    StartAutoSwitch();
    return 0;
}

namespace {

// Posts WM_CLOSE to the configuration program's window, found by the title the strings file gives.
void CloseConfigurationProgramByTitle(const app::SystemState& state) {
    const std::u16string title = notify::LookupString(state.StringsFilePath, u"MAIN", u"NAME");
    // An empty title would match some untitled window of another program and close it.
    if (title.empty()) {
        return;
    }
    if (os::HWND window = os::windows().FindWindowW(nullptr, title.c_str())) {
        os::windows().PostMessageW(window, os::WM_CLOSE, 0, 0);
    }
}

} // namespace

os::LRESULT CTovikMon::OnDestroy(os::WPARAM, os::LPARAM) {
    Default();
    if (ConfigWindow != nullptr) {
        os::windows().PostMessageW(ConfigWindow, os::WM_CLOSE, 0, 0);
    }
    if (os::HWND osd = os::windows().FindWindowW(nullptr, notify::kOsdWindowTitle)) {
        os::windows().PostMessageW(osd, os::WM_CLOSE, 0, 0);
    }
    // Also reaches a configuration program that never announced its window.
    CloseConfigurationProgramByTitle(state_);
    // Close sends the stop request while the device handle is open; Shutdown then wakes the reader
    // thread, which sees the stop flag and ends.
    state_.Driver.Close();
    state_.Driver.Shutdown();
    state_.Driver.DestroyWindow();
    os::sessions().WTSUnRegisterSessionNotification(m_hWnd);
    RemoveTrayIcon();
    EndForegroundHooks();
    return 0;
}

os::LRESULT CTovikMon::OnOutsideQuery(os::WPARAM, os::LPARAM) {
    return 0;
}

os::LRESULT CTovikMon::OnSessionChange(os::WPARAM wParam, os::LPARAM) {
    CUSBDriver& channel = state_.Driver;
    if (OsGeneration() >= 5) {
        if (wParam == os::WTS_CONSOLE_DISCONNECT || wParam == os::WTS_SESSION_LOCK) {
            // Keeps OnDeviceChange from reopening the device while the session is away.
            channel.SetSuspended(true);
            channel.Close();
            // A closed device reports no release of a button held now.
            StopHeldRepeats();
        } else if (wParam == os::WTS_CONSOLE_CONNECT || wParam == os::WTS_SESSION_UNLOCK) {
            // Cleared even if the open below fails, so that the next device change may retry.
            channel.SetSuspended(false);
            channel.Open(driver::kDevicePath);
        }
    } else if (wParam == os::WTS_CONSOLE_CONNECT) {
        channel.SetSuspended(false);
        channel.Open(driver::kDevicePath);
    } else if (wParam == os::WTS_CONSOLE_DISCONNECT) {
        channel.Close();
        StopHeldRepeats();
    }
    return Default();
}

os::LRESULT CTovikMon::OnTimer(os::WPARAM wParam, os::LPARAM) {
    switch (wParam) {
    case app::TIMER_AUTO_SWITCH:
        AutoSwitchTick();
        break;
    case app::TIMER_MACRO_HOLD:
    case app::TIMER_MACRO_TOGGLE:
        // Both macro timers replay the same StoredMacro, so there is room for one repeating macro
        // at a time.
        PlayMacro(StoredMacro);
        break;
    case app::TIMER_VOLUME_DOWN_REPEAT:
    case app::TIMER_VOLUME_UP_REPEAT:
        OnKeyRepeatTimer(wParam);
        break;
    default:
        break;
    }
    return Default();
}

int OsGeneration() {
    os::OSVERSIONINFOW info{};
    // GetVersionExW fails without the size; the zeroed structure then yields class 0, which
    // OnSessionChange treats like the systems before Vista.
    info.dwOSVersionInfoSize = sizeof(info);
    os::processes().GetVersionExW(&info);
    const os::DWORD major = info.dwMajorVersion;
    const os::DWORD minor = info.dwMinorVersion;
    if (info.dwPlatformId == os::VER_PLATFORM_WIN32_WINDOWS && major == 4) {
        // Windows 98 reports 4.10 and gives 1; Windows Me reports 4.90 and gives 2.
        return minor < 90 ? 1 : 2;
    }
    if (info.dwPlatformId != os::VER_PLATFORM_WIN32_NT) {
        return 0;
    }
    if (major == 5) {
        return minor == 0 ? 3 : 4;
    }
    if (major == 6 && minor == 0) {
        return 5;
    }
    if ((major == 6 && minor == 1) || (major > 6 && minor == 1)) {
        return 6;
    }
    // Version 6.2 gives 7, and so does 10.0 through the second half of the test.
    if ((major == 6 && minor >= 2) || major > 6) {
        return 7;
    }
    // Reached by NT versions below 5, such as 4.0.
    return 0;
}
