#include "device/key_map.h"

#include "app/system_state.h"
#include "device/button_codes.h"

namespace device {

namespace {
// Buttons that the claim-extra-keys action marks whatever they hold.
constexpr std::uint8_t kExtraKeyCodes[] = {0x7C, 0x7E};
} // namespace

void UploadKeyMap(app::SystemState& state, std::uint32_t claimExtraKeys) {
    const profiles::GlobalSettings& settings = state.Profiles.Settings;
    const std::int32_t profile = settings.ProfileCurrent;
    // A value from the registry outside the table names no layer to describe; the driver keeps its map.
    if (profile < 0 || profile >= profiles::kProfileCount) {
        return;
    }
    const profiles::ProfileRecord& record = state.Profiles.Profiles[profile];
    if (record.Keymap < 0 || record.Keymap >= profiles::kLayerCount) {
        return;
    }

    // Built afresh each time on the stack: nothing is cached between uploads.
    KeyMapBlock block{};
    block.ProfileNumber = static_cast<std::uint16_t>(profile);
    const ButtonCodeTable& table = ButtonCodeTableFor(settings.Language);
    for (int button = 0; button < kButtonsPerTable; ++button) {
        if (record.Buttons[record.Keymap][button].Type != 0) {
            // A button the edition lacks has entry 0, so its assignment marks flag 0.
            block.KeyFlags[table[static_cast<std::size_t>(button)]] = 1;
        }
    }
    if (claimExtraKeys != 0) {
        for (std::uint8_t code : kExtraKeyCodes) {
            block.KeyFlags[code] = 1;
        }
    }
    block.KeyFlagCount = kKeyFlagCount;

    // With the device closed nothing is sent and nothing is kept for later.
    state.Driver.Control(driver::IOCTL_SET_KEY_MAP, &block, sizeof(block));
}

} // namespace device
