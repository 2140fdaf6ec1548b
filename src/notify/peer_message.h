// Messages sent to other programs' windows (the OSD program, the configuration program, a media
// player, the foreground window). The monitor's thread also handles the keyboard, so it never waits
// for another program without a limit: a program that hangs with its window up would otherwise stop
// every button for good.
#pragma once

#include "platform/os.h"

namespace notify {

// The longest the monitor waits for another program to take a message.
constexpr os::UINT kPeerSendTimeout = 1000;

// SendMessageW with the time-out. SMTO_ABORTIFHUNG: no wait at all for a window Windows already
// considers hung; SMTO_BLOCK: nothing else is dispatched to the monitor while it waits, so an action
// is never interleaved with the next. Returns false when the message was not taken in time.
inline bool SendToPeer(os::HWND window, os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
    os::ULONG_PTR reply = 0;
    return os::windows().SendMessageTimeoutW(window, message, wParam, lParam,
                                             os::SMTO_ABORTIFHUNG | os::SMTO_BLOCK, kPeerSendTimeout,
                                             &reply) != 0;
}

} // namespace notify
