// The framework's message loop: it ends with WM_QUIT, and it ends when GetMessageW fails instead of
// asking again at once for good.
#include <gtest/gtest.h>

#include "platform/framework/cwinappex.h"
#include "platform/sim/sim_world.h"

namespace {

class Counting : public CWnd {
public:
    int pings = 0;
    os::LRESULT WindowProc(os::UINT message, os::WPARAM wParam, os::LPARAM lParam) override {
        if (message == os::WM_USER + 3) {
            ++pings;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

TEST(MessageLoop, RunDispatchesWhatIsQueuedAndEndsWithWmQuitReturningItsCode) {
    sim::SimWorld world;
    CWinAppEx app;
    Counting window;
    window.CreateEx(0, CWnd::AfxRegisterWndClass(), u"Counting", os::WS_POPUP, 0, 0, 1, 1, nullptr, nullptr);
    window.PostMessage(os::WM_USER + 3, 0, 0);
    window.PostMessage(os::WM_USER + 3, 0, 0);
    world.At(40, [] { os::windows().PostQuitMessage(7); });
    EXPECT_EQ(app.Run(), 7);
    EXPECT_EQ(window.pings, 2);
    EXPECT_EQ(world.Now(), 40);
    window.DestroyWindow();
}

TEST(MessageLoop, RunEndsWhenGetMessageFails) {
    sim::SimWorld world;
    CWinAppEx app;
    world.FailGetMessage(true);
    // A loop that asked again would be stopped by the simulated Windows after 1,000 failures, with an
    // exception and a finding.
    EXPECT_EQ(app.Run(), 0);
}

} // namespace
