// SCAFFOLD: placeholder so that the tree links while this part is being written; replace this
// file whole (and delete this comment) when building the real thing.
#include "notify/strings_file.h"

namespace notify {
std::u16string LookupString(const std::u16string&, const std::u16string&, const std::u16string&) {
    return {};
}
std::u16string BuildStringsFilePath() {
    return {};
}
} // namespace notify
