#include <algorithm>

#include "app/monitor_window.h"
#include "device/button_codes.h"

using namespace actions;

namespace {

constexpr os::DWORD kStepPauseMs = 50;

// The pause after each play, by RepeatDelay; other values have none.
os::DWORD RepeatPause(std::uint32_t repeatDelay) {
    switch (repeatDelay) {
    case 0:
        return 200;
    case 1:
        return 800;
    case 2:
        return 1600;
    case 3:
        return 2400;
    default:
        return 0;
    }
}

std::uint32_t PressCodeOfButton(const app::SystemState& state, int button) {
    if (button < 0 || button >= device::kButtonsPerTable) {
        return 0;
    }
    return device::PressCodeOf(state.Profiles.Settings.Language, button);
}

} // namespace

void CTovikMon::StartMacro(const ButtonAssignment& macro, int button) {
    switch (macro.RepeatMode) {
    case MACRO_COUNT: {
        // The count is unsigned 32-bit: 0xFFFFFFFF + 1 wraps to zero plays instead of running for weeks.
        const std::uint32_t plays = macro.RepeatCount + 1u;
        for (std::uint32_t i = 0; i < plays; ++i) {
            PlayMacro(macro);
        }
        break;
    }
    case MACRO_HOLD:
        // The first play comes at once; the release may already wait in the queue when it ends, and
        // then stops the repeat before the first tick.
        PlayMacro(macro);
        SetTimer(app::TIMER_MACRO_HOLD, app::kMacroTimerPeriod, nullptr);
        StoredMacro = macro;
        State().HeldMacroCode = PressCodeOfButton(State(), button);
        HeldMacroActive = 1;
        break;
    case MACRO_TOGGLE:
        SetTimer(app::TIMER_MACRO_TOGGLE, app::kMacroTimerPeriod, nullptr);
        StoredMacro = macro;
        State().ToggleMacroCode = static_cast<std::int32_t>(PressCodeOfButton(State(), button));
        break;
    default:
        break;
    }
}

void CTovikMon::PlayMacro(const ButtonAssignment& macro) {
    // The record holds 256 steps; a larger count plays those.
    const std::size_t steps = std::min<std::size_t>(macro.StepCount, kMaxMacroSteps);
    for (std::size_t i = 0; i < steps; ++i) {
        PlayStep(macro.Steps[i].Code, macro.Steps[i].Param);
    }
    if (macro.RepeatDelayOn != 0) {
        if (const os::DWORD pause = RepeatPause(macro.RepeatDelay); pause != 0) {
            os::kernel().Sleep(pause);
        }
    }
}

void CTovikMon::PlayStep(std::uint8_t code, std::uint8_t param) {
    os::InputPort& input = os::input();
    const bool release = param != 0;
    switch (code) {
    case STEP_DELAY:
        os::kernel().Sleep(static_cast<os::DWORD>(param) * kStepPauseMs + kStepPauseMs);
        return;
    case 1:
        input.mouse_event(release ? os::MOUSEEVENTF_LEFTUP : os::MOUSEEVENTF_LEFTDOWN, 0, 0, 0,
                          static_cast<os::ULONG_PTR>(input.GetMessageExtraInfo()));
        break;
    case 2:
        input.mouse_event(release ? os::MOUSEEVENTF_RIGHTUP : os::MOUSEEVENTF_RIGHTDOWN, 0, 0, 0,
                          static_cast<os::ULONG_PTR>(input.GetMessageExtraInfo()));
        break;
    case 4:
        input.mouse_event(release ? os::MOUSEEVENTF_MIDDLEUP : os::MOUSEEVENTF_MIDDLEDOWN, 0, 0, 0,
                          static_cast<os::ULONG_PTR>(input.GetMessageExtraInfo()));
        break;
    default: {
        // Side-specific modifiers go out as the neutral ones, which every application recognises.
        os::BYTE vk = code;
        if (code == 0xA0 || code == 0xA1) {
            vk = 0x10;
        } else if (code == 0xA2 || code == 0xA3) {
            vk = 0x11;
        } else if (code == 0xA4 || code == 0xA5) {
            vk = 0x12;
        }
        const auto scan = static_cast<os::BYTE>(input.MapVirtualKeyW(vk, os::MAPVK_VK_TO_VSC) & 0xFF);
        input.keybd_event(vk, scan, release ? os::KEYEVENTF_KEYUP : 0, 0);
        break;
    }
    }
    os::kernel().Sleep(kStepPauseMs);
}
