// Automatic switching: when another window comes to the front, and every 2000 ms, the foreground
// application's executable selects its profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "profiles_world.h"

namespace profiles_test {
namespace {

class AutoSwitch : public ProfilesWorld {
protected:
    void NameApplication(int profile, const std::u16string& exe, int autoSwitch) {
        SetProfile(profile, u"Exe", TextBytes(exe, 260));
        SetProfile(profile, u"AutoSwitch", {static_cast<std::uint8_t>(autoSwitch)});
    }
    // Starts the monitor and clears what the start-up did, so that the ticks are seen alone.
    void StartQuiet() {
        Start();
        World().timeline().Clear();
        configReloads_.clear();
    }
    int CurrentProfile() { return Table().Settings.ProfileCurrent; }
    // Runs the clock to the next tick of timer 500 (started at 0 with the monitor).
    void RunToNextTick() {
        const sim::Millis next = (World().Now() / 2000 + 1) * 2000;
        World().RunFor(next - World().Now());
    }
    // The switch as the user sees it, at the virtual time it is expected: profile 3 on its remembered layer,
    // the notice, the saved profile, the configuration program told, the debug lines in their order.
    void ExpectSwitchToProfile3OnLayer3At(sim::Millis time) {
        EXPECT_EQ(CurrentProfile(), 3);
        EXPECT_EQ(Table().Current().Keymap, 2);
        EXPECT_EQ(Notices(), std::vector<std::u16string>{u"Profile 04  Layer3"});
        const auto notices = World().timeline().OfKind("copydata");
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].time, time);
        const auto writes = World().timeline().OfKind("reg-set");
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].Field("name"), "ProfileCurrent");
        EXPECT_EQ(writes[0].time, time);
        EXPECT_EQ(Stored(kMainKey, u"ProfileCurrent"), Bytes{3});
        ASSERT_EQ(configReloads_.size(), 1u);
        EXPECT_EQ(configReloads_[0].wParam, 3u);
        EXPECT_EQ(configReloads_[0].lParam, 2);
        const std::vector<std::string> expectedTail = {"Finded 3. current 0", "Profile 04  Layer3\n",
                                                       "change to 3\n", "autoswitch1\n"};
        std::vector<std::string> relevant;
        for (const std::string& line : DebugLines()) {
            if (line.rfind("Finded", 0) == 0 || line.rfind("Profile", 0) == 0 ||
                line.rfind("change", 0) == 0 || line.rfind("autoswitch", 0) == 0) {
                relevant.push_back(line);
            }
        }
        EXPECT_EQ(relevant, expectedTail);
    }
};

TEST_F(AutoSwitch, KeyboardGoneAndBack_TicksStopThenRunEvery2000MsFromItsReturn) {
    NameApplication(3, u"FgApp.exe", 1);
    StartQuiet();
    const sim::Millis goneAt = World().Now() + 300;
    const sim::Millis backAt = goneAt + 5000;
    World().At(goneAt, [this] { mw_.Driver().InjectEvent(0xFFFD); }); // EVENT_DEVICE_GONE
    World().At(backAt, [this] { mw_.Driver().InjectEvent(0xFFFE); }); // EVENT_DEVICE_PRESENT
    World().RunFor(goneAt + 1 - World().Now());
    BringForward(u"FgApp.exe");

    World().RunFor(backAt + 1999 - World().Now());
    EXPECT_EQ(CurrentProfile(), 0)
        << "no tick while the keyboard is gone, nor before 2000 ms after its return";
    World().RunFor(1);
    EXPECT_EQ(CurrentProfile(), 3);
    const auto notices = World().timeline().OfKind("copydata");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].time, backAt + 2000);
}

TEST_F(AutoSwitch, ForegroundApplication_SwitchesToItsProfile_OnItsLayer_TheMomentItComesToTheFront) {
    NameApplication(3, u"FgApp.exe", 1);
    SetProfile(3, u"Keymap", {2});
    StartQuiet();
    World().At(700, [&] { BringForward(u"fgapp.EXE"); });

    World().RunFor(698);
    EXPECT_EQ(CurrentProfile(), 0);
    World().RunFor(1);
    ExpectSwitchToProfile3OnLayer3At(700);

    // The tick at 2000 finds the profile current and changes nothing.
    World().RunFor(2000);
    EXPECT_EQ(World().timeline().OfKind("copydata").size(), 1u);
    EXPECT_EQ(configReloads_.size(), 1u);
}

// Where the system offers no foreground hook, the timer alone does the work, within one period.
TEST_F(AutoSwitch, WithoutTheForegroundHook_ForegroundApplication_SwitchesAtTheNextTick) {
    World().OfferWinEventHooks(false);
    NameApplication(3, u"FgApp.exe", 1);
    SetProfile(3, u"Keymap", {2});
    StartQuiet();
    EXPECT_EQ(World().WinEventHookCount(), 0u);
    BringForward(u"fgapp.EXE");

    World().RunFor(1998);
    EXPECT_EQ(CurrentProfile(), 0);
    World().RunFor(1);
    ExpectSwitchToProfile3OnLayer3At(2000);
}

// Wine raises no foreground event, and a focus event only when the focus moves between two windows of one
// thread: another program that comes to the front is seen at the next tick.
TEST_F(AutoSwitch, UnderWine_AnotherProgramComingToTheFront_SwitchesAtTheNextTick) {
    World().RaiseForegroundEvents(false);
    NameApplication(3, u"FgApp.exe", 1);
    SetProfile(3, u"Keymap", {2});
    StartQuiet();
    World().At(700, [&] { BringForward(u"fgapp.EXE"); });

    World().RunFor(1999 - World().Now());
    EXPECT_EQ(CurrentProfile(), 0) << "nothing reported the change";
    World().RunFor(1);
    ExpectSwitchToProfile3OnLayer3At(2000);
}

// Under wine, once that program moves the front to another of its windows (a second document window, say),
// the focus event checks at once; a focus move that leaves the foreground window in front checks nothing.
TEST_F(AutoSwitch, UnderWine_AProgramsSecondWindowComingToTheFront_SwitchesAtOnce) {
    World().RaiseForegroundEvents(false);
    NameApplication(3, u"FgApp.exe", 1);
    SetProfile(3, u"Keymap", {2});
    StartQuiet();
    const std::uint32_t program = World().AddProcess(u"fgapp.EXE");
    const std::u16string titles[2] = {u"Document 1", u"Document 2"};
    os::HWND windows[2] = {};
    for (int i = 0; i < 2; ++i) {
        sim::StandInWindow window;
        window.title = titles[i];
        window.processId = program;
        window.handler = [](os::UINT, os::WPARAM, os::LPARAM) -> os::LRESULT { return 0; };
        windows[i] = World().AddWindow(window);
    }
    World().At(300, [&] { World().SetForeground(windows[0]); });
    World().At(900, [&] { World().SetForeground(windows[1]); });

    World().RunFor(899 - World().Now());
    EXPECT_EQ(CurrentProfile(), 0) << "the first window came to the front unreported";
    World().RunFor(1);
    ExpectSwitchToProfile3OnLayer3At(900);

    const std::size_t lines = DebugLines().size();
    World().At(1000, [&] { World().MoveFocus(windows[1]); });
    World().RunFor(300);
    EXPECT_EQ(DebugLines().size(), lines) << "no check without a foreground change";
}

// The hooks (foreground and focus) live while automatic switching runs: the keyboard's removal ends them
// with the timer, its return starts them again, and the monitor's end removes them.
TEST_F(AutoSwitch, ForegroundHook_FollowsTheDevice_AndEndsWithTheMonitor) {
    NameApplication(3, u"fgapp.exe", 1);
    StartQuiet();
    EXPECT_EQ(World().WinEventHookCount(), 2u);

    ASSERT_TRUE(mw_.Inject(driver::EVENT_DEVICE_GONE));
    EXPECT_EQ(World().WinEventHookCount(), 0u);
    EXPECT_FALSE(World().TimerRunning(mw_.MonitorHwnd(), app::TIMER_AUTO_SWITCH));
    BringForward(u"fgapp.exe");
    World().RunFor(100);
    EXPECT_EQ(CurrentProfile(), 0);

    BringForward(u"other.exe");
    ASSERT_TRUE(mw_.Inject(driver::EVENT_DEVICE_PRESENT));
    EXPECT_EQ(World().WinEventHookCount(), 2u);
    EXPECT_EQ(CurrentProfile(), 0);
    const sim::Millis back = World().Now();
    World().At(back + 300, [&] { BringForward(u"fgapp.exe"); });
    World().RunFor(300);
    EXPECT_EQ(CurrentProfile(), 3);
    const auto notices = World().timeline().OfKind("copydata");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].time, back + 300);

    mw_.Stop();
    EXPECT_EQ(World().WinEventHookCount(), 0u);
}

TEST_F(AutoSwitch, ApplicationOfTheCurrentProfile_ChangesNothing) {
    NameApplication(3, u"fgapp.exe", 1);
    SetMain(u"ProfileCurrent", {3});
    StartQuiet();
    const int uploads = KeyMapUploads();
    BringForward(u"fgapp.exe");

    World().RunFor(4000);

    EXPECT_EQ(CurrentProfile(), 3);
    EXPECT_TRUE(Notices().empty());
    EXPECT_EQ(KeyMapUploads(), uploads);
    EXPECT_EQ(WritesOf("ProfileCurrent"), 0u);
    EXPECT_TRUE(configReloads_.empty());
    // The match is still reported when it comes to the front and on every tick.
    const auto lines = DebugLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("Finded 3. current 3")), 3);
}

struct MatchCase {
    const char* what;
    std::vector<std::tuple<int, std::u16string, int>> profiles; // profile, Exe, AutoSwitch
    std::u16string foreground;
    int expected; // -1: profile 0 stays current
};

class AutoSwitchMatch : public AutoSwitch, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(AutoSwitchMatch, ChoosesTheLowestTakingPart) {
    const MatchCase& c = GetParam();
    for (const auto& [profile, exe, autoSwitch] : c.profiles) {
        NameApplication(profile, exe, autoSwitch);
    }
    StartQuiet();
    BringForward(c.foreground);

    RunToNextTick();

    EXPECT_EQ(CurrentProfile(), c.expected < 0 ? 0 : c.expected) << c.what;
    EXPECT_EQ(WritesOf("ProfileCurrent"), c.expected < 0 ? 0u : 1u) << c.what;
}

// The same rules hold when the foreground change itself runs the check, long before the next tick.
TEST_P(AutoSwitchMatch, ChoosesTheLowestTakingPart_TheMomentTheApplicationComesToTheFront) {
    const MatchCase& c = GetParam();
    for (const auto& [profile, exe, autoSwitch] : c.profiles) {
        NameApplication(profile, exe, autoSwitch);
    }
    StartQuiet();
    World().At(500, [&] { BringForward(c.foreground); });

    World().RunFor(500);

    EXPECT_EQ(CurrentProfile(), c.expected < 0 ? 0 : c.expected) << c.what;
    EXPECT_EQ(WritesOf("ProfileCurrent"), c.expected < 0 ? 0u : 1u) << c.what;
    for (const sim::Effect& notice : World().timeline().OfKind("copydata")) {
        EXPECT_EQ(notice.time, 500) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AutoSwitchMatch,
    ::testing::Values(
        MatchCase{"tie: lowest wins", {{2, u"game.exe", 1}, {6, u"game.exe", 1}}, u"game.exe", 2},
        MatchCase{"AutoSwitch 0 passed over", {{2, u"game.exe", 0}, {6, u"game.exe", 1}}, u"game.exe", 6},
        MatchCase{"only AutoSwitch 0", {{2, u"game.exe", 0}}, u"game.exe", -1},
        MatchCase{"no profile names it", {{2, u"other.exe", 1}}, u"game.exe", -1},
        MatchCase{"a folder never matches", {{4, u"C:\\Games\\game.exe", 1}}, u"game.exe", -1},
        MatchCase{"whole text: prefix only", {{4, u"game.ex", 1}}, u"game.exe", -1},
        MatchCase{"whole text: longer", {{4, u"game.exe2", 1}}, u"game.exe", -1},
        MatchCase{"empty Exe never matches", {{4, u"", 1}}, u"game.exe", -1},
        MatchCase{"letter case ignored", {{9, u"GAME.Exe", 1}}, u"gAmE.eXe", 9},
        MatchCase{"accented letters fold", {{5, u"\u00C9DITEUR.exe", 1}}, u"\u00E9diteur.EXE", 5},
        // Every script folds, not only the European ones.
        MatchCase{"Armenian letters fold", {{5, u"\u0531pp.exe", 1}}, u"\u0561pp.exe", 5},
        MatchCase{"Glagolitic letters fold", {{5, u"\u2C00\u2C01.exe", 1}}, u"\u2C30\u2C31.exe", 5},
        MatchCase{
            "full-width letters fold", {{5, u"\uFF21\uFF30\uFF30.exe", 1}}, u"\uFF41\uFF50\uFF50.exe", 5},
        // Case, not look-alikes: a full-width name is not its ASCII twin, nor Cyrillic a Latin one.
        MatchCase{"width is not case", {{5, u"\uFF21PP.exe", 1}}, u"app.exe", -1},
        MatchCase{"Cyrillic is not Latin", {{5, u"\u0430pp.exe", 1}}, u"app.exe", -1},
        MatchCase{"Cyrillic letters fold",
                  {{3, u"\u0418\u0413\u0420\u0410.exe", 1}},
                  u"\u0438\u0433\u0440\u0430.exe",
                  3},
        MatchCase{"Cyrillic A to YA fold", {{3, u"\u0410\u042F.exe", 1}}, u"\u0430\u044F.exe", 3},
        MatchCase{"Cyrillic IO fold",
                  {{8, u"\u0401\u041B\u041A\u0410.exe", 1}},
                  u"\u0451\u043B\u043A\u0430.exe",
                  8},
        MatchCase{"other Cyrillic letters differ",
                  {{3, u"\u0418\u0413\u0420\u0410.exe", 1}},
                  u"\u0439\u0433\u0440\u0430.exe",
                  -1},
        MatchCase{"the monitor itself is no exception", {{7, u"TovikMon.exe", 1}}, u"TovikMon.exe", 7}));

TEST_F(AutoSwitch, OsdProgramInForeground_ChangesNothing_EvenWhenAProfileNamesIt) {
    NameApplication(4, u"OSD.exe", 1);
    StartQuiet();
    World().SetForeground(osdWindow_);
    World().RunFor(1); // the hook's check
    EXPECT_EQ(CurrentProfile(), 0);

    World().RunFor(2000);
    BringForward(u"osd.EXE"); // another process of the same name
    World().RunFor(2000);

    EXPECT_EQ(CurrentProfile(), 0);
    EXPECT_EQ(WritesOf("ProfileCurrent"), 0u);
    for (const std::string& line : DebugLines()) {
        EXPECT_NE(line.rfind("Finded", 0), 0u) << line;
    }
}

TEST_F(AutoSwitch, NoForegroundWindow_ChangesNothing) {
    NameApplication(1, u"fgapp.exe", 1);
    StartQuiet();
    World().SetForeground(nullptr);

    World().RunFor(4000);

    EXPECT_EQ(CurrentProfile(), 0);
    EXPECT_TRUE(World().timeline().OfKind("reg-set").empty());
}

TEST_F(AutoSwitch, Switch_EndsSwitchMode_WhichOtherwiseStaysOn) {
    NameApplication(3, u"fgapp.exe", 1);
    StartQuiet();
    BringForward(u"unrelated.exe");
    PressSwitchHotKey();
    ASSERT_TRUE(Monitor().bSwitchMode);

    RunToNextTick();
    EXPECT_TRUE(Monitor().bSwitchMode);

    BringForward(u"fgapp.exe");
    World().RunFor(1); // the hook's check, before the next tick
    EXPECT_EQ(CurrentProfile(), 3);
    EXPECT_FALSE(Monitor().bSwitchMode);
    EXPECT_EQ(Read32(LastKeyMap(), 8200), 160u);

    PressSwitchHotKey();
    RunToNextTick(); // the current profile's application: switch mode stays
    EXPECT_TRUE(Monitor().bSwitchMode);
}

TEST_F(AutoSwitch, ManualSwitch_IsUndoneByTheNextTick) {
    NameApplication(3, u"fgapp.exe", 1);
    StartQuiet();
    BringForward(u"fgapp.exe");
    RunToNextTick();
    ASSERT_EQ(CurrentProfile(), 3);

    World().RunFor(500);
    Monitor().SwitchProfileLayer(0xFFFFFFFFu, 5, 0);
    ASSERT_EQ(CurrentProfile(), 5);
    World().RunFor(1499);
    EXPECT_EQ(CurrentProfile(), 5);
    World().RunFor(1);

    EXPECT_EQ(CurrentProfile(), 3);
    EXPECT_EQ(World().Now(), 4000);
}

TEST_F(AutoSwitch, ImportedDemoProfiles_Load_AndTheirApplicationSwitchesIn) {
    std::ifstream file(std::string(TOVIK_SOURCE_DIR) + "/examples/profiles/demo_profiles.reg",
                       std::ios::binary);
    ASSERT_TRUE(file.good());
    const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GE(raw.size(), 2u);
    ASSERT_EQ(static_cast<unsigned char>(raw[0]), 0xFF);
    std::u16string text;
    for (std::size_t i = 2; i + 1 < raw.size(); i += 2) {
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(raw[i]) |
                                             (static_cast<unsigned char>(raw[i + 1]) << 8)));
    }
    std::string error;
    ASSERT_TRUE(Registry().ImportRegText(text, &error)) << error;
    StartQuiet();

    const profiles::ProfileTable& t = Table();
    EXPECT_EQ(t.Settings.ProfileTotle, 3);
    EXPECT_EQ(std::u16string(t.Profiles[0].Name), u"Office");
    EXPECT_EQ(std::u16string(t.Profiles[1].Exe), u"fgapp.exe");
    EXPECT_EQ(t.Profiles[1].AutoSwitch, 1);
    EXPECT_EQ(t.Profiles[0].Buttons[0][1].Type, actions::FUN_COPY);
    EXPECT_EQ(t.Profiles[0].Buttons[0][7].Type, actions::FUN_LAUNCH);
    EXPECT_EQ(std::u16string(t.Profiles[0].Buttons[0][7].LaunchPath), u"notepad.exe");
    EXPECT_EQ(t.Profiles[1].Buttons[0][4].RepeatMode, actions::MACRO_HOLD);
    EXPECT_EQ(t.Profiles[1].Buttons[0][5].RepeatMode, actions::MACRO_TOGGLE);
    EXPECT_EQ(t.Profiles[0].Buttons[0][6].RepeatMode, actions::MACRO_COUNT);
    EXPECT_EQ(t.Profiles[0].Buttons[0][9].Type, actions::FUN_PROFILE_SWITCH);
    EXPECT_EQ(t.Profiles[0].Buttons[0][9].TargetProfile, 1u);
    EXPECT_EQ(t.Profiles[0].Buttons[0][9].ShowNotice, 1u);
    EXPECT_EQ(t.Profiles[2].Buttons[0][3].Type, actions::FUN_MEDIA_NEXT);

    BringForward(u"FGAPP.exe");
    RunToNextTick();
    EXPECT_EQ(CurrentProfile(), 1);
    EXPECT_EQ(Notices(), std::vector<std::u16string>{u"Profile 02  Layer1"});
}

} // namespace
} // namespace profiles_test
