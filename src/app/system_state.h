// The process-wide state of the monitor. The product has one static instance; a test builds its own
// world by giving the monitor window another instance.
#pragma once

#include <cstdint>
#include <string>

#include "device/usb_driver.h"
#include "profiles/profile_table.h"

namespace app {

struct SystemState {
    // Constructed first, as the driver channel must exist before anything opens the device.
    CUSBDriver Driver;
    // Set once by the monitor window's creation handler; empty until then.
    std::u16string StringsFilePath;
    profiles::ProfileTable Profiles{};
    // What the registry holds of Profiles since the last load or save.
    profiles::StoredTable StoredProfiles{};
    // Press code of the button whose hold-mode macro repeats.
    std::uint32_t HeldMacroCode = 0;
    // Press code of the button whose toggle-mode macro repeats; -1 when none.
    std::int32_t ToggleMacroCode = 0;
    // Whether the last play/pause sent to Winamp was play.
    std::uint32_t WinampPlaying = 0;

    // The product's instance, in static storage.
    static SystemState& Static();
};

} // namespace app
