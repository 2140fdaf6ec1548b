// Loading a file, with the report of each encoding route.
#include <gtest/gtest.h>

#include <string>

#include "text_ports_fixture.h"
#include "xml/xml_document.h"
#include "xml/xml_file.h"

namespace {

using namespace xml;
using xmltest::TextPortsTest;

class XmlFileLoad : public TextPortsTest {
protected:
    // What LoadDocumentText returned and what it left in its three output arguments.
    struct Result {
        bool loaded;
        std::u16string text;
        std::u16string report;
        std::uint32_t flags;
    };
    Result Load(std::string_view bytes) { return LoadPath(WriteFile("doc.xml", bytes)); }
    Result LoadPath(const std::u16string& path) {
        // The text starts as junk to show that the loader replaces it even when it fails; the
        // missing file test expects it to be empty.
        Result result{false, u"junk", u"", 0};
        result.loaded = LoadDocumentText(path, result.text, result.report, result.flags);
        return result;
    }
    // Writes the low byte of each unit first, so U+00E9 becomes E9 00, with the mark FF FE in
    // front on request.
    static std::string Utf16Le(std::u16string_view text, bool bom) {
        std::string bytes = bom ? std::string("\xFF\xFE") : std::string();
        for (char16_t c : text) {
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
        return bytes;
    }
};

TEST_F(XmlFileLoad, Utf8WithMark) {
    const Result r = Load("\xEF\xBB\xBF<a>\xC3\xA9</a>");
    EXPECT_TRUE(r.loaded);
    // The mark's three bytes are not counted: 3 + 2 + 4 bytes remain, and the two bytes of the
    // accented letter become one unit.
    EXPECT_EQ(r.report, u"UTF-8 BOM + length 9 to 8 wide chars ");
    EXPECT_EQ(r.text, u"<a>\u00E9</a>");
    EXPECT_EQ(r.flags, ENC_UTF8_BOM);
}

TEST_F(XmlFileLoad, Utf16LittleEndianWithMark) {
    const Result r = Load(Utf16Le(u"<a>\u00E9\U0001F600</a>", true));
    EXPECT_TRUE(r.loaded);
    // For UTF-16 the length counts units, not bytes: 3 + 1 + 2 + 4, as the last character before
    // the closing tag is a surrogate pair.
    EXPECT_EQ(r.report, u"UTF-16LE BOM + length 10 ");
    EXPECT_EQ(r.text, u"<a>\u00E9\U0001F600</a>");
    EXPECT_EQ(r.flags, ENC_UTF16LE_BOM);
}

TEST_F(XmlFileLoad, Utf16BigEndianWithMark) {
    std::string bytes = "\xFE\xFF";
    for (char16_t c : std::u16string(u"<a>\u0416</a>")) {
        // High byte first, the reverse of Utf16Le; the loader has to swap each pair.
        bytes += static_cast<char>(c >> 8);
        bytes += static_cast<char>(c & 0xFF);
    }
    const Result r = Load(bytes);
    EXPECT_EQ(r.report, u"UTF-16BE BOM + length 8 endian swap ");
    EXPECT_EQ(r.text, u"<a>\u0416</a>");
    EXPECT_EQ(r.flags, ENC_UTF16BE_BOM);
}

TEST_F(XmlFileLoad, Utf16OddLastByte_IsNotCounted) {
    // Nine bytes follow the mark, which make four whole units.
    const Result r = Load(Utf16Le(u"<a/>", true) + "x");
    EXPECT_EQ(r.report, u"UTF-16LE BOM + length 4 ");
    EXPECT_EQ(r.text, u"<a/>");
}

TEST_F(XmlFileLoad, Declared8BitCodePage) {
    const Result r = Load("<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>caf\xE9 \x80</a>");
    // One byte gives one character in this code page, so both counts are 58.
    EXPECT_EQ(r.report, u"windows-1252 length 58 to 58 wide chars ");
    EXPECT_NE(r.text.find(u"caf\u00E9 \u20AC"), std::u16string::npos);
    const Result upper = Load("<?xml version=\"1.0\" encoding=\"WINDOWS-1252\"?><a>\xE9</a>");
    // The report repeats the name as the file spells it.
    EXPECT_EQ(upper.report.substr(0, 13), u"WINDOWS-1252 ");
    EXPECT_NE(upper.text.find(u"\u00E9"), std::u16string::npos);
}

TEST_F(XmlFileLoad, DeclaredShiftJis) {
    const Result r = Load("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a>\x82\xA0</a>");
    // 51 bytes become 50 units because 82 A0 is one character.
    EXPECT_EQ(r.report, u"Shift_JIS length 51 to 50 wide chars ");
    EXPECT_NE(r.text.find(u"<a>\u3042</a>"), std::u16string::npos);
}

TEST_F(XmlFileLoad, LeadingLessThan_IsUtf8_WithoutDetection) {
    const Result r = Load("<a>\xC3\xA9</a>");
    EXPECT_EQ(r.report, u"UTF-8 length 9 to 8 wide chars ");
    EXPECT_EQ(r.text, u"<a>\u00E9</a>");
    EXPECT_EQ(r.flags, 0u);
}

TEST_F(XmlFileLoad, Utf8Detection_Yes) {
    // The leading space alone brings in the detection; the same text without it is read as UTF-8
    // at once.
    const Result r = Load(" <a>\xC3\xA9</a>");
    EXPECT_EQ(r.report, u"UTF-8 length 10 (used UTF-8 detection) to 9 wide chars ");
    EXPECT_EQ(r.text, u" <a>\u00E9</a>");
}

TEST_F(XmlFileLoad, Utf8Detection_No_FallsBackToAnsi) {
    // 0xE9 would begin a three-byte sequence, but 'x' cannot continue one, so the bytes are taken
    // as ANSI.
    const Result r = Load(" <a>\xE9x</a>");
    EXPECT_EQ(r.report, u"ANSI length 10 (used UTF-8 detection) to 10 wide chars ");
    EXPECT_EQ(r.text, u" <a>\u00E9x</a>");
}

TEST_F(XmlFileLoad, Utf16WithoutMark_NullsRemoved_ReadAsUtf8) {
    // Eight ASCII characters take 16 bytes, and each high byte is zero. Once those eight are
    // removed, plain ASCII is left, which reads as UTF-8.
    const Result r = Load(Utf16Le(u"<a>x</a>", false));
    EXPECT_EQ(r.report, u"UTF-8 length 16 (8 nulls removed) to 8 wide chars ");
    EXPECT_EQ(r.text, u"<a>x</a>");
}

TEST_F(XmlFileLoad, Utf16NullUnitsRemoved) {
    // The length of 9 includes the zero unit; the text keeps the other eight.
    const Result r = Load(Utf16Le(std::u16string(u"<a>\0x</a>", 9), true));
    EXPECT_EQ(r.report, u"UTF-16LE BOM + length 9 (1 nulls removed) ");
    EXPECT_EQ(r.text, u"<a>x</a>");
}

TEST_F(XmlFileLoad, EmptyFile) {
    const Result r = Load("");
    EXPECT_TRUE(r.loaded);
    EXPECT_EQ(r.report, u"ANSI 0 length ");
    EXPECT_EQ(r.text, u"");
}

TEST_F(XmlFileLoad, OnlyAMark) {
    const Result r = Load("\xFF\xFE");
    EXPECT_TRUE(r.loaded);
    EXPECT_EQ(r.report, u"UTF-16LE BOM + 0 length ");
    XmlDocument document;
    document.DocumentText = r.text;
    document.Report = r.report;
    EXPECT_FALSE(document.ParseDocument());
    // The two spaces come from the report's own trailing space and the leading one of the appended
    // message.
    EXPECT_EQ(document.Report, u"UTF-16LE BOM + 0 length  Empty document");
}

TEST_F(XmlFileLoad, MissingFile) {
    // The folder exists and the file does not, which gives another message than a missing folder.
    const Result r = LoadPath(u"C:\\missing.xml");
    EXPECT_FALSE(r.loaded);
    EXPECT_EQ(r.report, u"The system cannot find the file specified.");
    EXPECT_EQ(r.text, u"");
}

TEST_F(XmlFileLoad, MissingFolder) {
    const Result r = LoadPath(u"C:\\no\\such\\folder\\a.xml");
    EXPECT_FALSE(r.loaded);
    EXPECT_EQ(r.report, u"The system cannot find the path specified.");
}

TEST_F(XmlFileLoad, Directory_IsAccessDenied) {
    std::filesystem::create_directory(HostPath("dir"));
    EXPECT_EQ(LoadPath(u"C:\\dir").report, u"Access is denied.");
}

TEST_F(XmlFileLoad, DeclaredUtf16WithoutMark_GivesEmptyText) {
    // The name leads to code page 1200, which converts to nothing, yet the load counts as a
    // success. The 43 bytes are the whole file.
    const Result r = Load("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>");
    EXPECT_TRUE(r.loaded);
    EXPECT_EQ(r.text, u"");
    EXPECT_EQ(r.report, u"UTF-16 length 43 to 0 wide chars ");
}

TEST_F(XmlFileLoad, FilesAroundTheScratchSize_AreReadWhole) {
    // Sizes just below, at and just above 1024, and one several times larger. The tags take 7
    // characters, so the filling is size - 7.
    for (std::size_t size : {1023u, 1024u, 1025u, 5000u}) {
        std::string bytes = "<a>" + std::string(size - 7, 'x') + "</a>";
        const Result r = Load(bytes);
        EXPECT_EQ(r.text.size(), size);
    }
}

TEST_F(XmlFileLoad, FlagsFromAnEarlierLoad_DoNotLeak) {
    std::u16string text, report;
    // Starts with a flag set, to show that a successful load overwrites the caller's value.
    std::uint32_t flags = ENC_UTF16LE_BOM;
    ASSERT_TRUE(LoadDocumentText(WriteFile("a.xml", "<a/>"), text, report, flags));
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(text, u"<a/>");
}

// A file port whose block read fails.
class FailingReads : public os::FilePort {
public:
    explicit FailingReads(os::FilePort& inner) : inner_(inner) {}
    os::CrtFile* _wfopen(const char16_t* path, const char16_t* mode) override {
        return inner_._wfopen(path, mode);
    }
    int fseek(os::CrtFile* f, long o, int w) override { return inner_.fseek(f, o, w); }
    long ftell(os::CrtFile* f) override { return inner_.ftell(f); }
    std::size_t fread(void* b, std::size_t s, std::size_t c, os::CrtFile* f) override {
        // Counts the call before comparing, so with allowed at 1 the first read passes and the
        // second fails.
        if (++reads_ > allowed)
            return sim::ThreadLastError() = 30, 0;
        return inner_.fread(b, s, c, f);
    }
    int fclose(os::CrtFile* f) override {
        ++closes;
        return inner_.fclose(f);
    }
    // How many reads succeed before the failures begin.
    int allowed = 1;
    // Lets a test see that the file is closed exactly once on a failure path.
    int closes = 0;

private:
    os::FilePort& inner_;
    int reads_ = 0;
};

TEST_F(XmlFileLoad, FailedBlockRead_ReportsSystemMessage_AndClosesTheFile) {
    // The first read gets far enough to recognise the mark, so the report already begins with it
    // when the second read fails.
    const std::u16string path = WriteFile("r.xml", "\xEF\xBB\xBF<a/>");
    FailingReads failing(files_);
    os::Ports ports = os::InstalledPorts();
    ports.files = &failing;
    // The port is a local object; TearDown installs the saved set again, so its address does not
    // stay in the ports.
    os::InstallPorts(ports);
    const Result r = LoadPath(path);
    EXPECT_FALSE(r.loaded);
    EXPECT_EQ(r.report, u"UTF-8 BOM + The system cannot read from the specified device.");
    EXPECT_EQ(failing.closes, 1);
}

TEST_F(XmlFileLoad, FailedFirstRead_IsAnOpeningFailure) {
    const std::u16string path = WriteFile("r.xml", "<a/>");
    FailingReads failing(files_);
    // Now the very first read fails, before any encoding is known, so the report holds only the
    // system's message.
    failing.allowed = 0;
    os::Ports ports = os::InstalledPorts();
    ports.files = &failing;
    os::InstallPorts(ports);
    std::u16string text, report;
    // A value no load in these tests produces, so a write to it would show.
    std::uint32_t flags = 0x40;
    EXPECT_FALSE(LoadDocumentText(path, text, report, flags));
    EXPECT_EQ(report, u"The system cannot read from the specified device.");
    EXPECT_EQ(flags, 0x40u); // not written back
    EXPECT_EQ(failing.closes, 1);
}

TEST(XmlLooksLikeUtf8, Cases) {
    // Passes the size along, so a zero byte inside the text does not shorten what is handed over.
    auto check = [](std::string_view s) {
        return LooksLikeUtf8(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    };
    EXPECT_TRUE(check(""));
    EXPECT_TRUE(check("abc"));
    EXPECT_TRUE(check("\xC3\xA9"));
    EXPECT_TRUE(check("\xE2\x82\xAC"));
    EXPECT_TRUE(check("\xF0\x9F\x98\x80"));
    EXPECT_TRUE(check("\x80\x80"));                     // a stray continuation starts a two-byte sequence
    EXPECT_TRUE(check(std::string_view("a\0\xFF", 3))); // a zero byte ends the walk with yes
    // 0xE9 needs two continuation bytes, and 'x' is not one.
    EXPECT_FALSE(check("\xE9x"));
    // The text ends before the sequence is complete, as it does in the last case with one byte
    // missing.
    EXPECT_FALSE(check("\xC3"));
    EXPECT_FALSE(check("\xF8\x80\x80\x80\x80"));
    EXPECT_FALSE(check("\xE2\x82"));
}

} // namespace
