// Where the simulated Windows refuses what Windows refuses: the foreground, hung and busy windows, the
// pop-up menu's task switch, HKEY_LOCAL_MACHINE for a standard user and its two views, the shell's
// restart. A product that gets these wrong on Windows must fail here too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/framework/cwnd.h"
#include "platform/sim/sim_world.h"

namespace {

using sim::Millis;
using sim::SimWorld;

// A window of the monitor's own process that counts what it receives.
class Own : public CWnd {
public:
    // Message numbers in the order they arrive. Nothing empties the list on its own, so a test
    // that compares or counts its contents clears it just before the step it measures.
    std::vector<os::UINT> seen;

    bool Create() {
        // A null parent makes this a top-level window, which the shell restart test needs to be
        // reached by the broadcast. WS_VISIBLE is left out, so the 1 by 1 window does not show.
        return CreateEx(0, AfxRegisterWndClass(), u"Own", os::WS_POPUP, 0, 0, 1, 1, nullptr, nullptr) != 0;
    }
    os::LRESULT WindowProc(os::UINT message, os::WPARAM wParam, os::LPARAM lParam) override {
        // Recorded before the base class acts, then passed on unchanged, so that counting does not
        // alter how the message is handled.
        seen.push_back(message);
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

class StrictTest : public ::testing::Test {
protected:
    // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor. By the time this body runs, the world and the window object are both
    // constructed.
    StrictTest() { EXPECT_TRUE(own.Create()); }

    // A window of another program, answering 7 to every sent message after replyDelay.
    os::HWND Other(const std::u16string& title, bool hung = false, Millis replyDelay = 0) {
        sim::StandInWindow window;
        window.title = title;
        // The class name follows from the title ("Editor" gives "EditorClass"), so windows with
        // different titles also differ by class.
        window.className = title + u"Class";
        window.hung = hung;
        window.replyDelay = replyDelay;
        // All windows made by this helper write to the one list in the fixture. The list therefore
        // tells that a message was handled, but not by which window.
        window.handler = [this](os::UINT message, os::WPARAM, os::LPARAM) -> os::LRESULT {
            received.push_back(message);
            return 7;
        };
        return world.AddWindow(window);
    }

    // Our tray icon, clicked: the shell then lets this program bring a window forward once.
    void ClickOwnTrayIcon() {
        os::NOTIFYICONDATAW icon{};
        icon.cbSize = os::shell().NotifyIconDataSize();
        icon.hWnd = own.m_hWnd;
        icon.uID = 1;
        // A failed ASSERT here leaves only this helper, not the test that called it. The icon has
        // to be in the tray before the click on it can mean anything.
        ASSERT_TRUE(os::shell().Shell_NotifyIconW(os::NIM_ADD, &icon));
        world.ClickTray(os::WM_RBUTTONDOWN);
    }

    // Members are constructed from top to bottom and destroyed in reverse, so the world has to
    // stay above the window that lives in it.
    SimWorld world;
    Own own;
    std::vector<os::UINT> received;
};

// ---- the foreground ----

TEST_F(StrictTest, Desktop_HasWindowsOwnClassAndStyle_AndIsInFrontAtStart) {
    const os::HWND desktop = os::windows().GetDesktopWindow();
    // The fixture's own window already exists at this point, so this also shows that creating it
    // does not take the foreground.
    EXPECT_EQ(os::windows().GetForegroundWindow(), desktop);
    // WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN: no maximise or minimise box.
    EXPECT_EQ(static_cast<os::DWORD>(os::windows().GetWindowLongW(desktop, -16)), 0x96000000u);
    EXPECT_EQ(os::windows().FindWindowW(u"#32769", nullptr), nullptr) << "never found by class";
}

// One row gives the state before the call and the outcome expected from it. The rows below are
// filled by position, so the order of these fields matters.
struct ForegroundCase {
    const char* name;
    bool otherInFront; // else the desktop is
    bool attach;
    bool shellAllows;
    bool succeeds;
};

class ForegroundTest : public StrictTest, public ::testing::WithParamInterface<ForegroundCase> {};

TEST_P(ForegroundTest, SetForegroundWindow_FollowsWindowsRules) {
    const os::HWND front = Other(u"Editor");
    const os::HWND target = Other(u"Player");
    if (GetParam().otherInFront) {
        // Adding a window does not bring it to the front. Rows that skip this line start with the
        // desktop in front, and the expected window below depends on that.
        world.SetForeground(front);
    }
    // This is the thread of the editor, so attaching to it counts as attaching to the foreground
    // thread only in rows that put the editor in front.
    const os::DWORD frontThread = os::windows().GetWindowThreadProcessId(front, nullptr);
    const os::DWORD ownThread = os::kernel().GetCurrentThreadId();
    if (GetParam().attach) {
        ASSERT_TRUE(os::windows().AttachThreadInput(frontThread, ownThread, os::TRUE));
    }
    if (GetParam().shellAllows) {
        ClickOwnTrayIcon();
    }

    const os::BOOL result = os::windows().SetForegroundWindow(target);

    EXPECT_EQ(result != os::FALSE, GetParam().succeeds);
    // A refused call leaves the foreground as it was. The row "OtherProgramInFront" expects a
    // false result, the editor still in front and one "foreground-refused" record; a row that
    // succeeds expects the player in front and no such record.
    const os::HWND expected = GetParam().succeeds       ? target
                              : GetParam().otherInFront ? front
                                                        : os::windows().GetDesktopWindow();
    EXPECT_EQ(os::windows().GetForegroundWindow(), expected);
    EXPECT_EQ(world.timeline().OfKind("foreground-refused").size(), GetParam().succeeds ? 0u : 1u);
}

// The last argument turns each row's name into part of the test's name, so a name may hold letters
// and digits but no spaces. With the desktop in front nothing else is needed; with the editor in
// front, the attachment or the tray click makes the difference.
INSTANTIATE_TEST_SUITE_P(
    Rules, ForegroundTest,
    ::testing::Values(ForegroundCase{"DesktopInFront", false, false, false, true},
                      ForegroundCase{"OtherProgramInFront", true, false, false, false},
                      ForegroundCase{"AttachedToTheForegroundThread", true, true, false, true},
                      ForegroundCase{"AllowedByTheShellAfterATrayClick", true, false, true, true}),
    [](const ::testing::TestParamInfo<ForegroundCase>& info) { return std::string(info.param.name); });

// The first call uses up what the tray click granted, so the second one meets the plain rule for a
// program that is not in front.
TEST_F(StrictTest, ShellsPermission_IsUsedOnce) {
    const os::HWND front = Other(u"Editor");
    const os::HWND target = Other(u"Player");
    world.SetForeground(front);
    ClickOwnTrayIcon();
    ASSERT_TRUE(os::windows().SetForegroundWindow(target));
    // The world moves the foreground here, not a call by this program. Without this step the
    // player would still be in front and the second call would prove nothing.
    world.SetForeground(front);
    EXPECT_FALSE(os::windows().SetForegroundWindow(target));
}

// The order of the five calls is part of the test, because the recorded lines are compared in that
// same order further down.
TEST_F(StrictTest, AttachThreadInput_IsRecorded_AndRefusesUnknownSameAndUnattachedThreads) {
    const os::HWND other = Other(u"Editor");
    const os::DWORD otherThread = os::windows().GetWindowThreadProcessId(other, nullptr);
    const os::DWORD ownThread = os::kernel().GetCurrentThreadId();

    EXPECT_FALSE(os::windows().AttachThreadInput(ownThread, ownThread, os::TRUE));
    EXPECT_FALSE(os::windows().AttachThreadInput(0, ownThread, os::TRUE)) << "the desktop has no thread";
    EXPECT_FALSE(os::windows().AttachThreadInput(otherThread, ownThread, os::FALSE)) << "not attached";
    EXPECT_TRUE(os::windows().AttachThreadInput(otherThread, ownThread, os::TRUE));
    EXPECT_TRUE(os::windows().AttachThreadInput(otherThread, ownThread, os::FALSE));

    std::vector<std::string> lines;
    // Refused calls are recorded too. Each record becomes one line of operation and result, so a
    // refused detach reads "detach 0" and a successful attach "attach 1".
    for (const sim::Effect& effect : world.timeline().OfKind("attach")) {
        lines.push_back(effect.Field("op") + " " + effect.Field("result"));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"attach 0", "attach 0", "detach 0", "attach 1", "detach 1"}));
    // Taken as a copy, so it does not depend on how long the list returned by OfKind lives. The
    // last record is the successful detach, and its two ends must be the threads in the order they
    // were passed.
    const sim::Effect last = world.timeline().OfKind("attach").back();
    EXPECT_EQ(last.Field("from"), std::to_string(otherThread));
    EXPECT_EQ(last.Field("to"), std::to_string(ownThread));
}

// ---- hung and busy programs ----

TEST_F(StrictTest, HungWindow_PlainSendBlocksTheSender_TheTestFailsWithItsName) {
    Other(u"OSDMain", true);
    // The lookup by title works although the window is hung, since it needs no answer from the
    // window.
    const os::HWND hung = os::windows().FindWindowW(nullptr, u"OSDMain");
    try {
        // The simulation throws SenderBlocked where a real sender would wait without end, so the
        // test can go on. The next line is reached only if the send returns.
        os::windows().SendMessageW(hung, os::WM_USER, 0, 0);
        ADD_FAILURE() << "a plain send to a hung window returned";
    } catch (const sim::SenderBlocked& blocked) {
        EXPECT_NE(std::string(blocked.what()).find("\"OSDMain\""), std::string::npos) << blocked.what();
    }
    // The attempt is recorded once, and the window's handler never ran.
    EXPECT_EQ(world.timeline().OfKind("send-hung").size(), 1u);
    EXPECT_TRUE(received.empty());
}

// One row describes the window, the call's flags and time-out, and what must come of it. Both
// times are in virtual milliseconds.
struct TimeoutCase {
    const char* name;
    bool hung;
    Millis replyDelay;
    // The bits are those of SendMessageTimeoutW: 0x0002 is SMTO_ABORTIFHUNG, 0x0001 is SMTO_BLOCK
    // and 0 is SMTO_NORMAL.
    os::UINT flags;
    os::UINT timeout;
    bool answered;
    Millis returnsAfter;
};

class SendTimeoutTest : public StrictTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(SendTimeoutTest, WaitsAsWindowsWaits) {
    const TimeoutCase& c = GetParam();
    const os::HWND window = Other(u"Peer", c.hung, c.replyDelay);
    const Millis start = world.Now();
    os::ULONG_PTR reply = 0;
    // Cleared first, so that the error code checked after a time-out must come from this call.
    os::kernel().SetLastError(0);

    const os::LRESULT sent =
        os::windows().SendMessageTimeoutW(window, os::WM_USER, 0, 0, c.flags, c.timeout, &reply);

    // Only virtual time counts here, so the wait can be compared exactly and without a tolerance.
    EXPECT_EQ(world.Now() - start, c.returnsAfter);
    if (c.answered) {
        EXPECT_NE(sent, 0);
        EXPECT_EQ(reply, 7u);
        EXPECT_TRUE(world.timeline().OfKind("send-timeout").empty());
    } else {
        EXPECT_EQ(sent, 0);
        EXPECT_EQ(os::kernel().GetLastError(), 1460u); // ERROR_TIMEOUT
        EXPECT_EQ(world.timeline().OfKind("send-timeout").size(), 1u);
    }
    // A busy window gets the message even when its answer comes too late; a hung one never does.
    EXPECT_EQ(received.size(), c.hung ? 0u : 1u);
}

// In "BusyBeyondTheTimeOut" the answer would take 300 ms but the limit is 100, so the call returns
// 0 after 100 ms although the message was handled. A hung window costs the full 1000 ms unless
// SMTO_ABORTIFHUNG is set; with it the call gives up after 0 ms.
INSTANTIATE_TEST_SUITE_P(
    Windows, SendTimeoutTest,
    ::testing::Values(TimeoutCase{"Prompt", false, 0, 0x0002, 1000, true, 0},
                      TimeoutCase{"BusyWithinTheTimeOut", false, 300, 0x0002, 1000, true, 300},
                      TimeoutCase{"BusyBeyondTheTimeOut", false, 300, 0x0002, 100, false, 100},
                      TimeoutCase{"HungAbortIfHung", true, 0, 0x0002 | 0x0001, 1000, false, 0},
                      TimeoutCase{"HungWithoutAbortIfHung", true, 0, 0x0000, 1000, false, 1000}),
    [](const ::testing::TestParamInfo<TimeoutCase>& info) { return std::string(info.param.name); });

TEST_F(StrictTest, BusyWindow_PlainSendWaitsForItsAnswer) {
    const os::HWND window = Other(u"Peer", false, 250);
    const Millis start = world.Now();
    // A plain send has no time limit, so it lasts the whole reply delay of 250 ms and then hands
    // back the handler's 7.
    EXPECT_EQ(os::windows().SendMessageW(window, os::WM_USER, 0, 0), 7);
    EXPECT_EQ(world.Now() - start, 250);
}

// ---- the pop-up menu ----

TEST_F(StrictTest, SecondMenu_WithoutAPostedNullFirst_ClosesAtOnceAndChoosesNothing) {
    for (bool postNull : {true, false}) {
        SCOPED_TRACE(postNull ? "WM_NULL posted" : "no WM_NULL");
        // Both variants run in the same world. Clearing the timeline lets the count of two menus
        // below cover this variant alone.
        world.timeline().Clear();
        int chosen = 0;
        // The first menu works in both variants; what the missing message does shows only in the
        // second. The choices therefore add up to 2 with WM_NULL posted and to 1 without it.
        for (int round = 0; round < 2; ++round) {
            os::HMENU menu = os::menus().CreatePopupMenu();
            os::menus().AppendMenuW(menu, 0, 0x6000, u"Settings");
            // Arranged before the menu opens, because TrackPopupMenu returns only when the menu
            // has closed.
            world.ChooseMenuCommand(0x6000);
            own.seen.clear();
            // The flags are 0, without TPM_RETURNCMD, so a choice reaches the owner as a
            // WM_COMMAND message and is not the return value.
            os::menus().TrackPopupMenu(menu, 0, 10, 20, 0, own.m_hWnd, nullptr);
            if (postNull) {
                own.PostMessage(os::WM_NULL, 0, 0);
            }
            os::menus().DestroyMenu(menu);
            // Delivers what is waiting for the owner, WM_COMMAND and, in the first variant,
            // WM_NULL. The count below would miss the choice without it.
            world.RunUntilIdle();
            for (os::UINT message : own.seen) {
                chosen += message == os::WM_COMMAND ? 1 : 0;
            }
        }
        const auto menus = world.timeline().OfKind("menu");
        ASSERT_EQ(menus.size(), 2u);
        EXPECT_EQ(menus[0].Field("flags") + " " + menus[0].Field("x") + " " + menus[0].Field("y"), "0 10 20");
        EXPECT_EQ(chosen, postNull ? 2 : 1);
        EXPECT_EQ(menus[1].Field("closed"), postNull ? "" : "1");
        // The next world starts without a pending switch for this owner.
        own.PostMessage(os::WM_NULL, 0, 0);
        world.RunUntilIdle();
    }
}

// ---- the registry of a standard user on 64-bit Windows ----

class StrictRegistryTest : public StrictTest {
protected:
    // Bound after the base fixture has been constructed, so the port is fetched while the world
    // exists.
    os::RegistryPort& reg = os::registry();
    static constexpr char16_t kKey[] = u"SOFTWARE\\Vendor\\Player";

    void SetText(const std::u16string& key, const std::u16string& text) {
        // Writes straight into the simulated registry and not through the port, which is how the
        // setup can fill HKEY_LOCAL_MACHINE although the port refuses that. The key is a full path
        // that starts with the name of the hive.
        world.registry().SetValue(key, u"", os::REG_SZ, sim::RegSzBytes(text));
    }
    std::u16string ReadDefault(os::HKEY key) {
        char16_t buffer[64] = {};
        // The size is in bytes and leaves out the last character: 128 bytes less 2 gives 126. The
        // zeroed last character then ends the text even if the value fills the rest.
        os::DWORD size = sizeof buffer - 2;
        if (reg.RegQueryValueExW(key, u"", nullptr, nullptr, reinterpret_cast<os::BYTE*>(buffer), &size) !=
            os::ERROR_SUCCESS) {
            return u"(none)";
        }
        return buffer;
    }
};

TEST_F(StrictRegistryTest, MachineKeys_RefuseEveryWriteRight_AndGiveMaximumAllowedAsReadOnly) {
    SetText(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Player", u"64");
    os::HKEY key = nullptr;
    // The three masks are KEY_ALL_ACCESS, KEY_WRITE and KEY_SET_VALUE. Each asks for a right to
    // write, and one such right is enough for a refusal with 5, ERROR_ACCESS_DENIED, even though
    // the key exists.
    for (os::REGSAM access : {os::REGSAM{0xF003F}, os::REGSAM{0x20006}, os::REGSAM{0x0002}}) {
        EXPECT_EQ(reg.RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, kKey, 0, access, &key), 5) << access;
        EXPECT_EQ(key, nullptr);
        EXPECT_EQ(
            reg.RegCreateKeyExW(os::HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, access, nullptr, &key, nullptr),
            5)
            << access;
    }
    EXPECT_EQ(reg.RegCreateKeyW(os::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\New", &key), 5)
        << "a new machine-wide key";
    // The refused call must not leave the key behind.
    EXPECT_FALSE(world.registry().KeyExists(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\New"));

    // MAXIMUM_ALLOWED (RegOpenKeyW, RegCreateKeyW of an existing key): reading only.
    ASSERT_EQ(reg.RegOpenKeyW(os::HKEY_LOCAL_MACHINE, kKey, &key), 0);
    EXPECT_EQ(ReadDefault(key), u"64");
    const os::BYTE data[2] = {};
    // The key opened for maximum access could be read above, but the write through it is refused.
    // The predefined root handle on the next line is refused in the same way.
    EXPECT_EQ(reg.RegSetValueExW(key, u"x", 0, os::REG_SZ, data, 2), 5);
    EXPECT_EQ(reg.RegSetValueExW(os::HKEY_LOCAL_MACHINE, u"x", 0, os::REG_SZ, data, 2), 5);
    reg.RegCloseKey(key);

    // The user's own hive stays writable.
    ASSERT_EQ(reg.RegCreateKeyExW(os::HKEY_CURRENT_USER, u"Software\\Vendor", 0, nullptr, 0, 0xF003F, nullptr,
                                  &key, nullptr),
              0);
    EXPECT_EQ(reg.RegSetValueExW(key, u"x", 0, os::REG_SZ, data, 2), 0);
    reg.RegCloseKey(key);
    EXPECT_EQ(world.timeline().OfKind("reg-set").size(), 2u) << "the setup's value and the user's own";
    EXPECT_EQ(world.timeline().OfKind("reg-denied").size(), 8u);
}

struct SimViewCase {
    const char* name;
    // Added to the read rights when the key is opened: 0 is the default view, 0x0100 is
    // KEY_WOW64_64KEY and 0x0200 is KEY_WOW64_32KEY.
    os::REGSAM view;
    std::u16string subKey;
    std::u16string expected; // "(none)": not found
};

class SimRegistryViewTest : public StrictRegistryTest, public ::testing::WithParamInterface<SimViewCase> {};

// Each row starts from the same five values and opens one key. The text found there tells which of
// the stored keys the view led to.
TEST_P(SimRegistryViewTest, EachViewSeesItsOwnKeys_ClassesAreShared) {
    SetText(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Both\\App", u"64");
    SetText(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Both\\App", u"32");
    SetText(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Only32\\App", u"32");
    SetText(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Only64\\App", u"64");
    SetText(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Thing.File", u"shared");
    os::HKEY key = nullptr;
    const os::LSTATUS status = reg.RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, GetParam().subKey.c_str(), 0,
                                                 0x20019 | GetParam().view, &key);
    if (GetParam().expected == u"(none)") {
        // 2 is ERROR_FILE_NOT_FOUND. No key was opened in this case, so there is none to close.
        EXPECT_EQ(status, 2);
        return;
    }
    ASSERT_EQ(status, 0);
    EXPECT_EQ(ReadDefault(key), GetParam().expected);
    reg.RegCloseKey(key);
}

// The 32-bit view of SOFTWARE\Both\App leads to SOFTWARE\Wow6432Node\Both\App and reads "32". For
// Only64 the same step finds no key under Wow6432Node, and the 64-bit one is not used instead.
// "View32Only32" is in small letters to show that case does not matter.
INSTANTIATE_TEST_SUITE_P(
    Views, SimRegistryViewTest,
    ::testing::Values(SimViewCase{"Default64Both", 0, u"SOFTWARE\\Both\\App", u"64"},
                      SimViewCase{"Explicit64Both", 0x0100, u"SOFTWARE\\Both\\App", u"64"},
                      SimViewCase{"View32Both", 0x0200, u"SOFTWARE\\Both\\App", u"32"},
                      SimViewCase{"Default64Only32", 0, u"SOFTWARE\\Only32\\App", u"(none)"},
                      SimViewCase{"View32Only32", 0x0200, u"software\\only32\\app", u"32"},
                      SimViewCase{"View32Only64", 0x0200, u"SOFTWARE\\Only64\\App", u"(none)"},
                      SimViewCase{"Default64ThroughWow6432Node", 0, u"SOFTWARE\\Wow6432Node\\Only32\\App",
                                  u"32"},
                      SimViewCase{"View32Classes", 0x0200, u"SOFTWARE\\Classes\\Thing.File", u"shared"}),
    [](const ::testing::TestParamInfo<SimViewCase>& info) { return std::string(info.param.name); });

TEST_F(StrictRegistryTest, BothViewsAtOnce_AreRefused) {
    os::HKEY key = nullptr;
    // The two view bits exclude each other, so the call fails with 87, ERROR_INVALID_PARAMETER,
    // before it matters whether the key exists.
    EXPECT_EQ(reg.RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, 0x20019 | 0x0100 | 0x0200, &key), 87);
}

// ---- the shell ----

TEST_F(StrictTest, RegisterWindowMessage_SameNumberForTheSameNameInAnyCase_InTheRegisteredRange) {
    const os::UINT first = os::windows().RegisterWindowMessageW(u"TaskbarCreated");
    EXPECT_GE(first, 0xC000u);
    EXPECT_LE(first, 0xFFFFu);
    EXPECT_EQ(os::windows().RegisterWindowMessageW(u"TASKBARCREATED"), first);
    EXPECT_NE(os::windows().RegisterWindowMessageW(u"SomethingElse"), first);
    EXPECT_EQ(os::windows().RegisterWindowMessageW(u""), 0u);
}

TEST_F(StrictTest, RestartShell_EmptiesTheTray_AndPostsTaskbarCreatedToEveryTopLevelWindow) {
    Other(u"Peer");
    os::NOTIFYICONDATAW icon{};
    icon.cbSize = os::shell().NotifyIconDataSize();
    icon.hWnd = own.m_hWnd;
    icon.uID = 1;
    ASSERT_TRUE(os::shell().Shell_NotifyIconW(os::NIM_ADD, &icon));
    // Drops what the window received while it was created and the icon was added, so the exact
    // comparison below sees the restart alone.
    own.seen.clear();

    world.RestartShell();
    // The announcement is posted, not sent, so it arrives only when the queue is run.
    world.RunUntilIdle();

    EXPECT_TRUE(world.TrayIcons().empty());
    // Asking again for the registered name gives the number the shell used, so the test needs no
    // fixed value.
    const os::UINT taskbarCreated = os::windows().RegisterWindowMessageW(u"TaskbarCreated");
    EXPECT_EQ(own.seen, std::vector<os::UINT>{taskbarCreated});
    EXPECT_EQ(received, std::vector<os::UINT>{taskbarCreated});
    EXPECT_EQ(world.timeline().OfKind("shell-restart").size(), 1u);
    EXPECT_TRUE(os::shell().Shell_NotifyIconW(os::NIM_ADD, &icon)) << "the same icon can be added again";
}

} // namespace
