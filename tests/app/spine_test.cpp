// The monitor's spine: single instance, the configuration program's announcement, message 1196, the
// version classes, session changes, the order of shutdown and a clean restart.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/monitor_app.h"
#include "device/driver_contract.h"
#include "support/monitor_world.h"

namespace {

using tovik_test::MonitorWorld;
using tovik_test::MonitorWorldOptions;

// The configuration program's messages, as it numbers them: its announcement and the monitor's reply.
constexpr os::UINT kConfigHello = 1538;
constexpr os::UINT kConfigStatus = 1539;

// A window of another program that records what it receives and whether a reply arrived while the
// sender was still inside its SendMessage.
// The record is shared with the world, which outlives the test's locals and still delivers the
// WM_CLOSE of shutdown.
struct RecordingWindow {
    struct Received {
        os::UINT message;
        os::WPARAM wParam;
        os::LPARAM lParam;
    };
    // Members are initialised in the order they are declared, so log must stay above received,
    // which binds to the vector that log has just created.
    std::shared_ptr<std::vector<Received>> log = std::make_shared<std::vector<Received>>();
    const std::vector<Received>& received = *log;
    os::HWND hwnd = nullptr;

    os::HWND Add(sim::SimWorld& world, const std::u16string& title) {
        sim::StandInWindow window;
        window.title = title;
        // The handler captures a copy of the shared pointer and not this, so it can still write to
        // the record after the RecordingWindow is gone. It returns 0 for every message and does
        // nothing else, so a WM_CLOSE is counted but does not make the window disappear.
        window.handler = [log = log](os::UINT message, os::WPARAM wParam, os::LPARAM lParam) -> os::LRESULT {
            log->push_back({message, wParam, lParam});
            return 0;
        };
        // The handle is kept because the tests pass it as the wParam of the announcement and
        // compare it with ConfigWindow.
        hwnd = world.AddWindow(window);
        return hwnd;
    }
    int Count(os::UINT message) const {
        int count = 0;
        for (const Received& r : received) {
            count += r.message == message ? 1 : 0;
        }
        return count;
    }
};

// The status -1 as it arrives in the unsigned wParam. It is widened to pointer size before it
// turns unsigned, so a 64-bit build expects all 64 bits set and not 0x00000000FFFFFFFF.
constexpr os::WPARAM kStatusMinusOne = static_cast<os::WPARAM>(static_cast<std::intptr_t>(-1));

TEST(MonitorSpine, ASecondInstanceEndsAtOnceAndLeavesOneWindow) {
    MonitorWorld monitor;
    const os::HWND first = monitor.MonitorHwnd();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(monitor.App().HoldsMutex());

    // The second application gets the same SystemState and the same simulated Windows as the
    // first, so it meets the mutex that the first one holds. InitInstance must give up before it
    // creates a window or a tray icon, which the checks below count.
    auto second = std::make_unique<CZ3MonApp>(monitor.State());
    EXPECT_EQ(second->InitInstance(), os::FALSE);
    EXPECT_EQ(second->MonitorWindow(), nullptr);
    EXPECT_FALSE(second->HoldsMutex());
    EXPECT_EQ(monitor.World().FindWindowByTitle(u"NorvanePresselM7QMon"), first);
    EXPECT_EQ(monitor.World().TrayIcons().size(), 1u);
    // The refused instance goes through its exit as well. It never held the mutex, so this call
    // must leave the first instance's hold on it alone.
    second->ExitInstance();
    EXPECT_TRUE(monitor.World().MutexExists(u"Norvane_M7QMon_MUTEX")) << "the first instance still holds it";
}

// The announcement carries the sender's window in wParam. The monitor stores it in ConfigWindow
// and answers from inside its handler, so the recorded reply is there when SendMessageW returns. A
// wParam of 0 takes the announcement back.
TEST(MonitorSpine, AnnouncementIsAnsweredBeforeTheSendReturnsAndZeroClearsWithoutReply) {
    MonitorWorld monitor;
    RecordingWindow config;
    config.Add(monitor.World(), u"Configuration");

    const os::LRESULT result = os::windows().SendMessageW(monitor.MonitorHwnd(), kConfigHello,
                                                          reinterpret_cast<os::WPARAM>(config.hwnd), 0);
    // Checked right after the send: a posted reply would not be here yet.
    ASSERT_EQ(config.received.size(), 1u);
    EXPECT_EQ(config.received[0].message, kConfigStatus);
    EXPECT_EQ(config.received[0].wParam, kStatusMinusOne);
    EXPECT_EQ(config.received[0].lParam, 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(monitor.Monitor().ConfigWindow, config.hwnd);

    EXPECT_EQ(os::windows().SendMessageW(monitor.MonitorHwnd(), kConfigHello, 0, 0), 0);
    // Running the queue dry gives a wrongly posted second reply the chance to arrive, so the
    // unchanged count of 1 below covers posted messages as well as sent ones.
    monitor.World().RunUntilIdle();
    EXPECT_EQ(monitor.Monitor().ConfigWindow, nullptr);
    EXPECT_EQ(config.received.size(), 1u);
}

// Only one configuration window is remembered at a time, and the latest announcement wins. The
// window that is replaced gets no further message: its count stays at the one reply to its own
// announcement.
TEST(MonitorSpine, ASecondAnnouncementReplacesTheFirstAndEachGetsOneReply) {
    MonitorWorld monitor;
    RecordingWindow first;
    RecordingWindow second;
    first.Add(monitor.World(), u"First");
    second.Add(monitor.World(), u"Second");

    os::windows().SendMessageW(monitor.MonitorHwnd(), kConfigHello, reinterpret_cast<os::WPARAM>(first.hwnd),
                               0);
    os::windows().SendMessageW(monitor.MonitorHwnd(), kConfigHello, reinterpret_cast<os::WPARAM>(second.hwnd),
                               0);
    // The counts are taken after the queue is empty, so that a duplicate reply that was posted
    // would be seen.
    monitor.World().RunUntilIdle();
    for (const RecordingWindow* window : {&first, &second}) {
        ASSERT_EQ(window->received.size(), 1u);
        EXPECT_EQ(window->received[0].message, kConfigStatus);
        EXPECT_EQ(window->received[0].wParam, kStatusMinusOne);
    }
    EXPECT_EQ(monitor.Monitor().ConfigWindow, second.hwnd);
}

TEST(MonitorSpine, Message1196ReturnsZeroAndChangesNothing) {
    MonitorWorld monitor;
    RecordingWindow config;
    config.Add(monitor.World(), u"Configuration");
    // The window is set directly instead of being announced, because an announcement would put a
    // reply into config.received, which has to be empty at the end.
    monitor.Monitor().ConfigWindow = config.hwnd;
    // Starting the monitor leaves effects on the timeline. They are cleared here so that whatever
    // is found there later was caused by the message.
    monitor.World().timeline().Clear();

    // Both parameters are non-zero and differ from the stored values, so a handler that saved
    // either of them would show up in ConfigWindow or ConfigStatus.
    EXPECT_EQ(os::windows().SendMessageW(monitor.MonitorHwnd(), 1196, 7, 9), 0);
    monitor.World().RunUntilIdle();
    EXPECT_EQ(monitor.Monitor().ConfigWindow, config.hwnd);
    EXPECT_EQ(monitor.Monitor().ConfigStatus, -1);
    EXPECT_TRUE(config.received.empty());
    EXPECT_TRUE(monitor.World().timeline().All().empty());
}

// One Windows version as the system reports it, with the class number that OsGeneration must
// return for it. Class 0 stands for a combination that fits none of the others.
struct VersionCase {
    os::DWORD platform;
    os::DWORD major;
    os::DWORD minor;
    int generation;
};

// The rows sit on the edges between classes: on the older platform minor 89 is class 1 and minor
// 90 is class 2. The class does not simply rise with the version number: NT 6.2 is class 7, while
// NT 7.1 shares class 6 with 6.1. A single greater-or-equal chain over major and minor would
// therefore fail here.
TEST(MonitorSpine, OsGenerationClassifiesEveryVersion) {
    sim::SimWorld world;
    const VersionCase cases[] = {
        {os::VER_PLATFORM_WIN32_WINDOWS, 4, 0, 1},  {os::VER_PLATFORM_WIN32_WINDOWS, 4, 10, 1},
        {os::VER_PLATFORM_WIN32_WINDOWS, 4, 89, 1}, {os::VER_PLATFORM_WIN32_WINDOWS, 4, 90, 2},
        {os::VER_PLATFORM_WIN32_WINDOWS, 5, 0, 0},  {os::VER_PLATFORM_WIN32_NT, 4, 0, 0},
        {os::VER_PLATFORM_WIN32_NT, 5, 0, 3},       {os::VER_PLATFORM_WIN32_NT, 5, 1, 4},
        {os::VER_PLATFORM_WIN32_NT, 5, 2, 4},       {os::VER_PLATFORM_WIN32_NT, 6, 0, 5},
        {os::VER_PLATFORM_WIN32_NT, 6, 1, 6},       {os::VER_PLATFORM_WIN32_NT, 7, 1, 6},
        {os::VER_PLATFORM_WIN32_NT, 6, 2, 7},       {os::VER_PLATFORM_WIN32_NT, 6, 3, 7},
        {os::VER_PLATFORM_WIN32_NT, 10, 0, 7},      {0, 6, 1, 0},
    };
    for (const VersionCase& c : cases) {
        // The version changes within one world and OsGeneration is asked again each time, so a
        // result remembered from the first row would fail on a later one.
        world.SetVersion(c.platform, c.major, c.minor);
        EXPECT_EQ(OsGeneration(), c.generation) << c.platform << ":" << c.major << "." << c.minor;
    }
}

// Session events by version class: which close the device, which reopen it, and whether the device
// change between them may reopen it.
TEST(MonitorSpine, LockAndUnlockCloseAndReopenFromClassFiveAndADeviceChangeBetweenKeepsItClosed) {
    MonitorWorld monitor; // Windows 10
    // Baseline from before the lock: the final comparison then proves that neither the closing nor
    // the reopening sent the key map.
    const int keyMaps = monitor.Driver().ControlCount(driver::IOCTL_SET_KEY_MAP);
    monitor.World().SessionChange(os::WTS_SESSION_LOCK);
    monitor.World().RunUntilIdle();
    EXPECT_FALSE(monitor.Driver().IsOpen());
    EXPECT_TRUE(monitor.State().Driver.IsSuspended());

    // A device change normally may open the device, but while the session is locked the suspended
    // state has to win, so the device must still be closed afterwards.
    monitor.World().BroadcastDeviceChange();
    monitor.World().RunUntilIdle();
    EXPECT_FALSE(monitor.Driver().IsOpen());

    // This baseline is taken after the close, so parameters sent while closing are not counted and
    // only the reopening is measured.
    const int parameters = monitor.Driver().ControlCount(driver::IOCTL_SET_PARAMETERS);
    monitor.World().SessionChange(os::WTS_SESSION_UNLOCK);
    monitor.World().RunUntilIdle();
    EXPECT_TRUE(monitor.Driver().IsOpen());
    EXPECT_FALSE(monitor.State().Driver.IsSuspended());
    // Reopening sends neither the parameters nor the key map.
    EXPECT_EQ(monitor.Driver().ControlCount(driver::IOCTL_SET_PARAMETERS), parameters);
    EXPECT_EQ(monitor.Driver().ControlCount(driver::IOCTL_SET_KEY_MAP), keyMaps);
    // An open handle alone does not show that input works again, so an event is injected into the
    // reopened device as well.
    EXPECT_TRUE(monitor.Inject(0x4242));
}

TEST(MonitorSpine, ConsoleDisconnectSuspendsFromClassFive) {
    MonitorWorld monitor(MonitorWorldOptions{.major = 6, .minor = 0});
    // Version 6.0 is class 5, the lowest class in which a session event suspends the device as
    // well as closing it.
    monitor.World().SessionChange(os::WTS_CONSOLE_DISCONNECT);
    monitor.World().RunUntilIdle();
    EXPECT_FALSE(monitor.Driver().IsOpen());
    EXPECT_TRUE(monitor.State().Driver.IsSuspended());
    monitor.World().SessionChange(os::WTS_CONSOLE_CONNECT);
    monitor.World().RunUntilIdle();
    EXPECT_TRUE(monitor.Driver().IsOpen());
}

TEST(MonitorSpine, OnClassFourOnlyTheConsoleEventsCountAndNothingIsSuspended) {
    // Version 5.1 is class 4. Lock and unlock leave the device open here. A console disconnect
    // closes it without setting the suspended state, unlike in class 5.
    MonitorWorld monitor(MonitorWorldOptions{.major = 5, .minor = 1});
    monitor.World().SessionChange(os::WTS_SESSION_LOCK);
    monitor.World().RunUntilIdle();
    EXPECT_TRUE(monitor.Driver().IsOpen());
    monitor.World().SessionChange(os::WTS_SESSION_UNLOCK);
    monitor.World().RunUntilIdle();
    EXPECT_TRUE(monitor.Driver().IsOpen());

    monitor.World().SessionChange(os::WTS_CONSOLE_DISCONNECT);
    monitor.World().RunUntilIdle();
    EXPECT_FALSE(monitor.Driver().IsOpen());
    EXPECT_FALSE(monitor.State().Driver.IsSuspended());

    monitor.World().SessionChange(os::WTS_CONSOLE_CONNECT);
    monitor.World().RunUntilIdle();
    EXPECT_TRUE(monitor.Driver().IsOpen());
}

// The MAIN/NAME text is the title by which the monitor looks for the configuration program's
// window at shutdown. It has to match the title of the third window in the shutdown test.
constexpr char kStrings[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<Strings><MAIN><NAME>Pravuleno Settings</NAME></MAIN></Strings>\n";

// One short word per effect that shutdown causes, in timeline order.
std::vector<std::string> ShutdownEffects(sim::SimWorld& world) {
    std::vector<std::string> effects;
    for (const sim::Effect& effect : world.timeline().All()) {
        // Message numbers are stored on the timeline as decimal text, so WM_CLOSE is turned into
        // text for the comparison. Other posted messages are left out of the list.
        if (effect.kind == "post" && effect.Field("msg") == std::to_string(os::WM_CLOSE)) {
            effects.push_back("close " + effect.Field("to"));
        } else if (effect.kind == "ioctl") {
            // The control code is stored as hexadecimal text, hence base 16. A code that is
            // neither of the two expected ones is kept as "ioctl" with its number, so an
            // unexpected driver call breaks the comparison instead of vanishing.
            const auto code = std::stoul(effect.Field("code"), nullptr, 16);
            effects.push_back(code == driver::IOCTL_SET_PARAMETERS ? "parameters"
                              : code == driver::IOCTL_STOP         ? "stop"
                                                                   : "ioctl " + effect.Field("code"));
        } else if (effect.kind == "device" || effect.kind == "session" || effect.kind == "tray") {
            effects.push_back(effect.kind + " " + effect.Field("op"));
        }
    }
    return effects;
}

// The three windows are found in three ways: by the announced handle, by the fixed title OSDMain
// and by the title in the strings file. The expected list fixes the order, with the parameters and
// the stop sent while the device is still open.
TEST(MonitorSpine, ShutdownClosesTheOtherProgramsThenTheDeviceThenSessionAndTray) {
    MonitorWorld monitor;
    monitor.WriteStringsFile(kStrings);
    RecordingWindow announced;
    RecordingWindow osd;
    RecordingWindow titled;
    announced.Add(monitor.World(), u"Announced");
    osd.Add(monitor.World(), u"OSDMain");
    titled.Add(monitor.World(), u"Pravuleno Settings");
    os::windows().SendMessageW(monitor.MonitorHwnd(), kConfigHello,
                               reinterpret_cast<os::WPARAM>(announced.hwnd), 0);
    monitor.World().RunUntilIdle();
    // Removes what starting and announcing recorded, so the list holds the effects of Stop alone.
    monitor.World().timeline().Clear();

    monitor.Stop();

    EXPECT_EQ(ShutdownEffects(monitor.World()),
              (std::vector<std::string>{"close Announced", "close OSDMain", "close Pravuleno Settings",
                                        "parameters", "stop", "device close", "session unregister",
                                        "tray delete"}));
    // Each window gets exactly one WM_CLOSE, so no window is reached by two of the three ways.
    for (const RecordingWindow* window : {&announced, &osd, &titled}) {
        EXPECT_EQ(window->Count(os::WM_CLOSE), 1);
    }
    EXPECT_EQ(monitor.World().FindWindowByTitle(u"UniversalMouseDriver"), nullptr);
}

TEST(MonitorSpine, WmCloseEndsTheLoopAndExitReleasesTheMutexForANewInstance) {
    MonitorWorld monitor;
    // Posting the close lets the monitor's own loop carry out the shutdown. The window and the
    // device must be gone before ExitInstance has run.
    os::windows().PostMessageW(monitor.MonitorHwnd(), os::WM_CLOSE, 0, 0);
    monitor.World().RunUntilIdle();
    EXPECT_TRUE(monitor.World().QuitPosted());
    EXPECT_EQ(monitor.World().FindWindowByTitle(u"NorvanePresselM7QMon"), nullptr);
    EXPECT_FALSE(monitor.Driver().IsOpen());

    monitor.Stop(); // ExitInstance
    EXPECT_FALSE(monitor.App().HoldsMutex());
    EXPECT_FALSE(monitor.World().MutexExists(u"Norvane_M7QMon_MUTEX"));

    // A new process (new state, new application object) starts straight away.
    app::SystemState& next = monitor.AdoptState();
    // The restarted application is a local object that MonitorWorld does not run, so the test has
    // to end it itself below: first the window, then ExitInstance, after which the mutex must be
    // gone again.
    CZ3MonApp restarted(next);
    EXPECT_EQ(restarted.InitInstance(), os::TRUE);
    EXPECT_NE(monitor.World().FindWindowByTitle(u"NorvanePresselM7QMon"), nullptr);
    EXPECT_TRUE(monitor.Driver().IsOpen());
    os::windows().DestroyWindow(restarted.MonitorWindow()->GetSafeHwnd());
    restarted.ExitInstance();
    EXPECT_FALSE(monitor.World().MutexExists(u"Norvane_M7QMon_MUTEX"));
}

} // namespace
