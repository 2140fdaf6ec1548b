// SCAFFOLD: placeholder so that the tree links while this part is being written; replace this
// file whole (and delete this comment) when building the real thing.
#include "app/monitor_window.h"

os::BOOL CTovikMon::AddTrayIcon() {
    return os::FALSE;
}
os::BOOL CTovikMon::RemoveTrayIcon() {
    return os::FALSE;
}
os::LRESULT CTovikMon::OnTrayNotify(os::WPARAM, os::LPARAM) {
    return 0;
}
os::LRESULT CTovikMon::OnConfigCommand(os::WPARAM, os::LPARAM) {
    return 0;
}
os::LRESULT CTovikMon::OnExitCommand(os::WPARAM, os::LPARAM) {
    return 0;
}
