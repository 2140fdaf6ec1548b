// Macro playback in its three repeat modes, on the virtual clock, through driver events.
#include "action_world.h"

namespace action_test {
namespace {

using Lines = std::vector<std::string>;
using actions::MACRO_COUNT;
using actions::MACRO_HOLD;
using actions::MACRO_TOGGLE;

constexpr int kMacroButton = 0;
constexpr int kOtherButton = 1; // FUN_KEY 'B'
constexpr int kMarker = 9;      // a wheel notch: shows when the action before it has ended

// The events of plays of TypeA starting at the given times.
Lines PlaysOfA(std::initializer_list<Millis> starts) {
    Lines lines;
    for (Millis start : starts) {
        lines.push_back(std::to_string(start) + " key 65 30 0");
        lines.push_back(std::to_string(start + 50) + " key 65 30 2");
    }
    return lines;
}

Lines Concat(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string Marker(Millis at) {
    return std::to_string(at) + " mouse 2048 120";
}

class MacroTest : public ActionTest {
protected:
    MacroTest() {
        Assign(kOtherButton, tovik_test::MonitorWorld::KeyAssignment('B'));
        Assign(kMarker, Action(actions::FUN_WHEEL_UP));
    }

    Lines PlayCounted(const ButtonAssignment& macro) {
        Assign(kMacroButton, macro);
        PressAt(0, kMacroButton);
        PressAt(0, kMarker);
        RunUntil(20000);
        return Input();
    }

    bool ToggleRunning() { return World().TimerRunning(mw_.MonitorHwnd(), app::TIMER_MACRO_TOGGLE); }
    bool HoldRunning() { return World().TimerRunning(mw_.MonitorHwnd(), app::TIMER_MACRO_HOLD); }
};

// ---- counted ----

TEST_F(MacroTest, Count_RepeatCount2_PlaysThreeTimesBeforeTheNextEvent) {
    ButtonAssignment macro = TypeA(MACRO_COUNT);
    macro.RepeatCount = 2;
    EXPECT_EQ(PlayCounted(macro), Concat(PlaysOfA({0, 100, 200}), {Marker(300)}));
}

TEST_F(MacroTest, Count_RepeatCount0_PlaysOnce) {
    EXPECT_EQ(PlayCounted(TypeA(MACRO_COUNT)), Concat(PlaysOfA({0}), {Marker(100)}));
}

TEST_F(MacroTest, Count_WithRepeatDelay_PausesAfterEveryPlay_TheLastIncluded) {
    ButtonAssignment macro = TypeA(MACRO_COUNT);
    macro.RepeatCount = 1;
    macro.RepeatDelayOn = 1;
    macro.RepeatDelay = 1; // 800 ms
    EXPECT_EQ(PlayCounted(macro), Concat(PlaysOfA({0, 900}), {Marker(1800)}));
}

struct PauseCase {
    std::uint32_t delayOn;
    std::uint32_t delay;
    Millis pause;
};

class RepeatPauseTest : public MacroTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(RepeatPauseTest, EmptyMacro_TakesOnlyThePause) {
    ButtonAssignment macro = Macro(MACRO_COUNT, {});
    macro.RepeatDelayOn = GetParam().delayOn;
    macro.RepeatDelay = GetParam().delay;
    EXPECT_EQ(PlayCounted(macro), Lines{Marker(GetParam().pause)});
}

INSTANTIATE_TEST_SUITE_P(Delays, RepeatPauseTest,
                         ::testing::Values(PauseCase{1, 0, 200}, PauseCase{1, 1, 800}, PauseCase{1, 2, 1600},
                                           PauseCase{1, 3, 2400}, PauseCase{1, 4, 0},
                                           PauseCase{1, 0xFFFFFFFFu, 0}, PauseCase{0, 0, 0},
                                           PauseCase{0, 3, 0}));

TEST_F(MacroTest, Count_RepeatCountAtMaximum_PlaysNothing) {
    ButtonAssignment macro = TypeA(MACRO_COUNT);
    macro.RepeatCount = 0xFFFFFFFFu;
    EXPECT_EQ(PlayCounted(macro), Lines{Marker(0)});
}

TEST_F(MacroTest, StepDelay_PausesParamTimes50_Plus50) {
    const Lines played = PlayCounted(Macro(MACRO_COUNT, {{'A', 0}, {255, 0}, {'A', 1}, {255, 4}, {'A', 0}}));
    EXPECT_EQ(played, (Lines{"0 key 65 30 0", "100 key 65 30 2", "400 key 65 30 0", Marker(450)}));
}

TEST_F(MacroTest, Steps_MapMouseCodesAndSideModifiers_WithoutExtendedFlag) {
    const Lines played =
        PlayCounted(Macro(MACRO_COUNT, {{2, 0}, {2, 7}, {0xA5, 1}, {0xA2, 0}, {4, 0}, {1, 1}, {0x27, 0}}));
    EXPECT_EQ(played, (Lines{"0 mouse 8 0", "50 mouse 16 0", "100 key 18 56 2", "150 key 17 29 0",
                             "200 mouse 32 0", "250 mouse 4 0", "300 key 39 77 0", Marker(350)}));
}

TEST_F(MacroTest, StepCountAboveTheRecord_PlaysThe256Steps) {
    ButtonAssignment macro = Action(actions::FUN_MACRO);
    macro.RepeatMode = MACRO_COUNT;
    macro.StepCount = 300;
    for (std::size_t i = 0; i < actions::kMaxMacroSteps; ++i) {
        macro.Steps[i] = {'A', static_cast<std::uint8_t>(i % 2)};
    }
    const Lines played = PlayCounted(macro);
    ASSERT_EQ(played.size(), 257u);
    EXPECT_EQ(played[255], "12750 key 65 30 2");
    EXPECT_EQ(played[256], Marker(12800));
}

TEST_F(MacroTest, UnknownRepeatMode_NeitherPlaysNorStartsATimer) {
    EXPECT_EQ(PlayCounted(TypeA(3)), Lines{Marker(0)});
    EXPECT_FALSE(HoldRunning());
    EXPECT_FALSE(ToggleRunning());
}

// ---- while held ----

TEST_F(MacroTest, Hold_ShortPress_PlaysOnce_TheReleaseBeatsTheFirstTick) {
    Assign(kMacroButton, TypeA(MACRO_HOLD));
    PressAt(0, kMacroButton);
    ReleaseAt(30, kMacroButton);
    RunUntil(2000);
    EXPECT_EQ(Input(), PlaysOfA({0}));
    EXPECT_FALSE(HoldRunning());
    EXPECT_EQ(Monitor().HeldMacroActive, 0u);
}

TEST_F(MacroTest, Hold_PlaysBackToBackUntilTheRelease_ThenNoMore) {
    Assign(kMacroButton, TypeA(MACRO_HOLD));
    PressAt(0, kMacroButton);
    ReleaseAt(250, kMacroButton);
    RunUntil(2000);
    // First play at once, the first tick 10 ms after it, then each play right after the one before,
    // as the timer fell due while it ran. The release arrives during the third play.
    EXPECT_EQ(Input(), PlaysOfA({0, 110, 210}));
    EXPECT_FALSE(HoldRunning());
}

TEST_F(MacroTest, Hold_OtherButtonsReleaseOrPress_DoesNotStopIt) {
    Assign(kMacroButton, TypeA(MACRO_HOLD));
    PressAt(0, kMacroButton);
    // Another button pressed and released while the macro repeats: its key is performed in between.
    TapAt(120, kOtherButton);
    RunUntil(600);
    EXPECT_TRUE(HoldRunning());
    EXPECT_EQ(Monitor().HeldMacroActive, 1u);
    EXPECT_EQ(State().HeldMacroCode, PressCode(kMacroButton));
    // The press of B arrives during the second play and is performed after it; the macro goes on.
    EXPECT_EQ(Input(), Concat(PlaysOfA({0, 110}),
                              Concat({"210 key 66 48 0", "260 key 66 48 2"}, PlaysOfA({310, 410, 510}))));
    ReleaseAt(600, kMacroButton);
    RunUntil(1000);
    EXPECT_FALSE(HoldRunning());
}

// ---- toggled ----

class ToggleTest : public MacroTest {
protected:
    ToggleTest() {
        Assign(kMacroButton, TypeA(MACRO_TOGGLE));
        TapAt(0, kMacroButton);
    }
};

TEST_F(ToggleTest, FirstPlayComesWithTheFirstTick) {
    RunUntil(105);
    EXPECT_EQ(Input(), PlaysOfA({10}));
    EXPECT_EQ(State().ToggleMacroCode, static_cast<std::int32_t>(PressCode(kMacroButton)));
}

TEST_F(ToggleTest, SecondPressOfItsButton_StopsItAfterThePlayInProgress_AndDoesNothingElse) {
    PressAt(250, kMacroButton);
    RunUntil(3000);
    EXPECT_EQ(Input(), PlaysOfA({10, 110, 210}));
    EXPECT_FALSE(ToggleRunning());
    EXPECT_EQ(State().ToggleMacroCode, -1);
}

TEST_F(ToggleTest, AnotherAction_StopsIt_AndIsPerformed) {
    PressAt(250, kOtherButton);
    RunUntil(3000);
    EXPECT_EQ(Input(), Concat(PlaysOfA({10, 110, 210}), {"310 key 66 48 0", "360 key 66 48 2"}));
    EXPECT_EQ(State().ToggleMacroCode, -1);
}

TEST_F(ToggleTest, AnActionThatDoesNothing_StillStopsIt) {
    Assign(kOtherButton, Action(0x03));
    PressAt(250, kOtherButton);
    RunUntil(3000);
    EXPECT_EQ(Input(), PlaysOfA({10, 110, 210}));
    EXPECT_FALSE(ToggleRunning());
}

TEST_F(ToggleTest, MacroStopEvent_StopsIt_AndTheNextPressStartsItAgain) {
    EventAt(250, driver::EVENT_MACRO_STOP);
    RunUntil(1000);
    EXPECT_EQ(Input(), PlaysOfA({10, 110, 210}));
    EXPECT_FALSE(ToggleRunning());
    // The button keeps its code; with the timer gone its press is performed again.
    EXPECT_EQ(State().ToggleMacroCode, static_cast<std::int32_t>(PressCode(kMacroButton)));
    PressAt(1000, kMacroButton);
    RunUntil(1105);
    EXPECT_EQ(Input(), PlaysOfA({10, 110, 210, 1010}));
    EXPECT_TRUE(ToggleRunning());
}

TEST_F(ToggleTest, SwitchModeHotKey_StopsIt) {
    World().At(t0_ + 250, [this] { World().PressHotKey(app::kSwitchHotKeyId); });
    RunUntil(1000);
    EXPECT_EQ(Input(), PlaysOfA({10, 110, 210}));
    EXPECT_FALSE(ToggleRunning());
}

TEST_F(ToggleTest, SecondToggleButton_ReplacesTheFirst) {
    Assign(kOtherButton, Macro(MACRO_TOGGLE, {{'B', 0}, {'B', 1}}));
    PressAt(250, kOtherButton);
    RunUntil(500);
    // The new macro repeats in place of the old one, back to back from its first tick on.
    EXPECT_EQ(Input(), Concat(PlaysOfA({10, 110, 210}),
                              {"320 key 66 48 0", "370 key 66 48 2", "420 key 66 48 0", "470 key 66 48 2"}));
    EXPECT_EQ(State().ToggleMacroCode, static_cast<std::int32_t>(PressCode(kOtherButton)));
}

// Every action stops a toggled macro, but only a running one costs a call to the window manager: the
// kills that reach the system while presses come with no toggled macro, then with one.
TEST_F(MacroTest, PressesKillTheToggleTimerThroughTheSystemOnlyWhileItRuns) {
    World().RecordTimers(true);
    Assign(kMacroButton, TypeA(MACRO_TOGGLE));
    TapAt(0, kOtherButton);
    TapAt(200, kOtherButton);
    TapAt(400, kMacroButton);
    TapAt(700, kOtherButton);
    TapAt(900, kOtherButton);
    RunUntil(1200);
    std::vector<std::string> timers;
    for (const sim::Effect& effect : World().timeline().OfKind("timer")) {
        timers.push_back(std::to_string(effect.time - t0_) + " " + effect.Field("op") + " " +
                         effect.Field("id"));
    }
    // The toggled macro's play under way at 700 ends at 710; then the press is performed.
    EXPECT_EQ(timers, (Lines{"400 set 1002", "710 kill 1002"}));
    EXPECT_FALSE(ToggleRunning());
}

// ---- held volume keys ----

struct VolumeCase {
    std::uint8_t type;
    int vk;
    os::UINT_PTR timer;
};

class VolumeRepeatTest : public ActionTest, public ::testing::WithParamInterface<VolumeCase> {
protected:
    VolumeRepeatTest() {
        Assign(kMacroButton, Action(GetParam().type));
        Assign(kOtherButton, tovik_test::MonitorWorld::KeyAssignment('B'));
    }

    // Taps of the volume key at these times.
    Lines Taps(std::initializer_list<Millis> times) {
        const std::string vk = std::to_string(GetParam().vk);
        Lines lines;
        for (Millis t : times) {
            lines.push_back(std::to_string(t) + " key " + vk + " 0 1");
            lines.push_back(std::to_string(t) + " key " + vk + " 0 3");
        }
        return lines;
    }

    bool Repeating() { return World().TimerRunning(mw_.MonitorHwnd(), GetParam().timer); }
};

TEST_P(VolumeRepeatTest, ShortPress_TapsOnce) {
    TapAt(0, kMacroButton);
    RunUntil(3000);
    EXPECT_EQ(Input(), Taps({0}));
    EXPECT_FALSE(Repeating());
}

TEST_P(VolumeRepeatTest, Held_RepeatsAfter500ThenEvery100_UntilTheRelease) {
    PressAt(0, kMacroButton);
    ReleaseAt(730, kMacroButton);
    RunUntil(3000);
    EXPECT_EQ(Input(), Taps({0, 500, 600, 700}));
    EXPECT_FALSE(Repeating());
}

TEST_P(VolumeRepeatTest, ReleaseOfAnotherButton_DoesNotStopIt) {
    PressAt(0, kMacroButton);
    ReleaseAt(520, kOtherButton);
    RunUntil(650);
    EXPECT_EQ(Input(), Taps({0, 500, 600}));
    EXPECT_TRUE(Repeating());
}

TEST_P(VolumeRepeatTest, RepeatStopCodes_EndIt) {
    for (std::uint32_t code : {0u, driver::EVENT_REPEAT_STOP}) {
        Mark();
        PressAt(0, kMacroButton);
        EventAt(650, code);
        RunUntil(3000);
        EXPECT_EQ(Input(), Taps({0, 500, 600})) << "code " << code;
        EXPECT_FALSE(Repeating());
    }
}

TEST_P(VolumeRepeatTest, AnyOtherAction_EndsIt) {
    PressAt(0, kMacroButton);
    PressAt(650, kOtherButton);
    RunUntil(3000);
    EXPECT_EQ(Input(), Concat(Taps({0, 500, 600}), {"650 key 66 48 0", "700 key 66 48 2"}));
    EXPECT_FALSE(Repeating());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, VolumeRepeatTest,
    ::testing::Values(VolumeCase{actions::FUN_VOLUME_UP, 0xAF, app::TIMER_VOLUME_UP_REPEAT},
                      VolumeCase{actions::FUN_VOLUME_DOWN, 0xAE, app::TIMER_VOLUME_DOWN_REPEAT}));

// ---- held repeats when the release can no longer come ----

// What ends the chance of a release: the keyboard unplugged (0xFFFD), the device closed for a session
// lock or disconnect (WTS_SESSION_LOCK 7, WTS_CONSOLE_DISCONNECT 2, also on Windows XP where a
// disconnect closes it without a lock mark), or switch mode turned on (hot key 36873: no key marked,
// the driver reports nothing). Each is followed by what brings the keyboard back.
struct LostReleaseCase {
    const char* name;
    os::DWORD major;
    os::DWORD minor;
    std::uint32_t deviceEvent; // a driver event code, or 0 for a session change or the hot key
    os::WPARAM sessionEvent;   // WM_WTSSESSION_CHANGE event, or 0
    os::WPARAM sessionBackEvent;
};

class LostReleaseTest : public ActionTest, public ::testing::WithParamInterface<LostReleaseCase> {
protected:
    LostReleaseTest() : ActionTest(OnWindows(GetParam().major, GetParam().minor)) {
        Assign(kOtherButton, tovik_test::MonitorWorld::KeyAssignment('B'));
    }

    void LoseReleaseAt(Millis at) {
        const LostReleaseCase& c = GetParam();
        World().At(t0_ + at, [this, c] {
            if (c.deviceEvent != 0) {
                mw_.Driver().InjectEvent(c.deviceEvent);
            } else if (c.sessionEvent != 0) {
                World().SessionChange(c.sessionEvent);
            } else {
                World().PressHotKey(36873);
            }
        });
    }

    void BringBackAt(Millis at) {
        const LostReleaseCase& c = GetParam();
        World().At(t0_ + at, [this, c] {
            if (c.deviceEvent != 0) {
                mw_.Driver().InjectEvent(0xFFFE);
            } else if (c.sessionEvent != 0) {
                World().SessionChange(c.sessionBackEvent);
            } else {
                World().PressHotKey(36873);
            }
        });
    }

    bool Running(os::UINT_PTR timer) { return World().TimerRunning(mw_.MonitorHwnd(), timer); }
};

TEST_P(LostReleaseTest, HeldVolumeKey_StopsRepeating_AndRepeatsAgainOnceTheKeyboardIsBack) {
    Assign(kMacroButton, Action(actions::FUN_VOLUME_UP));
    PressAt(0, kMacroButton);
    LoseReleaseAt(650);
    RunUntil(3000);
    ASSERT_EQ(Input(), (Lines{"0 key 175 0 1", "0 key 175 0 3", "500 key 175 0 1", "500 key 175 0 3",
                              "600 key 175 0 1", "600 key 175 0 3"}));
    EXPECT_FALSE(Running(app::TIMER_VOLUME_UP_REPEAT));

    BringBackAt(3000);
    PressAt(3100, kMacroButton);
    ReleaseAt(3650, kMacroButton);
    RunUntil(5000);
    const Lines taps = Input();
    EXPECT_EQ(Lines(taps.begin() + 6, taps.end()),
              (Lines{"3100 key 175 0 1", "3100 key 175 0 3", "3600 key 175 0 1", "3600 key 175 0 3"}));
    EXPECT_FALSE(Running(app::TIMER_VOLUME_UP_REPEAT));
}

TEST_P(LostReleaseTest, HeldMacro_EndsAfterThePlayInProgress) {
    Assign(kMacroButton, TypeA(MACRO_HOLD));
    PressAt(0, kMacroButton);
    LoseReleaseAt(250);
    RunUntil(3000);
    EXPECT_EQ(Input(), PlaysOfA({0, 110, 210}));
    EXPECT_FALSE(Running(app::TIMER_MACRO_HOLD));
    EXPECT_EQ(Monitor().HeldMacroActive, 0u);
}

INSTANTIATE_TEST_SUITE_P(Events, LostReleaseTest,
                         ::testing::Values(LostReleaseCase{"Unplugged", 10, 0, 0xFFFD, 0, 0},
                                           LostReleaseCase{"SessionLocked", 10, 0, 0, 7, 8},
                                           LostReleaseCase{"SessionDisconnected", 10, 0, 0, 2, 1},
                                           LostReleaseCase{"DisconnectedOnWindowsXp", 5, 1, 0, 2, 1},
                                           LostReleaseCase{"SwitchModeOn", 10, 0, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<LostReleaseCase>& info) {
                             return std::string(info.param.name);
                         });

// The toggled macro needs no release: it goes on through an unplug and stops on its own button, which
// the replugged keyboard reports again.
TEST_F(ToggleTest, Unplugged_GoesOn_AndItsButtonStopsItAfterTheReplug) {
    EventAt(250, 0xFFFD);
    EventAt(400, 0xFFFE);
    RunUntil(500);
    EXPECT_TRUE(ToggleRunning());
    PressAt(500, kMacroButton);
    RunUntil(3000);
    EXPECT_FALSE(ToggleRunning());
    EXPECT_EQ(State().ToggleMacroCode, -1);
}

} // namespace
} // namespace action_test
