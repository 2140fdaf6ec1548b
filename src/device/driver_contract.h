// What the monitor and the keyboard driver agree on: the device, its control codes, the event codes.
#pragma once

#include <cstdint>

#include "platform/os_types.h"

namespace driver {

inline constexpr char16_t kDevicePath[] = u"\\\\.\\Quarvexo";

constexpr os::DWORD DriverControl(os::DWORD function) {
    return os::CTL_CODE(0x22, function, os::METHOD_BUFFERED, os::FILE_ANY_ACCESS);
}

constexpr os::DWORD IOCTL_SET_EVENT_SEMAPHORE = DriverControl(0x900); // in: 4-byte semaphore handle value
constexpr os::DWORD IOCTL_STOP = DriverControl(0x901);                // no buffers
constexpr os::DWORD IOCTL_READ_EVENT = DriverControl(0x902);          // in/out: one 4-byte event code
constexpr os::DWORD IOCTL_SET_PARAMETERS = DriverControl(0x903);      // in: 52 bytes, all zero
constexpr os::DWORD IOCTL_SET_KEY_MAP = DriverControl(0x90B);         // in: the 8204-byte key map block
constexpr os::DWORD IOCTL_START = DriverControl(0x916);               // no buffers
static_assert(IOCTL_SET_EVENT_SEMAPHORE == 0x222400);
static_assert(IOCTL_STOP == 0x222404);
static_assert(IOCTL_READ_EVENT == 0x222408);
static_assert(IOCTL_SET_PARAMETERS == 0x22240C);
static_assert(IOCTL_SET_KEY_MAP == 0x22242C);
static_assert(IOCTL_START == 0x222458);

constexpr os::DWORD kSemaphoreHandleSize = 4;
constexpr os::DWORD kEventCodeSize = 4;
constexpr os::DWORD kParameterWords = 13;
constexpr os::DWORD kParameterBlockSize = kParameterWords * 4;
static_assert(kParameterBlockSize == 52);

// The driver releases the semaphore once per queued event; the monitor creates it with these counts.
constexpr os::LONG kSemaphoreInitialCount = 0;
constexpr os::LONG kSemaphoreMaximumCount = 100;

// Event codes. Press codes are the ButtonCodeTable entries (0x10..0x9F).
constexpr std::uint32_t EVENT_RELEASE_FLAG = 0x80000000u;
constexpr std::uint32_t EVENT_MACRO_STOP = 0xFF97;
constexpr std::uint32_t EVENT_ALT_RELEASE = 0xFF98; // no action
constexpr std::uint32_t EVENT_REPEAT_STOP = 0xFF99; // no action
constexpr std::uint32_t EVENT_DEVICE_GONE = 0xFFFD;
constexpr std::uint32_t EVENT_DEVICE_PRESENT = 0xFFFE;

} // namespace driver
