/*
 * Translates the numbers of keys, actions, editions, media players and macro modes into words and
 * back by searching constant tables, with the same table serving both directions. Words are
 * compared without regard to ASCII letter case. An unknown number gives an empty text, except that
 * a key code falls back to its hexadecimal form, and an unknown word gives an empty optional. The
 * hot key functions build on the key names and add up to two modifier words in front.
 */
#include "profile_names.h"

#include <array>
#include <cstdio>
#include <utility>

#include "actions/button_assignment.h"

namespace profiletext {

namespace {

using actions::ActionType;

// Windows virtual-key codes that MakeKeyNames does not name by rule. A name must differ from the
// others in more than letter case, because KeyCode returns the first code that matches, and must
// not have the four-character "0xNN" form, which KeyCode reads as a number.
constexpr std::pair<std::uint8_t, const char*> kKeyNames[] = {
    {0x01, "LButton"},
    {0x02, "RButton"},
    {0x03, "Cancel"},
    {0x04, "MButton"},
    {0x05, "XButton1"},
    {0x06, "XButton2"},
    {0x08, "Backspace"},
    {0x09, "Tab"},
    {0x0C, "Clear"},
    {0x0D, "Enter"},
    {0x10, "Shift"},
    {0x11, "Ctrl"},
    {0x12, "Alt"},
    {0x13, "Pause"},
    {0x14, "CapsLock"},
    {0x1B, "Esc"},
    {0x20, "Space"},
    {0x21, "PageUp"},
    {0x22, "PageDown"},
    {0x23, "End"},
    {0x24, "Home"},
    {0x25, "Left"},
    {0x26, "Up"},
    {0x27, "Right"},
    {0x28, "Down"},
    {0x29, "Select"},
    {0x2A, "Print"},
    {0x2B, "Execute"},
    {0x2C, "PrintScreen"},
    {0x2D, "Insert"},
    {0x2E, "Delete"},
    {0x2F, "Help"},
    {0x5B, "LWin"},
    {0x5C, "RWin"},
    {0x5D, "Apps"},
    {0x5F, "Sleep"},
    {0x6A, "Num*"},
    {0x6B, "Num+"},
    {0x6C, "NumSeparator"},
    {0x6D, "Num-"},
    {0x6E, "Num."},
    {0x6F, "Num/"},
    {0x90, "NumLock"},
    {0x91, "ScrollLock"},
    {0xA0, "LShift"},
    {0xA1, "RShift"},
    {0xA2, "LCtrl"},
    {0xA3, "RCtrl"},
    {0xA4, "LAlt"},
    {0xA5, "RAlt"},
    {0xA6, "BrowserBack"},
    {0xA7, "BrowserForward"},
    {0xA8, "BrowserRefresh"},
    {0xA9, "BrowserStop"},
    {0xAA, "BrowserSearch"},
    {0xAB, "BrowserFavorites"},
    {0xAC, "BrowserHome"},
    {0xAD, "VolumeMute"},
    {0xAE, "VolumeDown"},
    {0xAF, "VolumeUp"},
    {0xB0, "MediaNext"},
    {0xB1, "MediaPrev"},
    {0xB2, "MediaStop"},
    {0xB3, "MediaPlayPause"},
    {0xB4, "LaunchMail"},
    {0xB5, "LaunchMedia"},
    {0xB6, "LaunchApp1"},
    {0xB7, "LaunchApp2"},
    {0xBA, ";"},
    {0xBB, "="},
    {0xBC, ","},
    {0xBD, "-"},
    {0xBE, "."},
    {0xBF, "/"},
    {0xC0, "`"},
    {0xDB, "["},
    {0xDC, "\\"},
    {0xDD, "]"},
    {0xDE, "'"},
    {0xE2, "Oem102"},
};

// Every code's name, built once: letters, digits, F1..F24 and Num0..Num9 by rule, the rest from the list.
std::array<std::string, 256> MakeKeyNames() {
    // The order of the steps matters: every code first gets its hexadecimal form, then the ranges
    // and the list overwrite those that have a better name.
    std::array<std::string, 256> names;
    for (int code = 0; code < 256; ++code) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", code);
        names[code] = hex;
    }
    // The virtual-key codes of digits and letters equal their ASCII characters, so the code itself
    // is the name: 0x41 gives "A".
    for (int code = '0'; code <= '9'; ++code) {
        names[code] = std::string(1, static_cast<char>(code));
    }
    for (int code = 'A'; code <= 'Z'; ++code) {
        names[code] = std::string(1, static_cast<char>(code));
    }
    // Formatted rather than concatenated: gcc 12 warns falsely about "F" + std::to_string(n) at -O3.
    char name[8];
    // The keypad digits: 0x65 - 0x60 = 5 gives "Num5".
    for (int code = 0x60; code <= 0x69; ++code) {
        std::snprintf(name, sizeof name, "Num%d", code - 0x60);
        names[code] = name;
    }
    // Subtracting 0x6F makes the count start at 1: 0x70 gives "F1" and 0x87 gives 0x18 = 24,
    // "F24".
    for (int code = 0x70; code <= 0x87; ++code) {
        std::snprintf(name, sizeof name, "F%d", code - 0x6F);
        names[code] = name;
    }
    // The name bound here is the list's text and hides the buffer declared above.
    for (const auto& [code, name] : kKeyNames) {
        names[code] = name;
    }
    return names;
}

// Built at the first call and kept until the program ends, so the reference stays valid for every
// caller.
const std::array<std::string, 256>& KeyNames() {
    static const std::array<std::string, 256> names = MakeKeyNames();
    return names;
}

// These words stand in the profiles files, so renaming one makes files with the old word fail to
// load. FUN_NONE has a word of its own; an empty ActionName therefore means an unlisted type, not
// "no action".
constexpr std::pair<std::uint8_t, const char*> kActionNames[] = {
    {actions::FUN_NONE, "none"},
    {actions::FUN_KEY, "key"},
    {actions::FUN_MACRO, "macro"},
    {actions::FUN_PROFILE_SWITCH, "switch"},
    {actions::FUN_LAUNCH, "launch"},
    {actions::FUN_MOUSE_LEFT, "mouse-left"},
    {actions::FUN_MOUSE_RIGHT, "mouse-right"},
    {actions::FUN_MOUSE_MIDDLE, "mouse-middle"},
    {actions::FUN_MOUSE_MIDDLE2, "mouse-middle-2"},
    {actions::FUN_MOUSE_BUTTON5, "mouse-button-5"},
    {actions::FUN_MOUSE_BUTTON4, "mouse-button-4"},
    {actions::FUN_WHEEL_UP, "wheel-up"},
    {actions::FUN_WHEEL_DOWN, "wheel-down"},
    {actions::FUN_MEDIA_PLAY, "media-play"},
    {actions::FUN_MEDIA_STOP, "media-stop"},
    {actions::FUN_MEDIA_PREVIOUS, "media-previous"},
    {actions::FUN_MEDIA_NEXT, "media-next"},
    {actions::FUN_MEDIA_PLAYER, "media-player"},
    {actions::FUN_VOLUME_UP, "volume-up"},
    {actions::FUN_VOLUME_DOWN, "volume-down"},
    {actions::FUN_VOLUME_MUTE, "volume-mute"},
    {actions::FUN_WEB_HOME, "web-home"},
    {actions::FUN_WEB_BACK, "web-back"},
    {actions::FUN_WEB_FORWARD, "web-forward"},
    {actions::FUN_WEB_STOP, "web-stop"},
    {actions::FUN_MAIL, "mail"},
    {actions::FUN_WEB_REFRESH, "web-refresh"},
    {actions::FUN_WEB_FAVORITES, "web-favorites"},
    {actions::FUN_WEB_SEARCH, "web-search"},
    {actions::FUN_CUT, "cut"},
    {actions::FUN_COPY, "copy"},
    {actions::FUN_PASTE, "paste"},
    {actions::FUN_UNDO, "undo"},
    {actions::FUN_SELECT_ALL, "select-all"},
    {actions::FUN_FIND, "find"},
    {actions::FUN_NEW, "new"},
    {actions::FUN_PRINT, "print"},
    {actions::FUN_SAVE, "save"},
    {actions::FUN_WORD, "word"},
    {actions::FUN_EXCEL, "excel"},
    {actions::FUN_OUTLOOK, "outlook"},
    {actions::FUN_POWERPOINT, "powerpoint"},
    {actions::FUN_SWITCH_WINDOW, "switch-window"},
    {actions::FUN_CLOSE_WINDOW, "close-window"},
    {actions::FUN_CLAIM_EXTRA_KEYS, "claim-extra-keys"},
    {actions::FUN_EXPLORER, "explorer"},
    {actions::FUN_RUN_BOX, "run-box"},
    {actions::FUN_SHOW_DESKTOP, "show-desktop"},
    {actions::FUN_KEYPAD_ADD, "keypad-add"},
    {actions::FUN_KEYPAD_SUBTRACT, "keypad-subtract"},
    {actions::FUN_MAXIMIZE, "maximize"},
    {actions::FUN_MINIMIZE, "minimize"},
};

// In this list and the two below, the position of a word is the number the registry keeps, so the
// order must not change. The range checks of the lookup functions use fixed limits that have to
// grow with the lists.
constexpr const char* kEditions[] = {"104-key", "105-key", "109-key"};
constexpr const char* kMediaPlayers[] = {"windows-media-player", "itunes", "realone-player", "winamp",
                                         "media-keys"};
constexpr const char* kMacroModes[] = {"count", "hold", "toggle", "off"};

// N comes from the array itself, so the search follows the list's length, and the position found
// is the stored number.
template <std::size_t N> std::optional<int> IndexOf(const char* const (&names)[N], std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (EqualsNoCase(names[i], name)) {
            return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

// Folds A to Z alone, without the locale, so the bytes of a UTF-8 letter outside ASCII pass
// unchanged.
char FoldCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The modifier word of a SwitchCode byte; empty for "none".
std::string_view ModifierName(std::uint8_t code) {
    switch (code) {
    case 1:
        return "Ctrl";
    case 2:
        return "Shift";
    case 3:
        return "Alt";
    default:
        // HotKeyText reads this empty view as "leave it out", so a byte such as 7 adds neither a
        // word nor a plus sign.
        return {};
    }
}

} // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // Folding replaces one byte by one byte, so texts of different size cannot be equal.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) {
            return false;
        }
    }
    return true;
}

std::string KeyName(std::uint8_t code) {
    // A std::uint8_t cannot exceed 255, so the index stays within the 256 names.
    return KeyNames()[code];
}

std::optional<std::uint8_t> KeyCode(std::string_view name) {
    // The numeric form is tried first and needs exactly two digits: "0x3A" gives 3 * 16 + 10 = 58.
    // "0x5" goes on to the name search and finds nothing.
    if (name.size() == 4 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
        unsigned value = 0;
        for (char c : name.substr(2)) {
            const char folded = FoldCase(c);
            if (c >= '0' && c <= '9') {
                value = value * 16 + static_cast<unsigned>(c - '0');
            } else if (folded >= 'a' && folded <= 'f') {
                value = value * 16 + static_cast<unsigned>(folded - 'a' + 10);
            } else {
                return std::nullopt;
            }
        }
        // Two hexadecimal digits reach at most 255, so the cast loses nothing.
        return static_cast<std::uint8_t>(value);
    }
    const auto& names = KeyNames();
    for (int code = 0; code < 256; ++code) {
        if (EqualsNoCase(names[code], name)) {
            return static_cast<std::uint8_t>(code);
        }
    }
    return std::nullopt;
}

std::string_view ActionName(std::uint8_t type) {
    for (const auto& [value, name] : kActionNames) {
        if (value == type) {
            // The view points at a string literal in the table and stays valid for the whole
            // program.
            return name;
        }
    }
    return {};
}

std::optional<std::uint8_t> ActionType(std::string_view name) {
    for (const auto& [value, actionName] : kActionNames) {
        if (EqualsNoCase(actionName, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::string_view EditionName(std::int32_t language) {
    // The number can be any stored value, so both ends are checked before it is used as an index.
    return language >= 0 && language <= 2 ? kEditions[language] : std::string_view{};
}

std::optional<std::int32_t> EditionLanguage(std::string_view name) {
    return IndexOf(kEditions, name);
}

std::string_view MediaPlayerName(std::int32_t option) {
    return option >= 0 && option <= 4 ? kMediaPlayers[option] : std::string_view{};
}

std::optional<std::int32_t> MediaPlayerOption(std::string_view name) {
    return IndexOf(kMediaPlayers, name);
}

std::string_view MacroModeName(std::uint32_t mode) {
    // The mode is unsigned, so one upper limit is enough.
    return mode <= 3 ? kMacroModes[mode] : std::string_view{};
}

std::optional<std::uint32_t> MacroMode(std::string_view name) {
    const auto index = IndexOf(kMacroModes, name);
    return index ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*index)) : std::nullopt;
}

// The codes 1, 3 and 0x41 give "Ctrl+Alt+A". An absent first modifier leaves no trace in the text,
// so 0, 2 and 2, 0 look the same and ParseHotKey returns 2, 0 for both.
std::string HotKeyText(std::uint8_t first, std::uint8_t second, std::uint8_t key) {
    std::string text;
    for (std::uint8_t modifier : {first, second}) {
        if (!ModifierName(modifier).empty()) {
            text += ModifierName(modifier);
            text += '+';
        }
    }
    return text + KeyName(key);
}

std::optional<HotKeyBytes> ParseHotKey(std::string_view text) {
    HotKeyBytes bytes;
    int modifiers = 0;
    // Modifiers are peeled from the front while something follows them, so "Ctrl+Shift" is Ctrl with the
    // Shift key and "Num+" stays a key.
    for (;;) {
        const std::size_t plus = text.find('+');
        // A plus sign at the start or the end belongs to the key's name. In "Ctrl+Num+" the first
        // one splits off Ctrl; the one left is the last character of "Num+" and ends the loop.
        if (plus == std::string_view::npos || plus == 0 || plus + 1 >= text.size()) {
            break;
        }
        const std::string_view word = text.substr(0, plus);
        std::uint8_t code = 0;
        for (std::uint8_t candidate = 1; candidate <= 3; ++candidate) {
            if (EqualsNoCase(ModifierName(candidate), word)) {
                code = candidate;
            }
        }
        // A word that is no modifier is not refused here. The whole rest, such as "Foo+A", goes to
        // KeyCode, which does not know it.
        if (code == 0) {
            break;
        }
        // Both modifier bytes are taken, so a third modifier makes the text invalid.
        if (modifiers == 2) {
            return std::nullopt;
        }
        (modifiers == 0 ? bytes.first : bytes.second) = code;
        ++modifiers;
        text.remove_prefix(plus + 1);
    }
    // An empty text or one like "Ctrl+" arrives here unchanged and fails, because no key has such
    // a name.
    const auto key = KeyCode(text);
    if (!key) {
        return std::nullopt;
    }
    bytes.key = *key;
    return bytes;
}

} // namespace profiletext
