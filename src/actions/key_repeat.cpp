/*
 * Repeats a volume key from a window timer while its button stays down. Starting a repeat stores
 * the button's press code and arms the timer; each tick sends a tap, and the matching release
 * event, or a stop event, kills the timer. The monitor holds the state, with one press code shared
 * by both directions, so at most one direction may repeat at a time.
 */
#include "actions/key_repeat.h"

#include "actions/key_input.h"
#include "app/monitor_window.h"
#include "device/button_codes.h"
#include "device/driver_contract.h"

namespace actions {

namespace {

std::uint32_t PressCodeOfButton(CTovikMon& monitor, int button) {
    if (button < 0 || button >= device::kButtonsPerTable) {
        return 0;
    }
    return device::PressCodeOf(monitor.State().Profiles.Settings.Language, button);
}

} // namespace

void StartVolumeRepeat(CTovikMon& monitor, os::UINT_PTR timer, int button) {
    // Must come before the new state is set: it clears both directions, so the stored press code
    // belongs to the one started below.
    StopVolumeRepeat(monitor);
    monitor.RepeatKeyCode = PressCodeOfButton(monitor, button);
    if (timer == app::TIMER_VOLUME_UP_REPEAT) {
        monitor.VolumeUpRepeating = REPEAT_WAITING;
    } else {
        monitor.VolumeDownRepeating = REPEAT_WAITING;
    }
    // No tap is sent here; the first from the timer comes after this delay.
    monitor.SetTimer(timer, kKeyRepeatFirstDelay, nullptr);
}

void StopVolumeRepeat(CTovikMon& monitor) {
    if (monitor.VolumeUpRepeating != REPEAT_IDLE) {
        monitor.KillTimer(app::TIMER_VOLUME_UP_REPEAT);
        monitor.VolumeUpRepeating = REPEAT_IDLE;
    }
    if (monitor.VolumeDownRepeating != REPEAT_IDLE) {
        monitor.KillTimer(app::TIMER_VOLUME_DOWN_REPEAT);
        monitor.VolumeDownRepeating = REPEAT_IDLE;
    }
}

} // namespace actions

bool CTovikMon::StopKeyRepeatOnEvent(std::uint32_t code) {
    if (code == 0 || code == driver::EVENT_REPEAT_STOP) {
        actions::StopVolumeRepeat(*this);
        return true;
    }
    const bool repeating =
        VolumeUpRepeating != actions::REPEAT_IDLE || VolumeDownRepeating != actions::REPEAT_IDLE;
    // The release of another button does not match and leaves the repeat running.
    if (repeating && code == (RepeatKeyCode | driver::EVENT_RELEASE_FLAG)) {
        actions::StopVolumeRepeat(*this);
        return true;
    }
    return false;
}

// A toggled macro is left running, since its timer does not depend on a held button.
void CTovikMon::StopHeldRepeats() {
    actions::StopVolumeRepeat(*this);
    if (HeldMacroActive != 0) {
        KillTimer(app::TIMER_MACRO_HOLD);
        HeldMacroActive = 0;
    }
}

void CTovikMon::OnKeyRepeatTimer(os::UINT_PTR id) {
    std::uint32_t* repeating = nullptr;
    os::BYTE vk = 0;
    if (id == app::TIMER_VOLUME_UP_REPEAT) {
        repeating = &VolumeUpRepeating;
        vk = actions::VK_VOLUME_UP;
    } else if (id == app::TIMER_VOLUME_DOWN_REPEAT) {
        repeating = &VolumeDownRepeating;
        vk = actions::VK_VOLUME_DOWN;
    } else {
        return;
    }
    // A tick already queued when the timer was killed can still arrive, and must not send a tap.
    if (*repeating == actions::REPEAT_IDLE) {
        KillTimer(id);
        return;
    }
    if (*repeating == actions::REPEAT_WAITING) {
        // The first delay is over: from now on at the repeat interval.
        SetTimer(id, actions::kKeyRepeatInterval, nullptr);
        *repeating = actions::REPEAT_RUNNING;
    }
    actions::Tap(vk);
}
