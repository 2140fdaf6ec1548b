// The tray icon while the keyboard comes and goes, its menu, and the two tray commands.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/tray_fixture.h"
#include "device/driver_contract.h"
#include "notify/osd_request.h"

namespace tray_test {
namespace {

TEST_F(TrayTest, StartWithKeyboard_AddsTheIconWithTheTipFromTheStringsFile) {
    Start(true);

    const std::vector<sim::SimWorld::TrayIcon> icons = world.TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].hwnd, MonitorHwnd());
    EXPECT_EQ(icons[0].id, 129u);
    EXPECT_EQ(icons[0].tip, u"TovikMon");
    // TrayIcons shows only what is there now. The timeline also shows how it came about, so the
    // single entry rules out an icon that was added, deleted and added again during the start.
    const std::vector<sim::Effect> tray = Of("tray");
    ASSERT_EQ(tray.size(), 1u);
    EXPECT_EQ(tray[0].Field("op"), "add");
    EXPECT_EQ(tray[0].Field("id"), "129");
    EXPECT_EQ(tray[0].Field("tip"), "TovikMon");
}

TEST_F(TrayTest, StartWithKeyboard_FillsTheIconRecord) {
    Start(true);

    // The record that the monitor keeps is checked field by field. The flags 7 are NIF_MESSAGE,
    // NIF_ICON and NIF_TIP together (1 + 2 + 4), so the callback message, the icon and the tip are
    // all marked as valid.
    const os::NOTIFYICONDATAW& icon = Monitor().TrayIconData;
    EXPECT_EQ(icon.cbSize, os::shell().NotifyIconDataSize());
    EXPECT_EQ(icon.hWnd, MonitorHwnd());
    EXPECT_EQ(icon.uID, 129u);
    EXPECT_EQ(icon.uFlags, 7u);
    EXPECT_EQ(icon.uCallbackMessage, 1536u);
    EXPECT_NE(icon.hIcon, nullptr);
    // LoadIconW hands out a shared handle for the same resource, so loading icon 129 again and
    // comparing handles shows which icon was used.
    EXPECT_EQ(icon.hIcon, os::menus().LoadIconW(os::menus().GetModuleHandleW(nullptr), 129));
    EXPECT_EQ(std::u16string(icon.szTip), u"TovikMon");
}

// A monitor whose path Windows gives only cut (260 units or more): the cut path ends inside the
// monitor's folder name, so "beside" it is the parent folder, which holds another Strings.xml. Its texts
// are not the monitor's: the tip stays empty, and the window titled as that file names the configuration
// program is not closed when the keyboard goes or the monitor exits.
TEST_F(TrayTest, ModulePathTooLong_NoTextsFromTheParentFolder) {
    // The path has 17 + 250 + 13 = 280 units. A cut near 260 falls inside the run of 250 letters,
    // so the last backslash left is the one after "Program Files", and the folder taken from the
    // cut path would be the parent.
    const std::u16string longPath = u"D:\\Program Files\\" + std::u16string(250, u'a') + u"\\TovikMon.exe";
    world.SetModulePath(longPath);
    WriteStringsInParentFolder({.tip = u"Parent tip", .config = u"Settings", .exit = u"Exit"});
    int closes = 0;
    AddClosableWindow(kConfigTitle, &closes);

    Start(true);
    const std::vector<sim::SimWorld::TrayIcon> icons = world.TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].tip, u"");
    // The path of the strings file stays empty instead of pointing into the parent folder. The
    // later lookups of the tip and of the window title therefore have no file to read.
    EXPECT_EQ(monitor.State().StringsFilePath, u"");

    ASSERT_TRUE(world.driver().InjectEvent(0xFFFD));
    world.RunUntilIdle();
    EXPECT_EQ(closes, 0);
    // Nor at exit (stopped here, while the counter still exists).
    monitor.Stop();
    EXPECT_EQ(closes, 0);
}

TEST_F(TrayTest, StartWithoutKeyboard_ShowsNoIcon) {
    Start(false);

    EXPECT_TRUE(world.TrayIcons().empty());
    EXPECT_TRUE(Of("tray").empty());
}

// The strings file is rewritten while the icon is away, so the new tip can only come from a fresh
// lookup when the keyboard returns. The list of operations shows that the icon was really deleted
// and not just changed.
TEST_F(TrayTest, KeyboardGoneAndBack_RemovesTheIcon_ThenAddsItWithTheTipLookedUpAgain) {
    Start(true);

    ASSERT_TRUE(world.driver().InjectEvent(driver::EVENT_DEVICE_GONE));
    world.RunUntilIdle();
    EXPECT_TRUE(world.TrayIcons().empty());

    WriteStrings({.tip = u"TovikMon 2", .config = u"Settings", .exit = u"Exit"});
    ASSERT_TRUE(world.driver().InjectEvent(driver::EVENT_DEVICE_PRESENT));
    world.RunUntilIdle();

    const std::vector<sim::SimWorld::TrayIcon> icons = world.TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].tip, u"TovikMon 2");
    std::vector<std::string> ops;
    for (const sim::Effect& effect : Of("tray")) {
        ops.push_back(effect.Field("op"));
    }
    EXPECT_EQ(ops, (std::vector<std::string>{"add", "delete", "add"}));
}

// ---- the shell starting again ----

struct ShellRestartCase {
    const char* name;
    bool keyboardAtStart;
    std::vector<std::uint32_t> events; // driver events before the shell restarts
    bool iconAfter;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay in the
// same namespace as the struct. A failing case is then reported by its name instead of by its
// bytes.
void PrintTo(const ShellRestartCase& value, std::ostream* out) {
    *out << value.name;
}

class ShellRestartTest : public TrayTest, public ::testing::WithParamInterface<ShellRestartCase> {};

// Each case brings the keyboard into a state, restarts the shell and checks whether the icon
// returns. The last driver event decides, not the state at the start: gone and back ends with an
// icon, gone alone without one.
TEST_P(ShellRestartTest, TaskbarCreated_AddsTheIconAgainOnlyWhileTheKeyboardIsPresent) {
    Start(GetParam().keyboardAtStart);
    for (std::uint32_t event : GetParam().events) {
        ASSERT_TRUE(world.driver().InjectEvent(event));
        world.RunUntilIdle();
    }
    WriteStrings({.tip = u"TovikMon after restart", .config = u"Settings", .exit = u"Exit"});
    // Cleared after the setup, so the tray and winexec entries checked below come from the restart
    // and from the click after it.
    world.timeline().Clear();

    world.RestartShell();
    world.RunUntilIdle();

    const std::vector<sim::SimWorld::TrayIcon> icons = world.TrayIcons();
    if (!GetParam().iconAfter) {
        EXPECT_TRUE(icons.empty());
        // With the keyboard absent there must be no attempt at all: a failed add would leave an
        // entry here even though no icon is shown.
        EXPECT_TRUE(Of("tray").empty());
        return;
    }
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].hwnd, MonitorHwnd());
    EXPECT_EQ(icons[0].id, 129u);
    EXPECT_EQ(icons[0].tip, u"TovikMon after restart") << "the tip is looked up again";
    const std::vector<sim::Effect> tray = Of("tray");
    ASSERT_EQ(tray.size(), 1u);
    EXPECT_EQ(tray[0].Field("op"), "add");

    // The icon works as before: a double click reaches the monitor.
    world.ClickTray(os::WM_LBUTTONDBLCLK);
    world.RunUntilIdle();
    EXPECT_EQ(Of("winexec").size(), 1u);
}

// The last argument builds the test names from the case names, so these must be unique and may
// contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    States, ShellRestartTest,
    ::testing::Values(ShellRestartCase{"KeyboardPresent", true, {}, true},
                      ShellRestartCase{"KeyboardAbsentAtStart", false, {}, false},
                      ShellRestartCase{"KeyboardGone", true, {driver::EVENT_DEVICE_GONE}, false},
                      ShellRestartCase{"KeyboardGoneAndBack",
                                       true,
                                       {driver::EVENT_DEVICE_GONE, driver::EVENT_DEVICE_PRESENT},
                                       true}),
    [](const ::testing::TestParamInfo<ShellRestartCase>& info) { return std::string(info.param.name); });

TEST_F(TrayTest, ShellRestartedTwice_TheIconComesBackEachTime) {
    Start(true);
    for (int restart = 0; restart < 2; ++restart) {
        world.RestartShell();
        world.RunUntilIdle();
        ASSERT_EQ(world.TrayIcons().size(), 1u) << "restart " << restart;
    }
    std::vector<std::string> ops;
    for (const sim::Effect& effect : Of("tray")) {
        ops.push_back(effect.Field("op"));
    }
    // There is no delete between the adds. The restarted shell has lost its icons, so each new add
    // succeeds without one, unlike a second add to a shell that still shows the icon.
    EXPECT_EQ(ops, (std::vector<std::string>{"add", "add", "add"}));
}

TEST_F(TrayTest, SecondAdd_FailsAndLeavesTheShownIcon) {
    Start(true);
    // The changed text makes the outcome visible: if the second add replaced the icon, its tip
    // would now read "Other tip".
    WriteStrings({.tip = u"Other tip", .config = u"Settings", .exit = u"Exit"});

    EXPECT_EQ(Monitor().AddTrayIcon(), os::FALSE);

    const std::vector<sim::SimWorld::TrayIcon> icons = world.TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].tip, u"TovikMon");
    EXPECT_EQ(Of("tray").back().Field("op"), "add-failed");
}

TEST_F(TrayTest, RemoveWithoutIcon_FailsQuietly) {
    Start(false);

    // Called directly, because a monitor started without the keyboard has added no icon. The shell
    // refuses the delete, and the method passes that on as FALSE.
    EXPECT_EQ(Monitor().RemoveTrayIcon(), os::FALSE);
    EXPECT_EQ(Of("tray").back().Field("op"), "delete-failed");
}

TEST_F(TrayTest, MissingStringsFile_GivesAnEmptyTip_AndTheIconStillShows) {
    // The fixture's constructor has already written a strings file, so it has to be removed before
    // the monitor starts.
    RemoveStrings();
    Start(true);

    const std::vector<sim::SimWorld::TrayIcon> icons = world.TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].tip, u"");
    EXPECT_EQ(Monitor().TrayIconData.szTip[0], u'\0');
}

TEST_F(TrayTest, MissingStringsFile_GivesEmptyMenuEntries_AndTheCommandsStillWork) {
    RemoveStrings();
    Start(true);
    // The choice is set before the click, because the menu is opened and answered while the click
    // is being handled.
    world.ChooseMenuCommand(app::ID_TRAY_CONFIG);

    world.ClickTray(os::WM_RBUTTONDOWN);
    world.RunUntilIdle();

    ASSERT_EQ(Of("menu").size(), 1u);
    // Entries are separated by semicolons, and each is written as text, a bar and the command
    // number; the lone dash is the separator line. With no strings file the texts before the bars
    // are empty, but the commands keep their numbers.
    EXPECT_EQ(Of("menu")[0].Field("items"), "|24576;-;|24577");
    EXPECT_EQ(Of("winexec").size(), 1u);
}

struct TipCase {
    const char* name;
    std::u16string tip;
    std::u16string shown;
};

void PrintTo(const TipCase& value, std::ostream* out) {
    *out << value.name;
}

class TrayTipTest : public TrayTest, public ::testing::WithParamInterface<TipCase> {};

// The tip field holds 128 units, and the last one is needed for the terminating zero, which leaves
// 127 for text. A longer tip is shortened to that, or to 126 where the cut would fall between the
// two halves of a surrogate pair.
TEST_P(TrayTipTest, Tip_KeepsAtMost127Units_WithoutSplittingASurrogatePair) {
    WriteStrings({.tip = GetParam().tip, .config = u"Settings", .exit = u"Exit"});
    Start(true);

    const os::NOTIFYICONDATAW& icon = Monitor().TrayIconData;
    EXPECT_EQ(std::u16string(icon.szTip), GetParam().shown);
    // Checks the whole rest of the field and not just the first zero, so nothing may be left
    // behind the text. For a tip of 127 units this is the single unit at index 127.
    for (std::size_t i = GetParam().shown.size(); i < std::size(icon.szTip); ++i) {
        EXPECT_EQ(icon.szTip[i], u'\0') << "unit " << i;
    }
    ASSERT_EQ(world.TrayIcons().size(), 1u);
    EXPECT_EQ(world.TrayIcons()[0].tip, GetParam().shown);
}

const std::u16string kPair = u"\U0001F3B9"; // one character, two UTF-16 units

// In PairAcrossTheCut the pair takes units 127 and 128, so both halves go and 126 units remain. In
// PairEndingAtTheCut it takes units 126 and 127, fits exactly, and only the "x" is dropped.
// BlanksKept shows that the text from the file is not trimmed.
INSTANTIATE_TEST_SUITE_P(
    Tips, TrayTipTest,
    ::testing::Values(TipCase{"Exactly127", std::u16string(127, u't'), std::u16string(127, u't')},
                      TipCase{"Cut200To127", std::u16string(200, u't'), std::u16string(127, u't')},
                      TipCase{"PairAcrossTheCut", std::u16string(126, u't') + kPair,
                              std::u16string(126, u't')},
                      TipCase{"PairEndingAtTheCut", std::u16string(125, u't') + kPair + u"x",
                              std::u16string(125, u't') + kPair},
                      TipCase{"BlanksKept", u" Tip ", u" Tip "}),
    [](const ::testing::TestParamInfo<TipCase>& info) { return std::string(info.param.name); });

// ---- the menu and the commands ----

TEST_F(TrayTest, RightButton_OpensTheMenuWithItsEntriesAndTexts_AndDismissingItStartsNothing) {
    WriteStrings({.tip = u"TovikMon", .config = u"Einstellungen", .exit = u"Beenden"});
    Start(true);
    // Command 0 stands for a menu that is closed without a choice, as TrackPopupMenu reports it.
    world.ChooseMenuCommand(0);

    world.ClickTray(os::WM_RBUTTONDOWN);
    world.RunUntilIdle();

    const std::vector<sim::Effect> menus = Of("menu");
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].Field("op"), "track");
    EXPECT_EQ(menus[0].Field("items"), "Einstellungen|24576;-;Beenden|24577");
    // Left- and top-aligned, left button (flags 0), at the cursor.
    EXPECT_EQ(menus[0].Field("flags"), "0");
    EXPECT_EQ(menus[0].Field("x") + "," + menus[0].Field("y"), "1200,1000");
    // Windows closes a popup menu on a click elsewhere only if its owner is the foreground window,
    // so the monitor has to bring its own window to the front when it opens the menu.
    const std::vector<sim::Effect> foreground = Of("foreground");
    ASSERT_FALSE(foreground.empty());
    EXPECT_EQ(foreground.back().Field("hwnd"),
              std::to_string(reinterpret_cast<std::uintptr_t>(MonitorHwnd())));
    EXPECT_TRUE(Of("winexec").empty());
}

TEST_F(TrayTest, MenuTexts_AreLookedUpAtEachOpening) {
    Start(true);
    world.ClickTray(os::WM_RBUTTONDOWN);
    world.RunUntilIdle();
    // Only the file changes between the two clicks. The first menu keeps the old texts and the
    // second shows the new ones, so the texts are not remembered from the start or from the first
    // opening.
    WriteStrings({.tip = u"TovikMon", .config = u"Configure", .exit = u"Quit"});

    world.ClickTray(os::WM_RBUTTONDOWN);
    world.RunUntilIdle();

    const std::vector<sim::Effect> menus = Of("menu");
    ASSERT_EQ(menus.size(), 2u);
    EXPECT_EQ(menus[0].Field("items"), "Settings|24576;-;Exit|24577");
    EXPECT_EQ(menus[1].Field("items"), "Configure|24576;-;Quit|24577");
}

TEST_F(TrayTest, OtherMouseMessages_DoNothing) {
    Start(true);

    // The two plain numbers are WM_LBUTTONDOWN and WM_MOUSEMOVE. The menu belongs to the right
    // button going down and the start to the double click, so the other messages of the same
    // clicks must not trigger them a second time.
    for (os::UINT message : {os::WM_RBUTTONUP, os::WM_LBUTTONUP, os::UINT{0x0201}, os::UINT{0x0200}}) {
        world.ClickTray(message);
    }
    world.RunUntilIdle();

    EXPECT_TRUE(Of("menu").empty());
    EXPECT_TRUE(Of("winexec").empty());
    EXPECT_EQ(world.TrayIcons().size(), 1u);
}

TEST_F(TrayTest, DoubleClick_StartsTheConfigurationProgramQuoted_WithoutAMenu) {
    Start(true);

    world.ClickTray(os::WM_LBUTTONDBLCLK);
    world.RunUntilIdle();

    EXPECT_TRUE(Of("menu").empty());
    const std::vector<sim::Effect> starts = Of("winexec");
    ASSERT_EQ(starts.size(), 1u);
    // The folder contains a blank. Without the quotes Windows could take "D:\Program" for the
    // program and the rest for its arguments.
    EXPECT_EQ(starts[0].Field("command"), kConfigCommandLine);
    EXPECT_EQ(starts[0].Field("show"), "1");
}

struct ConfigPathCase {
    const char* name;
    std::size_t length; // of the executable's full path
    bool started;
};

void PrintTo(const ConfigPathCase& value, std::ostream* out) {
    *out << value.name;
}

class ConfigPathTest : public TrayTest, public ::testing::WithParamInterface<ConfigPathCase> {};

// The configuration program is started beside the monitor only when the platform gives the whole path:
// a path cut at the 260-character buffer names another folder.
TEST_P(ConfigPathTest, StartsTheConfigurationProgramOnlyFromTheWholePath) {
    // For the length 259 the folder name gets 243 letters, and 3 + 243 + 13 is 259 again.
    const std::size_t folderLength = GetParam().length - 3 - 13; // "D:\" and "\TovikMon.exe"
    world.SetModulePath(u"D:\\" + std::u16string(folderLength, u'f') + u"\\TovikMon.exe");
    Start(true);

    world.ClickTray(os::WM_LBUTTONDBLCLK);
    world.RunUntilIdle();

    const std::vector<sim::Effect> starts = Of("winexec");
    if (!GetParam().started) {
        EXPECT_TRUE(starts.empty());
        return;
    }
    ASSERT_EQ(starts.size(), 1u);
    // The configuration program's file name is one letter longer than the monitor's. In the case
    // Fits259 its path has 260 units, 262 with the quotes, and the command line must still arrive
    // complete.
    EXPECT_EQ(starts[0].Field("command"), "\"D:\\" + std::string(folderLength, 'f') + "\\Pravuleno.exe\"");
}

// A buffer of 260 units holds 259 and the terminating zero, so 259 and 260 lie on either side of
// the limit. The length 400 is far beyond it.
INSTANTIATE_TEST_SUITE_P(Lengths, ConfigPathTest,
                         ::testing::Values(ConfigPathCase{"Fits259", 259, true},
                                           ConfigPathCase{"Cut260", 260, false},
                                           ConfigPathCase{"Cut400", 400, false}),
                         [](const ::testing::TestParamInfo<ConfigPathCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(TrayTest, ConfigEntryChosenTwice_StartsTheConfigurationProgramTwice) {
    Start(true);

    // The choice is set anew for each round, and the queue is emptied before the next click, so
    // the two menus open one after the other.
    for (int i = 0; i < 2; ++i) {
        world.ChooseMenuCommand(app::ID_TRAY_CONFIG);
        world.ClickTray(os::WM_RBUTTONDOWN);
        world.RunUntilIdle();
    }

    const std::vector<sim::Effect> menus = Of("menu");
    ASSERT_EQ(menus.size(), 2u);
    EXPECT_EQ(menus[1].Field("closed"), "") << "the second menu closed at once: no WM_NULL after the first";
    const std::vector<sim::Effect> starts = Of("winexec");
    ASSERT_EQ(starts.size(), 2u);
    for (const sim::Effect& start : starts) {
        EXPECT_EQ(start.Field("command"), kConfigCommandLine);
        EXPECT_EQ(start.Field("show"), "1");
    }
}

TEST_F(TrayTest, ExitEntry_AfterOneSecond_ClosesBothProgramsAndTheIcon_AndEndsTheLoop) {
    Start(true);
    int configCloses = 0;
    int osdCloses = 0;
    AddClosableWindow(kConfigTitle, &configCloses);
    AddClosableWindow(notify::kOsdWindowTitle, &osdCloses);
    // Taken before the click, so the times below measure the whole delay from choosing the entry
    // to closing the programs.
    const sim::Millis chosenAt = world.Now();

    world.ChooseMenuCommand(app::ID_TRAY_EXIT);
    world.ClickTray(os::WM_RBUTTONDOWN);
    world.RunUntilIdle();

    EXPECT_EQ(configCloses, 1);
    EXPECT_EQ(osdCloses, 1);
    std::vector<std::string> closedTargets;
    for (const sim::Effect& post : Of("post")) {
        if (post.Field("msg") == std::to_string(os::WM_CLOSE)) {
            // Both closes carry the same simulated time, exactly 1000 milliseconds after the
            // choice. The delay is therefore waited once, before the first close, and not again
            // for each program.
            EXPECT_EQ(post.time, chosenAt + 1000);
            closedTargets.push_back(post.Field("to"));
        }
    }
    // The order matters as well: the on-screen display's window is told first and the
    // configuration program second.
    EXPECT_EQ(closedTargets, (std::vector<std::string>{"OSDMain", Utf8(kConfigTitle)}));
    const std::vector<sim::Effect> tray = Of("tray");
    ASSERT_FALSE(tray.empty());
    EXPECT_EQ(tray.back().Field("op"), "delete");
    EXPECT_EQ(tray.back().time, chosenAt + 1000);
    EXPECT_TRUE(world.TrayIcons().empty());
    EXPECT_EQ(world.FindWindowByTitle(app::kMonitorWindowTitle), nullptr);
    EXPECT_TRUE(world.QuitPosted());
}

TEST_F(TrayTest, ExitCommand_WaitsOneSecondBeforeTheWindowGoes) {
    Start(true);
    const sim::Millis before = world.Now();

    // The handler is called directly and no message loop runs afterwards. The clock has moved on
    // by 1000 milliseconds and the window is gone when it returns, so the waiting and the closing
    // both happen inside the call.
    Monitor().OnExitCommand(0, 0);

    EXPECT_EQ(world.Now(), before + 1000);
    EXPECT_EQ(world.FindWindowByTitle(app::kMonitorWindowTitle), nullptr);
}

} // namespace
} // namespace tray_test
