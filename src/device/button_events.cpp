// Every driver event reaches the monitor window here: the driver's special codes and the stop
// conditions of repeating macros are handled first, then a press code is decoded into a button and
// that button's assignment is performed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/monitor_window.h"
#include "device/button_codes.h"
#include "device/driver_contract.h"
#include "notify/strings_file.h"

namespace {

// Writes prefix + value in upper-case hexadecimal + "\n" to the debugger, without allocating: this runs
// for every event the keyboard sends.
void DebugHexLine(const char16_t* prefix, std::uint32_t value) {
    char16_t line[32];
    std::size_t length = 0;
    for (const char16_t* c = prefix; *c != u'\0'; ++c) {
        line[length++] = *c;
    }
    char16_t digits[8];
    std::size_t count = 0;
    do {
        const std::uint32_t digit = value & 0xF;
        digits[count++] = static_cast<char16_t>(digit < 10 ? u'0' + digit : u'A' + (digit - 10));
        value >>= 4;
    } while (value != 0);
    while (count > 0) {
        line[length++] = digits[--count];
    }
    line[length++] = u'\n';
    line[length] = u'\0';
    os::diagnostics().OutputDebugStringW(line);
}

// The button whose press code this is in the given edition, or -1. Entries of 0 mark buttons the
// edition lacks, so code 0 never decodes.
int DecodeButton(const device::ButtonCodeTable& table, std::uint32_t code) {
    for (int button = 0; button < device::kButtonsPerTable; ++button) {
        const std::int32_t entry = table[static_cast<std::size_t>(button)];
        if (entry > 0 && static_cast<std::uint32_t>(entry) == code) {
            return button;
        }
    }
    return -1;
}

} // namespace

os::LRESULT CTovikMon::OnButtonEvent(os::WPARAM wParam, os::LPARAM) {
    const std::uint32_t code = static_cast<std::uint32_t>(wParam);
    app::SystemState& state = State();
    DebugHexLine(u"GetData:", code);

    if (code == driver::EVENT_MACRO_STOP) {
        // The toggled macro's button keeps its code, so its next press starts the macro again.
        KillTimer(app::TIMER_MACRO_TOGGLE);
        return 1;
    }
    if (static_cast<std::int32_t>(code) == state.ToggleMacroCode && KillTimer(app::TIMER_MACRO_TOGGLE)) {
        // The press of the toggled macro's own button only stops it.
        state.ToggleMacroCode = -1;
        return 1;
    }
    if (code == driver::EVENT_DEVICE_PRESENT) {
        AddTrayIcon();
        StartAutoSwitch();
        return 1;
    }
    if (code == driver::EVENT_DEVICE_GONE) {
        // The keyboard is gone with its buttons held down: their releases will never come.
        StopHeldRepeats();
        RemoveTrayIcon();
        const std::u16string title = notify::LookupString(state.StringsFilePath, u"MAIN", u"NAME");
        if (!title.empty()) {
            if (os::HWND config = os::windows().FindWindowW(nullptr, title.c_str())) {
                os::windows().PostMessageW(config, os::WM_CLOSE, 0, 0);
            }
        }
        StopAutoSwitch();
        return 1;
    }
    if (HeldMacroActive != 0 && code == (state.HeldMacroCode | driver::EVENT_RELEASE_FLAG)) {
        // Not consumed: the release still passes the key repeat's stop below, and decodes to nothing.
        KillTimer(app::TIMER_MACRO_HOLD);
        HeldMacroActive = 0;
    }
    if (StopKeyRepeatOnEvent(code)) {
        return 1;
    }

    const profiles::GlobalSettings& settings = state.Profiles.Settings;
    const int button = DecodeButton(device::ButtonCodeTableFor(settings.Language), code);
    if (button < 0) {
        return 1;
    }
    DebugHexLine(u"GetButton:", static_cast<std::uint32_t>(button));

    // The registry can hold anything; an index outside the table performs nothing rather than reading
    // past it.
    const std::int32_t profile = settings.ProfileCurrent;
    if (profile < 0 || profile >= profiles::kProfileCount) {
        return 1;
    }
    const profiles::ProfileRecord& record = state.Profiles.Profiles[profile];
    if (record.Keymap < 0 || record.Keymap >= profiles::kLayerCount) {
        return 1;
    }
    // The executor gets its own copy and never writes back to the table.
    ExecuteAction(record.Buttons[record.Keymap][button], button);
    return 1;
}
