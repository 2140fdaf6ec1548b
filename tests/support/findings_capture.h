// Collects what the simulated worlds that end while it lives report, instead of failing the running
// test: for the tests of the checks themselves.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sim/sim_world.h"

namespace tovik_test {

class FindingsCapture {
public:
    FindingsCapture()
        : previous_(sim::SetFindingReporter([this](const std::string& finding) {
              std::lock_guard guard(lock_);
              findings_.push_back(finding);
          })) {}
    ~FindingsCapture() { sim::SetFindingReporter(std::move(previous_)); }
    FindingsCapture(const FindingsCapture&) = delete;
    FindingsCapture& operator=(const FindingsCapture&) = delete;

    std::vector<std::string> Findings() const {
        std::lock_guard guard(lock_);
        return findings_;
    }
    // The findings that contain text.
    std::vector<std::string> With(const std::string& text) const {
        std::vector<std::string> found;
        for (const std::string& finding : Findings()) {
            if (finding.find(text) != std::string::npos) {
                found.push_back(finding);
            }
        }
        return found;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> findings_;
    sim::FindingReporter previous_;
};

} // namespace tovik_test
