#include "profiles/settings_store.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "app/messages.h"
#include "app/monitor_window.h"
#include "app/system_state.h"
#include "device/key_map.h"
#include "platform/os.h"

namespace profiles {

namespace {

static_assert(std::is_trivially_copyable_v<ProfileTable>, "the table is cleared and stored as raw bytes");

constexpr os::REGSAM kAccess = os::KEY_READ | os::KEY_WRITE;
constexpr os::DWORD kButtonBytes = sizeof(actions::ButtonAssignment);

// Room for "Software\Norvane\PresselM7Q\Profile9" and "Layer2Button109" with their terminators.
constexpr std::size_t kNameUnits = 64;
using NameBuffer = char16_t[kNameUnits];

// Writes text followed by the decimal digits of value (at least minDigits of them) into out.
constexpr void FormatName(NameBuffer& out, const char16_t* text, unsigned value, int minDigits,
                          std::size_t at = 0) {
    while (*text != u'\0' && at + 1 < kNameUnits) {
        out[at++] = *text++;
    }
    char16_t digits[12] = {};
    int count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0 && count < 12);
    while (count < minDigits && count < 12) {
        digits[count++] = u'0';
    }
    while (count > 0 && at + 1 < kNameUnits) {
        out[at++] = digits[--count];
    }
    out[at] = u'\0';
}

constexpr void FormatProfileKeyPath(NameBuffer& out, int profile) {
    FormatName(out, u"Software\\Norvane\\PresselM7Q\\Profile", static_cast<unsigned>(profile), 1);
}

constexpr void FormatButtonValueName(NameBuffer& out, int layer, int button) {
    FormatName(out, u"Layer", static_cast<unsigned>(layer), 1);
    std::size_t at = std::char_traits<char16_t>::length(out);
    FormatName(out, u"Button", static_cast<unsigned>(button), 3, at);
}

// Every key path and value name a load or save uses, formatted once at compile time by the functions
// above: a whole-table load or save names 3,300 values, and formatting each on every call was most of
// its own work.
struct NameTable {
    NameBuffer profileKeys[kProfileCount];
    NameBuffer buttonValues[kLayerCount][kButtonCount];
};

constexpr NameTable MakeNameTable() {
    NameTable table{};
    for (int n = 0; n < kProfileCount; ++n) {
        FormatProfileKeyPath(table.profileKeys[n], n);
    }
    for (int layer = 0; layer < kLayerCount; ++layer) {
        for (int button = 0; button < kButtonCount; ++button) {
            FormatButtonValueName(table.buttonValues[layer][button], layer, button);
        }
    }
    return table;
}

constexpr NameTable kNames = MakeNameTable();

// The configuration program may not have created the keys yet; both directions create them.
os::HKEY OpenOrCreate(const char16_t* path) {
    os::HKEY key = nullptr;
    if (os::registry().RegOpenKeyExW(os::HKEY_CURRENT_USER, path, 0, kAccess, &key) == os::ERROR_SUCCESS) {
        return key;
    }
    key = nullptr;
    os::DWORD disposition = 0;
    if (os::registry().RegCreateKeyExW(os::HKEY_CURRENT_USER, path, 0, nullptr, os::REG_OPTION_NON_VOLATILE,
                                       kAccess, nullptr, &key, &disposition) == os::ERROR_SUCCESS) {
        return key;
    }
    return nullptr;
}

// Reads values into their fields. A value longer than its field gives the field its leading bytes, so
// that a number stored wider than the monitor reads it still loads; the scratch buffer for such values
// is kept for the whole load instead of being allocated per value.
class ValueReader {
public:
    explicit ValueReader(os::HKEY key) : key_(key) {}

    void Read(const char16_t* name, void* field, os::DWORD fieldSize) {
        auto* bytes = static_cast<os::BYTE*>(field);
        os::DWORD size = fieldSize;
        const os::LSTATUS status =
            os::registry().RegQueryValueExW(key_, name, nullptr, nullptr, bytes, &size);
        if (status == os::ERROR_SUCCESS) {
            return;
        }
        // Whatever a failed call left behind is not the value.
        std::memset(bytes, 0, fieldSize);
        if (status != static_cast<os::LSTATUS>(os::ERROR_MORE_DATA) || size <= fieldSize) {
            return;
        }
        if (Scratch().size() < size) {
            Scratch().resize(size);
        }
        os::DWORD fullSize = size;
        if (os::registry().RegQueryValueExW(key_, name, nullptr, nullptr, Scratch().data(), &fullSize) ==
            os::ERROR_SUCCESS) {
            std::memcpy(bytes, Scratch().data(), std::min(fullSize, fieldSize));
        }
    }

    // One stored byte into the low byte of a 32-bit field; the upper bytes stay zero.
    void ReadByte(const char16_t* name, std::int32_t& field) {
        os::BYTE value = 0;
        Read(name, &value, 1);
        field = value;
    }

private:
    static std::vector<os::BYTE>& Scratch() {
        static std::vector<os::BYTE> scratch;
        return scratch;
    }

    os::HKEY key_;
};

// Writes the values of one key that differ from what the registry holds (all of them while that is
// unknown), in the order they are given. The key is opened, or created, only for the first value that
// needs writing; the stored side takes each value the registry accepted.
class ValueWriter {
public:
    ValueWriter(const char16_t* path, bool writeAll) : path_(path), writeAll_(writeAll) {}
    ~ValueWriter() {
        if (key_ != nullptr) {
            os::registry().RegCloseKey(key_);
        }
    }
    ValueWriter(const ValueWriter&) = delete;
    ValueWriter& operator=(const ValueWriter&) = delete;

    void Write(const char16_t* name, const void* data, void* stored, os::DWORD size) {
        if (!writeAll_ && std::memcmp(data, stored, size) == 0) {
            return;
        }
        if (Key() != nullptr &&
            os::registry().RegSetValueExW(key_, name, 0, os::REG_BINARY, static_cast<const os::BYTE*>(data),
                                          size) == os::ERROR_SUCCESS) {
            std::memcpy(stored, data, size);
            return;
        }
        failed_ = true;
    }

    // The low byte of a 32-bit field; the stored side keeps the byte alone, as a load reads it.
    void WriteByte(const char16_t* name, std::int32_t field, std::int32_t& stored) {
        const auto low = static_cast<os::BYTE>(field & 0xFF);
        auto storedLow = static_cast<os::BYTE>(stored & 0xFF);
        Write(name, &low, &storedLow, 1);
        if (storedLow == low) {
            stored = low;
        }
    }

    // Whether a value that needed writing was not written.
    bool Failed() const { return failed_; }

private:
    os::HKEY Key() {
        if (!opened_) {
            opened_ = true;
            key_ = OpenOrCreate(path_);
        }
        return key_;
    }

    const char16_t* path_;
    bool writeAll_;
    bool opened_ = false;
    bool failed_ = false;
    os::HKEY key_ = nullptr;
};

void LoadGlobalSettings(os::HKEY key, GlobalSettings& settings) {
    ValueReader reader(key);
    // Language is read whole, so that a 1-byte and a 4-byte number both load.
    os::BYTE language[4] = {};
    reader.Read(u"Language", language, sizeof(language));
    settings.Language = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(language[0]) | static_cast<std::uint32_t>(language[1]) << 8 |
        static_cast<std::uint32_t>(language[2]) << 16 | static_cast<std::uint32_t>(language[3]) << 24);
    reader.ReadByte(u"ProfileTotle", settings.ProfileTotle);
    reader.ReadByte(u"ProfileCurrent", settings.ProfileCurrent);
    reader.ReadByte(u"AutoSwitch", settings.AutoSwitch);
    reader.ReadByte(u"ShowScreen", settings.ShowScreen);
    reader.ReadByte(u"TrayIcon", settings.TrayIcon);
    reader.ReadByte(u"LightOption", settings.LightOption);
    reader.ReadByte(u"MediaOption", settings.MediaOption);
    reader.ReadByte(u"bCustomSwitch", settings.bCustomSwitch);
    reader.Read(u"SwitchCode", settings.SwitchCode, sizeof(settings.SwitchCode));
}

void LoadProfile(os::HKEY key, ProfileRecord& profile) {
    ValueReader reader(key);
    reader.ReadByte(u"DeviceMode", profile.DeviceMode);
    reader.ReadByte(u"AutoSwitch", profile.AutoSwitch);
    reader.ReadByte(u"ButtonInfoChanged", profile.ButtonInfoChanged);
    reader.ReadByte(u"Keymap", profile.Keymap);
    reader.ReadByte(u"KeymapChanged", profile.KeymapChanged);
    // Only the first half of each text field travels; the cleared rest keeps the text terminated.
    reader.Read(u"Name", profile.Name, kStoredTextBytes);
    reader.Read(u"Exe", profile.Exe, kStoredTextBytes);
    for (int layer = 0; layer < kLayerCount; ++layer) {
        for (int button = 0; button < kButtonCount; ++button) {
            reader.Read(kNames.buttonValues[layer][button], &profile.Buttons[layer][button], kButtonBytes);
        }
    }
}

// The configuration program may have stored a profile or layer the table has no room for; such a state
// starts from the first one instead of addressing outside the table. The registry keeps the stored value
// until the next save.
void BringStateIntoRange(ProfileTable& table) {
    if (static_cast<std::uint32_t>(table.Settings.ProfileCurrent) >= kProfileCount) {
        table.Settings.ProfileCurrent = 0;
    }
    for (ProfileRecord& profile : table.Profiles) {
        if (static_cast<std::uint32_t>(profile.Keymap) >= kLayerCount) {
            profile.Keymap = 0;
        }
    }
}

void RegisterSwitchHotKey(const GlobalSettings& settings, os::HWND hwnd) {
    os::UINT modifiers = os::MOD_SHIFT;
    os::UINT vk = 0x1B; // Esc
    if (settings.bCustomSwitch != 0) {
        modifiers = 0;
        for (int i = 0; i < 2; ++i) {
            switch (settings.SwitchCode[i]) {
            case 1:
                modifiers |= os::MOD_CONTROL;
                break;
            case 2:
                modifiers |= os::MOD_SHIFT;
                break;
            case 3:
                modifiers |= os::MOD_ALT;
                break;
            default:
                break;
            }
        }
        vk = settings.SwitchCode[2];
    }
    os::windows().UnregisterHotKey(hwnd, app::kSwitchHotKeyId);
    os::windows().RegisterHotKey(hwnd, app::kSwitchHotKeyId, modifiers, vk);
}

} // namespace

std::u16string ProfileKeyPath(int profile) {
    NameBuffer path;
    FormatProfileKeyPath(path, profile);
    return path;
}

std::u16string ButtonValueName(int layer, int button) {
    NameBuffer name;
    FormatButtonValueName(name, layer, button);
    return name;
}

void AppendDecimal(std::u16string& text, std::int64_t value, int minDigits) {
    if (value < 0) {
        text.push_back(u'-');
    }
    // Magnitude as unsigned so that the lowest value has one too.
    std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    char16_t digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count < minDigits && count < 24) {
        digits[count++] = u'0';
    }
    while (count > 0) {
        text.push_back(digits[--count]);
    }
}

os::LRESULT LoadSettings(app::SystemState& state, os::HWND hwnd) {
    ProfileTable& table = state.Profiles;
    os::HKEY mainKey = OpenOrCreate(kMainKeyPath);
    std::memset(static_cast<void*>(&table), 0, sizeof(table));
    if (mainKey != nullptr) {
        LoadGlobalSettings(mainKey, table.Settings);
        os::registry().RegCloseKey(mainKey);
    }
    for (int n = 0; n < kProfileCount; ++n) {
        if (os::HKEY key = OpenOrCreate(kNames.profileKeys[n])) {
            LoadProfile(key, table.Profiles[n]);
            os::registry().RegCloseKey(key);
        }
    }
    // The stored side is what was read, before the state is brought into range: a profile or layer
    // that had to be changed then is written by the next save.
    state.StoredProfiles.Values = table;
    state.StoredProfiles.Known = true;
    BringStateIntoRange(table);
    device::UploadKeyMap(state, 0);
    RegisterSwitchHotKey(table.Settings, hwnd);
    return 1;
}

void SaveSettings(app::SystemState& state) {
    const ProfileTable& table = state.Profiles;
    StoredTable& stored = state.StoredProfiles;
    const bool writeAll = !stored.Known;
    bool failed = false;
    {
        // Language belongs to the configuration program alone and is never written back.
        ValueWriter main(kMainKeyPath, writeAll);
        const GlobalSettings& s = table.Settings;
        GlobalSettings& was = stored.Values.Settings;
        main.WriteByte(u"ProfileTotle", s.ProfileTotle, was.ProfileTotle);
        main.WriteByte(u"ProfileCurrent", s.ProfileCurrent, was.ProfileCurrent);
        main.WriteByte(u"AutoSwitch", s.AutoSwitch, was.AutoSwitch);
        main.WriteByte(u"ShowScreen", s.ShowScreen, was.ShowScreen);
        main.WriteByte(u"TrayIcon", s.TrayIcon, was.TrayIcon);
        main.WriteByte(u"LightOption", s.LightOption, was.LightOption);
        main.WriteByte(u"MediaOption", s.MediaOption, was.MediaOption);
        main.WriteByte(u"bCustomSwitch", s.bCustomSwitch, was.bCustomSwitch);
        main.Write(u"SwitchCode", s.SwitchCode, was.SwitchCode, sizeof(s.SwitchCode));
        failed = main.Failed();
    }
    for (int n = 0; n < kProfileCount; ++n) {
        ValueWriter writer(kNames.profileKeys[n], writeAll);
        const ProfileRecord& profile = table.Profiles[n];
        ProfileRecord& was = stored.Values.Profiles[n];
        writer.WriteByte(u"DeviceMode", profile.DeviceMode, was.DeviceMode);
        writer.WriteByte(u"AutoSwitch", profile.AutoSwitch, was.AutoSwitch);
        writer.WriteByte(u"ButtonInfoChanged", profile.ButtonInfoChanged, was.ButtonInfoChanged);
        writer.WriteByte(u"Keymap", profile.Keymap, was.Keymap);
        writer.WriteByte(u"KeymapChanged", profile.KeymapChanged, was.KeymapChanged);
        writer.Write(u"Name", profile.Name, was.Name, kStoredTextBytes);
        writer.Write(u"Exe", profile.Exe, was.Exe, kStoredTextBytes);
        // Only a load changes assignments: one compare of the whole block passes over the 330 values
        // of a profile that a switch left alone.
        if (writeAll || std::memcmp(profile.Buttons, was.Buttons, sizeof(profile.Buttons)) != 0) {
            for (int layer = 0; layer < kLayerCount; ++layer) {
                for (int button = 0; button < kButtonCount; ++button) {
                    writer.Write(kNames.buttonValues[layer][button], &profile.Buttons[layer][button],
                                 &was.Buttons[layer][button], kButtonBytes);
                }
            }
        }
        failed = failed || writer.Failed();
    }
    // A first save that reached every value makes the stored side known.
    if (!failed) {
        stored.Known = true;
    }
}

} // namespace profiles

os::LRESULT CTovikMon::LoadSettings(os::WPARAM, os::LPARAM) {
    return profiles::LoadSettings(State(), m_hWnd);
}
