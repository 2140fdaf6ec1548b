// The key map block as the driver receives it.
#include "device/key_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "device/driver_contract.h"
#include "support/monitor_world.h"

namespace {

using tovik_test::MonitorWorld;

// One row of the table below. The first fields set up the monitor, and markedOffsets names the
// bytes that must be 1. Apart from byte 4, which is checked as the profile, the bytes before
// offset 8200 not listed must be 0, so a row also catches stray marks.
struct KeyMapCase {
    const char* name;
    std::int32_t language;
    std::int32_t profile;
    std::int32_t layer;
    std::vector<int> assignedButtons; // in that profile and layer
    std::uint32_t claimExtraKeys;
    std::set<std::size_t> markedOffsets; // block offsets holding 1
};

class KeyMap : public ::testing::Test {
protected:
    void SetUp() override {
        // Start from an empty table whatever the settings load put there.
        for (auto& profile : monitor_.State().Profiles.Profiles) {
            for (auto& layer : profile.Buttons) {
                for (auto& button : layer) {
                    button = actions::ButtonAssignment{};
                }
            }
            profile.Keymap = 0;
        }
    }
    MonitorWorld monitor_;
};

TEST_F(KeyMap, BlockBytesFollowTheAssignmentsOfTheCurrentProfileAndLayer) {
    // A mark sits at 6 plus a code that depends on the button and the edition: button 0 in edition
    // 0 gives 6 + 0x15 = 27. A button without a code there counts as code 0 and marks offset 6
    // itself.
    const KeyMapCase cases[] = {
        {"empty layer", 0, 7, 1, {}, 0, {}},
        {"button 0", 0, 0, 0, {0}, 0, {6 + 0x15}},
        {"extra keys only", 0, 0, 0, {}, 1, {130, 132}},
        {"extra keys with button 92 assigned", 0, 0, 0, {92}, 1, {130, 132}},
        {"button the edition lacks", 0, 0, 0, {104}, 0, {6}},
        {"edition 1 button 75", 1, 2, 2, {75}, 0, {6 + 0x97}},
        {"edition 2 buttons 29 and 108", 2, 9, 1, {29, 108}, 0, {6 + 0x89, 6 + 0x6D}},
        {"unknown edition uses table 0", 5, 0, 0, {98}, 0, {6 + 0x8E}},
    };
    for (const KeyMapCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto& settings = monitor_.State().Profiles.Settings;
        settings.Language = c.language;
        settings.ProfileCurrent = c.profile;
        monitor_.State().Profiles.Profiles[c.profile].Keymap = c.layer;
        // The rows share one world and several use profile 0, so what an earlier row assigned has
        // to go first. Otherwise button 0 of the second row would still mark offset 27 in the
        // third.
        for (int layer = 0; layer < 3; ++layer) {
            for (auto& button : monitor_.State().Profiles.Profiles[c.profile].Buttons[layer]) {
                button = actions::ButtonAssignment{};
            }
        }
        for (int button : c.assignedButtons) {
            monitor_.Assignment(c.profile, c.layer, button) = MonitorWorld::KeyAssignment(0x41);
        }
        // Another layer's assignments never count.
        monitor_.Assignment(c.profile, (c.layer + 1) % 3, 1) = MonitorWorld::KeyAssignment(0x41);

        device::UploadKeyMap(monitor_.State(), c.claimExtraKeys);

        const std::vector<std::uint8_t> block = monitor_.Driver().LastKeyMap();
        ASSERT_EQ(block.size(), 8204u);
        // The profile is read as two bytes, low byte first. The loop below skips byte 4 but still
        // requires byte 5 to be 0.
        EXPECT_EQ(block[4] | (block[5] << 8), c.profile);
        EXPECT_EQ(block[8200] | (block[8201] << 8) | (block[8202] << 16) | (block[8203] << 24), 160);
        for (std::size_t offset = 0; offset < 8200; ++offset) {
            if (offset == 4) {
                continue;
            }
            const std::uint8_t expected = c.markedOffsets.count(offset) ? 1 : 0;
            // ASSERT ends the test at the first wrong byte, so a shifted block gives one message
            // instead of thousands; the remaining rows are then not run.
            ASSERT_EQ(block[offset], expected) << "offset " << offset;
        }
    }
}

TEST_F(KeyMap, NothingIsSentWhileTheDeviceIsClosedNorLaterOnReopening) {
    monitor_.State().Driver.Close();
    // Counted after closing, so uploads made while the world started up don't matter.
    const int before = monitor_.Driver().ControlCount(driver::IOCTL_SET_KEY_MAP);
    device::UploadKeyMap(monitor_.State(), 1);
    EXPECT_EQ(monitor_.Driver().ControlCount(driver::IOCTL_SET_KEY_MAP), before);

    monitor_.World().BroadcastDeviceChange();
    monitor_.World().RunUntilIdle();
    // Without a device that is open again, the last check would pass trivially. With it, the
    // unchanged count shows that the refused upload was dropped and not kept for later.
    ASSERT_TRUE(monitor_.Driver().IsOpen());
    EXPECT_EQ(monitor_.Driver().ControlCount(driver::IOCTL_SET_KEY_MAP), before);
}

TEST_F(KeyMap, ACurrentProfileOutsideTheTableSendsNothing) {
    const int before = monitor_.Driver().ControlCount(driver::IOCTL_SET_KEY_MAP);
    monitor_.State().Profiles.Settings.ProfileCurrent = 10;
    device::UploadKeyMap(monitor_.State(), 0);
    monitor_.State().Profiles.Settings.ProfileCurrent = 0;
    // The profile is valid again here, so this upload can be refused only for its layer: 3 is one
    // past layers 0 to 2.
    monitor_.State().Profiles.Profiles[0].Keymap = 3;
    device::UploadKeyMap(monitor_.State(), 0);
    EXPECT_EQ(monitor_.Driver().ControlCount(driver::IOCTL_SET_KEY_MAP), before);
}

} // namespace
