/*
 * Converts bytes to UTF-16 and back, runs C file calls against host paths and supplies the texts
 * of system errors. A conversion is first built whole in a string and copied to the caller's
 * buffer once it is known to fit, so a failed conversion leaves that buffer as it was. File calls
 * translate the path, hand the work to the host's stdio and turn errno into a Windows error code.
 * Failed conversions, opens, seeks and reads leave their reason in the thread's last error. The
 * list of open files is shared between threads under openLock_: a stream enters it after opening
 * and leaves it before closing.
 */
#include "platform/sim/sim_text.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <vector>

#include "platform/sim/sim_last_error.h"

namespace sim {

namespace {

constexpr os::DWORD MB_ERR_INVALID_CHARS = 0x8;
constexpr os::DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr os::DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr os::DWORD ERROR_READ_FAULT = 30;
constexpr os::DWORD ERROR_GEN_FAILURE = 31;
constexpr os::DWORD ERROR_BAD_NETPATH = 53;
constexpr os::DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr os::DWORD ERROR_MR_MID_NOT_FOUND = 317;
constexpr char16_t kReplacement = 0xFFFD;

void SetLastError(os::DWORD error) {
    ThreadLastError() = error;
}

// Appends one code point as one or two UTF-16 units. Above U+FFFF the value is reduced by 0x10000
// and split into two halves of ten bits: U+1F600 becomes 0xF600, which gives 0xD83D (0xF600 >> 10
// is 0x3D) and then 0xDE00 (the low ten bits are 0x200). The caller has to keep surrogate values
// out, because they would be appended as they stand.
void AppendCodePoint(std::u16string& out, std::uint32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (c >> 10));
        out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
}

// UTF-8 with one replacement per maximal invalid subpart. Returns false on invalid input when strict.
bool DecodeUtf8(const unsigned char* s, std::size_t n, std::u16string& out, bool strict) {
    // On each pass i stands at the start of a sequence, and every branch that goes on moves it by
    // at least one byte, so the loop ends on any input, and an empty one appends nothing.
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            ++i;
            continue;
        }
        // need counts the continuation bytes that must follow. low and high narrow the range of
        // the first one alone: after E0 it starts at A0 and after F0 at 90, which shuts out
        // overlong forms; after ED it stops at 9F, which shuts out surrogates; after F4 it stops
        // at 8F, which shuts out values above U+10FFFF.
        int need = 0;
        unsigned char low = 0x80, high = 0xBF;
        std::uint32_t c = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            c = b & 0x0F;
            if (b == 0xE0)
                low = 0xA0;
            if (b == 0xED)
                high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            c = b & 0x07;
            if (b == 0xF0)
                low = 0x90;
            if (b == 0xF4)
                high = 0x8F;
        } else {
            // Bytes that cannot begin a sequence land here: 80 to C1 and F5 to FF. C0 and C1 are
            // among them because they could only start overlong forms. One such byte costs one
            // replacement.
            if (strict)
                return false;
            out += kReplacement;
            ++i;
            continue;
        }
        int k = 1;
        for (; k <= need; ++k) {
            // Input that ends inside a sequence is handled like a wrong byte: the loop stops early
            // and k tells how many bytes, the lead included, were good.
            if (i + k >= n)
                break;
            const unsigned char t = s[i + k];
            const unsigned char lo = k == 1 ? low : 0x80;
            const unsigned char hi = k == 1 ? high : 0xBF;
            if (t < lo || t > hi)
                break;
            c = (c << 6) | (t & 0x3F);
        }
        // k went past need only if all continuation bytes fitted. Otherwise the k good bytes are
        // skipped together and the offending byte is looked at again as a new start: E2 82 41
        // gives U+FFFD and then 'A', while E0 80 gives two U+FFFD, as 80 is already outside the
        // range after E0.
        if (k <= need) {
            if (strict)
                return false;
            out += kReplacement;
            i += static_cast<std::size_t>(k);
            continue;
        }
        AppendCodePoint(out, c);
        i += static_cast<std::size_t>(need) + 1;
    }
    return true;
}

bool IsWindowsAnsiPage(os::UINT codePage) {
    return codePage == 874 || (codePage >= 1250 && codePage <= 1258);
}

// 1 = converted, 0 = invalid input under strict, -1 = code page not available.
int DecodeIconv(os::UINT codePage, const char* name, const char* bytes, std::size_t n, std::u16string& out,
                bool strict) {
    // The byte order is named in the target encoding, so iconv writes no byte order mark and flush
    // can put the low byte first whatever the host's own order is.
    iconv_t cd = iconv_open("UTF-16LE", name);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return -1;
    // The size is a starting point and not a limit: the loop empties the buffer after each call
    // and goes on when iconv reports that it was full. The extra 64 bytes give room even when n is
    // small.
    std::vector<char> buffer(2 * n + 64);
    char* in = const_cast<char*>(bytes);
    std::size_t inLeft = n;
    int result = 1;
    auto flush = [&](char* outStart, char* outEnd) {
        for (char* p = outStart; p + 1 < outEnd; p += 2)
            out += static_cast<char16_t>(static_cast<unsigned char>(p[0]) |
                                         (static_cast<unsigned char>(p[1]) << 8));
    };
    while (inLeft > 0) {
        char* outPtr = buffer.data();
        std::size_t outLeft = buffer.size();
        const std::size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        // Text that was converted before an error is kept. iconv has moved outPtr past it, and it
        // must be taken out before the next pass starts again at the head of the buffer.
        flush(buffer.data(), outPtr);
        if (r != static_cast<std::size_t>(-1))
            continue;
        // A full buffer is not invalid input, so this test has to come before the strict one. The
        // next pass goes on from where iconv left in and inLeft.
        if (errno == E2BIG)
            continue;
        if (strict) {
            result = 0;
            break;
        }
        // After EILSEQ iconv leaves in at the start of the bad sequence, so this is its first
        // byte. For a page such as 1252 the undefined byte 81 becomes U+0081, and on other pages
        // it would become U+FFFD.
        const unsigned char bad = static_cast<unsigned char>(*in);
        if (errno == EILSEQ && IsWindowsAnsiPage(codePage) && bad >= 0x80 && bad <= 0x9F)
            out += static_cast<char16_t>(bad);
        else
            out += kReplacement;
        if (errno == EINVAL) {
            inLeft = 0; // an incomplete sequence at the end
        } else {
            ++in;
            --inLeft;
        }
        // Returns the converter to its initial shift state after a skipped byte, so what follows
        // is read as if it stood at the start of the text. This matters for the encodings with
        // escape sequences, such as ISO-2022-JP.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Some converters hold back a character until they know what follows it. The call without
    // input makes them write it out. It is left out after a strict failure, where the caller
    // discards the text.
    if (result == 1) {
        char* outPtr = buffer.data();
        std::size_t outLeft = buffer.size();
        iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        flush(buffer.data(), outPtr);
    }
    iconv_close(cd);
    return result;
}

std::string ToNarrow(const char16_t* text) {
    std::u16string_view view = text != nullptr ? std::u16string_view(text) : std::u16string_view();
    return Utf16ToUtf8(view);
}

// Maps a host error to the code that Windows programs expect. hostPath is used for ENOENT alone,
// so calls on a stream that is already open pass an empty one.
os::DWORD ErrorFromErrno(int error, const std::string& hostPath) {
    switch (error) {
    // The host has one error for a missing file and a missing folder, where Windows has two. For
    // "/a/b/c.txt" the folder "/a/b" is looked up: if it is there, the file is what is missing,
    // otherwise the path is. A name without a slash lies in the current folder and counts as a
    // missing file.
    case ENOENT: {
        const std::size_t slash = hostPath.find_last_of('/');
        if (slash == std::string::npos)
            return os::ERROR_FILE_NOT_FOUND;
        // For a file directly under the root substr would give an empty string, which stat cannot
        // find, so the root is named outright.
        const std::string parent = slash == 0 ? std::string("/") : hostPath.substr(0, slash);
        struct stat info {};
        if (::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return os::ERROR_FILE_NOT_FOUND;
        return os::ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
        return os::ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return os::ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM:
        return os::ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
        return os::ERROR_INVALID_PARAMETER;
    case EIO:
        return ERROR_READ_FAULT;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// A CrtFile pointer is the host's FILE pointer under another type, as _wfopen hands it out. No
// CrtFile object exists behind it, so it must not be dereferenced as one.
FILE* Host(os::CrtFile* file) {
    return reinterpret_cast<FILE*>(file);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Code pages

const char* SimCodePages::IconvName(os::UINT codePage) {
    // The names are string literals, so the caller does not free them. UTF-8 (65001) is missing
    // here because MultiByteToWideChar decodes it before it asks for a name, and the placeholder
    // pages 0 to 3 are replaced before that.
    switch (codePage) {
    case 37:
        return "IBM037";
    case 420:
        return "IBM420";
    case 437:
        return "IBM437";
    case 708:
        return "ASMO-708";
    case 737:
        return "CP737";
    case 775:
        return "CP775";
    case 850:
        return "IBM850";
    case 852:
        return "IBM852";
    case 857:
        return "IBM857";
    case 861:
        return "IBM861";
    case 862:
        return "IBM862";
    case 866:
        return "IBM866";
    case 869:
        return "IBM869";
    case 870:
        return "IBM870";
    case 874:
        return "CP874";
    case 875:
        return "IBM875";
    case 932:
        return "CP932";
    case 936:
        return "CP936";
    case 949:
        return "CP949";
    case 950:
        return "CP950";
    case 1026:
        return "IBM1026";
    case 1140:
        return "IBM1140";
    case 1141:
        return "IBM1141";
    case 1142:
        return "IBM1142";
    case 1143:
        return "IBM1143";
    case 1144:
        return "IBM1144";
    case 1145:
        return "IBM1145";
    case 1146:
        return "IBM1146";
    case 1147:
        return "IBM1147";
    case 1148:
        return "IBM1148";
    case 1149:
        return "IBM1149";
    case 1250:
        return "CP1250";
    case 1251:
        return "CP1251";
    case 1252:
        return "CP1252";
    case 1253:
        return "CP1253";
    case 1254:
        return "CP1254";
    case 1255:
        return "CP1255";
    case 1256:
        return "CP1256";
    case 1257:
        return "CP1257";
    case 1258:
        return "CP1258";
    case 1361:
        return "JOHAB";
    case 10000:
        return "MACINTOSH";
    case 10007:
        return "MAC-CYRILLIC";
    case 10029:
        return "MAC-CENTRALEUROPE";
    case 10079:
        return "MAC-IS";
    case 20106:
        return "DIN_66003";
    case 20107:
        return "SEN_850200_B";
    case 20108:
        return "NS_4551-1";
    case 20127:
        return "ANSI_X3.4-1968";
    case 20273:
        return "IBM273";
    case 20277:
        return "IBM277";
    case 20278:
        return "IBM278";
    case 20280:
        return "IBM280";
    case 20284:
        return "IBM284";
    case 20285:
        return "IBM285";
    case 20290:
        return "IBM290";
    case 20423:
        return "IBM423";
    case 20424:
        return "IBM424";
    case 20838:
        return "IBM838";
    case 20866:
        return "KOI8-R";
    case 20880:
        return "IBM880";
    case 20905:
        return "IBM905";
    case 21025:
        return "IBM1025";
    case 21866:
        return "KOI8-U";
    case 28591:
        return "ISO-8859-1";
    case 28592:
        return "ISO-8859-2";
    case 28593:
        return "ISO-8859-3";
    case 28594:
        return "ISO-8859-4";
    case 28595:
        return "ISO-8859-5";
    case 28596:
        return "ISO-8859-6";
    case 28597:
        return "ISO-8859-7";
    case 28598:
        return "ISO-8859-8";
    case 28599:
        return "ISO-8859-9";
    case 28605:
        return "ISO-8859-15";
    // This page and 28598 differ in whether Hebrew is stored in logical or visual order, not in
    // which byte means which letter, so one table serves both. The characters come out in the
    // order in which they were stored.
    case 38598:
        return "ISO-8859-8";
    // The three Japanese pages share one decoder. They differ on Windows in how half-width
    // katakana is written when encoding, while this class only decodes.
    case 50220:
        return "ISO-2022-JP";
    case 50221:
        return "ISO-2022-JP";
    case 50222:
        return "ISO-2022-JP";
    case 50225:
        return "ISO-2022-KR";
    case 50930:
        return "IBM930";
    case 50933:
        return "IBM933";
    case 50935:
        return "IBM935";
    case 50937:
        return "IBM937";
    case 50939:
        return "IBM939";
    case 51932:
        return "EUC-JP";
    case 51936:
        return "EUC-CN";
    case 51949:
        return "EUC-KR";
    case 65000:
        return "UTF-7";
    default:
        return nullptr;
    }
}

int SimCodePages::MultiByteToWideChar(os::UINT codePage, os::DWORD flags, const char* bytes, int byteCount,
                                      char16_t* wide, int wideCount) {
    // An empty input is an error here, not an empty result, because 0 is the value that reports
    // failure. A null wide pointer is accepted when wideCount is 0, the call that asks for the
    // size.
    if (bytes == nullptr || byteCount == 0 || byteCount < -1 || wideCount < 0 ||
        (wideCount > 0 && wide == nullptr)) {
        SetLastError(os::ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (codePage == 0 || codePage == 3)
        codePage = 1252;
    else if (codePage == 1)
        codePage = 437;
    else if (codePage == 2)
        codePage = 10000;
    // With -1 the terminating NUL is converted as well and counted in the result: "ab" gives 3.
    // With an explicit count nothing is added, so the output has a NUL only if the input had one.
    const std::size_t count = byteCount == -1 ? std::strlen(bytes) + 1 : static_cast<std::size_t>(byteCount);
    const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;

    std::u16string out;
    out.reserve(count);
    int result = 1;
    if (codePage == 65001) {
        result = DecodeUtf8(reinterpret_cast<const unsigned char*>(bytes), count, out, strict) ? 1 : 0;
    } else {
        const char* name = IconvName(codePage);
        result = name != nullptr ? DecodeIconv(codePage, name, bytes, count, out, strict) : -1;
    }
    if (result < 0) {
        SetLastError(os::ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (result == 0) {
        SetLastError(os::ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // The size query still converts the whole input, so the number is exact and invalid input
    // fails here just as it would in the second call.
    if (wideCount == 0)
        return static_cast<int>(out.size());
    // Nothing is written when the text is too long; the caller does not get a shortened one.
    if (out.size() > static_cast<std::size_t>(wideCount)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(wide, out.data(), out.size() * sizeof(char16_t));
    return static_cast<int>(out.size());
}

// ---------------------------------------------------------------------------------------------------
// Files

void SimFiles::MapDrive(char16_t letter, std::string hostFolder) {
    if (letter >= u'a' && letter <= u'z')
        letter = static_cast<char16_t>(letter - 32);
    // Trailing slashes go because HostPath puts its own between folder and rest: "/srv/data//" is
    // stored as "/srv/data". The root "/" is kept as it is, and HostPath treats it separately.
    // Mapping a letter again replaces its folder.
    while (hostFolder.size() > 1 && hostFolder.back() == '/')
        hostFolder.pop_back();
    drives_[letter] = std::move(hostFolder);
}

// Splits a path into a mapped folder and a rest, then joins them. With C on "/srv/c", the path
// C:\dir\a.txt gives the rest \dir\a.txt, then /dir/a.txt, and the result "/srv/c/dir/a.txt". The
// error is cleared first, so a caller can read it after success too. Whether the file exists is
// not looked at.
std::string SimFiles::HostPath(std::u16string_view path, os::DWORD* error) const {
    *error = os::ERROR_SUCCESS;
    if (path.empty()) {
        *error = os::ERROR_PATH_NOT_FOUND;
        return {};
    }
    // This test comes before the others so that a host path keeps any backslash in it, since that
    // is an ordinary character in a host file name.
    if (path[0] == u'/')
        return Utf16ToUtf8(path);
    std::string rest;
    std::string base;
    if (path.size() >= 2 && path[1] == u':') {
        char16_t letter = path[0];
        if (letter >= u'a' && letter <= u'z')
            letter = static_cast<char16_t>(letter - 32);
        const auto drive = drives_.find(letter);
        if (drive == drives_.end()) {
            *error = os::ERROR_PATH_NOT_FOUND;
            return {};
        }
        base = drive->second;
        rest = Utf16ToUtf8(path.substr(2));
    } else if (path.size() >= 2 && (path[0] == u'\\' || path[0] == u'/') &&
               (path[1] == u'\\' || path[1] == u'/')) {
        *error = ERROR_BAD_NETPATH;
        return {};
    } else if (path[0] == u'\\') {
        // A path with one leading backslash is relative to the root of the current drive on
        // Windows. Here that drive is taken to be C, whatever other letters are mapped.
        const auto drive = drives_.find(u'C');
        if (drive == drives_.end()) {
            *error = os::ERROR_PATH_NOT_FOUND;
            return {};
        }
        base = drive->second;
        rest = Utf16ToUtf8(path);
    } else {
        rest = Utf16ToUtf8(path);
    }
    for (char& c : rest) {
        if (c == '\\')
            c = '/';
    }
    // No base means a relative path, which is left for the host to resolve against its current
    // folder.
    if (base.empty())
        return rest;
    // A path such as "C:a.txt" has no separator after the drive. It is taken from the root of the
    // mapped folder, as no current folder is kept for a drive.
    if (!rest.empty() && rest[0] != '/')
        rest.insert(rest.begin(), '/');
    // With the root as base the rest already is the full path. Joining the two would give "//dir".
    return base == "/" ? rest : base + rest;
}

os::CrtFile* SimFiles::_wfopen(const char16_t* path, const char16_t* mode) {
    os::DWORD error = 0;
    const std::string host =
        HostPath(path != nullptr ? std::u16string_view(path) : std::u16string_view(), &error);
    if (host.empty()) {
        // The path can be empty although HostPath reported no error: "C:" on a drive mapped to "/"
        // leaves an empty rest. The fallback makes sure that a failed open does not show a last
        // error of 0.
        SetLastError(error != 0 ? error : os::ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    struct stat info {};
    // The host's fopen can open a folder for reading and fail only at the first read. Windows
    // refuses at once with access denied, so the folder is caught before the call.
    if (::stat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        SetLastError(os::ERROR_ACCESS_DENIED);
        return nullptr;
    }
    FILE* file = std::fopen(host.c_str(), ToNarrow(mode).c_str());
    if (file == nullptr) {
        // errno has to be read right here, before another library call can change it. The host
        // path goes along so that a missing folder can be told from a missing file.
        SetLastError(ErrorFromErrno(errno, host));
        return nullptr;
    }
    auto* opened = reinterpret_cast<os::CrtFile*>(file);
    // site_ is called with openLock_ held, and the callback that SimWorld installs takes the
    // world's lock. The order is therefore openLock_ first and the world's lock second, and code
    // that holds the world's lock must not open a file or ask for OpenFiles.
    std::lock_guard guard(openLock_);
    open_[opened] = "_wfopen " + Utf16ToUtf8(path) + (site_ ? " (" + site_() + ")" : std::string());
    return opened;
}

// The origin is passed on unchanged because both C runtimes number SEEK_SET, SEEK_CUR and SEEK_END
// 0, 1 and 2.
int SimFiles::fseek(os::CrtFile* file, long offset, int origin) {
    const int result = std::fseek(Host(file), offset, origin);
    if (result != 0)
        SetLastError(ErrorFromErrno(errno, {}));
    return result;
}

long SimFiles::ftell(os::CrtFile* file) {
    const long result = std::ftell(Host(file));
    if (result < 0)
        SetLastError(ErrorFromErrno(errno, {}));
    return result;
}

std::size_t SimFiles::fread(void* buffer, std::size_t size, std::size_t count, os::CrtFile* file) {
    const std::size_t result = std::fread(buffer, size, count, Host(file));
    // A short count alone may just mean the end of the file, which is no error and leaves the last
    // error as it was. ferror tells the two apart.
    if (result < count && std::ferror(Host(file)))
        SetLastError(ErrorFromErrno(errno, {}));
    return result;
}

int SimFiles::fclose(os::CrtFile* file) {
    {
        // The entry goes before the stream is closed. After fclose the host may give the same
        // address to a file that another thread opens, and erasing then would remove that file's
        // entry.
        std::lock_guard guard(openLock_);
        open_.erase(file);
    }
    return std::fclose(Host(file));
}

std::vector<std::string> SimFiles::OpenFiles() const {
    std::lock_guard guard(openLock_);
    std::vector<std::string> files;
    // The map is ordered by address, so the labels do not come in the order in which the files
    // were opened.
    for (const auto& [file, label] : open_) {
        files.push_back(label);
    }
    return files;
}

// ---------------------------------------------------------------------------------------------------
// Messages

std::u16string SystemMessageText(os::DWORD error) {
    const char16_t* text = nullptr;
    switch (error) {
    case 0:
        text = u"The operation completed successfully.";
        break;
    case 1:
        text = u"Incorrect function.";
        break;
    case 2:
        text = u"The system cannot find the file specified.";
        break;
    case 3:
        text = u"The system cannot find the path specified.";
        break;
    case 4:
        text = u"The system cannot open the file.";
        break;
    case 5:
        text = u"Access is denied.";
        break;
    case 6:
        text = u"The handle is invalid.";
        break;
    case 8:
        text = u"Not enough memory resources are available to process this command.";
        break;
    case 14:
        text = u"Not enough memory resources are available to complete this operation.";
        break;
    case 15:
        text = u"The system cannot find the drive specified.";
        break;
    case 21:
        text = u"The device is not ready.";
        break;
    case 30:
        text = u"The system cannot read from the specified device.";
        break;
    case 31:
        text = u"A device attached to the system is not functioning.";
        break;
    case 32:
        text = u"The process cannot access the file because it is being used by another process.";
        break;
    case 38:
        text = u"Reached the end of the file.";
        break;
    case 53:
        text = u"The network path was not found.";
        break;
    case 87:
        text = u"The parameter is incorrect.";
        break;
    case 122:
        text = u"The data area passed to a system call is too small.";
        break;
    case 123:
        text = u"The filename, directory name, or volume label syntax is incorrect.";
        break;
    case 161:
        text = u"The specified path is invalid.";
        break;
    case 183:
        text = u"Cannot create a file when that file already exists.";
        break;
    case 206:
        text = u"The filename or extension is too long.";
        break;
    case 234:
        text = u"More data is available.";
        break;
    case 267:
        text = u"The directory name is invalid.";
        break;
    case 1113:
        text = u"No mapping for the Unicode character exists in the target multi-byte code page.";
        break;
    case 1400:
        text = u"Invalid window handle.";
        break;
    // An unknown code gives an empty text without a line end, which is how FormatSystemMessage
    // recognises it.
    default:
        return {};
    }
    return std::u16string(text) + u"\r\n";
}

os::DWORD FormatSystemMessage(os::DWORD flags, os::DWORD messageId, char16_t* buffer, os::DWORD size) {
    if ((flags & os::FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr) {
        SetLastError(os::ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string text = SystemMessageText(messageId);
    if (text.empty()) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    // size counts UTF-16 units and has to hold the NUL, while the result leaves it out. Code 5 has
    // 17 characters and the line end, so it returns 19 and needs a size of at least 20.
    if (text.size() + 1 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    return static_cast<os::DWORD>(text.size());
}

// ---------------------------------------------------------------------------------------------------
// UTF-8 at the edges

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        // A pair is joined into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200,
        // which is U+1F600. The extra step of i passes over the low half, which would otherwise be
        // taken for a lone surrogate.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        // The value picks a length of one to four bytes, with six bits in each byte after the
        // first. U+20AC takes the third branch and gives E2 82 AC.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Decodes without strict, so this cannot fail: invalid bytes come out as U+FFFD, and the result of
// DecodeUtf8 need not be looked at.
std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out, false);
    return out;
}

int CompareIgnoringCase(const char16_t* a, const char16_t* b) {
    // Two null texts are equal. Both cases have to be settled here because ICU is told to read up
    // to the NUL.
    if (a == nullptr || b == nullptr) {
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    }
    UErrorCode status = U_ZERO_ERROR;
    // Full folding can change the length of a text, so "Straße" equals "STRASSE". This differs
    // from Lower in the simulated world, which touches the letters A to Z alone.
    const std::int32_t order = u_strCaseCompare(a, -1, b, -1, U_FOLD_CASE_DEFAULT, &status);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

} // namespace sim
