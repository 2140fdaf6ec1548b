// LoadSettings and SaveSettings on the real registry (HKEY_CURRENT_USER), with the whole profile table
// filled: 10 profiles x 3 layers x 110 buttons = 3300 assignment values, besides the small values.
// Run it under wine in a scratch prefix (docs/performance.md has the command); it writes the monitor's
// keys in that prefix's HKEY_CURRENT_USER and leaves them there.
//
//   tovikmon_settings_bench.exe [rounds]     (default 20 rounds of each)
// The system's own headers stand in for windows.h here (the two do not mix); std::chrono's steady clock
// is the performance counter on Windows.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <vector>

#include "app/system_state.h"
#include "platform/win32/win32_ports.h"
#include "profiles/settings_store.h"

namespace {

void FillTable(app::SystemState& state) {
    for (int p = 0; p < profiles::kProfileCount; ++p) {
        for (int l = 0; l < profiles::kLayerCount; ++l) {
            for (int b = 0; b < profiles::kButtonCount; ++b) {
                actions::ButtonAssignment& a = state.Profiles.Profiles[p].Buttons[l][b];
                a = actions::ButtonAssignment{};
                a.Type = actions::FUN_KEY;
                a.StepCount = 1;
                a.Steps[0].Code = static_cast<std::uint8_t>(0x41 + b % 26);
            }
        }
    }
}

template <class F> std::vector<double> Time(int rounds, F&& call) {
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        call();
        const auto end = std::chrono::steady_clock::now();
        samples.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
    }
    std::sort(samples.begin(), samples.end());
    return samples;
}

void Print(const char* name, const std::vector<double>& samples) {
    std::printf("%-13s rounds %3zu  median %8.2f ms  min %8.2f ms  max %8.2f ms\n", name, samples.size(),
                samples[samples.size() / 2], samples.front(), samples.back());
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const int rounds = argc > 1 ? std::max(1, static_cast<int>(std::wcstol(argv[1], nullptr, 10))) : 20;
    win32::InstallWin32Ports();
    // The state is large (the whole profile table): not on the stack.
    auto state = std::make_unique<app::SystemState>();
    FillTable(*state);
    profiles::SaveSettings(*state); // the keys exist before the first timed round

    const std::vector<double> save = Time(rounds, [&] { profiles::SaveSettings(*state); });
    const std::vector<double> load = Time(rounds, [&] { profiles::LoadSettings(*state, nullptr); });

    const auto& last = state->Profiles.Profiles[profiles::kProfileCount - 1].Buttons[2][109];
    if (last.Type != actions::FUN_KEY || last.Steps[0].Code != 0x41 + 109 % 26) {
        std::printf("the table read back differs from the one written\n");
        return 1;
    }
    Print("SaveSettings", save);
    Print("LoadSettings", load);
    return 0;
}
