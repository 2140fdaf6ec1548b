// The strings file: every user-visible word and the configuration program's window title,
// looked up in Strings.xml beside the executable at each use. The empty string stands for every failure.
#pragma once

#include <string>
#include <string_view>

namespace notify {

// The key element's text under the first section element of that name (or a same-named section nested
// in it); the empty string for every failure. Each call loads and parses the whole file afresh.
std::u16string LookupString(std::u16string_view path, std::u16string_view section, std::u16string_view key);

// "<drive><folder>Strings.xml" of the running executable; empty, so that every lookup yields the empty
// text, when the platform cannot give the executable's path whole.
std::u16string BuildStringsFilePath();

} // namespace notify
