// The scanner's tight loops for the common nodes (text, start and end tags, comments, PIs), kept in a
// header so that the document parser's loop has them inline; the scanner itself uses the same code.
// Everything else (DOCTYPE, CDATA, errors, unterminated nodes) goes to the general scan.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "xml/xml_scanner.h"

namespace xml::scan_detail {

// The units that end a tag's name: NUL, white space, '/' and '>' (all below 0x40, so one mask holds them).
constexpr std::uint64_t kTagNameEnds = (1ull << 0) | (1ull << u'\t') | (1ull << u'\n') | (1ull << u'\r') |
                                       (1ull << u' ') | (1ull << u'/') | (1ull << u'>');

inline bool EndsTagName(char16_t c) {
    return c < 64 && ((kTagNameEnds >> c) & 1) != 0;
}

// The first position from p on that holds a or b (or, with one wanted unit, a) or NUL, or limit. The
// first eight units are compared one by one in an unrolled run (most values, names and texts are
// shorter, and there a vector compare or four units in a 64-bit word measured much slower); the rest
// eight at a time.
template <bool kTwoUnits>
[[gnu::always_inline]] inline std::int32_t FindUnitOf(const char16_t* text, std::int32_t p,
                                                      std::int32_t limit, char16_t a, char16_t b) {
    auto wanted = [&](char16_t c) { return c == a || (kTwoUnits && c == b) || c == 0; };
    if (p + 8 <= limit) {
#pragma GCC unroll 8
        for (std::int32_t i = 0; i < 8; ++i) {
            if (wanted(text[p + i]))
                return p + i;
        }
        p += 8;
    } else {
        for (; p < limit; ++p) {
            if (wanted(text[p]))
                return p;
        }
        return p;
    }
#if defined(__SSE2__)
    const __m128i wantA = _mm_set1_epi16(static_cast<short>(a));
    const __m128i wantB = _mm_set1_epi16(static_cast<short>(b));
    const __m128i nul = _mm_setzero_si128();
    for (; p + 8 <= limit; p += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p));
        __m128i hits = _mm_or_si128(_mm_cmpeq_epi16(units, wantA), _mm_cmpeq_epi16(units, nul));
        if constexpr (kTwoUnits)
            hits = _mm_or_si128(hits, _mm_cmpeq_epi16(units, wantB));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0)
            return p + static_cast<std::int32_t>(std::countr_zero(mask) >> 1);
    }
#endif
    for (; p < limit; ++p) {
        if (wanted(text[p]))
            break;
    }
    return p;
}

inline std::int32_t FindUnit(const char16_t* text, std::int32_t p, std::int32_t limit, char16_t a,
                             char16_t b) {
    return FindUnitOf<true>(text, p, limit, a, b);
}

inline std::int32_t FindUnit(const char16_t* text, std::int32_t p, std::int32_t limit, char16_t a) {
    return FindUnitOf<false>(text, p, limit, a, a);
}

// Whether c may begin a start tag's name; anything else after '<' is left to the general scan.
inline bool StartsTagName(char16_t c) {
    return (c >= u'A' && c <= u'Z') || c == u'_' || c == u':' || c > 0x60;
}

// The end of a tag's name that begins at p: the first unit that ends it, or limit.
inline std::int32_t FindNameEnd(const char16_t* text, std::int32_t p, std::int32_t limit) {
    // Every unit that ends a name is below '?': four letters pass on one branch.
    while (p + 4 <= limit &&
           ((text[p] >= u'?') & (text[p + 1] >= u'?') & (text[p + 2] >= u'?') & (text[p + 3] >= u'?')))
        p += 4;
    for (; p < limit; ++p) {
        const char16_t c = text[p];
        if (c < u'?' && EndsTagName(c))
            break;
    }
    return p;
}

// The rest of a start tag after its name (nameEnd holds the unit that ended the name, not NUL), with
// the rules of the general scan. Attribute quoting: after an '=' (not a second one) and any white
// space, a quote opens a value that only the same quote closes. Outside a value only '=' and '>'
// matter, so the scan jumps from one to the next; the units before one are read back from the text
// (none before the end of the name). On success, end is one past the closing '>' and emptyElement tells
// a self-closing tag; false when the tag's end is not found.
[[gnu::always_inline]] inline bool ScanStartTagRest(const char16_t* text, std::int32_t nameEnd,
                                                    std::int32_t limit, std::int32_t& end,
                                                    bool& emptyElement) {
    auto before = [&](std::int32_t at) { return at >= nameEnd ? text[at] : char16_t(0); };
    std::int32_t p = nameEnd;
    bool equalsPending = false;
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
        const char16_t c = text[p];
        if (c == u'>')
            break;
        equalsPending = false;
        if (c == u'"' || c == u'\'') {
            const std::int32_t close = FindUnit(text, p + 1, limit, c);
            if (close >= limit || text[close] == 0)
                return false;
            p = close;
        }
        ++p; // past the value's closing quote, or the one unit that ended the wait for a value
    }
    // At the closing '>': a '/' right before it makes the element empty when the '/' follows the name,
    // white space or a quote.
    const char16_t prev1 = before(p - 1);
    const char16_t prev2 = before(p - 2);
    emptyElement = prev1 == u'/' && (prev2 == 0 || IsXmlSpace(prev2) || prev2 == u'"' || prev2 == u'\'');
    end = p + 1;
    return true;
}

// The two common tags, a start tag (or self-closing tag) and an end tag, read in one tight pass with the
// same rules as the general scan in ScanNode. Returns false, having changed nothing, for a tag whose end
// is not found (the general scan then reports it); the caller has seen the '<' at start.
[[gnu::always_inline]] inline bool ScanTagFast(TextCursor& cursor, ScannedNode& node, std::int32_t start,
                                               bool copyName) {
    const char16_t* text = cursor.text;
    const std::int32_t limit = cursor.length;
    std::int32_t p = start + 1;
    if (p >= limit)
        return false;
    const bool endTag = text[p] == u'/';
    if (endTag)
        ++p;
    else if (!StartsTagName(text[p]))
        return false;

    const std::int32_t nameStart = p;
    const std::int32_t nameEnd = FindNameEnd(text, p, limit);
    if (nameEnd >= limit || text[nameEnd] == 0)
        return false;

    if (endTag) {
        p = FindUnit(text, nameEnd, limit, u'>');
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

    std::int32_t end = 0;
    bool emptyElement = false;
    if (!ScanStartTagRest(text, nameEnd, limit, end, emptyElement))
        return false;
    node.kind = NODE_ELEMENT;
    node.length = end - start;
    node.flags = emptyElement ? NODE_EMPTY_ELEMENT : 0;
    node.nameStart = nameStart;
    node.nameLength = nameEnd - nameStart;
    cursor.next = end;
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
inline bool ScanCommentFast(TextCursor& cursor, ScannedNode& node, std::int32_t start) {
    const char16_t* text = cursor.text;
    const std::int32_t limit = cursor.length;
    std::int32_t p = start + 4;
    for (;;) {
        p = FindUnit(text, p, limit, u'>');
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

inline bool ScanPiFast(TextCursor& cursor, ScannedNode& node, std::int32_t start, bool copyName) {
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
        p = FindUnit(text, p, limit, u'>');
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

inline NodeKind ScanCharacterData(TextCursor& cursor, ScannedNode& node) {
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

// Defined with the scanner; never inline.
NodeKind ScanMarkupGeneral(TextCursor& cursor, ScannedNode& node, bool copyName);

// The common nodes (text, start and end tags, comments, PIs) are read by tight loops of their own.
[[gnu::always_inline]] inline NodeKind ScanMarkup(TextCursor& cursor, ScannedNode& node, bool copyName) {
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

} // namespace xml::scan_detail
