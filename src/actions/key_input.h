// Keys as the shortcut and media actions send them: every event with the extended-key flag and scan
// code 0, so the input system takes the virtual key as it stands.
#pragma once

#include "platform/os.h"

namespace actions {

constexpr os::BYTE VK_VOLUME_DOWN = 0xAE;
constexpr os::BYTE VK_VOLUME_UP = 0xAF;

inline void KeyDown(os::BYTE vk) {
    os::input().keybd_event(vk, 0, os::KEYEVENTF_EXTENDEDKEY, 0);
}

inline void KeyUp(os::BYTE vk) {
    os::input().keybd_event(vk, 0, os::KEYEVENTF_EXTENDEDKEY | os::KEYEVENTF_KEYUP, 0);
}

// Down and up with no pause between.
inline void Tap(os::BYTE vk) {
    KeyDown(vk);
    KeyUp(vk);
}

} // namespace actions
