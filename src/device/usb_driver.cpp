// SCAFFOLD: placeholder so that the tree links while this part is being written; replace this
// file whole (and delete this comment) when building the real thing.
#include "device/usb_driver.h"

CUSBDriver::~CUSBDriver() = default;
int CUSBDriver::Start(CWnd*) {
    return 1;
}
bool CUSBDriver::Open(const std::u16string& path) {
    DevicePath = path;
    return false;
}
int CUSBDriver::Close() {
    return 1;
}
void CUSBDriver::Shutdown() {}
os::HANDLE CUSBDriver::DeviceHandle() const {
    return nullptr;
}
os::BOOL CUSBDriver::Control(os::DWORD, void*, os::DWORD) {
    return os::FALSE;
}
std::span<const MessageMapEntry> CUSBDriver::GetMessageMap() const {
    return {};
}
os::LRESULT CUSBDriver::OnDeviceChange(os::WPARAM, os::LPARAM) {
    return os::TRUE;
}
os::DWORD CUSBDriver::ReaderThreadProc(void*) {
    return 0;
}
void CUSBDriver::ReadOneEvent() {}
