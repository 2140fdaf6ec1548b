// SCAFFOLD: placeholder so that the tree links while this part is being written; replace this
// file whole (and delete this comment) when building the real thing.
#include "notify/osd_request.h"

namespace notify {
void ShowOsdNotice(const std::u16string&) {}
} // namespace notify
