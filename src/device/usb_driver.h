// The driver channel: the connection to the keyboard driver, its semaphore and the reader thread that
// turns every release of the semaphore into one MSG_BUTTON_EVENT for the monitor window. The object is
// also a hidden window of its own, so that it hears WM_DEVICECHANGE broadcasts.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "device/driver_contract.h"
#include "platform/framework/cwnd.h"

class CUSBDriver : public CWnd {
public:
    CUSBDriver() = default;
    ~CUSBDriver() override;

    // Creates the semaphore, the reader thread and the driver window; monitor receives the events.
    int Start(CWnd* monitor);
    // Opens the device and hands it the semaphore; true when open and registered.
    bool Open(const std::u16string& path);
    // Sends the zeroed parameter block and the stop code, then closes the handle. Always 1.
    int Close();
    // Ends the reader thread: stop flag, one release, handles closed. The thread is not waited for.
    void Shutdown();

    // The open device, null when closed. Other parts send their own control calls through it.
    os::HANDLE DeviceHandle() const;
    // Sends one control call on the open device; FALSE when the device is closed.
    os::BOOL Control(os::DWORD code, void* input, os::DWORD inputSize);

    void SetSuspended(bool suspended) { Suspended = suspended ? 1 : 0; }
    bool IsSuspended() const { return Suspended != 0; }
    const std::u16string& Path() const { return DevicePath; }

    // The reader thread never outlives a test world in the simulated Windows: it can be joined there.
    os::HANDLE ReaderThreadHandle() const { return readerThreadForJoin_; }

    std::array<std::uint32_t, driver::kParameterWords> ParameterBlock{};
    std::uint32_t Suspended = 0;
    std::u16string DevicePath;

protected:
    std::span<const MessageMapEntry> GetMessageMap() const override;

private:
    os::LRESULT OnDeviceChange(os::WPARAM wParam, os::LPARAM lParam);
    static os::DWORD ReaderThreadProc(void* channel);
    void ReadOneEvent();

    // Holds the device lock for one scope.
    class DeviceLockGuard {
    public:
        explicit DeviceLockGuard(os::CRITICAL_SECTION& lock);
        ~DeviceLockGuard();
        DeviceLockGuard(const DeviceLockGuard&) = delete;
        DeviceLockGuard& operator=(const DeviceLockGuard&) = delete;

    private:
        os::CRITICAL_SECTION& lock_;
    };

    // Shared with the reader thread. The lock keeps a read from using a handle that the user-interface
    // thread is closing or replacing; the read it guards is one short control call. A Windows critical
    // section, initialised by Start, so that the simulated Windows sees who waits for whom. It lives as
    // long as the process, like the channel.
    // Before Start there is neither lock nor device: the channel answers as closed.
    mutable os::CRITICAL_SECTION deviceLock_{};
    bool lockReady_ = false;
    os::HANDLE deviceHandle_ = nullptr;
    os::HANDLE EventSemaphore = nullptr;
    os::HANDLE ReaderThread = nullptr;
    std::atomic<os::HWND> EventTarget{nullptr};
    std::atomic<std::uint32_t> StopReader{0};
    os::HANDLE readerThreadForJoin_ = nullptr;
};
