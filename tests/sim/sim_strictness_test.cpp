// What the simulated Windows checks so that a green run means something: handles left open, threads
// that outlive their world or spin, the posted-message queue's limit, critical sections, a device
// closed under a call, a failing GetMessageW.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "device/driver_contract.h"
#include "platform/framework/cwinappex.h"
#include "platform/framework/cwnd.h"
#include "platform/sim/sim_world.h"
#include "support/findings_capture.h"

namespace {

using sim::SimWorld;
using tovik_test::FindingsCapture;

// The comparison is exact, including upper and lower case, so the expected words must match the
// wording of a finding.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---- handles ----

// One kind of handle: how to open it (the handle for ExpectOpenAtEnd), how to close it, and the words
// its finding must carry.
struct HandleCase {
    const char* name;
    // Handles of different types travel as void pointers so that they fit into one table. The
    // other functions of the row cast them back to the type that was opened.
    std::function<void*(SimWorld&)> open;
    std::function<void(void*)> close;
    // May be empty, as in the row for files; the test then leaves out its third part.
    std::function<void(SimWorld&, void*)> expect;
    // Each of these must occur in the finding, in whatever order.
    std::vector<std::string> words;
};

// The cast back to HANDLE selects the matching overload of ExpectOpenAtEnd. Registry keys and
// menus have their own handle types and therefore their own functions in the table.
void ExpectKernel(SimWorld& world, void* handle) {
    world.ExpectOpenAtEnd(static_cast<os::HANDLE>(handle), "test");
}

std::vector<HandleCase> HandleCases(const std::string& hostFile) {
    // Each row lists its name, open, close, expect and words in the order of the fields. The row
    // for files keeps its own copy of the path, so it does not depend on the caller's string.
    return {
        {"semaphore",
         [](SimWorld&) { return os::kernel().CreateSemaphoreW(nullptr, 0, 100, nullptr); },
         [](void* h) { os::kernel().CloseHandle(h); },
         ExpectKernel,
         {"semaphore handle", "CreateSemaphoreW"}},
        {"named mutex",
         [](SimWorld&) { return os::kernel().CreateMutexW(nullptr, os::FALSE, u"Some_MUTEX"); },
         [](void* h) { os::kernel().CloseHandle(h); },
         ExpectKernel,
         {"mutex handle", "CreateMutexW \"Some_MUTEX\""}},
        {"device",
         [](SimWorld&) {
             return os::devices().CreateFileW(driver::kDevicePath, os::GENERIC_READ | os::GENERIC_WRITE,
                                              os::FILE_SHARE_READ, nullptr, os::OPEN_EXISTING, 0, nullptr);
         },
         [](void* h) { os::kernel().CloseHandle(h); },
         ExpectKernel,
         {"device handle", "CreateFileW \\\\.\\Quarvexo"}},
        {"snapshot",
         [](SimWorld&) { return os::processes().CreateToolhelp32Snapshot(os::TH32CS_SNAPPROCESS, 0); },
         [](void* h) { os::kernel().CloseHandle(h); },
         ExpectKernel,
         {"snapshot handle", "CreateToolhelp32Snapshot"}},
        {"registry key",
         [](SimWorld&) -> void* {
             os::HKEY key = nullptr;
             os::registry().RegCreateKeyExW(os::HKEY_CURRENT_USER, u"Software\\Probe", 0, nullptr, 0,
                                            os::KEY_ALL_ACCESS, nullptr, &key, nullptr);
             // Stays null if the key could not be created, which the test catches by its check for
             // a null handle.
             return key;
         },
         [](void* h) { os::registry().RegCloseKey(static_cast<os::HKEY>(h)); },
         [](SimWorld& world, void* h) { world.ExpectOpenAtEnd(static_cast<os::HKEY>(h), "test"); },
         {"registry key", "RegCreateKeyExW HKEY_CURRENT_USER\\Software\\Probe"}},
        {"menu",
         [](SimWorld&) -> void* { return os::menus().CreatePopupMenu(); },
         [](void* h) { os::menus().DestroyMenu(static_cast<os::HMENU>(h)); },
         [](SimWorld& world, void* h) { world.ExpectOpenAtEnd(static_cast<os::HMENU>(h), "test"); },
         {"menu", "not destroyed", "CreatePopupMenu"}},
        {"file",
         [hostFile](SimWorld&) -> void* {
             // Widens the path one byte at a time, which gives the right text for a plain ASCII
             // path.
             const std::u16string path(hostFile.begin(), hostFile.end());
             return os::files()._wfopen(path.c_str(), u"rb");
         },
         [](void* h) { os::files().fclose(static_cast<os::CrtFile*>(h)); },
         nullptr,
         {"file still open", "_wfopen " + hostFile}},
    };
}

class SimHandles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number in the name keeps test processes that run at the same time from
        // sharing a file and removing it under each other.
        hostFile_ = (std::filesystem::temp_directory_path() /
                     ("tovikmon-handles-" + std::to_string(::getpid()) + ".txt"))
                        .string();
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before a test opens it. It has to exist because the row opens it for reading.
        std::ofstream(hostFile_) << "x";
    }
    void TearDown() override { std::filesystem::remove(hostFile_); }
    std::string hostFile_;
};

// Each kind goes through up to three worlds: left open, which gives one finding; closed, which
// gives none; and left open but named to the world, which also gives none.
TEST_F(SimHandles, EveryKindLeftOpenIsReportedWithItsCallAndWhatItNames_ClosedOrNamedOnesAreNot) {
    for (const HandleCase& each : HandleCases(hostFile_)) {
        SCOPED_TRACE(each.name);
        {
            // The capture is created before the world and outlives it, because the check for open
            // handles reports when the world ends. Each block has its own, so findings do not mix.
            FindingsCapture capture;
            // Held by pointer so that the test can end the world at a chosen point and then read
            // the findings.
            auto world = std::make_unique<SimWorld>();
            void* handle = each.open(*world);
            ASSERT_NE(handle, nullptr);
            world.reset();
            const std::vector<std::string> findings = capture.Findings();
            // Fatal on purpose, since the lines below read the first finding.
            ASSERT_EQ(findings.size(), 1u);
            for (const std::string& word : each.words) {
                EXPECT_TRUE(Contains(findings[0], word)) << findings[0] << "\nlacks: " << word;
            }
            // No virtual time has passed and no message is being handled, so the place of the call
            // is just the time 0 and the thread.
            EXPECT_TRUE(Contains(findings[0], "t=0 ms, user-interface thread")) << findings[0];
        }
        {
            FindingsCapture capture;
            auto world = std::make_unique<SimWorld>();
            each.close(each.open(*world));
            world.reset();
            EXPECT_TRUE(capture.Findings().empty()) << "closed";
        }
        if (each.expect) {
            FindingsCapture capture;
            auto world = std::make_unique<SimWorld>();
            // The handle is opened while the arguments are evaluated, so it exists before the
            // world is told to expect it.
            each.expect(*world, each.open(*world));
            world.reset();
            EXPECT_TRUE(capture.Findings().empty()) << "named by the test as kept for life";
        }
    }
}

// A window that opens a semaphore while it handles one message.
class Opener : public CWnd {
public:
    // Kept for the test, which has to close the handle after it has looked at the finding.
    os::HANDLE opened = nullptr;
    os::LRESULT WindowProc(os::UINT message, os::WPARAM wParam, os::LPARAM lParam) override {
        // WM_USER is 0x400, so this message is 0x407, the number the finding must show.
        if (message == os::WM_USER + 7) {
            opened = os::kernel().CreateSemaphoreW(nullptr, 0, 1, nullptr);
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

TEST(SimHandlesSite, AHandleOpenedInAHandlerNamesTheMessageAndTheTime) {
    FindingsCapture capture;
    auto world = std::make_unique<SimWorld>();
    Opener window;
    window.CreateEx(0, CWnd::AfxRegisterWndClass(), u"Opener", os::WS_POPUP, 0, 0, 1, 1, nullptr, nullptr);
    // Moves the clock off zero, so the time in the finding must be that of the handler and not
    // that of the world's start.
    world->RunFor(25);
    window.PostMessage(os::WM_USER + 7, 500, 0);
    world->RunUntilIdle();
    // Asks the living world. The semaphore is still open now and is listed; once it is closed
    // below, the end of the world reports nothing.
    const std::vector<std::string> now = world->Findings();
    ASSERT_EQ(now.size(), 1u) << "Findings() tells before the end";
    EXPECT_TRUE(Contains(now[0], "t=25 ms, user-interface thread, in message 0x407 (wParam 500)")) << now[0];
    // The window is destroyed while its world still exists; ending the world comes last.
    window.DestroyWindow();
    os::kernel().CloseHandle(window.opened);
    world.reset();
    EXPECT_TRUE(capture.Findings().empty());
}

// ---- threads ----

struct Spinner {
    os::HANDLE handle = nullptr;
    int waits = 0;
    static os::DWORD Run(void* self) {
        auto* spinner = static_cast<Spinner*>(self);
        for (;;) {
            // Counted before the wait, so the wait in which the world ends the thread is included.
            // The loop has no way out of its own.
            ++spinner->waits;
            os::kernel().WaitForSingleObject(spinner->handle, os::INFINITE);
        }
    }
};

TEST(SimThreads, AThreadThatWaitsAgainAfterEveryFailedWaitIsReportedAsSpinningAndEnded) {
    FindingsCapture capture;
    auto world = std::make_unique<SimWorld>();
    os::HANDLE semaphore = os::kernel().CreateSemaphoreW(nullptr, 0, 1, nullptr);
    os::kernel().CloseHandle(semaphore);
    // The semaphore behind this handle is already closed, so every wait fails at once and never
    // blocks. That makes the loop spin.
    Spinner spinner{semaphore};
    os::HANDLE thread = os::kernel().CreateThread(nullptr, 4096, &Spinner::Run, &spinner, 0, nullptr);
    // CreateThread returned: the world did not hang on the spinning thread, it ended it.
    EXPECT_EQ(os::kernel().WaitForSingleObject(thread, 0), os::WAIT_OBJECT_0);
    // The limit is exact: the thread is ended in its thousandth failed wait in a row.
    EXPECT_EQ(spinner.waits, 1000);
    os::kernel().CloseHandle(thread);
    world.reset();
    const std::vector<std::string> findings = capture.Findings();
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_TRUE(Contains(findings[0], "spins: 1000 waits in a row")) << findings[0];
}

TEST(SimThreads, ASlowButBlockingThreadIsNotSpinning) {
    FindingsCapture capture;
    auto world = std::make_unique<SimWorld>();
    // 999 failed waits, then a real one: below the limit, and the count starts again.
    struct Patient {
        os::HANDLE good;
        static os::DWORD Run(void* self) {
            auto* patient = static_cast<Patient*>(self);
            // Three rounds make 2997 failed waits in all, far above 1000. None is reported,
            // because the successful wait after each 999 starts the count again.
            for (int round = 0; round < 3; ++round) {
                for (int i = 0; i < 999; ++i) {
                    // A null handle makes the wait fail at once, in spite of the endless time-out.
                    os::kernel().WaitForSingleObject(nullptr, os::INFINITE);
                }
                os::kernel().WaitForSingleObject(patient->good, os::INFINITE);
            }
            return 0;
        }
    } patient{os::kernel().CreateSemaphoreW(nullptr, 0, 3, nullptr)};
    os::HANDLE thread = os::kernel().CreateThread(nullptr, 4096, &Patient::Run, &patient, 0, nullptr);
    // One count for each of the three rounds. The wait on the next line allows no time, so the
    // thread must have run to its end by then.
    os::kernel().ReleaseSemaphore(patient.good, 3, nullptr);
    EXPECT_EQ(os::kernel().WaitForSingleObject(thread, 0), os::WAIT_OBJECT_0);
    os::kernel().CloseHandle(thread);
    os::kernel().CloseHandle(patient.good);
    world.reset();
    EXPECT_TRUE(capture.Findings().empty());
}

// ---- the posted-message queue ----

class Sink : public CWnd {
public:
    int received = 0;
    os::LRESULT WindowProc(os::UINT message, os::WPARAM wParam, os::LPARAM lParam) override {
        if (message == os::WM_USER + 9) {
            ++received;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

TEST(SimMessages, ThePostedQueueHoldsTenThousandMessagesThenRefusesWithNotEnoughQuota) {
    SimWorld world;
    Sink sink;
    sink.CreateEx(0, CWnd::AfxRegisterWndClass(), u"Sink", os::WS_POPUP, 0, 0, 1, 1, nullptr, nullptr);
    // Nothing takes messages out during this loop, so all 10000 stay in the queue and fill it
    // exactly.
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(os::windows().PostMessageW(sink.m_hWnd, os::WM_USER + 9, 0, 0)) << "message " << i;
    }
    // Cleared so that the code read below must come from the refused post.
    os::kernel().SetLastError(0);
    EXPECT_FALSE(os::windows().PostMessageW(sink.m_hWnd, os::WM_USER + 9, 0, 0));
    EXPECT_EQ(os::kernel().GetLastError(), 1816u); // ERROR_NOT_ENOUGH_QUOTA
    EXPECT_FALSE(os::windows().PostMessageW(nullptr, os::WM_USER + 9, 0, 0)) << "thread messages count too";

    os::MSG msg{};
    // Takes one message out and so frees one place. The next post fits, and the one after it is
    // refused again.
    ASSERT_EQ(os::windows().GetMessageW(&msg, nullptr, 0, 0), os::TRUE);
    os::windows().DispatchMessageW(&msg);
    EXPECT_TRUE(os::windows().PostMessageW(sink.m_hWnd, os::WM_USER + 9, 0, 0)) << "room for one again";
    EXPECT_FALSE(os::windows().PostMessageW(sink.m_hWnd, os::WM_USER + 9, 0, 0));
    world.RunUntilIdle();
    // The 10000 of the loop and the one posted into the freed place. The refused posts left
    // nothing behind in the queue.
    EXPECT_EQ(sink.received, 10001);
    sink.DestroyWindow();
}

// ---- critical sections ----

struct Holder {
    os::CRITICAL_SECTION* section;
    static os::DWORD Run(void* self) {
        auto* holder = static_cast<Holder*>(self);
        os::kernel().EnterCriticalSection(holder->section);
        // Sleeps while it holds the section, so another thread that wants to enter has to wait for
        // 30 ms of virtual time.
        os::kernel().Sleep(30);
        os::kernel().LeaveCriticalSection(holder->section);
        return 0;
    }
};

TEST(SimCriticalSections, TheUserInterfaceThreadWaitsInVirtualTimeUntilTheOwnerLeaves) {
    SimWorld world;
    os::CRITICAL_SECTION section{};
    os::kernel().InitializeCriticalSection(&section);
    // A start at 5 ms makes the expected time 5 + 30 = 35, so it cannot be mistaken for the length
    // of the sleep alone.
    world.RunFor(5);
    Holder holder{&section};
    // The new thread has already entered the section when this call returns. The result of 35
    // depends on it: if this thread came first, it would enter without waiting.
    os::HANDLE thread = os::kernel().CreateThread(nullptr, 4096, &Holder::Run, &holder, 0, nullptr);
    os::kernel().EnterCriticalSection(&section);
    EXPECT_EQ(world.Now(), 35) << "entered when the holder left, after its 30 ms";
    os::kernel().EnterCriticalSection(&section); // the owner enters again
    // One leave for each enter: the section counts how often its owner entered and is free only
    // after the second.
    os::kernel().LeaveCriticalSection(&section);
    os::kernel().LeaveCriticalSection(&section);
    EXPECT_EQ(os::kernel().WaitForSingleObject(thread, 0), os::WAIT_OBJECT_0);
    os::kernel().DeleteCriticalSection(&section);
    os::kernel().CloseHandle(thread);
}

TEST(SimCriticalSections, UsesWithoutInitialisationOrOwnershipAreReported) {
    FindingsCapture capture;
    auto world = std::make_unique<SimWorld>();
    // Zeroed but deliberately not initialised, so the enter on the next line is the first use that
    // must be reported.
    os::CRITICAL_SECTION section{};
    os::kernel().EnterCriticalSection(&section);
    os::CRITICAL_SECTION other{};
    os::kernel().InitializeCriticalSection(&other);
    // This section is initialised but was not entered, so the leave comes from a thread that does
    // not hold it.
    os::kernel().LeaveCriticalSection(&other);
    // The section entered above has not been left when it is deleted, which gives the third
    // report.
    os::kernel().DeleteCriticalSection(&section);
    world.reset();
    // With picks the findings that contain the text, so each of the three uses must be reported
    // once, whatever the order.
    EXPECT_EQ(capture.With("never initialised").size(), 1u);
    EXPECT_EQ(capture.With("LeaveCriticalSection by a thread that does not hold it").size(), 1u);
    EXPECT_EQ(capture.With("DeleteCriticalSection of a critical section that thread").size(), 1u);
}

// ---- a device closed under a call ----

struct OneRead {
    os::HANDLE device;
    os::BOOL result = os::FALSE;
    std::uint32_t code = 0;
    static os::DWORD Run(void* self) {
        auto* read = static_cast<OneRead*>(self);
        os::DWORD returned = 0;
        // The same four bytes serve as input and output, so the event's code replaces what was
        // passed in.
        read->result = os::devices().DeviceIoControl(read->device, driver::IOCTL_READ_EVENT, &read->code, 4,
                                                     &read->code, 4, &returned, nullptr);
        return 0;
    }
};

TEST(SimDevice, AHeldReadWaitsForItsReleaseAndClosingTheDeviceMeanwhileIsReported) {
    FindingsCapture capture;
    auto world = std::make_unique<SimWorld>();
    os::HANDLE semaphore = os::kernel().CreateSemaphoreW(nullptr, 0, 100, nullptr);
    os::HANDLE device =
        os::devices().CreateFileW(driver::kDevicePath, os::GENERIC_READ | os::GENERIC_WRITE,
                                  os::FILE_SHARE_READ, nullptr, os::OPEN_EXISTING, 0, nullptr);
    // The driver takes the semaphore as a 32-bit number. Windows handles have no more than 32
    // significant bits, so the narrowing loses nothing.
    auto value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(semaphore));
    os::DWORD returned = 0;
    ASSERT_TRUE(os::devices().DeviceIoControl(device, driver::IOCTL_SET_EVENT_SEMAPHORE, &value, 4, nullptr,
                                              0, &returned, nullptr));
    // Puts one event in the queue, so the read below is held by the hold alone and not for want of
    // an event.
    ASSERT_TRUE(world->driver().InjectEvent(0x42));

    // Set before the thread starts, because the read begins while CreateThread is still running.
    world->driver().HoldNextRead();
    OneRead read{device};
    os::HANDLE thread = os::kernel().CreateThread(nullptr, 4096, &OneRead::Run, &read, 0, nullptr);
    EXPECT_TRUE(world->driver().ReadHeld());
    EXPECT_EQ(world->driver().PendingEvents(), 1u) << "held before it takes the event";
    // Closes the device while the other thread is still inside its read, which is the case to be
    // reported.
    os::kernel().CloseHandle(device);
    // Lets the read return. Until then the thread cannot end, and the wait of 0 ms below would
    // fail.
    world->driver().ReleaseRead();
    EXPECT_FALSE(world->driver().ReadHeld());
    EXPECT_EQ(os::kernel().WaitForSingleObject(thread, 0), os::WAIT_OBJECT_0);
    os::kernel().CloseHandle(thread);
    os::kernel().CloseHandle(semaphore);
    world.reset();
    const std::vector<std::string> findings = capture.Findings();
    // The thread and the semaphore were closed above, so a handle left open cannot add a second
    // finding here.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_TRUE(Contains(findings[0], "CloseHandle of the device")) << findings[0];
    EXPECT_TRUE(Contains(findings[0], "has not returned")) << findings[0];
}

// ---- a failing GetMessageW ----

TEST(SimMessageLoop, ALoopThatGoesOnAfterGetMessageFailsIsStoppedAndReported) {
    FindingsCapture capture;
    auto world = std::make_unique<SimWorld>();
    world->FailGetMessage(true);
    os::MSG msg{};
    int calls = 0;
    // The loop has no exit, so only the exception thrown by the world ends it. That keeps the test
    // from running for ever.
    EXPECT_ANY_THROW({
        for (;;) {
            ++calls;
            os::windows().GetMessageW(&msg, nullptr, 0, 0);
        }
    });
    // Counted before each call, so the call that throws is the thousandth.
    EXPECT_EQ(calls, 1000);
    world.reset();
    EXPECT_EQ(capture.With("called GetMessageW again 1000 times after it failed").size(), 1u);
}

} // namespace
