/*
 * Splits paths into drive, directory, name and extension, joins such parts again, and builds paths
 * beside the running executable. One set of templates serves UTF-16 and narrow text; the public
 * overloads only choose the character type. A sibling path keeps the drive and directory of the
 * split module path and joins them with a new name and extension. When the module path cannot be
 * had whole, the empty string is passed on to the caller instead of a partial path.
 */
#include "notify/module_path.h"

#include "platform/os.h"

namespace notify {

namespace {

// Buffer size in characters, the terminating NUL included, so the longest path accepted has 259.
constexpr os::DWORD kMaxPath = 260;

template <class Char> PathParts<Char> Split(std::basic_string_view<Char> path) {
    PathParts<Char> parts;
    if (path.size() >= 2 && path[1] == Char(':')) {
        parts.drive.assign(path.substr(0, 2));
        path.remove_prefix(2);
    }
    // Ends one past the last separator, or stays 0 without one, which leaves the directory empty.
    // For C:\App\mon.exe the drive is already removed, the last separator is at index 4, and the
    // parts become C:, \App\, mon and .exe.
    std::size_t nameStart = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == Char('\\') || path[i] == Char('/'))
            nameStart = i + 1;
    }
    parts.directory.assign(path.substr(0, nameStart));
    const std::basic_string_view<Char> file = path.substr(nameStart);
    const std::size_t dot = file.rfind(Char('.'));
    if (dot == std::basic_string_view<Char>::npos) {
        parts.name.assign(file);
    } else {
        parts.name.assign(file.substr(0, dot));
        parts.extension.assign(file.substr(dot));
    }
    return parts;
}

template <class Char>
std::basic_string<Char> Make(std::basic_string_view<Char> drive, std::basic_string_view<Char> directory,
                             std::basic_string_view<Char> name, std::basic_string_view<Char> extension) {
    std::basic_string<Char> path;
    if (!drive.empty()) {
        // Only the first character counts: C and C: both give C:.
        path += drive[0];
        path += Char(':');
    }
    if (!directory.empty()) {
        path += directory;
        if (directory.back() != Char('\\') && directory.back() != Char('/'))
            path += Char('\\');
    }
    path += name;
    if (!extension.empty()) {
        if (extension[0] != Char('.'))
            path += Char('.');
        path += extension;
    }
    return path;
}

template <class Char>
std::basic_string<Char> Sibling(std::basic_string_view<Char> modulePath, std::basic_string_view<Char> name,
                                std::basic_string_view<Char> extension) {
    const PathParts<Char> parts = Split(modulePath);
    // Char is named because the parts are strings, from which a view parameter cannot deduce it.
    return Make<Char>(parts.drive, parts.directory, name, extension);
}

} // namespace

PathParts<char16_t> SplitPath(std::u16string_view path) {
    return Split(path);
}
PathParts<char> SplitPath(std::string_view path) {
    return Split(path);
}

std::u16string MakePath(std::u16string_view drive, std::u16string_view directory, std::u16string_view name,
                        std::u16string_view extension) {
    return Make(drive, directory, name, extension);
}

std::string MakePath(std::string_view drive, std::string_view directory, std::string_view name,
                     std::string_view extension) {
    return Make(drive, directory, name, extension);
}

std::u16string SiblingPath(std::u16string_view modulePath, std::u16string_view name,
                           std::u16string_view extension) {
    return Sibling(modulePath, name, extension);
}

std::string SiblingPath(std::string_view modulePath, std::string_view name, std::string_view extension) {
    return Sibling(modulePath, name, extension);
}

std::u16string ModulePath() {
    char16_t buffer[kMaxPath] = {};
    // A null module stands for the executable of this process.
    const os::DWORD length = os::processes().GetModuleFileNameW(nullptr, buffer, kMaxPath);
    // A path of 260 units or more comes back cut (with or without a terminator, by Windows version).
    if (length == 0 || length >= kMaxPath)
        return {};
    return std::u16string(buffer, length);
}

std::string ModulePathA() {
    char buffer[kMaxPath] = {};
    const os::DWORD length = os::processes().GetModuleFileNameA(nullptr, buffer, kMaxPath);
    if (length == 0 || length >= kMaxPath)
        return {};
    return std::string(buffer, length);
}

std::u16string ModuleSiblingPath(std::u16string_view name, std::u16string_view extension) {
    const std::u16string modulePath = ModulePath();
    if (modulePath.empty())
        return {};
    return Sibling<char16_t>(modulePath, name, extension);
}

std::string ModuleSiblingPathA(std::string_view name, std::string_view extension) {
    const std::string modulePath = ModulePathA();
    if (modulePath.empty())
        return {};
    return Sibling<char>(modulePath, name, extension);
}

} // namespace notify
