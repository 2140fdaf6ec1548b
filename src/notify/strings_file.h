// The strings file: every user-visible word and the configuration program's window title, looked up
// in Strings.xml beside the executable at each use. The empty string stands for every failure.
#pragma once

#include <string>

namespace notify {

// The text of element <key> inside the first <section> child of the root of the file at path.
std::u16string LookupString(const std::u16string& path, const std::u16string& section,
                            const std::u16string& key);

// "<drive><folder>Strings.xml" of the running executable.
std::u16string BuildStringsFilePath();

} // namespace notify
