#include "device/usb_driver.h"

#include "app/messages.h"

namespace {

// How long the reader waits before it posts an event again that a full message queue refused.
constexpr os::DWORD kFullQueueRetryDelay = 10;

} // namespace

CUSBDriver::DeviceLockGuard::DeviceLockGuard(os::CRITICAL_SECTION& lock) : lock_(lock) {
    os::kernel().EnterCriticalSection(&lock_);
}

CUSBDriver::DeviceLockGuard::~DeviceLockGuard() {
    os::kernel().LeaveCriticalSection(&lock_);
}

CUSBDriver::~CUSBDriver() = default;

std::span<const MessageMapEntry> CUSBDriver::GetMessageMap() const {
    using T = CUSBDriver;
    static constexpr MessageMapEntry kMessageMap[] = {
        OnMessage<T, &T::OnDeviceChange>(os::WM_DEVICECHANGE),
    };
    return kMessageMap;
}

int CUSBDriver::Start(CWnd* monitor) {
    EventTarget.store(monitor != nullptr ? monitor->GetSafeHwnd() : nullptr);
    os::kernel().InitializeCriticalSection(&deviceLock_);
    lockReady_ = true;
    EventSemaphore = os::kernel().CreateSemaphoreW(nullptr, driver::kSemaphoreInitialCount,
                                                   driver::kSemaphoreMaximumCount, nullptr);
    ReaderThread = os::kernel().CreateThread(nullptr, 4096, &CUSBDriver::ReaderThreadProc, this, 0, nullptr);
    readerThreadForJoin_ = ReaderThread;
    // A top-level window hears WM_DEVICECHANGE broadcasts without registering for them; WS_POPUP alone
    // keeps it invisible.
    CreateEx(0, CWnd::AfxRegisterWndClass(), app::kDriverWindowTitle, os::WS_POPUP, 1, 1, 1, 1, nullptr,
             nullptr);
    return 1;
}

bool CUSBDriver::Open(const std::u16string& path) {
    // Kept even when the open fails, so that the next device change retries the same path.
    DevicePath = path;
    if (!lockReady_) {
        return false;
    }

    DeviceLockGuard guard(deviceLock_);
    if (deviceHandle_ != nullptr) {
        // A second open must not leak the first handle; the driver is not told, as it gets a fresh
        // semaphore registration and start on the new handle below.
        os::kernel().CloseHandle(deviceHandle_);
        deviceHandle_ = nullptr;
    }
    os::HANDLE device =
        os::devices().CreateFileW(DevicePath.c_str(), os::GENERIC_READ | os::GENERIC_WRITE,
                                  os::FILE_SHARE_READ, nullptr, os::OPEN_EXISTING, 0, nullptr);
    if (device == os::INVALID_HANDLE_VALUE || device == nullptr) {
        return false;
    }
    // The driver takes the semaphore by its 32-bit handle value.
    std::uint32_t semaphoreValue =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(EventSemaphore));
    os::DWORD returned = 0;
    if (!os::devices().DeviceIoControl(device, driver::IOCTL_SET_EVENT_SEMAPHORE, &semaphoreValue,
                                       driver::kSemaphoreHandleSize, nullptr, 0, &returned, nullptr)) {
        os::kernel().CloseHandle(device);
        return false;
    }
    os::devices().DeviceIoControl(device, driver::IOCTL_START, nullptr, 0, nullptr, 0, &returned, nullptr);
    deviceHandle_ = device;
    return true;
}

int CUSBDriver::Close() {
    ParameterBlock.fill(0);
    if (!lockReady_) {
        return 1;
    }
    DeviceLockGuard guard(deviceLock_);
    if (deviceHandle_ == nullptr) {
        return 1;
    }
    os::DWORD returned = 0;
    os::devices().DeviceIoControl(deviceHandle_, driver::IOCTL_SET_PARAMETERS, ParameterBlock.data(),
                                  driver::kParameterBlockSize, nullptr, 0, &returned, nullptr);
    os::devices().DeviceIoControl(deviceHandle_, driver::IOCTL_STOP, nullptr, 0, nullptr, 0, &returned,
                                  nullptr);
    os::kernel().CloseHandle(deviceHandle_);
    deviceHandle_ = nullptr;
    return 1;
}

void CUSBDriver::Shutdown() {
    StopReader.store(1);
    if (EventSemaphore != nullptr) {
        os::kernel().ReleaseSemaphore(EventSemaphore, 1, nullptr);
        os::kernel().CloseHandle(EventSemaphore);
        EventSemaphore = nullptr;
    }
    if (ReaderThread != nullptr) {
        os::kernel().CloseHandle(ReaderThread);
        ReaderThread = nullptr;
    }
}

os::HANDLE CUSBDriver::DeviceHandle() const {
    if (!lockReady_) {
        return nullptr;
    }
    DeviceLockGuard guard(deviceLock_);
    return deviceHandle_;
}

os::BOOL CUSBDriver::Control(os::DWORD code, void* input, os::DWORD inputSize) {
    if (!lockReady_) {
        return os::FALSE;
    }
    DeviceLockGuard guard(deviceLock_);
    if (deviceHandle_ == nullptr) {
        return os::FALSE;
    }
    os::DWORD returned = 0;
    return os::devices().DeviceIoControl(deviceHandle_, code, input, inputSize, nullptr, 0, &returned,
                                         nullptr);
}

os::LRESULT CUSBDriver::OnDeviceChange(os::WPARAM, os::LPARAM) {
    // While the session is locked or disconnected the device stays closed until the session returns.
    if (DeviceHandle() == nullptr && Suspended == 0) {
        if (Open(DevicePath)) {
            // A reopened device gets the neutral parameters but no key map: the driver receives the
            // map only with the next upload.
            Control(driver::IOCTL_SET_PARAMETERS, ParameterBlock.data(), driver::kParameterBlockSize);
        }
    }
    return os::TRUE;
}

os::DWORD CUSBDriver::ReaderThreadProc(void* channel) {
    CUSBDriver& self = *static_cast<CUSBDriver*>(channel);
    // Shutdown clears the member after closing the handle; the thread keeps the value it started with.
    const os::HANDLE semaphore = self.EventSemaphore;
    while (self.StopReader.load() == 0) {
        // Without a usable semaphore no event can ever arrive; waiting again would only spin.
        if (os::kernel().WaitForSingleObject(semaphore, os::INFINITE) == os::WAIT_FAILED) {
            break;
        }
        if (self.StopReader.load() != 0) {
            break;
        }
        self.ReadOneEvent();
    }
    return 0;
}

void CUSBDriver::ReadOneEvent() {
    std::uint32_t code = 0;
    os::BOOL read = os::FALSE;
    {
        // The user-interface thread cannot close or replace the handle during this one control call.
        DeviceLockGuard guard(deviceLock_);
        if (deviceHandle_ == nullptr) {
            return;
        }
        os::DWORD returned = 0;
        read = os::devices().DeviceIoControl(deviceHandle_, driver::IOCTL_READ_EVENT, &code,
                                             driver::kEventCodeSize, &code, driver::kEventCodeSize, &returned,
                                             nullptr);
    }
    const os::HWND target = EventTarget.load();
    if (!read || target == nullptr) {
        return;
    }
    // A monitor thread busy long enough fills its posted-message queue (10,000 messages by default) and
    // the post fails. The event is kept and posted again until it is taken; the next one is not read
    // before, so the order stays. A target that is gone, or shutdown, ends the attempts.
    while (!os::windows().PostMessageW(target, app::MSG_BUTTON_EVENT, code, 0)) {
        if (os::kernel().GetLastError() != os::ERROR_NOT_ENOUGH_QUOTA || StopReader.load() != 0) {
            return;
        }
        os::kernel().Sleep(kFullQueueRetryDelay);
    }
}
