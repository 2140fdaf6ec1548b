// A started monitor whose buttons are pressed and released through the simulated driver at exact
// virtual times, with the injected input and program starts read back relative to the first press.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "actions/button_assignment.h"
#include "device/button_codes.h"
#include "device/driver_contract.h"
#include "support/monitor_world.h"

namespace action_test {

using actions::ButtonAssignment;
using sim::Millis;

inline tovik_test::MonitorWorldOptions OnWindows(os::DWORD major, os::DWORD minor) {
    tovik_test::MonitorWorldOptions options;
    options.major = major;
    options.minor = minor;
    return options;
}

inline std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        out += static_cast<char>(c < 0x80 ? c : '?');
    }
    return out;
}

inline ButtonAssignment Action(std::uint8_t type) {
    ButtonAssignment assignment{};
    assignment.Type = type;
    return assignment;
}

// A macro of the given steps (code, param) in the given repeat mode.
inline ButtonAssignment Macro(std::uint32_t mode, std::initializer_list<actions::MacroStep> steps) {
    ButtonAssignment macro = Action(actions::FUN_MACRO);
    macro.RepeatMode = mode;
    macro.StepCount = static_cast<std::uint16_t>(steps.size());
    std::size_t i = 0;
    for (const actions::MacroStep& step : steps) {
        macro.Steps[i++] = step;
    }
    return macro;
}

// A key down and up of 'A' (scan code 0x1E), the body of most test macros: 100 ms per play.
inline ButtonAssignment TypeA(std::uint32_t mode) {
    return Macro(mode, {{'A', 0}, {'A', 1}});
}

inline std::uint32_t PressCode(int button) {
    return device::PressCodeOf(0, button);
}

class ActionTest : public ::testing::Test {
protected:
    explicit ActionTest(const tovik_test::MonitorWorldOptions& options = {}) : mw_(options) { Mark(); }

    sim::SimWorld& World() { return mw_.World(); }
    CTovikMon& Monitor() { return mw_.Monitor(); }
    app::SystemState& State() { return mw_.State(); }

    void Assign(int button, const ButtonAssignment& assignment) { mw_.Assignment(button) = assignment; }

    // Times of the tests count from here; the effects of the start are dropped.
    void Mark() {
        mw_.World().RunUntilIdle();
        t0_ = mw_.World().Now();
        mw_.World().timeline().Clear();
    }

    // The driver reports an event code at t0 + at.
    void EventAt(Millis at, std::uint32_t code) {
        mw_.World().At(t0_ + at, [this, code] { mw_.Driver().InjectEvent(code); });
    }
    void PressAt(Millis at, int button) { EventAt(at, PressCode(button)); }
    void ReleaseAt(Millis at, int button) { EventAt(at, PressCode(button) | driver::EVENT_RELEASE_FLAG); }
    // A press and a release 20 ms later, as a quick tap of the key.
    void TapAt(Millis at, int button) {
        PressAt(at, button);
        ReleaseAt(at + 20, button);
    }

    // Runs the world until t0 + until.
    void RunUntil(Millis until) { mw_.World().RunFor(t0_ + until - mw_.World().Now()); }

    // Injected input: "<ms> key <vk> <scan> <flags>" and "<ms> mouse <flags> <data>", ms from t0.
    std::vector<std::string> Input() const {
        std::vector<std::string> lines;
        for (const sim::Effect& effect : mw_.World().timeline().All()) {
            const std::string time = std::to_string(effect.time - t0_);
            if (effect.kind == "key") {
                lines.push_back(time + " key " + effect.Field("vk") + " " + effect.Field("scan") + " " +
                                effect.Field("flags"));
            } else if (effect.kind == "mouse") {
                lines.push_back(time + " mouse " + effect.Field("flags") + " " + effect.Field("data"));
            }
        }
        return lines;
    }

    // Programs started with the shell: "<ms> <verb> <file> <show>".
    std::vector<std::string> ShellStarts() const {
        std::vector<std::string> lines;
        for (const sim::Effect& effect : mw_.World().timeline().OfKind("shell")) {
            lines.push_back(std::to_string(effect.time - t0_) + " " + effect.Field("verb") + " " +
                            effect.Field("file") + " " + effect.Field("show"));
        }
        return lines;
    }

    tovik_test::MonitorWorld mw_;
    Millis t0_ = 0;
};

// A window of another program that records the commands and keys it receives:
// "<ms> <msg> <wparam> <lparam>".
struct RecordingWindow {
    std::vector<std::string> received;
    os::HWND hwnd = nullptr;

    void Add(sim::SimWorld& world, const Millis& t0, std::u16string className, std::u16string title,
             os::DWORD style = os::WS_OVERLAPPEDWINDOW) {
        sim::StandInWindow window;
        window.className = std::move(className);
        window.title = std::move(title);
        window.style = style;
        window.processId = 4242;
        window.handler = [this, &world, &t0](os::UINT msg, os::WPARAM w, os::LPARAM l) -> os::LRESULT {
            if (msg != os::WM_COMMAND && msg != os::WM_SYSCOMMAND && msg != os::WM_KEYDOWN &&
                msg != os::WM_KEYUP) {
                return 0;
            }
            received.push_back(std::to_string(world.Now() - t0) + " " + std::to_string(msg) + " " +
                               std::to_string(w) + " " + std::to_string(l));
            return 0;
        };
        hwnd = world.AddWindow(window);
    }
};

} // namespace action_test
