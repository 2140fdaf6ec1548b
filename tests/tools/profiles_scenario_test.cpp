// `profiles FILE` in a tovikmon-sim scenario: the monitor starts on the settings a profiles file
// describes, and a file that check refuses stops the scenario with the file's own line and column.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "scenario_run.h"

namespace {

namespace fs = std::filesystem;

fs::path WriteScenario(const std::string& name, const std::string& text) {
    const fs::path folder = fs::temp_directory_path() / "tovikmon-profiles-scenario";
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << text;
    return folder / name;
}

TEST(ProfilesScenario, TheMonitorPerformsWhatTheProfilesFileAssigns) {
    const std::string game = (fs::path(TOVIK_SOURCE_DIR) / "examples/profiles/game.toml").string();
    // The game profile (3, current) has F5 on button 19 of layer 1, on the 105-key edition.
    const fs::path path =
        WriteScenario("game.scenario", "profiles \"" + game + "\"\nstart\nat 100 press 19\nrun 1000\n");
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(scenario::RunScenarioFile(path.string(), false, out, err), 0) << err.str();
    const std::string timeline = out.str();
    EXPECT_NE(timeline.find("     100  key        F5 down  | vk=116 "), std::string::npos) << timeline;
    EXPECT_NE(timeline.find("     150  key        F5 up  | vk=116 "), std::string::npos) << timeline;
    // Ctrl+Alt+F12 is the switch hot key of the file.
    EXPECT_NE(timeline.find("register Ctrl+Alt+F12"), std::string::npos) << timeline;
}

TEST(ProfilesScenario, AFileWithAnError_StopsTheScenarioWithItsPlace) {
    WriteScenario("bad.toml",
                  "[[profile]]\nnumber = 1\n[[profile.button]]\nlayer = 1\nbutton = 0\naction = \"jump\"\n");
    const fs::path path = WriteScenario("bad.scenario", "profiles bad.toml\nstart\nrun 100\n");
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(scenario::RunScenarioFile(path.string(), false, out, err), 2);
    EXPECT_NE(
        err.str().find("line 1: the profiles file is not valid: bad.toml:6:10: error: unknown action 'jump'"),
        std::string::npos)
        << err.str();
}

} // namespace
