#include "actions/mouse_function.h"

namespace actions {

namespace {

// Press then release, with no pause: a click the target cannot tell from a real one. The extra
// information is fetched for each event, as the input system expects it to belong to that event.
void Click(os::DWORD down, os::DWORD up, os::DWORD data) {
    os::InputPort& input = os::input();
    input.mouse_event(down, 0, 0, data, static_cast<os::ULONG_PTR>(input.GetMessageExtraInfo()));
    input.mouse_event(up, 0, 0, data, static_cast<os::ULONG_PTR>(input.GetMessageExtraInfo()));
}

} // namespace

void CMouseFunction::LeftClick() {
    Click(os::MOUSEEVENTF_LEFTDOWN, os::MOUSEEVENTF_LEFTUP, 0);
}

void CMouseFunction::RightClick() {
    Click(os::MOUSEEVENTF_RIGHTDOWN, os::MOUSEEVENTF_RIGHTUP, 0);
}

void CMouseFunction::MiddleClick() {
    Click(os::MOUSEEVENTF_MIDDLEDOWN, os::MOUSEEVENTF_MIDDLEUP, 0);
}

void CMouseFunction::Button4Click() {
    Click(os::MOUSEEVENTF_XDOWN, os::MOUSEEVENTF_XUP, os::XBUTTON1);
}

void CMouseFunction::Button5Click() {
    Click(os::MOUSEEVENTF_XDOWN, os::MOUSEEVENTF_XUP, os::XBUTTON2);
}

} // namespace actions
