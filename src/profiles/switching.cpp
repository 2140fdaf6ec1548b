#include <cstdint>
#include <string>

#include "app/messages.h"
#include "app/monitor_window.h"
#include "device/driver_contract.h"
#include "device/key_map.h"
#include "notify/osd_request.h"
#include "notify/strings_file.h"
#include "profiles/settings_store.h"

namespace {

// "<profile word> <profile number, two digits>  <layer word><layer number>": the words come from the
// strings file at each notice, so a changed language shows at the next switch.
std::u16string BuildProfileNotice(const app::SystemState& state) {
    const profiles::ProfileTable& table = state.Profiles;
    std::u16string text = notify::LookupString(state.StringsFilePath, u"PROFILESET", u"PROFILE");
    const std::u16string layerWord = notify::LookupString(state.StringsFilePath, u"OTHER", u"LAYER");
    text += u' ';
    profiles::AppendDecimal(text, table.Settings.ProfileCurrent + 1, 2);
    text += u"  ";
    text += layerWord;
    profiles::AppendDecimal(text, table.Current().Keymap + 1);
    return text;
}

// The configuration program shows the current profile and layer; it learns of a change only after the
// save, so that it reads the new state when it reloads.
void TellConfigurationProgram(const app::SystemState& state) {
    const std::u16string title = notify::LookupString(state.StringsFilePath, u"MAIN", u"NAME");
    if (title.empty()) {
        return;
    }
    if (os::HWND window = os::windows().FindWindowW(nullptr, title.c_str())) {
        const profiles::ProfileTable& table = state.Profiles;
        os::windows().PostMessageW(window, app::MSG_RELOAD_SETTINGS,
                                   static_cast<os::WPARAM>(table.Settings.ProfileCurrent),
                                   static_cast<os::LPARAM>(table.Current().Keymap));
    }
}

} // namespace

void CTovikMon::SwitchProfileLayer(std::uint32_t layer, std::uint32_t profile, std::uint32_t showNotice) {
    app::SystemState& state = State();
    profiles::ProfileTable& table = state.Profiles;
    // Out-of-range targets (-1 among them) mean "keep": compared unsigned on purpose.
    if (profile < static_cast<std::uint32_t>(profiles::kProfileCount)) {
        table.Settings.ProfileCurrent = static_cast<std::int32_t>(profile);
    }
    if (layer < static_cast<std::uint32_t>(profiles::kLayerCount)) {
        table.Current().Keymap = static_cast<std::int32_t>(layer);
    }
    if (showNotice != 0) {
        notify::ShowOsdNotice(BuildProfileNotice(state));
    }
    // No comparison with the previous state: the driver, the registry and the configuration program are
    // brought up to date on every call.
    device::UploadKeyMap(state, 0);
    profiles::SaveSettings(state);
    TellConfigurationProgram(state);
}

os::LRESULT CTovikMon::OnHotKey(os::WPARAM, os::LPARAM) {
    os::diagnostics().OutputDebugStringW(u"OnHotKey\n");
    if (bSwitchMode) {
        device::UploadKeyMap(State(), 0);
        bSwitchMode = false;
    } else {
        // A toggled macro would go on typing into whatever the user switches to; a held key or macro
        // would never see its release, which the driver no longer reports without marked keys.
        KillTimer(app::TIMER_MACRO_TOGGLE);
        StopHeldRepeats();
        os::diagnostics().OutputDebugStringW(u"SwitchMode");
        CUSBDriver& channel = State().Driver;
        if (channel.DeviceHandle() != nullptr) {
            // No key marked: the driver passes every key through untouched while switch mode lasts.
            device::KeyMapBlock block{};
            block.ProfileNumber = static_cast<std::uint16_t>(State().Profiles.Settings.ProfileCurrent);
            block.KeyFlagCount = device::kSwitchModeKeyFlagCount;
            channel.Control(driver::IOCTL_SET_KEY_MAP, &block, sizeof(block));
        }
        bSwitchMode = true;
    }
    return Default();
}
