// A small world for the XML reader's tests: the simulation's code pages and files, with test-local
// kernel, diagnostics and process ports, and a temporary folder that is removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/os.h"
#include "platform/sim/sim_last_error.h"
#include "platform/sim/sim_text.h"

namespace xmltest {

// Answers like a kernel with nothing to offer: no handle is created, waits and releases fail, and
// the critical section calls do nothing. Only the last error and the comparison of strings really
// work, so code under test must not depend on threads or locks here.
class TestKernel : public os::KernelPort {
public:
    os::HANDLE CreateMutexW(const void*, os::BOOL, const char16_t*) override { return nullptr; }
    os::HANDLE CreateSemaphoreW(const void*, os::LONG, os::LONG, const char16_t*) override { return nullptr; }
    os::BOOL ReleaseSemaphore(os::HANDLE, os::LONG, os::LONG*) override { return os::FALSE; }
    os::DWORD WaitForSingleObject(os::HANDLE, os::DWORD) override { return os::WAIT_FAILED; }
    os::HANDLE CreateThread(const void*, std::size_t, os::THREAD_START_ROUTINE, void*, os::DWORD,
                            os::DWORD*) override {
        return nullptr;
    }
    os::BOOL CloseHandle(os::HANDLE) override { return os::FALSE; }
    // Reads and writes the simulation's own last error, so an error set elsewhere through
    // sim::ThreadLastError is what callers see. SetUp clears it before each test.
    os::DWORD GetLastError() override { return sim::ThreadLastError(); }
    void SetLastError(os::DWORD error) override { sim::ThreadLastError() = error; }
    void Sleep(os::DWORD) override {}
    os::DWORD GetCurrentThreadId() override { return 1; }
    void InitializeCriticalSection(os::CRITICAL_SECTION*) override {}
    void EnterCriticalSection(os::CRITICAL_SECTION*) override {}
    void LeaveCriticalSection(os::CRITICAL_SECTION*) override {}
    void DeleteCriticalSection(os::CRITICAL_SECTION*) override {}
    int lstrcmpiW(const char16_t* a, const char16_t* b) override { return sim::CompareIgnoringCase(a, b); }
};

class TestDiagnostics : public os::DiagnosticsPort {
public:
    void OutputDebugStringW(const char16_t*) override {}
    // Passes on the flags, the message number and the buffer only; the source, the language and
    // the arguments are ignored. The error texts the file tests expect come through here.
    os::DWORD FormatMessageW(os::DWORD flags, const void*, os::DWORD messageId, os::DWORD, char16_t* buffer,
                             os::DWORD size, void*) override {
        return sim::FormatSystemMessage(flags, messageId, buffer, size);
    }
};

// GetModuleFileNameW/A give a configured path.
class TestProcesses : public os::ProcessPort {
public:
    // Public so that a test can put another path here before the call.
    std::u16string modulePath = u"C:\\Program Files\\Norvane\\TovikMon.exe";

    os::HANDLE CreateToolhelp32Snapshot(os::DWORD, os::DWORD) override { return nullptr; }
    os::BOOL Process32FirstW(os::HANDLE, os::PROCESSENTRY32W*) override { return os::FALSE; }
    os::BOOL Process32NextW(os::HANDLE, os::PROCESSENTRY32W*) override { return os::FALSE; }
    // Copies at most size units and adds a terminator only if there is room. "C:\a.exe" has 8
    // units: a size of 9 gives 8 with a terminator, a size of 8 gives 8 without one. A result
    // equal to size thus means that the buffer was filled.
    os::DWORD GetModuleFileNameW(os::HINSTANCE, char16_t* buffer, os::DWORD size) override {
        const os::DWORD n = static_cast<os::DWORD>(modulePath.size()) < size
                                ? static_cast<os::DWORD>(modulePath.size())
                                : size;
        modulePath.copy(buffer, n);
        if (n < size)
            buffer[n] = 0;
        return n;
    }
    // The same rule on the UTF-8 form of the path, so size and result count bytes, and a cut can
    // fall inside a character.
    os::DWORD GetModuleFileNameA(os::HINSTANCE, char* buffer, os::DWORD size) override {
        const std::string narrow = sim::Utf16ToUtf8(modulePath);
        const os::DWORD n =
            static_cast<os::DWORD>(narrow.size()) < size ? static_cast<os::DWORD>(narrow.size()) : size;
        narrow.copy(buffer, n);
        if (n < size)
            buffer[n] = 0;
        return n;
    }
    os::BOOL GetVersionExW(os::OSVERSIONINFOW*) override { return os::FALSE; }
    os::UINT WinExec(const char*, os::UINT) override { return 0; }
    os::DWORD ExpandEnvironmentStringsW(const char16_t*, char16_t*, os::DWORD) override { return 0; }
};

// Installs the ports for the test and restores the previous set afterwards. Drive C: is the test's
// temporary folder.
class TextPortsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes bytes to a file in the temporary folder and returns its Windows path "C:\name".
    std::u16string WriteFile(std::string_view name, std::string_view bytes);
    // The path of the same file on the host, for tests that create or inspect it without going
    // through the ports.
    std::filesystem::path HostPath(std::string_view name) const { return folder_ / std::string(name); }

    // The installed ports hold the addresses of these members, so they must live until TearDown
    // has put the saved set back.
    sim::SimCodePages codePages_;
    sim::SimFiles files_;
    TestKernel kernel_;
    TestDiagnostics diagnostics_;
    TestProcesses processes_;
    std::filesystem::path folder_;

private:
    // The set that was installed before SetUp. It is a copy, so changes a test makes to the
    // installed ports do not reach it.
    os::Ports saved_;
};

// Test helpers.
std::u16string U16(std::string_view utf8);
std::string U8(std::u16string_view text);

} // namespace xmltest
