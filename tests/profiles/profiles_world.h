// A monitor on the simulated Windows, set up for the profile tests: registry helpers for the
// configuration program's keys, a strings file with the notice words and the configuration program's
// title, an OSD program and a configuration-program window that record what reaches them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/messages.h"
#include "device/driver_contract.h"
#include "device/key_map.h"
#include "notify/osd_request.h"
#include "platform/sim/sim_world.h"
#include "profiles/settings_store.h"
#include "support/monitor_world.h"

namespace profiles_test {

using Bytes = std::vector<std::uint8_t>;

inline const std::u16string kMainKey = u"HKEY_CURRENT_USER\\Software\\Norvane\\PresselM7Q";
inline constexpr char16_t kConfigTitle[] = u"Pressel M7Q Configuration";

inline std::u16string ProfileKey(int n) {
    return u"HKEY_CURRENT_USER\\" + profiles::ProfileKeyPath(n);
}

// UTF-16LE bytes of text, padded with zeros to size (no padding when size is 0).
inline Bytes TextBytes(const std::u16string& text, std::size_t size = 0) {
    Bytes bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    if (size > bytes.size()) {
        bytes.resize(size, 0);
    }
    return bytes;
}

inline Bytes RecordBytes(const actions::ButtonAssignment& assignment) {
    Bytes bytes(sizeof(assignment));
    std::memcpy(bytes.data(), &assignment, sizeof(assignment));
    return bytes;
}

inline bool AllZero(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; });
}

inline std::uint32_t Read32(const Bytes& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | bytes.at(offset + static_cast<std::size_t>(i));
    }
    return value;
}

// The notice text carried by an OSD record: its Text field up to the first NUL.
inline std::u16string NoticeText(const Bytes& record) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < 512 && i + 1 < record.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(record[i] | (record[i + 1] << 8));
        if (unit == 0) {
            break;
        }
        text.push_back(unit);
    }
    return text;
}

struct PostedMessage {
    os::UINT message;
    os::WPARAM wParam;
    os::LPARAM lParam;
};

class ProfilesWorld : public ::testing::Test {
protected:
    ProfilesWorld() : mw_(NotStarted()) {
        mw_.WriteStringsFile("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<Strings>\n"
                             "  <MAIN><NAME>Pressel M7Q Configuration</NAME></MAIN>\n"
                             "  <PROFILESET><PROFILE>Profile</PROFILE></PROFILESET>\n"
                             "  <OTHER><LAYER>Layer</LAYER></OTHER>\n"
                             "</Strings>\n");
        sim::StandInWindow osd;
        osd.title = notify::kOsdWindowTitle;
        osd.className = u"OSDWindowClass";
        osd.processId = World().AddProcess(u"OSD.exe");
        osd.handler = [](os::UINT, os::WPARAM, os::LPARAM) -> os::LRESULT { return 0; };
        osdWindow_ = World().AddWindow(osd);

        sim::StandInWindow config;
        config.title = kConfigTitle;
        config.className = u"PresselConfigClass";
        config.processId = World().AddProcess(u"PresselConfig.exe");
        config.handler = [this](os::UINT message, os::WPARAM wParam, os::LPARAM lParam) -> os::LRESULT {
            if (message == app::MSG_RELOAD_SETTINGS) {
                configReloads_.push_back({message, wParam, lParam});
            }
            return 0;
        };
        World().AddWindow(config);
    }

    static tovik_test::MonitorWorldOptions NotStarted() {
        tovik_test::MonitorWorldOptions options;
        options.start = false;
        return options;
    }

    // Starts the monitor (its creation loads the settings) and lets the start-up messages run.
    void Start() {
        ASSERT_TRUE(mw_.Start());
        Pump();
    }

    // Handles what is queued without reaching the next automatic-switching tick.
    void Pump() { World().RunFor(1); }

    sim::SimWorld& World() { return mw_.World(); }
    sim::SimRegistry& Registry() { return World().registry(); }
    CTovikMon& Monitor() { return mw_.Monitor(); }
    profiles::ProfileTable& Table() { return mw_.State().Profiles; }
    std::vector<std::string> DebugLines() const { return mw_.DebugLines(); }

    void SetMain(const std::u16string& name, const Bytes& data, os::DWORD type = os::REG_BINARY) {
        Registry().SetValue(kMainKey, name, type, data);
    }
    void SetProfile(int n, const std::u16string& name, const Bytes& data, os::DWORD type = os::REG_BINARY) {
        Registry().SetValue(ProfileKey(n), name, type, data);
    }
    // The stored bytes of a value; ADD_FAILURE when it is missing.
    Bytes Stored(const std::u16string& key, const std::u16string& name, os::DWORD* type = nullptr) {
        Bytes data;
        os::DWORD storedType = 0;
        if (!Registry().GetValue(key, name, &storedType, &data)) {
            ADD_FAILURE() << "value missing";
        }
        if (type != nullptr) {
            *type = storedType;
        }
        return data;
    }

    // Sends the configuration program's reload request and returns the handler's result.
    os::LRESULT Reload() {
        const os::LRESULT result =
            os::windows().SendMessageW(mw_.MonitorHwnd(), app::MSG_RELOAD_SETTINGS, 0, 0);
        Pump();
        return result;
    }

    void PressSwitchHotKey() {
        World().PressHotKey(app::kSwitchHotKeyId);
        Pump();
    }

    int KeyMapUploads() { return mw_.Driver().ControlCount(driver::IOCTL_SET_KEY_MAP); }
    Bytes LastKeyMap() { return mw_.Driver().LastKeyMap(); }

    // Writes of one value name, over all keys.
    std::size_t WritesOf(const std::string& name) {
        const auto writes = mw_.World().timeline().OfKind("reg-set");
        return static_cast<std::size_t>(std::count_if(
            writes.begin(), writes.end(), [&](const sim::Effect& e) { return e.Field("name") == name; }));
    }

    std::vector<std::u16string> Notices() {
        std::vector<std::u16string> texts;
        for (const sim::Effect& effect : mw_.World().timeline().OfKind("copydata")) {
            texts.push_back(NoticeText(effect.bytes));
        }
        return texts;
    }

    // A foreground application whose process runs exeName.
    os::HWND BringForward(const std::u16string& exeName) {
        sim::StandInWindow window;
        window.title = u"Application " + exeName;
        window.className = u"ApplicationClass";
        window.processId = World().AddProcess(exeName);
        window.handler = [](os::UINT, os::WPARAM, os::LPARAM) -> os::LRESULT { return 0; };
        os::HWND hwnd = World().AddWindow(window);
        World().SetForeground(hwnd);
        return hwnd;
    }

    tovik_test::MonitorWorld mw_;
    os::HWND osdWindow_ = nullptr;
    std::vector<PostedMessage> configReloads_;
};

} // namespace profiles_test
