// Loading the profile table from the configuration program's registry keys and writing it back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "profiles/profile_table.h"
#include "profiles_world.h"

namespace profiles_test {
namespace {

using SettingsStore = ProfilesWorld;

// The record has Type FUN_KEY and carries the key code in Steps[0].Code, so a test can recognise
// it after a round trip. Its nonzero Type also tells a filled record from a cleared one.
actions::ButtonAssignment KeyRecord(std::uint8_t vk) {
    return tovik_test::MonitorWorld::KeyAssignment(vk);
}

TEST_F(SettingsStore, EmptyRegistry_CreatesAllKeys_LeavesTableZero_RegistersShiftEsc) {
    // The world has to begin without the main key; otherwise the checks for created keys would
    // pass without Start having created anything.
    ASSERT_FALSE(Registry().KeyExists(kMainKey));
    Start();

    EXPECT_TRUE(Registry().KeyExists(kMainKey));
    for (int n = 0; n < profiles::kProfileCount; ++n) {
        EXPECT_TRUE(Registry().KeyExists(ProfileKey(n))) << "profile " << n;
    }
    // With no values to read, the load leaves bCustomSwitch at zero, which selects the default hot
    // key checked below: Shift with 0x1B, the virtual key of Esc. The comparison covers the raw
    // bytes of the whole table, so a stray byte in any record fails it.
    EXPECT_TRUE(AllZero(&Table(), sizeof(Table())));
    os::UINT modifiers = 0;
    os::UINT vk = 0;
    ASSERT_TRUE(World().HotKeyRegistered(app::kSwitchHotKeyId, &modifiers, &vk));
    EXPECT_EQ(modifiers, os::MOD_SHIFT);
    EXPECT_EQ(vk, 0x1Bu);
}

// One stored setting and the hot key it must give. switchCode holds two modifier codes and then
// the virtual key; the cases show 1 as Ctrl, 2 as Shift, 3 as Alt, and 0 or an unknown code as no
// modifier. The two codes combine, so {1, 3, 0x41} becomes MOD_CONTROL | MOD_ALT with key 0x41.
struct HotKeyCase {
    int custom;
    Bytes switchCode;
    os::UINT modifiers;
    os::UINT vk;
};

class SwitchHotKey : public ProfilesWorld, public ::testing::WithParamInterface<HotKeyCase> {};

TEST_P(SwitchHotKey, IsRegisteredFromCustomSwitchAndSwitchCode) {
    const HotKeyCase& c = GetParam();
    // The registry holds this switch as one byte while the case keeps an int; the cast is needed
    // because a braced list refuses the narrowing.
    SetMain(u"bCustomSwitch", {static_cast<std::uint8_t>(c.custom)});
    SetMain(u"SwitchCode", c.switchCode);
    Start();

    os::UINT modifiers = 0;
    os::UINT vk = 0;
    ASSERT_TRUE(World().HotKeyRegistered(app::kSwitchHotKeyId, &modifiers, &vk));
    EXPECT_EQ(modifiers, c.modifiers);
    EXPECT_EQ(vk, c.vk);
}

// Naming one modifier twice, as in {2, 2, 0x70}, gives a single MOD_SHIFT. The first and fifth
// cases store the same three bytes and differ in the switch alone: with 0 the code is ignored and
// the default comes back. The value 7 shows that the switch is tested for nonzero, not for 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchHotKey,
    ::testing::Values(HotKeyCase{1, {1, 3, 0x41}, os::MOD_CONTROL | os::MOD_ALT, 0x41}, // Ctrl+Alt+A
                      HotKeyCase{1, {2, 2, 0x70}, os::MOD_SHIFT, 0x70},                 // Shift+F1
                      HotKeyCase{1, {0, 0, 0x7B}, 0, 0x7B},                             // F12 alone
                      HotKeyCase{1, {3, 9, 0x20}, os::MOD_ALT, 0x20},                   // unknown code: none
                      HotKeyCase{0, {1, 3, 0x41}, os::MOD_SHIFT, 0x1B}, // not custom: Shift+Esc
                      HotKeyCase{7, {1, 2, 0x42}, os::MOD_CONTROL | os::MOD_SHIFT, 0x42})); // any nonzero

TEST_F(SettingsStore, Reload_UnregistersThenRegistersHotKey_UploadsKeyMap_ReturnsOne) {
    Start();
    const int uploadsBefore = KeyMapUploads();
    SetMain(u"bCustomSwitch", {1});
    SetMain(u"SwitchCode", {1, 0, 0x51});
    // Cleared after Start, so the hot key registered there is not counted among the two effects
    // expected from the reload.
    World().timeline().Clear();

    EXPECT_EQ(Reload(), 1);

    EXPECT_EQ(KeyMapUploads(), uploadsBefore + 1);
    const auto hotKeys = World().timeline().OfKind("hotkey");
    // The order matters: both registrations use one id, so the old combination has to be released
    // before the new one takes its place.
    ASSERT_EQ(hotKeys.size(), 2u);
    EXPECT_EQ(hotKeys[0].Field("op"), "unregister");
    EXPECT_EQ(hotKeys[1].Field("op"), "register");
    EXPECT_EQ(hotKeys[1].Field("id"), "36873");
    os::UINT modifiers = 0;
    os::UINT vk = 0;
    ASSERT_TRUE(World().HotKeyRegistered(app::kSwitchHotKeyId, &modifiers, &vk));
    EXPECT_EQ(modifiers, os::MOD_CONTROL);
    EXPECT_EQ(vk, 0x51u);
}

TEST_F(SettingsStore, Reload_ClearsFieldsWhoseValuesWereRemoved) {
    SetProfile(4, u"Layer2Button050", RecordBytes(KeyRecord(0x44)));
    SetMain(u"MediaOption", {3});
    Start();
    // Proves that the record was loaded at first; without this, the zero expected after the reload
    // would also be found in a table that had never been filled.
    ASSERT_EQ(Table().Profiles[4].Buttons[2][50].Type, actions::FUN_KEY);

    // Deleting the keys takes the values away behind the running monitor. The reload has to reset
    // fields whose values it no longer finds, or a deleted assignment would stay active.
    Registry().DeleteKey(ProfileKey(4));
    Registry().DeleteKey(kMainKey);
    Reload();

    EXPECT_EQ(Table().Profiles[4].Buttons[2][50].Type, 0);
    EXPECT_EQ(Table().Settings.MediaOption, 0);
}

struct NameCase {
    const char16_t* name;
    int layer;
    int button;
};

class AssignmentValueName : public ProfilesWorld, public ::testing::WithParamInterface<NameCase> {};

TEST_P(AssignmentValueName, LoadsIntoItsLayerAndButton) {
    const NameCase& c = GetParam();
    actions::ButtonAssignment record = KeyRecord(0x47);
    record.TargetProfile = 0x01020304; // bytes at the record's end travel too
    SetProfile(2, c.name, RecordBytes(record));
    Start();

    const actions::ButtonAssignment& loaded = Table().Profiles[2].Buttons[c.layer][c.button];
    EXPECT_EQ(std::memcmp(&loaded, &record, sizeof(record)), 0);
    // Nothing else of the profile received it.
    int filled = 0;
    // Counts the records with a nonzero Type across the layers and buttons. The stored record
    // accounts for one; a second copy under a wrong layer or button would make it 2 even though
    // the comparison above passes.
    for (const auto& layer : Table().Profiles[2].Buttons) {
        for (const auto& button : layer) {
            filled += button.Type != 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(filled, 1);
}

// Beside two ordinary slots, the names cover both ends of the range: layer 0 with button 0, and
// layer 2 with button 109, the last of 3 layers of 110 buttons.
INSTANTIATE_TEST_SUITE_P(Names, AssignmentValueName,
                         ::testing::Values(NameCase{u"Layer1Button007", 1, 7},
                                           NameCase{u"Layer0Button000", 0, 0},
                                           NameCase{u"Layer2Button109", 2, 109},
                                           NameCase{u"Layer0Button042", 0, 42}));

// The load asks for names with three button digits, so spellings with one or two digits do not
// match. Each is stored with its own key code, and the profile's 330 records must stay clear of
// both.
TEST_F(SettingsStore, AssignmentNamedWithoutLeadingZeros_IsNotRead) {
    SetProfile(2, u"Layer1Button7", RecordBytes(KeyRecord(0x47)));
    SetProfile(2, u"Layer1Button07", RecordBytes(KeyRecord(0x48)));
    Start();

    EXPECT_TRUE(AllZero(Table().Profiles[2].Buttons, sizeof(Table().Profiles[2].Buttons)));
}

TEST_F(SettingsStore, ValueNames_AreFormattedWithThreeDigitButtons) {
    EXPECT_EQ(profiles::ButtonValueName(1, 7), u"Layer1Button007");
    EXPECT_EQ(profiles::ButtonValueName(2, 109), u"Layer2Button109");
    EXPECT_EQ(profiles::ProfileKeyPath(0), u"Software\\Norvane\\PresselM7Q\\Profile0");
    EXPECT_EQ(profiles::ProfileKeyPath(9), u"Software\\Norvane\\PresselM7Q\\Profile9");
}

TEST_F(SettingsStore, GlobalValues_LoadIntoTheirFields) {
    // Language is stored as a four-byte REG_DWORD and read at full width. The other values set
    // here are single bytes, apart from SwitchCode with its three.
    SetMain(u"Language", {2, 0, 0, 0}, os::REG_DWORD);
    SetMain(u"ProfileTotle", {5});
    SetMain(u"ProfileCurrent", {3});
    SetMain(u"AutoSwitch", {1});
    SetMain(u"ShowScreen", {1});
    SetMain(u"TrayIcon", {0xFF});
    SetMain(u"LightOption", {4});
    SetMain(u"MediaOption", {2});
    SetMain(u"bCustomSwitch", {0});
    SetMain(u"SwitchCode", {1, 2, 0x43});
    SetProfile(3, u"DeviceMode", {6});
    SetProfile(3, u"AutoSwitch", {1});
    SetProfile(3, u"ButtonInfoChanged", {1});
    SetProfile(3, u"Keymap", {2});
    SetProfile(3, u"KeymapChanged", {1});
    Start();

    const profiles::GlobalSettings& s = Table().Settings;
    EXPECT_EQ(s.Language, 2);
    EXPECT_EQ(s.ProfileTotle, 5);
    EXPECT_EQ(s.ProfileCurrent, 3);
    EXPECT_EQ(s.AutoSwitch, 1);
    EXPECT_EQ(s.ShowScreen, 1);
    EXPECT_EQ(s.TrayIcon, 0xFF); // one byte, upper bytes zero
    EXPECT_EQ(s.LightOption, 4);
    EXPECT_EQ(s.MediaOption, 2);
    EXPECT_EQ(s.bCustomSwitch, 0);
    EXPECT_EQ(s.SwitchCode[0], 1);
    EXPECT_EQ(s.SwitchCode[1], 2);
    EXPECT_EQ(s.SwitchCode[2], 0x43);
    const profiles::ProfileRecord& p = Table().Profiles[3];
    EXPECT_EQ(p.DeviceMode, 6);
    EXPECT_EQ(p.AutoSwitch, 1);
    EXPECT_EQ(p.ButtonInfoChanged, 1);
    EXPECT_EQ(p.Keymap, 2);
    EXPECT_EQ(p.KeymapChanged, 1);
    // The key map describes the loaded profile and layer.
    const Bytes map = LastKeyMap();
    ASSERT_EQ(map.size(), sizeof(device::KeyMapBlock));
    EXPECT_EQ(map[4], 3);
}

TEST_F(SettingsStore, ShortTexts_FillTheStartOfTheirFields) {
    SetProfile(1, u"Name", TextBytes(u"Game"));
    // Twenty bytes are nine characters of two bytes each plus a two-byte terminator. Name above is
    // stored as its eight bytes alone, so its terminator has to come from the cleared field.
    SetProfile(1, u"Exe", TextBytes(u"fgapp.exe", 20));
    Start();

    const profiles::ProfileRecord& p = Table().Profiles[1];
    EXPECT_EQ(std::u16string(p.Name), u"Game");
    EXPECT_EQ(std::u16string(p.Exe), u"fgapp.exe");
    // The pointer steps in two-byte units while sizeof counts bytes: skipping 4 units skips 8
    // bytes, and for Exe 9 units are 18 bytes. The two numbers have to change together, or the
    // check runs past the field or stops short of its end.
    EXPECT_TRUE(AllZero(p.Name + 4, sizeof(p.Name) - 8));
    EXPECT_TRUE(AllZero(p.Exe + 9, sizeof(p.Exe) - 18));
}

// A text is read up to 260 bytes, which is 130 units. The field is longer than that, so unit 130
// stays zero and ends the text even when the value has no terminator or, like the 400 bytes of
// Exe, is cut.
TEST_F(SettingsStore, LongTexts_KeepTheirFirst130UnitsAndStayTerminated) {
    SetProfile(1, u"Name", TextBytes(std::u16string(130, u'n'))); // exactly 260 bytes, no NUL
    SetProfile(1, u"Exe", TextBytes(std::u16string(200, u'e')));  // 400 bytes
    Start();

    const profiles::ProfileRecord& p = Table().Profiles[1];
    EXPECT_EQ(std::u16string(p.Name), std::u16string(130, u'n'));
    EXPECT_EQ(std::u16string(p.Exe), std::u16string(130, u'e'));
    EXPECT_TRUE(AllZero(p.Exe + 130, sizeof(p.Exe) - 260));
}

TEST_F(SettingsStore, ValuesLongerThanTheirFields_GiveTheLeadingBytes) {
    // The value's type does not matter, and the lowest byte of a REG_DWORD comes first, so the one
    // byte taken is the 7.
    SetMain(u"ProfileTotle", {7, 0, 0, 0}, os::REG_DWORD);
    SetMain(u"SwitchCode", {1, 2, 0x43, 0x99});
    SetMain(u"Language", {1, 0, 0, 0, 0xAA, 0xBB});
    // Were both bytes taken, Keymap would become 0x0102, or 258; the leading byte alone gives 2.
    SetProfile(0, u"Keymap", {2, 1});
    Bytes longRecord = RecordBytes(KeyRecord(0x41));
    longRecord.resize(longRecord.size() + 40, 0xEE);
    SetProfile(0, u"Layer0Button003", longRecord);
    Start();

    EXPECT_EQ(Table().Settings.ProfileTotle, 7);
    EXPECT_EQ(Table().Settings.SwitchCode[2], 0x43);
    EXPECT_EQ(Table().Settings.Language, 1);
    EXPECT_EQ(Table().Profiles[0].Keymap, 2);
    const actions::ButtonAssignment expected = KeyRecord(0x41);
    EXPECT_EQ(std::memcmp(&Table().Profiles[0].Buttons[0][3], &expected, sizeof(expected)), 0);
    // The extra bytes went nowhere: the next record is untouched.
    EXPECT_TRUE(AllZero(&Table().Profiles[0].Buttons[0][4], sizeof(actions::ButtonAssignment)));
}

TEST_F(SettingsStore, ValuesShorterThanTheirFields_LeaveTheRestZero) {
    SetMain(u"Language", {2});
    SetMain(u"SwitchCode", {1});
    // These nine bytes end inside RepeatDelayOn: the field starts at offset 8, so the 5 is its
    // lowest byte and the bytes above it come from the cleared record. From RepeatMode on, nothing
    // was stored.
    SetProfile(0, u"Layer0Button001", {actions::FUN_MACRO, 0, 0, 0, 0, 0, 0, 0, 5});
    Start();

    EXPECT_EQ(Table().Settings.Language, 2);
    EXPECT_EQ(Table().Settings.SwitchCode[0], 1);
    EXPECT_EQ(Table().Settings.SwitchCode[1], 0);
    const actions::ButtonAssignment& b = Table().Profiles[0].Buttons[0][1];
    EXPECT_EQ(b.Type, actions::FUN_MACRO);
    EXPECT_EQ(b.RepeatDelayOn, 5u);
    EXPECT_TRUE(AllZero(&b.RepeatMode, sizeof(b) - offsetof(actions::ButtonAssignment, RepeatMode)));
}

TEST_F(SettingsStore, OutOfRangeProfileAndLayer_LoadAsZero_RegistryKeepsThemUntilSave) {
    SetMain(u"ProfileCurrent", {12});
    SetProfile(4, u"Keymap", {5});
    SetProfile(6, u"Keymap", {2});
    Start();

    // Profiles run from 0 to 9 and layers from 0 to 2, so 12 and 5 are replaced by 0 in the table,
    // while 2 in profile 6 passes. The load corrects its own copy and writes nothing back.
    EXPECT_EQ(Table().Settings.ProfileCurrent, 0);
    EXPECT_EQ(Table().Profiles[4].Keymap, 0);
    EXPECT_EQ(Table().Profiles[6].Keymap, 2);
    EXPECT_EQ(Stored(kMainKey, u"ProfileCurrent"), Bytes{12});
    EXPECT_EQ(Stored(ProfileKey(4), u"Keymap"), Bytes{5});

    // The save compares with the bytes the load read, 12 and 5, not with the corrected zeros. That
    // is why the zeros count as changes and reach the registry here.
    profiles::SaveSettings(mw_.State());
    EXPECT_EQ(Stored(kMainKey, u"ProfileCurrent"), Bytes{0});
    EXPECT_EQ(Stored(ProfileKey(4), u"Keymap"), Bytes{0});
}

TEST_F(SettingsStore, ProfileCurrent_9IsTheLastProfile_10IsOutOfRange) {
    Start();
    // Both rounds share one world. The zero expected for 10 cannot be left over from the round
    // before, because that round loaded 9.
    for (const auto& [stored, loaded] : {std::pair<std::uint8_t, int>{9, 9}, {10, 0}}) {
        SetMain(u"ProfileCurrent", {stored});
        Reload();
        EXPECT_EQ(Table().Settings.ProfileCurrent, loaded) << "stored " << int{stored};
    }
}

TEST_F(SettingsStore, KeyThatCanNeitherBeOpenedNorCreated_IsSkipped) {
    SetProfile(3, u"Layer0Button000", RecordBytes(KeyRecord(0x41)));
    SetProfile(3, u"Keymap", {1});
    SetProfile(5, u"Keymap", {2});
    Registry().MakeUnopenable(ProfileKey(3));
    Start();

    EXPECT_EQ(Table().Profiles[3].Buttons[0][0].Type, 0);
    EXPECT_EQ(Table().Profiles[3].Keymap, 0);
    EXPECT_EQ(Table().Profiles[5].Keymap, 2);
    // A key that fails does not end the load: profile 5, which comes later, is still read and the
    // hot key is still registered.
    EXPECT_TRUE(World().HotKeyRegistered(app::kSwitchHotKeyId));

    World().timeline().Clear();
    // Both fields now differ from what was loaded, but the save passes over the key it cannot open
    // and goes on. One write remains, and its path shows that it belongs to profile 5.
    Table().Profiles[3].Keymap = 2;
    Table().Profiles[5].Keymap = 1;
    profiles::SaveSettings(mw_.State());
    const auto writes = World().timeline().OfKind("reg-set");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].Field("name"), "Keymap");
    EXPECT_EQ(writes[0].Field("key"),
              std::string("HKEY_CURRENT_USER\\Software\\Norvane\\PresselM7Q\\Profile5"));
}

// Before any load the monitor does not know what the registry holds: a save then writes every value.
// Its second save finds nothing to write.
TEST_F(SettingsStore, SaveBeforeAnyLoad_WritesEveryValueAsBinary_InOrder_AndNeverLanguage) {
    SetMain(u"Language", {2, 0, 0, 0}, os::REG_DWORD);
    Start();
    app::SystemState& unloaded = mw_.AdoptState();
    unloaded.Profiles = Table();
    // Differs from the stored 2, so that a save which wrote Language would show both in the list
    // of names and in the stored value checked at the end.
    unloaded.Profiles.Settings.Language = 1;
    World().timeline().Clear();

    profiles::SaveSettings(unloaded);

    const auto writes = World().timeline().OfKind("reg-set");
    // Nine main values, then for each of 10 profiles 7 fields and 3 * 110 buttons: 9 + 10 * 337 =
    // 3379 writes.
    ASSERT_EQ(writes.size(), 9u + 10u * (7u + 330u));
    const std::vector<std::string> mainNames = {"ProfileTotle", "ProfileCurrent", "AutoSwitch",
                                                "ShowScreen",   "TrayIcon",       "LightOption",
                                                "MediaOption",  "bCustomSwitch",  "SwitchCode"};
    for (std::size_t i = 0; i < mainNames.size(); ++i) {
        EXPECT_EQ(writes[i].Field("name"), mainNames[i]);
    }
    const std::vector<std::string> profileNames = {
        "DeviceMode", "AutoSwitch", "ButtonInfoChanged", "Keymap", "KeymapChanged", "Name", "Exe"};
    for (int n = 0; n < profiles::kProfileCount; ++n) {
        // A profile takes 337 consecutive writes after the nine main ones, so profile 2 begins at
        // 9 + 674 = 683. Its buttons start 7 further on, layer by layer, which puts the last one
        // at 7 + 2 * 110 + 109 = 336.
        const std::size_t base = 9 + static_cast<std::size_t>(n) * 337;
        for (std::size_t i = 0; i < profileNames.size(); ++i) {
            EXPECT_EQ(writes[base + i].Field("name"), profileNames[i]) << "profile " << n;
        }
        EXPECT_EQ(writes[base + 7].Field("name"), "Layer0Button000");
        EXPECT_EQ(writes[base + 7 + 110].Field("name"), "Layer1Button000");
        EXPECT_EQ(writes[base + 336].Field("name"), "Layer2Button109");
    }
    for (const sim::Effect& write : writes) {
        EXPECT_NE(write.Field("name"), "Language");
        EXPECT_EQ(write.Field("type"), "3") << write.ToString();
    }
    os::DWORD type = 0;
    EXPECT_EQ(Stored(kMainKey, u"Language", &type), (Bytes{2, 0, 0, 0}));
    EXPECT_EQ(type, os::REG_DWORD);

    World().timeline().Clear();
    profiles::SaveSettings(unloaded);
    EXPECT_TRUE(World().timeline().OfKind("reg-set").empty());
}

// Load and save name their keys and values from a table formatted once; each name is the one
// ProfileKeyPath and ButtonValueName format, in every profile, layer and button.
TEST_F(SettingsStore, Save_NamesEveryProfileKeyAndButtonValueAsTheirFormattersDo) {
    Start();
    app::SystemState& unloaded = mw_.AdoptState();
    World().timeline().Clear();

    profiles::SaveSettings(unloaded);

    const auto writes = World().timeline().OfKind("reg-set");
    ASSERT_EQ(writes.size(), 9u + 10u * 337u);
    // Cuts each 16-bit unit to one char, which loses nothing because the key paths and value names
    // are plain ASCII.
    const auto narrow = [](const std::u16string& text) { return std::string(text.begin(), text.end()); };
    for (int n = 0; n < profiles::kProfileCount; ++n) {
        const std::size_t base = 9 + static_cast<std::size_t>(n) * 337;
        for (int layer = 0; layer < profiles::kLayerCount; ++layer) {
            for (int button = 0; button < profiles::kButtonCount; ++button) {
                // Layer 1, button 7 lies 1 * 110 + 7 = 117 buttons in, so its write is at base +
                // 124.
                const sim::Effect& write =
                    writes[base + 7 + static_cast<std::size_t>(layer * profiles::kButtonCount + button)];
                ASSERT_EQ(write.Field("name"), narrow(profiles::ButtonValueName(layer, button)))
                    << "profile " << n;
                ASSERT_EQ(write.Field("key"), narrow(ProfileKey(n)));
            }
        }
    }
}

TEST_F(SettingsStore, Save_WritesLowBytesAndTextHalves_ThatLoadBackUnchanged) {
    Start();
    profiles::ProfileTable& t = Table();
    t.Settings.ProfileTotle = 0x1203; // only the low byte is stored
    t.Settings.MediaOption = 2;
    t.Settings.SwitchCode[2] = 0x7B;
    t.Profiles[7].AutoSwitch = 1;
    t.Profiles[7].Keymap = 1;
    std::u16string exe = u"fgapp.exe";
    // Copies nine characters without a terminator. The rest of Exe is zero after a load from an
    // empty registry, which ends the text and fills up the 260 stored bytes.
    std::copy(exe.begin(), exe.end(), t.Profiles[7].Exe);
    t.Profiles[7].Name[200] = u'x'; // beyond the stored half: not saved
    t.Profiles[7].Buttons[2][99] = KeyRecord(0x5A);

    profiles::SaveSettings(mw_.State());

    EXPECT_EQ(Stored(kMainKey, u"ProfileTotle"), Bytes{0x03});
    EXPECT_EQ(Stored(kMainKey, u"SwitchCode"), (Bytes{0, 0, 0x7B}));
    EXPECT_EQ(Stored(ProfileKey(7), u"Exe"), TextBytes(exe, 260));
    EXPECT_EQ(WritesOf("Name"), 0u); // the stored half did not change
    EXPECT_EQ(Stored(ProfileKey(7), u"Layer2Button099"), RecordBytes(KeyRecord(0x5A)));

    Reload();
    // The reload fills the same table in place, so t still refers to it. The upper byte of 0x1203
    // was not stored and 3 comes back; Name[200] returns to zero because the load clears the whole
    // field, not just the half it reads.
    EXPECT_EQ(t.Settings.ProfileTotle, 3);
    EXPECT_EQ(t.Settings.MediaOption, 2);
    EXPECT_EQ(t.Profiles[7].AutoSwitch, 1);
    EXPECT_EQ(t.Profiles[7].Keymap, 1);
    EXPECT_EQ(std::u16string(t.Profiles[7].Exe), exe);
    EXPECT_EQ(t.Profiles[7].Name[200], 0);
    EXPECT_EQ(t.Profiles[7].Buttons[2][99].Steps[0].Code, 0x5A);
}

// What a load read is what the registry holds: a save writes the values whose bytes differ from it, in
// the load's order, opening only their keys, and a save after it has nothing left to write.
TEST_F(SettingsStore, Save_WritesOnlyTheValuesThatDifferFromWhatTheLoadRead) {
    SetMain(u"ProfileCurrent", {2});
    SetMain(u"TrayIcon", {1});
    SetProfile(4, u"Keymap", {1});
    SetProfile(4, u"Layer1Button007", RecordBytes(KeyRecord(0x41)));
    Start();
    World().timeline().Clear();
    profiles::ProfileTable& t = Table();
    // Five fields are assigned, but three change their stored bytes: ProfileCurrent goes from 2 to
    // 4, the key code from 0x41 to 0x42, and Exe gains a letter.
    t.Settings.ProfileCurrent = 4;
    t.Settings.TrayIcon = 0x101; // the same stored byte
    t.Profiles[4].Keymap = 1;    // unchanged
    t.Profiles[4].Buttons[1][7].Steps[0].Code = 0x42;
    t.Profiles[9].Exe[0] = u'g';

    profiles::SaveSettings(mw_.State());

    std::vector<std::string> written;
    for (const sim::Effect& write : World().timeline().OfKind("reg-set")) {
        // Keeps the last part of the key path, since the value name alone would not tell which
        // profile was written; the + 1 steps over the backslash.
        written.push_back(write.Field("key").substr(write.Field("key").rfind('\\') + 1) + "/" +
                          write.Field("name"));
    }
    EXPECT_EQ(written, (std::vector<std::string>{"PresselM7Q/ProfileCurrent", "Profile4/Layer1Button007",
                                                 "Profile9/Exe"}));
    EXPECT_EQ(Stored(ProfileKey(4), u"Layer1Button007"), RecordBytes(t.Profiles[4].Buttons[1][7]));
    EXPECT_EQ(Stored(ProfileKey(9), u"Exe"), TextBytes(u"g", 260));
    EXPECT_TRUE(World().timeline().OfKind("reg-key").empty());

    World().timeline().Clear();
    profiles::SaveSettings(mw_.State());
    EXPECT_TRUE(World().timeline().OfKind("reg-set").empty());
}

// A value missing from the registry loads as zero; the save counts it as holding that zero, so it stays
// missing until its field changes, and a key deleted from outside is created again only by the next
// load or by a change to write into it.
TEST_F(SettingsStore, MissingValues_AreWrittenOnlyWhenTheirFieldsChange) {
    Start();
    // Deleted after the load, so the monitor still counts the values as zero. The first save finds
    // no difference and leaves the key missing.
    Registry().DeleteKey(ProfileKey(6));
    World().timeline().Clear();

    profiles::SaveSettings(mw_.State());
    EXPECT_TRUE(World().timeline().OfKind("reg-set").empty());
    EXPECT_FALSE(Registry().KeyExists(ProfileKey(6)));

    // One changed field is enough to bring the key back, but it returns with Keymap alone;
    // AutoSwitch, still zero, stays missing.
    Table().Profiles[6].Keymap = 2;
    profiles::SaveSettings(mw_.State());

    EXPECT_EQ(WritesOf("Keymap"), 1u);
    EXPECT_EQ(Stored(ProfileKey(6), u"Keymap"), Bytes{2});
    os::DWORD type = 0;
    Bytes data;
    EXPECT_FALSE(Registry().GetValue(ProfileKey(6), u"AutoSwitch", &type, &data));
    EXPECT_FALSE(Registry().GetValue(kMainKey, u"ProfileCurrent", &type, &data));
}

} // namespace
} // namespace profiles_test
