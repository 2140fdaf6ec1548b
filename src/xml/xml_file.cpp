/*
 * Loads a file into a UTF-16 string and builds a report of what was found. LoadDocumentText closes
 * the file and drives two steps over one FileReadState: OpenFile measures the file, looks for a
 * mark or a declared name in the first bytes and leaves the position after the mark; ReadFile then
 * reads the rest through ReadBlock and converts it if it is not UTF-16. The order matters, since
 * the second step relies on the byte count, unit size, flags and encoding name set by the first.
 */
#include "xml/xml_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os.h"
#include "xml/xml_encoding.h"

namespace xml {

const BomEntry BomTable[3] = {
    {{0xEF, 0xBB, 0xBF}, 3, u"UTF-8", ENC_UTF8_BOM},
    {{0xFF, 0xFE, 0x00}, 2, u"UTF-16LE", ENC_UTF16LE_BOM},
    {{0xFE, 0xFF, 0x00}, 2, u"UTF-16BE", ENC_UTF16BE_BOM},
};

namespace {

constexpr std::size_t kScratchSize = 1024;
constexpr os::UINT CP_UTF8 = 65001;

void AppendNumber(std::u16string& out, const char16_t* before, std::int64_t value, const char16_t* after) {
    out += before;
    const std::string digits = std::to_string(value);
    out.append(digits.begin(), digits.end());
    out += after;
}

// Opening: the file, its size, the mark and the encoding decision.
bool OpenFile(FileReadState& state, std::u16string_view path) {
    const std::u16string zeroTerminated(path);
    os::FilePort& files = os::files();
    state.file = files._wfopen(zeroTerminated.c_str(), u"rb");
    if (state.file == nullptr) {
        state.report = SystemErrorText();
        return false;
    }
    files.fseek(state.file, 0, os::SEEK_END_);
    const long size = files.ftell(state.file);
    files.fseek(state.file, 0, os::SEEK_SET_);
    if (size < 0) {
        state.report = SystemErrorText();
        return false;
    }
    state.byteCount = size;

    bool mark = false;
    if (size > 0) {
        unsigned char scratch[kScratchSize];
        const std::size_t scratchCount = std::min<std::size_t>(static_cast<std::size_t>(size), kScratchSize);
        // Asking for one item of scratchCount bytes makes a short read count as a failure.
        if (files.fread(scratch, scratchCount, 1, state.file) != 1) {
            state.report = SystemErrorText();
            return false;
        }
        state.unitSize = 1;
        int markLength = 0;
        for (const BomEntry& bom : BomTable) {
            if (scratchCount >= static_cast<std::size_t>(bom.length) &&
                std::memcmp(scratch, bom.bytes, static_cast<std::size_t>(bom.length)) == 0) {
                state.flags |= bom.flag;
                state.byteCount -= bom.length;
                if (bom.length == 2)
                    state.unitSize = 2;
                state.encodingName = bom.encodingName;
                markLength = bom.length;
                mark = true;
                break;
            }
        }
        // Without a mark this goes back to 0, so the bytes just examined are read again with the
        // rest.
        files.fseek(state.file, markLength, os::SEEK_SET_);
        if (!mark) {
            char16_t wide[kScratchSize];
            // The bytes are decoded as UTF-8 here only to search them for a declaration. Each byte
            // yields at most one UTF-16 unit, so wide needs no more than scratchCount units.
            const int units = os::codePages().MultiByteToWideChar(
                CP_UTF8, 0, reinterpret_cast<const char*>(scratch), static_cast<int>(scratchCount), wide,
                static_cast<int>(scratchCount));
            state.encodingName = SniffDeclaredEncoding(
                std::u16string_view(wide, units > 0 ? static_cast<std::size_t>(units) : 0));
        }
        // With no name found, a leading '<' settles on UTF-8 and ReadFile skips its detection.
        if (state.encodingName.empty() && scratch[0] == '<')
            state.encodingName = u"UTF-8";
    }

    state.report.clear();
    if (!state.encodingName.empty()) {
        state.report = state.encodingName;
        if (mark)
            state.report += u" BOM +";
        state.report += u" ";
    }
    return true;
}

// One C-runtime read of the whole block; then NUL units removed and big-endian units swapped.
bool ReadBlock(FileReadState& state, void* buffer) {
    const std::size_t bytes = static_cast<std::size_t>(state.bytesToRead);
    if (os::files().fread(buffer, bytes, 1, state.file) != 1)
        return false;
    state.unitsRead = static_cast<std::int64_t>(bytes) / state.unitSize;
    AppendNumber(state.report, u"length ", state.unitsRead, u" ");

    // NULs are taken out because the scanner treats one as the end of the text. std::remove packs
    // the kept units to the front of the buffer and leaves its size alone, so unitsRead is lowered
    // below and the caller must cut to it.
    std::int64_t nulls = 0;
    if (state.unitSize == 2) {
        char16_t* units = static_cast<char16_t*>(buffer);
        char16_t* end = std::remove(units, units + state.unitsRead, char16_t(0));
        nulls = state.unitsRead - (end - units);
    } else {
        char* chars = static_cast<char*>(buffer);
        char* end = std::remove(chars, chars + state.unitsRead, char(0));
        nulls = state.unitsRead - (end - chars);
    }
    if (nulls > 0) {
        AppendNumber(state.report, u"(", nulls, u" nulls removed) ");
        state.unitsRead -= nulls;
    }
    if (state.unitSize == 2) {
        const bool bigEndianFile = (state.flags & ENC_UTF16BE_BOM) != 0;
        // A swap is needed just when file and machine differ: on a little-endian machine '<' from
        // a big-endian file arrives as 0x3C00 and becomes 0x003C.
        if (bigEndianFile != (std::endian::native == std::endian::big)) {
            char16_t* units = static_cast<char16_t*>(buffer);
            for (std::int64_t i = 0; i < state.unitsRead; ++i)
                units[i] = static_cast<char16_t>((units[i] << 8) | (units[i] >> 8));
        }
        if (bigEndianFile)
            state.report += u"endian swap ";
    }
    return true;
}

bool ReadFile(FileReadState& state, std::u16string& text) {
    state.report.clear();
    // A file that holds nothing but a mark also ends here.
    if (state.bytesToRead == 0) {
        state.report = u"0 length ";
        return true;
    }
    if (state.flags & (ENC_UTF16LE_BOM | ENC_UTF16BE_BOM)) {
        // Rounding up gives an odd byte count room: 5 bytes need 3 units, though unitsRead is then
        // 5 / 2 = 2 and the resize drops the last byte.
        text.assign(static_cast<std::size_t>((state.bytesToRead + 1) / 2), char16_t(0));
        if (!ReadBlock(state, text.data())) {
            text.clear();
            state.report = SystemErrorText();
            return false;
        }
        text.resize(static_cast<std::size_t>(state.unitsRead));
        return true;
    }
    std::vector<char> bytes(static_cast<std::size_t>(state.bytesToRead));
    if (!ReadBlock(state, bytes.data())) {
        state.report = SystemErrorText();
        return false;
    }
    const std::size_t count = static_cast<std::size_t>(state.unitsRead);
    // Reached with no mark, no declared name and no leading '<'. If the check fails, the name
    // stays empty and the conversion uses code page 0; the report mentions the detection either
    // way.
    if (state.encodingName.empty()) {
        if (LooksLikeUtf8(reinterpret_cast<const unsigned char*>(bytes.data()), count))
            state.encodingName = u"UTF-8";
        state.report += u"(used UTF-8 detection) ";
    }
    text = ConvertToUtf16(state.encodingName, bytes.data(), static_cast<std::int32_t>(count));
    AppendNumber(state.report, u"to ", static_cast<std::int64_t>(text.size()), u" wide chars ");
    return true;
}

} // namespace

std::u16string SystemErrorText() {
    // Has to run before another system call replaces the last error.
    const os::DWORD error = os::kernel().GetLastError();
    char16_t buffer[100] = {};
    const os::DWORD length =
        os::diagnostics().FormatMessageW(os::FORMAT_MESSAGE_FROM_SYSTEM | os::FORMAT_MESSAGE_IGNORE_INSERTS,
                                         nullptr, error, 0, buffer, 100, nullptr);
    if (length == 0)
        return {};
    std::u16string_view message(buffer, std::min<os::DWORD>(length, 100));
    const std::size_t lineEnd = message.find_first_of(u"\r\n");
    if (lineEnd != std::u16string_view::npos)
        message = message.substr(0, lineEnd);
    return std::u16string(message);
}

// Bits 0x20, 0x10 and 0x08 of a byte from 0x80 up tell how many bytes of 0x80 or more must follow.
// 0xE2 asks for two; 0xE9 followed by a space, as in 8-bit text, fails, and so does a sequence cut
// off by the end. Plain ASCII and empty input give true.
bool LooksLikeUtf8(const unsigned char* bytes, std::size_t count) {
    std::size_t i = 0;
    while (i < count) {
        const unsigned char b = bytes[i];
        if (b == 0)
            return true;
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t follow = 0;
        if ((b & 0x20) == 0)
            follow = 1;
        else if ((b & 0x10) == 0)
            follow = 2;
        else if ((b & 0x08) == 0)
            follow = 3;
        else
            return false;
        for (std::size_t k = 1; k <= follow; ++k) {
            if (i + k >= count || bytes[i + k] < 0x80)
                return false;
        }
        i += follow + 1;
    }
    return true;
}

bool LoadDocumentText(std::u16string_view path, std::u16string& text, std::u16string& report,
                      std::uint32_t& flags) {
    FileReadState state;
    // Every load decides the mark afresh.
    state.flags = (flags & ~ENC_BOM_FLAGS) | ENC_READING;
    const bool opened = OpenFile(state, path);
    // ReadFile clears state.report, so the opening part is kept here.
    const std::u16string openingReport = state.report;
    text.clear();
    if (!opened) {
        if (state.file != nullptr)
            os::files().fclose(state.file);
        report = openingReport;
        return false;
    }
    state.bytesToRead = state.byteCount;
    const bool read = ReadFile(state, text);
    os::files().fclose(state.file);
    state.file = nullptr;
    state.flags &= ~ENC_READING;

    // With no opening report the name comes from detection: an empty file gives "ANSI 0 length ",
    // a detected one starts with "UTF-8 ".
    if (!openingReport.empty())
        report = openingReport;
    else if (state.encodingName.empty())
        report = u"ANSI ";
    else
        report = state.encodingName + u" ";
    report += state.report;
    flags = state.flags;
    return read;
}

} // namespace xml
