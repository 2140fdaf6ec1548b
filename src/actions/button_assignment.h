// The 1592-byte record of what one button does in one layer of one profile. Its bytes are what the
// configuration program writes to the registry, so the layout is fixed to the byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace actions {

enum ActionType : std::uint8_t {
    FUN_NONE = 0x00,
    FUN_KEY = 0x01,
    FUN_MACRO = 0x02,
    FUN_PROFILE_SWITCH = 0x08,
    FUN_LAUNCH = 0x09,
    FUN_MOUSE_LEFT = 0x11,
    FUN_MOUSE_RIGHT = 0x12,
    FUN_MOUSE_MIDDLE = 0x13,
    FUN_MOUSE_MIDDLE2 = 0x14,
    FUN_MOUSE_BUTTON5 = 0x15,
    FUN_MOUSE_BUTTON4 = 0x16,
    FUN_WHEEL_UP = 0x18,
    FUN_WHEEL_DOWN = 0x19,
    FUN_MEDIA_PLAY = 0x20,
    FUN_MEDIA_STOP = 0x21,
    FUN_MEDIA_PREVIOUS = 0x22,
    FUN_MEDIA_NEXT = 0x23,
    FUN_MEDIA_PLAYER = 0x24,
    FUN_VOLUME_UP = 0x25,
    FUN_VOLUME_DOWN = 0x26,
    FUN_VOLUME_MUTE = 0x27,
    FUN_WEB_HOME = 0x31,
    FUN_WEB_BACK = 0x32,
    FUN_WEB_FORWARD = 0x33,
    FUN_WEB_STOP = 0x34,
    FUN_MAIL = 0x35,
    FUN_WEB_REFRESH = 0x36,
    FUN_WEB_FAVORITES = 0x37,
    FUN_WEB_SEARCH = 0x38,
    FUN_CUT = 0x40,
    FUN_COPY = 0x41,
    FUN_PASTE = 0x42,
    FUN_UNDO = 0x43,
    FUN_SELECT_ALL = 0x44,
    FUN_FIND = 0x45,
    FUN_NEW = 0x46,
    FUN_PRINT = 0x47,
    FUN_SAVE = 0x48,
    FUN_WORD = 0x4A,
    FUN_EXCEL = 0x4B,
    FUN_OUTLOOK = 0x4C,
    FUN_POWERPOINT = 0x4D,
    FUN_SWITCH_WINDOW = 0x50,
    FUN_CLOSE_WINDOW = 0x51,
    FUN_CLAIM_EXTRA_KEYS = 0x52,
    FUN_EXPLORER = 0x53,
    FUN_RUN_BOX = 0x54,
    FUN_SHOW_DESKTOP = 0x55,
    FUN_KEYPAD_ADD = 0x56,
    FUN_KEYPAD_SUBTRACT = 0x57,
    FUN_MAXIMIZE = 0x58,
    FUN_MINIMIZE = 0x59,
};

// RepeatMode values of a macro.
constexpr std::uint32_t MACRO_COUNT = 0;
constexpr std::uint32_t MACRO_HOLD = 1;
constexpr std::uint32_t MACRO_TOGGLE = 2;

// A macro step whose Code is STEP_DELAY pauses Param x 50 ms instead of sending input.
constexpr std::uint8_t STEP_DELAY = 255;
constexpr std::size_t kMaxMacroSteps = 256;
constexpr std::size_t kLaunchPathUnits = 521;

#pragma pack(push, 1)
struct MacroStep {
    std::uint8_t Code;  // virtual-key code; 1, 2, 4 are mouse buttons; 255 a pause
    std::uint8_t Param; // press (0) or release (non-zero); for STEP_DELAY the pause in 50 ms units
};

struct ButtonAssignment {
    std::uint8_t Type; // ActionType
    std::uint8_t Reserved[7];
    std::uint32_t RepeatDelayOn;
    std::uint32_t RepeatMode;
    std::uint32_t RepeatDelay;
    std::uint32_t RepeatCount;
    std::uint16_t StepCount;
    MacroStep Steps[kMaxMacroSteps]; // Steps[0].Code is also the key of FUN_KEY
    char16_t LaunchPath[kLaunchPathUnits];
    std::uint32_t TargetProfile;
    std::uint32_t TargetLayer;
    std::uint32_t ShowNotice;
};
#pragma pack(pop)

static_assert(sizeof(MacroStep) == 2);
static_assert(sizeof(ButtonAssignment) == 1592);
static_assert(offsetof(ButtonAssignment, Type) == 0);
static_assert(offsetof(ButtonAssignment, Reserved) == 1);
static_assert(offsetof(ButtonAssignment, RepeatDelayOn) == 8);
static_assert(offsetof(ButtonAssignment, RepeatMode) == 12);
static_assert(offsetof(ButtonAssignment, RepeatDelay) == 16);
static_assert(offsetof(ButtonAssignment, RepeatCount) == 20);
static_assert(offsetof(ButtonAssignment, StepCount) == 24);
static_assert(offsetof(ButtonAssignment, Steps) == 26);
static_assert(offsetof(ButtonAssignment, LaunchPath) == 538);
static_assert(offsetof(ButtonAssignment, TargetProfile) == 1580);
static_assert(offsetof(ButtonAssignment, TargetLayer) == 1584);
static_assert(offsetof(ButtonAssignment, ShowNotice) == 1588);

} // namespace actions
