// Every simulated world of the test binary reports what it found wrong when it ended (a handle left
// open, a thread still running, a thread that spun) as a failure of the test that was running.
#include <gtest/gtest.h>

#include <string>

#include "platform/sim/sim_world.h"

namespace {

const bool installed = [] {
    sim::SetFindingReporter([](const std::string& finding) { ADD_FAILURE() << finding; });
    return true;
}();

} // namespace
