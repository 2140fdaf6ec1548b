// The simulated Windows' side of the reader: code pages, files and system messages.
#include <gtest/gtest.h>

#include "text_ports_fixture.h"

namespace {

using xmltest::TextPortsTest;

// Converts in two calls: one without a buffer to ask for the length, then one that must return the
// same count. Failure gives u"<fail>" and leaves the thread's last error for the caller to check.
// The length is passed explicitly, so no NUL is counted.
std::u16string Convert(os::UINT codePage, std::string_view bytes, os::DWORD flags = 0) {
    sim::SimCodePages pages;
    const int n =
        pages.MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0)
        return u"<fail>";
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    EXPECT_EQ(pages.MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()),
                                        out.data(), n),
              n);
    return out;
}

TEST(XmlSimCodePages, ConversionsLikeWindows) {
    EXPECT_EQ(Convert(0, "\xE9\x80"), u"\u00E9\u20AC");    // CP_ACP is 1252
    EXPECT_EQ(Convert(1252, "\x81\x8D"), u"\u0081\u008D"); // undefined bytes as Windows gives them
    // The literal is split so that the b is not read as another hex digit of \x82.
    EXPECT_EQ(Convert(65001, "a\xE2\x82"
                             "b"),
              u"a\uFFFDb"); // one replacement per maximal subpart
    // C0 can never begin a UTF-8 sequence, so each of the two bytes is replaced by itself.
    EXPECT_EQ(Convert(65001, "\xC0\xAF"), u"\uFFFD\uFFFD");
    // These bytes would encode a surrogate. After ED only 80 to 9F may follow, so A0 ends the
    // sequence at once and all three bytes are replaced singly.
    EXPECT_EQ(Convert(65001, "\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(Convert(65001, "\xF0\x9F\x98\x80"), u"\U0001F600");
    EXPECT_EQ(Convert(932, "\x82\xA0"), u"\u3042");
    // With flag 0x8 an invalid byte makes the call fail instead of giving U+FFFD.
    EXPECT_EQ(Convert(65001, "a\xFF", 0x8), u"<fail>");
    EXPECT_EQ(sim::ThreadLastError(), os::ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_EQ(Convert(57002, "a"), u"<fail>");
    EXPECT_EQ(sim::ThreadLastError(), os::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Convert(1201, "a"), u"<fail>");
}

TEST(XmlSimCodePages, BufferAndArgumentChecks) {
    sim::SimCodePages pages;
    char16_t small[1];
    // Three characters do not fit into one, so the call returns 0 and sets error 122, the
    // insufficient buffer.
    EXPECT_EQ(pages.MultiByteToWideChar(1252, 0, "abc", 3, small, 1), 0);
    EXPECT_EQ(sim::ThreadLastError(), 122u);
    // A length of 0 is an invalid argument, not an empty text.
    EXPECT_EQ(pages.MultiByteToWideChar(1252, 0, "abc", 0, nullptr, 0), 0);
    EXPECT_EQ(sim::ThreadLastError(), os::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(pages.MultiByteToWideChar(1252, 0, "abc", -1, nullptr, 0), 4); // the NUL counts
}

TEST(XmlSimMessages, FirstLinesWithCrLf) {
    EXPECT_EQ(sim::SystemMessageText(2), u"The system cannot find the file specified.\r\n");
    EXPECT_EQ(sim::SystemMessageText(3), u"The system cannot find the path specified.\r\n");
    EXPECT_EQ(sim::SystemMessageText(5), u"Access is denied.\r\n");
    EXPECT_EQ(sim::SystemMessageText(32),
              u"The process cannot access the file because it is being used by another process.\r\n");
    // An unknown number gives an empty text.
    EXPECT_EQ(sim::SystemMessageText(999999), u"");
    char16_t buffer[10];
    // A message that is too long for the buffer is not cut: the result is 0 with error 122.
    EXPECT_EQ(sim::FormatSystemMessage(os::FORMAT_MESSAGE_FROM_SYSTEM, 2, buffer, 10), 0u);
    EXPECT_EQ(sim::ThreadLastError(), 122u);
}

class XmlSimFiles : public TextPortsTest {};

TEST_F(XmlSimFiles, PathMapping) {
    os::DWORD error = 0;
    // The drive letter may be in lower case; drive C stands for the fixture's folder, and
    // backslashes become slashes.
    EXPECT_EQ(files_.HostPath(u"c:\\a\\b.xml", &error), folder_.string() + "/a/b.xml");
    EXPECT_EQ(files_.HostPath(u"/tmp/x", &error), "/tmp/x");
    EXPECT_EQ(files_.HostPath(u"rel\\x.xml", &error), "rel/x.xml");
    // A drive without a folder gives an empty path and sets the error.
    EXPECT_EQ(files_.HostPath(u"Q:\\x", &error), "");
    EXPECT_EQ(error, os::ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(files_.HostPath(u"", &error), "");
    EXPECT_EQ(error, os::ERROR_PATH_NOT_FOUND);
}

TEST_F(XmlSimFiles, OpenErrorsSetLastError) {
    EXPECT_EQ(files_._wfopen(u"C:\\none.xml", u"rb"), nullptr);
    EXPECT_EQ(sim::ThreadLastError(), os::ERROR_FILE_NOT_FOUND);
    // A missing folder is told apart from a missing file in a folder that exists, as above.
    EXPECT_EQ(files_._wfopen(u"C:\\none\\x.xml", u"rb"), nullptr);
    EXPECT_EQ(sim::ThreadLastError(), os::ERROR_PATH_NOT_FOUND);
    const std::u16string path = WriteFile("f.xml", "abc");
    os::CrtFile* file = files_._wfopen(path.c_str(), u"rb");
    ASSERT_NE(file, nullptr);
    // Seeking to the end and asking for the position gives the size, 3 bytes for "abc".
    EXPECT_EQ(files_.fseek(file, 0, os::SEEK_END_), 0);
    EXPECT_EQ(files_.ftell(file), 3);
    EXPECT_EQ(files_.fclose(file), 0);
}

} // namespace
