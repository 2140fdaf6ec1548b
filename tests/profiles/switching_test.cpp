// Switching profile and layer, and switch mode on the switch hot key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "profiles_world.h"

namespace profiles_test {
namespace {

// Lies outside both ranges, 0 to 9 for profiles and 0 to 2 for layers, so as either argument it
// leaves that choice as it is. Other values out of range act the same way, as the cases with 10, 3
// and 0x80000000 show.
constexpr std::uint32_t kKeep = 0xFFFFFFFFu;

class Switching : public ProfilesWorld {
protected:
    // Profile 2 on layer 1 and profile 5 on layer 2 remembered in the registry; profile 0 current, on
    // layer 0.
    void SetUp() override {
        // The zeros are stored explicitly although a missing value would load the same. A switch
        // that changes nothing writes nothing, and the tests still expect to find a stored 0
        // afterwards. The values go in before Start, which loads them; the clearing at the end
        // leaves each test with the effects of its own calls.
        SetMain(u"ProfileCurrent", {0});
        SetProfile(0, u"Keymap", {0});
        SetProfile(2, u"Keymap", {1});
        SetProfile(5, u"Keymap", {2});
        Start();
        World().timeline().Clear();
        configReloads_.clear();
    }

    int CurrentProfile() { return Table().Settings.ProfileCurrent; }
    // The layer belongs to the profile, so this answer can change when the profile does, even if
    // no layer was asked for.
    int CurrentLayer() { return Table().Current().Keymap; }
};

// layer stands before profile, in the argument order of SwitchProfileLayer.
struct SwitchCase {
    const char* what;
    std::uint32_t layer;
    std::uint32_t profile;
    int expectedProfile;
    int expectedLayer;
    std::vector<std::string> written; // the values the save writes, in order
};

class SwitchTargets : public Switching, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchTargets, LandOnTheExpectedProfileAndLayer_AlwaysUploadAndTell_AndWriteWhatChanged) {
    const SwitchCase& c = GetParam();
    const int uploads = KeyMapUploads();

    // The last argument asks for a notice; with 0 none may appear, which the end of the test
    // checks.
    Monitor().SwitchProfileLayer(c.layer, c.profile, 0);

    EXPECT_EQ(CurrentProfile(), c.expectedProfile) << c.what;
    EXPECT_EQ(CurrentLayer(), c.expectedLayer) << c.what;
    // The driver, the registry and the configuration program follow every call, also without change.
    EXPECT_EQ(KeyMapUploads(), uploads + 1);
    EXPECT_EQ(LastKeyMap()[4], c.expectedProfile);
    std::vector<std::string> written;
    for (const sim::Effect& write : World().timeline().OfKind("reg-set")) {
        written.push_back(write.Field("name"));
    }
    EXPECT_EQ(written, c.written) << c.what;
    // The list of writes holds value names without their keys, so these two checks show that the
    // layer went to the right profile. They hold for cases without writes too, because the value
    // was already stored.
    EXPECT_EQ(Stored(kMainKey, u"ProfileCurrent"), Bytes{static_cast<std::uint8_t>(c.expectedProfile)});
    EXPECT_EQ(Stored(ProfileKey(c.expectedProfile), u"Keymap"),
              Bytes{static_cast<std::uint8_t>(c.expectedLayer)});
    ASSERT_EQ(configReloads_.size(), 1u);
    EXPECT_EQ(configReloads_[0].wParam, static_cast<os::WPARAM>(c.expectedProfile));
    EXPECT_EQ(configReloads_[0].lParam, static_cast<os::LPARAM>(c.expectedLayer));
    EXPECT_TRUE(Notices().empty());
}

// Keeping the layer means the target profile's own layer, not the one in use before: layer 3 with
// profile 5 ends on layer 2, which profile 5 remembers, and writes ProfileCurrent alone. With
// profile 10 the current profile 0 stays and still takes layer 2, so Keymap is the one value
// written.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchTargets,
    ::testing::Values(SwitchCase{"keep both", kKeep, kKeep, 0, 0, {}},
                      SwitchCase{"layer 1 of profile 3", 1, 3, 3, 1, {"ProfileCurrent", "Keymap"}},
                      SwitchCase{"profile 5, its own layer", kKeep, 5, 5, 2, {"ProfileCurrent"}},
                      SwitchCase{"profile 2, its own layer", kKeep, 2, 2, 1, {"ProfileCurrent"}},
                      SwitchCase{"profile 10 keeps the profile", 2, 10, 0, 2, {"Keymap"}},
                      SwitchCase{"layer 3 keeps the layer", 3, 5, 5, 2, {"ProfileCurrent"}},
                      SwitchCase{"profile 9, layer 2", 2, 9, 9, 2, {"ProfileCurrent", "Keymap"}},
                      SwitchCase{"huge values keep both", 0x80000000u, 0x7FFFFFFFu, 0, 0, {}}));

TEST_F(Switching, EachProfileRemembersItsOwnLayer) {
    Monitor().SwitchProfileLayer(kKeep, 2, 0);
    EXPECT_EQ(CurrentLayer(), 1);
    Monitor().SwitchProfileLayer(kKeep, 5, 0);
    EXPECT_EQ(CurrentLayer(), 2);
    // With the profile kept, the new layer is recorded in profile 5. Profile 2 still returns on
    // layer 1, while profile 5 comes back on 0 instead of the 2 it was loaded with.
    Monitor().SwitchProfileLayer(0, kKeep, 0); // profile 5 now on layer 0
    Monitor().SwitchProfileLayer(kKeep, 2, 0);
    EXPECT_EQ(CurrentProfile(), 2);
    EXPECT_EQ(CurrentLayer(), 1);
    Monitor().SwitchProfileLayer(kKeep, 5, 0);
    EXPECT_EQ(CurrentLayer(), 0);
    EXPECT_EQ(configReloads_.size(), 5u);
}

struct NoticeCase {
    std::uint32_t layer;
    std::uint32_t profile;
    std::u16string text;
};

class SwitchNotice : public Switching, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(SwitchNotice, ShowsProfileNumberWithTwoDigitsAndLayerNumber) {
    const NoticeCase& c = GetParam();
    Monitor().SwitchProfileLayer(c.layer, c.profile, 1);

    EXPECT_EQ(Notices(), std::vector<std::u16string>{c.text});
}

// The table counts from 0 and the notice from 1: profile 9 is shown as 10 and layer 0 as Layer1.
// In the last case the kept layer is profile 5's own layer 2, shown as Layer3.
INSTANTIATE_TEST_SUITE_P(Cases, SwitchNotice,
                         ::testing::Values(NoticeCase{1, 0, u"Profile 01  Layer2"},
                                           NoticeCase{0, 9, u"Profile 10  Layer1"},
                                           NoticeCase{1, 3, u"Profile 04  Layer2"},
                                           NoticeCase{kKeep, 5, u"Profile 06  Layer3"}));

TEST_F(Switching, Notice_ComesBeforeUploadAndSave_ConfigurationProgramIsToldLast) {
    Monitor().SwitchProfileLayer(1, 3, 1);

    const auto all = World().timeline().All();
    // Gives -1 for a kind that never occurred. Because notice is asserted to be at least 0 and
    // each later position must be greater than an earlier one, a missing upload, write or message
    // fails the comparisons too.
    auto firstOf = [&](const std::string& kind) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].kind == kind) {
                return static_cast<long>(i);
            }
        }
        return -1L;
    };
    long lastWrite = -1;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].kind == "reg-set") {
            lastWrite = static_cast<long>(i);
        }
    }
    const long notice = firstOf("copydata");
    const long upload = firstOf("ioctl");
    const long firstWrite = firstOf("reg-set");
    long told = -1;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Other messages may be posted as well, so the number, recorded as decimal text, picks out
        // the one for the configuration program.
        if (all[i].kind == "post" && all[i].Field("msg") == "1537") {
            told = static_cast<long>(i);
        }
    }
    ASSERT_GE(notice, 0);
    EXPECT_LT(notice, upload);
    EXPECT_LT(upload, firstWrite);
    EXPECT_LT(lastWrite, told);
}

// The configuration program writes the registry, then posts its reload request. A switch that comes
// in between writes only the current profile and layer: the program's edits survive it, and the
// reload loads them.
TEST_F(Switching, ConfigurationProgramsEdits_SurviveASwitchMadeBeforeItsReload) {
    actions::ButtonAssignment edited = tovik_test::MonitorWorld::KeyAssignment(0x5A);
    // These edits go into the registry after the load, so the table still holds the old content.
    // The save compares the table with what the load read, finds these fields equal and leaves the
    // newer registry values alone. Writing the whole table would put the old record, name and
    // MediaOption back.
    SetProfile(2, u"Layer1Button004", RecordBytes(edited));
    SetProfile(2, u"Name", TextBytes(u"Renamed", 260));
    SetMain(u"MediaOption", {3});

    Monitor().SwitchProfileLayer(kKeep, 2, 1);
    EXPECT_EQ(Stored(ProfileKey(2), u"Layer1Button004"), RecordBytes(edited));
    Reload();

    EXPECT_EQ(CurrentProfile(), 2);
    EXPECT_EQ(CurrentLayer(), 1);
    EXPECT_EQ(Table().Profiles[2].Buttons[1][4].Steps[0].Code, 0x5A);
    EXPECT_EQ(std::u16string(Table().Profiles[2].Name), u"Renamed");
    EXPECT_EQ(Table().Settings.MediaOption, 3);
    EXPECT_EQ(Stored(kMainKey, u"MediaOption"), Bytes{3});
}

TEST_F(Switching, WithoutStringsFile_NoticeShowsOnlyNumbers_AndNoWindowIsSearched) {
    mw_.WriteStringsFile("");
    Monitor().SwitchProfileLayer(2, 1, 1);

    // Without the two words the spaces and numbers remain: profile 1 gives 02 and layer 2 gives 3.
    // The configuration program is not told in this case, but the switch is saved all the same.
    EXPECT_EQ(Notices(), std::vector<std::u16string>{u" 02  3"});
    EXPECT_TRUE(configReloads_.empty());
    EXPECT_EQ(WritesOf("ProfileCurrent"), 1u);
}

TEST_F(Switching, SwitchModeHotKey_SendsEmptyMap_SecondPressRestoresNormalMap) {
    // Started by hand so that the press has a running timer to stop.
    Monitor().SetTimer(app::TIMER_MACRO_TOGGLE, app::kMacroTimerPeriod, nullptr);
    // Set in the table without a save, so a difference from the registry is pending. The map shows
    // the 4, and the count of writes at the end proves that entering and leaving switch mode did
    // not save it.
    Table().Settings.ProfileCurrent = 4;
    const int uploads = KeyMapUploads();

    PressSwitchHotKey();

    EXPECT_TRUE(Monitor().bSwitchMode);
    EXPECT_FALSE(World().TimerRunning(mw_.MonitorHwnd(), app::TIMER_MACRO_TOGGLE));
    ASSERT_EQ(KeyMapUploads(), uploads + 1);
    Bytes map = LastKeyMap();
    ASSERT_EQ(map.size(), sizeof(device::KeyMapBlock));
    EXPECT_EQ(map[4], 4);
    EXPECT_EQ(map[5], 0);
    EXPECT_EQ(Read32(map, 8200), 144u);
    // Clears the two places known to be nonzero, so the rest can be checked in one go. One byte is
    // enough at 8200, since 144 fits in the lowest byte of the 32-bit number.
    map[4] = 0;
    map[8200] = 0;
    EXPECT_TRUE(AllZero(map.data(), map.size()));
    const auto lines = DebugLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "OnHotKey\n");
    EXPECT_EQ(lines.back(), "SwitchMode");

    PressSwitchHotKey();

    EXPECT_FALSE(Monitor().bSwitchMode);
    EXPECT_EQ(KeyMapUploads(), uploads + 2);
    EXPECT_EQ(Read32(LastKeyMap(), 8200), 160u);
    EXPECT_EQ(DebugLines().back(), "OnHotKey\n");
    // Switch mode changes nothing that the registry or the configuration program would see.
    EXPECT_EQ(WritesOf("ProfileCurrent"), 0u);
    EXPECT_TRUE(configReloads_.empty());
}

TEST_F(Switching, SwitchModeWithDeviceClosed_IsStillEntered) {
    mw_.State().Driver.Close();
    const int uploads = KeyMapUploads();

    PressSwitchHotKey();

    EXPECT_TRUE(Monitor().bSwitchMode);
    // With the device closed no map goes out, yet the flag is set, so the next press will count as
    // leaving switch mode.
    EXPECT_EQ(KeyMapUploads(), uploads);
}

// The flag and the map last sent can disagree. The hot key goes by the flag alone, so after a
// reload it takes one press to clear the flag and another to send the empty map again.
TEST_F(Switching, ReloadInSwitchMode_SendsNormalMap_ButSwitchModeStaysOnForTheNextPress) {
    PressSwitchHotKey();
    ASSERT_EQ(Read32(LastKeyMap(), 8200), 144u);

    Reload();
    EXPECT_EQ(Read32(LastKeyMap(), 8200), 160u);
    EXPECT_TRUE(Monitor().bSwitchMode);

    PressSwitchHotKey(); // sends the normal map again and leaves switch mode
    EXPECT_EQ(Read32(LastKeyMap(), 8200), 160u);
    EXPECT_FALSE(Monitor().bSwitchMode);

    PressSwitchHotKey(); // only now switch mode is entered again
    EXPECT_EQ(Read32(LastKeyMap(), 8200), 144u);
    EXPECT_TRUE(Monitor().bSwitchMode);
}

TEST_F(Switching, SwitchByActionLeavesSwitchModeOn) {
    PressSwitchHotKey();
    Monitor().SwitchProfileLayer(kKeep, 3, 0);

    EXPECT_TRUE(Monitor().bSwitchMode);
    // 160 marks the normal map, so the switch has replaced the empty one although the flag is
    // still set.
    EXPECT_EQ(Read32(LastKeyMap(), 8200), 160u);
}

} // namespace
} // namespace profiles_test
