// Input, menus, the shell's tray and program starts, processes, the module and the environment.
#include <algorithm>
#include <cstring>

#include "platform/sim/sim_internal.h"
#include "platform/sim/sim_last_error.h"
#include "platform/sim/sim_text.h"

namespace sim {

namespace {

// Answers Win32 calls for input, menus, tray icons, program starts, process lists, the module path
// and the environment from simulated state instead of a real system. Calls that would act on the
// outside world, such as a key press, a shown menu, a tray change or a program start, are written
// down as effects through MakeEffect and Record. Menus, tray entries, programs and processes are
// shared state guarded by the world's lock, while most failures report through ThreadLastError.
// Both program starters look their target up with FindProgram and hand it to StartProgram, which
// queues a window for later. A process list is read by taking a snapshot first and then walking it
// with the First and Next calls.
constexpr os::DWORD kNotifyIconDataSize = 976; // sizeof(NOTIFYICONDATAW) of a 64-bit Windows build
constexpr os::UINT TPM_RETURNCMD = 0x0100;
constexpr os::DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr os::DWORD ERROR_BAD_LENGTH = 24;
constexpr os::DWORD ERROR_NO_MORE_FILES = 18;
constexpr os::DWORD ERROR_INVALID_MENU_HANDLE = 1401;
constexpr os::DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
constexpr os::DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr int kMainIconId = 129;

// Fixed handles of the monitor's own module and its icon.
os::HINSTANCE ModuleHandle() {
    // The value is only compared and passed around, never dereferenced here. GetModuleHandleW
    // hands it out and the GetModuleFileName calls accept it or null, so all of them must go
    // through this one function.
    return reinterpret_cast<os::HINSTANCE>(static_cast<std::uintptr_t>(0x140000000ull));
}
os::HICON MainIcon() {
    return reinterpret_cast<os::HICON>(static_cast<std::uintptr_t>(0x10081));
}

// Handles go up in steps of 4 (0x20010, 0x20014, ...) and are not reused after DestroyMenu, so a
// stale handle finds no menu instead of a newer one.
std::atomic<std::uintptr_t> nextMenuHandle{0x20010};

// The file name after the last backslash or slash.
std::u16string BareName(const std::u16string& path) {
    const auto slash = path.find_last_of(u"\\/");
    // "C:\Tools\app.exe" gives "app.exe". A path that ends in a separator gives an empty name.
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

} // namespace

// ---------------------------------------------------------------- input

void SimWorld::Impl::keybd_event(os::BYTE vk, os::BYTE scan, os::DWORD flags, os::ULONG_PTR extraInfo) {
    // The key press is only recorded; no key state is changed here. The numbers are written in
    // decimal, and to_string widens the byte to an int, so vk 65 is logged as "65" and not as "A".
    Effect effect = MakeEffect("key");
    effect.fields = {{"vk", std::to_string(vk)},
                     {"scan", std::to_string(scan)},
                     {"flags", std::to_string(flags)},
                     {"extra", std::to_string(extraInfo)}};
    Record(std::move(effect));
}

void SimWorld::Impl::mouse_event(os::DWORD flags, os::DWORD dx, os::DWORD dy, os::DWORD data,
                                 os::ULONG_PTR extraInfo) {
    Effect effect = MakeEffect("mouse");
    // The flags say how dx, dy and data are to be read, so all of them are logged raw. The
    // movements are unsigned here: a move of -1 appears as 4294967295.
    effect.fields = {{"flags", std::to_string(flags)},
                     {"data", std::to_string(data)},
                     {"extra", std::to_string(extraInfo)},
                     {"dx", std::to_string(dx)},
                     {"dy", std::to_string(dy)}};
    Record(std::move(effect));
}

// Only two directions are translated, virtual key to scan code and back, both through the US
// layout tables. Any other map type gives 0, which on Windows also means that there is no
// translation.
os::UINT SimWorld::Impl::MapVirtualKeyW(os::UINT code, os::UINT mapType) {
    constexpr os::UINT MAPVK_VSC_TO_VK = 1;
    if (mapType == os::MAPVK_VK_TO_VSC) {
        return UsScanCode(code);
    }
    if (mapType == MAPVK_VSC_TO_VK) {
        return UsVirtualKey(code);
    }
    return 0;
}

os::LPARAM SimWorld::Impl::GetMessageExtraInfo() {
    std::lock_guard guard(lock);
    return messageExtraInfo;
}

// ---------------------------------------------------------------- menus, cursor, module, icon

os::HMENU SimWorld::Impl::CreatePopupMenu() {
    std::lock_guard guard(lock);
    const auto menu = reinterpret_cast<os::HMENU>(nextMenuHandle.fetch_add(4));
    menus[menu] = {};
    // The origin is kept in a second map under the same handle. DestroyMenu has to erase from
    // both, or the menu would still have an origin after it is gone.
    menuOrigins[menu] = Origin{"CreatePopupMenu", "", Site()};
    return menu;
}

os::BOOL SimWorld::Impl::AppendMenuW(os::HMENU menu, os::UINT flags, os::UINT_PTR id, const char16_t* text) {
    std::lock_guard guard(lock);
    auto found = menus.find(menu);
    if (found == menus.end()) {
        ThreadLastError() = ERROR_INVALID_MENU_HANDLE;
        return os::FALSE;
    }
    // A separator is stored with empty text whatever the caller passed, and a null text becomes an
    // empty one, so later readers need no null check.
    found->second.push_back({flags, id, (flags & os::MF_SEPARATOR) != 0 ? u"" : NullToEmpty(text)});
    return os::TRUE;
}

// Shows the menu without waiting: it logs the items, settles the user's scripted choice at once,
// and delivers it either as the return value or as a posted WM_COMMAND. The menu must exist and
// the owner must be a live window; otherwise nothing is recorded and the scripted choice stays for
// a later call.
os::BOOL SimWorld::Impl::TrackPopupMenu(os::HMENU menu, os::UINT flags, int x, int y, int, os::HWND owner,
                                        const void*) {
    std::unique_lock guard(lock);
    auto found = menus.find(menu);
    if (found == menus.end()) {
        ThreadLastError() = ERROR_INVALID_MENU_HANDLE;
        return os::FALSE;
    }
    if (FindLive(owner) == nullptr) {
        ThreadLastError() = os::ERROR_INVALID_WINDOW_HANDLE;
        return os::FALSE;
    }
    std::string items;
    bool offered = false;
    // Builds one line for the effect, with items as text|id, separators as a dash and semicolons
    // between them. Open with id 1, a separator and Exit with id 2 become "Open|1;-;Exit|2".
    for (const MenuItem& item : found->second) {
        if (!items.empty()) {
            items += ";";
        }
        if ((item.flags & os::MF_SEPARATOR) != 0) {
            items += "-";
            continue;
        }
        items += Utf16ToUtf8(item.text) + "|" + std::to_string(item.id);
        // Id 0 can't be chosen, because 0 stands for no choice both in chosenCommand and in the
        // result under TPM_RETURNCMD.
        offered = offered || (chosenCommand != 0 && item.id == chosenCommand);
    }
    // Without a task switch since the owner's last menu (the WM_NULL Windows asks for), this menu closes
    // as soon as it opens and the user's click chooses nothing.
    const bool closedAtOnce = menusAwaitingSwitch.count(owner) > 0;
    Effect effect = MakeEffect("menu");
    effect.fields = {{"op", "track"},
                     {"items", items},
                     {"flags", std::to_string(flags)},
                     {"x", std::to_string(x)},
                     {"y", std::to_string(y)}};
    if (closedAtOnce) {
        effect.fields.push_back({"closed", "1"});
    }
    Record(std::move(effect));
    // A scripted choice is used once; a command the menu does not offer dismisses it.
    const os::UINT command = offered && !closedAtOnce ? chosenCommand : 0;
    // The choice is used up even when the menu closed at once or did not offer it, so it can't
    // leak into the next menu.
    chosenCommand = 0;
    menusAwaitingSwitch.insert(owner);
    // Everything that needs the shared state is done by now, so the message is posted without this
    // function's hold on the lock.
    guard.unlock();
    // With TPM_RETURNCMD the result is the command itself, 0 when dismissed, and no message is
    // posted. Without it the result only says that the menu was shown, and a dismissed menu posts
    // nothing.
    if ((flags & TPM_RETURNCMD) != 0) {
        return static_cast<os::BOOL>(command);
    }
    if (command != 0) {
        PostMessageW(owner, os::WM_COMMAND, command, 0);
    }
    return os::TRUE;
}

os::BOOL SimWorld::Impl::DestroyMenu(os::HMENU menu) {
    std::lock_guard guard(lock);
    // The number of erased entries doubles as the validity check, so destroying the same menu
    // twice fails the second time.
    if (menus.erase(menu) == 0) {
        ThreadLastError() = ERROR_INVALID_MENU_HANDLE;
        return os::FALSE;
    }
    menuOrigins.erase(menu);
    return os::TRUE;
}

os::BOOL SimWorld::Impl::GetCursorPos(os::POINT* point) {
    if (point == nullptr) {
        return os::FALSE;
    }
    // A fixed position, near the tray corner of a 1280 x 1024 screen.
    point->x = 1200;
    point->y = 1000;
    return os::TRUE;
}

os::HINSTANCE SimWorld::Impl::GetModuleHandleW(const char16_t* moduleName) {
    if (moduleName == nullptr) {
        return ModuleHandle();
    }
    std::lock_guard guard(lock);
    // The module answers to its bare file name and to its full path, ignoring case. The path is
    // read under the lock; the null case above needs none because the handle is fixed.
    if (EqualsNoCase(moduleName, BareName(modulePath)) || EqualsNoCase(moduleName, modulePath)) {
        return ModuleHandle();
    }
    ThreadLastError() = ERROR_MOD_NOT_FOUND;
    return nullptr;
}

os::HICON SimWorld::Impl::LoadIconW(os::HINSTANCE, int resourceId) {
    if (resourceId == kMainIconId) {
        return MainIcon();
    }
    ThreadLastError() = ERROR_RESOURCE_NAME_NOT_FOUND;
    return nullptr;
}

// ---------------------------------------------------------------- the shell

os::DWORD SimWorld::Impl::NotifyIconDataSize() {
    // Callers need this value for cbSize. Shell_NotifyIconW compares with it exactly and rejects
    // any other size.
    return kNotifyIconDataSize;
}

// Keeps the tray as a list of entries identified by window and id together, so two windows may use
// the same id. A refused add, modify or delete is still recorded, with "-failed" in its op; bad
// data or an unknown message returns before anything is recorded.
os::BOOL SimWorld::Impl::Shell_NotifyIconW(os::DWORD message, const os::NOTIFYICONDATAW* data) {
    std::lock_guard guard(lock);
    if (data == nullptr || data->cbSize != kNotifyIconDataSize) {
        ThreadLastError() = os::ERROR_INVALID_PARAMETER;
        return os::FALSE;
    }
    auto found = std::find_if(tray.begin(), tray.end(), [&](const TrayEntry& entry) {
        return entry.hwnd == data->hWnd && entry.id == data->uID;
    });
    std::u16string tip;
    if ((data->uFlags & os::NIF_TIP) != 0) {
        // The search stops at the end of the array, so a tip that fills szTip without a terminator
        // is taken whole and not read past its end.
        const auto end = std::find(std::begin(data->szTip), std::end(data->szTip), u'\0');
        tip.assign(std::begin(data->szTip), end);
    }
    Effect effect = MakeEffect("tray");
    bool ok = true;
    const char* op = "";
    switch (message) {
    case os::NIM_ADD:
        // Adding an icon that is already there fails and leaves the existing entry as it was.
        ok = found == tray.end();
        op = ok ? "add" : "add-failed";
        if (ok) {
            // Fields whose flag is not set are not read from the caller's data; they get 0, null
            // or an empty tip.
            tray.push_back({data->hWnd, data->uID,
                            (data->uFlags & os::NIF_MESSAGE) != 0 ? data->uCallbackMessage : 0,
                            (data->uFlags & os::NIF_ICON) != 0 ? data->hIcon : nullptr, tip});
        }
        break;
    case os::NIM_MODIFY:
        ok = found != tray.end();
        op = ok ? "modify" : "modify-failed";
        if (ok) {
            // Only flagged fields are replaced. A change of icon alone keeps the stored tip,
            // though the effect then shows an empty one, as it logs the tip passed in this call.
            if ((data->uFlags & os::NIF_MESSAGE) != 0) {
                found->callbackMessage = data->uCallbackMessage;
            }
            if ((data->uFlags & os::NIF_ICON) != 0) {
                found->icon = data->hIcon;
            }
            if ((data->uFlags & os::NIF_TIP) != 0) {
                found->tip = tip;
            }
        }
        break;
    case os::NIM_DELETE:
        ok = found != tray.end();
        op = ok ? "delete" : "delete-failed";
        if (ok) {
            // The tip is copied before the erase, which invalidates found, so that the effect can
            // name the icon that went away.
            tip = found->tip;
            tray.erase(found);
        }
        break;
    default:
        ThreadLastError() = os::ERROR_INVALID_PARAMETER;
        return os::FALSE;
    }
    effect.fields = {{"op", op}, {"id", std::to_string(data->uID)}, {"tip", Utf16ToUtf8(tip)}};
    Record(std::move(effect));
    return ok ? os::TRUE : os::FALSE;
}

// Called by ShellExecuteW and WinExec once they have found a program. A program without an exeName
// of its own runs under the last part of its path.
void SimWorld::Impl::StartProgram(const StandInProgram& program) {
    // Lock held. The process exists at once; its window comes after the program's start-up time.
    const std::uint32_t processId =
        NewProcess(program.exeName.empty() ? BareName(program.path) : program.exeName);
    if (!program.showsWindow) {
        return;
    }
    // The lambda runs after this call has returned, so it captures copies of the window and the
    // process id, not the program reference. It takes the lock itself because the caller's hold is
    // over by then.
    StandInWindow window = program.window;
    actions.emplace(now.load() + program.windowDelay, [this, window, processId] {
        std::lock_guard guard(lock);
        AddStandInWindow(window, processId);
    });
}

namespace {
// The first match in list order wins. The extension may be left out: "C:\Tools\calc" also finds
// "C:\Tools\calc.exe". The result points into the vector, so it is good only while the vector is
// unchanged, which the callers ensure by holding the lock.
const StandInProgram* FindProgram(const std::vector<StandInProgram>& programs, const std::u16string& path) {
    for (const StandInProgram& program : programs) {
        if (EqualsNoCase(program.path, path) || EqualsNoCase(program.path, path + u".exe")) {
            return &program;
        }
    }
    return nullptr;
}
} // namespace

os::HINSTANCE SimWorld::Impl::ShellExecuteW(os::HWND, const char16_t* verb, const char16_t* file,
                                            const char16_t* parameters, const char16_t* directory, int show) {
    (void)directory;
    std::lock_guard guard(lock);
    Effect effect = MakeEffect("shell");
    effect.fields = {{"verb", Utf16ToUtf8(NullToEmpty(verb))},
                     {"file", Utf16ToUtf8(NullToEmpty(file))},
                     {"show", std::to_string(show)}};
    if (parameters != nullptr && *parameters != 0) {
        effect.fields.push_back({"parameters", Utf16ToUtf8(parameters)});
    }
    // Recorded before the lookup, so the request is logged even when no known program matches, as
    // with a document or an address.
    Record(std::move(effect));
    if (const StandInProgram* program = FindProgram(programs, NullToEmpty(file))) {
        StartProgram(*program);
    }
    // The shell hands documents, addresses and programs alike to their handlers: always a success.
    return reinterpret_cast<os::HINSTANCE>(static_cast<std::uintptr_t>(42));
}

// Splits the program path off the command line, starts the program if it is known, and returns a
// number above 31 for success as Windows does. The effect holds the whole command line and is
// recorded even if the lookup fails.
os::UINT SimWorld::Impl::WinExec(const char* commandLine, os::UINT show) {
    std::lock_guard guard(lock);
    const std::string command = commandLine == nullptr ? std::string() : std::string(commandLine);
    Effect effect = MakeEffect("winexec");
    effect.fields = {{"command", command}, {"show", std::to_string(show)}};
    Record(std::move(effect));
    const std::u16string wide = Utf8ToUtf16(command);
    const StandInProgram* program = nullptr;
    if (!wide.empty() && wide[0] == u'"') {
        // The path is the text between the quotes: in "C:\A B\x.exe" -q the closing quote is at
        // index 13, so 12 characters are taken from index 1. Without a closing quote the rest of
        // the line is the path.
        const auto close = wide.find(u'"', 1);
        program = FindProgram(
            programs, wide.substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1));
    } else {
        // As CreateProcess does with an unquoted command: "C:\Program" first, then up to each later
        // blank, so a program at "C:\Program.exe" would win over the one meant.
        for (std::size_t blank = wide.find(u' '); program == nullptr; blank = wide.find(u' ', blank + 1)) {
            program = FindProgram(programs, wide.substr(0, blank));
            // At npos the whole line has just been tried. Without this break, npos + 1 would wrap
            // to 0 and the search would start over from the beginning, without end if nothing
            // matches.
            if (blank == std::u16string::npos) {
                break;
            }
        }
    }
    if (program == nullptr) {
        return os::ERROR_FILE_NOT_FOUND;
    }
    StartProgram(*program);
    return 33;
}

int SimWorld::Impl::lstrcmpiW(const char16_t* a, const char16_t* b) {
    return CompareIgnoringCase(a, b);
}

// Tries each start position in turn and returns a pointer into the caller's text, not a copy:
// "PAD" in "Notepad" gives the address of the "p" at index 4. An empty search matches at the
// start, even in an empty text.
const char16_t* SimWorld::Impl::StrStrIW(const char16_t* text, const char16_t* search) {
    // ASCII case folding only: the system compares executable names and window titles with it.
    if (text == nullptr || search == nullptr) {
        return nullptr;
    }
    if (*search == 0) {
        return text;
    }
    auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
    for (const char16_t* start = text; *start != 0; ++start) {
        const char16_t* a = start;
        const char16_t* b = search;
        while (*a != 0 && *b != 0 && fold(*a) == fold(*b)) {
            ++a;
            ++b;
        }
        // The end of the search string was reached, so all of it matched. If text ran out first, b
        // still points at an unmatched character.
        if (*b == 0) {
            return start;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- processes, module, version

os::HANDLE SimWorld::Impl::CreateToolhelp32Snapshot(os::DWORD flags, os::DWORD) {
    std::lock_guard guard(lock);
    auto object = std::make_shared<KernelObject>();
    object->kind = KernelObject::Kind::Snapshot;
    // Ids and names are copied, so processes that start or end later don't change a snapshot
    // already taken. Without this flag the list stays empty and the first read reports
    // ERROR_NO_MORE_FILES.
    if ((flags & os::TH32CS_SNAPPROCESS) != 0) {
        for (const Process& process : processList) {
            object->processes.emplace_back(process.id, process.exeName);
        }
    }
    return reinterpret_cast<os::HANDLE>(
        static_cast<std::uintptr_t>(NewHandle(object, "CreateToolhelp32Snapshot")));
}

namespace {
// Shared by the First and Next calls: copies the process at the snapshot's cursor and moves the
// cursor on. The cursor stays where it is on failure, so a call with a wrong dwSize skips no
// process.
os::BOOL FillEntry(KernelObject& snapshot, os::PROCESSENTRY32W* entry) {
    if (entry == nullptr || entry->dwSize < sizeof(os::PROCESSENTRY32W)) {
        ThreadLastError() = ERROR_BAD_LENGTH;
        return os::FALSE;
    }
    if (snapshot.next >= snapshot.processes.size()) {
        ThreadLastError() = ERROR_NO_MORE_FILES;
        return os::FALSE;
    }
    const auto& [id, exe] = snapshot.processes[snapshot.next++];
    // The caller's size is saved across the reset, because the same entry is passed again to
    // Process32NextW and would fail the size check with 0.
    const os::DWORD size = entry->dwSize;
    *entry = os::PROCESSENTRY32W{};
    entry->dwSize = size;
    entry->th32ProcessID = id;
    entry->cntThreads = 1;
    entry->pcPriClassBase = 8;
    // Longer names are cut at 259 characters, which leaves the last place of a 260-character array
    // for the terminator.
    const std::size_t length = std::min<std::size_t>(exe.size(), 259);
    std::copy_n(exe.begin(), length, entry->szExeFile);
    entry->szExeFile[length] = 0;
    return os::TRUE;
}
} // namespace

os::BOOL SimWorld::Impl::Process32FirstW(os::HANDLE snapshot, os::PROCESSENTRY32W* entry) {
    std::lock_guard guard(lock);
    auto object = Object(snapshot, KernelObject::Kind::Snapshot);
    if (object == nullptr) {
        ThreadLastError() = os::ERROR_INVALID_HANDLE;
        return os::FALSE;
    }
    // Rewinds the cursor stored in the snapshot, so the list can be walked again from the start
    // with the same handle.
    object->next = 0;
    return FillEntry(*object, entry);
}

os::BOOL SimWorld::Impl::Process32NextW(os::HANDLE snapshot, os::PROCESSENTRY32W* entry) {
    std::lock_guard guard(lock);
    auto object = Object(snapshot, KernelObject::Kind::Snapshot);
    if (object == nullptr) {
        ThreadLastError() = os::ERROR_INVALID_HANDLE;
        return os::FALSE;
    }
    return FillEntry(*object, entry);
}

namespace {
// Windows (since Vista) cuts a path that does not fit, terminates it, returns the buffer size and sets
// ERROR_INSUFFICIENT_BUFFER.
template <class Char>
os::DWORD CopyModulePath(const std::basic_string<Char>& path, Char* buffer, os::DWORD size) {
    if (buffer == nullptr || size == 0) {
        ThreadLastError() = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    // Strictly less, to leave room for the terminator. "C:\a.exe" has 8 characters: with size 9 it
    // is copied whole and 8 is returned; with size 8 the buffer gets "C:\a.ex" and 8 is returned
    // too, so the caller must compare the result with its buffer size.
    if (path.size() < size) {
        std::copy(path.begin(), path.end(), buffer);
        buffer[path.size()] = 0;
        ThreadLastError() = os::ERROR_SUCCESS;
        return static_cast<os::DWORD>(path.size());
    }
    std::copy_n(path.begin(), size - 1, buffer);
    buffer[size - 1] = 0;
    ThreadLastError() = ERROR_INSUFFICIENT_BUFFER;
    return size;
}
} // namespace

os::DWORD SimWorld::Impl::GetModuleFileNameW(os::HINSTANCE module, char16_t* buffer, os::DWORD size) {
    // Null stands for the program's own module, as on Windows, so it is accepted along with the
    // fixed handle.
    if (module != nullptr && module != ModuleHandle()) {
        ThreadLastError() = ERROR_MOD_NOT_FOUND;
        return 0;
    }
    std::lock_guard guard(lock);
    return CopyModulePath(modulePath, buffer, size);
}

os::DWORD SimWorld::Impl::GetModuleFileNameA(os::HINSTANCE module, char* buffer, os::DWORD size) {
    if (module != nullptr && module != ModuleHandle()) {
        ThreadLastError() = ERROR_MOD_NOT_FOUND;
        return 0;
    }
    std::lock_guard guard(lock);
    // The ANSI code page of an English system: characters outside ASCII become '?'.
    std::string narrow;
    // Each UTF-16 unit becomes exactly one byte, so both variants return the same length for the
    // same buffer size. A character stored as a surrogate pair gives two question marks.
    for (char16_t c : modulePath) {
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return CopyModulePath(narrow, buffer, size);
}

os::BOOL SimWorld::Impl::GetVersionExW(os::OSVERSIONINFOW* info) {
    // The caller must set the size first. The form with 8 more bytes is the size of
    // OSVERSIONINFOEXW, which begins with the same fields.
    if (info == nullptr || (info->dwOSVersionInfoSize != sizeof(os::OSVERSIONINFOW) &&
                            info->dwOSVersionInfoSize != sizeof(os::OSVERSIONINFOW) + 8)) {
        ThreadLastError() = ERROR_INSUFFICIENT_BUFFER;
        return os::FALSE;
    }
    std::lock_guard guard(lock);
    info->dwMajorVersion = versionMajor;
    info->dwMinorVersion = versionMinor;
    info->dwPlatformId = versionPlatform;
    // Version 6.1 is reported as Windows 7 with Service Pack 1, build 7601; any other version gets
    // build 0 and an empty service pack text.
    info->dwBuildNumber = versionMajor == 6 && versionMinor == 1 ? 7601 : 0;
    // Clearing the whole array first also supplies the terminator, since the copy below writes
    // only the letters.
    std::fill(std::begin(info->szCSDVersion), std::end(info->szCSDVersion), u'\0');
    if (versionMajor == 6 && versionMinor == 1) {
        const std::u16string pack = u"Service Pack 1";
        std::copy(pack.begin(), pack.end(), info->szCSDVersion);
    }
    return os::TRUE;
}

// Expands the text into a local string first, then copies it out only if it fits together with its
// terminator. The result is always the needed size including the terminator, so a caller may ask
// with a null destination and call again with a large enough buffer.
os::DWORD SimWorld::Impl::ExpandEnvironmentStringsW(const char16_t* source, char16_t* destination,
                                                    os::DWORD size) {
    // A small fixed environment of an English Windows installed on C:. Names are matched without
    // regard to case; an unknown %NAME% stays as written, as on Windows.
    static const std::pair<const char16_t*, const char16_t*> kEnvironment[] = {
        {u"systemroot", u"C:\\Windows"},
        {u"windir", u"C:\\Windows"},
        {u"systemdrive", u"C:"},
        {u"programfiles", u"C:\\Program Files"},
        {u"programfiles(x86)", u"C:\\Program Files (x86)"},
        {u"commonprogramfiles", u"C:\\Program Files\\Common Files"},
        {u"userprofile", u"C:\\Users\\User"},
        {u"appdata", u"C:\\Users\\User\\AppData\\Roaming"},
        {u"localappdata", u"C:\\Users\\User\\AppData\\Local"},
        {u"temp", u"C:\\Users\\User\\AppData\\Local\\Temp"},
        {u"tmp", u"C:\\Users\\User\\AppData\\Local\\Temp"},
    };
    if (source == nullptr) {
        ThreadLastError() = os::ERROR_INVALID_PARAMETER;
        return 0;
    }
    const std::u16string text = source;
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == u'%') {
            const auto close = text.find(u'%', i + 1);
            if (close != std::u16string::npos) {
                // The name is lowered before the comparison, so the keys in the table must be
                // written in lower case to be found.
                const std::u16string name = Lower(text.substr(i + 1, close - i - 1));
                const char16_t* value = nullptr;
                for (const auto& [key, expansion] : kEnvironment) {
                    if (name == key) {
                        value = expansion;
                    }
                }
                if (value != nullptr) {
                    out += value;
                    i = close + 1;
                    continue;
                }
            }
        }
        // For an unknown name only the opening percent sign is passed on, not the name, so its
        // closing sign can still open the next one. In "50%%TEMP%" the empty name between the
        // first two signs is unknown, one "%" is written, and %TEMP% is then expanded.
        out += text[i++];
    }
    // One more than the text for the terminator: "%systemdrive%\a" becomes "C:\a" and needs 5. A
    // smaller destination is left untouched, and the caller sees it by a result larger than its
    // size.
    const auto needed = static_cast<os::DWORD>(out.size() + 1);
    if (destination != nullptr && size >= needed) {
        std::copy(out.begin(), out.end(), destination);
        destination[out.size()] = 0;
    }
    return needed;
}

} // namespace sim
