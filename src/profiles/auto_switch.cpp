#include <algorithm>
#include <cstdint>
#include <string>

#include "app/monitor_window.h"
#include "profiles/settings_store.h"

namespace {

// Case folding for the comparison of file names: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic,
// the letters that executable names are written in.
char16_t FoldCase(char16_t c) {
    if (c >= u'A' && c <= u'Z') {
        return static_cast<char16_t>(c + 32);
    }
    if (c < 0x80) {
        return c;
    }
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F)) {
        return static_cast<char16_t>(c + 32);
    }
    if (c >= 0x400 && c <= 0x40F) {
        return static_cast<char16_t>(c + 80);
    }
    if (c == 0x178) {
        return 0xFF; // the one capital of the block whose small letter lies in Latin-1
    }
    if (c >= 0x100 && c <= 0x17F) {
        // Pairs of capital (even) and small (odd), shifted by one in the middle of the block.
        const bool shifted = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (shifted ? (c % 2 == 1) : (c % 2 == 0 && c != 0x130 && c != 0x138)) {
            return static_cast<char16_t>(c + 1);
        }
    }
    return c;
}

// Whole-text comparison without regard to case, reading at most limit units of each text.
bool EqualIgnoringCase(const char16_t* a, const char16_t* b, std::size_t limit) {
    for (std::size_t i = 0; i < limit; ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) {
            return false;
        }
        if (a[i] == u'\0') {
            return true;
        }
    }
    // Neither text ended within its field: treat them as equal only up to the field, never beyond it.
    return true;
}

// The lowest profile that names the process and takes part in automatic switching; -1 when none.
int FindMatchingProfile(const profiles::ProfileTable& table, const char16_t* exeName, std::size_t nameUnits) {
    for (int n = 0; n < profiles::kProfileCount; ++n) {
        const profiles::ProfileRecord& profile = table.Profiles[n];
        if (profile.AutoSwitch == 0 || profile.Exe[0] == u'\0') {
            continue;
        }
        if (EqualIgnoringCase(exeName, profile.Exe, std::min<std::size_t>(nameUnits, profiles::kTextUnits))) {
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
            // The OSD program comes to the front when it shows a notice; it must not switch anything.
            if (EqualIgnoringCase(entry.szExeFile, u"OSD.exe", kExeUnits)) {
                return;
            }
            match = FindMatchingProfile(table, entry.szExeFile, kExeUnits);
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
