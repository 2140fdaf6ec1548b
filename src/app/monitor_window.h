// The hidden monitor window around which the whole system runs: button events, timers, the tray icon's
// callback, tray commands, the switch hot key, session changes and the configuration program's messages
// all arrive here, on one thread.
#pragma once

#include <cstdint>
#include <string>

#include "actions/button_assignment.h"
#include "app/messages.h"
#include "app/system_state.h"
#include "platform/framework/cwnd.h"

class CTovikMon : public CWnd {
public:
    explicit CTovikMon(app::SystemState& state = app::SystemState::Static());

    // Messages without a handler, MSG_CONFIG_HELLO and the shell's "TaskbarCreated" among them.
    os::LRESULT DefWindowProc(os::UINT message, os::WPARAM wParam, os::LPARAM lParam) override;

    // Message handlers, in the order of the message map.
    os::LRESULT OnCreate(os::WPARAM wParam, os::LPARAM lParam);
    os::LRESULT LoadSettings(os::WPARAM wParam, os::LPARAM lParam);
    os::LRESULT OnButtonEvent(os::WPARAM wParam, os::LPARAM lParam);
    os::LRESULT OnTrayNotify(os::WPARAM wParam, os::LPARAM lParam);
    os::LRESULT OnOutsideQuery(os::WPARAM wParam, os::LPARAM lParam);
    os::LRESULT OnConfigCommand(os::WPARAM wParam, os::LPARAM lParam);
    os::LRESULT OnExitCommand(os::WPARAM wParam, os::LPARAM lParam);
    os::LRESULT OnDestroy(os::WPARAM wParam, os::LPARAM lParam);
    os::LRESULT OnSessionChange(os::WPARAM wParam, os::LPARAM lParam);
    os::LRESULT OnTimer(os::WPARAM wParam, os::LPARAM lParam);
    os::LRESULT OnHotKey(os::WPARAM wParam, os::LPARAM lParam);
    os::LRESULT OnForegroundChanged(os::WPARAM wParam, os::LPARAM lParam);

    // Tray icon.
    os::BOOL AddTrayIcon();
    os::BOOL RemoveTrayIcon();

    // Actions.
    void ExecuteAction(actions::ButtonAssignment assignment, int button);
    void StartMacro(const actions::ButtonAssignment& macro, int button);
    void PlayMacro(const actions::ButtonAssignment& macro);
    void PlayStep(std::uint8_t code, std::uint8_t param);

    // Held-key repeat of the volume keys: stops a repeat for the event codes that end it (0, 0xFF99,
    // the release of its button); true when the event was such a code and needs no further handling.
    bool StopKeyRepeatOnEvent(std::uint32_t code);
    void OnKeyRepeatTimer(os::UINT_PTR id);
    // Ends the held-key repeat and the MACRO_HOLD macro when the release of their button can no longer
    // arrive: the keyboard gone, the device closed, or switch mode on (no key marked, nothing reported).
    void StopHeldRepeats();

    // Profiles.
    void SwitchProfileLayer(std::uint32_t layer, std::uint32_t profile, std::uint32_t showNotice);
    void AutoSwitchTick();
    // Timer 500 and the foreground hooks, started and stopped together.
    void StartAutoSwitch();
    void StopAutoSwitch();
    void EndForegroundHooks();

    app::SystemState& State() { return state_; }

    // Members, as the configuration program and the driver see their effects.
    bool bSwitchMode = false;
    std::uint32_t HeldMacroActive = 0;
    actions::ButtonAssignment StoredMacro{};
    os::NOTIFYICONDATAW TrayIconData{};
    std::int32_t ConfigStatus = -1;
    os::HWND ConfigWindow = nullptr;

    // The shell's "TaskbarCreated" message (0 until registered at creation), and whether the icon belongs
    // in the tray: from its add while the keyboard is present to its removal.
    os::UINT TaskbarCreatedMessage = 0;
    bool TrayIconWanted = false;

    // Held-key repeat of the volume keys: the press code of the held button and which repeat runs.
    std::uint32_t RepeatKeyCode = 0;
    std::uint32_t VolumeUpRepeating = 0;
    std::uint32_t VolumeDownRepeating = 0;

    // The hooks on foreground changes and focus moves while automatic switching runs; null without.
    os::HWINEVENTHOOK ForegroundHook = nullptr;
    os::HWINEVENTHOOK FocusHook = nullptr;

protected:
    std::span<const MessageMapEntry> GetMessageMap() const override;

private:
    app::SystemState& state_;
};

// The windows version as a class 0..7 (6 = Windows 7, 7 = Windows 8 and later).
int OsGeneration();
