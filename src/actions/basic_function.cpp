#include "actions/basic_function.h"

#include "actions/key_input.h"
#include "actions/media_function.h"

namespace actions {

namespace {

constexpr os::BYTE VK_TAB = 0x09;
constexpr os::BYTE VK_CONTROL = 0x11;
constexpr os::BYTE VK_ESCAPE = 0x1B;
constexpr os::BYTE VK_LWIN = 0x5B;
constexpr os::BYTE VK_F4 = 0x73;
constexpr os::BYTE VK_LMENU = 0xA4;

void Shortcut(os::BYTE modifier, os::BYTE key) {
    KeyDown(modifier);
    KeyDown(key);
    KeyUp(key);
    KeyUp(modifier);
}

constexpr os::DWORD kValueBytes = 520;

// Starts the file that an App Paths key registers as its default value. The buffer has one unit more
// than the size passed to the registry, so a value that fills all 520 bytes still ends in a nul.
void StartRegisteredProgram(const char16_t* appPathsKey) {
    os::RegistryPort& registry = os::registry();
    os::HKEY key = nullptr;
    if (registry.RegOpenKeyW(os::HKEY_LOCAL_MACHINE, appPathsKey, &key) != os::ERROR_SUCCESS &&
        !OpenMachineKeyIn32BitView(appPathsKey, &key)) {
        return;
    }
    char16_t path[kValueBytes / sizeof(char16_t) + 1] = {};
    os::DWORD size = kValueBytes;
    const os::LSTATUS read =
        registry.RegQueryValueExW(key, u"", nullptr, nullptr, reinterpret_cast<os::BYTE*>(path), &size);
    registry.RegCloseKey(key);
    if (read == os::ERROR_SUCCESS) {
        os::shell().ShellExecuteW(nullptr, u"open", path, nullptr, nullptr, os::SW_SHOWDEFAULT);
    }
}

} // namespace

void CBasicFunction::EditCut() {
    Shortcut(VK_CONTROL, 'X');
}
void CBasicFunction::EditCopy() {
    Shortcut(VK_CONTROL, 'C');
}
void CBasicFunction::EditPaste() {
    Shortcut(VK_CONTROL, 'V');
}
void CBasicFunction::EditUndo() {
    Shortcut(VK_CONTROL, 'Z');
}
void CBasicFunction::EditSelectAll() {
    Shortcut(VK_CONTROL, 'A');
}
void CBasicFunction::EditFind() {
    Shortcut(VK_CONTROL, 'F');
}
void CBasicFunction::FileNew() {
    Shortcut(VK_CONTROL, 'N');
}
void CBasicFunction::FilePrint() {
    Shortcut(VK_CONTROL, 'P');
}
void CBasicFunction::FileSave() {
    Shortcut(VK_CONTROL, 'S');
}
void CBasicFunction::CloseWindow() {
    Shortcut(VK_LMENU, VK_F4);
}
void CBasicFunction::OpenExplorer() {
    Shortcut(VK_LWIN, 'E');
}
void CBasicFunction::OpenRunBox() {
    Shortcut(VK_LWIN, 'R');
}
void CBasicFunction::ShowDesktop() {
    Shortcut(VK_LWIN, 'D');
}

void CBasicFunction::SwitchWindow(bool useEsc) {
    const os::BYTE key = useEsc ? VK_ESCAPE : VK_TAB;
    // The pauses let the shell see Alt held before the key, and the key held long enough to count.
    os::KernelPort& kernel = os::kernel();
    KeyDown(VK_LMENU);
    kernel.Sleep(10);
    KeyDown(key);
    kernel.Sleep(50);
    KeyUp(key);
    kernel.Sleep(10);
    KeyUp(VK_LMENU);
}

void CBasicFunction::StartWord() {
    StartRegisteredProgram(u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Winword.exe");
}
void CBasicFunction::StartExcel() {
    StartRegisteredProgram(u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Excel.exe");
}
void CBasicFunction::StartOutlook() {
    StartRegisteredProgram(u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Outlook.exe");
}
void CBasicFunction::StartPowerPoint() {
    StartRegisteredProgram(u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Powerpnt.exe");
}

} // namespace actions
