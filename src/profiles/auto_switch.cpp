#include <algorithm>
#include <cstdint>
#include <string>

#include "app/monitor_window.h"
#include "profiles/settings_store.h"

namespace {

// The text of a fixed field: up to its first nul, or the whole field when it has none.
std::u16string FieldText(const char16_t* field, std::size_t units) {
    return std::u16string(field, std::find(field, field + units, u'\0'));
}

// File names compare as Windows compares them, without regard to case in any script.
bool SameFileName(const std::u16string& a, const std::u16string& b) {
    return os::kernel().lstrcmpiW(a.c_str(), b.c_str()) == 0;
}

// The lowest profile that names the process and takes part in automatic switching; -1 when none.
int FindMatchingProfile(const profiles::ProfileTable& table, const std::u16string& exeName) {
    for (int n = 0; n < profiles::kProfileCount; ++n) {
        const profiles::ProfileRecord& profile = table.Profiles[n];
        if (profile.AutoSwitch == 0 || profile.Exe[0] == u'\0') {
            continue;
        }
        if (SameFileName(exeName, FieldText(profile.Exe, profiles::kTextUnits))) {
            return n;
        }
    }
    return -1;
}

class Snapshot {
public:
    Snapshot() : handle_(os::processes().CreateToolhelp32Snapshot(os::TH32CS_SNAPPROCESS, 0)) {}
    ~Snapshot() {
        if (Valid()) {
            os::kernel().CloseHandle(handle_);
        }
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    bool Valid() const { return handle_ != nullptr && handle_ != os::INVALID_HANDLE_VALUE; }
    os::HANDLE Handle() const { return handle_; }

private:
    os::HANDLE handle_;
};

} // namespace

void CTovikMon::AutoSwitchTick() {
    os::HWND foreground = os::windows().GetForegroundWindow();
    if (foreground == nullptr) {
        return;
    }
    os::DWORD processId = 0;
    os::windows().GetWindowThreadProcessId(foreground, &processId);

    const profiles::ProfileTable& table = State().Profiles;
    int match = -1;
    {
        Snapshot snapshot;
        if (!snapshot.Valid()) {
            return;
        }
        os::PROCESSENTRY32W entry{};
        entry.dwSize = sizeof(entry);
        if (!os::processes().Process32FirstW(snapshot.Handle(), &entry)) {
            return;
        }
        constexpr std::size_t kExeUnits = sizeof(entry.szExeFile) / sizeof(entry.szExeFile[0]);
        do {
            if (entry.th32ProcessID != processId) {
                continue;
            }
            const std::u16string exeName = FieldText(entry.szExeFile, kExeUnits);
            // The OSD program comes to the front when it shows a notice; it must not switch anything.
            if (SameFileName(exeName, u"OSD.exe")) {
                return;
            }
            match = FindMatchingProfile(table, exeName);
            if (match >= 0) {
                std::u16string line = u"Finded ";
                profiles::AppendDecimal(line, match);
                line += u". current ";
                profiles::AppendDecimal(line, table.Settings.ProfileCurrent);
                os::diagnostics().OutputDebugStringW(line.c_str());
            }
            break;
        } while (os::processes().Process32NextW(snapshot.Handle(), &entry));
    }

    if (match < 0 || match == table.Settings.ProfileCurrent) {
        return;
    }
    SwitchProfileLayer(0xFFFFFFFFu, static_cast<std::uint32_t>(match), 1);
    bSwitchMode = false;
    std::u16string line = u"change to ";
    profiles::AppendDecimal(line, match);
    line += u"\n";
    os::diagnostics().OutputDebugStringW(line.c_str());
    os::diagnostics().OutputDebugStringW(u"autoswitch1\n");
}
