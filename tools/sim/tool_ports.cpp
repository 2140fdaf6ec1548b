/*
 * Fills four entries of the installed port set so that text code can run on it. Kernel calls that
 * would create, release or wait for something report failure, while last-error values and system
 * message text come from the simulation. The port objects are function statics, because the
 * installed set holds their addresses after InstallTextPorts has returned.
 */
#include "tool_ports.h"

#include "platform/os.h"
#include "platform/sim/sim_last_error.h"
#include "platform/sim/sim_text.h"

namespace simtool {

namespace {

class ToolKernel : public os::KernelPort {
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
    // Reads the same reference that SetLastError writes through, so a code stored by either the
    // simulation or a caller is seen here.
    os::DWORD GetLastError() override { return sim::ThreadLastError(); }
    void SetLastError(os::DWORD error) override { sim::ThreadLastError() = error; }
    void Sleep(os::DWORD) override {}
    os::DWORD GetCurrentThreadId() override { return 1; }
};

class ToolDiagnostics : public os::DiagnosticsPort {
public:
    void OutputDebugStringW(const char16_t*) override {}
    os::DWORD FormatMessageW(os::DWORD flags, const void*, os::DWORD messageId, os::DWORD, char16_t* buffer,
                             os::DWORD size, void*) override {
        return sim::FormatSystemMessage(flags, messageId, buffer, size);
    }
};

} // namespace

void InstallTextPorts() {
    static sim::SimCodePages codePages;
    static sim::SimFiles files;
    static ToolKernel kernel;
    static ToolDiagnostics diagnostics;
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Starting from the set already installed keeps its other entries; a fresh Ports would replace
    // those as well.
    os::Ports ports = os::InstalledPorts();
    ports.codePages = &codePages;
    ports.files = &files;
    ports.kernel = &kernel;
    ports.diagnostics = &diagnostics;
    os::InstallPorts(ports);
}

} // namespace simtool
