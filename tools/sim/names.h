// Names of the numbers on the timeline, both ways: what the text timeline shows and what a scenario may
// write instead of a number (F1, MSG_RELOAD_SETTINGS, IOCTL_SET_KEY_MAP ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace scenario {

// "0x1F" for 31.
std::string Hex(std::uint64_t value);
// A field's number: decimal, or hexadecimal with 0x; 0 when empty.
std::uint64_t Value(const std::string& text);

// Virtual keys by their names (F1, LCtrl, Space, MediaNext ...); unnamed keys as hexadecimal.
std::string KeyName(std::uint64_t vk);
// The private messages and the window messages a scenario meets; empty when unnamed.
std::string MessageName(std::uint64_t message);
// The driver's control codes (IOCTL_SET_KEY_MAP ...); empty when unnamed.
std::string ControlName(std::uint64_t code);
// Mouse event flags as words ("left down", "wheel").
std::string MouseName(std::uint64_t flags);
// Hot-key modifiers as "Ctrl+Alt+".
std::string ModifierNames(std::uint64_t modifiers);

// The reverse: the number a name stands for, none for an unknown name.
std::optional<std::uint64_t> KeyNumber(const std::string& name);
std::optional<std::uint64_t> MessageNumber(const std::string& name);
std::optional<std::uint64_t> ControlNumber(const std::string& name);

} // namespace scenario
