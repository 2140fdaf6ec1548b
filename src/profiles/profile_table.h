// The monitor's whole model of what the user configured: global settings and ten profiles of three
// layers of 110 button assignments. One static instance lives for the whole process (about 5.25 MB).
#pragma once

#include <cstdint>

#include "actions/button_assignment.h"

namespace profiles {

constexpr int kProfileCount = 10;
constexpr int kLayerCount = 3;
constexpr int kButtonCount = 110;
constexpr int kTextUnits = 260;       // Name and Exe in memory
constexpr int kStoredTextBytes = 260; // Name and Exe in the registry: their first 130 units

struct GlobalSettings {
    std::int32_t Language;       // selects the ButtonCodeTable: 1, 2, else the default table
    std::int32_t ProfileTotle;   // kept for the configuration program
    std::int32_t ProfileCurrent; // current profile 0..9
    std::int32_t AutoSwitch;     // kept for the configuration program
    std::int32_t ShowScreen;     // kept for the configuration program
    std::int32_t TrayIcon;       // kept for the configuration program
    std::int32_t LightOption;    // kept for the configuration program
    std::int32_t MediaOption;    // the media player the media actions address
    std::int32_t bCustomSwitch;  // 0: Shift+Esc is the switch hot key; else SwitchCode
    std::uint8_t SwitchCode[3];  // two modifier codes (1 Ctrl, 2 Shift, 3 Alt) and a virtual key
};

struct ProfileRecord {
    std::int32_t DeviceMode;
    char16_t Name[kTextUnits];
    char16_t Exe[kTextUnits]; // executable file name that selects this profile automatically
    std::int32_t AutoSwitch;  // nonzero: takes part in automatic switching
    actions::ButtonAssignment Buttons[kLayerCount][kButtonCount];
    std::int32_t ButtonInfoChanged;
    std::int32_t Keymap; // the profile's current layer 0..2
    std::int32_t KeymapChanged;
};

struct ProfileTable {
    GlobalSettings Settings;
    ProfileRecord Profiles[kProfileCount];

    ProfileRecord& Current() { return Profiles[Settings.ProfileCurrent]; }
    const ProfileRecord& Current() const { return Profiles[Settings.ProfileCurrent]; }
};

// The registry's side of the table, as far as the monitor knows it: every value as the last load read
// it or the last save wrote it. A save writes only what differs from it, so that it never puts back a
// value the configuration program has changed since (about 5.25 MB, like the table).
struct StoredTable {
    ProfileTable Values;
    // False until a load has read the registry: a save then writes every value.
    bool Known;
};

} // namespace profiles
