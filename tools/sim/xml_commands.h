// tovikmon-sim xml FILE and tovikmon-sim strings FILE (issue 3).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace simtool {

int RunXmlCommand(const std::vector<std::string>& args);
int RunStringsCommand(const std::vector<std::string>& args);

// A JSON string: '"' and '\' escaped, every UTF-16 unit outside U+0020..U+007E as \uXXXX (upper case).
std::string JsonString(std::u16string_view text);

} // namespace simtool
