// The key map: which keys of the keyboard have an assignment in the current profile and layer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace app {
struct SystemState;
}

namespace device {

constexpr std::size_t kKeyFlagBytes = 8194;
constexpr std::uint32_t kKeyFlagCount = 160;           // every press code 0x10..0x9F
constexpr std::uint32_t kSwitchModeKeyFlagCount = 144; // the empty map of switch mode

#pragma pack(push, 1)
struct KeyMapBlock {
    std::uint8_t Reserved0;
    std::uint8_t Reserved1;
    std::uint16_t Reserved2;
    std::uint16_t ProfileNumber;
    std::uint8_t KeyFlags[kKeyFlagBytes]; // byte c is 1 when the key with press code c is marked
    std::uint32_t KeyFlagCount;
};
#pragma pack(pop)

static_assert(sizeof(KeyMapBlock) == 8204);
static_assert(offsetof(KeyMapBlock, ProfileNumber) == 4);
static_assert(offsetof(KeyMapBlock, KeyFlags) == 6);
static_assert(offsetof(KeyMapBlock, KeyFlagCount) == 8200);

// Builds the key map of the current profile and layer and sends it to the driver when the device is
// open. claimExtraKeys also marks the press codes 0x7C and 0x7E.
void UploadKeyMap(app::SystemState& state, std::uint32_t claimExtraKeys);

} // namespace device
