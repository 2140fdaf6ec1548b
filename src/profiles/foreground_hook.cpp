// Automatic switching's two triggers: timer 500, every 2000 ms, and hooks on foreground changes that run
// the same check as soon as another window comes to the front.
#include <vector>

#include "app/messages.h"
#include "app/monitor_window.h"

namespace {

// Out-of-context hooks run on the thread that set them, and their procedure gets no context but the
// hook: this table leads it to the monitor window. Hooks are set and ended on that thread only.
struct HookOwner {
    os::HWINEVENTHOOK hook;
    os::HWND window;
};

std::vector<HookOwner>& HookOwners() {
    static std::vector<HookOwner> owners;
    return owners;
}

// The foreground window when a change was last passed on, shared by both hooks of the thread.
os::HWND lastForeground = nullptr;

// A foreground change arrives as EVENT_SYSTEM_FOREGROUND. Wine 8.0 raises none; it reports the focus
// (EVENT_OBJECT_FOCUS) only when it moves from one window of a thread to another of the same thread, so a
// program that comes to the front from another program's window is seen at the next tick, and the focus
// event catches it up early once that program brings another of its windows to the front. Focus moves
// within a window are far more frequent and pass on nothing, as the foreground window stays. The check
// is posted rather than run here: the hook can run inside any wait of the window thread that handles
// messages, and a switch must not start in the middle of another handler's work.
void OnForegroundEvent(os::HWINEVENTHOOK hook, os::DWORD event, os::HWND hwnd, os::LONG, os::LONG, os::DWORD,
                       os::DWORD) {
    os::HWND foreground = hwnd;
    if (event == os::EVENT_OBJECT_FOCUS) {
        foreground = os::windows().GetForegroundWindow();
        if (foreground == lastForeground) {
            return;
        }
    } else if (event != os::EVENT_SYSTEM_FOREGROUND) {
        return;
    }
    for (const HookOwner& owner : HookOwners()) {
        if (owner.hook == hook) {
            lastForeground = foreground;
            os::windows().PostMessageW(owner.window, app::MSG_FOREGROUND_CHANGED, 0, 0);
            return;
        }
    }
}

os::HWINEVENTHOOK HookEvent(os::DWORD event, os::HWND window) {
    const os::HWINEVENTHOOK hook = os::windows().SetWinEventHook(event, event, nullptr, OnForegroundEvent, 0,
                                                                 0, os::WINEVENT_OUTOFCONTEXT);
    if (hook != nullptr) {
        auto& owners = HookOwners();
        // A handle given again belongs to the new hook.
        std::erase_if(owners, [&](const HookOwner& owner) { return owner.hook == hook; });
        owners.push_back({hook, window});
    }
    return hook;
}

void Unhook(os::HWINEVENTHOOK& hook) {
    if (hook == nullptr) {
        return;
    }
    os::windows().UnhookWinEvent(hook);
    std::erase_if(HookOwners(), [&](const HookOwner& owner) { return owner.hook == hook; });
    hook = nullptr;
}

} // namespace

void CTovikMon::StartAutoSwitch() {
    SetTimer(app::TIMER_AUTO_SWITCH, app::kAutoSwitchPeriod, nullptr);
    // Without the hooks (an older system), the timer alone keeps automatic switching going.
    if (ForegroundHook == nullptr) {
        ForegroundHook = HookEvent(os::EVENT_SYSTEM_FOREGROUND, m_hWnd);
    }
    if (FocusHook == nullptr) {
        FocusHook = HookEvent(os::EVENT_OBJECT_FOCUS, m_hWnd);
    }
    lastForeground = os::windows().GetForegroundWindow();
}

void CTovikMon::StopAutoSwitch() {
    KillTimer(app::TIMER_AUTO_SWITCH);
    EndForegroundHooks();
}

void CTovikMon::EndForegroundHooks() {
    Unhook(ForegroundHook);
    Unhook(FocusHook);
}

os::LRESULT CTovikMon::OnForegroundChanged(os::WPARAM, os::LPARAM) {
    // A change noticed before automatic switching stopped switches nothing.
    if (ForegroundHook != nullptr || FocusHook != nullptr) {
        AutoSwitchTick();
    }
    return 0;
}
