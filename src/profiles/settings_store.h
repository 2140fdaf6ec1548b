// The registry store of the profile table: the keys and values the configuration program keeps under
// HKEY_CURRENT_USER, loaded into the table, and what a switch changed written back.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os_types.h"

namespace app {
struct SystemState;
}

namespace profiles {

inline constexpr char16_t kMainKeyPath[] = u"Software\\Norvane\\PresselM7Q";

// Clears the whole table and fills it from the registry, creating missing keys; uploads the key map of
// the loaded state and registers the switch hot key (app::kSwitchHotKeyId) for hwnd again. Always 1.
os::LRESULT LoadSettings(app::SystemState& state, os::HWND hwnd);

// Writes back the values (every field but Language) whose bytes differ from what the registry held after
// the last load or save, opening or creating only the keys that receive one; before any load, every
// value. A switch therefore writes ProfileCurrent and one Keymap, and leaves alone whatever the
// configuration program stored since the last load. A value missing from the registry loads as zero and
// counts as holding what was loaded: it is written only when its field changes.
void SaveSettings(app::SystemState& state);

// "Software\Norvane\PresselM7Q\Profile<n>".
std::u16string ProfileKeyPath(int profile);
// "Layer<layer>Button<button, three digits>".
std::u16string ButtonValueName(int layer, int button);

// Appends value in decimal with at least minDigits digits (leading zeros), as "%.<minDigits>d" does.
void AppendDecimal(std::u16string& text, std::int64_t value, int minDigits = 1);

} // namespace profiles
