// Button events as the monitor window handles them: decoding per keyboard edition, the diagnostic
// lines, and the driver's special codes with their effects on the tray, timer 500, the macro timers
// and the configuration program.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/messages.h"
#include "device/driver_contract.h"
#include "support/monitor_world.h"

namespace {

using tovik_test::MonitorWorld;

// Googletest builds a new fixture for each test, so settings, timers and windows changed in one
// test do not reach the next.
class ButtonEvents : public ::testing::Test {
protected:
    // The lines written for one event, from a clean timeline.
    std::vector<std::string> LinesFor(std::uint32_t code) {
        // Clearing first limits the result to this event's lines, and it also drops earlier key
        // and post effects that a test may look up afterwards.
        monitor_.World().timeline().Clear();
        EXPECT_TRUE(monitor_.Inject(code));
        return monitor_.DebugLines();
    }
    bool TimerRunning(os::UINT_PTR id) { return monitor_.World().TimerRunning(monitor_.MonitorHwnd(), id); }
    app::SystemState& State() { return monitor_.State(); }

    MonitorWorld monitor_;
};

struct DecodeCase {
    std::int32_t language;
    std::uint32_t code;
    int button; // -1: nothing decodes
};

TEST_F(ButtonEvents, DecodesWithTheTableThatLanguageSelects) {
    // Code 0x97 is button 75 in language 1 but nothing in language 0. 0x115 must not be cut down
    // to its low byte 0x15, which is button 0. Code 0 must not match the zero filler behind the
    // last key. Values with the top bit set are releases and decode to nothing.
    const DecodeCase cases[] = {
        {0, 0x15, 0},    {0, 0x10, 16},   {0, 0x8E, 98},        {0, 0x97, -1},        {0, 0x7C, 92},
        {0, 0x6D, 103},  {1, 0x97, 75},   {1, 0x2F, 80},        {1, 0x6D, 104},       {2, 0x89, 29},
        {2, 0x54, -1},   {2, 0x9F, 71},   {2, 0x6D, 108},       {5, 0x15, 0},         {5, 0x97, -1},
        {5, 0x8E, 98},   {-3, 0x8E, 98},  {0, 0x80000015u, -1}, {0, 0x80000097u, -1}, {0, 0, -1},
        {0, 0xFF98, -1}, {0, 0xFF99, -1}, {0, 0xA0, -1},        {0, 0x115, -1},
    };
    for (const DecodeCase& c : cases) {
        // Language changes between events on a running monitor, so the table has to be chosen anew
        // when an event is handled.
        State().Profiles.Settings.Language = c.language;
        char data[32];
        std::snprintf(data, sizeof(data), "GetData:%X\n", c.code);
        std::vector<std::string> expected{data};
        // A case with -1 keeps the GetData line as its only expectation; comparing whole vectors
        // then also proves that no GetButton line was written.
        if (c.button >= 0) {
            char button[32];
            std::snprintf(button, sizeof(button), "GetButton:%X\n", c.button);
            expected.push_back(button);
        }
        EXPECT_EQ(LinesFor(c.code), expected) << "language " << c.language << " code " << std::hex << c.code;
    }
}

TEST_F(ButtonEvents, ButtonNumbersAreWrittenInUpperCaseHex) {
    State().Profiles.Settings.Language = 0;
    // In language 0, 0x7C is button 92, which is 5C in hex.
    EXPECT_EQ(LinesFor(0x7C), (std::vector<std::string>{"GetData:7C\n", "GetButton:5C\n"}));
    EXPECT_EQ(LinesFor(0x80000015u), (std::vector<std::string>{"GetData:80000015\n"}));
}

TEST_F(ButtonEvents, DecodedPressPerformsTheCurrentProfilesCurrentLayerAssignment) {
    State().Profiles.Settings.Language = 0;
    State().Profiles.Settings.ProfileCurrent = 3;
    State().Profiles.Profiles[3].Keymap = 2;
    // Assignment takes profile, layer and button; the code 0x15 injected below decodes to button
    // 0.
    monitor_.Assignment(3, 2, 0) = MonitorWorld::KeyAssignment(0x41);
    // A decoy on layer 0 of the same profile: if Keymap were ignored, the keys sent would be 66
    // instead of 65.
    monitor_.Assignment(3, 0, 0) = MonitorWorld::KeyAssignment(0x42);
    monitor_.World().timeline().Clear();
    ASSERT_TRUE(monitor_.Inject(0x15));

    EXPECT_EQ(monitor_.DebugLines(), (std::vector<std::string>{"GetData:15\n", "GetButton:0\n"}));
    std::vector<std::string> keys;
    for (const sim::Effect& effect : monitor_.World().timeline().OfKind("key")) {
        // The vk field is decimal text, so key 0x41 appears as "65".
        keys.push_back(effect.Field("vk"));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"65", "65"})) << "press and release of the layer 2 key only";
    // The table is read, never written: the executor works on its own copy.
    EXPECT_EQ(monitor_.Assignment(3, 2, 0).Type, actions::FUN_KEY);
    EXPECT_EQ(monitor_.Assignment(3, 2, 0).Steps[0].Code, 0x41);
}

TEST_F(ButtonEvents, AProfileOrLayerOutsideTheTablePerformsNothing) {
    monitor_.Assignment(0, 0, 0) = MonitorWorld::KeyAssignment(0x41);
    State().Profiles.Settings.ProfileCurrent = 10;
    EXPECT_EQ(LinesFor(0x15), (std::vector<std::string>{"GetData:15\n", "GetButton:0\n"}));
    // Back to a valid profile, so that the layer of -1 is the one value out of range for the
    // second event.
    State().Profiles.Settings.ProfileCurrent = 0;
    State().Profiles.Profiles[0].Keymap = -1;
    EXPECT_EQ(LinesFor(0x15), (std::vector<std::string>{"GetData:15\n", "GetButton:0\n"}));
    EXPECT_TRUE(monitor_.World().timeline().OfKind("key").empty());
}

TEST_F(ButtonEvents, MacroStopKillsTheToggleTimerButKeepsItsButtonSoTheNextPressStartsAgain) {
    // The timer is set directly on the monitor window, so the test needs no macro assignment to
    // get a toggled macro running.
    monitor_.Monitor().SetTimer(app::TIMER_MACRO_TOGGLE, app::kMacroTimerPeriod, nullptr);
    // ToggleMacroCode holds the device code of the press, not the decoded button number, which
    // would be 0 here.
    State().ToggleMacroCode = 0x15;

    EXPECT_EQ(LinesFor(driver::EVENT_MACRO_STOP), (std::vector<std::string>{"GetData:FF97\n"}));
    EXPECT_FALSE(TimerRunning(app::TIMER_MACRO_TOGGLE));
    EXPECT_EQ(State().ToggleMacroCode, 0x15);

    // The kill fails now, so the press of that button goes on to be performed.
    EXPECT_EQ(LinesFor(0x15), (std::vector<std::string>{"GetData:15\n", "GetButton:0\n"}));
}

TEST_F(ButtonEvents, ThePressOfTheToggledMacrosOwnButtonOnlyStopsIt) {
    monitor_.Monitor().SetTimer(app::TIMER_MACRO_TOGGLE, app::kMacroTimerPeriod, nullptr);
    State().ToggleMacroCode = 0x15;

    // The missing GetButton line shows that the press was used up by stopping the macro. Unlike
    // the stop event in the test above, it also resets the stored code to -1, so a later press of
    // 0x15 no longer matches.
    EXPECT_EQ(LinesFor(0x15), (std::vector<std::string>{"GetData:15\n"}));
    EXPECT_FALSE(TimerRunning(app::TIMER_MACRO_TOGGLE));
    EXPECT_EQ(State().ToggleMacroCode, -1);
}

TEST_F(ButtonEvents, TheReleaseOfTheHeldButtonStopsItsMacroAndOtherReleasesDoNot) {
    monitor_.Monitor().SetTimer(app::TIMER_MACRO_HOLD, app::kMacroTimerPeriod, nullptr);
    monitor_.Monitor().HeldMacroActive = 1;
    State().HeldMacroCode = 0x15;

    // A release is the press code with the top bit set. 0x80000018 belongs to 0x18, which is not
    // the held 0x15, so timer and flag must stay as they are.
    EXPECT_EQ(LinesFor(0x80000018u), (std::vector<std::string>{"GetData:80000018\n"}));
    EXPECT_TRUE(TimerRunning(app::TIMER_MACRO_HOLD));
    EXPECT_EQ(monitor_.Monitor().HeldMacroActive, 1u);

    // Without its top bit this is 0x15, the held code, so both the timer and the active flag are
    // cleared.
    EXPECT_EQ(LinesFor(0x80000015u), (std::vector<std::string>{"GetData:80000015\n"}));
    EXPECT_FALSE(TimerRunning(app::TIMER_MACRO_HOLD));
    EXPECT_EQ(monitor_.Monitor().HeldMacroActive, 0u);
}

constexpr char kStrings[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<Strings><MAIN><NAME>Pravuleno Settings</NAME></MAIN>"
                            "<TRAYICON><NAME>TovikMon</NAME></TRAYICON></Strings>\n";

TEST_F(ButtonEvents, KeyboardGoneAndBackHidesAndShowsTheIconStopsAndRestartsSwitchingAndClosesConfiguration) {
    monitor_.WriteStringsFile(kStrings);
    // Shared with the world, which still delivers shutdown's WM_CLOSE after the test's locals are gone.
    auto received = std::make_shared<std::vector<os::UINT>>();
    const std::vector<os::UINT>& configMessages = *received;
    sim::StandInWindow config;
    config.title = u"Pravuleno Settings";
    config.handler = [received](os::UINT message, os::WPARAM, os::LPARAM) -> os::LRESULT {
        received->push_back(message);
        return 0;
    };
    monitor_.World().AddWindow(config);
    // Icon and timer must exist beforehand; otherwise finding them gone after the event would
    // prove nothing.
    ASSERT_EQ(monitor_.World().TrayIcons().size(), 1u);
    ASSERT_TRUE(TimerRunning(app::TIMER_AUTO_SWITCH));

    EXPECT_EQ(LinesFor(driver::EVENT_DEVICE_GONE), (std::vector<std::string>{"GetData:FFFD\n"}));
    EXPECT_TRUE(monitor_.World().TrayIcons().empty());
    EXPECT_FALSE(TimerRunning(app::TIMER_AUTO_SWITCH));
    // Comparing the whole list shows that the window got exactly one message, and that it was a
    // close request.
    EXPECT_EQ(configMessages, (std::vector<os::UINT>{os::WM_CLOSE}));

    EXPECT_EQ(LinesFor(driver::EVENT_DEVICE_PRESENT), (std::vector<std::string>{"GetData:FFFE\n"}));
    EXPECT_EQ(monitor_.World().TrayIcons().size(), 1u);
    EXPECT_TRUE(TimerRunning(app::TIMER_AUTO_SWITCH));
    // The list is not emptied between the two events, so a size of 1 means the keyboard's return
    // added nothing.
    EXPECT_EQ(configMessages.size(), 1u) << "only the keyboard going away closes the configuration program";

    // Already shown: the second add fails and one icon remains.
    LinesFor(driver::EVENT_DEVICE_PRESENT);
    EXPECT_EQ(monitor_.World().TrayIcons().size(), 1u);
}

TEST_F(ButtonEvents, KeyboardGoneWithoutAConfigurationTitlePostsNothing) {
    // No Strings.xml: the title is empty and no window is searched, even one with an empty title.
    sim::StandInWindow untitled;
    auto messages = std::make_shared<int>(0);
    untitled.handler = [messages](os::UINT, os::WPARAM, os::LPARAM) -> os::LRESULT {
        ++*messages;
        return 0;
    };
    monitor_.World().AddWindow(untitled);
    LinesFor(driver::EVENT_DEVICE_GONE);
    EXPECT_EQ(*messages, 0);
    // The handler sees just its own window; the timeline also rules out a message posted to
    // another one.
    EXPECT_TRUE(monitor_.World().timeline().OfKind("post").empty());
    // The icon still goes: a missing title skips the closing of the configuration program, not the
    // rest of the event's work.
    EXPECT_TRUE(monitor_.World().TrayIcons().empty());
}

} // namespace
