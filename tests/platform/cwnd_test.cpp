// The framework's window object: a handler that sends a message to its own window and then asks for the
// default handling must get the default handling of its own message, not of the nested one.
#include <gtest/gtest.h>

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

} // namespace
