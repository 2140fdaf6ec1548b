/*
 * Finds the encoding name a text gives for itself and turns raw bytes into UTF-16 under such a
 * name. SniffDeclaredEncoding walks the nodes of a text and has FindAttributeValue move the same
 * cursor onto a value; the two talk through the cursor's next, nameStart and nameEnd, so a look-up
 * disturbs the position and the walk has to put it back. ConvertToUtf16 stands apart from that
 * walk: it gets a code page from CodePageFromName, then decodes UTF-32 itself or calls the
 * platform.
 */
#include "xml/xml_encoding.h"

#include <cstring>

#include "platform/os.h"

namespace xml {

// Reads one token per turn: a quoted string, a lone mark such as '=' or '>', or a run of other
// units. For the tag text meta content="x", meta passes as the tag's own name, content sets
// matched, '=' sets afterEqual, and x becomes the result.
bool FindAttributeValue(TextCursor& cursor, std::u16string_view name) {
    bool afterEqual = false;  // the next token is a value
    bool tagNameSeen = false; // the first name-like token is the tag's own name
    bool matched = false;     // the last name token was the wanted one
    std::int32_t p = cursor.next;
    for (;;) {
        while (IsXmlSpace(cursor.At(p)))
            ++p;
        const char16_t first = cursor.At(p);
        if (first == 0) {
            cursor.next = p;
            return false;
        }
        std::int32_t tokenStart = 0;
        std::int32_t tokenEnd = 0; // one past the token
        const bool quoted = first == u'"' || first == u'\'';
        if (quoted) {
            tokenStart = p + 1;
            std::int32_t q = tokenStart;
            while (cursor.At(q) != 0 && cursor.At(q) != first)
                ++q;
            tokenEnd = q;
            p = cursor.At(q) != 0 ? q + 1 : q;
        } else {
            tokenStart = p;
            std::int32_t q = p;
            for (char16_t c = cursor.At(q); c != 0; c = cursor.At(++q)) {
                // A value after '=' runs to white space or '>', so an unquoted text/html stays
                // whole; elsewhere '=', '/' and '?' end the token too.
                if (IsXmlSpace(c) || c == u'>')
                    break;
                if (!afterEqual && (c == u'=' || c == u'/' || c == u'?'))
                    break;
            }
            if (q == p)
                ++q; // a token that would be empty takes one character
            tokenEnd = q;
            p = q;
        }
        cursor.next = p;

        if (afterEqual) {
            afterEqual = false;
            if (matched) {
                if (!quoted && tokenEnd - tokenStart == 1 && cursor.text[tokenStart] == u'>')
                    return false; // the tag ends right after the '='
                cursor.nameStart = tokenStart;
                cursor.nameEnd = tokenEnd - 1;
                return true;
            }
            continue;
        }
        if (quoted) {
            if (matched)
                return false;
            continue;
        }
        const char16_t c = cursor.text[tokenStart];
        if (c == u'=') {
            afterEqual = true;
            continue;
        }
        if (c == u'>' || c == u'/' || c == u'?')
            return false;
        if (matched)
            return false; // the wanted attribute has no value
        if (!tagNameSeen) {
            tagNameSeen = true;
            continue;
        }
        cursor.nameStart = tokenStart;
        cursor.nameEnd = tokenEnd - 1;
        matched = NameMatches(cursor, name);
    }
}

std::u16string SniffDeclaredEncoding(std::u16string_view text) {
    TextCursor cursor(text, NAME_IGNORE_CASE);
    cursor.next = 0;
    cursor.nameStart = 0;
    bool htmlSeen = false;
    ScannedNode node;
    for (;;) {
        const NodeKind kind = ScanNode(cursor, node);
        const std::int32_t after = cursor.next;
        switch (kind) {
        case NODE_PI:
            // nameStart was set to 0 before the loop, and a name inside a tag cannot begin at 0,
            // so this passes only while no name has been recorded.
            if (cursor.nameStart == 0) {
                cursor.next = node.start + 2;
                NextName(cursor);
                if (NameMatches(cursor, u"xml")) {
                    if (FindAttributeValue(cursor, u"encoding"))
                        return std::u16string(cursor.Name());
                    return {};
                }
            }
            break;
        case NODE_END_TAG:
            cursor.next = node.start + 2;
            NextName(cursor);
            if (NameMatches(cursor, u"head"))
                return {};
            break;
        case NODE_ELEMENT:
            cursor.next = node.start + 1;
            NextName(cursor);
            if (!htmlSeen) {
                if (!NameMatches(cursor, u"html"))
                    return {};
                htmlSeen = true;
            } else if (NameMatches(cursor, u"meta")) {
                cursor.next = node.start + 1;
                if (FindAttributeValue(cursor, u"http-equiv") && NameMatches(cursor, u"Content-Type")) {
                    // Starts again at the tag, since content may stand before http-equiv and the
                    // first look-up has moved the cursor.
                    cursor.next = node.start + 1;
                    if (!FindAttributeValue(cursor, u"content"))
                        return {};
                    const std::int32_t valueEnd = cursor.nameEnd + 1;
                    cursor.next = cursor.nameStart;
                    // Walks the names inside the value, as in text/html; charset=utf-8, and
                    // returns the name after charset and '='. valueEnd is one past the value, so
                    // no new turn starts beyond it.
                    while (cursor.next < valueEnd && NextName(cursor)) {
                        if (NameMatches(cursor, u"charset")) {
                            if (NextName(cursor) && NameMatches(cursor, u"=")) {
                                if (!NextName(cursor))
                                    return {};
                                return std::u16string(cursor.Name());
                            }
                        }
                    }
                    return {};
                }
            }
            break;
        default:
            if (kind < 0)
                return {};
            break;
        }
        // The cases above move the cursor inside the node; scanning resumes behind it.
        cursor.next = after;
    }
}

int CodePageFromName(std::u16string_view name) {
    if (name.empty())
        return 0;
    if (name.size() >= 6 && name.substr(0, 6) == u"UTF-32")
        return CODE_PAGE_UTF32;
    if (name.size() >= 100)
        return -1;
    char16_t folded[100];
    // The sum of the folded units picks the bucket, so the table must be filled by the same rule.
    // UTF-8 folds to utf-8, whose sum 117 + 116 + 102 + 45 + 56 = 436 gives bucket 436 % 150 =
    // 136.
    unsigned sum = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        folded[i] = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
        sum += folded[i];
    }
    const std::size_t length = name.size();
    for (const char* entry = CodePageTable[sum % kCodePageBucketCount]; *entry != 0;) {
        // An entry 0565001utf-8 reads as length 5, code page 65001 and a name at offset 7; the
        // next entry would start at 7 + 5 = 12. An empty entry ends the bucket.
        const std::size_t entryLength = static_cast<std::size_t>((entry[0] - '0') * 10 + (entry[1] - '0'));
        if (entryLength == length) {
            bool same = true;
            for (std::size_t i = 0; i < length && same; ++i)
                same = folded[i] == static_cast<unsigned char>(entry[7 + i]);
            if (same) {
                int codePage = 0;
                for (int i = 2; i < 7; ++i)
                    codePage = codePage * 10 + (entry[i] - '0');
                return codePage;
            }
        }
        entry += 7 + entryLength;
    }
    return -1;
}

std::u16string ConvertToUtf16(std::u16string_view encodingName, const char* bytes, std::int32_t count) {
    int codePage = CodePageFromName(encodingName);
    // An unknown name falls back to code page 0, which Windows takes as the system's ANSI code
    // page.
    if (codePage < 0)
        codePage = 0;
    std::u16string text;
    if (codePage == CODE_PAGE_UTF32) {
        const std::int32_t units = count / 4;
        text.reserve(static_cast<std::size_t>(units));
        for (std::int32_t i = 0; i < units; ++i) {
            const auto* b = reinterpret_cast<const unsigned char*>(bytes) + 4 * i;
            const std::uint32_t c =
                b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
            if (c < 0x10000) {
                text += static_cast<char16_t>(c);
            } else {
                // 0x1F600 becomes 0xD83D and 0xDE00. The low half needs no subtraction, as the low
                // ten bits of 0x10000 are zero.
                text += static_cast<char16_t>(0xD800 | (((c - 0x10000) >> 10) & 0x3FF));
                text += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
            }
        }
        return text;
    }
    if (codePage == 1200)
        return text;
    os::CodePagePort& port = os::codePages();
    const int needed = port.MultiByteToWideChar(static_cast<os::UINT>(codePage), 0, bytes, count, nullptr, 0);
    if (needed <= 0)
        return text;
    // Leaves one percent of spare room, 252 units for 250 needed; the last resize cuts the text to
    // what was written.
    text.resize(static_cast<std::size_t>(needed) + static_cast<std::size_t>(needed) / 100);
    const int produced = port.MultiByteToWideChar(static_cast<os::UINT>(codePage), 0, bytes, count,
                                                  text.data(), static_cast<int>(text.size()));
    text.resize(produced > 0 ? static_cast<std::size_t>(produced) : 0);
    return text;
}

} // namespace xml
