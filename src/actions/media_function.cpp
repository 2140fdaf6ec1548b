#include "actions/media_function.h"

#include <array>

#include "actions/button_assignment.h"
#include "actions/key_input.h"
#include "app/system_state.h"
#include "notify/peer_message.h"

namespace actions {

namespace {

constexpr os::DWORD kValueBytes = 520;
constexpr std::size_t kTextUnits = kValueBytes / sizeof(char16_t);
// One unit beyond what the registry may fill, so every text read ends in a nul.
using TextBuffer = std::array<char16_t, kTextUnits + 1>;

constexpr os::BYTE VK_CONTROL = 0x11;
constexpr os::BYTE VK_LEFT = 0x25;
constexpr os::BYTE VK_RIGHT = 0x27;
constexpr os::BYTE VK_SPACE = 0x20;
constexpr os::BYTE VK_LWIN = 0x5B;
constexpr os::BYTE VK_BROWSER_SEARCH = 0xAA;
constexpr os::BYTE VK_MEDIA_NEXT_TRACK = 0xB0;
constexpr os::BYTE VK_MEDIA_PREV_TRACK = 0xB1;
constexpr os::BYTE VK_MEDIA_STOP = 0xB2;
constexpr os::BYTE VK_MEDIA_PLAY_PAUSE = 0xB3;
constexpr os::BYTE VK_LAUNCH_MAIL = 0xB4;

void Start(const char16_t* file) {
    if (file[0] == u'\0') {
        return;
    }
    os::shell().ShellExecuteW(nullptr, u"open", file, nullptr, nullptr, os::SW_SHOWDEFAULT);
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i];
        char16_t y = b[i];
        if (x >= u'a' && x <= u'z') {
            x = static_cast<char16_t>(x - u'a' + u'A');
        }
        if (y >= u'a' && y <= u'z') {
            y = static_cast<char16_t>(y - u'a' + u'A');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

os::HWND FindPlayerWindow(std::int32_t player) {
    os::WindowPort& windows = os::windows();
    switch (player) {
    case PLAYER_WINDOWS_MEDIA:
        if (os::HWND window = windows.FindWindowW(u"WMPlayerApp", nullptr)) {
            return window;
        }
        return windows.FindWindowW(u"WMP Skin Host", nullptr);
    case PLAYER_ITUNES:
        return windows.FindWindowW(u"iTunes", u"iTunes");
    case PLAYER_REALONE:
        return windows.FindWindowW(u"GeminiWindowClass", nullptr);
    case PLAYER_WINAMP:
        return windows.FindWindowW(u"Winamp v1.x", nullptr);
    default:
        return nullptr;
    }
}

// iTunes answers keys, not commands: they are posted to its window with the lParam a real key stroke
// carries (repeat count 1, scan code, extended bit for the arrows, bits 30 and 31 on key up).
struct PostedKey {
    os::UINT message;
    os::WPARAM vk;
    std::uint32_t lParam;
};

void PostKeys(os::HWND window, std::initializer_list<PostedKey> keys) {
    bool first = true;
    for (const PostedKey& key : keys) {
        if (!first) {
            os::kernel().Sleep(100);
        }
        first = false;
        os::windows().PostMessageW(window, key.message, key.vk, static_cast<os::LPARAM>(key.lParam));
    }
}

void ControlITunes(os::HWND window, std::uint32_t function) {
    switch (function) {
    case FUN_MEDIA_PLAY:
    case FUN_MEDIA_STOP:
        PostKeys(window, {{os::WM_KEYDOWN, VK_SPACE, 0x00390001u}, {os::WM_KEYUP, VK_SPACE, 0xC0390001u}});
        break;
    case FUN_MEDIA_PREVIOUS:
        PostKeys(window, {{os::WM_KEYDOWN, VK_CONTROL, 0x001D0001u},
                          {os::WM_KEYDOWN, VK_LEFT, 0x014B0001u},
                          {os::WM_KEYUP, VK_LEFT, 0xC14B0001u},
                          {os::WM_KEYUP, VK_CONTROL, 0xC01D0001u}});
        break;
    case FUN_MEDIA_NEXT:
        PostKeys(window, {{os::WM_KEYDOWN, VK_CONTROL, 0x001D0001u},
                          {os::WM_KEYDOWN, VK_RIGHT, 0x014D0001u},
                          {os::WM_KEYUP, VK_RIGHT, 0xC14D0001u},
                          {os::WM_KEYUP, VK_CONTROL, 0xC01D0001u}});
        break;
    default:
        break;
    }
}

// The WM_COMMAND identifier of a function in a player's own menu, 0 for none.
os::WPARAM PlayerCommand(std::int32_t player, std::uint32_t function, std::uint32_t& winampPlaying) {
    switch (player) {
    case PLAYER_WINDOWS_MEDIA:
        switch (function) {
        case FUN_MEDIA_PLAY:
            return 32808;
        case FUN_MEDIA_STOP:
            return 32809;
        case FUN_MEDIA_PREVIOUS:
            return 32810;
        case FUN_MEDIA_NEXT:
            return 32811;
        default:
            return 0;
        }
    case PLAYER_REALONE:
        switch (function) {
        case FUN_MEDIA_PLAY:
            return 65736;
        case FUN_MEDIA_STOP:
            return 65737;
        case FUN_MEDIA_PREVIOUS:
            return 65740;
        case FUN_MEDIA_NEXT:
            return 65739;
        default:
            return 0;
        }
    case PLAYER_WINAMP:
        switch (function) {
        case FUN_MEDIA_PLAY:
            // Winamp has separate play and pause commands; which one is due is only remembered here,
            // not asked of the player.
            if (winampPlaying == 0) {
                winampPlaying = 1;
                return 40045;
            }
            winampPlaying = 0;
            return 40046;
        case FUN_MEDIA_STOP:
            return 40047;
        case FUN_MEDIA_PREVIOUS:
            return 40044;
        case FUN_MEDIA_NEXT:
            return 40048;
        default:
            return 0;
        }
    default:
        return 0;
    }
}

} // namespace

bool OpenMachineKeyIn32BitView(const char16_t* subKey, os::HKEY* key) {
    if (os::registry().RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, subKey, 0, os::KEY_READ | os::KEY_WOW64_32KEY,
                                     key) == os::ERROR_SUCCESS) {
        return true;
    }
    *key = nullptr;
    return false;
}

bool RegPathKey::Open(const std::u16string& path) {
    Close();
    const std::size_t slash = path.find(u'\\');
    if (slash == std::u16string::npos) {
        return false;
    }
    struct NamedRoot {
        std::u16string_view name;
        os::HKEY key;
    };
    const NamedRoot roots[] = {{u"HKEY_LOCAL_MACHINE", os::HKEY_LOCAL_MACHINE},
                               {u"HKEY_CURRENT_USER", os::HKEY_CURRENT_USER},
                               {u"HKEY_CURRENT_CONFIG", os::HKEY_CURRENT_CONFIG},
                               {u"HKEY_CLASSES_ROOT", os::HKEY_CLASSES_ROOT}};
    const std::u16string_view first(path.data(), slash);
    root_ = os::HKEY_LOCAL_MACHINE;
    subKey_ = path;
    for (const NamedRoot& root : roots) {
        if (EqualsIgnoringCase(first, root.name)) {
            root_ = root.key;
            subKey_ = path.substr(slash + 1);
            break;
        }
    }
    // Only read access is asked for: full access to keys under HKEY_LOCAL_MACHINE is refused to every
    // user who is not an administrator, and every caller here only reads.
    os::RegistryPort& registry = os::registry();
    if (registry.RegOpenKeyExW(root_, subKey_.c_str(), 0, os::KEY_READ, &key_) == os::ERROR_SUCCESS) {
        return true;
    }
    key_ = nullptr;
    if (root_ == os::HKEY_LOCAL_MACHINE && OpenMachineKeyIn32BitView(subKey_.c_str(), &key_)) {
        return true;
    }
    if (registry.RegCreateKeyW(root_, subKey_.c_str(), &key_) != os::ERROR_SUCCESS) {
        key_ = nullptr;
    }
    return key_ != nullptr;
}

bool RegPathKey::ReadDefault(char16_t* buffer) {
    return ReadValue(u"", buffer, kValueBytes);
}

bool RegPathKey::ReadValue(const char16_t* name, char16_t* buffer, os::DWORD sizeBytes) {
    if (key_ == nullptr) {
        return false;
    }
    os::DWORD size = sizeBytes;
    return os::registry().RegQueryValueExW(key_, name, nullptr, nullptr, reinterpret_cast<os::BYTE*>(buffer),
                                           &size) == os::ERROR_SUCCESS;
}

void RegPathKey::Close() {
    if (key_ != nullptr) {
        os::registry().RegCloseKey(key_);
        key_ = nullptr;
    }
    subKey_.clear();
}

std::u16string CommandProgram(std::u16string_view command) {
    if (!command.empty() && command[0] == u'"') {
        const std::size_t end = command.find(u'"', 1);
        return std::u16string(command.substr(1, end == std::u16string_view::npos ? end : end - 1));
    }
    // Unquoted registrations are common ("C:\PROGRA~1\...\OUTLOOK.EXE -c IPM.Note /m \"%1\""), and so
    // are blanks in their folder names: the program ends with the first ".exe" that ends a word.
    constexpr std::u16string_view kExe = u".exe";
    const auto isBlank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    for (std::size_t i = 0; i + kExe.size() <= command.size(); ++i) {
        const std::size_t after = i + kExe.size();
        if (EqualsIgnoringCase(command.substr(i, kExe.size()), kExe) &&
            (after == command.size() || isBlank(command[after]))) {
            return std::u16string(command.substr(0, after));
        }
    }
    return std::u16string(command.substr(0, command.find_first_of(u" \t")));
}

void CMediaFunction::OpenHomePage() {
    RegPathKey key;
    if (!key.Open(u"HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\Main")) {
        return;
    }
    TextBuffer page{};
    key.ReadValue(u"Start Page", page.data(), kValueBytes);
    // A default value of the key wins over the start page.
    key.ReadDefault(page.data());
    Start(page.data());
    key.Close();
}

void CMediaFunction::OpenMail(bool windows8OrLater) {
    if (!windows8OrLater) {
        Tap(VK_LAUNCH_MAIL);
        return;
    }
    // Windows 8 ignores the mail key unless a desktop mail program claims it, so the program that
    // handles mailto: links is started instead.
    RegPathKey key;
    TextBuffer command{};
    if (key.Open(u"HKEY_CLASSES_ROOT\\mailto\\shell\\open\\command")) {
        key.ReadDefault(command.data());
    }
    const std::u16string program = CommandProgram(command.data());
    Start(program.c_str());
    key.Close();
}

void CMediaFunction::OpenSearch(bool windows8OrLater) {
    if (!windows8OrLater) {
        Tap(VK_BROWSER_SEARCH);
        return;
    }
    KeyDown(VK_LWIN);
    KeyDown('F');
    KeyUp('F');
    KeyUp(VK_LWIN);
}

void CMediaFunction::StartPlayer(std::int32_t player) {
    TextBuffer source{};
    TextBuffer target{};
    RegPathKey key;
    const char16_t* nameTest = nullptr;
    switch (player) {
    case PLAYER_WINDOWS_MEDIA: {
        if (key.Open(u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\wmplayer.exe")) {
            key.ReadDefault(source.data());
        }
        const os::DWORD needed =
            os::processes().ExpandEnvironmentStringsW(source.data(), target.data(), kTextUnits);
        if (needed == 0 || needed > kTextUnits) {
            // The expansion did not fit: nothing usable was written.
            target.fill(u'\0');
        }
        if (os::HWND running = os::windows().FindWindowW(nullptr, u"Windows Media Player")) {
            // A running player is brought forward instead of starting a second one. Windows lets only
            // the thread that owns the foreground take it away, so the input is attached for the call.
            os::WindowPort& windows = os::windows();
            const os::DWORD foregroundThread =
                windows.GetWindowThreadProcessId(windows.GetForegroundWindow(), nullptr);
            const os::DWORD ownThread = os::kernel().GetCurrentThreadId();
            windows.AttachThreadInput(foregroundThread, ownThread, os::TRUE);
            windows.SetForegroundWindow(running);
            windows.AttachThreadInput(foregroundThread, ownThread, os::FALSE);
        } else {
            Start(target.data());
        }
        key.Close();
        return;
    }
    case PLAYER_ITUNES:
        if (key.Open(u"SOFTWARE\\Apple Computer, Inc.\\iPod\\RegisteredApps\\4")) {
            key.ReadValue(u"path", target.data(), kValueBytes);
        }
        nameTest = u"iTunes";
        break;
    case PLAYER_REALONE:
    case PLAYER_WINAMP: {
        const bool realOne = player == PLAYER_REALONE;
        if (key.Open(realOne ? u"SOFTWARE\\Clients\\Media\\RealOne Player\\shell\\open\\command"
                             : u"SOFTWARE\\Classes\\Winamp.File\\shell\\open\\command")) {
            key.ReadDefault(source.data());
        }
        const std::u16string program = CommandProgram(source.data());
        program.copy(target.data(), kTextUnits);
        nameTest = realOne ? u"realplay" : u"winamp";
        break;
    }
    default:
        return;
    }
    // Only a path that names the player is started: the registration may belong to something else.
    if (os::shell().StrStrIW(target.data(), nameTest) != nullptr) {
        Start(target.data());
    }
    key.Close();
}

void CMediaFunction::ControlPlayer(std::int32_t player, std::uint32_t function) {
    if (function < FUN_MEDIA_PLAY || function > FUN_MEDIA_NEXT) {
        return;
    }
    if (player < PLAYER_WINDOWS_MEDIA || player > PLAYER_WINAMP) {
        // No player chosen: the media keys reach whatever player the system hands them to.
        switch (function) {
        case FUN_MEDIA_PLAY:
            Tap(VK_MEDIA_PLAY_PAUSE);
            break;
        case FUN_MEDIA_STOP:
            Tap(VK_MEDIA_STOP);
            break;
        case FUN_MEDIA_PREVIOUS:
            Tap(VK_MEDIA_PREV_TRACK);
            break;
        default:
            Tap(VK_MEDIA_NEXT_TRACK);
            break;
        }
        return;
    }
    os::HWND window = FindPlayerWindow(player);
    if (window == nullptr) {
        return;
    }
    if (player == PLAYER_ITUNES) {
        ControlITunes(window, function);
        return;
    }
    const os::WPARAM command = PlayerCommand(player, function, state_.WinampPlaying);
    // A hung player must not hang the keyboard with it.
    notify::SendToPeer(window, os::WM_COMMAND, command, 0);
}

} // namespace actions
