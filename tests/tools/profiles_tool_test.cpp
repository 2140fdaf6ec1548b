// tovikmon-profiles as a person uses it: exit codes, where problems are named, and the registry written
// only where a value changes, so that export then import leaves every stored byte as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "profiles/reg_text.h"
#include "profiles_tool.h"
#include "reg_file_registry.h"

namespace {

namespace fs = std::filesystem;
using profiletext::RegFileRegistry;

// Runs the tool inside the test process, with string streams for its output and a ToolPlatform in
// place of the system. No registry is set at first; a test that needs one puts its own in. gtest
// builds a new fixture for each test, so files, counters and platform are not shared.
class ProfilesTool : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("tovikmon-profiles-test-" +
                   std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A run that was cut short never reached TearDown, so its files may still be here; a stale
        // out.reg would break the test that expects none.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // Answers as if the monitor had been reached, and counts the calls so that tests can tell
        // whether a reload was asked for.
        platform_.askMonitorToReload = [this] {
            ++reloads_;
            return true;
        };
    }
    void TearDown() override { fs::remove_all(folder_); }

    int Run(const std::vector<std::string>& args) {
        // The streams hold the output of the latest run only, which lets a test compare out_ with
        // a whole file. reloads_ is not reset and adds up over the runs of one test.
        out_.str("");
        err_.str("");
        return profiletext::RunProfilesTool(args, out_, err_, platform_);
    }

    std::string Path(const std::string& name) const { return (folder_ / name).string(); }

    void Write(const std::string& name, const std::string& text) const {
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before the tool opens the file.
        std::ofstream(folder_ / name, std::ios::binary) << text;
    }

    std::string Read(const std::string& name) const {
        std::ifstream file(folder_ / name, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    static std::string Example(const std::string& name) {
        std::ifstream file(fs::path(TOVIK_SOURCE_DIR) / "examples/profiles" / name, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    fs::path folder_;
    profiletext::ToolPlatform platform_;
    int reloads_ = 0;
    std::ostringstream out_;
    std::ostringstream err_;
};

// A registry as the configuration program may leave it: values of other sizes and types than the
// monitor writes, a short Name, keys and values the monitor does not know.
const char16_t kOddRegistry[] = uR"(Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Norvane\PresselM7Q]
"Language"=dword:00000001
"ProfileCurrent"=hex:02,00,00,00
"SwitchCode"=hex:01,03,41
"bCustomSwitch"=hex:01
"Unrelated"="kept as it is"

[HKEY_CURRENT_USER\Software\Norvane\PresselM7Q\Profile2]
"Name"=hex:47,00,61,00,6d,00,65,00,00,00
"Keymap"=hex(4):01,00,00,00
"Layer0Button016"=hex:01,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,\
  41
)";

// A .reg text without the sections of keys that hold no value.
std::u16string WithoutEmptyKeys(std::u16string text) {
    // A section header directly followed by a blank line has no values. end stands on the closing
    // bracket, and the search goes on until no such place is left.
    for (std::size_t end = text.find(u"]\r\n\r\n"); end != std::u16string::npos;
         end = text.find(u"]\r\n\r\n", end)) {
        const std::size_t start = text.rfind(u'[', end);
        // The opening bracket does not begin a line, so this is the end of some value and not a
        // header. Stepping past the bracket is needed, or the same place would be found forever.
        if (start == 0 || text[start - 1] != u'\n') {
            ++end;
            continue;
        }
        // Removes the header and the blank line after it; the 5 is the length of the bracket and
        // two line ends. The next section then begins at start, so the search resumes there and
        // finds empty keys that follow one another.
        text.erase(start, end + 5 - start);
        end = start;
    }
    return text;
}

TEST_F(ProfilesTool, ExitCodes_DoneProblemsAndBadUsage) {
    Write("good.toml", Example("office.toml"));
    Write("bad.toml",
          "[[profile]]\nnumber = 1\n[[profile.button]]\nlayer = 1\nbutton = 0\naction = \"cut-paste\"\n");
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says; // on the standard output (code 0) or the error output
    };
    // 2 stands for a command that cannot be carried out as given, a missing registry included, and
    // 1 for a file that is unreadable or has errors. No registry is set in this test, which is why
    // plain export and import end with 2 even for a good file.
    const Case cases[] = {
        {{"--help"}, 0, "usage: tovikmon-profiles"},
        {{}, 2, "usage: tovikmon-profiles"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"check"}, 2, "check takes one profiles file"},
        {{"check", Path("good.toml"), "--verbose", "1"}, 2, "unknown option --verbose"},
        {{"export", "--from-reg"}, 2, "--from-reg needs a value"},
        {{"export"}, 2, "there is no registry here"},
        {{"import", Path("good.toml")}, 2, "there is no registry here"},
        {{"show", Path("good.toml"), "--profile", "11"}, 2, "--profile is a number from 1 to 10"},
        {{"check", Path("good.toml")}, 0, "good.toml: 0 errors, 0 warnings"},
        {{"check", Path("bad.toml")}, 1, "bad.toml:6:10: error: unknown action 'cut-paste'"},
        {{"check", Path("missing.toml")}, 1, "missing.toml: cannot read the file"},
        {{"export", "--from-reg", Path("missing.reg")}, 1, "missing.reg: cannot read the file"},
    };
    for (const Case& c : cases) {
        const int code = Run(c.args);
        EXPECT_EQ(code, c.code) << c.says;
        const std::string said = c.code == 0 ? out_.str() : err_.str();
        EXPECT_NE(said.find(c.says), std::string::npos) << "expected '" << c.says << "' in:\n" << said;
    }
}

TEST_F(ProfilesTool, ExportThenImport_LeavesTheRegistryAsItWas_ThenWritesOnlyWhatChanged) {
    RegFileRegistry registry;
    std::string problem;
    ASSERT_TRUE(registry.Load(kOddRegistry, &problem)) << problem;
    // The platform keeps a pointer to this local object, so the registry has to live as long as
    // the runs that use it.
    platform_.registry = &registry;
    const std::u16string before = registry.Export(u"HKEY_CURRENT_USER\\Software\\Norvane\\PresselM7Q");

    ASSERT_EQ(Run({"export", Path("mine.toml")}), 0) << err_.str();
    const std::string exported = Read("mine.toml");
    EXPECT_NE(exported.find("edition = '105-key'"), std::string::npos) << exported;
    EXPECT_NE(exported.find("switch-hot-key = 'Ctrl+Alt+A'"), std::string::npos) << exported;
    // Key Profile2 is profile number 3, since registry keys count from 0. Its Name is stored
    // shorter than the monitor writes it and still reads as Game.
    EXPECT_NE(exported.find("number = 3\nname = 'Game'"), std::string::npos) << exported;

    // The read created the keys it found missing, as the monitor's load does; nothing else changed.
    const std::u16string afterExport = registry.Export(u"HKEY_CURRENT_USER\\Software\\Norvane\\PresselM7Q");
    ASSERT_EQ(Run({"import", Path("mine.toml")}), 0) << err_.str();
    // The odd sizes and types in the registry must not count as changes. The stored key record has
    // 27 bytes, for example, and rewriting it at full length would alter the registry though
    // nothing in the file changed.
    EXPECT_NE(out_.str().find("registry: 0 values changed"), std::string::npos) << out_.str();
    EXPECT_EQ(reloads_, 0);
    EXPECT_EQ(registry.Export(u"HKEY_CURRENT_USER\\Software\\Norvane\\PresselM7Q"), afterExport);
    EXPECT_EQ(WithoutEmptyKeys(afterExport), before);

    // One key changed in the file: one value written, in the monitor's form, and the monitor told.
    std::string edited = exported;
    const std::size_t key = edited.find("key = 'A'");
    ASSERT_NE(key, std::string::npos) << exported;
    // Both texts are 9 characters long, so the rest of the file stays as it was and exactly one
    // value differs.
    edited.replace(key, 9, "key = 'B'");
    Write("mine.toml", edited);
    ASSERT_EQ(Run({"import", Path("mine.toml")}), 0) << err_.str();
    EXPECT_NE(out_.str().find("registry: 1 value changed"), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("the monitor reloads its settings"), std::string::npos) << out_.str();
    EXPECT_EQ(reloads_, 1);
    os::DWORD type = 0;
    std::vector<std::uint8_t> record(1592);
    // Goes in as the room in the buffer and comes back as the length stored. The value had 27
    // bytes before, so 1592 shows that the whole record was written and not just the changed byte
    // patched.
    os::DWORD size = 1592;
    os::HKEY profile = nullptr;
    ASSERT_EQ(registry.RegOpenKeyExW(os::HKEY_CURRENT_USER, u"Software\\Norvane\\PresselM7Q\\Profile2", 0,
                                     os::KEY_READ, &profile),
              os::ERROR_SUCCESS);
    ASSERT_EQ(registry.RegQueryValueExW(profile, u"Layer0Button016", nullptr, &type, record.data(), &size),
              os::ERROR_SUCCESS);
    EXPECT_EQ(type, 3u); // REG_BINARY
    EXPECT_EQ(size, 1592u);
    EXPECT_EQ(record[0], 0x01);
    EXPECT_EQ(record[26], 0x42);
    registry.RegCloseKey(profile);
}

TEST_F(ProfilesTool, ImportWithAnError_WritesNothing) {
    RegFileRegistry registry;
    std::string problem;
    ASSERT_TRUE(registry.Load(kOddRegistry, &problem)) << problem;
    platform_.registry = &registry;
    // Taken over the whole of HKEY_CURRENT_USER and compared later without removing empty keys, so
    // even a key created on the way to the error would be noticed.
    const std::u16string before = registry.Export(u"HKEY_CURRENT_USER");
    // Button 106 does not exist on the 105-key keyboard this file describes.
    Write("bad.toml",
          "[settings]\nedition = \"105-key\"\n[[profile]]\nnumber = 1\n[[profile.button]]\nlayer = 1\n"
          "button = 106\naction = \"copy\"\n");
    EXPECT_EQ(Run({"import", Path("bad.toml")}), 1);
    EXPECT_NE(err_.str().find("bad.toml:5:1: error: button 106 does not exist on the 105-key keyboard"),
              std::string::npos)
        << err_.str();
    EXPECT_NE(err_.str().find("nothing written"), std::string::npos) << err_.str();
    EXPECT_EQ(registry.Export(u"HKEY_CURRENT_USER"), before);
    EXPECT_EQ(reloads_, 0);
    EXPECT_EQ(Run({"import", Path("bad.toml"), "--to-reg", Path("out.reg")}), 1);
    // SetUp emptied the folder, so an out.reg found here could only come from the refused import.
    EXPECT_FALSE(fs::exists(folder_ / "out.reg"));
}

TEST_F(ProfilesTool, ImportToRegFile_ThenExportFromIt_GivesTheSameFile) {
    for (const char* name : {"office.toml", "game.toml"}) {
        Write(name, Example(name));
        // Neither this run nor the export below has a registry set: with --to-reg and --from-reg
        // the file takes its place.
        ASSERT_EQ(Run({"import", Path(name), "--to-reg", Path("out.reg")}), 0) << err_.str();
        // Every value of the table, Language included: 10 in the main key, 337 in each profile key.
        EXPECT_NE(out_.str().find("3380 values"), std::string::npos) << out_.str();
        const std::string reg = Read("out.reg");
        ASSERT_GE(reg.size(), 2u);
        EXPECT_EQ(reg.substr(0, 2), "\xFF\xFE"); // UTF-16 with its mark, as the registry editor writes
        ASSERT_EQ(Run({"export", "--from-reg", Path("out.reg")}), 0) << err_.str();
        // Without a file name the export goes to the standard output, which must hold the profiles
        // text and nothing else, or the comparison fails.
        EXPECT_EQ(out_.str(), Example(name)) << name;
    }
}

TEST_F(ProfilesTool, Show_TellsWhatEveryButtonDoes) {
    Write("game.toml", Example("game.toml"));
    ASSERT_EQ(Run({"show", Path("game.toml"), "--profile", "3", "--layer", "1"}), 0) << err_.str();
    const std::string shown = out_.str();
    EXPECT_NE(
        shown.find("Profile 3 (current) \"Game\", program game.exe, automatic switching on, current layer 1"),
        std::string::npos)
        << shown;
    EXPECT_NE(shown.find("  Layer 1\n"), std::string::npos) << shown;
    // The capital letter, the indent and the line end matter: button 30 is described as a switch
    // to layer 2, and a looser search would find that line.
    EXPECT_EQ(shown.find("  Layer 2\n"), std::string::npos) << shown;
    // Three plays of 5 steps, one of them a 100 ms pause, and 200 ms after each play: 550 ms a play.
    EXPECT_NE(
        shown.find("     16  macro, plays 3 times, 200 ms pause after each play, 550 ms a play: key down 1, "
                   "key up 1, pause 100 ms, key down 2, key up 2\n"),
        std::string::npos)
        << shown;
    EXPECT_NE(shown.find("     30  switch to layer 2 of the current profile, with notice\n"),
              std::string::npos)
        << shown;
}

} // namespace
