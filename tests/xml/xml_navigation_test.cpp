// Navigation, text extraction and references.
#include <gtest/gtest.h>

#include <string>

#include "xml/xml_document.h"

namespace {

using namespace xml;

// A new document already reports "Empty document", and ParseDocument keeps whatever the report
// holds in front of its own finding. The report is therefore cleared first, so that a test sees
// only what this parse found.
void Load(XmlDocument& document, std::u16string text) {
    document.DocumentText = std::move(text);
    document.Report.clear();
    document.ParseDocument();
}

// Index 1 is the root, because records are numbered in start tag order and record 0 stands for the
// document itself.
std::u16string TextOf(std::u16string text, std::int32_t index = 1) {
    XmlDocument document;
    Load(document, std::move(text));
    return document.ElementText(index);
}

// Records are 1 for the root, 2 for X and 3 for the inner MAIN. With no current element yet, the
// first search makes the root current and looks among its children, so the match is 3 although the
// root has the same name.
TEST(XmlNavigation, NewPosition_FirstMakesRootCurrent_RootNameNeverCompared) {
    XmlDocument document;
    Load(document, u"<MAIN><X/><MAIN>in</MAIN></MAIN>");
    ASSERT_TRUE(document.NextChildElement(u"MAIN"));
    EXPECT_EQ(document.CurrentIndex, 1);
    EXPECT_EQ(document.ChildIndex, 3);
    EXPECT_EQ(document.ParentIndex, 0);
    EXPECT_EQ(document.NodeType, NODE_ELEMENT);
    EXPECT_EQ(document.ChildElementText(), u"in");
}

// Each search starts after the current child: k is record 2, o is 3 and the second k is 4. The
// failed third search must leave ChildIndex at 4, so that a caller can still read the last match.
TEST(XmlNavigation, SameNameSiblings_FoundInTurn_ThirdFailsAndKeepsSecond) {
    XmlDocument document;
    Load(document, u"<r><k>1</k><o/><k>2</k></r>");
    ASSERT_TRUE(document.NextChildElement(u"k"));
    EXPECT_EQ(document.ChildElementText(), u"1");
    ASSERT_TRUE(document.NextChildElement(u"k"));
    EXPECT_EQ(document.ChildElementText(), u"2");
    EXPECT_FALSE(document.NextChildElement(u"k"));
    EXPECT_EQ(document.ChildIndex, 4);
    EXPECT_EQ(document.ChildElementText(), u"2");
}

// An empty name matches any element, so the two calls step through records 2 and 3 and the third
// finds no sibling left.
TEST(XmlNavigation, EmptyName_TakesNextChild) {
    XmlDocument document;
    Load(document, u"<r><a/><b/></r>");
    ASSERT_TRUE(document.NextChildElement(u""));
    EXPECT_EQ(document.ChildIndex, 2);
    ASSERT_TRUE(document.NextChildElement(u""));
    EXPECT_EQ(document.ChildIndex, 3);
    EXPECT_FALSE(document.NextChildElement(u""));
}

// Records are r 1, s 2 and k 3. Entering moves the current child into the current position, the
// old current element becomes the parent, and the child position is reset to 0 so that the next
// search starts at the first child.
TEST(XmlNavigation, EnterElement_AndSearchInside) {
    XmlDocument document;
    Load(document, u"<r><s><k>v</k></s></r>");
    EXPECT_FALSE(document.EnterElement()); // no current element yet
    ASSERT_TRUE(document.NextChildElement(u"s"));
    ASSERT_TRUE(document.EnterElement());
    EXPECT_EQ(document.ParentIndex, 1);
    EXPECT_EQ(document.CurrentIndex, 2);
    EXPECT_EQ(document.ChildIndex, 0);
    ASSERT_TRUE(document.NextChildElement(u"k"));
    EXPECT_EQ(document.ChildElementText(), u"v");
    // Entering with no current child leaves no current element.
    ASSERT_TRUE(document.EnterElement());
    // The second call here still succeeds, since there was a current element to leave, but the
    // child index was 0 and so becomes the current index. After that the call fails as it did at
    // the start.
    EXPECT_EQ(document.CurrentIndex, 3);
    ASSERT_TRUE(document.EnterElement());
    EXPECT_EQ(document.CurrentIndex, 0);
    EXPECT_EQ(document.NodeType, 0);
    EXPECT_FALSE(document.EnterElement());
}

// From a fresh position the first step reaches the root. An empty name then accepts any following
// sibling, but the root has none. A text without elements gives neither search a place to start,
// so both fail.
TEST(XmlNavigation, NextElement_WalksSiblingsByName) {
    XmlDocument document;
    Load(document, u"<r/>");
    ASSERT_TRUE(document.NextElement(u"r"));
    EXPECT_EQ(document.CurrentIndex, 1);
    EXPECT_FALSE(document.NextElement(u""));
    XmlDocument empty;
    Load(empty, u"text");
    EXPECT_FALSE(empty.NextElement(u""));
    EXPECT_FALSE(empty.NextChildElement(u"x"));
}

// The name in the tag ends at white space, so the attribute does not hinder the match. The
// comparison covers the whole name and its case.
TEST(XmlNavigation, NamesAsSearchSeesThem) {
    XmlDocument document;
    Load(document, u"<r><NAME attr='1'>a</NAME><NAMES>b</NAMES><name>c</name></r>");
    ASSERT_TRUE(document.NextChildElement(u"NAME"));
    EXPECT_EQ(document.ChildIndex, 2);
    EXPECT_FALSE(document.NextChildElement(u"NAME")); // NAMES and name do not match
    XmlDocument other;
    Load(other, u"<r><x>1</x></r>");
    EXPECT_TRUE(other.NextChildElement(u"x/y")); // a wanted name may continue with '/'
}

TEST(XmlText, Cases) {
    EXPECT_EQ(TextOf(u"<a>x &lt; y</a>"), u"x < y");
    // CDATA content is copied as it stands, so the reference inside it is not decoded, unlike the
    // one in the line above.
    EXPECT_EQ(TextOf(u"<a><![CDATA[<b>&amp;]]></a>"), u"<b>&amp;");
    EXPECT_EQ(TextOf(u"<a>x<!-- c -->y</a>"), u"xy");
    // Two of the four spaces survive: a run holding only white space adds nothing, while a run
    // with other characters keeps its leading spaces.
    EXPECT_EQ(TextOf(u"<a>  <!-- c -->  y</a>"), u"  y");
    EXPECT_EQ(TextOf(u"<a> x </a>"), u" x ");
    EXPECT_EQ(TextOf(u"<a><b/></a>"), u"");
    EXPECT_EQ(TextOf(u"<a/>"), u"");
    EXPECT_EQ(TextOf(u"<a></a>"), u"");
    EXPECT_EQ(TextOf(u"<a>x<?p?>y</a>"), u"xy");
    EXPECT_EQ(TextOf(u"<a>x > <![CDATA[]]> y</a>"), u"x > y");
    EXPECT_EQ(TextOf(u"<a><![CDATA[]]></a>"), u"");
    // Index 0 is the document's own record and 5 lies past the table. Both give empty text.
    EXPECT_EQ(TextOf(u"<a>x</a>", 0), u"");
    EXPECT_EQ(TextOf(u"<a>x</a>", 5), u"");
}

// The end tag of a closes b as unended, which cuts b's length down to its start tag. The
// characters after it then belong to a alone.
TEST(XmlText, ElementNeverEnded_HasNoText) {
    XmlDocument document;
    Load(document, u"<a><b>text</a>");
    EXPECT_EQ(document.ElementText(2), u"");
}

// The real end tag has 2 + 1100 + 1 = 1103 characters, but the record holds 1023. Taking the
// stored value off the element's end would leave 80 characters of the end tag in the content, so
// the last check asks for exactly the three letters.
TEST(XmlText, LongEndTag_DoesNotReadBeyondTheElement) {
    // An end tag longer than its 10-bit field: the content must still stop inside the element.
    const std::u16string name(1100, u'n');
    const std::u16string text = u"<r><" + name + u">abc</" + name + u"><z>tail</z></r>";
    XmlDocument document;
    Load(document, text);
    ASSERT_EQ(document.ElementCount(), 3);
    EXPECT_EQ(document.Record(2).EndTagLength(), 1023);
    const std::u16string content = document.ElementText(2);
    EXPECT_EQ(content.find(u"tail"), std::u16string::npos);
    EXPECT_EQ(content.substr(0, 3), u"abc");
    EXPECT_EQ(content, u"abc");
}

// A reference that cannot be resolved is copied unchanged, ampersand included. At most nine
// characters may stand between the ampersand and the semicolon.
TEST(XmlEntities, References) {
    EXPECT_EQ(DecodeEntities(u"&#65;"), u"A");
    EXPECT_EQ(DecodeEntities(u"&#x41;"), u"A");
    EXPECT_EQ(DecodeEntities(u"&#X41;"), u"A");
    EXPECT_EQ(DecodeEntities(u"&#0;"), u"&#0;");
    EXPECT_EQ(DecodeEntities(u"&AMP;"), u"&");
    EXPECT_EQ(DecodeEntities(u"&copy;"), u"\u00A9");
    EXPECT_EQ(DecodeEntities(u"&#x1F600;"), u"\U0001F600");
    EXPECT_EQ(DecodeEntities(u"&unknown;"), u"&unknown;");
    EXPECT_EQ(DecodeEntities(u"& x"), u"& x");
    EXPECT_EQ(DecodeEntities(u"&thetasym;"), u"\u03D1");
    EXPECT_EQ(DecodeEntities(u"&abcdefghij;"), u"&abcdefghij;");
    EXPECT_EQ(DecodeEntities(u"&#123456789;"), u"&#123456789;"); // ten characters
    EXPECT_EQ(DecodeEntities(u"&#00000065;"), u"A");             // nine, the most
    EXPECT_EQ(DecodeEntities(u"&#x010FFFF;"), u"\U0010FFFF");    // nine
    EXPECT_EQ(DecodeEntities(u"&apos;&quot;&lt;&gt;&amp;"), u"'\"<>&");
    EXPECT_EQ(DecodeEntities(u"&amp"), u"&amp");
    EXPECT_EQ(DecodeEntities(u"&;"), u"&;");
    EXPECT_EQ(DecodeEntities(u"&#;&#x;"), u"&#;&#x;");
    // The second ampersand ends the first attempt, which is copied as text, and starts a new
    // reference that is decoded.
    EXPECT_EQ(DecodeEntities(u"&a&amp;"), u"&a&");
    EXPECT_EQ(DecodeEntities(u"&\u00E9;"), u"&\u00E9;");
}

TEST(XmlEntities, CaseDecisions) {
    EXPECT_EQ(DecodeEntities(u"&alpha;"), u"\u03B1");
    EXPECT_EQ(DecodeEntities(u"&Alpha;"), u"\u0391");
    EXPECT_EQ(DecodeEntities(u"&ALPHA;"), u"\u0391");
    EXPECT_EQ(DecodeEntities(u"&larr;&lArr;"), u"\u2190\u21D0");
    EXPECT_EQ(DecodeEntities(u"&dagger;&Dagger;"), u"\u2020\u2021");
    EXPECT_EQ(DecodeEntities(u"&Copy;"), u"\u00A9");
}

TEST(XmlEntities, NumericLikeWcstol) {
    EXPECT_EQ(DecodeEntities(u"&# 65;"), u"A");   // leading white space
    EXPECT_EQ(DecodeEntities(u"&#+66;"), u"B");   // a sign
    EXPECT_EQ(DecodeEntities(u"&#67x;"), u"C");   // stops at a non-digit
    EXPECT_EQ(DecodeEntities(u"&#x0x44;"), u"D"); // base 16 accepts 0x
    // A negative number is not rejected but split into a surrogate pair like a code above 0xFFFF.
    // Here (-1 - 0x10000) >> 10 is -65, whose low ten bits are 0x3BF, so the units are 0xDBBF and
    // 0xDFFF.
    EXPECT_EQ(DecodeEntities(u"&#-1;"), std::u16string({char16_t(0xD800 | ((-1 - 0x10000) >> 10 & 0x3FF)),
                                                        char16_t(0xDC00 | (-1 & 0x3FF))}));
    // This is the first code that needs two UTF-16 units.
    EXPECT_EQ(DecodeEntities(u"&#65536;"), u"\U00010000");
}

// A reference can yield two units, as &#-9; does from five characters. The last input mixes broken
// references, which are copied, with one that is decoded.
TEST(XmlEntities, OutputNeverLongerThanInput) {
    const std::u16string inputs[] = {u"&#1;", u"&#x10FFFF;", u"&lt;", u"&&;;&#;&#x;&#-9;"};
    for (const std::u16string& input : inputs)
        EXPECT_LE(DecodeEntities(input).size(), input.size());
}

} // namespace
