#include "xml/xml_scanner.h"

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xml {

namespace {

// The characters that end a name taken by NextName (besides the end of the text).
bool EndsName(char16_t c) {
    switch (c) {
    case u' ':
    case u'\t':
    case u'\n':
    case u'\r':
    case u'<':
    case u'>':
    case u'=':
    case u'\\':
    case u'/':
    case u'?':
    case u'!':
    case u'"':
    case u'\'':
    case u';':
        return true;
    default:
        return false;
    }
}

char16_t FoldAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

// Characters that may follow a wanted name's matched part.
bool ContinuesWantedName(char16_t c) {
    return c == 0 || c == u' ' || c == u'=' || c == u'/' || c == u'[' || c == u']';
}

void AppendDecimal(std::u16string& out, std::int64_t value) {
    if (value < 0) {
        out += u'-';
        value = -value;
    }
    char16_t digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        out += digits[--count];
}

// Kinds that ScanNode uses internally besides NodeKind.
constexpr std::int32_t KIND_UNDECIDED = -3;

enum class Opening : std::uint8_t { None, Lt, Bang, Dash, Bracket };
enum class Quoting : std::uint8_t { None, Attributes, Declaration };

// The construct being read: the node itself, or a construct nested inside a DOCTYPE.
struct Construct {
    std::int32_t kind = KIND_UNDECIDED;
    const char16_t* closing = nullptr; // the sequence awaited
    std::int32_t closingLength = 0;
    Opening opening = Opening::Lt;
    Quoting quoting = Quoting::None;
    bool readingName = false;
    bool equalsPending = false;
    char16_t inQuote = 0;
    char16_t prev1 = 0; // the character before the current one; 0 = none
    char16_t prev2 = 0; // the one before that

    void Await(std::int32_t k, const char16_t* seq, std::int32_t seqLength, Quoting q, bool name) {
        kind = k;
        closing = seq;
        closingLength = seqLength;
        opening = Opening::None;
        quoting = q;
        readingName = name;
    }
};

const char16_t* UnterminatedKindName(std::int32_t kind) {
    switch (kind) {
    case NODE_DOCTYPE:
        return u"Doctype";
    case NODE_ELEMENT:
        return u"Element tag";
    case NODE_END_TAG:
        return u"Element end tag";
    case NODE_CDATA:
        return u"CDATA Section";
    case NODE_PI:
        return u"Processing instruction";
    case NODE_COMMENT:
        return u"Comment";
    default:
        return u"tag";
    }
}

// The first position from p on that holds a or b or NUL, or limit. Long runs of text and long attribute
// values are passed over eight units at a time.
inline std::int32_t FindUnit(const char16_t* text, std::int32_t p, std::int32_t limit, char16_t a,
                             char16_t b) {
    // Most values and many texts are short: the first units one by one.
    for (const std::int32_t shortEnd = std::min(limit, p + 8); p < shortEnd; ++p) {
        const char16_t c = text[p];
        if (c == a || c == b || c == 0)
            return p;
    }
#if defined(__SSE2__)
    const __m128i wantA = _mm_set1_epi16(static_cast<short>(a));
    const __m128i wantB = _mm_set1_epi16(static_cast<short>(b));
    const __m128i nul = _mm_setzero_si128();
    for (; p + 8 <= limit; p += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p));
        const __m128i hits =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, wantA), _mm_cmpeq_epi16(units, wantB)),
                         _mm_cmpeq_epi16(units, nul));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0)
            return p + static_cast<std::int32_t>(std::countr_zero(mask) >> 1);
    }
#endif
    for (; p < limit; ++p) {
        const char16_t c = text[p];
        if (c == a || c == b || c == 0)
            break;
    }
    return p;
}

// The two common tags, a start tag (or self-closing tag) and an end tag, read in one tight pass with the
// same rules as the general scan in ScanNode. Returns false, having changed nothing, for a tag whose end
// is not found (the general scan then reports it); the caller has seen the '<' at start.
bool ScanTagFast(TextCursor& cursor, ScannedNode& node, std::int32_t start, bool copyName) {
    const char16_t* text = cursor.text;
    const std::int32_t limit = cursor.length;
    std::int32_t p = start + 1;
    if (p >= limit)
        return false;
    char16_t c = text[p];
    const bool endTag = c == u'/';
    if (endTag)
        ++p;
    else if (!((c >= u'A' && c <= u'Z') || c == u'_' || c == u':' || c > 0x60))
        return false;

    const std::int32_t nameStart = p;
    for (; p < limit; ++p) {
        c = text[p];
        if (c == 0 || IsXmlSpace(c) || c == u'/' || c == u'>')
            break;
    }
    if (p >= limit || c == 0)
        return false;
    const std::int32_t nameEnd = p;

    if (endTag) {
        p = FindUnit(text, p, limit, u'>', u'>');
        if (p >= limit || text[p] == 0)
            return false;
        ++p;
        node.kind = NODE_END_TAG;
        node.length = p - start;
        node.nameStart = nameStart;
        node.nameLength = nameEnd - nameStart;
        cursor.next = p;
        cursor.nameStart = nameStart;
        cursor.nameEnd = nameEnd - 1;
        node.name.clear();
        return true;
    }

    // Attribute quoting as in the general scan: after an '=' (not a second one) and any white space, a
    // quote opens a value that only the same quote closes. Outside a value only '=' and '>' matter, so
    // the scan jumps from one to the next; the characters before a unit are read back from the text
    // (none before the end of the name).
    auto before = [&](std::int32_t at) { return at >= nameEnd ? text[at] : char16_t(0); };
    bool equalsPending = false;
    std::uint32_t flags = 0;
    for (;;) {
        if (!equalsPending) {
            p = FindUnit(text, p, limit, u'=', u'>');
            if (p >= limit || text[p] == 0)
                return false;
            if (text[p] == u'>')
                break;
            equalsPending = before(p - 1) != u'=';
            ++p;
            continue;
        }
        while (p < limit && IsXmlSpace(text[p]))
            ++p;
        if (p >= limit || text[p] == 0)
            return false;
        c = text[p];
        if (c == u'>')
            break;
        equalsPending = false;
        if (c == u'"' || c == u'\'') {
            const std::int32_t close = FindUnit(text, p + 1, limit, c, c);
            if (close >= limit || text[close] == 0)
                return false;
            p = close;
        }
        ++p; // past the value's closing quote, or the one unit that ended the wait for a value
    }
    // At the closing '>': a '/' right before it makes the element empty when the '/' follows the name, white
    // space or a quote.
    const char16_t prev1 = before(p - 1);
    const char16_t prev2 = before(p - 2);
    if (prev1 == u'/' && (prev2 == 0 || IsXmlSpace(prev2) || prev2 == u'"' || prev2 == u'\''))
        flags = NODE_EMPTY_ELEMENT;
    ++p;
    node.kind = NODE_ELEMENT;
    node.length = p - start;
    node.flags = flags;
    node.nameStart = nameStart;
    node.nameLength = nameEnd - nameStart;
    cursor.next = p;
    if (copyName) {
        // A node that held the same name before (a sibling of the same kind) keeps it.
        const std::u16string_view name(text + nameStart, static_cast<std::size_t>(nameEnd - nameStart));
        if (node.name != name)
            node.name.assign(name);
    }
    return true;
}

// A comment ("<!--" seen at start) or a processing instruction ("<?" seen at start) read with the same
// rules as the general scan: a comment ends at the first "-->" (its opening dashes count, so "<!-->" is
// a whole comment), a PI's name runs to white space, '/' or '>', and the PI ends at the first "?>" after
// the name. Returns false, having changed nothing, when the end is not found.
bool ScanCommentFast(TextCursor& cursor, ScannedNode& node, std::int32_t start) {
    const char16_t* text = cursor.text;
    const std::int32_t limit = cursor.length;
    std::int32_t p = start + 4;
    for (;;) {
        p = FindUnit(text, p, limit, u'>', u'>');
        if (p >= limit || text[p] == 0)
            return false;
        if (text[p - 1] == u'-' && text[p - 2] == u'-')
            break;
        ++p;
    }
    ++p;
    node.kind = NODE_COMMENT;
    node.length = p - start;
    cursor.next = p;
    node.name.clear();
    return true;
}

bool ScanPiFast(TextCursor& cursor, ScannedNode& node, std::int32_t start, bool copyName) {
    const char16_t* text = cursor.text;
    const std::int32_t limit = cursor.length;
    const std::int32_t nameStart = start + 2;
    std::int32_t p = nameStart;
    for (; p < limit; ++p) {
        const char16_t c = text[p];
        if (c == 0)
            return false;
        if (IsXmlSpace(c) || c == u'/' || c == u'>')
            break;
    }
    const std::int32_t nameEnd = p;
    for (;;) {
        p = FindUnit(text, p, limit, u'>', u'>');
        if (p >= limit || text[p] == 0)
            return false;
        if (p > 2 && text[p - 1] == u'?')
            break;
        ++p;
    }
    ++p;
    node.kind = NODE_PI;
    node.length = p - start;
    node.nameStart = nameStart;
    node.nameLength = nameEnd - nameStart;
    cursor.next = p;
    if (copyName)
        node.name.assign(text + nameStart, static_cast<std::size_t>(nameEnd - nameStart));
    return true;
}

NodeKind ScanCharacterData(TextCursor& cursor, ScannedNode& node) {
    const char16_t* text = cursor.text;
    const std::int32_t limit = cursor.length;
    std::int32_t p = node.start;
    NodeKind kind = NODE_WHITESPACE;
    while (p < limit && IsXmlSpace(text[p]))
        ++p;
    if (p < limit && text[p] != 0 && text[p] != u'<') {
        kind = NODE_TEXT;
        p = FindUnit(text, p, limit, u'<', u'>');
        if (p < limit && text[p] == u'>')
            ++p; // a text node ends after a '>'
    }
    node.kind = kind;
    node.length = p - node.start;
    node.name.clear();
    cursor.next = p;
    return kind;
}

} // namespace

bool NextName(TextCursor& cursor) {
    std::int32_t p = cursor.next;
    while (IsXmlSpace(cursor.At(p)))
        ++p;
    char16_t c = cursor.At(p);
    if (c == 0) {
        cursor.nameStart = p;
        cursor.next = p;
        cursor.nameEnd = p - 1;
        return false;
    }
    cursor.nameStart = p;
    if (EndsName(c)) {
        ++p;
    } else {
        do {
            ++p;
            c = cursor.At(p);
        } while (c != 0 && !EndsName(c));
    }
    cursor.nameEnd = p - 1;
    cursor.next = p;
    return true;
}

bool NameMatches(const TextCursor& cursor, std::u16string_view name) {
    const std::int32_t length = cursor.NameLength();
    if (static_cast<std::size_t>(length) > name.size())
        return false;
    const char16_t* own = cursor.text + cursor.nameStart;
    const bool ignoreCase = (cursor.options & NAME_IGNORE_CASE) != 0;
    bool exactFromHere = false;
    for (std::int32_t i = 0; i < length; ++i) {
        const char16_t a = own[i];
        const char16_t b = name[static_cast<std::size_t>(i)];
        if (a == b) {
            if (a >= 0x80)
                exactFromHere = true;
            continue;
        }
        if (!ignoreCase || exactFromHere || FoldAscii(a) != FoldAscii(b))
            return false;
    }
    return static_cast<std::size_t>(length) == name.size() ||
           ContinuesWantedName(name[static_cast<std::size_t>(length)]);
}

namespace {

NodeKind ScanMarkupGeneral(TextCursor& cursor, ScannedNode& node, bool copyName);

// The common nodes (text, start and end tags, comments, PIs) are read by tight loops of their own.
inline NodeKind ScanMarkup(TextCursor& cursor, ScannedNode& node, bool copyName) {
    const std::int32_t start = cursor.next;
    node.start = start;
    node.flags = 0;
    node.length = 0;
    char16_t c = cursor.At(start);
    if (c == 0) {
        node.kind = NODE_END;
        node.name.clear();
        return NODE_END;
    }
    if (c != u'<')
        return ScanCharacterData(cursor, node);
    if (ScanTagFast(cursor, node, start, copyName))
        return node.kind;
    const char16_t second = cursor.At(start + 1);
    if (second == u'?' && ScanPiFast(cursor, node, start, copyName))
        return node.kind;
    if (second == u'!' && cursor.At(start + 2) == u'-' && cursor.At(start + 3) == u'-' &&
        ScanCommentFast(cursor, node, start))
        return node.kind;
    return ScanMarkupGeneral(cursor, node, copyName);
}

// Every construct, unit by unit: DOCTYPE with its nested declarations, CDATA, and the errors and
// unterminated nodes of all kinds. The common nodes never get here.
[[gnu::noinline]] NodeKind ScanMarkupGeneral(TextCursor& cursor, ScannedNode& node, bool copyName) {
    const std::int32_t start = node.start;
    char16_t c = 0;
    std::int32_t nodeKind = KIND_UNDECIDED;
    bool doctype = false;     // the node is a DOCTYPE: its nested constructs do not end it
    bool nested = false;      // a construct begun by '<' inside the DOCTYPE is open
    bool haveMessage = false; // the node's string holds an error message
    std::int32_t messageOffset = start;
    std::int32_t nameStart = 0; // element, PI or end-tag name
    std::int32_t nameEnd = 0;   // one past its last unit
    Construct k;

    auto error = [&](const char16_t* what) {
        nodeKind = NODE_ERROR;
        if (!haveMessage) {
            node.name.assign(u"Incorrect ");
            node.name += what;
            node.name += u" at offset ";
            AppendDecimal(node.name, messageOffset);
            haveMessage = true;
        }
        k.Await(NODE_ERROR, u">", 1, Quoting::Attributes, false);
    };
    auto awaitDoctype = [&] { k.Await(NODE_DOCTYPE, u">", 1, Quoting::None, false); };

    std::int32_t p = start + 1;
    for (;;) {
        c = cursor.At(p);
        if (c == 0) {
            // The end of the text inside a markup node.
            node.name.assign(UnterminatedKindName(nodeKind));
            node.name += u" at offset ";
            AppendDecimal(node.name, start);
            node.name += u" unterminated";
            node.kind = NODE_ERROR;
            node.length = p - start;
            cursor.next = p;
            return NODE_ERROR;
        }

        if (k.opening != Opening::None) {
            const bool top = !nested;
            switch (k.opening) {
            case Opening::Lt:
                if ((c >= u'A' && c <= u'Z') || c == u'_' || c == u':' || c > 0x60) {
                    k.Await(NODE_ELEMENT, u">", 1, Quoting::Attributes, true);
                    if (top)
                        nameStart = p;
                } else if (c == u'/') {
                    k.Await(NODE_END_TAG, u">", 1, Quoting::None, true);
                    if (top)
                        nameStart = p + 1;
                } else if (c == u'?') {
                    k.Await(NODE_PI, u"?>", 2, Quoting::None, true);
                    if (top)
                        nameStart = p + 1;
                } else if (c == u'!') {
                    k.opening = Opening::Bang;
                } else {
                    error(u"tag name character");
                }
                break;
            case Opening::Bang:
                if (c == u'-') {
                    k.opening = Opening::Dash;
                } else if (c == u'[' && !doctype) {
                    k.opening = Opening::Bracket;
                } else if (c == u'D' && !doctype) {
                    doctype = true;
                    awaitDoctype();
                } else if (c == u'E' || c == u'A' || c == u'N') {
                    k.Await(NODE_DOCTYPE, u">", 1, Quoting::Declaration, false);
                } else {
                    error(u"! tag");
                }
                break;
            case Opening::Dash:
                if (c == u'-')
                    k.Await(NODE_COMMENT, u"-->", 3, Quoting::None, false);
                else
                    error(u"comment tag");
                break;
            case Opening::Bracket:
                if (c == u'C')
                    k.Await(NODE_CDATA, u"]]>", 3, Quoting::None, false);
                else
                    error(u"tag");
                break;
            case Opening::None:
                break;
            }
            if (top && k.opening == Opening::None && nodeKind != NODE_ERROR)
                nodeKind = k.kind;
            ++p;
            continue;
        }

        if (k.readingName) {
            if (!IsXmlSpace(c) && c != u'/' && c != u'>') {
                ++p;
                continue;
            }
            k.readingName = false;
            k.prev1 = k.prev2 = 0;
            if (!nested)
                nameEnd = p;
        }

        if (k.inQuote != 0) {
            if (c == k.inQuote)
                k.inQuote = 0;
        } else if (c == u'>' &&
                   (k.closingLength == 1 ||
                    (p > k.closingLength &&
                     std::u16string_view(cursor.text + p - k.closingLength + 1,
                                         static_cast<std::size_t>(k.closingLength - 1)) ==
                         std::u16string_view(k.closing, static_cast<std::size_t>(k.closingLength - 1))))) {
            if (doctype && nested) {
                // A construct inside the DOCTYPE ends; the DOCTYPE goes on.
                nested = false;
                messageOffset = p;
                k = Construct();
                awaitDoctype();
                ++p;
                continue;
            }
            if (nodeKind == NODE_ELEMENT && k.prev1 == u'/' &&
                (k.prev2 == 0 || IsXmlSpace(k.prev2) || k.prev2 == u'"' || k.prev2 == u'\''))
                node.flags |= NODE_EMPTY_ELEMENT;
            ++p;
            break;
        } else if (c == u'<' && k.kind == NODE_ERROR) {
            if (!doctype)
                break; // the '<' begins the next node
            nested = true;
            k = Construct();
            ++p;
            continue;
        } else if (c == u'<' && doctype && !nested) {
            nested = true;
            k = Construct();
            ++p;
            continue;
        } else if (k.quoting == Quoting::Attributes) {
            if (k.equalsPending) {
                if (!IsXmlSpace(c)) {
                    k.equalsPending = false;
                    if (c == u'"' || c == u'\'')
                        k.inQuote = c;
                }
            } else if (c == u'=' && k.prev1 != u'=') {
                k.equalsPending = true;
            }
        } else if (k.quoting == Quoting::Declaration) {
            if (c == u'"' || c == u'\'')
                k.inQuote = c;
        }
        k.prev2 = k.prev1;
        k.prev1 = c;
        ++p;
    }

    node.kind = static_cast<NodeKind>(nodeKind);
    node.length = p - start;
    cursor.next = p;
    switch (nodeKind) {
    case NODE_END_TAG:
        node.nameStart = nameStart;
        node.nameLength = nameEnd - nameStart;
        cursor.nameStart = nameStart;
        cursor.nameEnd = nameEnd - 1;
        node.name.clear();
        break;
    case NODE_ELEMENT:
    case NODE_PI:
        node.nameStart = nameStart;
        node.nameLength = nameEnd - nameStart;
        if (copyName)
            node.name.assign(cursor.text + nameStart, static_cast<std::size_t>(nameEnd - nameStart));
        break;
    case NODE_ERROR:
        break;
    default:
        node.name.clear();
        break;
    }
    return node.kind;
}

} // namespace

NodeKind ScanNode(TextCursor& cursor, ScannedNode& node) {
    return ScanMarkup(cursor, node, true);
}

NodeKind ScanNodeInPlace(TextCursor& cursor, ScannedNode& node) {
    return ScanMarkup(cursor, node, false);
}

} // namespace xml
