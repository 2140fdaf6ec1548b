// Names of the numbers on the timeline: virtual keys, window messages, the driver's control codes, mouse
// flags. The text timeline shows them; scenarios may write them instead of the numbers.
#include "names.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "app/messages.h"
#include "device/driver_contract.h"
#include "platform/os.h"
#include "profile_names.h"

namespace scenario {

// The buffer fits the longest result: "0x", sixteen digits and the terminating zero take 19 bytes.
std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::uint64_t Value(const std::string& text) {
    if (text.empty()) {
        return 0;
    }
    // Only a lower-case 0x selects base 16. Text without leading digits gives 0, trailing text is
    // ignored, and a number too large for 64 bits becomes the largest one.
    return std::strtoull(text.c_str(), nullptr, text.starts_with("0x") ? 16 : 10);
}

// The names of the profiles file, so that a timeline names keys as the profiles name them.
std::string KeyName(std::uint64_t vk) {
    // Larger values must not reach the narrowing cast: 0x170 would be cut to 0x70 and shown under
    // another key's name.
    if (vk <= 0xFF) {
        std::string name = profiletext::KeyName(static_cast<std::uint8_t>(vk));
        // A name starting with 0x is the profile code's own number text; it is dropped so that
        // unnamed keys come out in the form Hex writes.
        if (!name.starts_with("0x")) {
            return name;
        }
    }
    return Hex(vk);
}

std::string MessageName(std::uint64_t message) {
    static const std::map<std::uint64_t, const char*> kNames = {
        {0x0000, "WM_NULL"},
        {0x0010, "WM_CLOSE"},
        {0x004A, "WM_COPYDATA"},
        {0x0100, "WM_KEYDOWN"},
        {0x0101, "WM_KEYUP"},
        {0x0111, "WM_COMMAND"},
        {0x0112, "WM_SYSCOMMAND"},
        {0x0113, "WM_TIMER"},
        {0x0219, "WM_DEVICECHANGE"},
        {0x02B1, "WM_WTSSESSION_CHANGE"},
        {0x0312, "WM_HOTKEY"},
        {0x0319, "WM_APPCOMMAND"},
        {app::MSG_TRAY_NOTIFY, "MSG_TRAY_NOTIFY"},
        {app::MSG_RELOAD_SETTINGS, "MSG_RELOAD_SETTINGS"},
        {app::MSG_CONFIG_HELLO, "MSG_CONFIG_HELLO"},
        {app::MSG_CONFIG_STATUS, "MSG_CONFIG_STATUS"},
        {app::MSG_BUTTON_EVENT, "MSG_BUTTON_EVENT"},
    };
    const auto found = kNames.find(message);
    // An unnamed number yields an empty string, which MessageNumber has to keep out of its reverse
    // search.
    return found != kNames.end() ? found->second : "";
}

std::string ControlName(std::uint64_t code) {
    static const std::map<std::uint64_t, const char*> kNames = {
        {driver::IOCTL_SET_EVENT_SEMAPHORE, "IOCTL_SET_EVENT_SEMAPHORE"},
        {driver::IOCTL_STOP, "IOCTL_STOP"},
        {driver::IOCTL_READ_EVENT, "IOCTL_READ_EVENT"},
        {driver::IOCTL_SET_PARAMETERS, "IOCTL_SET_PARAMETERS"},
        {driver::IOCTL_SET_KEY_MAP, "IOCTL_SET_KEY_MAP"},
        {driver::IOCTL_START, "IOCTL_START"},
    };
    const auto found = kNames.find(code);
    return found != kNames.end() ? found->second : "";
}

// Joins the words of the set bits in table order: left down and left up together give "left down,
// left up". Bits outside the table add nothing, so the result can be empty.
std::string MouseName(std::uint64_t flags) {
    static const std::pair<std::uint64_t, const char*> kFlags[] = {
        {os::MOUSEEVENTF_LEFTDOWN, "left down"},
        {os::MOUSEEVENTF_LEFTUP, "left up"},
        {os::MOUSEEVENTF_RIGHTDOWN, "right down"},
        {os::MOUSEEVENTF_RIGHTUP, "right up"},
        {os::MOUSEEVENTF_MIDDLEDOWN, "middle down"},
        {os::MOUSEEVENTF_MIDDLEUP, "middle up"},
        {os::MOUSEEVENTF_XDOWN, "x down"},
        {os::MOUSEEVENTF_XUP, "x up"},
        {os::MOUSEEVENTF_WHEEL, "wheel"},
    };
    std::string name;
    for (const auto& [flag, text] : kFlags) {
        if ((flags & flag) != 0) {
            name += (name.empty() ? "" : ", ") + std::string(text);
        }
    }
    return name;
}

// The plus after each modifier lets a key name be appended directly. The order Ctrl, Alt, Shift is
// fixed, so equal masks give equal text; other bits are left out.
std::string ModifierNames(std::uint64_t modifiers) {
    std::string names;
    if ((modifiers & os::MOD_CONTROL) != 0) {
        names += "Ctrl+";
    }
    if ((modifiers & os::MOD_ALT) != 0) {
        names += "Alt+";
    }
    if ((modifiers & os::MOD_SHIFT) != 0) {
        names += "Shift+";
    }
    return names;
}

namespace {

// A number of the given range whose name is name.
std::optional<std::uint64_t> Reverse(const std::string& name, std::uint64_t last,
                                     std::string (*namer)(std::uint64_t)) {
    // Tries the numbers upwards, so the lowest one wins if two share a name. The bound is
    // inclusive; with the largest 64-bit value as last, the loop would not end.
    for (std::uint64_t value = 0; value <= last; ++value) {
        if (namer(value) == name) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::uint64_t> KeyNumber(const std::string& name) {
    // Names in 0x form are refused because KeyName writes unnamed keys that way, and the search
    // would otherwise take such a number for a name.
    return name.starts_with("0x") ? std::nullopt : Reverse(name, 0xFF, &KeyName);
}

std::optional<std::uint64_t> MessageNumber(const std::string& name) {
    // An empty name would match the first number that MessageName leaves unnamed. The search ends
    // at 0x7FF, so a named message above that needs a higher limit.
    return name.empty() ? std::nullopt : Reverse(name, 0x7FF, &MessageName);
}

std::optional<std::uint64_t> ControlNumber(const std::string& name) {
    // Control codes are no small dense range to count through, so the known ones are listed. A
    // code added to ControlName's table must be added here too, or its name cannot be read back.
    for (const std::uint64_t code :
         {driver::IOCTL_SET_EVENT_SEMAPHORE, driver::IOCTL_STOP, driver::IOCTL_READ_EVENT,
          driver::IOCTL_SET_PARAMETERS, driver::IOCTL_SET_KEY_MAP, driver::IOCTL_START}) {
        if (ControlName(code) == name) {
            return code;
        }
    }
    return std::nullopt;
}

} // namespace scenario
