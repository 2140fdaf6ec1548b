// The strings file, and the module paths beside the executable.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "notify/module_path.h"
#include "notify/strings_file.h"
#include "xml/text_ports_fixture.h"

namespace {

using notify::LookupString;
using xmltest::TextPortsTest;
using xmltest::U8;

// Lookups in files that each test writes itself. Strings.xml lands directly under the simulated
// C:\, which the path tests below rely on.
class StringsFileLookup : public TextPortsTest {
protected:
    // Puts a UTF-8 declaration before the body and returns the Windows path of the file, ready for
    // LookupString. Files in other encodings go through WriteFile directly.
    std::u16string Write(std::string_view body) {
        return WriteFile("Strings.xml",
                         std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + std::string(body));
    }
};

TEST_F(StringsFileLookup, AllTheMonitorsTexts) {
    const std::u16string path = Write(
        "<!-- texts -->\n<Strings>\n"
        "  <MAIN><NAME>Pressel M7Q Config</NAME></MAIN>\n"
        "  <TRAYICON><NAME>Pressel M7Q</NAME><CONFIG>Configure...</CONFIG><EXIT>Exit</EXIT></TRAYICON>\n"
        "  <PROFILESET><PROFILE>Profil\xC3\xA9</PROFILE></PROFILESET>\n"
        "  <OTHER><LAYER>Layer</LAYER></OTHER>\n"
        "</Strings>\n");
    EXPECT_EQ(LookupString(path, u"MAIN", u"NAME"), u"Pressel M7Q Config");
    EXPECT_EQ(LookupString(path, u"TRAYICON", u"NAME"), u"Pressel M7Q");
    EXPECT_EQ(LookupString(path, u"TRAYICON", u"CONFIG"), u"Configure...");
    EXPECT_EQ(LookupString(path, u"TRAYICON", u"EXIT"), u"Exit");
    // The bytes C3 A9 in the file are UTF-8 for the single unit U+00E9.
    EXPECT_EQ(LookupString(path, u"PROFILESET", u"PROFILE"), u"Profil\u00E9");
    EXPECT_EQ(LookupString(path, u"OTHER", u"LAYER"), u"Layer");
    // An unknown key and an unknown section both give an empty text, so a caller can't tell them
    // apart from an entry that is present but empty.
    EXPECT_EQ(LookupString(path, u"OTHER", u"NONE"), u"");
    EXPECT_EQ(LookupString(path, u"NONE", u"NAME"), u"");
}

TEST_F(StringsFileLookup, MissingFile_AndEmptyPath) {
    // This test writes no file, so the path is well formed but leads nowhere. Neither this nor an
    // empty path is reported as an error.
    EXPECT_EQ(LookupString(u"C:\\Strings.xml", u"MAIN", u"NAME"), u"");
    EXPECT_EQ(LookupString(u"", u"MAIN", u"NAME"), u"");
}

// One document each: what a lookup of one key finds in it.
struct OneDocumentCase {
    const char* name;
    const char* body;
    const char16_t* section;
    const char16_t* key;
    const char16_t* expected;
};

// The document has to be well formed to its end: a second top-level element or an open comment
// voids even a text that came before it. The search then commits to the first section of that
// name, so an EXIT in a second TRAYICON is not found, while an OTHER nested in the first OTHER is.
// A key holding a child element gives nothing, not the joined text "xy".
const OneDocumentCase kOneDocumentCases[] = {
    {"TwoTopLevelElements_GiveNothing", "<r><MAIN><NAME>x</NAME></MAIN></r><r2/>", u"MAIN", u"NAME", u""},
    {"IllFormed_GivesNothing", "<r><MAIN><NAME>x</NAME></MAIN></r><!-- open", u"MAIN", u"NAME", u""},
    {"BlanksAreKept", "<r><TRAYICON><NAME> Tip </NAME></TRAYICON></r>", u"TRAYICON", u"NAME", u" Tip "},
    {"OnlyTheFirstSectionIsConsulted", "<r><TRAYICON></TRAYICON><TRAYICON><EXIT>Exit</EXIT></TRAYICON></r>",
     u"TRAYICON", u"EXIT", u""},
    {"NestedSectionIsTried", "<r><OTHER><OTHER><LAYER>Ebene</LAYER></OTHER></OTHER></r>", u"OTHER", u"LAYER",
     u"Ebene"},
    {"ReferencesDecoded", "<r><MAIN><NAME>A &amp; B</NAME></MAIN></r>", u"MAIN", u"NAME", u"A & B"},
    {"KeyInAnotherCase_IsNotFound", "<r><MAIN><name>x</name></MAIN></r>", u"MAIN", u"NAME", u""},
    {"KeyWithChildElement_GivesNothing", "<r><MAIN><NAME>x<b/>y</NAME></MAIN></r>", u"MAIN", u"NAME", u""},
    {"CdataAndCommentsInText", "<r><MAIN><NAME>a<!-- c --><![CDATA[<b>]]></NAME></MAIN></r>", u"MAIN",
     u"NAME", u"a<b>"},
};

// Inherits Write from the lookup fixture and adds the table row as parameter.
class StringsFileOneDocument : public StringsFileLookup,
                               public ::testing::WithParamInterface<OneDocumentCase> {};

TEST_P(StringsFileOneDocument, LooksUpTheKey) {
    const OneDocumentCase& c = GetParam();
    EXPECT_EQ(LookupString(Write(c.body), c.section, c.key), c.expected);
}

// The case name becomes part of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, StringsFileOneDocument, ::testing::ValuesIn(kOneDocumentCases),
                         [](const ::testing::TestParamInfo<OneDocumentCase>& info) {
                             return info.param.name;
                         });

TEST_F(StringsFileLookup, Utf16AndWindows1252Files) {
    // The byte order mark FF FE is the only sign of the encoding here, as this document has no XML
    // declaration.
    std::string utf16 = "\xFF\xFE";
    for (char16_t c : std::u16string(u"<r><OTHER><LAYER>\u0421\u043B\u043E\u0439</LAYER></OTHER></r>")) {
        // Low byte first, to match the mark: U+0421 is written as 21 04.
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    EXPECT_EQ(LookupString(WriteFile("u16.xml", utf16), u"OTHER", u"LAYER"), u"\u0421\u043B\u043E\u0439");
    // Byte 0x80 is the telling one: windows-1252 maps it to the euro sign U+20AC, while Latin-1
    // would give the control character U+0080. 0xC9 is the same letter in both.
    const std::u16string ansi = WriteFile(
        "ansi.xml", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r><OTHER><LAYER>\xC9tage \x80</LAYER>"
                    "</OTHER></r>");
    EXPECT_EQ(LookupString(ansi, u"OTHER", u"LAYER"), u"\u00C9tage \u20AC");
}

TEST_F(StringsFileLookup, PathBuiltBesideTheExecutable) {
    // No file exists at this place; building the path doesn't depend on one.
    processes_.modulePath = u"C:\\Program Files\\Norvane\\TovikMon.exe";
    EXPECT_EQ(notify::BuildStringsFilePath(), u"C:\\Program Files\\Norvane\\Strings.xml");
    Write("<r><MAIN><NAME>Config</NAME></MAIN></r>");
    // The file was written directly under C:\, so the executable has to move there before the
    // built path can lead to it.
    processes_.modulePath = u"C:\\TovikMon.exe";
    EXPECT_EQ(LookupString(notify::BuildStringsFilePath(), u"MAIN", u"NAME"), u"Config");
}

TEST(StringsModulePath, SplitLikeWsplitpath) {
    // Both kinds of slash separate folders, the directory keeps its last separator, and only the
    // last dot starts the extension, so ".v2" stays in the name.
    const auto parts = notify::SplitPath(u"C:\\dir\\sub/TovikMon.v2.exe");
    EXPECT_EQ(parts.drive, u"C:");
    EXPECT_EQ(parts.directory, u"\\dir\\sub/");
    EXPECT_EQ(parts.name, u"TovikMon.v2");
    EXPECT_EQ(parts.extension, u".exe");
    const auto bare = notify::SplitPath(u"file");
    EXPECT_EQ(bare.drive, u"");
    EXPECT_EQ(bare.directory, u"");
    EXPECT_EQ(bare.name, u"file");
    EXPECT_EQ(bare.extension, u"");
    // The dot belongs to the folder, before the last separator, so the name has no extension. This
    // call also exercises the narrow overload.
    const auto dotted = notify::SplitPath(std::string_view("d.x\\name"));
    EXPECT_EQ(dotted.directory, "d.x\\");
    EXPECT_EQ(dotted.name, "name");
    EXPECT_EQ(dotted.extension, "");
}

TEST(StringsModulePath, MakeLikeWmakepath) {
    // The missing separator after the directory and the missing dot before the extension are
    // supplied.
    EXPECT_EQ(notify::MakePath(u"C:", u"\\dir", u"Strings", u"xml"), u"C:\\dir\\Strings.xml");
    // Here the colon is supplied, while the separator and dot already present are not doubled.
    EXPECT_EQ(notify::MakePath(u"C", u"\\dir\\", u"OSD", u".exe"), u"C:\\dir\\OSD.exe");
    // Empty parts add nothing, neither a colon nor a separator nor a dot.
    EXPECT_EQ(notify::MakePath(u"", u"", u"a", u""), u"a");
    EXPECT_EQ(notify::MakePath(std::string_view("D:"), "/x/", "Pravuleno", "exe"), "D:/x/Pravuleno.exe");
}

class StringsModuleSibling : public TextPortsTest {};

TEST_F(StringsModuleSibling, BesideTheRunningExecutable) {
    // The blank in the folder name has to come through unchanged and without quotes.
    processes_.modulePath = u"C:\\Program Files\\Norvane\\TovikMon.exe";
    EXPECT_EQ(notify::ModuleSiblingPath(u"OSD", u"exe"), u"C:\\Program Files\\Norvane\\OSD.exe");
    EXPECT_EQ(notify::ModuleSiblingPathA("Pravuleno", "exe"), "C:\\Program Files\\Norvane\\Pravuleno.exe");
}

// A module path of 260 units or more comes back cut: beside the cut path would be another folder (here
// the parent, which holds a Strings.xml of its own), or with no folder left the working folder. Every
// file beside the executable is then refused, and the texts are empty.
struct ModulePathCase {
    const char* name;
    std::size_t folderUnits; // length of the folder name under C:\ ; the path is C:\<folder>\TovikMon.exe
    // When false, each path function must return an empty string, not a shortened path.
    bool whole;
};

class ModulePathGuard : public TextPortsTest, public ::testing::WithParamInterface<ModulePathCase> {};

TEST_P(ModulePathGuard, CutPathsGiveNoSiblingAndNoTexts) {
    const ModulePathCase& c = GetParam();
    const std::u16string folder(c.folderUnits, u'a');
    processes_.modulePath = u"C:\\" + folder + u"\\TovikMon.exe";
    // The decoy in the parent folder. Code that used the cut 300-unit path would read "Parent"
    // from here, so the test tells a wrong file from no file.
    WriteFile("Strings.xml", "<r><MAIN><NAME>Parent</NAME></MAIN></r>");
    if (c.whole) {
        // The folder has to exist on the host before the file can be written into it.
        std::filesystem::create_directories(HostPath(U8(folder)));
        WriteFile(U8(folder) + "/Strings.xml", "<r><MAIN><NAME>Beside</NAME></MAIN></r>");
    }
    const std::u16string strings = notify::BuildStringsFilePath();
    EXPECT_EQ(LookupString(strings, u"MAIN", u"NAME"), c.whole ? u"Beside" : u"");
    if (c.whole) {
        EXPECT_EQ(strings, u"C:\\" + folder + u"\\Strings.xml");
        EXPECT_EQ(notify::ModuleSiblingPath(u"OSD", u"exe"), u"C:\\" + folder + u"\\OSD.exe");
        EXPECT_EQ(notify::ModuleSiblingPathA("Pravuleno", "exe"), "C:\\" + U8(folder) + "\\Pravuleno.exe");
    } else {
        // The refusal happens while the path is built; the lookup above then got an empty path and
        // returned an empty text.
        EXPECT_EQ(strings, u"");
        EXPECT_EQ(notify::ModuleSiblingPath(u"OSD", u"exe"), u"");
        EXPECT_EQ(notify::ModuleSiblingPathA("Pravuleno", "exe"), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, ModulePathGuard,
                         ::testing::Values(
                             // 3 + 243 + 13 = 259 units: whole.
                             ModulePathCase{"Units259", 243, true},
                             // 260: no room for the terminator, the file name comes back cut.
                             ModulePathCase{"Units260", 244, false},
                             // The cut falls in the folder name: beside it is C:\.
                             ModulePathCase{"Units300", 284, false}),
                         [](const ::testing::TestParamInfo<ModulePathCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(StringsModuleSibling, NoModulePath_GivesNoSibling) {
    // With no module path the result must not be a bare file name, which would be looked for in
    // the working folder.
    processes_.modulePath.clear();
    EXPECT_EQ(notify::BuildStringsFilePath(), u"");
    EXPECT_EQ(notify::ModuleSiblingPathA("Pravuleno", "exe"), "");
}

} // namespace
