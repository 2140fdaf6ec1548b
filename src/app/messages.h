// The monitor window's private messages, timers and fixed identifiers.
#pragma once

#include "platform/os_types.h"

namespace app {

constexpr os::UINT MSG_TRAY_NOTIFY = 1536;     // from the shell, for the tray icon
constexpr os::UINT MSG_RELOAD_SETTINGS = 1537; // both ways with the configuration program
constexpr os::UINT MSG_CONFIG_HELLO = 1538;    // the configuration program announces its window
constexpr os::UINT MSG_CONFIG_STATUS = 1539;   // the reply to MSG_CONFIG_HELLO
constexpr os::UINT MSG_BUTTON_EVENT = 2027;    // posted by the reader thread, wParam = event code
constexpr os::UINT MSG_OUTSIDE_QUERY = 1196;   // arrives from outside; answered with 0
// Posted by the monitor's own foreground hook; in the application's private range (WM_APP + 1), which
// no other program addresses to this window.
constexpr os::UINT MSG_FOREGROUND_CHANGED = 0x8001;

constexpr os::UINT_PTR TIMER_AUTO_SWITCH = 500;
constexpr os::UINT kAutoSwitchPeriod = 2000;
constexpr os::UINT_PTR TIMER_MACRO_HOLD = 1001;
constexpr os::UINT_PTR TIMER_MACRO_TOGGLE = 1002;
constexpr os::UINT_PTR TIMER_VOLUME_DOWN_REPEAT = 1003;
constexpr os::UINT_PTR TIMER_VOLUME_UP_REPEAT = 1004;
constexpr os::UINT kMacroTimerPeriod = 10;

constexpr os::UINT ID_TRAY_CONFIG = 0x6000;
constexpr os::UINT ID_TRAY_EXIT = 0x6001;
constexpr os::UINT kTrayIconId = 129;
constexpr int IDI_TOVIKMON = 129;

constexpr int kSwitchHotKeyId = 36873;

inline constexpr char16_t kMutexName[] = u"Norvane_M7QMon_MUTEX";
inline constexpr char16_t kMonitorWindowTitle[] = u"NorvanePresselM7QMon";
inline constexpr char16_t kDriverWindowTitle[] = u"UniversalMouseDriver";

} // namespace app
