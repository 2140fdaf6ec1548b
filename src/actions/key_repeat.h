// Held-key repeat of the volume actions, as the keyboard's own volume keys behave: one tap at the
// press, then, while the button stays down, a tap after 500 ms and every 100 ms after that.
#pragma once

#include <cstdint>

#include "platform/os_types.h"

class CTovikMon;

namespace actions {

constexpr os::UINT kKeyRepeatFirstDelay = 500;
constexpr os::UINT kKeyRepeatInterval = 100;

// Values of CTovikMon::VolumeUpRepeating / VolumeDownRepeating.
constexpr std::uint32_t REPEAT_IDLE = 0;
constexpr std::uint32_t REPEAT_WAITING = 1; // the first delay is running
constexpr std::uint32_t REPEAT_RUNNING = 2; // the timer runs at the repeat interval

// timer is TIMER_VOLUME_UP_REPEAT or TIMER_VOLUME_DOWN_REPEAT; button the one whose release ends it.
void StartVolumeRepeat(CTovikMon& monitor, os::UINT_PTR timer, int button);
void StopVolumeRepeat(CTovikMon& monitor);

} // namespace actions
