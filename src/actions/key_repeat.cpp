// SCAFFOLD: placeholder so that the tree links while this part is being written; replace this
// file whole (and delete this comment) when building the real thing.
#include "app/monitor_window.h"

bool CTovikMon::StopKeyRepeatOnEvent(std::uint32_t) {
    return false;
}
void CTovikMon::OnKeyRepeatTimer(os::UINT_PTR) {}
