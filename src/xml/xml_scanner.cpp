/*
 * Takes names and whole nodes out of a UTF-16 text through a TextCursor, whose next field carries
 * the position from one call to the following one. NextName moves the cursor over one token and
 * records its range; NameMatches compares that range with a wanted name, so it needs a scan before
 * it. ScanNode and ScanNodeInPlace share one scanner and differ in whether the name is copied.
 * ScanMarkupGeneral is a state machine over one markup node, with its state in a Construct that
 * starts afresh for constructs nested in a DOCTYPE.
 */
#include "xml/xml_scanner.h"
#include "xml/xml_scan_fast.h"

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

// The digits come out lowest first, so they are stored and then written backwards: 120 is stored
// as 0, 2, 1. The do loop runs once even for zero, which gives "0".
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

// How much of the opening has been read: Lt after '<', Bang after "<!", Dash after "<!-", Bracket
// after "<![". None means the kind is settled and the body is being read.
enum class Opening : std::uint8_t { None, Lt, Bang, Dash, Bracket };
// Where a quote hides a '>' from the search for the end: after an equals sign (Attributes),
// anywhere in the body (Declaration), or nowhere (None).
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

// Takes the kind of the whole node, so text that ends inside a declaration within a DOCTYPE is
// reported as Doctype. The default serves an undecided opening and a node already in error.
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

} // namespace

bool NextName(TextCursor& cursor) {
    std::int32_t p = cursor.next;
    while (IsXmlSpace(cursor.At(p)))
        ++p;
    char16_t c = cursor.At(p);
    // The range is left empty, with nameEnd one before nameStart, and next stays at the end, so
    // further calls return false again.
    if (c == 0) {
        cursor.nameStart = p;
        cursor.next = p;
        cursor.nameEnd = p - 1;
        return false;
    }
    cursor.nameStart = p;
    // A delimiter is a name of one unit by itself, so the cursor advances: </a> gives '<', '/',
    // 'a' and '>' in four calls.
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
            // After an equal pair of non-ASCII units the rest must match exactly even with
            // NAME_IGNORE_CASE: "Aé" matches "aé", but "éA" does not match "éa".
            if (a >= 0x80)
                exactFromHere = true;
            continue;
        }
        if (!ignoreCase || exactFromHere || FoldAscii(a) != FoldAscii(b))
            return false;
    }
    // The cursor's name may be just the first part of the wanted string: "item" matches "item[2]"
    // but not "items". At equal lengths the first test settles it and nothing past the end of name
    // is read.
    return static_cast<std::size_t>(length) == name.size() ||
           ContinuesWantedName(name[static_cast<std::size_t>(length)]);
}

namespace scan_detail {

// Every construct, unit by unit: DOCTYPE with its nested declarations, CDATA, and the errors and
// unterminated nodes of all kinds. The common nodes never get here.
NodeKind ScanMarkupGeneral(TextCursor& cursor, ScannedNode& node, bool copyName) {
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

    // The first error keeps its message; a later one just restarts the wait for '>'. nodeKind
    // stays NODE_ERROR from then on, even when the rest of a DOCTYPE is well formed.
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
        // The node takes all the remaining text, and this message replaces an earlier one: "<!--
        // a" at the start of the text gives "Comment at offset 0 unterminated".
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
                    // In these declarations a quote hides '>' without an equals sign before it, so
                    // <!ENTITY a "x>y"> ends at its last unit.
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
            // A nested construct leaves the node's kind alone, and an error is not overwritten.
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
            // The unit that ends the name is not consumed here but handled below, so <a> closes at
            // once. Zeros in prev1 and prev2 mean that nothing has followed the name yet.
            k.readingName = false;
            k.prev1 = k.prev2 = 0;
            if (!nested)
                nameEnd = p;
        }

        // Quotes are tested before '>', which makes a '>' inside them plain content. For a closing
        // of two or three units, '>' triggers a look back: "-->" needs "--" in the two units
        // before it.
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
                // Errors in later nested constructs are reported at this '>': in <!DOCTYPE a
                // [<!ELEMENT b ANY><1> the ELEMENT declaration ends at 28, so the bad digit gives
                // "Incorrect tag name character at offset 28".
                messageOffset = p;
                k = Construct();
                awaitDoctype();
                ++p;
                continue;
            }
            // The slash counts when it directly follows the name, a space or a quote. In <a b=c/>
            // it follows 'c' and belongs to the value, so the element is not marked empty.
            if (nodeKind == NODE_ELEMENT && k.prev1 == u'/' &&
                (k.prev2 == 0 || IsXmlSpace(k.prev2) || k.prev2 == u'"' || k.prev2 == u'\''))
                node.flags |= NODE_EMPTY_ELEMENT;
            ++p;
            break;
        } else if (c == u'<' && k.kind == NODE_ERROR) {
            // Outside a DOCTYPE the '<' is left for the following scan: "<1 <a>" gives an error
            // node of length 3, then the element. Inside one, it replaces the broken construct
            // with a new one.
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
            // Spaces keep the wait alive, so b = "x>y" still hides its '>'. Anything but a quote
            // starts an unquoted value, in which '>' ends the tag.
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
        // The cursor's range is inclusive while the local nameEnd is one past the name: </ab> at
        // offset 0 gives nameStart 2 and nameEnd 4, so cursor.nameEnd is 3. NameMatches can then
        // test the end tag.
        cursor.nameStart = nameStart;
        cursor.nameEnd = nameEnd - 1;
        node.name.clear();
        break;
    case NODE_ELEMENT:
    case NODE_PI:
        node.nameStart = nameStart;
        node.nameLength = nameEnd - nameStart;
        // Without the copy node.name keeps its earlier content, so it must not be read as this
        // node's name.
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

} // namespace scan_detail

NodeKind ScanNode(TextCursor& cursor, ScannedNode& node) {
    return scan_detail::ScanMarkup(cursor, node, true);
}

NodeKind ScanNodeInPlace(TextCursor& cursor, ScannedNode& node) {
    return scan_detail::ScanMarkup(cursor, node, false);
}

} // namespace xml
