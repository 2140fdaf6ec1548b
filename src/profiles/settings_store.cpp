#include "profiles/settings_store.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>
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

void WriteBytes(os::HKEY key, const char16_t* name, const void* data, os::DWORD size) {
    os::registry().RegSetValueExW(key, name, 0, os::REG_BINARY, static_cast<const os::BYTE*>(data), size);
}

void WriteByte(os::HKEY key, const char16_t* name, std::int32_t field) {
    const auto low = static_cast<os::BYTE>(field & 0xFF);
    WriteBytes(key, name, &low, 1);
}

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

void ReadProfileTable(ProfileTable& table) {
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
}

os::LRESULT LoadSettings(app::SystemState& state, os::HWND hwnd) {
    ProfileTable& table = state.Profiles;
    ReadProfileTable(table);
    BringStateIntoRange(table);
    device::UploadKeyMap(state, 0);
    RegisterSwitchHotKey(table.Settings, hwnd);
    return 1;
}

void WriteProfileTable(const ProfileTable& table, const ProfileTable* stored, bool withLanguage) {
    // Without a stored table every value is written; with one, only the values whose field differs from
    // what the registry loads as now.
    auto differs = [stored](const void* field, const void* storedField, std::size_t size) {
        return stored == nullptr || std::memcmp(field, storedField, size) != 0;
    };
    auto lowByteDiffers = [stored](std::int32_t field, std::int32_t storedField) {
        return stored == nullptr || (field & 0xFF) != (storedField & 0xFF);
    };
    if (os::HKEY key = OpenOrCreate(kMainKeyPath)) {
        const GlobalSettings& s = table.Settings;
        const GlobalSettings& old = stored != nullptr ? stored->Settings : s;
        // Language belongs to the configuration program: the monitor's own save never writes it back.
        if (withLanguage && differs(&s.Language, &old.Language, sizeof(s.Language))) {
            const auto language = static_cast<std::uint32_t>(s.Language);
            const os::BYTE bytes[4] = {static_cast<os::BYTE>(language), static_cast<os::BYTE>(language >> 8),
                                       static_cast<os::BYTE>(language >> 16),
                                       static_cast<os::BYTE>(language >> 24)};
            WriteBytes(key, u"Language", bytes, sizeof(bytes));
        }
        const std::pair<const char16_t*, std::int32_t GlobalSettings::*> byteValues[] = {
            {u"ProfileTotle", &GlobalSettings::ProfileTotle},
            {u"ProfileCurrent", &GlobalSettings::ProfileCurrent},
            {u"AutoSwitch", &GlobalSettings::AutoSwitch},
            {u"ShowScreen", &GlobalSettings::ShowScreen},
            {u"TrayIcon", &GlobalSettings::TrayIcon},
            {u"LightOption", &GlobalSettings::LightOption},
            {u"MediaOption", &GlobalSettings::MediaOption},
            {u"bCustomSwitch", &GlobalSettings::bCustomSwitch},
        };
        for (const auto& [name, field] : byteValues) {
            if (lowByteDiffers(s.*field, old.*field)) {
                WriteByte(key, name, s.*field);
            }
        }
        if (differs(s.SwitchCode, old.SwitchCode, sizeof(s.SwitchCode))) {
            WriteBytes(key, u"SwitchCode", s.SwitchCode, sizeof(s.SwitchCode));
        }
        os::registry().RegCloseKey(key);
    }
    for (int n = 0; n < kProfileCount; ++n) {
        os::HKEY key = OpenOrCreate(kNames.profileKeys[n]);
        if (key == nullptr) {
            continue;
        }
        const ProfileRecord& profile = table.Profiles[n];
        const ProfileRecord& old = stored != nullptr ? stored->Profiles[n] : profile;
        const std::pair<const char16_t*, std::int32_t ProfileRecord::*> byteValues[] = {
            {u"DeviceMode", &ProfileRecord::DeviceMode},
            {u"AutoSwitch", &ProfileRecord::AutoSwitch},
            {u"ButtonInfoChanged", &ProfileRecord::ButtonInfoChanged},
            {u"Keymap", &ProfileRecord::Keymap},
            {u"KeymapChanged", &ProfileRecord::KeymapChanged},
        };
        for (const auto& [name, field] : byteValues) {
            if (lowByteDiffers(profile.*field, old.*field)) {
                WriteByte(key, name, profile.*field);
            }
        }
        if (differs(profile.Name, old.Name, kStoredTextBytes)) {
            WriteBytes(key, u"Name", profile.Name, kStoredTextBytes);
        }
        if (differs(profile.Exe, old.Exe, kStoredTextBytes)) {
            WriteBytes(key, u"Exe", profile.Exe, kStoredTextBytes);
        }
        for (int layer = 0; layer < kLayerCount; ++layer) {
            for (int button = 0; button < kButtonCount; ++button) {
                const actions::ButtonAssignment& record = profile.Buttons[layer][button];
                if (differs(&record, &old.Buttons[layer][button], kButtonBytes)) {
                    WriteBytes(key, kNames.buttonValues[layer][button], &record, kButtonBytes);
                }
            }
        }
        os::registry().RegCloseKey(key);
    }
}

void SaveSettings(app::SystemState& state) {
    WriteProfileTable(state.Profiles, nullptr, false);
}

} // namespace profiles

os::LRESULT CTovikMon::LoadSettings(os::WPARAM, os::LPARAM) {
    return profiles::LoadSettings(State(), m_hWnd);
}
