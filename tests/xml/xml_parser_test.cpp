// The parser and the element table.
#include <gtest/gtest.h>

#include <string>

#include "xml/xml_document.h"

namespace {

using namespace xml;

// The report is copied out so that a result stays readable after the same document parses another
// text.
struct Parsed {
    bool wellFormed;
    std::u16string report;
};

// As after a load: the report holds the load's report (here none).
Parsed Parse(XmlDocument& document, std::u16string text) {
    document.DocumentText = std::move(text);
    document.Report.clear();
    const bool wellFormed = document.ParseDocument();
    return {wellFormed, document.Report};
}

// The empty state and its message exist before any parse, and parsing without a text does not
// succeed either.
TEST(XmlParser, NewDocument_IsEmptyDocument) {
    XmlDocument document;
    EXPECT_EQ(document.Report, u"Empty document");
    EXPECT_EQ(document.ElementCount(), 0);
    EXPECT_EQ(document.EncodingFlags, 0u);
    EXPECT_FALSE(document.ParseDocument());
}

// The records are r 1, a 2, b 3, c 4 and d 5. The text has 3 + 8 + 4 + 11 + 4 = 30 characters, and
// the root covers all of it.
TEST(XmlParser, WellFormed_BuildsRecordsInStartTagOrder) {
    XmlDocument document;
    const Parsed parsed = Parse(document, u"<r><a>x</a><b/><c><d/></c></r>");
    EXPECT_TRUE(parsed.wellFormed);
    EXPECT_EQ(parsed.report, u"");
    ASSERT_EQ(document.ElementCount(), 5);
    const ElementRecord& root = document.Record(1);
    EXPECT_EQ(root.start, 0);
    EXPECT_EQ(root.length, 30);
    EXPECT_EQ(root.StartTagLength(), 3);
    EXPECT_EQ(root.EndTagLength(), 4);
    EXPECT_EQ(root.parent, 0);
    EXPECT_EQ(root.firstChild, 2);
    EXPECT_EQ(root.prevSibling, 1); // the only child of the document: itself
    EXPECT_EQ(document.Record(0).firstChild, 1);
    EXPECT_EQ(document.Record(0).length, 30);
    EXPECT_EQ(document.Record(0).flags, 0u);
    // a, b, c are siblings; the first child's previous sibling is the last child.
    EXPECT_EQ(document.Record(2).nextSibling, 3);
    EXPECT_EQ(document.Record(3).nextSibling, 4);
    EXPECT_EQ(document.Record(4).nextSibling, 0);
    EXPECT_EQ(document.Record(2).prevSibling, 4);
    EXPECT_EQ(document.Record(3).prevSibling, 2);
    EXPECT_EQ(document.Record(4).prevSibling, 3);
    // b is empty: its length is the start tag's, with no end tag.
    EXPECT_EQ(document.Record(3).length, 4);
    EXPECT_EQ(document.Record(3).StartTagLength(), 4);
    EXPECT_EQ(document.Record(3).EndTagLength(), 0);
    EXPECT_EQ(document.Record(5).parent, 4);
    EXPECT_EQ(document.ElementName(4), u"c");
}

TEST(XmlParser, EmptyText) {
    XmlDocument document;
    const Parsed parsed = Parse(document, u"");
    EXPECT_FALSE(parsed.wellFormed);
    EXPECT_EQ(parsed.report, u"Empty document");
    EXPECT_EQ(document.ElementCount(), 0);
}

// Plain text is no error to the scan. The message comes from the check for a root afterwards.
TEST(XmlParser, NoRootElement) {
    XmlDocument document;
    const Parsed parsed = Parse(document, u"hello");
    EXPECT_FALSE(parsed.wellFormed);
    EXPECT_EQ(parsed.report, u"No root element");
}

// The second element is still recorded and linked, so the table stays complete although the text
// is rejected.
TEST(XmlParser, RootElementHasSibling) {
    XmlDocument document;
    const Parsed parsed = Parse(document, u"<a/><b/>");
    EXPECT_FALSE(parsed.wellFormed);
    EXPECT_EQ(parsed.report, u"Root element has sibling");
    EXPECT_EQ(document.ElementCount(), 2);
    EXPECT_EQ(document.Record(1).nextSibling, 2);
}

// The end tag starts at 6, and this message counts from the character after '<', hence 7. The root
// still gets its full 10 characters, while b keeps only its start tag.
TEST(XmlParser, Mismatch_ClosesInnerAsUnended) {
    XmlDocument document;
    const Parsed parsed = Parse(document, u"<a><b></a>");
    EXPECT_FALSE(parsed.wellFormed);
    EXPECT_EQ(parsed.report, u"End tag 'a' at offset 7 does not match start tag 'b' at offset 3");
    EXPECT_EQ(document.Record(1).length, 10);
    EXPECT_EQ(document.Record(2).length, 3);
    EXPECT_EQ(document.Record(2).EndTagLength(), 0);
    EXPECT_TRUE(document.Record(0).flags & ILL_FORMED);
}

// The stray tag closes nothing and stays inside a's range: 3 + 4 + 4 = 11. Its offset is that of
// the '<' itself.
TEST(XmlParser, StrayEndTag) {
    XmlDocument document;
    const Parsed parsed = Parse(document, u"<a></b></a>");
    EXPECT_FALSE(parsed.wellFormed);
    EXPECT_EQ(parsed.report, u"No start tag for end tag 'b' at offset 3");
    EXPECT_EQ(document.Record(1).length, 11);
    EXPECT_EQ(document.Record(1).EndTagLength(), 4);
}

// The empty element was complete at once, so nothing is open when the end tag at 4 arrives.
TEST(XmlParser, StrayEndTag_WithNothingOpen) {
    XmlDocument document;
    EXPECT_EQ(Parse(document, u"<a/></a>").report, u"No start tag for end tag 'a' at offset 4");
}

// Closing b changes little, as it has no children. Closing a then moves b out to the document's
// level, so the root gains a sibling and that message replaces the one about the missing end tag.
TEST(XmlParser, NotEnded_ChildrenBecomeFollowingSiblings) {
    XmlDocument document;
    const Parsed parsed = Parse(document, u"<a><b>");
    EXPECT_FALSE(parsed.wellFormed);
    EXPECT_EQ(parsed.report, u"Root element has sibling");
    EXPECT_EQ(document.Record(1).firstChild, 0);
    EXPECT_EQ(document.Record(1).nextSibling, 2);
    EXPECT_EQ(document.Record(2).parent, 0);
    EXPECT_EQ(document.Record(1).prevSibling, 2);
    EXPECT_EQ(document.Record(2).prevSibling, 1);
}

TEST(XmlParser, NotEnded_Message) {
    XmlDocument document;
    EXPECT_EQ(Parse(document, u"<r><a><b/>").report, u"Root element has sibling");
    // The not-ended message itself, when a later check does not replace it.
    EXPECT_EQ(Parse(document, u"<a b=1/>").report, u"Element 'a' at offset 0 not ended");
    EXPECT_EQ(Parse(document, u"<a>x").report, u"Element 'a' at offset 0 not ended");
}

// Closing c moves d behind it, and closing b then moves c and d behind b. The empty element d was
// never open, so the message names c as the innermost start tag; the end tag begins at 13 and is
// reported as 14.
TEST(XmlParser, DeepUnendedRun_FlattensInOrder) {
    XmlDocument document;
    Parse(document, u"<a><b><c><d/></a>");
    // b, c, d all become children of a, in document order.
    EXPECT_EQ(document.Record(1).firstChild, 2);
    EXPECT_EQ(document.Record(2).nextSibling, 3);
    EXPECT_EQ(document.Record(3).nextSibling, 4);
    EXPECT_EQ(document.Record(4).nextSibling, 0);
    for (int i = 2; i <= 4; ++i) {
        EXPECT_EQ(document.Record(i).parent, 1) << i;
        EXPECT_EQ(document.Record(i).firstChild, 0) << i;
    }
    EXPECT_EQ(document.Record(2).prevSibling, 4);
    EXPECT_EQ(document.Report, u"End tag 'a' at offset 14 does not match start tag 'c' at offset 6");
}

// Text, comments, declarations and document types make no record, so they cannot count as siblings
// of the root.
TEST(XmlParser, TrailingTextIsIgnored) {
    XmlDocument document;
    EXPECT_TRUE(Parse(document, u"<a>x</a>y").wellFormed);
    EXPECT_TRUE(Parse(document, u"<?xml version='1.0'?><!-- c --><!DOCTYPE a><a/><!-- d -->").wellFormed);
}

// The scan's error is replaced when there is no root at all, but kept once one exists. In the last
// text the open comment swallows the end tag too, so a is also unended, yet the earlier finding
// stays.
TEST(XmlParser, ScannerErrorRecordedFirst) {
    XmlDocument document;
    EXPECT_EQ(Parse(document, u"<1>").report, u"No root element");
    EXPECT_EQ(Parse(document, u"<a><1></a>").report, u"Incorrect tag name character at offset 3");
    const Parsed comment = Parse(document, u"<a><!-- x </a>");
    EXPECT_FALSE(comment.wellFormed);
    EXPECT_EQ(comment.report, u"Comment at offset 3 unterminated");
}

// A '>' outside a tag is ordinary text and must not create a child.
TEST(XmlParser, GreaterThanInText) {
    XmlDocument document;
    EXPECT_TRUE(Parse(document, u"<a>x > y</a>").wellFormed);
    EXPECT_EQ(document.Record(1).firstChild, 0);
}

// The character before the tag is a surrogate pair and takes two units, so the element starts at
// 2.
TEST(XmlParser, OffsetsCountUtf16Units) {
    XmlDocument document;
    Parse(document, u"\U0001F600<a/>");
    EXPECT_EQ(document.Record(1).start, 2);
}

// A finding is added after a space, which is why two spaces follow a load report that already ends
// in one. Without a finding the load report is left exactly as it was.
TEST(XmlParser, ReportJoinsLoadReportAndParseReport) {
    XmlDocument document;
    document.Report = u"UTF-8 length 3 ";
    document.DocumentText = u"abc";
    document.ParseDocument();
    EXPECT_EQ(document.Report, u"UTF-8 length 3  No root element");
    document.Report = u"ANSI ";
    document.DocumentText = u"<a/>";
    document.ParseDocument();
    EXPECT_EQ(document.Report, u"ANSI ");
}

// The position is an index into the table, so an old one, here 3 for c, would point past the
// single record of the new text.
TEST(XmlParser, Reparse_NumbersFromOneAgain_AndClearsPosition) {
    XmlDocument document;
    Parse(document, u"<a><b/><c/></a>");
    ASSERT_TRUE(document.NextChildElement(u"c"));
    EXPECT_EQ(Parse(document, u"<x/>").wellFormed, true);
    EXPECT_EQ(document.ElementCount(), 1);
    EXPECT_EQ(document.CurrentIndex, 0);
    EXPECT_EQ(document.ChildIndex, 0);
    EXPECT_EQ(document.ElementName(1), u"x");
}

// With no flags set case counts, so </A> is stray and the later </a> ends the element.
TEST(XmlParser, ElementNamesMatchCaseSensitively) {
    XmlDocument document;
    EXPECT_EQ(Parse(document, u"<a></A></a>").report, u"No start tag for end tag 'A' at offset 3");
}

// The table grows in steps, so a caller that asks for much more than one segment may have to ask
// again. Records already written must keep their values through each step.
TEST(XmlElementTable, GrowsBySegments_AndKeepsRecords) {
    ElementTable table;
    table.Grow(10, 1);
    EXPECT_EQ(table.Capacity(), 10);
    EXPECT_EQ(table.SegmentArrayCapacity(), 4);
    for (int i = 0; i < 10; ++i)
        table[i].start = i;
    // With no size asked for, the ten records in use lead to room for half as many again, 15.
    table.Grow(0, 10);
    EXPECT_EQ(table.Capacity(), 15);
    // Never more than one new segment at a time.
    table.Grow(300000, 15);
    EXPECT_EQ(table.Capacity(), 2 * ElementTable::kSegmentSize);
    table[ElementTable::kSegmentSize + 5].start = 77;
    table.Grow(5 * ElementTable::kSegmentSize, 0);
    EXPECT_EQ(table.Capacity(), 3 * ElementTable::kSegmentSize);
    table.Grow(5 * ElementTable::kSegmentSize, 0);
    table.Grow(5 * ElementTable::kSegmentSize, 0);
    // Each request for five segments adds one, so capacity goes from three through four to five.
    EXPECT_EQ(table.Capacity(), 5 * ElementTable::kSegmentSize);
    // Five segments do not fit the four slots of the segment array, which grows to twice its size
    // plus four, 12.
    EXPECT_EQ(table.SegmentArrayCapacity(), 2 * 4 + 4);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(table[i].start, i);
    EXPECT_EQ(table[ElementTable::kSegmentSize + 5].start, 77);
}

// The root is record 1 and the children are 2 to 70001. The last one starts after the 3 characters
// of <r> and 69999 children of 4 characters each. The first child's prevSibling must reach it
// across the whole table.
TEST(XmlElementTable, LargeDocument_AcrossSegments) {
    std::u16string text = u"<r>";
    const int count = 70000;
    for (int i = 0; i < count; ++i)
        text += u"<e/>";
    text += u"</r>";
    XmlDocument document;
    document.DocumentText = text;
    ASSERT_TRUE(document.ParseDocument());
    EXPECT_EQ(document.ElementCount(), count + 1);
    EXPECT_EQ(document.Record(count + 1).start, 3 + 4 * (count - 1));
    EXPECT_EQ(document.Record(count + 1).parent, 1);
    EXPECT_EQ(document.Record(2).prevSibling, count + 1);
}

// Rewriting the parent of every moved element at each level would take about 200000 * 200000 / 2,
// or 20 billion, steps here. There is no time limit in the test, so a slow close shows only as a
// very long run. All elements end up at the document's level.
TEST(XmlParser, DeepUnclosedNesting_IsFast) {
    std::u16string text;
    for (int i = 0; i < 200000; ++i)
        text += u"<a>";
    XmlDocument document;
    document.DocumentText = text;
    document.Report.clear();
    EXPECT_FALSE(document.ParseDocument());
    EXPECT_EQ(document.ElementCount(), 200000);
    EXPECT_EQ(document.Record(200000).parent, 0);
    EXPECT_EQ(document.Report, u"Root element has sibling");
}

// Six pushes just fill the first slots, yet the capacity is already 18, so room is made before a
// seventh push needs it.
TEST(XmlOpenElementStack, StartsWithSixAndGrows) {
    OpenElementStack stack;
    EXPECT_EQ(stack.Capacity(), 6);
    for (int i = 0; i < 6; ++i)
        stack.PushSlot();
    EXPECT_EQ(stack.Capacity(), 18);
}

} // namespace
