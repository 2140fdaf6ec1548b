// The executor through the real path: a driver event code, decoded to a button, performed.
#include "action_world.h"

namespace action_test {
namespace {

using Lines = std::vector<std::string>;

constexpr int kButton = 0;
constexpr int kMarker = 9; // a wheel notch: shows when the action before it has ended

// Both presses are injected at the same instant, so the marker waits its turn and its time equals
// the duration of the action before it: 100 ms for a key with its two pauses, 0 for an action
// without pause.
class ExecutorTest : public ActionTest {
protected:
    ExecutorTest() { Assign(kMarker, Action(actions::FUN_WHEEL_UP)); }

    // Presses kButton with this assignment, then the marker, and runs the world.
    Lines Perform(const ButtonAssignment& assignment) {
        // The button is not released here, so the lists hold what the press alone causes. 5000 ms
        // is far beyond the longest expected action, 150 ms.
        Assign(kButton, assignment);
        PressAt(0, kButton);
        PressAt(0, kMarker);
        RunUntil(5000);
        return Input();
    }
};

struct SingleKeyCase {
    std::uint8_t code;
    Lines expected; // the marker's wheel notch ends each list
};

class SingleKeyTest : public ExecutorTest, public ::testing::WithParamInterface<SingleKeyCase> {};

// The press goes out at 0 and the release at 50, and another 50 ms pass before the marker at 100.
// The second pause is visible only through the marker.
TEST_P(SingleKeyTest, PressPauseReleasePause) {
    EXPECT_EQ(Perform(tovik_test::MonitorWorld::KeyAssignment(GetParam().code)), GetParam().expected);
}

// Numbers are decimal Windows input values. Mouse flags 2 and 4 are left down and up, 8 and 16
// right, 32 and 64 middle; 2048 is the wheel and 120 one notch. In key lines the last field is 0
// for down and 2 for up. Code 0xA3, for instance, must arrive as virtual key 17 with scan code 29.
INSTANTIATE_TEST_SUITE_P(
    Codes, SingleKeyTest,
    ::testing::Values(SingleKeyCase{1, {"0 mouse 2 0", "50 mouse 4 0", "100 mouse 2048 120"}},
                      SingleKeyCase{2, {"0 mouse 8 0", "50 mouse 16 0", "100 mouse 2048 120"}},
                      SingleKeyCase{4, {"0 mouse 32 0", "50 mouse 64 0", "100 mouse 2048 120"}},
                      // Right Ctrl goes out as Ctrl with Ctrl's scan code; left Shift and right Alt likewise.
                      SingleKeyCase{0xA3, {"0 key 17 29 0", "50 key 17 29 2", "100 mouse 2048 120"}},
                      SingleKeyCase{0xA0, {"0 key 16 42 0", "50 key 16 42 2", "100 mouse 2048 120"}},
                      SingleKeyCase{0xA5, {"0 key 18 56 0", "50 key 18 56 2", "100 mouse 2048 120"}},
                      // An arrow key without the extended-key flag.
                      SingleKeyCase{0x25, {"0 key 37 75 0", "50 key 37 75 2", "100 mouse 2048 120"}},
                      SingleKeyCase{'A', {"0 key 65 30 0", "50 key 65 30 2", "100 mouse 2048 120"}},
                      // The pause code sends nothing and lasts 150 ms.
                      SingleKeyCase{255, {"150 mouse 2048 120"}}));

// 0x5A5A is 23130 in decimal. It is set before the presses and must be carried by both injected
// notches, up first and then down, in the order of the presses.
TEST_F(ExecutorTest, Wheel_SendsOneNotchEachWay_WithTheMessageExtraInfo) {
    World().SetMessageExtraInfo(0x5A5A);
    Assign(1, Action(actions::FUN_WHEEL_DOWN));
    PressAt(0, kMarker);
    PressAt(0, 1);
    RunUntil(100);
    const auto mouse = World().timeline().OfKind("mouse");
    ASSERT_EQ(mouse.size(), 2u);
    EXPECT_EQ(mouse[0].Field("flags"), "2048");
    EXPECT_EQ(mouse[0].Field("data"), "120");
    EXPECT_EQ(mouse[0].Field("extra"), "23130");
    // -120 as the 32-bit unsigned data argument.
    EXPECT_EQ(mouse[1].Field("data"), "4294967176");
    EXPECT_EQ(mouse[1].Field("extra"), "23130");
}

struct TapCase {
    std::uint8_t type;
    int vk;
};

class TapTest : public ExecutorTest, public ::testing::WithParamInterface<TapCase> {};

// Flag 1 marks an extended key and 3 adds key up (1 + 2); the scan code is 0. For volume mute,
// 0xAD is 173, so the lines are "0 key 173 0 1" and "0 key 173 0 3". The marker at 0 shows that
// the tap takes no time.
TEST_P(TapTest, TapsTheKeyWithTheExtendedFlag_WithoutPause) {
    const std::string vk = std::to_string(GetParam().vk);
    EXPECT_EQ(Perform(Action(GetParam().type)),
              (Lines{"0 key " + vk + " 0 1", "0 key " + vk + " 0 3", "0 mouse 2048 120"}));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TapTest,
    ::testing::Values(TapCase{actions::FUN_VOLUME_MUTE, 0xAD}, TapCase{actions::FUN_WEB_BACK, 0xA6},
                      TapCase{actions::FUN_WEB_FORWARD, 0xA7}, TapCase{actions::FUN_WEB_STOP, 0xA9},
                      TapCase{actions::FUN_WEB_REFRESH, 0xA8}, TapCase{actions::FUN_WEB_FAVORITES, 0xAB},
                      TapCase{actions::FUN_KEYPAD_ADD, 0x6B}, TapCase{actions::FUN_KEYPAD_SUBTRACT, 0x6D}));

struct MouseCase {
    std::uint8_t type;
    Lines expected;
};

class MouseClickTest : public ExecutorTest, public ::testing::WithParamInterface<MouseCase> {};

// Unlike the mouse codes of SingleKeyTest, which pause 50 ms after each half, these actions send
// both halves at 0 and the marker follows at 0.
TEST_P(MouseClickTest, DownAndUpAtOnce) {
    EXPECT_EQ(Perform(Action(GetParam().type)), GetParam().expected);
}

// Buttons 4 and 5 share the flags 128 (down) and 256 (up); the data field, 1 or 2, tells them
// apart.
INSTANTIATE_TEST_SUITE_P(
    Buttons, MouseClickTest,
    ::testing::Values(
        MouseCase{actions::FUN_MOUSE_LEFT, {"0 mouse 2 0", "0 mouse 4 0", "0 mouse 2048 120"}},
        MouseCase{actions::FUN_MOUSE_RIGHT, {"0 mouse 8 0", "0 mouse 16 0", "0 mouse 2048 120"}},
        MouseCase{actions::FUN_MOUSE_MIDDLE, {"0 mouse 32 0", "0 mouse 64 0", "0 mouse 2048 120"}},
        MouseCase{actions::FUN_MOUSE_MIDDLE2, {"0 mouse 32 0", "0 mouse 64 0", "0 mouse 2048 120"}},
        MouseCase{actions::FUN_MOUSE_BUTTON4, {"0 mouse 128 1", "0 mouse 256 1", "0 mouse 2048 120"}},
        MouseCase{actions::FUN_MOUSE_BUTTON5, {"0 mouse 128 2", "0 mouse 256 2", "0 mouse 2048 120"}}));

// Silence alone could also mean that the presses were lost, so the debug lines are checked too:
// buttons 1 to 6 must all have been decoded, in the order pressed.
TEST_F(ExecutorTest, UnlistedAndEmptyTypes_DoNothing) {
    // Each type on a button of its own, so that every one of them is performed.
    const std::uint8_t types[] = {0x00, 0x03, 0x17, 0x49, 0x5A, 0xFF};
    Lines decoded;
    // Numbering starts at 1 and the six types end at 6, which keeps clear of the marker on 9.
    for (int i = 0; i < static_cast<int>(std::size(types)); ++i) {
        Assign(1 + i, Action(types[i]));
        PressAt(0, 1 + i);
        decoded.push_back("GetButton:" + std::to_string(1 + i) + "\n");
    }
    PressAt(0, kMarker);
    RunUntil(1000);
    EXPECT_EQ(Input(), Lines{"0 mouse 2048 120"}) << "only the marker's notch";
    EXPECT_TRUE(ShellStarts().empty());
    EXPECT_TRUE(World().timeline().OfKind("send").empty());
    EXPECT_TRUE(World().timeline().OfKind("post").empty());
    Lines buttons;
    for (const std::string& line : mw_.DebugLines()) {
        if (line.rfind("GetButton:", 0) == 0 && line != "GetButton:9\n") {
            buttons.push_back(line);
        }
    }
    EXPECT_EQ(buttons, decoded);
}

struct WindowCommandCase {
    std::uint8_t type;
    os::DWORD style;
    bool desktopInFront;
    os::WPARAM expectedCommand; // 0: nothing sent
};

class WindowCommandTest : public ExecutorTest, public ::testing::WithParamInterface<WindowCommandCase> {};

TEST_P(WindowCommandTest, SendsTheCommandOnlyToAWindowThatOffersIt) {
    // The window exists in all cases, also when the desktop is in front, so a command sent to it
    // by mistake would be recorded.
    RecordingWindow window;
    window.Add(World(), t0_, u"Notepad", u"Untitled - Notepad", GetParam().style);
    World().SetForeground(GetParam().desktopInFront ? os::windows().GetDesktopWindow() : window.hwnd);
    Assign(kButton, Action(GetParam().type));
    PressAt(0, kButton);
    RunUntil(100);
    if (GetParam().expectedCommand == 0) {
        EXPECT_TRUE(window.received.empty());
        // Covers sends to other windows as well, such as the desktop, which the recording window
        // would not see.
        EXPECT_TRUE(World().timeline().OfKind("send").empty());
    } else {
        // 274 is WM_SYSCOMMAND, with the command as wparam and 0 as lparam: SC_MAXIMIZE, 61488,
        // gives "0 274 61488 0".
        EXPECT_EQ(window.received, Lines{"0 274 " + std::to_string(GetParam().expectedCommand) + " 0"});
    }
}

// WS_OVERLAPPEDWINDOW includes both boxes. The cases with the minimize box alone show that the
// maximize command needs its own box.
INSTANTIATE_TEST_SUITE_P(
    Styles, WindowCommandTest,
    ::testing::Values(
        WindowCommandCase{actions::FUN_MAXIMIZE, os::WS_OVERLAPPEDWINDOW, false, os::SC_MAXIMIZE},
        WindowCommandCase{actions::FUN_MINIMIZE, os::WS_OVERLAPPEDWINDOW, false, os::SC_MINIMIZE},
        // A dialog: caption and system menu, no boxes.
        WindowCommandCase{actions::FUN_MAXIMIZE, os::WS_CAPTION | os::WS_SYSMENU, false, 0},
        WindowCommandCase{actions::FUN_MINIMIZE, os::WS_CAPTION | os::WS_SYSMENU, false, 0},
        // Only the box of the command counts.
        WindowCommandCase{actions::FUN_MAXIMIZE, os::WS_CAPTION | os::WS_MINIMIZEBOX, false, 0},
        WindowCommandCase{actions::FUN_MINIMIZE, os::WS_CAPTION | os::WS_MINIMIZEBOX, false, os::SC_MINIMIZE},
        WindowCommandCase{actions::FUN_MAXIMIZE, os::WS_OVERLAPPEDWINDOW, true, 0},
        WindowCommandCase{actions::FUN_MINIMIZE, os::WS_OVERLAPPEDWINDOW, true, 0}));

TEST_F(ExecutorTest, Launch_OpensThePathWithTheShell) {
    ButtonAssignment launch = Action(actions::FUN_LAUNCH);
    const std::u16string path = u"C:\\Games\\Start Here.exe";
    // copy writes no terminator; the zeros of the record made by Action end the path. The final 5
    // in the expected line is the show command SW_SHOW.
    path.copy(launch.LaunchPath, path.size());
    Assign(kButton, launch);
    PressAt(0, kButton);
    RunUntil(100);
    EXPECT_EQ(ShellStarts(), Lines{"0 open C:\\Games\\Start Here.exe 5"});
}

TEST_F(ExecutorTest, Launch_PathFillingTheWholeField_IsCutAtTheEndOfTheRecord) {
    ButtonAssignment launch = Action(actions::FUN_LAUNCH);
    // No zero is left in the field, so its length alone has to bound the path. The halves of
    // 0x00790079 are both the unit 'y', which would appear after the x's if reading went on.
    std::fill(std::begin(launch.LaunchPath), std::end(launch.LaunchPath), u'x');
    // What follows the field must not become part of the path.
    launch.TargetProfile = 0x00790079;
    Assign(kButton, launch);
    PressAt(0, kButton);
    RunUntil(100);
    EXPECT_EQ(ShellStarts(), Lines{"0 open " + std::string(actions::kLaunchPathUnits, 'x') + " 5"});
}

TEST_F(ExecutorTest, ProfileSwitch_WithTheProfileOutOfRange_ChangesOnlyTheLayer) {
    const std::int32_t before = State().Profiles.Settings.ProfileCurrent;
    ButtonAssignment sw = Action(actions::FUN_PROFILE_SWITCH);
    sw.TargetProfile = 0xFFFFFFFFu;
    sw.TargetLayer = 1;
    Assign(kButton, sw);
    PressAt(0, kButton);
    RunUntil(100);
    EXPECT_EQ(State().Profiles.Settings.ProfileCurrent, before);
    // The layer is applied to the profile that stayed current, although the requested profile was
    // refused.
    EXPECT_EQ(State().Profiles.Current().Keymap, 1);
}

TEST_F(ExecutorTest, ClaimExtraKeys_UploadsTheKeyMapWithTheTwoExtraCodesMarked) {
    Assign(kButton, Action(actions::FUN_CLAIM_EXTRA_KEYS));
    PressAt(0, kButton);
    RunUntil(100);
    const std::vector<std::uint8_t> block = World().driver().LastKeyMap();
    // The size is checked first because the lines below index the block. The entry of a code is at
    // 6 plus the code: 0x7C is 124, so its byte is 130.
    ASSERT_EQ(block.size(), 8204u);
    EXPECT_EQ(block[6 + 0x7C], 1);
    EXPECT_EQ(block[6 + 0x7E], 1);
    // The button itself has an assignment and stays marked.
    EXPECT_EQ(block[6 + PressCode(kButton)], 1);
}

TEST_F(ExecutorTest, MediaPrevious_WritesItsDebugLine_EvenWithoutAPlayer) {
    State().Profiles.Settings.MediaOption = 0;
    Assign(kButton, Action(actions::FUN_MEDIA_PREVIOUS));
    Assign(1, Action(actions::FUN_MEDIA_NEXT));
    PressAt(0, kButton);
    PressAt(0, 1);
    RunUntil(100);
    std::vector<std::string> lines;
    for (const std::string& line : mw_.DebugLines()) {
        if (line.rfind("FUN_", 0) == 0) {
            lines.push_back(line);
        }
    }
    EXPECT_EQ(lines, (Lines{"FUN_MEDIA_PREVIOUS\n", "FUN_MEDIA_NEXT\n"}));
    // No marker is pressed here, so an empty list means that neither action injected a key or
    // mouse event.
    EXPECT_TRUE(Input().empty());
}

} // namespace
} // namespace action_test
