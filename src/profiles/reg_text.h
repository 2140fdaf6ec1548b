// The .reg text that Windows' registry editor reads and writes ("Windows Registry Editor Version 5.00"):
// parsed into a list of keys and values, and value lines formatted as the editor formats them. Pure text
// work, shared by the simulated registry and the profiles program of both builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os_types.h"

namespace profiles {

struct RegEntry {
    enum class Kind { Key, DeleteKey, Value, DeleteValue };
    Kind kind = Kind::Key;
    std::u16string key;  // Key, DeleteKey: the path as written between the brackets
    std::u16string name; // Value, DeleteValue: empty for the default value (@)
    os::DWORD type = os::REG_NONE;
    std::vector<std::uint8_t> data;
    std::size_t line = 0; // where the entry starts, from 1
};

// Parses the whole text (a leading byte-order mark is skipped). On failure nothing is returned in
// entries, and error says "line N: what".
bool ParseRegText(const std::u16string& text, std::vector<RegEntry>* entries, std::string* error);

inline constexpr char16_t kRegFileHeader[] = u"Windows Registry Editor Version 5.00\r\n";

// One value line without its line end: "name"=hex:..., "name"="text" or "name"=dword:..., wrapped as the
// editor wraps long hex data.
std::u16string RegValueLine(const std::u16string& name, os::DWORD type,
                            const std::vector<std::uint8_t>& data);

// The file's bytes as text: UTF-16LE after its byte-order mark (the editor's own form), else UTF-8.
std::u16string DecodeRegFile(std::string_view bytes);
// The editor's own form: UTF-16LE with a byte-order mark.
std::string EncodeRegFile(std::u16string_view text);

// Unpaired surrogates become U+FFFD, and so does every byte of a malformed UTF-8 sequence.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

} // namespace profiles
