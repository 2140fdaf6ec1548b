// The simulated Windows itself: every other test believes what it says about order, time and threads.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "device/driver_contract.h"
#include "platform/framework/cwnd.h"
#include "platform/sim/sim_world.h"
#include "support/findings_capture.h"

namespace {

using sim::Millis;
using sim::SimWorld;

// Drives a simulated Windows through the same ports a program would call, os::windows(),
// os::kernel(), os::devices(), os::registry() and os::input(), and compares what comes back with
// exact expected sequences. Probe windows, a hook function and a reader thread write down what
// reaches them, stamped or ordered by the virtual clock. Messages sent directly are handled at
// once, while posted ones, timers and scheduled actions take effect as a test moves the clock with
// RunFor, Sleep, GetMessageW or a timed wait. The ports exist only as long as a SimWorld does, so
// each os:: call needs a live world.
constexpr os::UINT kPing = os::WM_USER + 1;
constexpr os::UINT kEvent = os::WM_USER + 2;

// A window that writes down every message it gets, with the virtual time.
class Probe : public CWnd {
public:
    // Keeps a reference, so the world must outlive the probe. In the fixture it does: the world is
    // a member and the probe is a local of the test body.
    explicit Probe(SimWorld& world) : world_(world) {}

    struct Seen {
        Millis time;
        os::UINT message;
        os::WPARAM wParam;
        bool operator==(const Seen&) const = default;
    };
    // In the order in which handling began, so a nested message stands after the one whose handler
    // sent it.
    std::vector<Seen> seen;
    // The answer to WM_CREATE. It has to be set before Create(), because the message arrives
    // during that call.
    os::LRESULT createResult = 0;

    bool Create() {
        return CreateEx(0, AfxRegisterWndClass(), u"Probe", os::WS_POPUP, 0, 0, 1, 1, nullptr, nullptr) != 0;
    }
    // Returns copies, so the result stays valid when later messages make the list of seen messages
    // grow.
    std::vector<Seen> Of(os::UINT message) const {
        std::vector<Seen> result;
        for (const Seen& each : seen) {
            if (each.message == message) {
                result.push_back(each);
            }
        }
        return result;
    }

    os::LRESULT WindowProc(os::UINT message, os::WPARAM wParam, os::LPARAM lParam) override {
        // Written down before anything is handled. If this came after the nested send below, ping
        // 2 would be listed ahead of the ping 1 that caused it.
        seen.push_back({world_.Now(), message, wParam});
        // Answers directly instead of going on to CWnd::WindowProc, so the base class cannot
        // replace the result a test has chosen.
        if (message == os::WM_CREATE) {
            return createResult;
        }
        // Only wParam 1 sends again, and what it sends carries 2, so the nesting stops after one
        // level.
        if (message == kPing && wParam == 1) {
            // A message sent from inside a handler runs at once, before the handler goes on.
            SendMessage(kPing, 2);
            // A marker, not a message: it shows where the outer handler resumed. One posted ping 1
            // therefore leaves 1, 2, 3 in the list.
            seen.push_back({world_.Now(), kPing, 3});
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }

private:
    SimWorld& world_;
};

class SimWorldTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each starts at time 0 with no windows,
    // hooks or handles left from another.
    SimWorld world;
};

// ---- windows and messages ----

TEST_F(SimWorldTest, CreateWindow_SendsNcCreateThenCreate_AndTheWindowIsFoundByTitle) {
    Probe probe(world);
    ASSERT_TRUE(probe.Create());
    // A lower bound is enough here, as the test fixes the first two messages and leaves open
    // whether more follow.
    ASSERT_GE(probe.seen.size(), 2u);
    EXPECT_EQ(probe.seen[0].message, os::WM_NCCREATE);
    EXPECT_EQ(probe.seen[1].message, os::WM_CREATE);
    EXPECT_EQ(world.FindWindowByTitle(u"Probe"), probe.m_hWnd);
    // Looks up by class name with no title. The name is the one that AfxRegisterWndClass() without
    // arguments gave the probe.
    EXPECT_EQ(os::windows().FindWindowW(u"TovikMonFrameworkWindow", nullptr), probe.m_hWnd);
    // Compares the whole style word, so a style bit added during creation would fail the test too.
    EXPECT_EQ(os::windows().GetWindowLongW(probe.m_hWnd, os::GWL_STYLE), static_cast<os::LONG>(os::WS_POPUP));
}

TEST_F(SimWorldTest, CreateReturningMinusOne_DestroysTheWindow_AndCreationFails) {
    Probe probe(world);
    probe.createResult = -1;
    EXPECT_FALSE(probe.Create());
    // Exactly four: the two creation messages, then the two of the teardown that the -1 sets off.
    ASSERT_EQ(probe.seen.size(), 4u);
    EXPECT_EQ(probe.seen[2].message, os::WM_DESTROY);
    EXPECT_EQ(probe.seen[3].message, os::WM_NCDESTROY);
    EXPECT_EQ(world.FindWindowByTitle(u"Probe"), nullptr);
}

TEST_F(SimWorldTest, PostedMessagesComeInOrder_BeforeADueTimer_AndSentOnesAtOnce) {
    Probe probe(world);
    ASSERT_TRUE(probe.Create());
    // Due at 10, the same instant as the action below, so the order between posted messages and
    // the timer is really put to the test.
    probe.SetTimer(7, 10, nullptr);
    world.At(10, [&] {
        probe.PostMessage(kPing, 10);
        probe.PostMessage(kPing, 1);
        probe.PostMessage(kPing, 11);
    });
    // Stops at 15, before the timer's second tick at 20, so a single WM_TIMER is expected.
    world.RunFor(15);
    std::vector<std::pair<os::UINT, os::WPARAM>> order;
    for (const auto& each : probe.seen) {
        if (each.message == kPing || each.message == os::WM_TIMER) {
            order.emplace_back(each.message, each.wParam);
        }
    }
    // Ping 1 expands to 1, 2, 3 inside its own handler, and ping 11, already in the queue, has to
    // wait until that handler is done. The timer comes last although it fell due at the same time.
    const std::vector<std::pair<os::UINT, os::WPARAM>> expected = {
        {kPing, 10}, {kPing, 1}, {kPing, 2}, {kPing, 3}, {kPing, 11}, {os::WM_TIMER, 7}};
    EXPECT_EQ(order, expected);
}

TEST_F(SimWorldTest, QuitEndsThePump_AfterThePostedMessages) {
    Probe probe(world);
    ASSERT_TRUE(probe.Create());
    // The quit is asked for before the ping is posted, yet the ping must still arrive: quitting
    // takes effect once the posted messages are used up.
    os::windows().PostQuitMessage(3);
    probe.PostMessage(kPing, 5);
    world.RunFor(100);
    EXPECT_EQ(probe.Of(kPing).size(), 1u);
    EXPECT_TRUE(world.QuitPosted());
    EXPECT_EQ(world.QuitCode(), 3);
    probe.PostMessage(kPing, 6);
    world.RunFor(100);
    EXPECT_EQ(probe.Of(kPing).size(), 1u) << "nothing is dispatched once the loop has ended";
}

// ---- window-event hooks ----

struct SeenWinEvent {
    Millis time;
    os::DWORD event;
    os::HWND hwnd;
    std::size_t pingsBefore; // messages kPing the probe had handled when the hook ran
    bool operator==(const SeenWinEvent&) const = default;
};
// A hook procedure is a plain function without a context argument, so it reaches the running test
// through these globals. A test sets both pointers before a hook can run and clears them at its
// end, since they point at objects that die with the test.
SimWorld* hookWorld = nullptr;
const Probe* hookProbe = nullptr;
std::vector<SeenWinEvent> seenWinEvents;

// Takes the time from the event itself and checks it against the clock, so an event delivered
// later than its change fails here. Both global pointers must be set when it runs, as it follows
// them without a check.
void RecordWinEvent(os::HWINEVENTHOOK, os::DWORD event, os::HWND hwnd, os::LONG, os::LONG, os::DWORD,
                    os::DWORD time) {
    seenWinEvents.push_back({static_cast<Millis>(time), event, hwnd, hookProbe->Of(kPing).size()});
    EXPECT_EQ(static_cast<Millis>(time), hookWorld->Now());
}

// A foreground change reaches an out-of-context hook through the message loop, at the time of the
// change and before the messages posted with it; no change, no event; an ended hook hears nothing more,
// not even an event raised before it ended.
TEST_F(SimWorldTest, ForegroundChange_ReachesTheHookFromTheMessageLoop_BeforeWhatWasPostedWithIt) {
    hookWorld = &world;
    seenWinEvents.clear();
    Probe probe(world);
    hookProbe = &probe;
    ASSERT_TRUE(probe.Create());
    sim::StandInWindow app;
    // The window belongs to another process than the probe, so bringing it forward is a change
    // between programs.
    app.title = u"App";
    app.processId = world.AddProcess(u"app.exe");
    const os::HWND appWindow = world.AddWindow(app);
    // Lowest and highest event are the same, so the hook hears this one event code and nothing
    // else.
    const os::HWINEVENTHOOK hook =
        os::windows().SetWinEventHook(0x0003, 0x0003, nullptr, RecordWinEvent, 0, 0, 0);
    ASSERT_NE(hook, nullptr);
    EXPECT_EQ(world.WinEventHookCount(), 1u);

    // The ping is posted first on purpose. The hook must still run ahead of it, which shows as
    // zero pings handled in the first expected entry.
    world.At(40, [&] {
        probe.PostMessage(kPing, 7);
        world.SetForeground(appWindow);
        EXPECT_TRUE(seenWinEvents.empty()) << "handed over by the loop, not by the change itself";
        world.SetForeground(appWindow); // no change
    });
    world.At(60, [&] { world.SetForeground(probe.m_hWnd); });
    // An action due exactly at the end of the run is still carried out, and what it raised is
    // delivered: the change at 60 is expected below.
    world.RunFor(60);

    // Two entries for three calls at 40 and 60, because setting the same foreground window twice
    // raises one event. The second entry counts one ping, the one handled at 40 after the first
    // event.
    EXPECT_EQ(seenWinEvents,
              (std::vector<SeenWinEvent>{{40, 0x0003, appWindow, 0}, {60, 0x0003, probe.m_hWnd, 1}}));
    ASSERT_EQ(probe.Of(kPing).size(), 1u);
    EXPECT_EQ(probe.Of(kPing)[0].time, 40);

    // At() takes a time on the clock, not a delay. The clock stands at 60, so this runs 20 ms into
    // the next run, which ends at 100.
    world.At(80, [&] {
        world.SetForeground(appWindow);
        // The event raised just above is still waiting for the loop at this point. Ending the hook
        // discards it, so the count below stays at 2.
        EXPECT_TRUE(os::windows().UnhookWinEvent(hook));
    });
    world.RunFor(40);
    EXPECT_EQ(seenWinEvents.size(), 2u);
    EXPECT_EQ(world.WinEventHookCount(), 0u);
    // The handle was used up by the first call, so ending the same hook again reports failure.
    EXPECT_FALSE(os::windows().UnhookWinEvent(hook));

    // Makes the simulated system refuse new hooks, so a caller's path for a null hook can be
    // exercised.
    world.OfferWinEventHooks(false);
    EXPECT_EQ(os::windows().SetWinEventHook(0x0003, 0x0003, nullptr, RecordWinEvent, 0, 0, 0), nullptr);
    hookWorld = nullptr;
    hookProbe = nullptr;
}

// What a foreground change raises, step by step, on Windows and as wine 8.0 does: Windows reports every
// change (the foreground, then the focus); wine only a focus move between two windows of one thread,
// never a window that comes to the front from another thread's.
struct ForegroundStep {
    const char* to; // "A1" and "A2": two windows of one program's thread; "B1": another program's
    // In the order the hook must receive them, with windows given by name because their handles
    // exist only once the test has made them. An empty list demands that nothing is raised.
    std::vector<std::pair<os::DWORD, const char*>> events;
};
struct ForegroundEventsCase {
    const char* what;
    // Handed to RaiseForegroundEvents: true for the behaviour of Windows, false for that of wine.
    bool windows;
    std::vector<ForegroundStep> steps;
};
// GoogleTest finds this overload by its name and argument type, and so prints the case's name in a
// failure instead of its raw bytes.
void PrintTo(const ForegroundEventsCase& c, std::ostream* out) {
    *out << c.what;
}

class SimForegroundEvents : public SimWorldTest,
                            public ::testing::WithParamInterface<ForegroundEventsCase> {};

TEST_P(SimForegroundEvents, EachChangeRaisesWhatTheSystemRaises) {
    const ForegroundEventsCase& c = GetParam();
    hookWorld = &world;
    Probe probe(world);
    // The pings do not matter in this test, but the hook function counts them through this pointer
    // and would follow a null one.
    hookProbe = &probe;
    ASSERT_TRUE(probe.Create());
    world.RaiseForegroundEvents(c.windows);
    // Made once, outside the loop, so that A1 and A2 share a process. B1 gets its own further
    // down.
    const std::uint32_t programA = world.AddProcess(u"a.exe");
    std::map<std::string, os::HWND> windows;
    for (const char* name : {"A1", "A2", "B1"}) {
        sim::StandInWindow window;
        // Widens the name character by character from a pointer range, so each name has to be
        // exactly two characters long.
        window.title = std::u16string(name, name + 2);
        window.processId = name[0] == 'A' ? programA : world.AddProcess(u"b.exe");
        windows[name] = world.AddWindow(window);
    }
    // The range takes in both codes the cases use and everything between them, so an unexpected
    // event from that range breaks the comparison as well.
    ASSERT_NE(os::windows().SetWinEventHook(0x0003, 0x8005, nullptr, RecordWinEvent, 0, 0, 0), nullptr);
    // The steps build on one another: the foreground window left by one step is where the next
    // step starts from, and that decides what wine raises.
    for (const ForegroundStep& step : c.steps) {
        SCOPED_TRACE(step.to);
        seenWinEvents.clear();
        world.SetForeground(windows[step.to]);
        // Events reach the hook through the message loop, so without this run the list would be
        // empty for every step.
        world.RunFor(10);
        std::vector<std::pair<os::DWORD, os::HWND>> seen;
        for (const SeenWinEvent& event : seenWinEvents) {
            seen.emplace_back(event.event, event.hwnd);
        }
        std::vector<std::pair<os::DWORD, os::HWND>> expected;
        for (const auto& [event, name] : step.events) {
            expected.emplace_back(event, windows[name]);
        }
        EXPECT_EQ(seen, expected);
    }
    hookWorld = nullptr;
    hookProbe = nullptr;
}

// In the wine case A2 after A1 raises the focus event, since both belong to one thread. B1, and A1
// right after B1, raise nothing, since the front passes between threads. The last two steps show
// that moves within the thread are reported again afterwards, in both directions.
INSTANTIATE_TEST_SUITE_P(Systems, SimForegroundEvents,
                         ::testing::Values(ForegroundEventsCase{"Windows",
                                                                true,
                                                                {{"A1", {{0x0003, "A1"}, {0x8005, "A1"}}},
                                                                 {"A2", {{0x0003, "A2"}, {0x8005, "A2"}}},
                                                                 {"B1", {{0x0003, "B1"}, {0x8005, "B1"}}},
                                                                 {"A1", {{0x0003, "A1"}, {0x8005, "A1"}}}}},
                                           ForegroundEventsCase{"Wine",
                                                                false,
                                                                {{"A1", {}},
                                                                 {"A2", {{0x8005, "A2"}}},
                                                                 {"B1", {}},
                                                                 {"A1", {}},
                                                                 {"A2", {{0x8005, "A2"}}},
                                                                 {"A1", {{0x8005, "A1"}}}}}),
                         [](const ::testing::TestParamInfo<ForegroundEventsCase>& info) {
                             // Becomes the last part of the test's name, so it has to be unique
                             // and made of characters GoogleTest accepts there.
                             return std::string(info.param.what);
                         });

TEST_F(SimWorldTest, DestroyWindow_KillsItsTimers_AndForgetsItsHotKeys) {
    Probe probe(world);
    ASSERT_TRUE(probe.Create());
    // Copied beforehand, so the checks after the destruction do not depend on what m_hWnd holds by
    // then.
    const os::HWND hwnd = probe.m_hWnd;
    probe.SetTimer(1, 100, nullptr);
    ASSERT_TRUE(os::windows().RegisterHotKey(hwnd, 9, os::MOD_SHIFT, 0x1B));
    probe.DestroyWindow();
    EXPECT_FALSE(world.TimerRunning(hwnd, 1));
    EXPECT_FALSE(world.HotKeyRegistered(9));
    EXPECT_FALSE(os::windows().IsWindow(hwnd));
}

TEST_F(SimWorldTest, StandInWindow_SeesSentAndPostedMessages_AndTheyAreRecorded) {
    std::vector<os::UINT> got;
    sim::StandInWindow osd;
    osd.title = u"OSDMain";
    // One handler serves sent and posted messages alike, and its result becomes the return value
    // of SendMessageW.
    osd.handler = [&](os::UINT message, os::WPARAM, os::LPARAM) -> os::LRESULT {
        got.push_back(message);
        return 42;
    };
    const os::HWND hwnd = world.AddWindow(osd);
    EXPECT_EQ(os::windows().SendMessageW(hwnd, kPing, 1, 2), 42);
    EXPECT_TRUE(os::windows().PostMessageW(hwnd, os::WM_CLOSE, 0, 0));
    std::array<std::uint8_t, 3> payload = {1, 2, 3};
    // The structure and its three bytes are locals. That is enough, because the send returns after
    // the receiver has handled them.
    os::COPYDATASTRUCT copy{9, 3, payload.data()};
    os::windows().SendMessageW(hwnd, os::WM_COPYDATA, 0, reinterpret_cast<os::LPARAM>(&copy));
    EXPECT_EQ(got, (std::vector<os::UINT>{kPing, os::WM_CLOSE, os::WM_COPYDATA}));
    const auto effects = world.timeline().All();
    ASSERT_EQ(effects.size(), 3u);
    // The leading 0 is the virtual time, and 1025 is kPing, WM_USER (1024) plus 1.
    EXPECT_EQ(effects[0].ToString(), "0 send hwnd=" + std::to_string(reinterpret_cast<std::uintptr_t>(hwnd)) +
                                         " to=OSDMain msg=1025 wparam=1 lparam=2");
    EXPECT_EQ(effects[1].kind, "post");
    EXPECT_EQ(effects[1].Field("msg"), "16");
    // WM_COPYDATA gets a record of its own kind that holds the bytes themselves. An ordinary send
    // record would show just a pointer value that differs from run to run.
    EXPECT_EQ(effects[2].ToString(), "0 copydata to=OSDMain dwData=9 cbData=3 bytes=010203");
}

// ---- the clock and timers ----

TEST_F(SimWorldTest, Timer_FiresAtItsDueTimes_ThenRetrievalPlusElapse) {
    Probe probe(world);
    ASSERT_TRUE(probe.Create());
    probe.SetTimer(5, 100, nullptr);
    // Handling a message takes no virtual time, so each tick is retrieved when due and the next
    // falls 100 later. The run ends at 350, short of the tick at 400.
    world.RunFor(350);
    std::vector<Millis> times;
    for (const auto& each : probe.Of(os::WM_TIMER)) {
        times.push_back(each.time);
    }
    EXPECT_EQ(times, (std::vector<Millis>{100, 200, 300}));
    EXPECT_EQ(world.Now(), 350);
}

TEST_F(SimWorldTest, OverdueTimer_YieldsOneMessage_AndRestartsFromItsRetrieval) {
    Probe probe(world);
    ASSERT_TRUE(probe.Create());
    probe.SetTimer(5, 100, nullptr);
    os::kernel().Sleep(450); // no pump meanwhile: the tick is due, once
    // Four periods went by during the sleep, but one message comes out, at 450. The next is due at
    // 450 + 100 = 550, and the run ends at 570. A timer that kept its old grid would have fired at
    // 500 instead.
    world.RunFor(120);
    std::vector<Millis> times;
    for (const auto& each : probe.Of(os::WM_TIMER)) {
        times.push_back(each.time);
    }
    EXPECT_EQ(times, (std::vector<Millis>{450, 550}));
}

TEST_F(SimWorldTest, KillTimer_TrueForARunningTimer_FalseWithError87Otherwise) {
    Probe probe(world);
    ASSERT_TRUE(probe.Create());
    probe.SetTimer(5, 100, nullptr);
    EXPECT_TRUE(probe.KillTimer(5));
    EXPECT_FALSE(probe.KillTimer(5));
    // Read straight after the failed call, before another call can replace the last error.
    EXPECT_EQ(os::kernel().GetLastError(), 87u);
    // Long enough for three ticks, so an empty list shows that the timer is really gone.
    world.RunFor(300);
    EXPECT_TRUE(probe.Of(os::WM_TIMER).empty());
}

TEST_F(SimWorldTest, Sleep_RunsScheduledActionsAtTheirOwnTimes_WithoutWallTime) {
    std::vector<Millis> ranAt;
    world.At(250, [&] { ranAt.push_back(world.Now()); });
    // Scheduled after the action at 250 but due earlier: the actions must run by time, not in the
    // order they were added.
    world.At(30, [&] { ranAt.push_back(world.Now()); });
    world.At(5000, [&] { ranAt.push_back(world.Now()); });
    os::kernel().Sleep(2400);
    // The action at 5000 lies beyond the end of the sleep and must not have run.
    EXPECT_EQ(ranAt, (std::vector<Millis>{30, 250}));
    EXPECT_EQ(world.Now(), 2400);
}

TEST_F(SimWorldTest, RunUntilIdle_StopsAtTheLastScheduledAction) {
    std::vector<Millis> ranAt;
    world.At(700, [&] { ranAt.push_back(world.Now()); });
    world.RunUntilIdle();
    EXPECT_EQ(ranAt, (std::vector<Millis>{700}));
    EXPECT_EQ(world.Now(), 700);
}

TEST_F(SimWorldTest, GetMessage_AdvancesToTheNextTimer_AndEndsWhenNothingCanArrive) {
    Probe probe(world);
    ASSERT_TRUE(probe.Create());
    probe.SetTimer(5, 40, nullptr);
    os::MSG msg{};
    // Nothing is waiting at time 0, so the call itself moves the clock to 40, where the timer
    // falls due. The message is retrieved but not dispatched.
    ASSERT_EQ(os::windows().GetMessageW(&msg, nullptr, 0, 0), os::TRUE);
    EXPECT_EQ(msg.message, os::WM_TIMER);
    EXPECT_EQ(world.Now(), 40);
    // With the timer gone there is no message, timer or scheduled action left. The call below then
    // returns 0, as for a quit, instead of waiting without end.
    probe.KillTimer(5);
    EXPECT_EQ(os::windows().GetMessageW(&msg, nullptr, 0, 0), 0);
}

// ---- threads and semaphores ----

// A reader in the manner of the driver channel: one post per release of its semaphore.
struct Reader {
    // The tests fill this struct by position, semaphore first and target second, so the order of
    // the fields matters.
    os::HANDLE semaphore = nullptr;
    os::HWND target = nullptr;
    // Looked at only when the reader is awake. To end it, set this first and then release the
    // semaphore once.
    bool stop = false;

    // Static, because CreateThread takes a plain function and one pointer, through which the
    // reader itself is passed.
    static os::DWORD Run(void* self) {
        auto* reader = static_cast<Reader*>(self);
        os::WPARAM n = 0;
        while (!reader->stop) {
            os::kernel().WaitForSingleObject(reader->semaphore, os::INFINITE);
            // Tested again after the wait, so the release that ends the reader does not leave an
            // extra post behind.
            if (!reader->stop) {
                // Numbers the posts from 1, so a lost, doubled or reordered one shows up in the
                // expected list.
                os::windows().PostMessageW(reader->target, kEvent, ++n, 0);
            }
        }
        return 0;
    }
};

TEST_F(SimWorldTest, ReleasesFromAnAction_AreAllPostedBeforeThePumpGoesOn) {
    Probe probe(world);
    ASSERT_TRUE(probe.Create());
    Reader reader{os::kernel().CreateSemaphoreW(nullptr, 0, 100, nullptr), probe.m_hWnd};
    // The thread works on a local of this test, so it has to end before the test returns. The stop
    // and release at the end see to that.
    os::HANDLE thread = os::kernel().CreateThread(nullptr, 4096, &Reader::Run, &reader, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The release and a posted message at the same instant: the reader's posts come first only if
    // the world waited for the reader before it looked at the queue.
    world.At(100, [&] {
        // One call that raises the count by three: the reader must wake three times and post three
        // events, all stamped 100.
        os::kernel().ReleaseSemaphore(reader.semaphore, 3, nullptr);
        probe.PostMessage(kPing, 99);
    });
    world.RunFor(200);
    const std::vector<Probe::Seen> expected = {
        {100, kEvent, 1}, {100, kEvent, 2}, {100, kEvent, 3}, {100, kPing, 99}};
    std::vector<Probe::Seen> got;
    for (const auto& each : probe.seen) {
        if (each.message == kEvent || each.message == kPing) {
            got.push_back(each);
        }
    }
    EXPECT_EQ(got, expected);
    reader.stop = true;
    os::kernel().ReleaseSemaphore(reader.semaphore, 1, nullptr);
    // A timeout of zero is enough, because the world lets the woken reader run to its end before
    // it answers.
    EXPECT_EQ(os::kernel().WaitForSingleObject(thread, 0), os::WAIT_OBJECT_0) << "the reader ended";
    os::kernel().CloseHandle(thread);
    os::kernel().CloseHandle(reader.semaphore);
}

TEST_F(SimWorldTest, Semaphore_RefusesAReleaseBeyondItsMaximum) {
    os::HANDLE semaphore = os::kernel().CreateSemaphoreW(nullptr, 0, 2, nullptr);
    // Starts at a value no count can have, so the 0 checked below must have been written by the
    // call.
    os::LONG previous = -1;
    EXPECT_TRUE(os::kernel().ReleaseSemaphore(semaphore, 2, &previous));
    EXPECT_EQ(previous, 0);
    // The count stands at 2 of 2, so one more is refused and the count stays as it was: the two
    // waits below succeed and the third times out.
    EXPECT_FALSE(os::kernel().ReleaseSemaphore(semaphore, 1, nullptr));
    EXPECT_EQ(os::kernel().WaitForSingleObject(semaphore, 0), os::WAIT_OBJECT_0);
    EXPECT_EQ(os::kernel().WaitForSingleObject(semaphore, 0), os::WAIT_OBJECT_0);
    EXPECT_EQ(os::kernel().WaitForSingleObject(semaphore, 50), os::WAIT_TIMEOUT);
    EXPECT_EQ(world.Now(), 50) << "the user-interface thread waits in virtual time";
    EXPECT_TRUE(os::kernel().CloseHandle(semaphore));
    EXPECT_FALSE(os::kernel().CloseHandle(semaphore));
}

// Stands outside the fixture because the world has to end in the middle of the test, with checks
// still to follow.
TEST(SimWorldEnd, AThreadLeftWaiting_IsReportedThenEndedWithTheWorld) {
    // Made before the world and still there after it, so it can collect what the world reports
    // while ending.
    tovik_test::FindingsCapture capture;
    auto world = std::make_unique<SimWorld>();
    Reader reader{os::kernel().CreateSemaphoreW(nullptr, 0, 100, nullptr), nullptr};
    os::HANDLE thread = os::kernel().CreateThread(nullptr, 4096, &Reader::Run, &reader, 0, nullptr);
    // Handles announced here are not reported as left open, which leaves the waiting thread as the
    // single finding.
    world->ExpectOpenAtEnd(reader.semaphore, "the reader's semaphore, left open with it");
    world->ExpectOpenAtEnd(thread, "the reader's thread handle");
    world.reset(); // wakes and joins the waiting thread, or this test hangs
    EXPECT_EQ(os::InstalledPorts().kernel, nullptr) << "the ports go with the world";
    const std::vector<std::string> findings = capture.Findings();
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_NE(findings[0].find("is still waiting on a semaphore when the world ends"), std::string::npos)
        << findings[0];
    // The finding has to say which call made the thread, when, and from which thread, so that a
    // leak can be traced to its origin.
    EXPECT_NE(findings[0].find("CreateThread (t=0 ms, user-interface thread)"), std::string::npos)
        << findings[0];
}

// ---- named mutexes ----

TEST_F(SimWorldTest, NamedMutex_SecondCreateSeesAlreadyExists_AndTheNameGoesWithTheLastHandle) {
    const char16_t* name = u"Norvane_M7QMon_MUTEX";
    os::HANDLE first = os::kernel().CreateMutexW(nullptr, os::FALSE, name);
    // A successful create sets the last error too. It is the one thing that tells a new mutex from
    // an existing one, so it must be read before another call.
    EXPECT_EQ(os::kernel().GetLastError(), os::ERROR_SUCCESS);
    os::HANDLE second = os::kernel().CreateMutexW(nullptr, os::FALSE, name);
    EXPECT_EQ(os::kernel().GetLastError(), os::ERROR_ALREADY_EXISTS);
    EXPECT_NE(first, second);
    // Closing one of two handles keeps the name alive. It goes with the other, and the third
    // create then finds no mutex of that name.
    EXPECT_TRUE(os::kernel().CloseHandle(second));
    EXPECT_TRUE(world.MutexExists(name));
    EXPECT_TRUE(os::kernel().CloseHandle(first));
    EXPECT_FALSE(world.MutexExists(name));
    os::HANDLE third = os::kernel().CreateMutexW(nullptr, os::FALSE, name);
    EXPECT_EQ(os::kernel().GetLastError(), os::ERROR_SUCCESS);
    os::kernel().CloseHandle(third);
}

// ---- the driver ----

class SimDriverTest : public SimWorldTest {
protected:
    os::HANDLE Open() {
        return os::devices().CreateFileW(driver::kDevicePath, os::GENERIC_READ | os::GENERIC_WRITE,
                                         os::FILE_SHARE_READ, nullptr, os::OPEN_EXISTING, 0, nullptr);
    }
    // An empty input is passed as a null pointer with size 0. The output buffer holds four bytes,
    // so outSize must not exceed 4, and 0 passes no buffer at all.
    os::BOOL Control(os::HANDLE device, os::DWORD code, std::vector<std::uint8_t> input,
                     os::DWORD outSize = 0) {
        std::uint8_t out[4] = {};
        os::DWORD returned = 0;
        return os::devices().DeviceIoControl(device, code, input.empty() ? nullptr : input.data(),
                                             static_cast<os::DWORD>(input.size()), outSize ? out : nullptr,
                                             outSize, &returned, nullptr);
    }
    // Gives the handle as the four bytes the driver expects, in the machine's byte order. Bits
    // above the lower 32 are dropped, so it suits handle values that fit in them.
    static std::vector<std::uint8_t> HandleBytes(os::HANDLE handle) {
        const auto value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
        std::vector<std::uint8_t> bytes(4);
        std::memcpy(bytes.data(), &value, 4);
        return bytes;
    }
};

TEST_F(SimDriverTest, ControlCodes_CheckTheirInputSizes) {
    os::HANDLE device = Open();
    ASSERT_NE(device, os::INVALID_HANDLE_VALUE);
    struct Case {
        os::DWORD code;
        std::size_t goodSize;
        std::size_t badSize;
        os::DWORD outSize;
    };
    // Each wrong size lies close to the right one, and the two codes without input are given a few
    // bytes, so a driver that ignored the size would be caught.
    const Case cases[] = {
        {driver::IOCTL_SET_PARAMETERS, 52, 48, 0},
        {driver::IOCTL_SET_KEY_MAP, 8204, 8200, 0},
        {driver::IOCTL_START, 0, 4, 0},
        {driver::IOCTL_STOP, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_TRUE(Control(device, c.code, std::vector<std::uint8_t>(c.goodSize, 0), c.outSize));
        EXPECT_FALSE(Control(device, c.code, std::vector<std::uint8_t>(c.badSize, 0), c.outSize));
        EXPECT_EQ(os::kernel().GetLastError(), os::ERROR_INVALID_PARAMETER);
    }
    // The refused call came after the accepted one, so these sizes also show that refused input
    // does not replace what was stored.
    EXPECT_EQ(world.driver().LastParameters().size(), 52u);
    EXPECT_EQ(world.driver().LastKeyMap().size(), 8204u);
    // Counts the refused call along with the accepted one. In the same way the timeline holds 4
    // codes times 2 calls, 8 records.
    EXPECT_EQ(world.driver().ControlCount(driver::IOCTL_SET_KEY_MAP), 2);
    EXPECT_EQ(world.timeline().OfKind("ioctl").size(), 8u)
        << "every call that reaches the driver is recorded";
    os::kernel().CloseHandle(device);
}

TEST_F(SimDriverTest, EventSemaphore_MustBeASemaphoreHandle) {
    os::HANDLE device = Open();
    // A valid handle of the wrong kind, so the refusal must come from checking the kind of object
    // and not merely whether the handle exists.
    os::HANDLE mutex = os::kernel().CreateMutexW(nullptr, os::FALSE, nullptr);
    EXPECT_FALSE(Control(device, driver::IOCTL_SET_EVENT_SEMAPHORE, HandleBytes(mutex)));
    EXPECT_FALSE(world.driver().InjectEvent(0x10)) << "no semaphore, no event";
    os::HANDLE semaphore = os::kernel().CreateSemaphoreW(nullptr, 0, 100, nullptr);
    EXPECT_TRUE(Control(device, driver::IOCTL_SET_EVENT_SEMAPHORE, HandleBytes(semaphore)));
    EXPECT_TRUE(world.driver().InjectEvent(0x10));
    // The injected event released the semaphore once, which a wait of zero time can take.
    EXPECT_EQ(os::kernel().WaitForSingleObject(semaphore, 0), os::WAIT_OBJECT_0);
    std::uint32_t code = 0;
    os::DWORD returned = 0;
    // One variable serves as input and output, so the value read back overwrites the 0 that was
    // passed in.
    EXPECT_TRUE(os::devices().DeviceIoControl(device, driver::IOCTL_READ_EVENT, &code, 4, &code, 4, &returned,
                                              nullptr));
    EXPECT_EQ(code, 0x10u);
    EXPECT_FALSE(os::devices().DeviceIoControl(device, driver::IOCTL_READ_EVENT, &code, 4, &code, 4,
                                               &returned, nullptr))
        << "nothing left to read";
    os::kernel().CloseHandle(device);
    os::kernel().CloseHandle(semaphore);
    os::kernel().CloseHandle(mutex);
}

TEST_F(SimDriverTest, InjectEvent_RefusesTheEventThatWouldPassTheSemaphoreMaximum) {
    os::HANDLE device = Open();
    os::HANDLE semaphore = os::kernel().CreateSemaphoreW(nullptr, 0, driver::kSemaphoreMaximumCount, nullptr);
    ASSERT_TRUE(Control(device, driver::IOCTL_SET_EVENT_SEMAPHORE, HandleBytes(semaphore)));
    // Fills the semaphore to its maximum without a single wait. The 100 here and below has to
    // match driver::kSemaphoreMaximumCount.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(world.driver().InjectEvent(0x10 + static_cast<std::uint32_t>(i % 16)));
    }
    EXPECT_FALSE(world.driver().InjectEvent(0x20));
    // The refused event was not queued either, so the events and the semaphore count stay in step.
    EXPECT_EQ(world.driver().PendingEvents(), 100u);
    // Takes one from the semaphore but reads no event from the driver, so the room for the next
    // event is measured by the semaphore's count and not by the length of the queue.
    EXPECT_EQ(os::kernel().WaitForSingleObject(semaphore, 0), os::WAIT_OBJECT_0);
    EXPECT_TRUE(world.driver().InjectEvent(0x20)) << "room again after one wake-up";
    os::kernel().CloseHandle(device);
    os::kernel().CloseHandle(semaphore);
}

TEST_F(SimDriverTest, Unloaded_RefusesTheOpen_AndUnloadingKillsOpenHandles) {
    world.driver().SetLoaded(false);
    EXPECT_EQ(Open(), os::INVALID_HANDLE_VALUE);
    EXPECT_EQ(os::kernel().GetLastError(), os::ERROR_FILE_NOT_FOUND);
    world.driver().SetLoaded(true);
    os::HANDLE device =
        os::devices().CreateFileW(u"\\\\.\\QUARVEXO", 0, 0, nullptr, os::OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, os::INVALID_HANDLE_VALUE) << "the device name is not case-sensitive";
    EXPECT_TRUE(world.driver().IsOpen());
    world.driver().SetLoaded(false);
    // The handle no longer reaches the driver, but it still belongs to the caller and has to be
    // closed, which succeeds below.
    EXPECT_FALSE(Control(device, driver::IOCTL_START, {}));
    EXPECT_TRUE(os::kernel().CloseHandle(device));
    const auto ops = world.timeline().OfKind("device");
    // Exactly three: loading, unloading and the failed control call add no record of this kind.
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0].Field("op"), "open-refused");
    EXPECT_EQ(ops[1].Field("op"), "open");
    EXPECT_EQ(ops[2].Field("op"), "close");
}

// ---- the registry ----

class SimRegistryTest : public SimWorldTest {
protected:
    // Can be set up here because the world in the base class is built before the members of a
    // derived class, so the registry port is already installed.
    os::RegistryPort& reg = os::registry();
};

TEST_F(SimRegistryTest, QueryValue_TooSmallBuffer_GivesMoreDataAndTheSize_AndLeavesTheBuffer) {
    world.registry().SetValue(u"HKEY_CURRENT_USER\\Software\\T", u"V", os::REG_BINARY, {1, 2, 3, 4, 5});
    os::HKEY key = nullptr;
    // Written with a small t where the key was stored with a capital one: key names are matched
    // without regard to case.
    ASSERT_EQ(reg.RegOpenKeyExW(os::HKEY_CURRENT_USER, u"Software\\t", 0, os::KEY_READ, &key),
              os::ERROR_SUCCESS);
    std::array<os::BYTE, 4> buffer = {9, 9, 9, 9};
    // Goes in as the room in the buffer and comes out as the size of the value, here 4 in and 5
    // out. It has to be set again before each query.
    os::DWORD size = 4;
    os::DWORD type = 0;
    EXPECT_EQ(reg.RegQueryValueExW(key, u"V", nullptr, &type, buffer.data(), &size), os::ERROR_MORE_DATA);
    EXPECT_EQ(size, 5u);
    // No partial copy: the four bytes that would have fitted are not written.
    EXPECT_EQ(buffer, (std::array<os::BYTE, 4>{9, 9, 9, 9}));
    size = 0;
    // Without a buffer the call is a question about the size, so it succeeds even though the size
    // passed in is 0.
    EXPECT_EQ(reg.RegQueryValueExW(key, u"V", nullptr, nullptr, nullptr, &size), os::ERROR_SUCCESS);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(reg.RegQueryValueExW(key, u"Missing", nullptr, nullptr, nullptr, &size),
              os::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(reg.RegCloseKey(key), os::ERROR_SUCCESS);
    EXPECT_EQ(reg.RegCloseKey(key), os::ERROR_INVALID_HANDLE);
}

TEST_F(SimRegistryTest, MissingAndUnopenableKeys) {
    os::HKEY key = nullptr;
    EXPECT_EQ(reg.RegOpenKeyExW(os::HKEY_CURRENT_USER, u"Software\\Nope", 0, os::KEY_READ, &key),
              os::ERROR_FILE_NOT_FOUND);
    // The lock also covers what lies below: creating Locked\Inner is denied just as opening Locked
    // itself is.
    world.registry().MakeUnopenable(u"HKEY_CURRENT_USER\\Software\\Locked");
    EXPECT_EQ(reg.RegCreateKeyExW(os::HKEY_CURRENT_USER, u"Software\\Locked\\Inner", 0, nullptr, 0,
                                  os::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              os::ERROR_ACCESS_DENIED);
    EXPECT_EQ(reg.RegOpenKeyExW(os::HKEY_CURRENT_USER, u"Software\\Locked", 0, os::KEY_READ, &key),
              os::ERROR_ACCESS_DENIED);
    os::DWORD disposition = 0;
    ASSERT_EQ(reg.RegCreateKeyExW(os::HKEY_CURRENT_USER, u"Software\\A\\B", 0, nullptr, 0, os::KEY_ALL_ACCESS,
                                  nullptr, &key, &disposition),
              os::ERROR_SUCCESS);
    EXPECT_EQ(disposition, os::REG_CREATED_NEW_KEY);
    // Counts A and B alone, so the denied create above left no record of a new key.
    EXPECT_EQ(world.timeline().OfKind("reg-key").size(), 2u) << "both missing levels are created";
    const os::BYTE big = 0;
    // One byte stands behind the pointer while the call claims 1 MiB, so the refusal has to come
    // from the size, before the data is read.
    EXPECT_NE(reg.RegSetValueExW(key, u"Big", 0, os::REG_BINARY, &big, 1024 * 1024), os::ERROR_SUCCESS);
    reg.RegCloseKey(key);
}

TEST_F(SimRegistryTest, RegText_ImportsEveryValueKind_AndExportsTheSameText) {
    // The export is compared with this text character by character, so it must already be in the
    // form the export writes: the order of values, lowercase hex digits, line breaks and the point
    // where a long value wraps. The empty key Sub has to survive the round trip too.
    const std::u16string text =
        u"Windows Registry Editor Version 5.00\r\n"
        u"\r\n"
        u"[HKEY_CURRENT_USER\\Software\\Norvane]\r\n"
        u"@=\"default\"\r\n"
        u"\"Name\"=\"C:\\\\Program Files\\\\\\\"x\\\"\"\r\n"
        u"\"Count\"=dword:0000002a\r\n"
        u"\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\r\n"
        u"  16,17,18,19\r\n"
        u"\"Expand\"=hex(2):25,00,00,00\r\n"
        u"\r\n"
        u"[HKEY_CURRENT_USER\\Software\\Norvane\\Sub]\r\n"
        u"\r\n";
    std::string error;
    ASSERT_TRUE(world.registry().ImportRegText(text, &error)) << error;
    os::DWORD type = 0;
    std::vector<std::uint8_t> data;
    ASSERT_TRUE(world.registry().GetValue(u"HKEY_CURRENT_USER\\Software\\Norvane", u"Count", &type, &data));
    EXPECT_EQ(type, os::REG_DWORD);
    // A dword is stored with its lowest byte first, so 0000002a becomes 2a 00 00 00.
    EXPECT_EQ(data, (std::vector<std::uint8_t>{0x2a, 0, 0, 0}));
    // The short root name HKCU must lead to the same key as the long one used for the import.
    ASSERT_TRUE(world.registry().GetValue(u"HKCU\\Software\\Norvane", u"Blob", &type, &data));
    // 22 bytes before the backslash and 4 on the continued line, which shows that the two lines
    // were joined.
    EXPECT_EQ(data.size(), 26u);
    EXPECT_EQ(world.registry().ExportRegText(u"HKEY_CURRENT_USER\\Software\\Norvane"), text);

    // A minus sign before the key name deletes the key with everything below it, so the check
    // looks at the subkey.
    ASSERT_TRUE(world.registry().ImportRegText(
        u"Windows Registry Editor Version 5.00\r\n\r\n[-HKEY_CURRENT_USER\\Software\\Norvane]\r\n", &error));
    EXPECT_FALSE(world.registry().KeyExists(u"HKEY_CURRENT_USER\\Software\\Norvane\\Sub"));
    // A first line other than the expected header makes the whole import fail.
    EXPECT_FALSE(world.registry().ImportRegText(u"REGEDIT5\r\n", &error));
}

// ---- the keyboard layout ----

TEST_F(SimWorldTest, MapVirtualKey_GivesTheUsLayoutScanCodes) {
    // Letters and digits stand for themselves as virtual keys. Different keys may share a scan
    // code, as 0x28 and 0x62 both give 0x50, so the mapping cannot simply be reversed. The last
    // two entries have no scan code and give 0.
    const std::pair<os::UINT, os::UINT> cases[] = {
        {'A', 0x1E},  {'Z', 0x2C},  {'1', 0x02},  {'0', 0x0B},  {0x10, 0x2A}, {0xA1, 0x36}, {0xA3, 0x1D},
        {0x12, 0x38}, {0x1B, 0x01}, {0x09, 0x0F}, {0x25, 0x4B}, {0x28, 0x50}, {0x70, 0x3B}, {0x7B, 0x58},
        {0x87, 0x76}, {0x20, 0x39}, {0x0D, 0x1C}, {0x62, 0x50}, {0xBE, 0x34}, {0xFF, 0x00}, {0x01, 0x00},
    };
    for (const auto& [vk, scan] : cases) {
        EXPECT_EQ(os::input().MapVirtualKeyW(vk, os::MAPVK_VK_TO_VSC), scan) << "vk " << vk;
    }
}

} // namespace
