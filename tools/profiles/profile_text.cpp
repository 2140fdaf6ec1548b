/*
 * Turns a ProfileTable into TOML text and back, and prints it as a readable list. In both
 * directions a record passes through a struct of plain words: a WordsOf function reads the words
 * out of the record, and the matching Apply function makes the record that those words imply. On
 * export, stored bytes that differ from the implied ones are added as a "raw" field; on import,
 * raw is laid over the applied words. A WordsOf and its Apply function must therefore change
 * together. Import checks the characters, then parses, then lets Reader fill and judge the table.
 */
#include "profile_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>

#include <toml++/toml.h>

#include "device/button_codes.h"
#include "profile_names.h"
#include "profiles/reg_text.h"

namespace profiletext {

namespace {

using actions::ButtonAssignment;
using actions::MacroStep;
using profiles::GlobalSettings;
using profiles::ProfileRecord;
using profiles::ProfileTable;

// Raw patches of a button count their offsets within these bytes, so changing the layout of
// ButtonAssignment changes what existing files mean.
constexpr std::size_t kRecordBytes = sizeof(ButtonAssignment);
constexpr std::size_t kTextUnits = profiles::kStoredTextBytes / 2; // of Name and Exe in the registry
constexpr std::size_t kPathUnits = actions::kLaunchPathUnits - 1;  // before the terminator
// All bits set lies outside the profile and layer numbers, so it cannot be taken for a real
// target.
constexpr std::uint32_t kKeep = 0xFFFFFFFFu;                       // switch target: keep the current one
// The record keeps the position in this list, not the time: 800 ms is stored as 1.
constexpr std::uint32_t kPauseAfterMs[] = {200, 800, 1600, 2400};
// Runs parallel to kMouseButtons: the code at a position belongs to the button word at the same
// position.
constexpr std::uint8_t kMouseCodes[] = {1, 2, 4};
constexpr const char* kMouseButtons[] = {"left", "right", "middle"};

// ---------------------------------------------------------------- stored values

// One registry value of the main key or a profile key, as the store reads and writes it: size bytes at
// offset in the record; a one-byte value lies in the low byte of its 32-bit field.
struct ValueSlot {
    const char* name;
    std::size_t offset;
    std::size_t size;
    bool inInt32; // a byte value whose field is 32 bits wide
};

// The names double as the keys of the file's raw table, so they keep the registry's spelling, and
// their order here is the order in which differences are written.
constexpr ValueSlot kSettingsSlots[] = {
    {"Language", offsetof(GlobalSettings, Language), 4, false},
    {"ProfileTotle", offsetof(GlobalSettings, ProfileTotle), 1, true},
    {"ProfileCurrent", offsetof(GlobalSettings, ProfileCurrent), 1, true},
    {"AutoSwitch", offsetof(GlobalSettings, AutoSwitch), 1, true},
    {"ShowScreen", offsetof(GlobalSettings, ShowScreen), 1, true},
    {"TrayIcon", offsetof(GlobalSettings, TrayIcon), 1, true},
    {"LightOption", offsetof(GlobalSettings, LightOption), 1, true},
    {"MediaOption", offsetof(GlobalSettings, MediaOption), 1, true},
    {"bCustomSwitch", offsetof(GlobalSettings, bCustomSwitch), 1, true},
    {"SwitchCode", offsetof(GlobalSettings, SwitchCode), 3, false},
};

// The buttons are missing from this list because their records are compared whole, byte by byte,
// in WriteAssignment.
constexpr ValueSlot kProfileSlots[] = {
    {"DeviceMode", offsetof(ProfileRecord, DeviceMode), 1, true},
    {"AutoSwitch", offsetof(ProfileRecord, AutoSwitch), 1, true},
    {"ButtonInfoChanged", offsetof(ProfileRecord, ButtonInfoChanged), 1, true},
    {"Keymap", offsetof(ProfileRecord, Keymap), 1, true},
    {"KeymapChanged", offsetof(ProfileRecord, KeymapChanged), 1, true},
    {"Name", offsetof(ProfileRecord, Name), profiles::kStoredTextBytes, false},
    {"Exe", offsetof(ProfileRecord, Exe), profiles::kStoredTextBytes, false},
};

// A one-byte value gives the first byte of its 32-bit field, the low one on a little-endian
// machine. The upper three bytes thus take no part in the comparisons built on this function.
template <class Record> std::vector<std::uint8_t> StoredBytes(const Record& record, const ValueSlot& slot) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record) + slot.offset;
    return {bytes, bytes + slot.size};
}

template <class Record>
void SetStoredBytes(Record& record, const ValueSlot& slot, const std::vector<std::uint8_t>& value) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(&record) + slot.offset;
    if (slot.inInt32) {
        const std::int32_t field = value[0];
        std::memcpy(bytes, &field, sizeof(field));
    } else {
        std::memcpy(bytes, value.data(), slot.size);
    }
}

// Two lower-case digits a byte, the high half first: 0x1B becomes "1b". ParseHex reads the same
// order back.
std::string Hex(const std::uint8_t* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text) {
    // Digits come in pairs. An empty text passes and gives an empty list rather than an empty
    // optional, so callers check the size themselves.
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // "1b" gives 1 * 16 + 11 = 27, and two digits cannot exceed 255.
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

// A stored text (Name, Exe, LaunchPath) as far as its terminator, at most maxUnits, in UTF-8.
std::string StoredText(const char16_t* units, std::size_t maxUnits) {
    // A field filled to its last unit has no terminator, so the limit is what stops the search
    // there.
    std::size_t length = 0;
    while (length < maxUnits && units[length] != u'\0') {
        ++length;
    }
    return profiles::Utf16ToUtf8(std::u16string_view(units, length));
}

// ---------------------------------------------------------------- the words of the file

// Everything the readable part of the file says; each Apply function turns it into the bytes it implies.
struct SettingsWords {
    std::int32_t language = 0; // 0..2
    std::int32_t media = 0;    // 0..4
    std::int32_t current = 0;  // 0..9
    std::int32_t total = 0;    // the fields below: 0..255
    std::int32_t autoSwitch = 0;
    std::int32_t showScreen = 0;
    std::int32_t trayIcon = 0;
    std::int32_t light = 0;
    // Shift and Esc. A file without a switch hot key keeps these bytes.
    HotKeyBytes hotKey{2, 0, 0x1B};
};

bool IsDefaultHotKey(const HotKeyBytes& key) {
    return key.first == 2 && key.second == 0 && key.key == 0x1B;
}

// Builds the whole settings record from the words, for import and for the comparison on export
// alike.
void ApplySettings(const SettingsWords& words, GlobalSettings& s) {
    // Starts from a fresh record so that no earlier value survives in a field the words leave
    // alone, such as SwitchCode for the default hot key.
    s = GlobalSettings{};
    s.Language = words.language;
    s.MediaOption = words.media;
    s.ProfileCurrent = words.current;
    s.ProfileTotle = words.total;
    s.AutoSwitch = words.autoSwitch;
    s.ShowScreen = words.showScreen;
    s.TrayIcon = words.trayIcon;
    s.LightOption = words.light;
    // Shift+Esc is the monitor's own default, which needs no custom code.
    if (!IsDefaultHotKey(words.hotKey)) {
        // The flag and the three bytes are set together or stay zero together. A registry that
        // holds Shift+Esc as a custom code still comes back exactly, because the export finds both
        // values differing from zero and writes them as raw.
        s.bCustomSwitch = 1;
        s.SwitchCode[0] = words.hotKey.first;
        s.SwitchCode[1] = words.hotKey.second;
        s.SwitchCode[2] = words.hotKey.key;
    }
}

SettingsWords WordsOf(const GlobalSettings& s) {
    SettingsWords words;
    // A value the file has no word for becomes the nearest sensible one here. The true bytes are
    // not lost: WriteSettings compares them with what the word implies and adds raw.
    words.language = EditionName(s.Language).empty() ? 0 : s.Language;
    // Every MediaOption above 3 sends media keys.
    words.media = MediaPlayerName(s.MediaOption).empty() ? 4 : s.MediaOption;
    words.current =
        s.ProfileCurrent >= 0 && s.ProfileCurrent < profiles::kProfileCount ? s.ProfileCurrent : 0;
    // The registry keeps one byte of these fields, so the upper bits are dropped.
    words.total = s.ProfileTotle & 0xFF;
    words.autoSwitch = s.AutoSwitch & 0xFF;
    words.showScreen = s.ShowScreen & 0xFF;
    words.trayIcon = s.TrayIcon & 0xFF;
    words.light = s.LightOption & 0xFF;
    // The result can be used without a test, since HotKeyText writes at most two modifiers and a
    // key name that KeyCode knows. Codes 0, 2 come back as 2, 0, and the difference goes into raw.
    if (s.bCustomSwitch != 0) {
        // The hot key as the monitor registers it: modifier codes other than 1..3 mean none.
        words.hotKey = *ParseHotKey(HotKeyText(s.SwitchCode[0], s.SwitchCode[1], s.SwitchCode[2]));
    }
    return words;
}

// The texts are UTF-8 and of any length here; StoreText converts and limits them. The initial
// values are what a field absent from the file means.
struct ProfileWords {
    std::string name;
    std::string program;
    std::int32_t autoSwitch = 0; // 0..255
    std::int32_t layer = 0;      // 0..2
    std::int32_t deviceMode = 0; // the three below: 0..255
    std::int32_t buttonInfoChanged = 0;
    std::int32_t keymapChanged = 0;
};

// Writes no terminator, so the field must be filled with zeros beforehand. The limit keeps an
// overlong text inside the array even though ReadProfile has reported it as an error and goes on.
void StoreText(char16_t* field, const std::string& text) {
    const std::u16string units = profiles::Utf8ToUtf16(text);
    std::copy_n(units.begin(), std::min(units.size(), kTextUnits), field);
}

// Only the profile's own values; its buttons are applied one by one.
void ApplyProfile(const ProfileWords& words, ProfileRecord& p) {
    p.DeviceMode = words.deviceMode;
    p.AutoSwitch = words.autoSwitch;
    p.ButtonInfoChanged = words.buttonInfoChanged;
    p.Keymap = words.layer;
    p.KeymapChanged = words.keymapChanged;
    // Both fields are cleared over their full length first; otherwise a shorter text would keep
    // the tail of a longer one.
    std::fill(std::begin(p.Name), std::end(p.Name), u'\0');
    std::fill(std::begin(p.Exe), std::end(p.Exe), u'\0');
    StoreText(p.Name, words.name);
    StoreText(p.Exe, words.program);
}

ProfileWords WordsOf(const ProfileRecord& p) {
    ProfileWords words;
    words.name = StoredText(p.Name, kTextUnits);
    words.program = StoredText(p.Exe, kTextUnits);
    words.autoSwitch = p.AutoSwitch & 0xFF;
    // A layer number out of range reads as the first layer, with the stored byte kept by raw.
    words.layer = p.Keymap >= 0 && p.Keymap < profiles::kLayerCount ? p.Keymap : 0;
    words.deviceMode = p.DeviceMode & 0xFF;
    words.buttonInfoChanged = p.ButtonInfoChanged & 0xFF;
    words.keymapChanged = p.KeymapChanged & 0xFF;
    return words;
}

// Which fields count depends on type. ApplyAssignment ignores those of other actions, so leftover
// values in them do no harm.
struct AssignmentWords {
    std::uint8_t type = 0;
    std::uint8_t key = 0;            // key
    std::uint32_t mode = 0;          // macro
    std::uint32_t repeat = 0;        // macro
    int pauseAfter = -1;             // macro: index into kPauseAfterMs, -1 none
    std::vector<MacroStep> steps;    // macro
    std::string path;                // launch
    std::uint32_t toProfile = kKeep; // switch: 0..9 or kKeep
    std::uint32_t toLayer = kKeep;   // switch: 0..2 or kKeep
    bool notice = false;             // switch
};

void ApplyAssignment(const AssignmentWords& words, ButtonAssignment& record) {
    // Clears the padding between fields as well as the fields, which the byte comparisons in
    // WriteAssignment and Describe depend on.
    std::memset(static_cast<void*>(&record), 0, sizeof(record));
    record.Type = words.type;
    switch (words.type) {
    case actions::FUN_KEY:
        // A key action keeps its key in the code of the first step and leaves StepCount at 0.
        record.Steps[0].Code = words.key;
        break;
    case actions::FUN_MACRO:
        record.RepeatMode = words.mode;
        record.RepeatCount = words.repeat;
        if (words.pauseAfter >= 0) {
            record.RepeatDelayOn = 1;
            // The position in kPauseAfterMs is stored, and the separate switch tells position 0,
            // which is 200 ms, from no pause.
            record.RepeatDelay = static_cast<std::uint32_t>(words.pauseAfter);
        }
        // The count is limited before the copy, so the steps fit the record's array whatever the
        // list holds.
        record.StepCount = static_cast<std::uint16_t>(std::min(words.steps.size(), actions::kMaxMacroSteps));
        std::copy_n(words.steps.begin(), record.StepCount, record.Steps);
        break;
    case actions::FUN_LAUNCH: {
        const std::u16string units = profiles::Utf8ToUtf16(words.path);
        // At most kPathUnits are copied, one less than the field holds, so the last unit stays the
        // zero written by memset.
        std::copy_n(units.begin(), std::min(units.size(), kPathUnits), record.LaunchPath);
        break;
    }
    case actions::FUN_PROFILE_SWITCH:
        // kKeep is stored as it is, with all bits set.
        record.TargetProfile = words.toProfile;
        record.TargetLayer = words.toLayer;
        record.ShowNotice = words.notice ? 1 : 0;
        break;
    // Every other action consists of its type alone.
    default:
        break;
    }
}

// Accepts any stored bytes and brings them into the ranges the file can express. Whatever is
// changed or left out here reappears as raw, because the export applies the words again and
// compares.
AssignmentWords WordsOf(const ButtonAssignment& record) {
    AssignmentWords words;
    words.type = record.Type;
    switch (record.Type) {
    case actions::FUN_KEY:
        words.key = record.Steps[0].Code;
        break;
    case actions::FUN_MACRO: {
        // Any mode above toggle is not played, as "off" says.
        words.mode = std::min<std::uint32_t>(record.RepeatMode, 3);
        words.repeat = record.RepeatCount;
        // An unknown position would read past kPauseAfterMs, so it counts as no pause; its bytes
        // come back through raw.
        if (record.RepeatDelayOn != 0 && record.RepeatDelay <= 3) {
            words.pauseAfter = static_cast<int>(record.RepeatDelay);
        }
        // The stored count may exceed the array, so it is limited before the loop.
        const std::size_t count = std::min<std::size_t>(record.StepCount, actions::kMaxMacroSteps);
        for (std::size_t i = 0; i < count; ++i) {
            MacroStep step = record.Steps[i];
            // For a key or mouse step Param is a direction, and any value but 0 means up: 5
            // becomes 1, with the 5 kept by raw. For a pause it is a length and must stay as it
            // is.
            if (step.Code != actions::STEP_DELAY) {
                step.Param = step.Param != 0 ? 1 : 0;
            }
            words.steps.push_back(step);
        }
        break;
    }
    case actions::FUN_LAUNCH:
        words.path = StoredText(record.LaunchPath, kPathUnits);
        break;
    case actions::FUN_PROFILE_SWITCH:
        // A stored target such as 12 has no profile, so it reads as "keep" and the number itself
        // goes into raw.
        words.toProfile = record.TargetProfile < profiles::kProfileCount ? record.TargetProfile : kKeep;
        words.toLayer = record.TargetLayer < profiles::kLayerCount ? record.TargetLayer : kKeep;
        words.notice = record.ShowNotice != 0;
        break;
    default:
        break;
    }
    return words;
}

// Gives every type a name that TypeOfName can read back, so a button with an unlisted type can
// still be exported and imported.
std::string TypeName(std::uint8_t type) {
    const std::string_view name = ActionName(type);
    if (!name.empty()) {
        return std::string(name);
    }
    char text[16];
    std::snprintf(text, sizeof text, "type-0x%02X", type);
    return text;
}

std::optional<std::uint8_t> TypeOfName(std::string_view name) {
    if (auto type = ActionType(name)) {
        return type;
    }
    // Five characters of "type-" and four of "0xNN" make 9.
    if (name.size() == 9 && EqualsNoCase(name.substr(0, 5), "type-")) {
        return KeyCode(name.substr(5)); // the same "0xNN" form
    }
    return std::nullopt;
}

std::string StepText(const MacroStep& step) {
    if (step.Code == actions::STEP_DELAY) {
        // Param counts units of 50 ms: 4 gives "pause 200 ms".
        return "pause " + std::to_string(step.Param * 50u) + " ms";
    }
    const char* direction = step.Param == 0 ? "down" : "up";
    // The mouse codes are looked up before the key names, which would otherwise write them as
    // LButton, RButton and MButton.
    for (std::size_t i = 0; i < std::size(kMouseCodes); ++i) {
        if (step.Code == kMouseCodes[i]) {
            return std::string("mouse ") + direction + " " + kMouseButtons[i];
        }
    }
    return std::string("key ") + direction + " " + KeyName(step.Code);
}

std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') {
            ++at;
        }
        // A failed search gives the largest size value, so the minimum turns it into the end of
        // the text.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        // After trailing blanks nothing is left, and no empty word is added. Runs of blanks
        // therefore count as one separator.
        if (end > at) {
            words.emplace_back(text.substr(at, end - at));
        }
        at = end;
    }
    return words;
}

// "key down LCtrl", "key up C", "mouse down left", "pause 200 ms"; the problem in words otherwise.
std::optional<MacroStep> ParseStep(std::string_view text, std::string* problem) {
    const std::vector<std::string> words = Words(text);
    // The unit may be left out: "pause 200" and "pause 200 ms" are the same step.
    if (words.size() >= 2 && EqualsNoCase(words[0], "pause") &&
        (words.size() == 2 || (words.size() == 3 && EqualsNoCase(words[2], "ms")))) {
        const std::string& digits = words[1];
        // With six digits at most the number fits easily, so std::stoul cannot throw.
        if (digits.empty() || digits.size() > 6 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            *problem = "the pause '" + digits + "' is not a number of milliseconds";
            return std::nullopt;
        }
        const unsigned ms = static_cast<unsigned>(std::stoul(digits));
        // The length is stored in one byte as a count of 50 ms: 200 becomes 4, the largest is 255
        // * 50 = 12750, and 75 has no exact count and is refused.
        if (ms % 50 != 0 || ms > 255 * 50) {
            *problem = "a pause is a multiple of 50 ms from 0 to 12750 ms, not " + digits + " ms";
            return std::nullopt;
        }
        return MacroStep{actions::STEP_DELAY, static_cast<std::uint8_t>(ms / 50)};
    }
    if (words.size() == 3 && (EqualsNoCase(words[0], "key") || EqualsNoCase(words[0], "mouse"))) {
        std::uint8_t param = 0;
        if (EqualsNoCase(words[1], "up")) {
            param = 1;
        } else if (!EqualsNoCase(words[1], "down")) {
            *problem = "a step is 'down' or 'up', not '" + words[1] + "'";
            return std::nullopt;
        }
        // The mouse words are a second way to write three of the key codes: "key down LButton"
        // gives the same step as "mouse down left", and the export writes the latter.
        if (EqualsNoCase(words[0], "mouse")) {
            for (std::size_t i = 0; i < std::size(kMouseCodes); ++i) {
                if (EqualsNoCase(words[2], kMouseButtons[i])) {
                    return MacroStep{kMouseCodes[i], param};
                }
            }
            *problem = "unknown mouse button '" + words[2] + "' (left, right or middle)";
            return std::nullopt;
        }
        const auto code = KeyCode(words[2]);
        // The code of a pause cannot name a key in a step, since the stored step would then be
        // played as a pause.
        if (!code || *code == actions::STEP_DELAY) {
            *problem = "unknown key '" + words[2] + "'";
            return std::nullopt;
        }
        return MacroStep{*code, param};
    }
    *problem =
        "a step is 'key down NAME', 'key up NAME', 'mouse down left', 'mouse up left' or 'pause 200 ms', "
        "not '" +
        std::string(text) + "'";
    return std::nullopt;
}

// ---------------------------------------------------------------- raw bytes

// The differing runs of two records as "OFFSET:HEX"; runs closer than a few bytes are joined.
std::vector<std::string> Patches(const std::uint8_t* actual, const std::uint8_t* implied, std::size_t size) {
    // Up to three equal bytes between two differences are included in one patch. Differences at 8
    // and 12 give a single run of 5 bytes from 8; at 8 and 13 they give two patches.
    constexpr std::size_t kJoinGap = 4;
    std::vector<std::string> patches;
    std::size_t i = 0;
    while (i < size) {
        if (actual[i] == implied[i]) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        for (std::size_t probe = end; probe < size && probe < end + kJoinGap; ++probe) {
            if (actual[probe] != implied[probe]) {
                // Moving end also moves the limit of the loop, so a run goes on as long as another
                // difference is close enough.
                end = probe + 1;
            }
        }
        // The stored bytes are written, including equal ones inside the run, so applying the patch
        // to the implied record restores it.
        patches.push_back(std::to_string(i) + ":" + Hex(actual + i, end - i));
        i = end;
    }
    return patches;
}

// ---------------------------------------------------------------- writing

// One string as TOML: in single quotes where nothing needs escaping (paths keep their backslashes),
// else escaped in double quotes, always on one line. toml++ 3.3 puts a line feed into single quotes as
// it is, which no reader accepts, so such a text always goes into double quotes.
std::string Quote(const std::string& text) {
    // Letters outside ASCII are written as they are instead of as escapes, which keeps names
    // readable.
    auto flags = toml::format_flags::allow_unicode_strings;
    if (text.find('\n') == std::string::npos) {
        flags |= toml::format_flags::allow_literal_strings;
    }
    const toml::value<std::string> value(text);
    std::ostringstream out;
    out << toml::toml_formatter(value, flags);
    return out.str();
}

// Lists the slots whose stored bytes differ from those the words imply, or gives an empty text
// when there are none. A Language of 7 reads as the first edition, which implies 0, so the table
// gets Language with the bytes 07000000.
template <std::size_t N, class Record>
std::string RawTable(const ValueSlot (&slots)[N], const Record& actual, const Record& implied) {
    std::string entries;
    for (const ValueSlot& slot : slots) {
        const auto bytes = StoredBytes(actual, slot);
        if (bytes != StoredBytes(implied, slot)) {
            entries += (entries.empty() ? "" : ", ") + std::string(slot.name) + " = " +
                       Quote(Hex(bytes.data(), bytes.size()));
        }
    }
    return entries.empty() ? "" : "raw = { " + entries + " }\n";
}

// A stored byte other than 0 and 1 stays a number, so that importing it does not turn it into 1.
// FlagValue reads all three forms.
std::string Flag(std::int32_t value) {
    return value == 0 ? "false" : value == 1 ? "true" : std::to_string(value);
}

void WriteSettings(const GlobalSettings& s, std::string& out) {
    const SettingsWords words = WordsOf(s);
    // What an import of the words alone would store; RawTable measures the real record against it.
    GlobalSettings implied;
    ApplySettings(words, implied);
    // Each field name below must also be in the list ReadSettings allows, since the reader refuses
    // unknown fields.
    out += "[settings]\n";
    out += "edition = " + Quote(std::string(EditionName(words.language))) + "\n";
    out +=
        "switch-hot-key = " + Quote(HotKeyText(words.hotKey.first, words.hotKey.second, words.hotKey.key)) +
        "\n";
    out += "media-player = " + Quote(std::string(MediaPlayerName(words.media))) + "\n";
    // Profiles and layers count from 1 in the file and from 0 in the record; the reader subtracts
    // the 1 again.
    out += "current-profile = " + std::to_string(words.current + 1) + "\n";
    out += "profile-count = " + std::to_string(words.total) + "\n";
    out += "auto-switch = " + Flag(words.autoSwitch) + "\n";
    out += "show-screen = " + std::to_string(words.showScreen) + "\n";
    out += "tray-icon = " + std::to_string(words.trayIcon) + "\n";
    out += "light-option = " + std::to_string(words.light) + "\n";
    out += RawTable(kSettingsSlots, s, implied);
}

void WriteAssignment(int layer, int button, const ButtonAssignment& record, std::string& out) {
    const AssignmentWords words = WordsOf(record);
    out += "\n[[profile.button]]\n";
    out += "layer = " + std::to_string(layer + 1) + "\n";
    // Unlike the layer, the button keeps its index from 0.
    out += "button = " + std::to_string(button) + "\n";
    out += "action = " + Quote(TypeName(words.type)) + "\n";
    switch (words.type) {
    case actions::FUN_KEY:
        out += "key = " + Quote(KeyName(words.key)) + "\n";
        break;
    case actions::FUN_MACRO:
        out += "mode = " + Quote(std::string(MacroModeName(words.mode))) + "\n";
        // In count mode 0 is worth writing, as it means one play. In the other modes the number is
        // written just when it is not 0, so that it survives the round trip.
        if (words.mode == actions::MACRO_COUNT || words.repeat != 0) {
            out += "repeat = " + std::to_string(words.repeat) + "\n";
        }
        if (words.pauseAfter >= 0) {
            out += "pause-after = " + std::to_string(kPauseAfterMs[words.pauseAfter]) + "\n";
        }
        out += "steps = [";
        for (const MacroStep& step : words.steps) {
            // Each step gets its own line with a comma after it, the last one too, which TOML
            // allows in an array.
            out += "\n    " + Quote(StepText(step)) + ",";
        }
        out += words.steps.empty() ? "]\n" : "\n]\n";
        break;
    case actions::FUN_LAUNCH:
        out += "path = " + Quote(words.path) + "\n";
        break;
    case actions::FUN_PROFILE_SWITCH:
        // kKeep must be caught before 1 is added, because the sum would wrap round to 0.
        out += "to-profile = " +
               (words.toProfile == kKeep ? Quote("keep") : std::to_string(words.toProfile + 1)) + "\n";
        out += "to-layer = " + (words.toLayer == kKeep ? Quote("keep") : std::to_string(words.toLayer + 1)) +
               "\n";
        out += std::string("notice = ") + (words.notice ? "true" : "false") + "\n";
        break;
    default:
        break;
    }
    // Left uninitialised on purpose of the next call, which clears the whole record before it
    // fills it.
    ButtonAssignment implied;
    ApplyAssignment(words, implied);
    // The whole record is compared, including fields the action does not use, so a launch path
    // left behind in a copy action is exported as a patch.
    const auto patches = Patches(reinterpret_cast<const std::uint8_t*>(&record),
                                 reinterpret_cast<const std::uint8_t*>(&implied), kRecordBytes);
    if (!patches.empty()) {
        out += "raw = [";
        for (std::size_t i = 0; i < patches.size(); ++i) {
            out += (i == 0 ? "" : ", ") + Quote(patches[i]);
        }
        out += "]\n";
    }
}

// Compared a block at a time: a table is 5 MB, and most of it is empty records.
bool IsZero(const void* bytes, std::size_t size) {
    static const std::uint8_t kZeros[kRecordBytes] = {};
    const auto* data = static_cast<const std::uint8_t*>(bytes);
    while (size > 0) {
        // The last part may be shorter than the block of zeros, so both the comparison and the
        // step forward use the smaller size.
        const std::size_t part = std::min(size, sizeof(kZeros));
        if (std::memcmp(data, kZeros, part) != 0) {
            return false;
        }
        data += part;
        size -= part;
    }
    return true;
}

// Tests the registry values first and the large button array last. ExportText leaves out a profile
// that passes, which loses nothing because ImportText starts from a cleared table.
bool ProfileIsEmpty(const ProfileRecord& p) {
    for (const ValueSlot& slot : kProfileSlots) {
        const auto bytes = StoredBytes(p, slot);
        if (!IsZero(bytes.data(), bytes.size())) {
            return false;
        }
    }
    return IsZero(p.Buttons, sizeof(p.Buttons));
}

void WriteProfile(int number, const ProfileRecord& p, std::string& out) {
    const ProfileWords words = WordsOf(p);
    // The slots compared below take their expected bytes from this record; the buttons are not
    // touched by ApplyProfile and are written separately.
    ProfileRecord implied{};
    ApplyProfile(words, implied);
    out += "\n[[profile]]\n";
    out += "number = " + std::to_string(number + 1) + "\n";
    out += "name = " + Quote(words.name) + "\n";
    out += "program = " + Quote(words.program) + "\n";
    out += "auto-switch = " + Flag(words.autoSwitch) + "\n";
    out += "current-layer = " + std::to_string(words.layer + 1) + "\n";
    // The three fields below are left out at 0, which is what the reader assumes when they are
    // absent.
    if (words.deviceMode != 0) {
        out += "device-mode = " + std::to_string(words.deviceMode) + "\n";
    }
    if (words.buttonInfoChanged != 0) {
        out += "button-info-changed = " + std::to_string(words.buttonInfoChanged) + "\n";
    }
    if (words.keymapChanged != 0) {
        out += "keymap-changed = " + std::to_string(words.keymapChanged) + "\n";
    }
    // Every plain field of the profile, raw included, must be written before the first button,
    // because a [[profile.button]] heading starts a new table and later lines would belong to it.
    out += RawTable(kProfileSlots, p, implied);
    for (int layer = 0; layer < profiles::kLayerCount; ++layer) {
        for (int button = 0; button < profiles::kButtonCount; ++button) {
            const ButtonAssignment& record = p.Buttons[layer][button];
            // An all-zero record is left out and returns as zeros on import. One with type 0 and
            // other bytes set is still written, with its bytes as raw.
            if (!IsZero(&record, sizeof(record))) {
                WriteAssignment(layer, button, record, out);
            }
        }
    }
}

// ---------------------------------------------------------------- reading

class Reader {
public:
    // Keeps the pointer and the reference without copying, so the problem list and the options
    // must outlive the reader.
    Reader(std::vector<Diagnostic>* problems, const CheckOptions& options)
        : problems_(problems), options_(options) {}

    // Reads on after an error to report as many problems as possible in one run, so the table may
    // be partly filled when the result is false. Warnings do not make it false.
    bool Read(const toml::table& root, ProfileTable& table) {
        AllowOnly(root, {"settings", "profile"}, "the file");
        if (const toml::node* settings = root.get("settings")) {
            if (const toml::table* t = Table(*settings, "settings")) {
                ReadSettings(*t, table.Settings);
            }
        }
        if (const toml::node* list = root.get("profile")) {
            if (const toml::array* profiles = ArrayOfTables(*list, "profile")) {
                for (const toml::node& node : *profiles) {
                    // ArrayOfTables has made sure that every element is a table, so the pointer
                    // needs no test.
                    ReadProfile(*node.as_table(), table);
                }
            }
        }
        // The judging of buttons and programs runs just on a table that was read without error;
        // otherwise a mistyped field could cause further messages about its default value.
        if (failed_) {
            return false;
        }
        if (options_.judge) {
            CheckButtons(table);
            Warn(table);
        }
        // CheckButtons can report errors too, hence the second look at the flag.
        return !failed_;
    }

private:
    // Remembers where in the text an accepted button was described, since the record has no room
    // for a position and the later checks need one for their messages. The numbers count from 0.
    struct Placed {
        int profile;
        int layer;
        int button;
        toml::source_region where;
    };

    void Report(Diagnostic::Severity severity, const toml::source_region& where, std::string message) {
        // The one place that marks the reading as failed, so every error has to pass through here.
        if (severity == Diagnostic::Severity::Error) {
            failed_ = true;
        }
        problems_->push_back(Diagnostic{severity, static_cast<int>(where.begin.line),
                                        static_cast<int>(where.begin.column), std::move(message)});
    }
    void Error(const toml::node& node, std::string message) {
        Report(Diagnostic::Severity::Error, node.source(), std::move(message));
    }

    // Refuses names outside the list at the position of the key, so that a misspelt optional field
    // is reported instead of silently keeping its default. Letter case counts.
    void AllowOnly(const toml::table& table, const std::vector<std::string_view>& names,
                   const std::string& what) {
        for (const auto& [key, value] : table) {
            if (std::find(names.begin(), names.end(), key.str()) == names.end()) {
                Report(Diagnostic::Severity::Error, key.source(),
                       "unknown field '" + std::string(key.str()) + "' in " + what);
            }
        }
    }

    // An empty pointer means that the error has already been reported; callers just return.
    const toml::table* Table(const toml::node& node, const std::string& name) {
        if (!node.is_table()) {
            Error(node, "'" + name + "' must be a table");
            return nullptr;
        }
        return node.as_table();
    }

    const toml::array* ArrayOfTables(const toml::node& node, const std::string& name) {
        if (!node.is_array_of_tables()) {
            Error(node, "'" + name + "' must be written as [[" + name + "]] tables");
            return nullptr;
        }
        return node.as_array();
    }

    // Both an absent field and a wrong one give an empty result, but only the wrong one is
    // reported. Callers can keep their default in both cases and test for absence themselves where
    // a field is required.
    std::optional<std::int64_t> Integer(const toml::table& t, const char* key, std::int64_t min,
                                        std::int64_t max) {
        const toml::node* node = t.get(key);
        if (node == nullptr) {
            return std::nullopt;
        }
        // The exact form accepts no conversion, so 1.0 or true is refused as a whole number.
        const auto value = node->value_exact<std::int64_t>();
        if (!value || *value < min || *value > max) {
            Error(*node, std::string("'") + key + "' must be a whole number from " + std::to_string(min) +
                             " to " + std::to_string(max));
            return std::nullopt;
        }
        return value;
    }

    // true, false, or a stored number 0..255.
    std::optional<std::int32_t> FlagValue(const toml::table& t, const char* key) {
        const toml::node* node = t.get(key);
        if (node == nullptr) {
            return std::nullopt;
        }
        // The boolean is tried first; anything else is left to Integer, which also reports a value
        // of the wrong kind.
        if (const auto flag = node->value_exact<bool>()) {
            return *flag ? 1 : 0;
        }
        const auto value = Integer(t, key, 0, 255);
        return value ? std::optional<std::int32_t>(static_cast<std::int32_t>(*value)) : std::nullopt;
    }

    std::optional<std::string> String(const toml::table& t, const char* key) {
        const toml::node* node = t.get(key);
        if (node == nullptr) {
            return std::nullopt;
        }
        if (!node->is_string()) {
            Error(*node, std::string("'") + key + "' must be a text in quotes");
            return std::nullopt;
        }
        return *node->value<std::string>();
    }

    // A name from a list: the value's number, or an error naming the choices.
    template <class Lookup>
    auto Named(const toml::table& t, const char* key, Lookup lookup, const char* choices)
        -> decltype(lookup(std::string_view{})) {
        // The return type is that of the lookup function, so one template serves the signed,
        // unsigned and byte-sized numbers. An absent field, a wrong kind and an unknown name all
        // give an empty result.
        const auto text = String(t, key);
        if (!text) {
            return std::nullopt;
        }
        auto value = lookup(*text);
        if (!value) {
            Error(*t.get(key), "unknown " + std::string(key) + " '" + *text + "'" + choices);
        }
        return value;
    }

    // Takes the record as plain memory so that the settings and the profiles can share it; slots
    // must describe that record's type. It has to run after the Apply function, whose values it
    // overrides.
    void ApplyRaw(const toml::table& t, const ValueSlot* slots, std::size_t count, void* record) {
        const toml::node* node = t.get("raw");
        if (node == nullptr) {
            return;
        }
        const toml::table* raw = Table(*node, "raw");
        if (raw == nullptr) {
            return;
        }
        for (const auto& [key, value] : *raw) {
            const ValueSlot* slot = nullptr;
            for (std::size_t i = 0; i < count; ++i) {
                if (key.str() == slots[i].name) {
                    slot = &slots[i];
                }
            }
            if (slot == nullptr) {
                Report(Diagnostic::Severity::Error, key.source(),
                       "unknown registry value '" + std::string(key.str()) + "' in raw");
                // Goes on with the next value, so one bad entry does not hide the others.
                continue;
            }
            const auto hex = value.value_exact<std::string>();
            const auto bytes = hex ? ParseHex(*hex) : std::nullopt;
            // The size must match exactly: Language takes 8 digits, SwitchCode 6, and a one-byte
            // value 2. A shorter list would make the copy below read past its end.
            if (!bytes || bytes->size() != slot->size) {
                Error(value, "raw " + std::string(slot->name) + " must be " + std::to_string(slot->size) +
                                 " bytes in hexadecimal digits");
                continue;
            }
            auto* bytesOut = static_cast<std::uint8_t*>(record) + slot->offset;
            // The byte is widened to 32 bits so that the upper part of the field is written as
            // zero too.
            if (slot->inInt32) {
                const std::int32_t field = (*bytes)[0];
                std::memcpy(bytesOut, &field, sizeof(field));
            } else {
                std::memcpy(bytesOut, bytes->data(), slot->size);
            }
        }
    }

    void ReadSettings(const toml::table& t, GlobalSettings& s) {
        AllowOnly(t,
                  {"edition", "switch-hot-key", "media-player", "current-profile", "profile-count",
                   "auto-switch", "show-screen", "tray-icon", "light-option", "raw"},
                  "[settings]");
        // Starts from the defaults, and each field found replaces one of them.
        SettingsWords words;
        if (auto v = Named(t, "edition", EditionLanguage, " (104-key, 105-key or 109-key)")) {
            words.language = *v;
        }
        if (auto v = Named(t, "media-player", MediaPlayerOption,
                           " (windows-media-player, itunes, realone-player, winamp or media-keys)")) {
            words.media = *v;
        }
        if (auto text = String(t, "switch-hot-key")) {
            if (auto key = ParseHotKey(*text)) {
                words.hotKey = *key;
            } else {
                Error(*t.get("switch-hot-key"), "the switch hot key '" + *text +
                                                    "' is not up to two of Ctrl, Shift, Alt and a key, "
                                                    "as in 'Shift+Esc' or 'Ctrl+Alt+F12'");
            }
        }
        if (auto v = Integer(t, "current-profile", 1, profiles::kProfileCount)) {
            words.current = static_cast<std::int32_t>(*v - 1);
        }
        if (auto v = Integer(t, "profile-count", 0, 255)) {
            words.total = static_cast<std::int32_t>(*v);
        }
        if (auto v = FlagValue(t, "auto-switch")) {
            words.autoSwitch = *v;
        }
        if (auto v = Integer(t, "show-screen", 0, 255)) {
            words.showScreen = static_cast<std::int32_t>(*v);
        }
        if (auto v = Integer(t, "tray-icon", 0, 255)) {
            words.trayIcon = static_cast<std::int32_t>(*v);
        }
        if (auto v = Integer(t, "light-option", 0, 255)) {
            words.light = static_cast<std::int32_t>(*v);
        }
        // The order is fixed: ApplySettings resets the whole record, so raw values written before
        // it would be lost.
        ApplySettings(words, s);
        ApplyRaw(t, kSettingsSlots, std::size(kSettingsSlots), &s);
    }

    void ReadProfile(const toml::table& t, ProfileTable& table) {
        AllowOnly(t,
                  {"number", "name", "program", "auto-switch", "current-layer", "device-mode",
                   "button-info-changed", "keymap-changed", "raw", "button"},
                  "[[profile]]");
        // A missing number is reported here with the table's position, because Integer stays
        // silent about it.
        const toml::node* numberNode = t.get("number");
        if (numberNode == nullptr) {
            Report(Diagnostic::Severity::Error, t.source(), "a [[profile]] needs its number (1 to 10)");
            return;
        }
        const auto number = Integer(t, "number", 1, profiles::kProfileCount);
        if (!number) {
            return;
        }
        const int index = static_cast<int>(*number - 1);
        // Stops a second description of the same profile before it can overwrite the first.
        if (profileSeen_[index]) {
            Error(*numberNode, "profile " + std::to_string(*number) + " is described twice");
            return;
        }
        // Marked before the fields are read, so a second description is reported even if this one
        // contains errors.
        profileSeen_[index] = true;
        ProfileRecord& p = table.Profiles[index];
        ProfileWords words;
        for (auto [key, field] : {std::pair{"name", &words.name}, std::pair{"program", &words.program}}) {
            if (auto text = String(t, key)) {
                // The limit counts UTF-16 units, as the registry does, so a character stored as a
                // surrogate pair counts twice.
                if (profiles::Utf8ToUtf16(*text).size() > kTextUnits) {
                    Error(*t.get(key), std::string("the ") + key + " is longer than " +
                                           std::to_string(kTextUnits) + " characters (UTF-16 units)");
                }
                *field = *text;
            }
        }
        if (auto v = FlagValue(t, "auto-switch")) {
            words.autoSwitch = *v;
        }
        if (auto v = Integer(t, "current-layer", 1, profiles::kLayerCount)) {
            words.layer = static_cast<std::int32_t>(*v - 1);
        }
        // The pointers in these pairs let one loop fill several fields that share the same range.
        for (auto [key, field] : {std::pair{"device-mode", &words.deviceMode},
                                  std::pair{"button-info-changed", &words.buttonInfoChanged},
                                  std::pair{"keymap-changed", &words.keymapChanged}}) {
            if (auto v = Integer(t, key, 0, 255)) {
                *field = static_cast<std::int32_t>(*v);
            }
        }
        ApplyProfile(words, p);
        ApplyRaw(t, kProfileSlots, std::size(kProfileSlots), &p);
        // Kept for the warning about two profiles with the same program. The program may also come
        // from raw alone, and then the position of the profile has to do.
        if (t.get("program") != nullptr) {
            programWhere_[index] = t.get("program")->source();
        } else {
            programWhere_[index] = t.source();
        }
        // The buttons come last; ApplyProfile and the raw values of the profile do not touch them.
        if (const toml::node* list = t.get("button")) {
            if (const toml::array* buttons = ArrayOfTables(*list, "profile.button")) {
                for (const toml::node& node : *buttons) {
                    ReadAssignment(*node.as_table(), index, p);
                }
            }
        }
    }

    void ReadAssignment(const toml::table& t, int profile, ProfileRecord& p) {
        // All three fields are read before any is tested, so their errors are reported together.
        const auto layer = Integer(t, "layer", 1, profiles::kLayerCount);
        const auto button = Integer(t, "button", 0, profiles::kButtonCount - 1);
        const auto type = Named(t, "action", TypeOfName, " (see docs/profiles.md for the action names)");
        // The functions above say nothing about absent fields, so those are reported here.
        for (const char* key : {"layer", "button", "action"}) {
            if (t.get(key) == nullptr) {
                Report(Diagnostic::Severity::Error, t.source(),
                       std::string("a [[profile.button]] needs its ") + key);
            }
        }
        if (!layer || !button || !type) {
            return;
        }
        std::vector<std::string_view> allowed = {"layer", "button", "action", "raw"};
        AssignmentWords words;
        words.type = *type;
        switch (*type) {
        case actions::FUN_KEY:
            allowed.push_back("key");
            if (t.get("key") == nullptr) {
                Report(Diagnostic::Severity::Error, t.source(), "a key action needs its key");
            } else if (auto code = Named(t, "key", KeyCode, "")) {
                words.key = *code;
            }
            break;
        case actions::FUN_MACRO:
            allowed.insert(allowed.end(), {"mode", "repeat", "pause-after", "steps"});
            ReadMacro(t, words);
            break;
        case actions::FUN_LAUNCH:
            allowed.push_back("path");
            // String gives an empty result for a missing path and for one that is not a text. The
            // second test reports the missing one alone, as the other has its message already.
            if (auto path = String(t, "path")) {
                if (profiles::Utf8ToUtf16(*path).size() > kPathUnits) {
                    Error(*t.get("path"),
                          "a launch path is at most " + std::to_string(kPathUnits) + " characters");
                }
                words.path = *path;
            } else if (t.get("path") == nullptr) {
                Report(Diagnostic::Severity::Error, t.source(), "a launch action needs its path");
            }
            break;
        case actions::FUN_PROFILE_SWITCH:
            allowed.insert(allowed.end(), {"to-profile", "to-layer", "notice"});
            words.toProfile = Target(t, "to-profile", profiles::kProfileCount);
            words.toLayer = Target(t, "to-layer", profiles::kLayerCount);
            // Accepts true and false alone, unlike the flags of settings and profiles, which also
            // take a stored number.
            if (const toml::node* notice = t.get("notice")) {
                if (auto flag = notice->value_exact<bool>()) {
                    words.notice = *flag;
                } else {
                    Error(*notice, "'notice' must be true or false");
                }
            }
            break;
        default:
            break;
        }
        // The fields a button may have depend on its action, so they are checked last.
        AllowOnly(t, allowed, "a " + TypeName(*type) + " button");
        const int layerIndex = static_cast<int>(*layer - 1);
        const int buttonIndex = static_cast<int>(*button);
        // Gives every place its own number in assignmentSeen_. With three layers, profile index 1
        // and layer index 2 form block 1 * 3 + 2 = 5, and the button is added to 5 times the
        // button count.
        const int slot =
            (profile * profiles::kLayerCount + layerIndex) * profiles::kButtonCount + buttonIndex;
        if (assignmentSeen_[slot]) {
            Report(Diagnostic::Severity::Error, t.source(),
                   "layer " + std::to_string(*layer) + " button " + std::to_string(*button) + " of profile " +
                       std::to_string(profile + 1) + " is described twice");
            return;
        }
        assignmentSeen_[slot] = true;
        ButtonAssignment& record = p.Buttons[layerIndex][buttonIndex];
        // ApplyAssignment clears the record first, so the patches have to follow it.
        ApplyAssignment(words, record);
        ApplyPatches(t, record);
        // Just the buttons that reach this line are examined later by CheckButtons and Warn.
        placed_.push_back(Placed{profile, layerIndex, buttonIndex, t.source()});
    }

    // An absent target means "keep", and so does a wrong one after its error. A text other than
    // "keep", a number out of range and any other kind of value all end at the same message.
    std::uint32_t Target(const toml::table& t, const char* key, int count) {
        const toml::node* node = t.get(key);
        if (node == nullptr) {
            return kKeep;
        }
        if (auto text = node->value_exact<std::string>()) {
            if (EqualsNoCase(*text, "keep")) {
                return kKeep;
            }
        } else if (auto value = node->value_exact<std::int64_t>()) {
            if (*value >= 1 && *value <= count) {
                return static_cast<std::uint32_t>(*value - 1);
            }
        }
        Error(*node, std::string("'") + key + "' must be a number from 1 to " + std::to_string(count) +
                         " or \"keep\"");
        return kKeep;
    }

    void ReadMacro(const toml::table& t, AssignmentWords& words) {
        if (auto mode = Named(t, "mode", MacroMode, " (count, hold, toggle or off)")) {
            words.mode = *mode;
        }
        // The limit is the largest unsigned 32-bit number, the full range of the stored count.
        if (auto repeat = Integer(t, "repeat", 0, 0xFFFFFFFFll)) {
            words.repeat = static_cast<std::uint32_t>(*repeat);
        }
        if (const toml::node* node = t.get("pause-after")) {
            // The time must be one of the four in the list; its position is what gets stored, so
            // 1600 becomes 2.
            const auto ms = node->value_exact<std::int64_t>();
            const auto* found = ms ? std::find(std::begin(kPauseAfterMs), std::end(kPauseAfterMs), *ms)
                                   : std::end(kPauseAfterMs);
            if (found == std::end(kPauseAfterMs)) {
                Error(*node, "'pause-after' must be 200, 800, 1600 or 2400 (milliseconds)");
            } else {
                words.pauseAfter = static_cast<int>(found - std::begin(kPauseAfterMs));
            }
        }
        const toml::node* node = t.get("steps");
        if (node == nullptr) {
            return;
        }
        const toml::array* steps = node->as_array();
        if (steps == nullptr) {
            Error(*node, "'steps' must be a list of texts in [ ]");
            return;
        }
        // The whole list is refused at once, without a message for each step, so words.steps stays
        // within the record's array.
        if (steps->size() > actions::kMaxMacroSteps) {
            Error(*node, "a macro has at most 256 steps, this one " + std::to_string(steps->size()));
            return;
        }
        for (const toml::node& step : *steps) {
            const auto text = step.value_exact<std::string>();
            // This message stands when the element is not a text, because ParseStep is not called
            // then; otherwise ParseStep replaces it with its own.
            std::string problem = "a step must be a text in quotes";
            const auto parsed = text ? ParseStep(*text, &problem) : std::nullopt;
            if (!parsed) {
                Error(step, problem);
                // Leaves the bad step out and reports the later ones as well.
                continue;
            }
            words.steps.push_back(*parsed);
        }
    }

    // Patches are applied in the order of the list, so where two overlap the later one wins. They
    // can change any byte, the type included.
    void ApplyPatches(const toml::table& t, ButtonAssignment& record) {
        const toml::node* node = t.get("raw");
        if (node == nullptr) {
            return;
        }
        const toml::array* patches = node->as_array();
        if (patches == nullptr) {
            Error(*node, "'raw' must be a list of \"OFFSET:HEX\" texts");
            return;
        }
        auto* bytes = reinterpret_cast<std::uint8_t*>(&record);
        for (const toml::node& patch : *patches) {
            const auto text = patch.value_exact<std::string>();
            // An element that is not a text counts as one without a colon and fails the test
            // below.
            const std::size_t colon = text ? text->find(':') : std::string::npos;
            std::optional<std::vector<std::uint8_t>> data;
            std::size_t offset = 0;
            // One to four digits before the colon keep the conversion from overflowing, as well as
            // the sum of offset and size further down.
            if (colon != std::string::npos && colon > 0 && colon <= 4 &&
                text->substr(0, colon).find_first_not_of("0123456789") == std::string::npos) {
                offset = std::stoul(text->substr(0, colon));
                data = ParseHex(std::string_view(*text).substr(colon + 1));
            }
            // The patch must end inside the record: with 1592 bytes, "1590:0102" just fits and
            // "1591:0102" is refused. A patch without bytes is refused too.
            if (!data || data->empty() || offset + data->size() > kRecordBytes) {
                Error(patch,
                      "a raw patch is \"OFFSET:HEX\": a byte offset in the 1592-byte record and bytes in "
                      "hexadecimal digits that fit in it");
                continue;
            }
            std::copy(data->begin(), data->end(), bytes + offset);
        }
    }

    // Runs after the whole file is read, because the Language that decides which buttons exist may
    // also come from raw. It looks at the finished records, so a type set by a patch counts.
    void CheckButtons(const ProfileTable& table) {
        const auto& codes = device::ButtonCodeTableFor(table.Settings.Language);
        const std::string_view edition = EditionName(table.Settings.Language);
        for (const Placed& place : placed_) {
            const ButtonAssignment& record = table.Profiles[place.profile].Buttons[place.layer][place.button];
            // A code of 0 marks a button the edition does not have. Type 0 is allowed there, since
            // it assigns nothing.
            if (record.Type != actions::FUN_NONE && codes[place.button] == 0) {
                Report(Diagnostic::Severity::Error, place.where,
                       "button " + std::to_string(place.button) + " does not exist on the " +
                           std::string(edition.empty() ? "104-key" : edition) + " keyboard");
            }
        }
    }

    void Warn(const ProfileTable& table) {
        for (const Placed& place : placed_) {
            const ButtonAssignment& record = table.Profiles[place.profile].Buttons[place.layer][place.button];
            // Without a pathExists function the check is skipped.
            if (record.Type == actions::FUN_LAUNCH && options_.pathExists) {
                // Taken as far as the terminator, or the whole array if a patch has overwritten
                // it.
                const std::u16string path(record.LaunchPath,
                                          std::find(record.LaunchPath, std::end(record.LaunchPath), u'\0'));
                const std::string text = profiles::Utf16ToUtf8(path);
                // Web and mail addresses are launch targets without a file, so they are not looked
                // up on the disk.
                const bool isAddress = text.find("://") != std::string::npos || text.starts_with("mailto:") ||
                                       text.starts_with("www.");
                if (!path.empty() && !isAddress && !options_.pathExists(path)) {
                    Report(Diagnostic::Severity::Warning, place.where,
                           "the launch path '" + text + "' does not exist on this computer");
                }
            }
            // Hold and toggle end when the user acts, so a total can be worked out for count mode
            // alone.
            if (record.Type == actions::FUN_MACRO && record.RepeatMode == actions::MACRO_COUNT) {
                // The widening comes before the addition: in 32 bits, the largest count plus 1
                // would wrap to 0.
                const std::uint64_t total =
                    (static_cast<std::uint64_t>(record.RepeatCount) + 1) * MacroPlayMs(record);
                if (total > kLongMacroMs) {
                    char seconds[32];
                    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(total) / 1000.0);
                    Report(Diagnostic::Severity::Warning, place.where,
                           "this macro plays for " + std::string(seconds) +
                               " s at every press, and the monitor handles no other button meanwhile");
                }
            }
        }
        for (int n = 0; n < profiles::kProfileCount; ++n) {
            const ProfileRecord& p = table.Profiles[n];
            const std::string program = StoredText(p.Exe, kTextUnits);
            // A profile that does not switch automatically or names no program cannot compete with
            // another.
            if (p.AutoSwitch == 0 || program.empty()) {
                continue;
            }
            // Counts up from the lowest profile and stops at the first match, so the message names
            // the profile that is chosen and each later one is warned about once.
            for (int lower = 0; lower < n; ++lower) {
                const ProfileRecord& q = table.Profiles[lower];
                if (q.AutoSwitch != 0 && EqualsNoCase(StoredText(q.Exe, kTextUnits), program)) {
                    Report(Diagnostic::Severity::Warning, programWhere_[n],
                           "profile " + std::to_string(n + 1) + " names the program '" + program +
                               "' as profile " + std::to_string(lower + 1) +
                               " does; automatic switching only ever chooses profile " +
                               std::to_string(lower + 1));
                    break;
                }
            }
        }
    }

    std::vector<Diagnostic>* problems_;
    const CheckOptions& options_;
    bool failed_ = false;
    // By profile index from 0; set once a description has a valid number.
    bool profileSeen_[profiles::kProfileCount] = {};
    // One mark for each button of each layer of each profile, numbered as in ReadAssignment.
    std::vector<bool> assignmentSeen_ =
        std::vector<bool>(profiles::kProfileCount * profiles::kLayerCount * profiles::kButtonCount);
    // Filled for described profiles. Warn reads an entry for a profile that names a program, which
    // after the clearing in ImportText must have been described.
    toml::source_region programWhere_[profiles::kProfileCount] = {};
    std::vector<Placed> placed_;
};

// toml++ 3.3 reaches undefined behaviour when it tests certain characters above U+009F for whitespace
// (holes in its generated table), which it does outside strings and comments and after a line-ending
// backslash in a multi-line string. TOML allows no character above U+007F outside strings and comments
// (names are ASCII), so such text is refused here before the library sees it; the one valid place, text
// after a line-ending backslash, is refused too, with the advice to write the text on one line.
std::optional<Diagnostic> CharacterTheLibraryCannotTake(std::string_view text) {
    // Where the scan stands. Basic texts know backslash escapes and literal ones do not; the two
    // multi-line forms are the ones that go on across a line feed.
    enum class In { Plain, Comment, Basic, Literal, MultiBasic, MultiLiteral };
    constexpr std::string_view kThreeDouble = "\"\"\"";
    constexpr std::string_view kThreeSingle = "'''";
    In in = In::Plain;
    char before = '\n'; // the last character outside texts that was not a blank
    int line = 1;
    int column = 0;
    auto problem = [&](const char* message) {
        return Diagnostic{Diagnostic::Severity::Error, line, column, message};
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the column
        // counts characters rather than bytes.
        if ((c & 0xC0) != 0x80) {
            ++column;
        }
        const std::string_view rest = text.substr(i);
        switch (in) {
        case In::Plain:
            // A quote opens a text only where TOML has one (a value, an element, a key); elsewhere, as in
            // `= 0"..."`, the library reads on through it as part of a bare value.
            if (c == '#') {
                in = In::Comment;
            } else if ((c == '"' || c == '\'') &&
                       std::string_view("\n=[,{.").find(before) == std::string_view::npos) {
                // Remembering the quote keeps a following one from opening a text: after `= 0"`
                // the next quote is still part of the bare value.
                before = static_cast<char>(c);
            } else if (rest.starts_with(kThreeDouble) || rest.starts_with(kThreeSingle)) {
                in = c == '"' ? In::MultiBasic : In::MultiLiteral;
                // A quote directly after the closing one must not open another text, and the quote
                // kept here is not among the characters that allow it.
                before = '"';
                // Together with the loop's own step this passes all three quotes. Triple quotes
                // are tested before single ones, as """ would otherwise look like an empty text
                // followed by an opening quote.
                i += 2;
                column += 2;
            } else if (c == '"' || c == '\'') {
                in = c == '"' ? In::Basic : In::Literal;
                before = '"';
            } else if (c >= 0x80) {
                return problem("a character other than ASCII outside quotes: names and values other than "
                               "texts are plain ASCII");
            }
            // Blanks and quotes do not replace the remembered character, so in `= "x"` the quote
            // still sees the '='.
            if (in == In::Plain && c != ' ' && c != '\t' && c != '\r' && c != '"' && c != '\'') {
                before = static_cast<char>(c);
            }
            break;
        case In::Comment:
            break;
        case In::Basic:
        case In::MultiBasic:
            if (c == '\\' && i + 1 < text.size()) {
                // Finds what follows the backslash beyond blanks: a character on the same line, or
                // the line feed of a line-ending backslash.
                const std::size_t after = text.find_first_not_of(" \t\r", i + 1);
                // The library looks for whitespace after every backslash; no escape of TOML is other than
                // ASCII.
                if (after != std::string_view::npos && static_cast<unsigned char>(text[after]) >= 0x80) {
                    return problem("a backslash before a character other than ASCII: TOML's escapes are "
                                   "\\n, \\t, \\\", \\\\, \\uXXXX and a few more");
                }
                if (in == In::MultiBasic && after != std::string_view::npos && text[after] == '\n') {
                    // A line-ending backslash swallows all blanks and line feeds that follow, so
                    // the character that counts may be several lines further on.
                    const std::size_t next = text.find_first_not_of(" \t\r\n", after);
                    if (next != std::string_view::npos && static_cast<unsigned char>(text[next]) >= 0x80) {
                        return problem("a line-ending backslash followed by a character other than ASCII: "
                                       "write the text on one line");
                    }
                }
                // The escaped character is passed over, so \" does not close the text. A line feed
                // is left for the next turn, where the line count is raised.
                if (text[i + 1] != '\n') {
                    ++i;
                    ++column;
                }
            } else if (in == In::Basic && c == '"') {
                in = In::Plain;
            } else if (in == In::MultiBasic && rest.starts_with(kThreeDouble)) {
                in = In::Plain;
                i += 2;
                column += 2;
            }
            break;
        case In::Literal:
            // A literal text has no escapes, so the next single quote ends it in every case.
            if (c == '\'') {
                in = In::Plain;
            }
            break;
        case In::MultiLiteral:
            if (rest.starts_with(kThreeSingle)) {
                in = In::Plain;
                i += 2;
                column += 2;
            }
            break;
        }
        if (c == '\n') {
            ++line;
            // The next character raises the column to 1.
            column = 0;
            // A comment ends here. So does a one-line text that was not closed, which keeps the
            // scan in step with the lines and leaves the message to the parser.
            if (in == In::Comment || in == In::Basic || in == In::Literal) {
                in = In::Plain;
            }
            if (in == In::Plain) {
                // A new line may begin with a quoted name, so a quote is allowed to open a text
                // again.
                before = '\n';
            }
        }
    }
    return std::nullopt;
}

} // namespace

std::string Diagnostic::Format(const std::string& file) const {
    std::string text = file;
    if (line > 0) {
        text += ":" + std::to_string(line) + ":" + std::to_string(column);
    }
    return text + (severity == Severity::Error ? ": error: " : ": warning: ") + message;
}

// The time of one play. Key down, key up and a pause of 200 ms take 3 * 50 + 200 = 350 ms; a
// stored RepeatDelay of 1 that is switched on adds 800 and makes 1150.
std::uint64_t MacroPlayMs(const ButtonAssignment& macro) {
    std::uint64_t ms = 0;
    // The record may come straight from stored bytes, so the step count and, further down, the
    // pause position are limited before they are used.
    const std::size_t count = std::min<std::size_t>(macro.StepCount, actions::kMaxMacroSteps);
    for (std::size_t i = 0; i < count; ++i) {
        // Every step is followed by 50 ms; a pause step waits its own time first.
        ms += 50;
        if (macro.Steps[i].Code == actions::STEP_DELAY) {
            ms += macro.Steps[i].Param * 50u;
        }
    }
    if (macro.RepeatDelayOn != 0 && macro.RepeatDelay <= 3) {
        ms += kPauseAfterMs[macro.RepeatDelay];
    }
    return ms;
}

// Profiles without any stored value are left out; the numbers written with the others keep their
// places clear.
std::string ExportText(const ProfileTable& table) {
    std::string out = "# TovikMon profiles: the settings and the ten profiles of the keyboard, as\n"
                      "# `tovikmon-profiles export` wrote them. docs/profiles.md describes every field.\n"
                      "# Check an edited file with `tovikmon-profiles check FILE`, then `tovikmon-profiles "
                      "import FILE`.\n\n";
    WriteSettings(table.Settings, out);
    for (int n = 0; n < profiles::kProfileCount; ++n) {
        if (!ProfileIsEmpty(table.Profiles[n])) {
            WriteProfile(n, table.Profiles[n], out);
        }
    }
    return out;
}

bool ImportText(std::string_view text, ProfileTable* table, std::vector<Diagnostic>* problems,
                const CheckOptions& options) {
    // Clears the table before anything can fail, so what the file does not mention is zero and a
    // caller's old contents are gone even when the result is false.
    std::memset(static_cast<void*>(table), 0, sizeof(*table));
    // Has to come before the parser, which must not see such text.
    if (auto problem = CharacterTheLibraryCannotTake(text)) {
        problems->push_back(*problem);
        return false;
    }
    toml::parse_result parsed = toml::parse(text);
    // The parser stops at its first error, so a file with broken syntax gives one problem, while
    // Reader can collect many.
    if (!parsed) {
        const toml::parse_error& error = parsed.error();
        problems->push_back(
            Diagnostic{Diagnostic::Severity::Error, static_cast<int>(error.source().begin.line),
                       static_cast<int>(error.source().begin.column), std::string(error.description())});
        return false;
    }
    Reader reader(problems, options);
    // The reader works on nodes owned by the parse result, which stays alive until this call
    // returns.
    return reader.Read(parsed.table(), *table);
}

namespace {

// One line of words for a button, built from the same words as the export, so both describe a
// record alike.
std::string Describe(const ButtonAssignment& record) {
    const AssignmentWords words = WordsOf(record);
    std::string text;
    switch (words.type) {
    case actions::FUN_NONE:
        text = "nothing";
        break;
    case actions::FUN_KEY:
        text = "key " + KeyName(words.key);
        break;
    case actions::FUN_MACRO: {
        text = "macro";
        if (words.mode == actions::MACRO_COUNT) {
            // The first play is not counted as a repeat, so 0 means one play. The sum is taken in
            // 64 bits to hold the largest count plus 1.
            const std::uint64_t plays = static_cast<std::uint64_t>(words.repeat) + 1;
            text += ", plays " + std::to_string(plays) + (plays == 1 ? " time" : " times");
        } else if (words.mode == actions::MACRO_HOLD) {
            text += ", repeats while held";
        } else if (words.mode == actions::MACRO_TOGGLE) {
            text += ", repeats until pressed again";
        } else {
            text += ", never played (mode off)";
        }
        if (words.pauseAfter >= 0) {
            text += ", " + std::to_string(kPauseAfterMs[words.pauseAfter]) + " ms pause after each play";
        }
        // Takes the time from the record itself; MacroPlayMs applies the same limits to steps and
        // pause as WordsOf.
        text += ", " + std::to_string(MacroPlayMs(record)) + " ms a play:";
        for (std::size_t i = 0; i < words.steps.size(); ++i) {
            text += (i == 0 ? " " : ", ") + StepText(words.steps[i]);
        }
        if (words.steps.empty()) {
            text += " no steps";
        }
        break;
    }
    case actions::FUN_LAUNCH:
        text = "launch " + words.path;
        break;
    case actions::FUN_PROFILE_SWITCH:
        text = "switch to";
        // A target profile with a kept layer reads "switch to profile 3, its own layer"; a kept
        // profile with a layer reads "switch to layer 2 of the current profile".
        if (words.toProfile != kKeep) {
            text += " profile " + std::to_string(words.toProfile + 1) + ",";
        }
        text += words.toLayer != kKeep ? " layer " + std::to_string(words.toLayer + 1) : " its own layer";
        if (words.toProfile == kKeep) {
            text += " of the current profile";
        }
        text += words.notice ? ", with notice" : ", without notice";
        break;
    default:
        text = ActionName(words.type).empty() ? TypeName(words.type) + ": no action (the key is claimed)"
                                              : std::string(ActionName(words.type));
        break;
    }
    ButtonAssignment implied;
    ApplyAssignment(words, implied);
    // The test the export uses to decide on raw, but reported as a short mark instead of the
    // bytes.
    if (std::memcmp(&implied, &record, sizeof(record)) != 0) {
        text += " [and raw bytes]";
    }
    return text;
}

} // namespace

// The profile and the layer count from 0, and a negative number means all of them.
std::string ShowText(const ProfileTable& table, int profile, int layer) {
    std::string out;
    for (int n = 0; n < profiles::kProfileCount; ++n) {
        const ProfileRecord& p = table.Profiles[n];
        // A profile asked for by number is shown even if it is empty; in the full list empty ones
        // are skipped.
        if ((profile >= 0 && n != profile) || (profile < 0 && ProfileIsEmpty(p))) {
            continue;
        }
        const ProfileWords words = WordsOf(p);
        out += "Profile " + std::to_string(n + 1) + (n == table.Settings.ProfileCurrent ? " (current)" : "") +
               " \"" + words.name + "\"";
        if (!words.program.empty()) {
            out += ", program " + words.program + ", automatic switching " +
                   (words.autoSwitch != 0 ? "on" : "off");
        }
        out += ", current layer " + std::to_string(words.layer + 1) + "\n";
        for (int l = 0; l < profiles::kLayerCount; ++l) {
            if (layer >= 0 && l != layer) {
                continue;
            }
            out += "  Layer " + std::to_string(l + 1) + "\n";
            bool any = false;
            for (int b = 0; b < profiles::kButtonCount; ++b) {
                const ButtonAssignment& record = p.Buttons[l][b];
                if (IsZero(&record, sizeof(record))) {
                    continue;
                }
                char number[16];
                // Three places line the button numbers up, and the text fits the 16 characters
                // with room for the terminator.
                std::snprintf(number, sizeof number, "    %3d  ", b);
                out += number + Describe(record) + "\n";
                any = true;
            }
            if (!any) {
                // Makes it plain that the layer was looked at and is empty, rather than left out.
                out += "    (no assignments)\n";
            }
        }
        out += "\n";
    }
    return out;
}

} // namespace profiletext
