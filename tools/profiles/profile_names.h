// The words of the profiles file: key names, action names, editions, media players and the switch hot
// key, each to and from the number the registry keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace profiletext {

// "F1", "LCtrl", "A", "Num+" ...; a code without a name as "0x3A".
std::string KeyName(std::uint8_t code);
// Any letter case; "0x3A" for any code. Empty when the name is unknown.
std::optional<std::uint8_t> KeyCode(std::string_view name);

// The action names ("key", "macro", "copy", "volume-up" ...). Empty for a type without an action.
std::string_view ActionName(std::uint8_t type);
std::optional<std::uint8_t> ActionType(std::string_view name);

// "104-key", "105-key", "109-key" for Language 0, 1 and 2; empty for any other value.
std::string_view EditionName(std::int32_t language);
std::optional<std::int32_t> EditionLanguage(std::string_view name);

// "windows-media-player", "itunes", "realone-player", "winamp", "media-keys" for MediaOption 0..4.
std::string_view MediaPlayerName(std::int32_t option);
std::optional<std::int32_t> MediaPlayerOption(std::string_view name);

// "count", "hold", "toggle" for the repeat modes 0..2, "off" (not played) for 3.
std::string_view MacroModeName(std::uint32_t mode);
std::optional<std::uint32_t> MacroMode(std::string_view name);

// The switch hot key as "Shift+Esc" or "Ctrl+Alt+A": the modifier codes (1 Ctrl, 2 Shift, 3 Alt, any other
// value none) in their order, then the key.
std::string HotKeyText(std::uint8_t first, std::uint8_t second, std::uint8_t key);
// The three SwitchCode bytes of a hot key text; an absent modifier is 0. Empty when the text names an
// unknown key or modifier, more than two modifiers, or no key.
struct HotKeyBytes {
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    std::uint8_t key = 0;
};
std::optional<HotKeyBytes> ParseHotKey(std::string_view text);

bool EqualsNoCase(std::string_view a, std::string_view b);

} // namespace profiletext
