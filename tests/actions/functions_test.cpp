// The shortcut, Office, media-player and internet actions, performed through driver events.
#include <ostream>

#include "action_world.h"

namespace action_test {
namespace {

using Lines = std::vector<std::string>;

// The one button the helpers below press. Perform() reassigns it on each call, so a test that
// needs two actions at once, such as the Winamp one, calls Assign() itself with a second button.
constexpr int kButton = 0;

// Common base of the tests here. It inherits ActionTest's constructors so that a derived fixture
// can choose the Windows version.
class FunctionTest : public ActionTest {
protected:
    using ActionTest::ActionTest;

    // Presses the button without ever releasing it, then runs the virtual clock to 1000 ms. That
    // leaves room for the slowest sequence expected here, the iTunes Ctrl+arrow one, whose last
    // message comes at 300 ms. State such as MediaOption and the registry must be set before the
    // call, because the action has run by the time it returns.
    void Perform(std::uint8_t type) {
        Assign(kButton, Action(type));
        PressAt(0, kButton);
        RunUntil(1000);
    }
    // Writes the value as REG_SZ whatever the text holds, even one with %variables%. An empty name
    // addresses the key's default value, which is where most of the registrations below live.
    void SetText(const std::u16string& key, const std::u16string& name, const std::u16string& text) {
        World().registry().SetValue(key, name, os::REG_SZ, sim::RegSzBytes(text));
    }
};

// ---- keyboard shortcuts ----

struct ShortcutCase {
    std::uint8_t type;
    // Both codes are Windows virtual keys. They are kept as numbers because the expected lines
    // print them in decimal.
    int modifier;
    int key;
};

class ShortcutTest : public FunctionTest, public ::testing::WithParamInterface<ShortcutCase> {};

// An injected key reads "time key virtual-key scan-code flags". Flag 1 is KEYEVENTF_EXTENDEDKEY
// and 3 adds KEYEVENTF_KEYUP. For FUN_CUT the modifier 0x11 is 17 and 'X' is 88, so the lines are
// "0 key 17 0 1", "0 key 88 0 1", "0 key 88 0 3", "0 key 17 0 3". The modifier has to enclose the
// key, or the target would see a plain letter.
TEST_P(ShortcutTest, ModifierDown_KeyDown_KeyUp_ModifierUp_AllExtended_AtOnce) {
    Perform(GetParam().type);
    const std::string m = std::to_string(GetParam().modifier);
    const std::string k = std::to_string(GetParam().key);
    EXPECT_EQ(Input(), (Lines{"0 key " + m + " 0 1", "0 key " + k + " 0 1", "0 key " + k + " 0 3",
                              "0 key " + m + " 0 3"}));
}

// Modifier 0x11 is Ctrl, 0xA4 the left Alt key and 0x5B the left Windows key; 0x73 is F4, which
// makes the close case Alt+F4.
INSTANTIATE_TEST_SUITE_P(
    Shortcuts, ShortcutTest,
    ::testing::Values(ShortcutCase{actions::FUN_CUT, 0x11, 'X'}, ShortcutCase{actions::FUN_COPY, 0x11, 'C'},
                      ShortcutCase{actions::FUN_PASTE, 0x11, 'V'}, ShortcutCase{actions::FUN_UNDO, 0x11, 'Z'},
                      ShortcutCase{actions::FUN_SELECT_ALL, 0x11, 'A'},
                      ShortcutCase{actions::FUN_FIND, 0x11, 'F'}, ShortcutCase{actions::FUN_NEW, 0x11, 'N'},
                      ShortcutCase{actions::FUN_PRINT, 0x11, 'P'}, ShortcutCase{actions::FUN_SAVE, 0x11, 'S'},
                      ShortcutCase{actions::FUN_CLOSE_WINDOW, 0xA4, 0x73},
                      ShortcutCase{actions::FUN_EXPLORER, 0x5B, 'E'},
                      ShortcutCase{actions::FUN_RUN_BOX, 0x5B, 'R'},
                      ShortcutCase{actions::FUN_SHOW_DESKTOP, 0x5B, 'D'}));

struct OsCase {
    os::DWORD major;
    os::DWORD minor;
    // The expected side of the split, written out per case and not computed from major and minor.
    // Windows 8 reports itself as 6.2, so 6.1 is the last version below the line and 10.0 must
    // compare as later although its minor number is 0.
    bool windows8OrLater;
};

class ByWindowsVersionTest : public FunctionTest, public ::testing::WithParamInterface<OsCase> {
protected:
    // The version has to be passed to the base constructor. GetParam() may be called this early,
    // before the WithParamInterface base is constructed, because googletest keeps the parameter in
    // a static member that it sets before creating the fixture.
    ByWindowsVersionTest() : FunctionTest(OnWindows(GetParam().major, GetParam().minor)) {}
};

// The times add up from the three pauses: Alt (164) down at 0, the key down after 10 ms at 10, up
// after 50 ms at 60, and Alt up after another 10 ms at 70. Key 9 is Tab and 27 is Escape.
TEST_P(ByWindowsVersionTest, SwitchWindow_AltTabBefore8_AltEscFrom8_With10_50_10ms) {
    Perform(actions::FUN_SWITCH_WINDOW);
    const std::string k = GetParam().windows8OrLater ? "27" : "9";
    EXPECT_EQ(Input(),
              (Lines{"0 key 164 0 1", "10 key " + k + " 0 1", "60 key " + k + " 0 3", "70 key 164 0 3"}));
}

// 170 is the browser search key, tapped alone. From Windows 8 on the left Windows key (91)
// encloses F (70), in the same order as the fixed shortcuts.
TEST_P(ByWindowsVersionTest, Search_BrowserSearchKeyBefore8_WinFFrom8) {
    Perform(actions::FUN_WEB_SEARCH);
    if (GetParam().windows8OrLater) {
        EXPECT_EQ(Input(), (Lines{"0 key 91 0 1", "0 key 70 0 1", "0 key 70 0 3", "0 key 91 0 3"}));
    } else {
        EXPECT_EQ(Input(), (Lines{"0 key 170 0 1", "0 key 170 0 3"}));
    }
}

// The mailto command is registered for every version, so the empty ShellStarts() on the older ones
// shows that the registration is ignored there and not merely absent. Key 180 is the mail key. A
// start reads "time verb file show-command", where 10 is SW_SHOWDEFAULT; the arguments /compose
// "%1" must not appear.
TEST_P(ByWindowsVersionTest, Mail_MailKeyBefore8_TheMailtoProgramFrom8) {
    SetText(u"HKEY_CLASSES_ROOT\\mailto\\shell\\open\\command", u"",
            u"\"C:\\Program Files\\Mail\\mail.exe\" /compose \"%1\"");
    Perform(actions::FUN_MAIL);
    if (GetParam().windows8OrLater) {
        EXPECT_TRUE(Input().empty());
        EXPECT_EQ(ShellStarts(), Lines{"0 open C:\\Program Files\\Mail\\mail.exe 10"});
    } else {
        EXPECT_EQ(Input(), (Lines{"0 key 180 0 1", "0 key 180 0 3"}));
        EXPECT_TRUE(ShellStarts().empty());
    }
}

// 6.1 and 6.2 are the neighbours on either side of the split; 5.1 and 10.0 check that it holds
// further out.
INSTANTIATE_TEST_SUITE_P(Versions, ByWindowsVersionTest,
                         ::testing::Values(OsCase{6, 1, false}, OsCase{5, 1, false}, OsCase{6, 2, true},
                                           OsCase{10, 0, true}));

// The mailto command as Windows reads it: quoted program, or unquoted up to the ".exe" that ends a word,
// or up to the first blank; never with the arguments.
struct MailCommandCase {
    std::u16string value;
    std::string started; // empty: nothing
};

// No version is passed on, so these cases rely on the default world being one that starts the
// mailto program, as Windows 8 and later do.
class MailCommandTest : public FunctionTest, public ::testing::WithParamInterface<MailCommandCase> {};

TEST_P(MailCommandTest, StartsTheProgramOfTheCommand) {
    SetText(u"HKEY_CLASSES_ROOT\\mailto\\shell\\open\\command", u"", GetParam().value);
    Perform(actions::FUN_MAIL);
    // An empty expectation means that no start may be recorded at all, not a start with an empty
    // file name.
    if (GetParam().started.empty()) {
        EXPECT_TRUE(ShellStarts().empty());
    } else {
        EXPECT_EQ(ShellStarts(), Lines{"0 open " + GetParam().started + " 10"});
    }
}

// The order of the rules decides the unquoted cases. In "C:\my.exe files\mail.exe -x" the first
// ".exe" is followed by a blank, so the program ends there, although a later ".exe" exists. In
// "C:\Mail.exeter\mail.exe -x" the first ".exe" runs on into "ter", so the search continues to the
// second. In "rundll32.exe,Mail %1" a comma follows, which does not end a word either, and the cut
// falls at the first blank.
INSTANTIATE_TEST_SUITE_P(
    Values, MailCommandTest,
    ::testing::Values(MailCommandCase{u"\"C:\\Program Files\\Mail\\mail.exe\" /compose \"%1\"",
                                      "C:\\Program Files\\Mail\\mail.exe"},
                      // No leading quote, a quote later: not the first character cut off and a blank kept.
                      MailCommandCase{u"C:\\Prog\\mail.exe \"%1\"", "C:\\Prog\\mail.exe"},
                      MailCommandCase{u"C:\\PROGRA~1\\MICROS~1\\Office16\\OUTLOOK.EXE -c IPM.Note /m \"%1\"",
                                      "C:\\PROGRA~1\\MICROS~1\\Office16\\OUTLOOK.EXE"},
                      // Blanks in the folder: the program ends with the ".exe" that ends a word.
                      MailCommandCase{
                          u"C:\\Program Files\\Mozilla Thunderbird\\thunderbird.exe -osint -compose \"%1\"",
                          "C:\\Program Files\\Mozilla Thunderbird\\thunderbird.exe"},
                      MailCommandCase{u"C:\\my.exe files\\mail.exe -x", "C:\\my.exe"},
                      MailCommandCase{u"C:\\Mail.exeter\\mail.exe -x", "C:\\Mail.exeter\\mail.exe"},
                      // No quote anywhere.
                      MailCommandCase{u"C:\\Prog\\mail.exe -x", "C:\\Prog\\mail.exe"},
                      MailCommandCase{u"mail.exe /compose %1", "mail.exe"},
                      MailCommandCase{u"C:\\Prog\\mail.exe", "C:\\Prog\\mail.exe"},
                      // No ".exe" that ends a word: up to the first blank.
                      MailCommandCase{u"C:\\Prog\\mailer /compose %1", "C:\\Prog\\mailer"},
                      MailCommandCase{u"rundll32.exe,Mail %1", "rundll32.exe,Mail"},
                      // A lone leading quote runs to the end; an empty quote is nothing.
                      MailCommandCase{u"\"C:\\Prog\\mail.exe", "C:\\Prog\\mail.exe"},
                      MailCommandCase{u"\"\" %1", ""}));

// The empty Input() matters as much as the missing start: without a registered program the action
// does not fall back to the mail key.
TEST_F(FunctionTest, Mail_NoMailtoCommand_StartsNothing) {
    Perform(actions::FUN_MAIL);
    EXPECT_TRUE(ShellStarts().empty());
    EXPECT_TRUE(Input().empty());
}

// ---- Office ----

struct OfficeCase {
    std::uint8_t type;
    // Serves both as the name of the App Paths subkey and as the file name at the end of the
    // registered path.
    std::u16string exe;
};

class OfficeTest : public FunctionTest, public ::testing::WithParamInterface<OfficeCase> {
protected:
    // Builds the key of this case's program. Registry key names ignore case, so "Software" here
    // and "SOFTWARE" in kWordKey lead to the same place.
    std::u16string Key() const {
        return u"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" +
               GetParam().exe;
    }
};

// The registered path is unquoted and has blanks in "Program Files" and "Microsoft Office". It
// must reach the shell whole; a cut at the first blank, as for a mail command without ".exe",
// would ask for "C:\Program".
TEST_P(OfficeTest, StartsTheRegisteredFile_AsOneNameWithItsSpaces) {
    SetText(Key(), u"", u"C:\\Program Files\\Microsoft Office\\root\\Office16\\" + GetParam().exe);
    // Another program's entry must not be taken.
    SetText(u"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Other.exe", u"",
            u"C:\\Other.exe");
    Perform(GetParam().type);
    EXPECT_EQ(ShellStarts(), Lines{"0 open C:\\Program Files\\Microsoft Office\\root\\Office16\\" +
                                   Narrow(GetParam().exe) + " 10"});
    EXPECT_TRUE(Input().empty());
}

TEST_P(OfficeTest, NotInstalled_StartsNothing) {
    Perform(GetParam().type);
    EXPECT_TRUE(ShellStarts().empty());
}

TEST_P(OfficeTest, ValueLongerThanTheBuffer_StartsNothing) {
    // 3 + 300 + 4 makes 307 characters, more than the 260 of MAX_PATH. The action must give up on
    // such a value and not start a shortened path, which could name a different file.
    SetText(Key(), u"", u"C:\\" + std::u16string(300, u'o') + u".exe");
    Perform(GetParam().type);
    EXPECT_TRUE(ShellStarts().empty());
}

INSTANTIATE_TEST_SUITE_P(Programs, OfficeTest,
                         ::testing::Values(OfficeCase{actions::FUN_WORD, u"Winword.exe"},
                                           OfficeCase{actions::FUN_EXCEL, u"Excel.exe"},
                                           OfficeCase{actions::FUN_OUTLOOK, u"Outlook.exe"},
                                           OfficeCase{actions::FUN_POWERPOINT, u"Powerpnt.exe"}));

// ---- the browser's start page ----

constexpr char16_t kIeMain[] = u"HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\Main";

TEST_F(FunctionTest, HomePage_OpensTheStartPage) {
    SetText(kIeMain, u"Start Page", u"https://www.example.org/");
    Perform(actions::FUN_WEB_HOME);
    EXPECT_EQ(ShellStarts(), Lines{"0 open https://www.example.org/ 10"});
}

// Both values are present, so the result shows the order of lookup: the key's default value first,
// "Start Page" only when there is no default.
TEST_F(FunctionTest, HomePage_DefaultValueOfTheKey_WinsOverTheStartPage) {
    SetText(kIeMain, u"Start Page", u"https://www.example.org/");
    SetText(kIeMain, u"", u"https://default.example.org/");
    Perform(actions::FUN_WEB_HOME);
    EXPECT_EQ(ShellStarts(), Lines{"0 open https://default.example.org/ 10"});
}

// Looking up the page has a side effect: a missing key under HKEY_CURRENT_USER exists afterwards,
// though it yields nothing to open.
TEST_F(FunctionTest, HomePage_NoKey_CreatesItAndStartsNothing) {
    Perform(actions::FUN_WEB_HOME);
    EXPECT_TRUE(ShellStarts().empty());
    EXPECT_TRUE(World().registry().KeyExists(kIeMain));
}

// ---- media players ----

struct PlayerWindow {
    std::u16string className;
    std::u16string title;
};

// The position is the MediaOption number, 0 to 3, and ControlPlayerTest uses it as an index, so
// the order must not change. Winamp's title here carries a track name, while the play/pause test
// below uses plain "Winamp"; both have to be found.
const PlayerWindow kPlayerWindows[] = {
    {u"WMPlayerApp", u"Windows Media Player"},
    {u"iTunes", u"iTunes"},
    {u"GeminiWindowClass", u"RealOne Player"},
    {u"Winamp v1.x", u"1. Artist - Title - Winamp"},
};

struct ControlCase {
    std::int32_t player;
    std::uint8_t function;
    Lines received; // by the player's window, or the injected input for no player
};

// The line a RecordingWindow keeps for a menu command: time 0, message 273 (WM_COMMAND), the
// command id as wParam and 0 as lParam.
std::string Command(os::WPARAM id) {
    return "0 273 " + std::to_string(id) + " 0";
}

class ControlPlayerTest : public FunctionTest, public ::testing::WithParamInterface<ControlCase> {};

// Options 0 to 3 drive a window, which must exist before the press because the action looks for it
// then; the empty Input() shows that no media key is sent besides. Any other option takes the
// second branch, where no window is created and the command goes out as injected media keys.
TEST_P(ControlPlayerTest, SendsThePlayersCommand) {
    State().Profiles.Settings.MediaOption = GetParam().player;
    RecordingWindow player;
    if (GetParam().player >= 0 && GetParam().player <= 3) {
        const PlayerWindow& window = kPlayerWindows[GetParam().player];
        player.Add(World(), t0_, window.className, window.title);
        Perform(GetParam().function);
        EXPECT_EQ(player.received, GetParam().received);
        EXPECT_TRUE(Input().empty());
    } else {
        Perform(GetParam().function);
        EXPECT_EQ(Input(), GetParam().received);
    }
}

constexpr std::uint8_t kPlay = actions::FUN_MEDIA_PLAY;
constexpr std::uint8_t kStop = actions::FUN_MEDIA_STOP;
constexpr std::uint8_t kPrevious = actions::FUN_MEDIA_PREVIOUS;
constexpr std::uint8_t kNext = actions::FUN_MEDIA_NEXT;

// Key messages to iTunes: 256 is WM_KEYDOWN and 257 WM_KEYUP, followed by the virtual key and
// lParam. 3735553 is 0x00390001: repeat count 1 and scan code 0x39 for the space bar. The key-up
// value 0xC0390001 adds bits 30 and 31, which mark a key that was down and is now released.
const Lines kITunesSpace = {"0 256 32 3735553", "100 257 32 3224961025"};
// Ctrl (scan code 0x1D) encloses the arrow, one message every 100 ms. The left arrow's 21692417 is
// 0x014B0001: scan code 0x4B plus bit 24, the extended-key flag that tells the arrow keys from
// those of the numeric pad. The right arrow differs only in its scan code, 0x4D.
const Lines kITunesCtrlLeft = {"0 256 17 1900545", "100 256 37 21692417", "200 257 37 3242917889",
                               "300 257 17 3223126017"};
const Lines kITunesCtrlRight = {"0 256 17 1900545", "100 256 39 21823489", "200 257 39 3243048961",
                                "300 257 17 3223126017"};

// For player 1, stop expects the same space bar as play. The command ids belong to each player and
// follow no common order: for player 2 next (65739) lies below previous (65740). Options 4 and -1
// stand for both sides of the valid range, with the system's media keys 176 next, 177 previous,
// 178 stop and 179 play/pause.
INSTANTIATE_TEST_SUITE_P(
    Matrix, ControlPlayerTest,
    ::testing::Values(ControlCase{0, kPlay, {Command(32808)}}, ControlCase{0, kStop, {Command(32809)}},
                      ControlCase{0, kPrevious, {Command(32810)}}, ControlCase{0, kNext, {Command(32811)}},
                      ControlCase{1, kPlay, kITunesSpace}, ControlCase{1, kStop, kITunesSpace},
                      ControlCase{1, kPrevious, kITunesCtrlLeft}, ControlCase{1, kNext, kITunesCtrlRight},
                      ControlCase{2, kPlay, {Command(65736)}}, ControlCase{2, kStop, {Command(65737)}},
                      ControlCase{2, kPrevious, {Command(65740)}}, ControlCase{2, kNext, {Command(65739)}},
                      ControlCase{3, kPlay, {Command(40045)}}, ControlCase{3, kStop, {Command(40047)}},
                      ControlCase{3, kPrevious, {Command(40044)}}, ControlCase{3, kNext, {Command(40048)}},
                      ControlCase{4, kPlay, {"0 key 179 0 1", "0 key 179 0 3"}},
                      ControlCase{4, kStop, {"0 key 178 0 1", "0 key 178 0 3"}},
                      ControlCase{4, kPrevious, {"0 key 177 0 1", "0 key 177 0 3"}},
                      ControlCase{-1, kNext, {"0 key 176 0 1", "0 key 176 0 3"}}));

// The title is arbitrary on purpose of the check: this second window class is enough by itself,
// unlike iTunes, whose title is tested as well.
TEST_F(FunctionTest, WindowsMediaPlayer_SkinHostWindow_IsFoundToo) {
    State().Profiles.Settings.MediaOption = 0;
    RecordingWindow skin;
    skin.Add(World(), t0_, u"WMP Skin Host", u"Anything");
    Perform(kNext);
    EXPECT_EQ(skin.received, Lines{Command(32811)});
}

// Media keys are for options outside 0 to 3 only. Sending one here would let some other player
// react in place of the chosen one. The checks after the loop cover all four presses together, and
// "send" and "post" cover both ways of messaging a window.
TEST_F(FunctionTest, ChosenPlayerNotRunning_GetsNothing_NoMediaKeyEither) {
    for (std::int32_t player = 0; player <= 3; ++player) {
        State().Profiles.Settings.MediaOption = player;
        Perform(kPlay);
    }
    EXPECT_TRUE(Input().empty());
    EXPECT_TRUE(World().timeline().OfKind("send").empty());
    EXPECT_TRUE(World().timeline().OfKind("post").empty());
}

// The class matches and only the title differs, so the title alone keeps this window from
// receiving the keys.
TEST_F(FunctionTest, ITunes_NeedsItsTitleToo) {
    State().Profiles.Settings.MediaOption = 1;
    RecordingWindow other;
    other.Add(World(), t0_, u"iTunes", u"iTunes Mini Player");
    Perform(kPlay);
    EXPECT_TRUE(other.received.empty());
}

// Winamp has separate commands for play (40045) and pause (40046), so WinampPlaying remembers
// which comes next. The presses give play (1), pause (0), stop (still 0), play (1). If stop
// flipped the state, the last command would be 40046.
TEST_F(FunctionTest, Winamp_PlayPauseAlternates_StopLeavesTheStateAlone) {
    State().Profiles.Settings.MediaOption = 3;
    RecordingWindow winamp;
    winamp.Add(World(), t0_, u"Winamp v1.x", u"Winamp");
    Assign(kButton, Action(kPlay));
    Assign(1, Action(kStop));
    PressAt(0, kButton);
    PressAt(0, kButton);
    PressAt(0, 1);
    PressAt(0, kButton);
    RunUntil(100);
    EXPECT_EQ(winamp.received, (Lines{Command(40045), Command(40046), Command(40047), Command(40045)}));
    EXPECT_EQ(State().WinampPlaying, 1u);
}

// ---- starting a player ----

class StartPlayerTest : public FunctionTest {
protected:
    // The option is read when the press is handled, so it is set first.
    void Start(std::int32_t player) {
        State().Profiles.Settings.MediaOption = player;
        Perform(actions::FUN_MEDIA_PLAYER);
    }
};

constexpr char16_t kWmpKey[] =
    u"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\wmplayer.exe";
// The path is in a value called "path" under this key; the other three players keep theirs in the
// default value.
constexpr char16_t kITunesKey[] =
    u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Computer, Inc.\\iPod\\RegisteredApps\\4";
constexpr char16_t kRealKey[] =
    u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Clients\\Media\\RealOne Player\\shell\\open\\command";
constexpr char16_t kWinampKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Winamp.File\\shell\\open\\command";

// SetText() stores REG_SZ, not REG_EXPAND_SZ, so the variable is expanded by the action itself,
// whatever type the value has.
TEST_F(StartPlayerTest, WindowsMediaPlayer_NotRunning_StartsTheRegisteredPath_Expanded) {
    SetText(kWmpKey, u"", u"%ProgramFiles%\\Windows Media Player\\wmplayer.exe");
    Start(0);
    EXPECT_EQ(ShellStarts(), Lines{"0 open C:\\Program Files\\Windows Media Player\\wmplayer.exe 10"});
}

// The player is registered, so the missing start is due to its open window and not to a missing
// path. The editor is put in the foreground first to give the player's window something to take it
// from.
TEST_F(StartPlayerTest, WindowsMediaPlayer_Running_IsOnlyBroughtForward) {
    SetText(kWmpKey, u"", u"C:\\Program Files\\Windows Media Player\\wmplayer.exe");
    RecordingWindow wmp;
    wmp.Add(World(), t0_, u"WMPlayerApp", u"Windows Media Player");
    RecordingWindow editor;
    editor.Add(World(), t0_, u"Notepad", u"Untitled - Notepad");
    World().SetForeground(editor.hwnd);
    Start(0);
    EXPECT_TRUE(ShellStarts().empty());
    EXPECT_EQ(os::windows().GetForegroundWindow(), wmp.hwnd);
    EXPECT_TRUE(World().timeline().OfKind("foreground-refused").empty());
    // Windows lets a background program take the foreground only while its input is attached to the
    // foreground thread: attached before, detached after.
    const std::string editorThread =
        std::to_string(os::windows().GetWindowThreadProcessId(editor.hwnd, nullptr));
    // The thread performing the action. Both ids are looked up at run time and the effects are
    // compared as "op from to result", so the check covers the order, the direction (editor's
    // thread to this one) and the success of both calls. A missing detach would leave the two
    // threads sharing their input state.
    const std::string ownThread = std::to_string(os::kernel().GetCurrentThreadId());
    Lines attachments;
    for (const sim::Effect& effect : World().timeline().OfKind("attach")) {
        attachments.push_back(effect.Field("op") + " " + effect.Field("from") + " " + effect.Field("to") +
                              " " + effect.Field("result"));
    }
    EXPECT_EQ(attachments, (Lines{"attach " + editorThread + " " + ownThread + " 1",
                                  "detach " + editorThread + " " + ownThread + " 1"}));
}

// iTunes has a plain path here, not a command line, so there is nothing to unquote.
TEST_F(StartPlayerTest, ITunes_StartsTheRegisteredPathWhenItNamesITunes) {
    SetText(kITunesKey, u"path", u"C:\\Program Files\\iTunes\\iTunes.exe");
    Start(1);
    EXPECT_EQ(ShellStarts(), Lines{"0 open C:\\Program Files\\iTunes\\iTunes.exe 10"});
}

struct CommandValueCase {
    std::int32_t player;
    std::u16string value;
    std::string started; // empty: nothing
};

class PlayerCommandValueTest : public StartPlayerTest,
                               public ::testing::WithParamInterface<CommandValueCase> {};

// Only players 2 and 3 fit this table: any number but 2 writes to Winamp's key. The program is
// first cut out of the command and then has to bear the player's name in any letter case, so
// "RealPlay.exe" and "REALPLAY.EXE" both pass. "C:\Player\play.exe /skin winamp" is cut to
// "C:\Player\play.exe", which lacks the name, and nothing starts.
TEST_P(PlayerCommandValueTest, UnquotesAndChecksTheName) {
    SetText(GetParam().player == 2 ? kRealKey : kWinampKey, u"", GetParam().value);
    Start(GetParam().player);
    if (GetParam().started.empty()) {
        EXPECT_TRUE(ShellStarts().empty());
    } else {
        EXPECT_EQ(ShellStarts(), Lines{"0 open " + GetParam().started + " 10"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, PlayerCommandValueTest,
    ::testing::Values(CommandValueCase{2, u"\"C:\\Real\\RealPlay.exe\" \"%1\"", "C:\\Real\\RealPlay.exe"},
                      CommandValueCase{2, u"C:\\Real\\realplay.exe", "C:\\Real\\realplay.exe"},
                      CommandValueCase{2, u"\"C:\\Other\\player.exe\" \"%1\"", ""},
                      CommandValueCase{3, u"\"C:\\Program Files\\WINAMP\\winamp.exe\" \"%1\"",
                                       "C:\\Program Files\\WINAMP\\winamp.exe"},
                      CommandValueCase{3, u"\"C:\\Program Files\\Player\\play.exe\" \"%1\"", ""},
                      // A lone leading quote: the rest of the value.
                      CommandValueCase{3, u"\"C:\\Winamp\\winamp.exe", "C:\\Winamp\\winamp.exe"},
                      // Unquoted program, quoted argument: the program whole, without the argument.
                      CommandValueCase{3, u"C:\\Program Files\\Winamp\\winamp.exe \"%1\"",
                                       "C:\\Program Files\\Winamp\\winamp.exe"},
                      CommandValueCase{2, u"C:\\PROGRA~1\\Real\\REALPLAY.EXE /play %1",
                                       "C:\\PROGRA~1\\Real\\REALPLAY.EXE"},
                      // The name test still looks at the program alone.
                      CommandValueCase{3, u"C:\\Player\\play.exe /skin winamp", ""}));

// ---- registrations of 32-bit installers ----

// What a 32-bit installer writes under HKEY_LOCAL_MACHINE\SOFTWARE lands, on 64-bit Windows, in the
// 32-bit view, which a 64-bit program sees only as SOFTWARE\Wow6432Node.
std::u16string In32BitView(const std::u16string& machineKey) {
    // Only the length of this prefix is used, 28 characters, and the text is not compared. A key
    // spelled "Software", like kWmpKey, is therefore converted as well, but one outside this
    // branch would be cut at the wrong place, and one shorter than the prefix makes substr()
    // throw.
    const std::u16string software = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\";
    return u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\" + machineKey.substr(software.size());
}

struct ViewCase {
    // Becomes part of the test's name, so it must be unique in the table and consist of letters
    // and digits.
    const char* name;
    std::uint8_t type;
    std::int32_t player; // MediaOption for FUN_MEDIA_PLAYER
    std::u16string key;  // the 64-bit view's key
    std::u16string valueName;
    std::u16string path64; // empty: the key is missing from the 64-bit view
    std::u16string path32; // empty: the key is missing from the 32-bit view
    std::string started;   // empty: nothing
};

// googletest finds this overload through the namespace of ViewCase, so it has to stay beside the
// type. Failures then show the case's name in place of a dump of its fields.
void PrintTo(const ViewCase& value, std::ostream* out) {
    *out << value.name;
}

class RegistryViewTest : public StartPlayerTest, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(RegistryViewTest, The64BitRegistrationWins_The32BitOneIsFoundWhenItIsTheOnlyOne) {
    const ViewCase& c = GetParam();
    // Writing even an empty text would create the key, which is not the same as the missing key
    // these cases describe.
    if (!c.path64.empty()) {
        SetText(c.key, c.valueName, c.path64);
    }
    if (!c.path32.empty()) {
        SetText(In32BitView(c.key), c.valueName, c.path32);
    }
    State().Profiles.Settings.MediaOption = c.player;
    // Drops whatever the setup recorded, so the registry checks below see only what the action
    // does.
    World().timeline().Clear();
    Perform(c.type);
    EXPECT_EQ(ShellStarts(), c.started.empty() ? Lines{} : Lines{"0 open " + c.started + " 10"});
    // A standard user may only read HKEY_LOCAL_MACHINE: a key opened for more is refused, even where a
    // read would have found it. (Creating a missing key is tried, and refused, by design.)
    for (const sim::Effect& denied : World().timeline().OfKind("reg-denied")) {
        EXPECT_EQ(denied.Field("op"), "create") << denied.ToString();
    }
    EXPECT_TRUE(World().timeline().OfKind("reg-key").empty());
}

const std::u16string kWordKey =
    u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Winword.exe";
// The two views hold different paths, so the started file tells which one was read.
const std::u16string kITunes64 = u"C:\\Program Files\\iTunes\\iTunes.exe";
const std::u16string kITunes32 = u"C:\\Program Files (x86)\\iTunes\\iTunes.exe";

// With both paths given, the expected start is the 64-bit one; with only the second, the 32-bit
// one. The RealOne and Windows Media Player cases also show that unquoting and the expansion of
// variables apply to a value from the 32-bit view. The Word cases ignore the player number, as the
// action is FUN_WORD.
INSTANTIATE_TEST_SUITE_P(
    Views, RegistryViewTest,
    ::testing::Values(ViewCase{"ITunesOnlyIn32", actions::FUN_MEDIA_PLAYER, 1, kITunesKey, u"path", u"",
                               kITunes32, "C:\\Program Files (x86)\\iTunes\\iTunes.exe"},
                      ViewCase{"ITunesInBoth", actions::FUN_MEDIA_PLAYER, 1, kITunesKey, u"path", kITunes64,
                               kITunes32, "C:\\Program Files\\iTunes\\iTunes.exe"},
                      ViewCase{"ITunesOnlyIn64", actions::FUN_MEDIA_PLAYER, 1, kITunesKey, u"path", kITunes64,
                               u"", "C:\\Program Files\\iTunes\\iTunes.exe"},
                      ViewCase{"ITunesNowhere", actions::FUN_MEDIA_PLAYER, 1, kITunesKey, u"path", u"", u"",
                               ""},
                      ViewCase{"RealOneOnlyIn32", actions::FUN_MEDIA_PLAYER, 2, kRealKey, u"", u"",
                               u"\"C:\\Program Files (x86)\\Real\\realplay.exe\" \"%1\"",
                               "C:\\Program Files (x86)\\Real\\realplay.exe"},
                      ViewCase{"WindowsMediaPlayerOnlyIn32", actions::FUN_MEDIA_PLAYER, 0, kWmpKey, u"", u"",
                               u"%ProgramFiles(x86)%\\Windows Media Player\\wmplayer.exe",
                               "C:\\Program Files (x86)\\Windows Media Player\\wmplayer.exe"},
                      ViewCase{"WordOnlyIn32", actions::FUN_WORD, 0, kWordKey, u"", u"",
                               u"C:\\Program Files (x86)\\Microsoft Office\\Office16\\WINWORD.EXE",
                               "C:\\Program Files (x86)\\Microsoft Office\\Office16\\WINWORD.EXE"},
                      ViewCase{"WordInBoth", actions::FUN_WORD, 0, kWordKey, u"",
                               u"C:\\Program Files\\Microsoft Office\\Office16\\WINWORD.EXE",
                               u"C:\\Program Files (x86)\\Microsoft Office\\Office16\\WINWORD.EXE",
                               "C:\\Program Files\\Microsoft Office\\Office16\\WINWORD.EXE"}),
    [](const ::testing::TestParamInfo<ViewCase>& info) { return std::string(info.param.name); });

// Winamp is registered so that treating 4 as the last known player would show up as a start. The
// play and stop actions answer the same option with media keys; starting a player has no such
// substitute.
TEST_F(StartPlayerTest, UnknownPlayer_StartsNothing) {
    SetText(kWinampKey, u"", u"C:\\Winamp\\winamp.exe");
    Start(4);
    EXPECT_TRUE(ShellStarts().empty());
}

} // namespace
} // namespace action_test
