// Automatic switching's two triggers: timer 500, every 2000 ms, and a hook on foreground changes that
// runs the same check as soon as another window comes to the front.
#include <utility>
#include <vector>

#include "app/messages.h"
#include "app/monitor_window.h"

namespace {

// Out-of-context hooks run on the thread that set them, and their procedure gets no context but the
// hook: this table leads it to the monitor window. Hooks are set and ended on that thread only.
std::vector<std::pair<os::HWINEVENTHOOK, os::HWND>>& HookWindows() {
    static std::vector<std::pair<os::HWINEVENTHOOK, os::HWND>> table;
    return table;
}

// Posted rather than checked here: the hook can run inside any wait of the window thread that
// handles messages, and a switch must not start in the middle of another handler's work.
void OnForegroundEvent(os::HWINEVENTHOOK hook, os::DWORD event, os::HWND, os::LONG, os::LONG, os::DWORD,
                       os::DWORD) {
    if (event != os::EVENT_SYSTEM_FOREGROUND) {
        return;
    }
    for (const auto& [owner, window] : HookWindows()) {
        if (owner == hook) {
            os::windows().PostMessageW(window, app::MSG_FOREGROUND_CHANGED, 0, 0);
            return;
        }
    }
}

} // namespace

void CTovikMon::StartAutoSwitch() {
    SetTimer(app::TIMER_AUTO_SWITCH, app::kAutoSwitchPeriod, nullptr);
    if (ForegroundHook != nullptr) {
        return;
    }
    // Without the hook (an older system), the timer alone keeps automatic switching going.
    ForegroundHook =
        os::windows().SetWinEventHook(os::EVENT_SYSTEM_FOREGROUND, os::EVENT_SYSTEM_FOREGROUND, nullptr,
                                      OnForegroundEvent, 0, 0, os::WINEVENT_OUTOFCONTEXT);
    if (ForegroundHook != nullptr) {
        auto& table = HookWindows();
        // A handle given again belongs to the new hook.
        std::erase_if(table, [&](const auto& entry) { return entry.first == ForegroundHook; });
        table.emplace_back(ForegroundHook, m_hWnd);
    }
}

void CTovikMon::StopAutoSwitch() {
    KillTimer(app::TIMER_AUTO_SWITCH);
    EndForegroundHook();
}

void CTovikMon::EndForegroundHook() {
    if (ForegroundHook == nullptr) {
        return;
    }
    os::windows().UnhookWinEvent(ForegroundHook);
    std::erase_if(HookWindows(), [&](const auto& entry) { return entry.first == ForegroundHook; });
    ForegroundHook = nullptr;
}

os::LRESULT CTovikMon::OnForegroundChanged(os::WPARAM, os::LPARAM) {
    // A change noticed before automatic switching stopped switches nothing.
    if (ForegroundHook != nullptr) {
        AutoSwitchTick();
    }
    return 0;
}
