// SCAFFOLD: placeholder so that the tree links while this part is being written; replace this
// file whole (and delete this comment) when building the real thing.
#include "device/key_map.h"

namespace device {
void UploadKeyMap(app::SystemState&, std::uint32_t) {}
} // namespace device
