// The framework's window object: a handler that sends a message to its own window and then asks for the
// default handling must get the default handling of its own message, not of the nested one; a timer is
// killed through the system only while the object has one running under that identifier.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "platform/framework/cwnd.h"
#include "platform/sim/sim_world.h"

namespace {

constexpr os::UINT kOuter = 0x0400 + 10; // WM_USER + 10
constexpr os::UINT kInner = 0x0400 + 11;

class Nesting : public CWnd {
public:
    struct Defaulted {
        os::UINT message;
        os::WPARAM wParam;
        os::LPARAM lParam;
        bool operator==(const Defaulted&) const = default;
    };
    std::vector<Defaulted> defaulted;

    bool Create() {
        return CreateEx(0, AfxRegisterWndClass(), u"Nesting", 0x80000000u, 0, 0, 1, 1, nullptr, nullptr) != 0;
    }
    os::LRESULT WindowProc(os::UINT message, os::WPARAM wParam, os::LPARAM lParam) override {
        if (message == kOuter) {
            SendMessage(kInner, 2, 20);
            return Default();
        }
        if (message == kInner) {
            return Default();
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
    os::LRESULT DefWindowProc(os::UINT message, os::WPARAM wParam, os::LPARAM lParam) override {
        if (message == kOuter || message == kInner) {
            defaulted.push_back({message, wParam, lParam});
        }
        return CWnd::DefWindowProc(message, wParam, lParam);
    }
};

TEST(CWndDispatch, DefaultAfterANestedSend_HandlesTheOuterMessage) {
    sim::SimWorld world;
    Nesting window;
    ASSERT_TRUE(window.Create());

    window.SendMessage(kOuter, 1, 10);

    EXPECT_EQ(window.defaulted, (std::vector<Nesting::Defaulted>{{kInner, 2, 20}, {kOuter, 1, 10}}));
}

// ---- timers ----

class Plain : public CWnd {
public:
    bool Create() {
        return CreateEx(0, AfxRegisterWndClass(), u"Plain", 0x80000000u, 0, 0, 1, 1, nullptr, nullptr) != 0;
    }
};

// One step on the window: set a timer, kill one (with the result and the last error it must give), or
// destroy the window and create it again.
struct TimerStep {
    enum Op { Set, Kill, Recreate } op;
    os::UINT_PTR id = 0;
    os::BOOL killed = 0;
};

struct TimerCase {
    const char* name;
    std::vector<TimerStep> steps;
    // The kills that reached the system, by identifier, in order.
    std::vector<std::string> systemKills;
    // The timers left running at the end.
    std::vector<os::UINT_PTR> running;
};

void PrintTo(const TimerCase& c, std::ostream* out) {
    *out << c.name;
}

class CWndTimers : public ::testing::TestWithParam<TimerCase> {};

TEST_P(CWndTimers, KillsReachTheSystemOnlyForTimersThatRun) {
    sim::SimWorld world;
    world.RecordTimers(true);
    Plain window;
    ASSERT_TRUE(window.Create());
    for (const TimerStep& step : GetParam().steps) {
        switch (step.op) {
        case TimerStep::Set:
            ASSERT_NE(window.SetTimer(step.id, 100, nullptr), 0u);
            break;
        case TimerStep::Kill:
            os::kernel().SetLastError(0);
            EXPECT_EQ(window.KillTimer(step.id), step.killed) << "timer " << step.id;
            // The system's answer for a timer that does not run: error 87.
            EXPECT_EQ(os::kernel().GetLastError(), step.killed ? 0u : 87u) << "timer " << step.id;
            break;
        case TimerStep::Recreate:
            ASSERT_TRUE(window.DestroyWindow());
            ASSERT_TRUE(window.Create());
            break;
        }
    }
    std::vector<std::string> kills;
    for (const sim::Effect& effect : world.timeline().OfKind("timer")) {
        if (effect.Field("op") == "kill") {
            kills.push_back(effect.Field("id"));
        }
    }
    EXPECT_EQ(kills, GetParam().systemKills);
    for (os::UINT_PTR id : {1u, 2u, 500u, 1002u}) {
        const bool expected =
            std::find(GetParam().running.begin(), GetParam().running.end(), id) != GetParam().running.end();
        EXPECT_EQ(world.TimerRunning(window.m_hWnd, id), expected) << "timer " << id;
    }
}

using S = TimerStep;
INSTANTIATE_TEST_SUITE_P(
    Cases, CWndTimers,
    ::testing::Values(
        TimerCase{"NeverSet", {{S::Kill, 1002, 0}}, {}, {}},
        TimerCase{"SetThenKilled", {{S::Set, 1002}, {S::Kill, 1002, 1}}, {"1002"}, {}},
        TimerCase{"KilledTwice", {{S::Set, 1002}, {S::Kill, 1002, 1}, {S::Kill, 1002, 0}}, {"1002"}, {}},
        TimerCase{
            "SetAgainKilledOnce", {{S::Set, 1}, {S::Set, 1}, {S::Kill, 1, 1}, {S::Kill, 1, 0}}, {"1"}, {}},
        TimerCase{"AnotherIdKilled", {{S::Set, 500}, {S::Kill, 1002, 0}}, {}, {500}},
        TimerCase{"EachOfTwo",
                  {{S::Set, 1}, {S::Set, 2}, {S::Kill, 2, 1}, {S::Kill, 1, 1}, {S::Set, 2}},
                  {"2", "1"},
                  {2}},
        TimerCase{"EndedWithTheWindow", {{S::Set, 1002}, {S::Recreate}, {S::Kill, 1002, 0}}, {}, {}},
        TimerCase{
            "SetOnTheNewWindow", {{S::Set, 1}, {S::Recreate}, {S::Set, 1}, {S::Kill, 1, 1}}, {"1"}, {}}),
    [](const ::testing::TestParamInfo<TimerCase>& info) { return std::string(info.param.name); });

} // namespace
