// The node scanner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml/xml_scanner.h"

namespace {

using namespace xml;

// One ScanNode result copied out of the ScannedNode, which ScanAll reuses for the next call. For
// an error node, name carries the message text.
struct Node {
    NodeKind kind;
    std::int32_t start;
    std::int32_t length;
    std::u16string name;
    bool empty;
};

// Scans from a fresh cursor until NODE_END and leaves that end marker out, so an empty text gives
// an empty list and the list size is the number of real nodes.
std::vector<Node> ScanAll(std::u16string_view text) {
    TextCursor cursor(text);
    std::vector<Node> nodes;
    ScannedNode node;
    // The bound keeps a scanner that stops advancing from hanging the test run; no text passed
    // here comes near 10000 nodes.
    for (int guard = 0; guard < 10000; ++guard) {
        const NodeKind kind = ScanNode(cursor, node);
        if (kind == NODE_END)
            break;
        nodes.push_back({kind, node.start, node.length, node.name, node.IsEmptyElement()});
    }
    return nodes;
}

// Returns the first node and drops the rest. EXPECT_FALSE lets the function run on after a
// failure, so the NODE_END placeholder keeps nodes[0] from being read on an empty list.
Node One(std::u16string_view text) {
    const std::vector<Node> nodes = ScanAll(text);
    EXPECT_FALSE(nodes.empty());
    return nodes.empty() ? Node{NODE_END, 0, 0, u"", false} : nodes[0];
}

TEST(XmlScanner, EmptyText_IsEnd_AndCursorStays) {
    TextCursor cursor(u"");
    ScannedNode node;
    EXPECT_EQ(ScanNode(cursor, node), NODE_END);
    EXPECT_EQ(node.length, 0);
    EXPECT_EQ(cursor.next, 0);
}

// The nodes lie end to end: 0 + 9 is the start of the text, 9 + 2 the start of the end tag, and 11
// + 4 = 15 is the whole input.
TEST(XmlScanner, ElementTextAndEndTag) {
    const auto nodes = ScanAll(u"<a x='1'>hi</a>");
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].kind, NODE_ELEMENT);
    EXPECT_EQ(nodes[0].name, u"a");
    EXPECT_EQ(nodes[0].length, 9);
    EXPECT_EQ(nodes[1].kind, NODE_TEXT);
    EXPECT_EQ(nodes[1].start, 9);
    EXPECT_EQ(nodes[1].length, 2);
    EXPECT_EQ(nodes[2].kind, NODE_END_TAG);
    EXPECT_EQ(nodes[2].start, 11);
    EXPECT_EQ(nodes[2].length, 4);
}

// The name is read from the cursor here, not from the node. The blank before '>' belongs to the
// tag but not to the name, so the scan stops at 7 while the name stays "abc".
TEST(XmlScanner, EndTagName_IsLeftInCursor) {
    TextCursor cursor(u"</abc >");
    ScannedNode node;
    EXPECT_EQ(ScanNode(cursor, node), NODE_END_TAG);
    EXPECT_EQ(cursor.Name(), u"abc");
    EXPECT_EQ(cursor.next, 7);
}

TEST(XmlScanner, WhitespaceNode_AndWhitespaceTurningIntoText) {
    auto nodes = ScanAll(u" \t\r\n<a/>");
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].kind, NODE_WHITESPACE);
    EXPECT_EQ(nodes[0].length, 4);
    // The blanks already passed join the text node once the 'x' appears: two blanks, 'x' and one
    // blank make 4.
    nodes = ScanAll(u"  x <a/>");
    EXPECT_EQ(nodes[0].kind, NODE_TEXT);
    EXPECT_EQ(nodes[0].length, 4);
    // The end of the input closes a whitespace node just as a '<' does.
    nodes = ScanAll(u" ");
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].kind, NODE_WHITESPACE);
}

// The '>' belongs to the text node it closes, so one run of character data can arrive as several
// text nodes in a row, here 3 units from offset 3 and then 2 more.
TEST(XmlScanner, TextNodeEndsAfterGreaterThan) {
    const auto nodes = ScanAll(u"<a>x > y</a>");
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[1].kind, NODE_TEXT);
    EXPECT_EQ(nodes[1].start, 3);
    EXPECT_EQ(nodes[1].length, 3); // "x >"
    EXPECT_EQ(nodes[2].kind, NODE_TEXT);
    EXPECT_EQ(nodes[2].length, 2); // " y"
    EXPECT_EQ(nodes[3].kind, NODE_END_TAG);
}

TEST(XmlScanner, Kinds_OfMarkupConstructs) {
    EXPECT_EQ(One(u"<?xml version='1.0'?>").kind, NODE_PI);
    // The name of a processing instruction is its target alone, without what follows the blank.
    EXPECT_EQ(One(u"<?xml version='1.0'?>").name, u"xml");
    EXPECT_EQ(One(u"<!-- c -->").kind, NODE_COMMENT);
    EXPECT_EQ(One(u"<![CDATA[<x>]]>").kind, NODE_CDATA);
    // The '>' of "<x>" does not close the section; 9 units of opening, 3 of content and 3 of "]]>"
    // make 15.
    EXPECT_EQ(One(u"<![CDATA[<x>]]>").length, 15);
    EXPECT_EQ(One(u"<![Cxyz[a]]>").kind, NODE_CDATA); // only '<', '!', '[' and 'C' are looked at
    EXPECT_EQ(One(u"<!DOCTYPE a>").kind, NODE_DOCTYPE);
    // A 'D' after "<!" is enough to choose this kind; the rest of the word is not compared.
    EXPECT_EQ(One(u"<!Dx>").kind, NODE_DOCTYPE);
    // A declaration standing outside a DOCTYPE is reported under the same kind as the DOCTYPE
    // itself.
    EXPECT_EQ(One(u"<!ELEMENT a (#PCDATA)>").kind, NODE_DOCTYPE);
    EXPECT_EQ(One(u"<!ATTLIST a b CDATA '>'>").length, 24); // quotes of a declaration are followed
    EXPECT_EQ(One(u"<!NOTATION n SYSTEM \"x>\">").length, 25);
    EXPECT_EQ(One(u"<_a/>").kind, NODE_ELEMENT);
    EXPECT_EQ(One(u"<:a/>").kind, NODE_ELEMENT);
    // '{' passes as the first character of a tag name, unlike the digit, blank and dot that the
    // message test below uses.
    EXPECT_EQ(One(u"<{/>").kind, NODE_ELEMENT);
    EXPECT_EQ(One(u"<\u00E9t\u00E9/>").name, u"\u00E9t\u00E9");
}

// The two dashes of "<!-->" serve as the end of "<!--" and the start of "-->" at once. Its '>' is
// at offset 4, which is greater than the 3 characters of "-->".
TEST(XmlScanner, CommentAndPi_MayOverlapTheirOpening) {
    const Node comment = One(u"<!-->");
    EXPECT_EQ(comment.kind, NODE_COMMENT);
    EXPECT_EQ(comment.length, 5);
    // The offset of the '>' must be greater than the sequence's length: not at the very start...
    EXPECT_EQ(One(u"<?>").kind, NODE_ERROR);
    // ...but after one character it is.
    const auto nodes = ScanAll(u" <?>");
    // The closing "?>" has 2 characters. In "<?>" the '>' is at offset 2, which is not greater;
    // the blank in front moves it to 3, and the same three characters become a processing
    // instruction.
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[1].kind, NODE_PI);
    EXPECT_EQ(nodes[1].length, 3);
    // A comment's '>' that does not complete "-->" is ordinary.
    EXPECT_EQ(One(u"<!-- a > b -->").length, 14);
}

// The flag is set by a '/' directly before the closing '>' when that '/' is not taken as part of
// an attribute.
TEST(XmlScanner, EmptyElementFlag) {
    EXPECT_TRUE(One(u"<a/>").empty);
    EXPECT_TRUE(One(u"<a />").empty);
    EXPECT_TRUE(One(u"<a b='1'/>").empty);
    EXPECT_TRUE(One(u"<a b=\">\"/>").empty);
    const Node quoted = One(u"<a b=\">\"/>");
    EXPECT_EQ(quoted.kind, NODE_ELEMENT);
    EXPECT_EQ(quoted.length, 10);
    EXPECT_FALSE(One(u"<a b=1/>").empty); // the unquoted value hides the '/'
    // An attribute name without '=' leaves the flag off too, although the '/' stands directly
    // before the '>'.
    EXPECT_FALSE(One(u"<a b/>").empty);
    EXPECT_FALSE(One(u"<a>").empty);
    EXPECT_EQ(One(u"<a b=1/>").kind, NODE_ELEMENT);
}

// The single quotes and the '>' inside the double-quoted value are plain content, and blanks
// around '=' do not stop the next quote from opening a value. Ending at the first '>' would give 9
// instead of 22.
TEST(XmlScanner, QuotedValues_OnlyTheSameQuoteCloses) {
    EXPECT_EQ(One(u"<a b=\"x'>'\" c = 'y\">'>").length, 22);
    // After "==" the value is unquoted, so its '>' ends the tag.
    EXPECT_EQ(One(u"<a b==\"x>\">").length, 9);
}

// The message is returned in the node's name. Its offset is that of the '<' counted from the start
// of the text, so two characters in front turn 0 into 2.
TEST(XmlScanner, Message_TagNameCharacter) {
    const auto nodes = ScanAll(u"<1>");
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].kind, NODE_ERROR);
    EXPECT_EQ(nodes[0].name, u"Incorrect tag name character at offset 0");
    EXPECT_EQ(nodes[0].length, 3);
    EXPECT_EQ(One(u"< a>").name, u"Incorrect tag name character at offset 0");
    EXPECT_EQ(ScanAll(u"ab<.x>")[1].name, u"Incorrect tag name character at offset 2");
}

// An error node stops before the next '<', so "<1 " takes 3 units and the well-formed element
// after it is still found.
TEST(XmlScanner, ErrorNode_EndsBeforeLessThan) {
    const auto nodes = ScanAll(u"<1 <a/>");
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].kind, NODE_ERROR);
    EXPECT_EQ(nodes[0].length, 3);
    EXPECT_EQ(nodes[1].kind, NODE_ELEMENT);
}

// An unknown letter after "<!" gives an error node that still runs through its '>', 4 units here.
TEST(XmlScanner, Message_BangTag) {
    EXPECT_EQ(One(u"<!x>").name, u"Incorrect ! tag at offset 0");
    EXPECT_EQ(One(u"<!x>").length, 4);
}

// One dash after "<!" is not enough to open a comment.
TEST(XmlScanner, Message_CommentTag) {
    EXPECT_EQ(One(u"<!-x>").name, u"Incorrect comment tag at offset 0");
}

TEST(XmlScanner, Message_BracketTag) {
    EXPECT_EQ(One(u"<![x>").name, u"Incorrect tag at offset 0");
}

// When the input runs out, the message names the construct recognised so far. A '>' inside an open
// quote, or one that completes "]>" or "->" where "]]>" or "-->" is needed, does not count as the
// end.
TEST(XmlScanner, Messages_Unterminated_ForEveryKind) {
    EXPECT_EQ(One(u"<!DOCTYPE a").name, u"Doctype at offset 0 unterminated");
    EXPECT_EQ(One(u"<!ENTITY a").name, u"Doctype at offset 0 unterminated");
    EXPECT_EQ(One(u"<abc").name, u"Element tag at offset 0 unterminated");
    EXPECT_EQ(One(u"<a b='>").name, u"Element tag at offset 0 unterminated");
    EXPECT_EQ(One(u"</abc").name, u"Element end tag at offset 0 unterminated");
    EXPECT_EQ(One(u"<![CDATA[x]>").name, u"CDATA Section at offset 0 unterminated");
    EXPECT_EQ(One(u"<?pi x").name, u"Processing instruction at offset 0 unterminated");
    EXPECT_EQ(One(u"<!-- x ->").name, u"Comment at offset 0 unterminated");
    // These inputs stop before a kind is settled, or were already wrong, so the message says just
    // "tag".
    for (const char16_t* cut : {u"<", u"<!", u"<!-", u"<![", u"<1", u"<!x"}) {
        const Node node = One(cut);
        EXPECT_EQ(node.kind, NODE_ERROR);
        EXPECT_EQ(node.name, u"tag at offset 0 unterminated");
    }
}

// The "1" would give a tag name message, but running out of input replaces it. The quote opened
// after "a=" hides the '>', so the node takes all 7 units from offset 2.
TEST(XmlScanner, Unterminated_ReplacesEarlierMessage_AndRunsToTheEnd) {
    const auto nodes = ScanAll(u"xy<1 a='>");
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[1].name, u"tag at offset 2 unterminated");
    EXPECT_EQ(nodes[1].length, 7);
}

// Inside a comment the '>' of "</a>" ends nothing, so the error node reaches from offset 3 to the
// end of the 14 units.
TEST(XmlScanner, CommentSwallowsEndTag) {
    const auto nodes = ScanAll(u"<a><!-- x </a>");
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[1].kind, NODE_ERROR);
    EXPECT_EQ(nodes[1].name, u"Comment at offset 3 unterminated");
    EXPECT_EQ(nodes[1].start, 3);
    EXPECT_EQ(nodes[1].length, 11);
}

// The '>' of the nested declaration, comment and processing instruction must not close the
// DOCTYPE. The text ends in the 4 units of "<a/>", so everything before them is one node.
TEST(XmlScanner, Doctype_WithInternalSubset_IsOneNode) {
    const std::u16string text = u"<!DOCTYPE a [<!ELEMENT a (#PCDATA)><!-- > --><?p x?>]><a/>";
    const auto nodes = ScanAll(text);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].kind, NODE_DOCTYPE);
    EXPECT_EQ(nodes[0].length, static_cast<std::int32_t>(text.size()) - 4);
    EXPECT_EQ(nodes[1].kind, NODE_ELEMENT);
}

TEST(XmlScanner, Doctype_NestedError_UsesOffsetOfLatestNestedEnd) {
    // '[' after "<!" is not special inside a DOCTYPE.
    auto nodes = ScanAll(u"<!DOCTYPE a [<![x>]>");
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].kind, NODE_ERROR);
    EXPECT_EQ(nodes[0].name, u"Incorrect ! tag at offset 0");
    EXPECT_EQ(nodes[0].length, 20);
    // The ENTITY declaration starts at 13 and has 15 units, so its '>' is at 27, the offset
    // reported for the wrong tag after it. In the first text no nested construct had ended, which
    // gives 0.
    nodes = ScanAll(u"<!DOCTYPE a [<!ENTITY b 'c'><!Dx>]>");
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].name, u"Incorrect ! tag at offset 27");
}

// This character is a surrogate pair in UTF-16, so the element starts at 2 although one character
// precedes it.
TEST(XmlScanner, OffsetsCountUtf16Units) {
    const auto nodes = ScanAll(u"\U0001F600<a/>");
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[1].start, 2);
}

// The scan obeys the cursor's fields and not the string: from next 3 to length 5 there are the two
// units "xy", and the next call reports the end although more text follows.
TEST(XmlScanner, CursorLength_LimitsTheScan) {
    const std::u16string text = u"<a>xyz</a>";
    TextCursor cursor(text);
    cursor.length = 5;
    cursor.next = 3;
    ScannedNode node;
    EXPECT_EQ(ScanNode(cursor, node), NODE_TEXT);
    EXPECT_EQ(node.length, 2);
    EXPECT_EQ(ScanNode(cursor, node), NODE_END);
}

TEST(XmlScanner, NextName_TakesNamesAndSingleTerminators) {
    TextCursor cursor(u"  abc=d/e 'f;\t");
    std::vector<std::u16string> names;
    while (NextName(cursor))
        names.emplace_back(cursor.Name());
    // Blanks separate names and are dropped, while each other terminator comes back as a name of
    // one character.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"abc", u"=", u"d", u"/", u"e", u"'", u"f", u";"}));
    // The failed last call has passed the tab, so nameStart is the text length 14 and nameEnd is
    // one before it, which reads as an empty name.
    EXPECT_EQ(cursor.nameStart, 14);
    EXPECT_EQ(cursor.nameEnd, 13);
    EXPECT_EQ(cursor.NameLength(), 0);
}

// The wanted name may be longer than the one in the cursor if it goes on with '/', a blank, '=' or
// '['. A further letter, a shorter name or another letter case does not match.
TEST(XmlScanner, NameMatches_WantedNameMayContinueWithSeparators) {
    TextCursor cursor(u"NAME");
    ASSERT_TRUE(NextName(cursor));
    EXPECT_TRUE(NameMatches(cursor, u"NAME"));
    EXPECT_TRUE(NameMatches(cursor, u"NAME/X"));
    EXPECT_TRUE(NameMatches(cursor, u"NAME X"));
    EXPECT_TRUE(NameMatches(cursor, u"NAME=1"));
    EXPECT_TRUE(NameMatches(cursor, u"NAME[1]"));
    EXPECT_FALSE(NameMatches(cursor, u"NAMES"));
    EXPECT_FALSE(NameMatches(cursor, u"NAM"));
    EXPECT_FALSE(NameMatches(cursor, u"name"));
}

// With NAME_IGNORE_CASE the letters up to the first character outside ASCII are folded, and those
// after it must match exactly.
TEST(XmlScanner, NameMatches_IgnoreCase_StopsFoldingAfterNonAscii) {
    TextCursor cursor(u"Ab\u00E9Cd", NAME_IGNORE_CASE);
    ASSERT_TRUE(NextName(cursor));
    EXPECT_TRUE(NameMatches(cursor, u"Ab\u00E9Cd"));
    EXPECT_FALSE(NameMatches(cursor, u"aB\u00E9cd")); // after U+00E9, exact
    EXPECT_TRUE(NameMatches(cursor, u"aB\u00E9Cd"));
    TextCursor plain(u"Meta", NAME_IGNORE_CASE);
    ASSERT_TRUE(NextName(plain));
    EXPECT_TRUE(NameMatches(plain, u"META"));
    EXPECT_FALSE(NameMatches(plain, u"METAL"));
}

// Every node before NODE_END must move the cursor forward and stay inside the text, even for
// broken markup; a caller's loop relies on this to finish.
TEST(XmlScanner, MalformedInputs_NeverHang_AndAlwaysAdvance) {
    const char16_t* inputs[] = {u"<",
                                u"<<<<",
                                u"<!",
                                u"<!-",
                                u"<![",
                                u"<!D<",
                                u"<!DOCTYPE<!-",
                                u"<a b=\"",
                                u"<a b='x' c=",
                                u"</",
                                u"<?",
                                u"<!DOCTYPE [<<<>>>",
                                u">>><<<",
                                u"&&&;;",
                                u"<!DOCTYPE a [<1 <2 <!x]>",
                                u"<a/ / / >"};
    for (const char16_t* input : inputs) {
        const std::u16string text = input;
        TextCursor cursor(text);
        ScannedNode node;
        std::int32_t covered = 0;
        // Each node takes at least one unit and the inputs are far shorter than 100 units, so a
        // correct scan reaches NODE_END within the bound.
        for (int guard = 0; guard < 100; ++guard) {
            const std::int32_t before = cursor.next;
            if (ScanNode(cursor, node) == NODE_END)
                break;
            EXPECT_GT(cursor.next, before);
            EXPECT_LE(cursor.next, static_cast<std::int32_t>(text.size()));
            covered += node.length;
        }
        // The lengths add up to the text size, so no unit is skipped or counted twice.
        EXPECT_EQ(covered, static_cast<std::int32_t>(text.size()));
    }
}

} // namespace
