// The keyboard driver behind \\.\Quarvexo and the device calls that reach it.
#include <cstring>

#include "device/driver_contract.h"
#include "platform/sim/sim_internal.h"
#include "platform/sim/sim_last_error.h"

namespace sim {

namespace {

// These three sit here because os_types.h does not define them; the values are the Windows ones.
constexpr os::DWORD ERROR_INVALID_FUNCTION = 1;
constexpr os::DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr os::DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr os::DWORD kKeyMapBlockSize = 8204;

// The input size each control code takes; READ_EVENT's buffer is both input and output.
bool InputSizeFits(os::DWORD code, os::DWORD inSize, os::DWORD outSize) {
    switch (code) {
    case driver::IOCTL_SET_EVENT_SEMAPHORE:
        return inSize == driver::kSemaphoreHandleSize;
    case driver::IOCTL_READ_EVENT:
        return inSize == driver::kEventCodeSize && outSize == driver::kEventCodeSize;
    case driver::IOCTL_SET_PARAMETERS:
        return inSize == driver::kParameterBlockSize;
    case driver::IOCTL_SET_KEY_MAP:
        return inSize == kKeyMapBlockSize;
    case driver::IOCTL_START:
    case driver::IOCTL_STOP:
        return inSize == 0;
    default:
        // Unknown codes pass the size check so that Control reaches its own default case and
        // answers ERROR_INVALID_FUNCTION, not ERROR_INVALID_PARAMETER.
        return true;
    }
}

} // namespace

void DriverModel::SetLoaded(bool loaded) {
    std::lock_guard guard(world_.lock);
    // Repeating the current state must change nothing: a second unload would otherwise raise load_
    // again.
    if (loaded == loaded_) {
        return;
    }
    loaded_ = loaded;
    if (!loaded) {
        // Unplugged: handles opened before are dead, queued events and the semaphore are forgotten.
        ++load_;
        // Closed ignores handles of an earlier load, so the count has to restart here. A handle
        // opened under load 1 stays dead after unplugging makes load_ 2, even once the driver is
        // loaded again.
        openHandles_ = 0;
        semaphore_.reset();
        events_.clear();
    }
}

// Queues one event and releases the semaphore once, as a key press would. True means the event was
// queued, not that a reader has taken it.
bool DriverModel::InjectEvent(std::uint32_t code) {
    bool wake = false;
    {
        std::lock_guard guard(world_.lock);
        if (!loaded_ || openHandles_ == 0 || semaphore_ == nullptr) {
            return false;
        }
        // An event that cannot be signalled is refused rather than queued unsignalled: the reader
        // reads one event per release, so an unsignalled event would sit in the queue for ever.
        if (semaphore_->count >= semaphore_->maximum) {
            return false;
        }
        // The event and its count change under one lock, so a reader woken by the count finds the
        // event already queued.
        events_.push_back(code);
        ++semaphore_->count;
        wake = world_.WaitersToWake();
    }
    if (wake) {
        world_.changed.notify_all();
    }
    // WaitQuiescent takes the world's lock itself, hence the inner block above. On return the
    // simulated threads have reacted and are blocked or ended.
    world_.WaitQuiescent();
    return true;
}

// Returns a copy of the last accepted block, empty before the first one. Unloading the driver or
// closing its handles does not clear it.
std::vector<std::uint8_t> DriverModel::LastKeyMap() const {
    std::lock_guard guard(world_.lock);
    return keyMap_;
}

std::vector<std::uint8_t> DriverModel::LastParameters() const {
    std::lock_guard guard(world_.lock);
    return parameters_;
}

// Counts calls that reached a loaded driver on a current handle, including those then refused for
// a bad size, a bad buffer or an unknown code.
int DriverModel::ControlCount(os::DWORD code) const {
    std::lock_guard guard(world_.lock);
    auto found = counts_.find(code);
    return found == counts_.end() ? 0 : found->second;
}

bool DriverModel::IsOpen() const {
    std::lock_guard guard(world_.lock);
    return loaded_ && openHandles_ > 0;
}

std::size_t DriverModel::PendingEvents() const {
    std::lock_guard guard(world_.lock);
    return events_.size();
}

// Affects later IOCTL_SET_EVENT_SEMAPHORE calls only; a semaphore already accepted stays in use.
void DriverModel::RefuseSemaphore(bool refuse) {
    std::lock_guard guard(world_.lock);
    refuseSemaphore_ = refuse;
}

// Arms a single hold: DeviceIoControl clears the flag when a simulated thread next issues
// READ_EVENT.
void DriverModel::HoldNextRead() {
    std::lock_guard guard(world_.lock);
    world_.holdNextRead = true;
}

bool DriverModel::ReadHeld() const {
    std::lock_guard guard(world_.lock);
    return world_.heldRead != nullptr && !world_.heldRead->open;
}

void DriverModel::ReleaseRead() {
    {
        std::lock_guard guard(world_.lock);
        if (world_.heldRead == nullptr) {
            return;
        }
        // The held thread keeps its own reference to the gate, so the world can drop heldRead at
        // once and still let that thread see open set.
        world_.heldRead->open = true;
        world_.heldRead = nullptr;
    }
    world_.changed.notify_all();
    world_.WaitQuiescent();
}

void DriverModel::Closed(const KernelObject& device) {
    // A late close of a handle from an earlier load must not lower the count of handles opened
    // since.
    if (device.deviceLoad != load_ || openHandles_ == 0) {
        return;
    }
    if (--openHandles_ == 0) {
        // The last handle gone: the driver lets go of the semaphore and drops what nobody can read.
        semaphore_.reset();
        events_.clear();
    }
}

// The caller holds the world's lock. The checks run in a fixed order: load, then recording and
// counting, then sizes and pointers, then the code itself.
os::BOOL DriverModel::Control(const KernelObject& device, os::DWORD code, const void* in, os::DWORD inSize,
                              void* out, os::DWORD outSize, os::DWORD* returned, os::DWORD* error) {
    if (returned != nullptr) {
        *returned = 0;
    }
    // Tested before anything is recorded, so a call on a dead handle leaves neither an effect nor
    // a count.
    if (!loaded_ || device.deviceLoad != load_) {
        *error = ERROR_DEVICE_NOT_CONNECTED;
        return os::FALSE;
    }
    Effect effect;
    effect.kind = "ioctl";
    effect.fields = {{"code", Hex(code)}, {"size", std::to_string(inSize)}};
    if (in != nullptr && inSize > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(in);
        effect.bytes.assign(bytes, bytes + inSize);
    }
    world_.Record(std::move(effect));
    ++counts_[code];

    if (!InputSizeFits(code, inSize, outSize) || (inSize > 0 && in == nullptr) ||
        (code == driver::IOCTL_READ_EVENT && out == nullptr)) {
        *error = os::ERROR_INVALID_PARAMETER;
        return os::FALSE;
    }
    switch (code) {
    case driver::IOCTL_SET_EVENT_SEMAPHORE: {
        if (refuseSemaphore_) {
            *error = ERROR_INVALID_FUNCTION;
            return os::FALSE;
        }
        // The handle arrives as 32 bits and is widened with zeros to pointer size; 0x00000104
        // becomes the handle 0x104. memcpy avoids assuming that the buffer is aligned.
        std::uint32_t value = 0;
        std::memcpy(&value, in, sizeof value);
        auto semaphore = world_.Object(reinterpret_cast<os::HANDLE>(static_cast<std::uintptr_t>(value)),
                                       KernelObject::Kind::Semaphore);
        if (semaphore == nullptr) {
            *error = os::ERROR_INVALID_HANDLE;
            return os::FALSE;
        }
        // Shared ownership keeps the semaphore object alive while the driver uses it; a later call
        // replaces it.
        semaphore_ = semaphore;
        return os::TRUE;
    }
    case driver::IOCTL_READ_EVENT: {
        // A read never waits for an event. The reader is expected to wait on the semaphore first,
        // and an early read fails here.
        if (events_.empty()) {
            *error = ERROR_NO_MORE_ITEMS;
            return os::FALSE;
        }
        const std::uint32_t event = events_.front();
        events_.pop_front();
        std::memcpy(out, &event, sizeof event);
        if (returned != nullptr) {
            *returned = sizeof event;
        }
        return os::TRUE;
    }
    case driver::IOCTL_SET_PARAMETERS:
        // InputSizeFits has already fixed inSize, so the stored block is replaced whole.
        parameters_.assign(static_cast<const std::uint8_t*>(in),
                           static_cast<const std::uint8_t*>(in) + inSize);
        return os::TRUE;
    case driver::IOCTL_SET_KEY_MAP:
        keyMap_.assign(static_cast<const std::uint8_t*>(in), static_cast<const std::uint8_t*>(in) + inSize);
        return os::TRUE;
    // Start and stop leave only their effect and count; InjectEvent does not ask whether the
    // driver was started.
    case driver::IOCTL_START:
    case driver::IOCTL_STOP:
        return os::TRUE;
    default:
        *error = ERROR_INVALID_FUNCTION;
        return os::FALSE;
    }
}

os::HANDLE SimWorld::Impl::CreateFileW(const char16_t* path, os::DWORD, os::DWORD, const void*, os::DWORD,
                                       os::DWORD, os::HANDLE) {
    std::lock_guard guard(lock);
    // Only the driver's path opens, in any letter case; other paths fail without leaving an
    // effect.
    if (path == nullptr || !EqualsNoCase(path, driver::kDevicePath)) {
        ThreadLastError() = os::ERROR_FILE_NOT_FOUND;
        return os::INVALID_HANDLE_VALUE;
    }
    Effect effect = MakeEffect("device");
    if (!driver->loaded()) {
        effect.fields = {{"op", "open-refused"}};
        Record(std::move(effect));
        ThreadLastError() = os::ERROR_FILE_NOT_FOUND;
        return os::INVALID_HANDLE_VALUE;
    }
    auto object = std::make_shared<KernelObject>();
    object->kind = KernelObject::Kind::Device;
    // Stamps the handle with the current load, which Control and Closed compare later to detect an
    // unplugged driver.
    object->deviceLoad = driver->load();
    driver->Opened();
    effect.fields = {{"op", "open"}};
    Record(std::move(effect));
    ThreadLastError() = os::ERROR_SUCCESS;
    return reinterpret_cast<os::HANDLE>(
        static_cast<std::uintptr_t>(NewHandle(object, "CreateFileW", Utf16ToUtf8(path))));
}

os::BOOL SimWorld::Impl::DeviceIoControl(os::HANDLE device, os::DWORD code, void* inBuffer, os::DWORD inSize,
                                         void* outBuffer, os::DWORD outSize, os::DWORD* bytesReturned,
                                         void*) {
    // A unique_lock, because the held read below has to give up the lock while it waits.
    std::unique_lock guard(lock);
    auto object = Object(device, KernelObject::Kind::Device);
    if (object == nullptr) {
        ThreadLastError() = os::ERROR_INVALID_HANDLE;
        return os::FALSE;
    }
    // The user-interface thread has no SimThread and is never held; its read goes through and the
    // hold stays armed.
    if (code == driver::IOCTL_READ_EVENT && holdNextRead && CurrentSimThread() != nullptr) {
        // A slow driver: the read stops here, on a handle that stays in use, until the test lets it go.
        holdNextRead = false;
        SimThread& self = *CurrentSimThread();
        auto gate = std::make_shared<KernelObject>();
        gate->kind = KernelObject::Kind::Gate;
        heldRead = gate;
        // Marks the device as busy for the length of the held call; both ways out of the wait
        // lower the count again.
        ++object->callsInProgress;
        // State and gate are set before settled is notified, so that the thread waiting for
        // quiescence sees this one as blocked.
        self.state = SimThread::State::Waiting;
        self.waitingOn = gate;
        settled.notify_all();
        changed.wait(guard, [&] { return ending || gate->open; });
        self.state = SimThread::State::Running;
        self.waitingOn = nullptr;
        --object->callsInProgress;
        // Thrown only after the state and the call count are restored; the exception unwinds the
        // thread so that it can be joined.
        if (ending) {
            throw WorldEnding{};
        }
    }
    os::DWORD error = 0;
    // The load is checked after any hold, so unplugging the driver during a held read makes it
    // fail with ERROR_DEVICE_NOT_CONNECTED.
    const os::BOOL ok =
        driver->Control(*object, code, inBuffer, inSize, outBuffer, outSize, bytesReturned, &error);
    ThreadLastError() = ok ? os::ERROR_SUCCESS : error;
    return ok;
}

} // namespace sim
