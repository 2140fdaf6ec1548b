// The actions that reach programs outside the keyboard's own world: the browser's start page, the mail
// program, search, and the four media players the monitor knows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/framework/cwnd.h"

namespace app {
struct SystemState;
}

namespace actions {

// A registry key named by a full path such as "HKEY_CURRENT_USER\Software\...". A path whose first part
// is not a known root name lies under HKEY_LOCAL_MACHINE.
class RegPathKey {
public:
    RegPathKey() = default;
    RegPathKey(const RegPathKey&) = delete;
    RegPathKey& operator=(const RegPathKey&) = delete;
    ~RegPathKey() { Close(); }

    // A missing key is created where the user may create it, so that the next read finds it.
    bool Open(const std::u16string& path);
    // Reads into buffer with the given size in bytes; the caller keeps room for a terminator.
    bool ReadDefault(char16_t* buffer);
    bool ReadValue(const char16_t* name, char16_t* buffer, os::DWORD sizeBytes);
    void Close();

    bool IsOpen() const { return key_ != nullptr; }

private:
    os::HKEY key_ = nullptr;
    os::HKEY root_ = nullptr;
    std::u16string subKey_;
};

// The monitor is a 64-bit program: its reads under HKEY_LOCAL_MACHINE\SOFTWARE see the 64-bit view, and
// what a 32-bit installer registered there lies in the 32-bit view. Opens subKey of HKEY_LOCAL_MACHINE
// for reading in the 32-bit view; false (and *key null) when it is not there either.
bool OpenMachineKeyIn32BitView(const char16_t* subKey, os::HKEY* key);

// MediaOption values.
constexpr std::int32_t PLAYER_WINDOWS_MEDIA = 0;
constexpr std::int32_t PLAYER_ITUNES = 1;
constexpr std::int32_t PLAYER_REALONE = 2;
constexpr std::int32_t PLAYER_WINAMP = 3;

// Never created as a window; an executor makes one for the length of one action. The Winamp play
// state lives in the system state, because it must outlive every instance.
class CMediaFunction : public CWnd {
public:
    explicit CMediaFunction(app::SystemState& state) : state_(state) {}

    void OpenHomePage();
    void OpenMail(bool windows8OrLater);
    void OpenSearch(bool windows8OrLater);
    void StartPlayer(std::int32_t player);
    // function is the action type: FUN_MEDIA_PLAY, _STOP, _PREVIOUS or _NEXT.
    void ControlPlayer(std::int32_t player, std::uint32_t function);

private:
    app::SystemState& state_;
};

// The program of a command value, as Windows reads a command line: after a leading quote, the text up
// to the closing quote (or the end); without one, the text up to the end of the first ".exe" (any case)
// that a blank or the end follows, else up to the first blank. The arguments are left out.
std::u16string CommandProgram(std::u16string_view command);

} // namespace actions
