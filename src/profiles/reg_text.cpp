/*
 * Converts registry text in both directions, as pure functions that share no state. Reading runs
 * from raw bytes through DecodeRegFile to UTF-16 text, which ParseRegText first joins into logical
 * lines and then turns into a flat list of entries. The order of that list carries meaning: a
 * value entry has no key path of its own and belongs to the nearest key entry before it. Writing
 * goes one value at a time through RegValueLine, which picks the plainest form that the parser
 * reads back to the same type and bytes, and EncodeRegFile turns finished text into bytes.
 */
#include "profiles/reg_text.h"

#include <cstdio>

namespace profiles {

namespace {

std::u16string HexByte(std::uint8_t b) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    return {kDigits[b >> 4], kDigits[b & 15]};
}

std::u16string Quoted(const std::u16string& text) {
    std::u16string out = u"\"";
    for (char16_t c : text) {
        // Only the backslash and the quote are escaped, the two characters that ParseQuoted treats
        // specially. A line break would pass through unchanged, which is why IsPlainString refuses
        // such text beforehand.
        if (c == u'\\' || c == u'"') {
            out += u'\\';
        }
        out += c;
    }
    return out + u"\"";
}

// "hex:" or "hex(N):" followed by the bytes, wrapped as the editor wraps them (lines under 80 columns,
// continued with a backslash and two blanks).
std::u16string HexValue(const std::u16string& prefix, const std::vector<std::uint8_t>& bytes) {
    std::u16string out = prefix;
    // The prefix passed in by RegValueLine includes the value name and the equals sign, so a long
    // name makes the first line wrap after fewer bytes.
    std::size_t column = prefix.size();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += HexByte(bytes[i]);
        column += 2;
        // The last byte gets neither comma nor wrap, so the output never ends in a dangling
        // continuation.
        if (i + 1 < bytes.size()) {
            out += u',';
            ++column;
            // A continued line starts at column 2 and grows by 3 for each byte, so it breaks after
            // 25 bytes, when the column reaches 77.
            if (column > 76) {
                out += u"\\\r\n  ";
                column = 2;
            }
        }
    }
    return out;
}

// Tells whether REG_SZ data can be written as quoted text and still parse back to the same bytes.
// The parser appends exactly one terminator, so the data must be whole 16-bit units with a single
// zero unit, at the end. The bytes 41 00 00 00 give "A", and 00 00 gives an empty text. The output
// is set only on success.
bool IsPlainString(const std::vector<std::uint8_t>& data, std::u16string* text) {
    if (data.size() < 2 || data.size() % 2 != 0) {
        return false;
    }
    std::u16string units;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    }
    // The first zero must also be the last unit: this turns away both a missing terminator and an
    // embedded or doubled one, which quoted text could not express.
    if (units.back() != 0 || units.find(u'\0') != units.size() - 1) {
        return false;
    }
    units.pop_back();
    // A line break inside the quotes would split the value over two lines of the file.
    if (units.find_first_of(u"\r\n") != std::u16string::npos) {
        return false;
    }
    *text = units;
    return true;
}

// Parses a quoted string starting at text[*pos] == '"'; moves *pos past the closing quote.
bool ParseQuoted(const std::u16string& text, std::size_t* pos, std::u16string* out) {
    out->clear();
    for (std::size_t i = *pos + 1; i < text.size(); ++i) {
        // A backslash makes the next character literal, whatever it is, so an escaped quote does
        // not end the string. There are no escapes for control characters: a backslash followed by
        // n yields just n.
        if (text[i] == u'\\' && i + 1 < text.size()) {
            *out += text[++i];
        } else if (text[i] == u'"') {
            *pos = i + 1;
            return true;
        } else {
            *out += text[i];
        }
    }
    // Without a closing quote, pos keeps its old value, but out already holds the characters read
    // so far.
    return false;
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

bool ParseHexNumber(const std::u16string& digits, std::size_t maxDigits, std::uint32_t* value) {
    // The digit limit also guards against overflow: callers pass at most 8, which just fills 32
    // bits.
    if (digits.empty() || digits.size() > maxDigits) {
        return false;
    }
    *value = 0;
    for (char16_t c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0) {
            return false;
        }
        *value = *value * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
}

// Reads comma-separated bytes of one or two hex digits, ignoring blanks and tabs. Empty text is
// valid and gives no bytes, which is how a value with zero-length data is written.
bool ParseHexBytes(const std::u16string& text, std::vector<std::uint8_t>* bytes) {
    bytes->clear();
    std::u16string digits;
    auto flush = [&] {
        if (digits.empty()) {
            return true;
        }
        std::uint32_t value = 0;
        if (!ParseHexNumber(digits, 2, &value)) {
            return false;
        }
        bytes->push_back(static_cast<std::uint8_t>(value));
        digits.clear();
        return true;
    };
    for (char16_t c : text) {
        if (c == u',') {
            // A comma needs digits before it, so "01,,02" fails. The flush at the end accepts an
            // empty rest, so "01," is valid and gives one byte.
            if (digits.empty() || !flush()) {
                return false;
            }
        } else if (c != u' ' && c != u'\t') {
            digits += c;
        }
    }
    return flush();
}

// Logical lines with the number of the line each starts on: a line ending in a backslash goes on with
// the next one, its leading blanks dropped.
std::vector<std::pair<std::u16string, std::size_t>> LogicalLines(const std::u16string& text) {
    std::vector<std::pair<std::u16string, std::size_t>> lines;
    std::u16string current;
    std::size_t lineNumber = 0;
    std::size_t startLine = 1;
    bool continued = false;
    std::size_t start = 0;
    // The comparison includes the end position, so empty text still yields one empty line, and so
    // does the position after a final line feed. The last line sets start past the size, which
    // ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos) {
            end = text.size();
        }
        std::u16string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == u'\r') {
            line.pop_back();
        }
        if (continued) {
            const auto first = line.find_first_not_of(u" \t");
            line = first == std::u16string::npos ? u"" : line.substr(first);
        } else {
            startLine = lineNumber;
        }
        current += line;
        continued = !current.empty() && current.back() == u'\\';
        if (continued) {
            current.pop_back();
            // A backslash on the very last line has nothing to join with; the text gathered so far
            // is stored here, since the loop ends without reaching the normal store below.
            if (start > text.size()) {
                lines.emplace_back(current, startLine);
            }
            continue;
        }
        lines.emplace_back(current, startLine);
        current.clear();
    }
    return lines;
}

} // namespace

bool ParseRegText(const std::u16string& source, std::vector<RegEntry>* entries, std::string* error) {
    entries->clear();
    // Every error return goes through here, so a caller never sees the entries parsed before the
    // bad line. The error pointer may be null.
    auto fail = [&](const std::string& message, std::size_t lineNumber) {
        if (error != nullptr) {
            *error = "line " + std::to_string(lineNumber) + ": " + message;
        }
        entries->clear();
        return false;
    };
    std::u16string text = source;
    if (!text.empty() && text[0] == 0xFEFF) {
        text.erase(0, 1);
    }
    bool headerSeen = false;
    bool inKey = false;
    for (const auto& [rawLine, number] : LogicalLines(text)) {
        const auto first = rawLine.find_first_not_of(u" \t");
        if (first == std::u16string::npos) {
            continue;
        }
        // The line holds at least one character that is not blank, so it stays non-empty after
        // trimming and line[0] can be read below without a check.
        std::u16string line = rawLine.substr(first);
        while (!line.empty() && (line.back() == u' ' || line.back() == u'\t')) {
            line.pop_back();
        }
        if (line[0] == u';') {
            continue;
        }
        // Blank lines and comments may come before the header, but the first other line must match
        // one of the two headers exactly, including case.
        if (!headerSeen) {
            if (line != u"Windows Registry Editor Version 5.00" && line != u"REGEDIT4") {
                return fail("not a registry file", number);
            }
            headerSeen = true;
            continue;
        }
        RegEntry entry;
        entry.line = number;
        if (line[0] == u'[') {
            // A lone "[" fails here too, because its last character is the bracket itself. That
            // keeps the length subtraction below from going under zero.
            if (line.back() != u']') {
                return fail("unterminated key", number);
            }
            entry.key = line.substr(1, line.size() - 2);
            entry.kind = RegEntry::Kind::Key;
            if (!entry.key.empty() && entry.key[0] == u'-') {
                entry.key.erase(0, 1);
                entry.kind = RegEntry::Kind::DeleteKey;
            }
            // Set for a deleted key as well, so value lines after one are accepted and listed
            // behind it.
            inKey = true;
            entries->push_back(std::move(entry));
            continue;
        }
        if (!inKey) {
            return fail("value outside a key", number);
        }
        std::size_t pos = 0;
        if (line[0] == u'@') {
            pos = 1;
        } else if (line[0] == u'"') {
            if (!ParseQuoted(line, &pos, &entry.name)) {
                return fail("unterminated value name", number);
            }
        } else {
            return fail("unexpected text", number);
        }
        // The equals sign must follow the name directly, and the data begins right after it:
        // blanks on either side are not skipped.
        if (pos >= line.size() || line[pos] != u'=') {
            return fail("missing '='", number);
        }
        const std::u16string data = line.substr(pos + 1);
        entry.kind = RegEntry::Kind::Value;
        if (data == u"-") {
            entry.kind = RegEntry::Kind::DeleteValue;
        } else if (!data.empty() && data[0] == u'"') {
            std::u16string value;
            std::size_t end = 0;
            // The closing quote must be the last character, so text trailing after it is an error
            // and not silently dropped.
            if (!ParseQuoted(data, &end, &value) || end != data.size()) {
                return fail("bad string value", number);
            }
            entry.type = os::REG_SZ;
            // Stored as the registry holds it, low byte first and with a terminator: "A" becomes
            // 41 00 00 00.
            for (char16_t c : value) {
                entry.data.push_back(static_cast<std::uint8_t>(c & 0xFF));
                entry.data.push_back(static_cast<std::uint8_t>(c >> 8));
            }
            entry.data.push_back(0);
            entry.data.push_back(0);
        } else if (data.rfind(u"dword:", 0) == 0) {
            std::uint32_t number32 = 0;
            if (!ParseHexNumber(data.substr(6), 8, &number32)) {
                return fail("bad dword value", number);
            }
            entry.type = os::REG_DWORD;
            // Little-endian whatever the host: dword:0000012c becomes 2c 01 00 00.
            entry.data = {static_cast<std::uint8_t>(number32), static_cast<std::uint8_t>(number32 >> 8),
                          static_cast<std::uint8_t>(number32 >> 16),
                          static_cast<std::uint8_t>(number32 >> 24)};
        } else if (data.rfind(u"hex", 0) == 0) {
            // The type for plain "hex:"; the form with a number in parentheses overwrites it
            // below.
            entry.type = os::REG_BINARY;
            const std::size_t colon = data.find(u':');
            if (colon == std::u16string::npos) {
                return fail("bad hex value", number);
            }
            // The data starts with "hex" and contains a colon, so index 3 exists. In "hex(2):" the
            // parenthesis closes at 5 and the colon is at 6, leaving the single digit at index 4
            // as the type. An empty "hex():" is refused by ParseHexNumber.
            if (data[3] == u'(') {
                const auto close = data.find(u')');
                if (close == std::u16string::npos || close + 1 != colon ||
                    !ParseHexNumber(data.substr(4, close - 4), 8, &entry.type)) {
                    return fail("bad hex type", number);
                }
            } else if (colon != 3) {
                return fail("bad hex value", number);
            }
            if (!ParseHexBytes(data.substr(colon + 1), &entry.data)) {
                return fail("bad hex bytes", number);
            }
        } else {
            return fail("unknown value type", number);
        }
        entries->push_back(std::move(entry));
    }
    // Text with nothing but blanks and comments is an error, while a header alone succeeds with an
    // empty list.
    if (!headerSeen) {
        return fail("empty file", 1);
    }
    return true;
}

std::u16string RegValueLine(const std::u16string& name, os::DWORD type,
                            const std::vector<std::uint8_t>& data) {
    std::u16string line = name.empty() ? u"@=" : Quoted(name) + u"=";
    std::u16string text;
    // String data that quotes cannot carry falls through to the hex form at the end, which keeps
    // its type number and exact bytes.
    if (type == os::REG_SZ && IsPlainString(data, &text)) {
        return line + Quoted(text);
    }
    // A dword of any other length has no dword form, so it too ends up as hex with its type
    // number.
    if (type == os::REG_DWORD && data.size() == 4) {
        char buffer[16];
        // The top byte is widened to unsigned before the shift, because as an int a value of 0x80
        // or more would be shifted into the sign bit.
        const std::uint32_t number =
            data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
        std::snprintf(buffer, sizeof buffer, "dword:%08x", number);
        return line + Utf8ToUtf16(buffer);
    }
    if (type == os::REG_BINARY) {
        return HexValue(line + u"hex:", data);
    }
    // Large enough for the longest case: 4 characters, 8 hex digits, 2 more and the terminator
    // make 15.
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(type));
    return HexValue(line + Utf8ToUtf16(prefix), data);
}

std::u16string DecodeRegFile(std::string_view bytes) {
    // The casts matter where char is signed: 0xFF would otherwise compare as -1 and the mark would
    // never match.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string text;
        // An odd byte left at the end forms no unit and is dropped.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8));
        }
        return text;
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    return Utf8ToUtf16(bytes);
}

// Writes the text as given: it adds neither the header nor line ends, and surrogates pass through
// unchanged.
std::string EncodeRegFile(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        // Full pairs are tested first, so the branch after this one sees only surrogates without a
        // partner. For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written
        // below as F0 9F 98 80.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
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

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for the whole result: no sequence yields more UTF-16 units than it has bytes.
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned lead = bytes[i];
        // A length of 0 marks a byte that cannot start a sequence: a stray continuation byte, C0
        // and C1, which could only begin overlong forms, and anything above F4.
        std::size_t length = 0;
        std::uint32_t c = 0;
        std::uint32_t least = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
            least = 0x10000;
        }
        // The length is checked against the end first, so the loop below never reads past the text
        // when a sequence is cut off.
        bool valid = length != 0 && i + length <= size;
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (bytes[i + k] & 0xC0) == 0x80;
            c = (c << 6) | (bytes[i + k] & 0x3F);
        }
        // Rejects forms that have the right shape but a forbidden value: overlong ones such as E0
        // 80 80, numbers above 10FFFF such as F4 90 80 80, and encoded surrogates.
        if (valid && length > 1 && (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) {
            valid = false;
        }
        if (!valid) {
            out += u'\uFFFD';
            // Advances by one byte only, so decoding resumes at the very next byte and a valid
            // character there is not lost: E2 82 41 gives two replacement characters and then "A".
            ++i;
            continue;
        }
        // The reverse of the pairing in Utf16ToUtf8: 0x1F600 less 0x10000 is 0xF600, whose upper
        // bits 0x3D and lower ten bits 0x200 give D83D DE00.
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += length;
    }
    return out;
}

} // namespace profiles
