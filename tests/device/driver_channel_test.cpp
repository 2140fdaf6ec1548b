// The driver channel against the simulated keyboard driver: the order of control calls on open, close
// and reopen, device changes, the reader thread's one-read-per-release and the semaphore's limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/messages.h"
#include "device/driver_contract.h"
#include "support/monitor_world.h"

namespace {

using tovik_test::MonitorWorld;
using tovik_test::MonitorWorldOptions;

// The device traffic of the timeline, one short word per effect:
// "open", "close", "open-refused", or the control's name with its input size.
std::string ControlName(os::DWORD code) {
    switch (code) {
    case driver::IOCTL_SET_EVENT_SEMAPHORE:
        return "semaphore";
    case driver::IOCTL_START:
        return "start";
    case driver::IOCTL_READ_EVENT:
        return "read";
    case driver::IOCTL_SET_PARAMETERS:
        return "parameters";
    case driver::IOCTL_SET_KEY_MAP:
        return "keymap";
    case driver::IOCTL_STOP:
        return "stop";
    default:
        return "unknown";
    }
}

std::vector<std::string> DeviceTraffic(sim::SimWorld& world) {
    std::vector<std::string> traffic;
    for (const sim::Effect& effect : world.timeline().All()) {
        if (effect.kind == "device") {
            traffic.push_back(effect.Field("op"));
        } else if (effect.kind == "ioctl") {
            const os::DWORD code = static_cast<os::DWORD>(std::stoul(effect.Field("code"), nullptr, 16));
            traffic.push_back(ControlName(code) + "/" + effect.Field("size"));
        }
    }
    return traffic;
}

std::vector<std::uint8_t> LastParametersSent(sim::SimWorld& world) {
    std::vector<std::uint8_t> bytes;
    for (const sim::Effect& effect : world.timeline().OfKind("ioctl")) {
        if (std::stoul(effect.Field("code"), nullptr, 16) == driver::IOCTL_SET_PARAMETERS) {
            bytes = effect.bytes;
        }
    }
    return bytes;
}

const std::u16string kDevicePath = driver::kDevicePath;

TEST(DriverChannel, StartOpensTheDeviceAndHandsOverTheSemaphoreBeforeStarting) {
    MonitorWorld monitor;
    const std::vector<std::string> traffic = DeviceTraffic(monitor.World());
    ASSERT_GE(traffic.size(), 3u);
    EXPECT_EQ(traffic[0], "open");
    EXPECT_EQ(traffic[1], "semaphore/4");
    EXPECT_EQ(traffic[2], "start/0");
    EXPECT_TRUE(monitor.Driver().IsOpen());
    EXPECT_NE(monitor.State().Driver.DeviceHandle(), nullptr);
    EXPECT_NE(monitor.World().FindWindowByTitle(u"UniversalMouseDriver"), nullptr);
}

TEST(DriverChannel, CloseSendsZeroParametersThenStopThenClosesAndASecondCloseDoesNothing) {
    MonitorWorld monitor;
    monitor.World().timeline().Clear();

    EXPECT_EQ(monitor.State().Driver.Close(), 1);
    EXPECT_EQ(DeviceTraffic(monitor.World()), (std::vector<std::string>{"parameters/52", "stop/0", "close"}));
    EXPECT_EQ(LastParametersSent(monitor.World()), std::vector<std::uint8_t>(52, 0));
    EXPECT_EQ(monitor.State().Driver.DeviceHandle(), nullptr);
    EXPECT_FALSE(monitor.Driver().IsOpen());

    monitor.World().timeline().Clear();
    EXPECT_EQ(monitor.State().Driver.Close(), 1);
    EXPECT_TRUE(DeviceTraffic(monitor.World()).empty());
}

TEST(DriverChannel, CloseZeroesAParameterBlockThatWasChanged) {
    MonitorWorld monitor;
    monitor.State().Driver.ParameterBlock.fill(0xABCDEF01u);
    monitor.State().Driver.Close();
    EXPECT_EQ(LastParametersSent(monitor.World()), std::vector<std::uint8_t>(52, 0));
}

TEST(DriverChannel, OpenWhileOpenClosesTheEarlierHandleWithoutControlCalls) {
    MonitorWorld monitor;
    monitor.World().timeline().Clear();

    EXPECT_TRUE(monitor.State().Driver.Open(kDevicePath));
    EXPECT_EQ(DeviceTraffic(monitor.World()),
              (std::vector<std::string>{"close", "open", "semaphore/4", "start/0"}));
    // The new handle carries the events.
    EXPECT_TRUE(monitor.Inject(0xABCD));
    EXPECT_EQ(monitor.DebugLines().back(), "GetData:ABCD\n");
}

TEST(DriverChannel, WithoutKeyboardAtStartTheFirstDeviceChangeOpensAndSendsZeroParametersOnly) {
    MonitorWorld monitor(MonitorWorldOptions{.keyboardPresent = false});
    EXPECT_EQ(monitor.State().Driver.DeviceHandle(), nullptr);
    EXPECT_EQ(monitor.State().Driver.DevicePath, kDevicePath);
    EXPECT_TRUE(monitor.World().TrayIcons().empty());
    EXPECT_EQ(monitor.Driver().ControlCount(driver::IOCTL_SET_KEY_MAP), 0);
    EXPECT_FALSE(monitor.Inject(0x15)) << "a closed device takes no events";

    monitor.Driver().SetLoaded(true);
    monitor.World().timeline().Clear();
    monitor.World().BroadcastDeviceChange();
    monitor.World().RunUntilIdle();

    EXPECT_EQ(DeviceTraffic(monitor.World()),
              (std::vector<std::string>{"open", "semaphore/4", "start/0", "parameters/52"}));
    EXPECT_EQ(monitor.Driver().LastParameters(), std::vector<std::uint8_t>(52, 0));
    EXPECT_EQ(monitor.Driver().ControlCount(driver::IOCTL_SET_KEY_MAP), 0);
    // The reader thread waited through all of this and now carries events.
    EXPECT_TRUE(monitor.Inject(0xBEEF));
    EXPECT_EQ(monitor.DebugLines().back(), "GetData:BEEF\n");
}

TEST(DriverChannel, DeviceChangeWithTheDriverStillAbsentRetriesTheSamePathAndStaysClosed) {
    MonitorWorld monitor(MonitorWorldOptions{.keyboardPresent = false});
    monitor.World().timeline().Clear();
    monitor.World().BroadcastDeviceChange();
    monitor.World().RunUntilIdle();
    EXPECT_EQ(DeviceTraffic(monitor.World()), (std::vector<std::string>{"open-refused"}));
    EXPECT_EQ(monitor.State().Driver.DeviceHandle(), nullptr);
    EXPECT_EQ(monitor.State().Driver.DevicePath, kDevicePath);
}

TEST(DriverChannel, DeviceChangeWhileOpenOrSuspendedDoesNothing) {
    MonitorWorld monitor;
    monitor.World().timeline().Clear();
    monitor.World().BroadcastDeviceChange();
    monitor.World().RunUntilIdle();
    EXPECT_TRUE(DeviceTraffic(monitor.World()).empty());

    monitor.State().Driver.SetSuspended(true);
    monitor.State().Driver.Close();
    monitor.World().timeline().Clear();
    monitor.World().BroadcastDeviceChange();
    monitor.World().RunUntilIdle();
    EXPECT_TRUE(DeviceTraffic(monitor.World()).empty());
    EXPECT_EQ(monitor.State().Driver.DeviceHandle(), nullptr);
}

TEST(DriverChannel, ThreeReleasesGiveThreeReadsAndThreeMessagesInOrder) {
    MonitorWorld monitor;
    const int readsBefore = monitor.Driver().ControlCount(driver::IOCTL_READ_EVENT);
    monitor.World().timeline().Clear();
    // Queued together, before the monitor's thread handles any of them.
    ASSERT_TRUE(monitor.Driver().InjectEvent(0x1001));
    ASSERT_TRUE(monitor.Driver().InjectEvent(0x1002));
    ASSERT_TRUE(monitor.Driver().InjectEvent(0x1003));
    monitor.World().RunUntilIdle();

    EXPECT_EQ(monitor.Driver().ControlCount(driver::IOCTL_READ_EVENT) - readsBefore, 3);
    EXPECT_EQ(monitor.Driver().PendingEvents(), 0u);
    EXPECT_EQ(monitor.DebugLines(),
              (std::vector<std::string>{"GetData:1001\n", "GetData:1002\n", "GetData:1003\n"}));
}

// A flood as a driver delivers it: count events with the codes first, first + 1 ..., 100 in each virtual
// millisecond from the next one on; *refused counts those the driver did not take.
constexpr int kFloodBatch = 100;
void ScheduleFlood(MonitorWorld& monitor, std::uint32_t first, int count, int* refused) {
    const sim::Millis start = monitor.World().Now();
    for (int from = 0; from < count; from += kFloodBatch) {
        monitor.World().At(start + 1 + from / kFloodBatch, [&monitor, first, count, refused, from] {
            for (int i = from; i < from + kFloodBatch && i < count; ++i) {
                if (!monitor.Driver().InjectEvent(first + static_cast<std::uint32_t>(i))) {
                    ++*refused;
                }
            }
        });
    }
}

// The debug lines are exactly "GetData:" of the codes first, first + 1 ..., count of them, in order.
void ExpectDataLinesInOrder(const std::vector<std::string>& lines, std::uint32_t first, int count) {
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        char expected[32];
        std::snprintf(expected, sizeof(expected), "GetData:%X\n", first + static_cast<unsigned>(i));
        ASSERT_EQ(lines[static_cast<std::size_t>(i)], expected) << "event " << i;
    }
}

// 10,000 events arrive while the monitor's thread is busy (sleeping, as in a long macro); the driver
// never has more than the semaphore's 100 outstanding. 10,000 is exactly what the thread's posted-message
// queue holds: every post succeeds, and every event is handled, in order, afterwards. (One more is the
// case of AFullMessageQueueLosesNoEvent.)
TEST(DriverChannel, AFloodWhileTheMonitorIsBusyArrivesCompleteAndInOrder) {
    MonitorWorld monitor;
    constexpr int kEvents = 10000;
    monitor.World().timeline().Clear();
    const int readsBefore = monitor.Driver().ControlCount(driver::IOCTL_READ_EVENT);
    int refused = 0;
    ScheduleFlood(monitor, 0x100000u, kEvents, &refused);
    // The monitor's thread is inside a long blocking wait while the driver delivers.
    os::kernel().Sleep(kEvents / kFloodBatch + 10);
    EXPECT_EQ(refused, 0);
    EXPECT_TRUE(monitor.DebugLines().empty()) << "nothing is handled while the thread is busy";
    // The queue is now exactly full: every event was read and posted, none waits in the driver.
    EXPECT_EQ(monitor.Driver().ControlCount(driver::IOCTL_READ_EVENT) - readsBefore, kEvents);
    EXPECT_EQ(monitor.Driver().PendingEvents(), 0u);

    monitor.World().RunUntilIdle();
    ExpectDataLinesInOrder(monitor.DebugLines(), 0x100000u, kEvents);
}

// The semaphore's maximum is the driver's limit: an event that cannot be signalled is refused rather
// than queued without a wake-up. Shown with a semaphore nobody waits on.
TEST(DriverChannel, TheDriverRefusesAnEventBeyondTheSemaphoresMaximum) {
    sim::SimWorld world;
    const os::HANDLE semaphore = os::kernel().CreateSemaphoreW(nullptr, driver::kSemaphoreInitialCount,
                                                               driver::kSemaphoreMaximumCount, nullptr);
    const os::HANDLE device =
        os::devices().CreateFileW(driver::kDevicePath, os::GENERIC_READ | os::GENERIC_WRITE,
                                  os::FILE_SHARE_READ, nullptr, os::OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, os::INVALID_HANDLE_VALUE);
    std::uint32_t value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(semaphore));
    os::DWORD returned = 0;
    ASSERT_TRUE(os::devices().DeviceIoControl(device, driver::IOCTL_SET_EVENT_SEMAPHORE, &value, 4, nullptr,
                                              0, &returned, nullptr));

    for (int i = 0; i < driver::kSemaphoreMaximumCount; ++i) {
        ASSERT_TRUE(world.driver().InjectEvent(0x15)) << "event " << i;
    }
    EXPECT_FALSE(world.driver().InjectEvent(0x16));
    EXPECT_EQ(world.driver().PendingEvents(), 100u);

    // One wake-up taken, one read: room for exactly one more.
    ASSERT_EQ(os::kernel().WaitForSingleObject(semaphore, 0), os::WAIT_OBJECT_0);
    std::uint32_t code = 0;
    ASSERT_TRUE(os::devices().DeviceIoControl(device, driver::IOCTL_READ_EVENT, &code, 4, &code, 4, &returned,
                                              nullptr));
    EXPECT_EQ(code, 0x15u);
    EXPECT_TRUE(world.driver().InjectEvent(0x17));
    EXPECT_FALSE(world.driver().InjectEvent(0x18));

    os::kernel().CloseHandle(device);
    os::kernel().CloseHandle(semaphore);
}

TEST(DriverChannel, ShutdownEndsTheReaderAfterItsSingleRelease) {
    MonitorWorld monitor;
    CUSBDriver& channel = monitor.State().Driver;
    channel.Close();
    monitor.World().timeline().Clear();
    const int readsBefore = monitor.Driver().ControlCount(driver::IOCTL_READ_EVENT);
    ASSERT_EQ(monitor.World().LiveThreads(), 1u) << "the reader waits for events";
    channel.Shutdown();
    // Shutdown does not wait for the thread; the one release is all it needs to end by itself.
    EXPECT_EQ(monitor.World().LiveThreads(), 0u);
    monitor.World().RunUntilIdle();
    // The wake-up found the device closed: no read, no message.
    EXPECT_EQ(monitor.Driver().ControlCount(driver::IOCTL_READ_EVENT), readsBefore);
    EXPECT_TRUE(monitor.DebugLines().empty());
}

TEST(DriverChannel, DestroyingTheMonitorEndsTheReaderAndLeavesNoHandleOpen) {
    MonitorWorld monitor;
    ASSERT_TRUE(monitor.Inject(0x15));
    monitor.Stop();
    EXPECT_EQ(monitor.World().LiveThreads(), 0u);
    EXPECT_EQ(monitor.World().Findings(), std::vector<std::string>{});
}

// Without a semaphore (the process is out of resources) no event can ever come: the reader's first wait
// fails, and it ends rather than waiting again at once for good.
TEST(DriverChannel, WithoutItsSemaphoreTheReaderEndsInsteadOfSpinning) {
    MonitorWorld monitor(MonitorWorldOptions{.start = false});
    monitor.World().RefuseSemaphores(true);
    monitor.Start();
    EXPECT_EQ(monitor.World().LiveThreads(), 0u);
    EXPECT_EQ(monitor.State().Driver.DeviceHandle(), nullptr) << "the driver refuses a null semaphore";
    // A reader that waited again at once would be reported spinning when the world ends.
}

// The user-interface thread closes the device while the reader's read is still inside the driver: the
// close waits for the read, so the read never works on a closed handle, and its event still arrives.
TEST(DriverChannel, ACloseDuringARead_WaitsUntilTheReadHasReturned) {
    MonitorWorld monitor;
    CUSBDriver& channel = monitor.State().Driver;
    monitor.Driver().HoldNextRead();
    ASSERT_TRUE(monitor.Driver().InjectEvent(0x2A));
    ASSERT_TRUE(monitor.Driver().ReadHeld());
    monitor.World().timeline().Clear();
    const sim::Millis start = monitor.World().Now();
    monitor.World().At(start + 7, [&monitor] { monitor.Driver().ReleaseRead(); });

    EXPECT_EQ(channel.Close(), 1);
    EXPECT_EQ(monitor.World().Now(), start + 7) << "Close waited for the read";
    EXPECT_EQ(DeviceTraffic(monitor.World()),
              (std::vector<std::string>{"read/4", "parameters/52", "stop/0", "close"}));
    monitor.World().RunUntilIdle();
    EXPECT_EQ(monitor.DebugLines(), (std::vector<std::string>{"GetData:2A\n", "GetButton:2A\n"}));
    // A close while the read was inside the driver would be reported when the world ends.
}

// The monitor's thread is busy so long that its posted-message queue fills up (10,000 messages, as on
// Windows by default). The reader keeps the event the queue refused and posts it again until it is
// taken; it reads nothing ahead meanwhile, so the driver holds the rest. Nothing is lost, the order stays.
TEST(DriverChannel, AFullMessageQueueLosesNoEvent_TheReaderPostsAgainAndReadsNothingAhead) {
    MonitorWorld monitor;
    constexpr int kQueueLimit = 10000;
    constexpr int kBeyond = 60;
    constexpr int kEvents = kQueueLimit + kBeyond;
    monitor.World().timeline().Clear();
    const int readsBefore = monitor.Driver().ControlCount(driver::IOCTL_READ_EVENT);
    int refused = 0;
    ScheduleFlood(monitor, 0x200000u, kEvents, &refused);
    os::kernel().Sleep(kEvents / kFloodBatch + 500);
    EXPECT_EQ(refused, 0);
    EXPECT_TRUE(monitor.DebugLines().empty()) << "nothing is handled while the thread is busy";
    // 10,000 queued, one held by the reader, the rest still in the driver.
    EXPECT_EQ(monitor.Driver().ControlCount(driver::IOCTL_READ_EVENT) - readsBefore, kQueueLimit + 1);
    EXPECT_EQ(monitor.Driver().PendingEvents(), static_cast<std::size_t>(kBeyond - 1));

    monitor.World().RunUntilIdle();
    ExpectDataLinesInOrder(monitor.DebugLines(), 0x200000u, kEvents);
    EXPECT_EQ(monitor.Driver().PendingEvents(), 0u);
}

} // namespace
