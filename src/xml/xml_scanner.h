// The node scanner: a cursor over a UTF-16 text, names, and one node at a time.
//
// Every scan ends at the first NUL unit or at the cursor's length, whichever comes first, so a cursor
// can be limited to a part of a text (ElementText reads an element's content this way) and nothing is
// ever read outside [text, text + length).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xml {

constexpr std::uint32_t NAME_IGNORE_CASE = 0x8;

struct TextCursor {
    const char16_t* text = u"";
    std::int32_t length = 0;    // units that may be read; text[length] is never read
    std::int32_t nameStart = 0; // range of the last name or value taken
    std::int32_t nameEnd = -1;  // last unit of that range; nameEnd < nameStart means empty
    std::int32_t next = 0;      // where the next scan begins
    std::uint32_t options = 0;

    TextCursor() = default;
    TextCursor(std::u16string_view view, std::uint32_t opts = 0)
        : text(view.data()), length(static_cast<std::int32_t>(view.size())), options(opts) {}

    // The unit at pos, or 0 at and beyond the end.
    char16_t At(std::int32_t pos) const { return pos >= 0 && pos < length ? text[pos] : char16_t(0); }
    std::int32_t NameLength() const { return nameEnd >= nameStart ? nameEnd - nameStart + 1 : 0; }
    std::u16string_view Name() const { return {text + nameStart, static_cast<std::size_t>(NameLength())}; }
};

enum NodeKind : std::int32_t {
    NODE_END_TAG = 0,
    NODE_ELEMENT = 1,
    NODE_TEXT = 2,
    NODE_WHITESPACE = 4,
    NODE_CDATA = 8,
    NODE_PI = 16,
    NODE_COMMENT = 32,
    NODE_DOCTYPE = 64,
    NODE_ERROR = -1,
    NODE_END = -2,
};

constexpr std::uint32_t NODE_EMPTY_ELEMENT = 0x10000;

struct ScannedNode {
    NodeKind kind = NODE_END;
    std::int32_t start = 0;
    std::int32_t length = 0;
    std::uint32_t flags = 0;    // NODE_EMPTY_ELEMENT
    std::int32_t nameStart = 0; // where the element or PI name lies in the text
    std::int32_t nameLength = 0;
    std::u16string name; // element or PI name; the message of an error node

    bool IsEmptyElement() const { return (flags & NODE_EMPTY_ELEMENT) != 0; }
};

inline bool IsXmlSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

bool NextName(TextCursor& cursor);
bool NameMatches(const TextCursor& cursor, std::u16string_view name);
NodeKind ScanNode(TextCursor& cursor, ScannedNode& node);
// As ScanNode, but an element's or PI's name is only located (nameStart, nameLength), not copied into
// name: the document parser reads names from its text and needs a copy only for an error message.
NodeKind ScanNodeInPlace(TextCursor& cursor, ScannedNode& node);

} // namespace xml
