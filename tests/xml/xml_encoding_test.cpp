// Declared encodings, attribute values and conversion.
#include <gtest/gtest.h>

#include "text_ports_fixture.h"
#include "xml/xml_encoding.h"

namespace {

using namespace xml;
using xmltest::TextPortsTest;

// The declared name comes back as it was written, without its quotes and with its case kept; an
// empty result means that nothing was declared. The last case passes its length of 33 units
// because a string built from the pointer alone would end at the embedded zero.
TEST(XmlEncodingSniff, XmlDeclaration) {
    EXPECT_EQ(SniffDeclaredEncoding(u"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a/>"),
              u"windows-1252");
    // Leading spaces, capitals in the keywords and single quotes are all accepted.
    EXPECT_EQ(SniffDeclaredEncoding(u"  <?XML version='1.0' ENCODING='Shift_JIS'?>"), u"Shift_JIS");
    EXPECT_EQ(SniffDeclaredEncoding(u"<?xml version=\"1.0\"?><a/>"), u"");
    EXPECT_EQ(SniffDeclaredEncoding(u"<a/>"), u"");
    EXPECT_EQ(SniffDeclaredEncoding(u""), u"");
    // The first pseudo-attribute counts as the tag's name.
    EXPECT_EQ(SniffDeclaredEncoding(u"<?xml encoding=\"UTF-16\"?><a/>"), u"");
    // Only the first processing instruction, before any name was taken, is examined.
    EXPECT_EQ(SniffDeclaredEncoding(u"<?other x?><?xml version='1' encoding='koi8-r'?>"), u"");
    // The search ends at a NUL unit.
    EXPECT_EQ(SniffDeclaredEncoding(std::u16string(u"<\0?xml version='1' encoding='x'?>", 33)), u"");
}

// For HTML the name is taken from the charset part of the content value in a Content-Type meta
// tag.
TEST(XmlEncodingSniff, HtmlMetaCharset) {
    EXPECT_EQ(
        SniffDeclaredEncoding(u"<!DOCTYPE html><html><head><title>t</title>"
                              u"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">"),
        u"koi8-r");
    EXPECT_EQ(
        SniffDeclaredEncoding(u"<HTML><META HTTP-EQUIV='content-type' CONTENT='text/html;charset=big5'>"),
        u"big5");
    // With the head already closed before the meta tag, the charset is not taken.
    EXPECT_EQ(
        SniffDeclaredEncoding(u"<html><head></head><meta http-equiv='Content-Type' content='charset=x'>"),
        u"");
    EXPECT_EQ(SniffDeclaredEncoding(u"<html><meta http-equiv='Content-Type' content='text/html'>"), u"");
    EXPECT_EQ(SniffDeclaredEncoding(u"<html><meta http-equiv='Content-Type'>"), u"");
    // A meta tag without http-equiv is passed over and the search goes on to the next one.
    EXPECT_EQ(
        SniffDeclaredEncoding(u"<html><meta name='x'><meta http-equiv='Content-Type' content='charset=l2'>"),
        u"l2");
}

TEST(XmlEncodingAttribute, FindsValues_SkippingTheTagName) {
    TextCursor cursor(u"<a encoding='x' b=\"y z\" c=w d = 'v'>");
    // The search starts at next and moves the cursor, so it is set back to 1, just after the '<',
    // before each call. This also lets the attributes be asked for in any order.
    cursor.next = 1;
    // The first word after the '<' is the tag's name and does not count as an attribute, even when
    // it matches.
    EXPECT_FALSE(FindAttributeValue(cursor, u"a"));
    cursor.next = 1;
    ASSERT_TRUE(FindAttributeValue(cursor, u"b"));
    // After a hit the cursor's name is the value: without quotes, with inner spaces kept, and for
    // "c=w" up to the next space.
    EXPECT_EQ(cursor.Name(), u"y z");
    cursor.next = 1;
    ASSERT_TRUE(FindAttributeValue(cursor, u"c"));
    EXPECT_EQ(cursor.Name(), u"w");
    cursor.next = 1;
    ASSERT_TRUE(FindAttributeValue(cursor, u"d"));
    EXPECT_EQ(cursor.Name(), u"v");
    cursor.next = 1;
    EXPECT_FALSE(FindAttributeValue(cursor, u"e"));
    cursor.next = 1;
    ASSERT_TRUE(FindAttributeValue(cursor, u"encoding"));
    EXPECT_EQ(cursor.Name(), u"x");
}

TEST(XmlEncodingAttribute, NoValue_IsNotFound) {
    // Each text has the name b but no value for it: the text or the tag ends too early, another
    // name follows, or a quoted string comes without an equals sign.
    for (const char16_t* text :
         {u"<a b>", u"<a b", u"<a b=", u"<a b=>", u"<a b c='1'>", u"<a b 'x'>", u"<a b/>"}) {
        TextCursor cursor(text);
        cursor.next = 1;
        EXPECT_FALSE(FindAttributeValue(cursor, u"b")) << xmltest::U8(text);
    }
    // An empty quoted value is still a value: it is found and has length 0.
    TextCursor empty(u"<a b=''>");
    empty.next = 1;
    ASSERT_TRUE(FindAttributeValue(empty, u"b"));
    EXPECT_EQ(empty.NameLength(), 0);
}

// Needs the fixture because the conversion uses the installed code pages.
class XmlEncodingConvert : public TextPortsTest {};

TEST_F(XmlEncodingConvert, ByName) {
    // The length is given in bytes: six here, of which 0xE9 and 0x80 each become one unit.
    EXPECT_EQ(ConvertToUtf16(u"windows-1252", "caf\xE9 \x80", 6), u"caf\u00E9 \u20AC");
    EXPECT_EQ(ConvertToUtf16(u"", "\xE9", 1), u"\u00E9");        // ANSI = 1252 here
    EXPECT_EQ(ConvertToUtf16(u"no-such", "\xE9", 1), u"\u00E9"); // unknown = ANSI
    EXPECT_EQ(ConvertToUtf16(u"UTF-8", "\xC3\xA9", 2), u"\u00E9");
    EXPECT_EQ(ConvertToUtf16(u"shift_jis", "\x82\xA0", 2), u"\u3042");
    EXPECT_EQ(ConvertToUtf16(u"koi8-r", "\xC1", 1), u"\u0430");
    EXPECT_EQ(ConvertToUtf16(u"utf-16", "a\0", 2), u"");   // 1200: empty
    EXPECT_EQ(ConvertToUtf16(u"x-iscii-de", "a", 1), u""); // rejected by the platform
    // Each group of four bytes is one character, lowest byte first. 00 F6 01 00 is 0x1F600, which
    // becomes the surrogate pair D83D DE00.
    EXPECT_EQ(ConvertToUtf16(u"UTF-32", "A\0\0\0\x00\xF6\x01\x00", 8), u"A\U0001F600");
    // The last character of one unit and the first of two.
    EXPECT_EQ(ConvertToUtf16(u"UTF-32", "\xFF\xFF\0\0\0\0\x01\0", 8), u"\uFFFF\U00010000");
    // No bytes give an empty text.
    EXPECT_EQ(ConvertToUtf16(u"windows-1252", "", 0), u"");
}

} // namespace
