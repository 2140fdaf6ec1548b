// The XML document model and navigation with text extraction.
//
// A document is one UTF-16 string plus a table of fixed 32-byte element records that point into it by
// offsets. Names, attributes and text are read from the string when they are needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xml/xml_scanner.h"

namespace xml {

constexpr std::uint32_t ILL_FORMED = 0x800000;

struct ElementRecord {
    static constexpr std::uint32_t kStartTagMask = 0x3FFFFF; // low 22 bits
    static constexpr std::uint32_t kEndTagMax = 0x3FF;       // high 10 bits

    std::int32_t start;
    std::int32_t length;
    std::uint32_t tagLengths;
    std::uint32_t flags;
    std::int32_t parent;
    std::int32_t firstChild;
    std::int32_t nextSibling;
    std::int32_t prevSibling;

    std::int32_t StartTagLength() const { return static_cast<std::int32_t>(tagLengths & kStartTagMask); }
    std::int32_t EndTagLength() const { return static_cast<std::int32_t>(tagLengths >> 22); }
    // A length that does not fit its field is stored as the field's largest value, so that the content
    // computed from the record always stays inside the element.
    void SetTagLengths(std::int32_t startTag, std::int32_t endTag) {
        const std::uint32_t s = startTag < 0 ? 0u : static_cast<std::uint32_t>(startTag);
        const std::uint32_t e = endTag < 0 ? 0u : static_cast<std::uint32_t>(endTag);
        tagLengths = (s > kStartTagMask ? kStartTagMask : s) | ((e > kEndTagMax ? kEndTagMax : e) << 22);
    }
};
static_assert(sizeof(ElementRecord) == 32);
static_assert(offsetof(ElementRecord, start) == 0);
static_assert(offsetof(ElementRecord, length) == 4);
static_assert(offsetof(ElementRecord, tagLengths) == 8);
static_assert(offsetof(ElementRecord, flags) == 12);
static_assert(offsetof(ElementRecord, parent) == 16);
static_assert(offsetof(ElementRecord, firstChild) == 20);
static_assert(offsetof(ElementRecord, nextSibling) == 24);
static_assert(offsetof(ElementRecord, prevSibling) == 28);

// Records addressed by a 32-bit index: high 16 bits the segment, low 16 bits the record in it. Every
// segment but the last holds 65,536 records; the last holds what the capacity requires.
class ElementTable {
public:
    static constexpr std::int32_t kSegmentBits = 16;
    static constexpr std::int32_t kSegmentSize = 1 << kSegmentBits;

    ElementTable() = default;
    ElementTable(const ElementTable&) = delete;
    ElementTable& operator=(const ElementTable&) = delete;

    ElementRecord& operator[](std::int32_t index) {
        return segments_[index >> kSegmentBits][index & (kSegmentSize - 1)];
    }
    const ElementRecord& operator[](std::int32_t index) const {
        return segments_[index >> kSegmentBits][index & (kSegmentSize - 1)];
    }
    std::int32_t Capacity() const { return capacity_; }
    std::int32_t SegmentArrayCapacity() const { return segmentArrayCapacity_; }
    // Grows toward wanted records (0: in use plus half of it), by at most one new segment.
    void Grow(std::int32_t wanted, std::int32_t inUse);

private:
    std::unique_ptr<std::unique_ptr<ElementRecord[]>[]> segments_;
    std::int32_t capacity_ = 0;
    std::int32_t segmentArrayCapacity_ = 0;
};

// An element whose end tag has not been seen yet: its start tag's length and where its name lies in the
// document text (the text outlives the parse, so the name is never copied).
struct OpenElement {
    std::int32_t tagLength = 0;
    std::int32_t nameStart = 0;
    std::int32_t nameLength = 0;
};

// The elements whose end tag has not been seen yet, innermost last; the slot above the top receives
// each new element. Starts with room for 6 and grows to 2 x capacity + 6. A document keeps its stack
// from one parse to the next, so that re-reading a file allocates nothing here.
class OpenElementStack {
public:
    OpenElementStack() : slots_(6) {}
    OpenElement& Slot() { return slots_[top_]; }
    OpenElement& operator[](std::int32_t i) { return slots_[static_cast<std::size_t>(i)]; }
    OpenElement& Top() { return slots_[top_ - 1]; }
    std::int32_t Size() const { return static_cast<std::int32_t>(top_); }
    std::int32_t Capacity() const { return static_cast<std::int32_t>(slots_.size()); }
    void PushSlot() {
        if (++top_ == slots_.size())
            slots_.resize(slots_.size() * 2 + 6);
    }
    void Pop() { --top_; }
    void Clear() { top_ = 0; }

private:
    std::vector<OpenElement> slots_;
    // Not a 32-bit integer like the slots' fields, so that the compiler knows a write to a slot leaves
    // it unchanged and keeps it in a register.
    std::size_t top_ = 0;
};

class XmlDocument {
public:
    XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    std::u16string DocumentText;
    std::u16string Report;
    // The navigation position. NodeType is NODE_ELEMENT when CurrentIndex names an element, else 0.
    std::int32_t ParentIndex = 0;
    std::int32_t CurrentIndex = 0;
    std::int32_t ChildIndex = 0;
    std::int32_t NodeType = 0;
    std::int32_t NodeOffset = 0;
    std::int32_t NodeLength = 0;
    std::int32_t NextFreeIndex = 0;
    std::uint32_t EncodingFlags = 0;
    ElementTable Elements;

    bool ParseDocument();

    bool NextElement(std::u16string_view name);
    bool NextChildElement(std::u16string_view name);
    bool EnterElement();
    std::u16string ChildElementText() const { return ElementText(ChildIndex); }
    std::u16string ElementText(std::int32_t index) const;

    // Records 1 .. ElementCount() are the elements in the order of their start tags.
    std::int32_t ElementCount() const { return NextFreeIndex > 0 ? NextFreeIndex - 1 : 0; }
    const ElementRecord& Record(std::int32_t index) const { return Elements[index]; }
    // The element's name as a search sees it.
    std::u16string_view ElementName(std::int32_t index) const;

private:
    std::int32_t ParseElements(std::u16string& report);
    void LinkLastChildren(std::int32_t current, std::int32_t last);
    void CloseUnended(std::int32_t keep, std::int32_t& current);
    std::u16string_view OpenName(std::int32_t at) {
        const OpenElement& open = open_[at];
        return {DocumentText.data() + open.nameStart, static_cast<std::size_t>(open.nameLength)};
    }
    std::int32_t FindSibling(std::int32_t parent, std::int32_t after, std::u16string_view name) const;
    void ClearPosition();
    TextCursor Cursor() const;

    OpenElementStack open_;
};

// The run of characters with entity and character references replaced (never longer than the input).
std::u16string DecodeEntities(const char16_t* chars, std::int32_t count);
inline std::u16string DecodeEntities(std::u16string_view chars) {
    return DecodeEntities(chars.data(), static_cast<std::int32_t>(chars.size()));
}

// EntityTable: 130 buckets of packed entries "<length digit><4-digit code point><lower-case name>".
constexpr int kEntityBucketCount = 130;
extern const char* const EntityTable[kEntityBucketCount];
// The code point of a named reference (name as written, ASCII), or 0 when the table has no such name.
// A written form that equals a standard name exactly yields that name's code point; any other form
// yields the first entry that matches after folding A to Z.
std::int32_t LookupEntity(const char16_t* name, std::int32_t length);

} // namespace xml
