#include "xml/xml_document.h"
#include "xml/xml_scan_fast.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace xml {

namespace {

void AppendDecimal(std::u16string& out, std::int32_t value) {
    std::int64_t v = value;
    if (v < 0) {
        out += u'-';
        v = -v;
    }
    char16_t digits[16];
    int count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (count > 0)
        out += digits[--count];
}

std::int32_t ClampLength(std::size_t size) {
    return size > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<std::int32_t>(size);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// ElementTable

void ElementTable::Grow(std::int32_t wanted, std::int32_t inUse) {
    if (wanted <= 0) {
        wanted = inUse + inUse / 2;
        if (wanted <= inUse)
            wanted = inUse + 1;
    }
    const std::int32_t lastSegment = capacity_ > 0 ? (capacity_ - 1) >> kSegmentBits : -1;
    // Never more than one new segment at a time.
    const std::int64_t limit = static_cast<std::int64_t>(lastSegment + 2) << kSegmentBits;
    if (wanted > limit)
        wanted = static_cast<std::int32_t>(limit);
    if (wanted <= capacity_)
        return;

    auto resizeSegment = [this](std::int32_t segment, std::int32_t oldCount, std::int32_t newCount) {
        std::unique_ptr<ElementRecord[]> grown(new ElementRecord[static_cast<std::size_t>(newCount)]());
        if (oldCount > 0)
            std::memcpy(grown.get(), segments_[segment].get(), sizeof(ElementRecord) * oldCount);
        segments_[segment] = std::move(grown);
    };

    const std::int32_t newLastSegment = (wanted - 1) >> kSegmentBits;
    if (newLastSegment == lastSegment) {
        const std::int32_t base = lastSegment << kSegmentBits;
        resizeSegment(lastSegment, capacity_ - base, wanted - base);
    } else {
        if (lastSegment >= 0) {
            const std::int32_t base = lastSegment << kSegmentBits;
            if (capacity_ - base < kSegmentSize)
                resizeSegment(lastSegment, capacity_ - base, kSegmentSize);
        }
        if (newLastSegment >= segmentArrayCapacity_) {
            const std::int32_t entries = 2 * newLastSegment + 4;
            std::unique_ptr<std::unique_ptr<ElementRecord[]>[]> array(
                new std::unique_ptr<ElementRecord[]>[static_cast<std::size_t>(entries)]);
            for (std::int32_t i = 0; i < segmentArrayCapacity_; ++i)
                array[i] = std::move(segments_[i]);
            segments_ = std::move(array);
            segmentArrayCapacity_ = entries;
        }
        resizeSegment(newLastSegment, 0, wanted - (newLastSegment << kSegmentBits));
    }
    capacity_ = wanted;
}

// ---------------------------------------------------------------------------------------------------
// Parsing

XmlDocument::XmlDocument() {
    ParseDocument();
}

TextCursor XmlDocument::Cursor() const {
    TextCursor cursor;
    cursor.text = DocumentText.c_str();
    cursor.length = ClampLength(DocumentText.size());
    cursor.options = EncodingFlags;
    return cursor;
}

void XmlDocument::ClearPosition() {
    ParentIndex = CurrentIndex = ChildIndex = 0;
    NodeType = NodeOffset = NodeLength = 0;
}

bool XmlDocument::ParseDocument() {
    std::u16string loadReport = std::move(Report);
    Report.clear();
    ClearPosition();

    NextFreeIndex = 1;
    const std::int32_t textLength = ClampLength(DocumentText.size());
    const std::int32_t wanted = textLength / 64 + 8;
    if (Elements.Capacity() < wanted)
        Elements.Grow(wanted, NextFreeIndex);
    Elements[0] = ElementRecord{};

    std::u16string parseReport;
    if (textLength == 0) {
        parseReport = u"Empty document";
    } else {
        const std::int32_t root = ParseElements(parseReport);
        Elements[0].length = textLength;
        if (root == 0)
            parseReport = u"No root element";
        else if (Elements[root].nextSibling != 0)
            parseReport = u"Root element has sibling";
    }
    ClearPosition();

    if (parseReport.empty())
        Report = std::move(loadReport);
    else if (loadReport.empty())
        Report = std::move(parseReport);
    else
        Report = loadReport + u" " + parseReport;

    const ElementRecord& document = Elements[0];
    return (document.flags & ILL_FORMED) == 0 && document.firstChild != 0 &&
           Elements[document.firstChild].nextSibling == 0;
}

// While parsing, a first child's link back to its last sibling is only written when the parent closes.
// Writes it for current (whose last child so far is last) and every element open around it, and for the
// document, so that the table is whole at the end or before unended elements are moved.
void XmlDocument::LinkLastChildren(std::int32_t current, std::int32_t last) {
    for (std::int32_t x = current;;) {
        if (last != 0)
            Elements[Elements[x].firstChild].prevSibling = last;
        if (x == 0)
            return;
        last = x;
        x = Elements[x].parent;
    }
}

// Closes the open elements above stack position keep (innermost first) as unended: each one's children
// become its following siblings. The parents of all moved elements are set once at the end, to the
// element that stays current, so that a deep run of unended elements costs time in proportion to the
// elements moved.
void XmlDocument::CloseUnended(std::int32_t keep, std::int32_t& current) {
    OpenElementStack& open = open_;
    std::int32_t outermost = 0;
    while (open.Size() > keep) {
        const std::int32_t x = current;
        ElementRecord& record = Elements[x];
        const std::int32_t parent = record.parent;
        record.SetTagLengths(open.Top().tagLength, 0);
        record.length = open.Top().tagLength;
        const std::int32_t first = record.firstChild;
        if (first != 0) {
            const std::int32_t last = Elements[first].prevSibling;
            record.nextSibling = first;
            Elements[first].prevSibling = x;
            Elements[Elements[parent].firstChild].prevSibling = last;
            record.firstChild = 0;
        }
        outermost = x;
        current = parent;
        open.Pop();
    }
    Elements[0].flags |= ILL_FORMED;
    if (outermost != 0) {
        for (std::int32_t e = Elements[outermost].nextSibling; e != 0; e = Elements[e].nextSibling)
            Elements[e].parent = current;
    }
}

namespace {

// Names are short: four units at a time and then one by one beats a call to memcmp.
[[gnu::always_inline]] inline bool SameUnits(const char16_t* a, const char16_t* b, std::int32_t count) {
    std::int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        if (x != y)
            return false;
    }
    while (i < count && a[i] == b[i])
        ++i;
    return i == count;
}

// Whether an end tag's name closes an open element's name, as a search compares them: an exact match
// (the usual case) is decided here without the general rule.
bool EndTagCloses(const TextCursor& cursor, std::u16string_view openName) {
    const std::int32_t length = cursor.NameLength();
    if (static_cast<std::size_t>(length) == openName.size() &&
        SameUnits(cursor.text + cursor.nameStart, openName.data(), length))
        return true;
    return NameMatches(cursor, openName);
}

} // namespace

std::int32_t XmlDocument::ParseElements(std::u16string& report) {
    report.clear();
    TextCursor cursor = Cursor();
    OpenElementStack& open = open_;
    open.Clear();
    ScannedNode node;
    std::int32_t current = 0;
    std::int32_t last = 0; // the last child of current so far
    std::int32_t root = 0;
    const char16_t* const text = cursor.text;
    const std::int32_t limit = cursor.length;
    // The next free index and the capacity live in registers while the records are written (the
    // compiler cannot tell a 32-bit member from a record's field); NextFreeIndex is written back before
    // anything else reads it.
    std::int32_t nextFree = NextFreeIndex;
    std::int32_t capacity = Elements.Capacity();
    // The first segment holds every record of all but huge documents: addressed directly, without the
    // segment array.
    ElementRecord* firstSegment = &Elements[0];
    auto record = [&](std::int32_t index) __attribute__((always_inline))->ElementRecord& {
        return index < ElementTable::kSegmentSize ? firstSegment[index] : Elements[index];
    };

    // A record for the element whose start tag runs from start to end, linked as current's last child;
    // unless it is empty, it becomes current.
    auto addElement = [&](std::int32_t start, std::int32_t end, std::int32_t nameStart,
                          std::int32_t nameLength, bool emptyElement) __attribute__((always_inline)) {
        if (nextFree >= capacity) {
            Elements.Grow(0, nextFree);
            capacity = Elements.Capacity();
            firstSegment = &Elements[0];
        }
        const std::int32_t e = nextFree++;
        if (root == 0)
            root = e;
        ElementRecord& added = record(e);
        const std::int32_t length = end - start;
        added.start = start;
        added.length = length;
        added.SetTagLengths(length, 0);
        // flags stays 0: only record 0 carries any, and records are created cleared.
        added.parent = current;
        added.firstChild = 0;
        added.nextSibling = 0;
        // The first child's link back to the last one is written when its parent closes.
        if (last == 0) {
            record(current).firstChild = e;
            added.prevSibling = e;
        } else {
            record(last).nextSibling = e;
            added.prevSibling = last;
        }
        last = e;
        if (!emptyElement) {
            OpenElement& slot = open.Slot();
            slot.tagLength = length;
            slot.nameStart = nameStart;
            slot.nameLength = nameLength;
            open.PushSlot();
            current = e;
            last = 0;
        }
    };

    // Closes current, the innermost open element, with the end tag at tagStart; its parent becomes
    // current. A first child's link back to its last sibling is written here (see LinkLastChildren).
    auto closeCurrent = [&](std::int32_t startTagLength, std::int32_t tagStart, std::int32_t tagLength) {
        ElementRecord& closed = record(current);
        closed.length = tagStart + tagLength - closed.start;
        closed.SetTagLengths(startTagLength, tagLength);
        if (last != 0)
            record(closed.firstChild).prevSibling = last;
        last = current;
        current = closed.parent;
        open.Pop();
    };

    // The scan position lives in a register too: the cursor's own field is set only for the general
    // scan below, which takes the cursor's address.
    std::int32_t next = cursor.next;
    for (;;) {
        std::int32_t at = next;
        char16_t first = at < limit ? text[at] : char16_t(0);
        if (first != u'<' && first != 0) {
            // Character data adds no record: on to the next '<' (or the NUL or end that ends the scan).
            at = scan_detail::FindUnit(text, at + 1, limit, u'<');
            next = at;
            first = at < limit ? text[at] : char16_t(0);
        }
        const char16_t second = at + 1 < limit ? text[at + 1] : char16_t(0);
        if (first == u'<' && scan_detail::StartsTagName(second)) {
            // The usual start tag, read in place; most have no attributes and end with their name.
            const std::int32_t nameEnd = scan_detail::FindNameEnd(text, at + 1, limit);
            if (nameEnd < limit && text[nameEnd] == u'>') {
                addElement(at, nameEnd + 1, at + 1, nameEnd - at - 1, false);
                next = nameEnd + 1;
                continue;
            }
            std::int32_t end = 0;
            bool emptyElement = false;
            if (nameEnd < limit && text[nameEnd] != 0 &&
                scan_detail::ScanStartTagRest(text, nameEnd, limit, end, emptyElement)) {
                addElement(at, end, at + 1, nameEnd - at - 1, emptyElement);
                next = end;
                continue;
            }
        } else if (first == u'<' && second == u'/' && open.Size() > 0) {
            // The usual end tag closes the innermost open element: its name is compared in place, and
            // only a tag that is anything else takes the scan below.
            const OpenElement& top = open.Top();
            const std::int32_t nameEnd = at + 2 + top.nameLength;
            if (nameEnd < limit && text[nameEnd] != 0 && scan_detail::EndsTagName(text[nameEnd]) &&
                SameUnits(text + at + 2, text + top.nameStart, top.nameLength)) {
                const std::int32_t close =
                    text[nameEnd] == u'>' ? nameEnd : scan_detail::FindUnit(text, nameEnd, limit, u'>');
                if (close < limit && text[close] != 0) {
                    closeCurrent(top.tagLength, at, close + 1 - at);
                    next = close + 1;
                    continue;
                }
            }
        }
        cursor.next = at;
        const NodeKind kind = scan_detail::ScanMarkup(cursor, node, false);
        next = cursor.next;
        switch (kind) {
        case NODE_ELEMENT:
            addElement(node.start, cursor.next, node.nameStart, node.nameLength, node.IsEmptyElement());
            break;
        case NODE_END_TAG: {
            std::int32_t at = open.Size() - 1;
            while (at >= 0 && !EndTagCloses(cursor, OpenName(at)))
                --at;
            if (at < 0) {
                Elements[0].flags |= ILL_FORMED;
                if (report.empty()) {
                    report = u"No start tag for end tag '";
                    report += cursor.Name();
                    report += u"' at offset ";
                    AppendDecimal(report, node.start);
                }
                break;
            }
            if (open.Size() - 1 > at) {
                if (report.empty()) {
                    report = u"End tag '";
                    report += cursor.Name();
                    report += u"' at offset ";
                    AppendDecimal(report, node.start + 1);
                    report += u" does not match start tag '";
                    report += OpenName(open.Size() - 1);
                    report += u"' at offset ";
                    AppendDecimal(report, Elements[current].start);
                }
                LinkLastChildren(current, last);
                // current becomes the element this end tag closes; every link below it is
                // already written, so closeCurrent has no last sibling to link. (Through a copy:
                // current itself stays out of memory.)
                std::int32_t closing = current;
                CloseUnended(at + 1, closing);
                current = closing;
                last = 0;
            }
            closeCurrent(open[at].tagLength, node.start, node.length);
            break;
        }
        case NODE_ERROR:
            Elements[0].flags |= ILL_FORMED;
            if (report.empty())
                report = node.name;
            break;
        case NODE_END:
            NextFreeIndex = nextFree;
            LinkLastChildren(current, last);
            if (open.Size() > 0) {
                if (report.empty()) {
                    report = u"Element '";
                    report += OpenName(open.Size() - 1);
                    report += u"' at offset ";
                    AppendDecimal(report, Elements[current].start);
                    report += u" not ended";
                }
                std::int32_t closing = current;
                CloseUnended(0, closing);
            }
            return root;
        default:
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Navigation

std::int32_t XmlDocument::FindSibling(std::int32_t parent, std::int32_t after,
                                      std::u16string_view name) const {
    std::int32_t candidate = after != 0 ? Elements[after].nextSibling : Elements[parent].firstChild;
    if (name.empty())
        return candidate;
    TextCursor cursor = Cursor();
    for (; candidate != 0; candidate = Elements[candidate].nextSibling) {
        cursor.next = Elements[candidate].start + 1;
        NextName(cursor);
        if (NameMatches(cursor, name))
            return candidate;
    }
    return 0;
}

std::u16string_view XmlDocument::ElementName(std::int32_t index) const {
    if (index <= 0 || index >= NextFreeIndex)
        return {};
    TextCursor cursor = Cursor();
    cursor.next = Elements[index].start + 1;
    NextName(cursor);
    return cursor.Name();
}

bool XmlDocument::NextElement(std::u16string_view name) {
    const std::int32_t found = FindSibling(ParentIndex, CurrentIndex, name);
    if (found == 0)
        return false;
    CurrentIndex = found;
    ParentIndex = Elements[found].parent;
    ChildIndex = 0;
    NodeType = NODE_ELEMENT;
    return true;
}

bool XmlDocument::NextChildElement(std::u16string_view name) {
    if (CurrentIndex == 0)
        NextElement(u"");
    const std::int32_t found = FindSibling(CurrentIndex, ChildIndex, name);
    if (found == 0)
        return false;
    ChildIndex = found;
    CurrentIndex = Elements[found].parent;
    ParentIndex = Elements[CurrentIndex].parent;
    NodeType = CurrentIndex != 0 ? NODE_ELEMENT : 0;
    return true;
}

bool XmlDocument::EnterElement() {
    if (CurrentIndex == 0 || NodeType != NODE_ELEMENT)
        return false;
    ParentIndex = CurrentIndex;
    CurrentIndex = ChildIndex;
    ChildIndex = 0;
    NodeType = CurrentIndex != 0 ? NODE_ELEMENT : 0;
    return true;
}

std::u16string XmlDocument::ElementText(std::int32_t index) const {
    if (index <= 0 || index >= NextFreeIndex)
        return {};
    const ElementRecord& record = Elements[index];
    if (record.firstChild != 0)
        return {};
    const std::int32_t startTag = record.StartTagLength();
    if (startTag == record.length)
        return {};
    const std::int64_t contentStart = static_cast<std::int64_t>(record.start) + startTag;
    const std::int64_t contentEnd =
        static_cast<std::int64_t>(record.start) + record.length - record.EndTagLength();
    if (contentEnd <= contentStart || contentStart < 0 ||
        contentEnd > static_cast<std::int64_t>(DocumentText.size()))
        return {};
    const std::u16string_view content(DocumentText.data() + contentStart,
                                      static_cast<std::size_t>(contentEnd - contentStart));
    if (content.find(u'<') == std::u16string_view::npos)
        return DecodeEntities(content);

    std::u16string result;
    TextCursor cursor = Cursor();
    cursor.length = static_cast<std::int32_t>(contentEnd); // nothing beyond the content is read
    cursor.next = static_cast<std::int32_t>(contentStart);
    ScannedNode node;
    do {
        const NodeKind kind = ScanNode(cursor, node);
        if (kind == NODE_END)
            break;
        if (kind == NODE_TEXT) {
            result += DecodeEntities(cursor.text + node.start, node.length);
        } else if (kind == NODE_CDATA && node.length > 12) {
            result.append(cursor.text + node.start + 9, static_cast<std::size_t>(node.length - 12));
        }
    } while (cursor.next < contentEnd);
    return result;
}

// ---------------------------------------------------------------------------------------------------
// References

namespace {

char16_t FoldAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

int DigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    c = FoldAscii(c);
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 10;
    return 99;
}

// Like the C library's wcstol with a 32-bit long, over a counted run of characters.
std::int32_t ToLong(const char16_t* chars, std::int32_t count, int base) {
    std::int32_t i = 0;
    while (i < count && (chars[i] == u' ' || (chars[i] >= u'\t' && chars[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < count && (chars[i] == u'+' || chars[i] == u'-')) {
        negative = chars[i] == u'-';
        ++i;
    }
    if (base == 16 && i + 2 < count && chars[i] == u'0' && FoldAscii(chars[i + 1]) == u'x' &&
        DigitValue(chars[i + 2]) < 16)
        i += 2;
    std::int64_t value = 0;
    for (; i < count && DigitValue(chars[i]) < base; ++i) {
        value = value * base + DigitValue(chars[i]);
        if (value > static_cast<std::int64_t>(INT32_MAX) + 1)
            value = static_cast<std::int64_t>(INT32_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        value = INT32_MAX;
    if (value < INT32_MIN)
        value = INT32_MIN;
    return static_cast<std::int32_t>(value);
}

} // namespace

std::u16string DecodeEntities(const char16_t* chars, std::int32_t count) {
    std::u16string out;
    if (count <= 0)
        return out;
    out.reserve(static_cast<std::size_t>(count));
    std::int32_t i = 0;
    while (i < count) {
        if (chars[i] != u'&') {
            std::int32_t run = i + 1;
            while (run < count && chars[run] != u'&')
                ++run;
            out.append(chars + i, static_cast<std::size_t>(run - i));
            i = run;
            continue;
        }
        // Up to 9 characters below U+0080 and then a ';'.
        const char16_t* name = chars + i + 1;
        std::int32_t n = 0;
        bool terminated = false;
        for (std::int32_t j = i + 1; j < count; ++j) {
            const char16_t c = chars[j];
            if (c == u';') {
                terminated = true;
                break;
            }
            if (c >= 0x80 || n == 9)
                break;
            ++n;
        }
        std::int32_t value = 0;
        if (terminated) {
            if (n >= 1 && name[0] == u'#') {
                if (n >= 2 && FoldAscii(name[1]) == u'x')
                    value = ToLong(name + 2, n - 2, 16);
                else
                    value = ToLong(name + 1, n - 1, 10);
            } else {
                value = LookupEntity(name, n);
            }
        }
        if (value == 0) {
            out += u'&';
            ++i;
            continue;
        }
        if (value >= 1 && value <= 0xFFFF) {
            out += static_cast<char16_t>(value);
        } else {
            const std::int32_t v = value - 0x10000;
            out += static_cast<char16_t>(0xD800 | ((v >> 10) & 0x3FF));
            out += static_cast<char16_t>(0xDC00 | (value & 0x3FF));
        }
        i += n + 2;
    }
    return out;
}

std::int32_t LookupEntity(const char16_t* name, std::int32_t length) {
    if (length < 1 || length > 9)
        return 0;
    char folded[10];
    unsigned sum = 0;
    bool allLower = true;
    for (std::int32_t i = 0; i < length; ++i) {
        const char16_t c = name[i];
        if (c >= 0x80)
            return 0;
        if (c >= u'A' && c <= u'Z')
            allLower = false;
        folded[i] = static_cast<char>(FoldAscii(c));
        sum += static_cast<unsigned char>(folded[i]);
    }
    std::int32_t first = 0;
    for (const char* entry = EntityTable[sum % kEntityBucketCount]; *entry != 0;) {
        const int entryLength = entry[0] - '0';
        const std::int32_t codePoint =
            (entry[1] - '0') * 1000 + (entry[2] - '0') * 100 + (entry[3] - '0') * 10 + (entry[4] - '0');
        if (entryLength == length && std::memcmp(entry + 5, folded, static_cast<std::size_t>(length)) == 0) {
            // Names that differ only in case share a key; the member with a capital comes first and
            // the all-lower-case member second.
            if (first == 0) {
                first = codePoint;
                if (!allLower)
                    return first;
            } else {
                return codePoint;
            }
        }
        entry += 5 + entryLength;
    }
    return first;
}

} // namespace xml
