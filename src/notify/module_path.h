// Path split and join as the C runtime's _wsplitpath / _wmakepath (and _splitpath / _makepath) do them,
// and the path of a file beside the running executable.
#pragma once

#include <string>
#include <string_view>

namespace notify {

template <class Char> struct PathParts {
    std::basic_string<Char> drive;     // "C:" or empty
    std::basic_string<Char> directory; // up to and including the last '\' or '/'
    std::basic_string<Char> name;      // the file name without its extension
    std::basic_string<Char> extension; // from the last '.' of the file name, the '.' included
};

PathParts<char16_t> SplitPath(std::u16string_view path);
PathParts<char> SplitPath(std::string_view path);

// Joins the parts: drive letter and ':', the directory with a '\' added when it ends in neither '\' nor
// '/', the name, and the extension with a '.' added in front when it lacks one.
std::u16string MakePath(std::u16string_view drive, std::u16string_view directory, std::u16string_view name,
                        std::u16string_view extension);
std::string MakePath(std::string_view drive, std::string_view directory, std::string_view name,
                     std::string_view extension);

// The running executable's full path (GetModuleFileNameW / A, 260-unit buffers); empty when the
// platform cannot give it whole. A cut path names another file in another folder: a file "beside" it
// would be read or started from the parent folder, or, with no folder left, the working folder.
std::u16string ModulePath();
std::string ModulePathA();
// "<folder of the running executable>\<name>.<ext>"; empty when ModulePath() is.
std::u16string ModuleSiblingPath(std::u16string_view name, std::u16string_view extension);
// The same from GetModuleFileNameA, for calls that take a narrow path (WinExec).
std::string ModuleSiblingPathA(std::string_view name, std::string_view extension);
// The same beside a given module path.
std::u16string SiblingPath(std::u16string_view modulePath, std::u16string_view name,
                           std::u16string_view extension);
std::string SiblingPath(std::string_view modulePath, std::string_view name, std::string_view extension);

} // namespace notify
