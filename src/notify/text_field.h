// Fixed-size UTF-16 text fields of records that other programs read (the tray tip, the OSD notice).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

namespace notify {

constexpr bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Copies at most capacity - 1 units of text into a zeroed field and terminates it. The text ends at its
// first NUL, as the receiver reads it; a cut never leaves half of a surrogate pair behind.
template <std::size_t capacity> void CopyTextField(char16_t (&field)[capacity], const std::u16string& text) {
    std::fill(std::begin(field), std::end(field), u'\0');
    std::size_t length = std::min(text.find(u'\0'), text.size());
    if (length > capacity - 1) {
        length = capacity - 1;
        if (IsHighSurrogate(text[length - 1]) && IsLowSurrogate(text[length])) {
            --length;
        }
    }
    std::copy_n(text.data(), length, field);
}

} // namespace notify
