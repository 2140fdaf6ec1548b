// The simulated Windows' code pages, C-runtime files and system message texts.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"

namespace sim {

// MultiByteToWideChar on glibc's iconv. CP_ACP (0) and CP_THREAD_ACP (3) are 1252, CP_OEMCP (1) is
// 437, CP_MACCP (2) is 10000. UTF-8 (65001) is decoded here, one U+FFFD per maximal invalid subpart as
// Windows does. Without MB_ERR_INVALID_CHARS invalid input gives U+FFFD (bytes that a Windows ANSI code
// page leaves undefined give the C1 control of the same value, as Windows does); with it, the call
// fails with ERROR_NO_UNICODE_TRANSLATION. A code page that glibc lacks: 0 with ERROR_INVALID_PARAMETER.
class SimCodePages : public os::CodePagePort {
public:
    int MultiByteToWideChar(os::UINT codePage, os::DWORD flags, const char* bytes, int byteCount,
                            char16_t* wide, int wideCount) override;

    // The iconv name of a Windows code page, or null when the simulation has none.
    static const char* IconvName(os::UINT codePage);
};

// The C runtime's stdio on a host folder. A Windows path "X:\dir\file" is looked up through the drive
// mapping ("C:" -> a host folder) with backslashes turned into slashes; a path that starts with '/' is
// a host path and is used as it stands; any other path is relative to the host's current folder.
// Failures set the thread's last error as Windows would (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_ACCESS_DENIED, ...).
class SimFiles : public os::FilePort {
public:
    void MapDrive(char16_t letter, std::string hostFolder);
    // The host path for a Windows path, or empty with *error set.
    std::string HostPath(std::u16string_view path, os::DWORD* error) const;

    os::CrtFile* _wfopen(const char16_t* path, const char16_t* mode) override;
    int fseek(os::CrtFile* file, long offset, int origin) override;
    long ftell(os::CrtFile* file) override;
    std::size_t fread(void* buffer, std::size_t size, std::size_t count, os::CrtFile* file) override;
    int fclose(os::CrtFile* file) override;

    // The files open now, each as "_wfopen <path> (<site>)".
    std::vector<std::string> OpenFiles() const;
    // Tells when and where a file is opened.
    void SetSite(std::function<std::string()> site) { site_ = std::move(site); }

private:
    std::map<char16_t, std::string> drives_;
    mutable std::mutex openLock_;
    std::map<os::CrtFile*, std::string> open_;
    std::function<std::string()> site_;
};

// The first line that Windows' FormatMessageW gives for a system error code, followed by "\r\n"; empty
// for a code the simulation does not know.
std::u16string SystemMessageText(os::DWORD error);

// FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM ...) on SystemMessageText: copies the message and its NUL
// into buffer and returns its length; 0 (with the last error set) for an unknown code or a buffer that
// is too small.
os::DWORD FormatSystemMessage(os::DWORD flags, os::DWORD messageId, char16_t* buffer, os::DWORD size);

// lstrcmpiW: case folded for all of Unicode with ICU's default full case folding; 0 when equal, else -1
// or 1 by the code point order of the folded texts (Windows orders unequal texts linguistically; the
// system only asks whether two texts are equal). A null text is less than any other.
int CompareIgnoringCase(const char16_t* a, const char16_t* b);

// Conversions at the edges of the native tools. Lone surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

} // namespace sim
