// Expectations of scenarios and `tovikmon-sim test`: what an expect line means, which effects satisfy
// it, and how the runner reports scenarios that must pass and scenarios that must fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "expectations.h"
#include "scenario.h"
#include "scenario_run.h"

namespace {

// Tests the expectation language at two levels. The first half parses single expect lines and
// checks them against a fixed hand-made list of effects, without running a monitor; the second
// half writes whole scenario files, runs them and reads the exit code and the two output streams.
// Tables of cases feed the parameterized suites, so a new rule is mostly a new row. The file-based
// tests depend on the four header lines that the fixture puts before the given ones, because the
// reported line numbers count them. The last suite takes its cases from the scenario files found
// on disk.
std::string SourcePath(const std::string& relative) {
    return std::string(TOVIK_SOURCE_DIR) + "/" + relative;
}

// Fields are name and value pairs held as text, numbers included, so a check has to interpret
// "112" itself. Kinds without a payload leave bytes empty.
sim::Effect MakeEffect(std::int64_t time, const std::string& kind,
                       std::vector<std::pair<std::string, std::string>> fields,
                       std::vector<std::uint8_t> bytes = {}) {
    sim::Effect effect;
    effect.time = time;
    effect.kind = kind;
    effect.fields = std::move(fields);
    effect.bytes = std::move(bytes);
    return effect;
}

// Splits at white space and knows no quotes: `notice "a b"` would become three words with the
// quote marks kept. Lines whose text has blanks must therefore be passed as a ready word list, as
// the notice test does.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// A notice record as the monitor sends it: 1044 bytes, the text in UTF-16LE first.
std::vector<std::uint8_t> NoticeRecord(const std::string& text) {
    // The zero fill supplies both the high byte of each UTF-16 unit and the end of the text.
    std::vector<std::uint8_t> bytes(1044, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Character i goes to the low byte at 2 * i: 'P' to byte 0, 'r' to byte 2. This is right
        // for ASCII text, and the text must stay below 522 characters to leave a terminating zero
        // within the 1044 bytes.
        bytes[2 * i] = static_cast<std::uint8_t>(text[i]);
    }
    return bytes;
}

// A small timeline with the forms the checks look at.
const std::vector<sim::Effect>& Timeline() {
    // Built once and shared as const by the cases. Times rise and differ, so a single time picks
    // out one effect; the count and window cases rely on exactly three key effects, at 100, 150
    // and 200, and on nothing after 900. Adding an effect here can change the result of existing
    // rows.
    static const std::vector<sim::Effect> effects = {
        MakeEffect(100, "key", {{"vk", "112"}, {"scan", "59"}, {"flags", "0"}, {"extra", "0"}}),
        MakeEffect(150, "key", {{"vk", "112"}, {"scan", "59"}, {"flags", "2"}, {"extra", "0"}}),
        MakeEffect(200, "key", {{"vk", "49"}, {"scan", "2"}, {"flags", "0"}, {"extra", "0"}}),
        MakeEffect(300, "mouse", {{"flags", "2048"}, {"data", "4294967176"}, {"extra", "0"}}),
        MakeEffect(400, "debug", {{"text", "GetButton:5C\n"}}),
        MakeEffect(500, "send",
                   {{"hwnd", "65556"},
                    {"to", "Pressel M7Q Configuration"},
                    {"msg", "1539"},
                    {"wparam", "18446744073709551615"},
                    {"lparam", "0"}}),
        MakeEffect(600, "ioctl", {{"code", "0x22242c"}, {"size", "6"}}, {0, 0, 3, 0, 0x7C, 0x7E}),
        MakeEffect(700, "copydata", {{"to", "OSDMain"}, {"dwData", "0"}, {"cbData", "1044"}},
                   NoticeRecord("Profile 04  Layer2")),
        MakeEffect(800, "reg-set",
                   {{"key", "HKEY_CURRENT_USER\\Software\\Norvane\\PresselM7Q"},
                    {"name", "ProfileCurrent"},
                    {"type", "3"}},
                   {0x03}),
        MakeEffect(900, "hotkey", {{"op", "register"}, {"id", "36873"}, {"modifiers", "3"}, {"vk", "65"}}),
    };
    return effects;
}

struct CheckCase {
    const char* name;
    const char* line; // the words after `expect`
    // The result Check must give. A false row is still a well-formed line; lines that do not parse
    // belong to ParseErrorCase.
    bool held;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name in
// failures instead of the raw bytes of the struct.
void PrintTo(const CheckCase& value, std::ostream* out) {
    *out << value.name;
}

// The instantiated suite is called OnATimeline/ExpectationChecks, so the plain TEST further down
// can use the bare name without a clash.
class ExpectationChecks : public testing::TestWithParam<CheckCase> {};

TEST_P(ExpectationChecks, HoldExactlyWhenTheTimelineHasTheEffect) {
    const CheckCase& c = GetParam();
    scenario::Expectation expectation;
    std::string problem;
    // Asserted rather than expected: a line that fails to parse must stop here, or a row with held
    // == false could pass without its effect ever having been compared.
    ASSERT_TRUE(scenario::ParseExpectation(Words(c.line), &expectation, &problem)) << problem;
    EXPECT_EQ(scenario::Check(expectation, Timeline()).held, c.held) << c.line;
}

// Values are compared by meaning where the field is a number: F1, 112 and 0x70 name the same key,
// while a single digit means the digit key, so `key 1` is vk 49. Data -120 matches 4294967176,
// which is 2^32 - 120, and wparam -1 matches 2^64 - 1. Ctrl+Alt is 2 + 1 = 3. Windows include both
// ends. The slice bytes@5=7e00 fails because the payload ends at byte 5; missing bytes do not
// count as zero.
INSTANTIATE_TEST_SUITE_P(
    OnATimeline, ExpectationChecks,
    testing::Values(
        CheckCase{"key_by_name_and_direction", "100 key F1 down", true},
        CheckCase{"key_wrong_direction", "100 key F1 up", false},
        CheckCase{"key_wrong_time", "101 key F1 down", false},
        CheckCase{"key_by_number", "150 key 112 up", true},
        CheckCase{"key_by_hex_number", "150 key 0x70 up", true},
        CheckCase{"digit_names_the_digit_key", "200 key 1 down", true},
        CheckCase{"key_field_values", "100 key vk=F1 scan=59 flags=0", true},
        CheckCase{"key_field_wrong", "100 key vk=F1 scan=60", false},
        CheckCase{"window_edges_inclusive", "50..100 key F1 down", true},
        CheckCase{"window_misses", "101..149 key", false}, CheckCase{"open_window_from", "151.. key", true},
        CheckCase{"open_window_to", "..99 key", false},
        CheckCase{"whole_run", "* reg-set ProfileCurrent", true},
        CheckCase{"count_exact", "* key count=3", true}, CheckCase{"count_wrong", "* key count=2", false},
        CheckCase{"count_zero", "* key Esc count=0", true},
        CheckCase{"nothing_of_kind_holds", "nothing 101..149 key", true},
        CheckCase{"nothing_of_kind_fails", "nothing 100..150 key", false},
        CheckCase{"nothing_with_fields", "nothing * key F2", true},
        CheckCase{"nothing_at_all", "nothing 901..", true},
        CheckCase{"nothing_at_all_fails", "nothing 750..850", false},
        CheckCase{"mouse_event_name", "300 mouse wheel", true},
        CheckCase{"negative_stands_for_32_bits", "300 mouse wheel data=-120", true},
        CheckCase{"negative_other_value", "300 mouse wheel data=-121", false},
        CheckCase{"debug_text_without_line_end", "400 debug GetButton:5C", true},
        CheckCase{"debug_other_text", "400 debug GetButton:92", false},
        CheckCase{"message_by_name_minus_one", "500 send MSG_CONFIG_STATUS wparam=-1 lparam=0", true},
        CheckCase{"message_by_number", "500 send 1539", true},
        CheckCase{"message_other", "500 send MSG_RELOAD_SETTINGS", false},
        CheckCase{"ioctl_by_name", "600 ioctl IOCTL_SET_KEY_MAP size=6", true},
        CheckCase{"bytes_whole", "600 ioctl bytes=000003007c7e", true},
        CheckCase{"bytes_with_commas", "600 ioctl bytes=00,00,03,00,7C,7E", true},
        CheckCase{"bytes_whole_shorter", "600 ioctl bytes=000003007c", false},
        CheckCase{"bytes_slice", "600 ioctl bytes@4=7c7e", true},
        CheckCase{"bytes_slice_wrong", "600 ioctl bytes@4=7c7f", false},
        CheckCase{"bytes_slice_beyond", "600 ioctl bytes@5=7e00", false},
        CheckCase{"registry_value", "800 reg-set ProfileCurrent bytes=03", true},
        CheckCase{"registry_value_wrong", "800 reg-set ProfileCurrent bytes=04", false},
        CheckCase{"text_contains", "400 debug text~=Button:5", true},
        CheckCase{"text_contains_not", "400 debug text~=Button:6", false},
        CheckCase{"title_contains", "500 send to~=M7Q", true},
        CheckCase{"hot_key_combination", "900 hotkey register Ctrl+Alt+A", true},
        CheckCase{"hot_key_other_modifiers", "900 hotkey register Alt+A", false},
        CheckCase{"hot_key_other_key", "900 hotkey register Ctrl+Alt+B", false}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// A notice's text has blanks; the scenario parser keeps them inside quotes.
TEST(ExpectationChecks, NoticeText_IsComparedWhole) {
    // The second text has one blank instead of two and the third is a mere prefix, so neither
    // blank folding nor a partial match may creep into the comparison.
    for (const auto& [text, held] : std::vector<std::pair<std::string, bool>>{
             {"Profile 04  Layer2", true}, {"Profile 04 Layer2", false}, {"Profile 04  Layer", false}}) {
        scenario::Expectation expectation;
        std::string problem;
        // The timeline has no effect of kind "notice": the expectation is met by the copydata
        // effect at 700, whose record holds the text.
        ASSERT_TRUE(scenario::ParseExpectation({"700", "notice", text}, &expectation, &problem)) << problem;
        EXPECT_EQ(scenario::Check(expectation, Timeline()).held, held) << text;
    }
}

struct ParseErrorCase {
    const char* name;
    const char* line;
    // A fragment of the message, not the whole, so the wording around it may change.
    const char* words;
};

void PrintTo(const ParseErrorCase& value, std::ostream* out) {
    *out << value.name;
}

class ExpectationErrors : public testing::TestWithParam<ParseErrorCase> {};

TEST_P(ExpectationErrors, AreRefusedWithAReason) {
    const ParseErrorCase& c = GetParam();
    scenario::Expectation expectation;
    std::string problem;
    EXPECT_FALSE(scenario::ParseExpectation(Words(c.line), &expectation, &problem));
    // The reason is checked as well as the refusal, so that a line refused for some other mistake
    // does not pass.
    EXPECT_NE(problem.find(c.words), std::string::npos) << problem;
}

// A kind is required after a time, so "100" alone is a usage error, although `nothing 901..` is
// valid without one. Each other row has a single mistake: "abc" is three hex digits and so not
// whole bytes, 200..100 ends before it begins, and count=1 contradicts `nothing`, which already
// demands zero.
INSTANTIATE_TEST_SUITE_P(
    Refused, ExpectationErrors,
    testing::Values(ParseErrorCase{"no_time", "", "usage"}, ParseErrorCase{"no_kind", "100", "usage"},
                    ParseErrorCase{"bad_time", "soon key", "no time or window"},
                    ParseErrorCase{"backwards_window", "200..100 key", "no time or window"},
                    ParseErrorCase{"unknown_kind", "100 keystroke F1", "unknown effect kind 'keystroke'"},
                    ParseErrorCase{"unknown_field", "100 key colour=red", "has no field 'colour'"},
                    ParseErrorCase{"unknown_key_name", "100 key Fn", "no known key name"},
                    ParseErrorCase{"unknown_message", "100 post WM_PAINTING", "no known message name"},
                    ParseErrorCase{"bad_direction", "100 key F1 sideways", "'up' or 'down'"},
                    ParseErrorCase{"too_many_words", "100 shell a b", "at most 1 words"},
                    ParseErrorCase{"odd_hex", "100 ioctl bytes=abc", "hex digits in pairs"},
                    ParseErrorCase{"slice_without_offset", "100 ioctl bytes@=ab", "needs an offset"},
                    ParseErrorCase{"count_with_nothing", "nothing 100 key count=1", "takes no count"}),
    [](const testing::TestParamInfo<ParseErrorCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- tovikmon-sim test

class ScenarioTest : public testing::Test {
protected:
    void SetUp() override {
        // The folder is the same for each test and is not removed afterwards; Write replaces a
        // file of the same name.
        folder_ = std::filesystem::path(testing::TempDir()) / "tovikmon-expectations";
        std::filesystem::create_directories(folder_);
    }

    // A scenario file made of the demonstration profiles' machine and the given lines.
    std::string Write(const std::string& name, const std::string& lines) {
        const std::filesystem::path path = folder_ / name;
        std::ofstream file(path, std::ios::trunc);
        file << "registry \"" << SourcePath("examples/profiles/demo_profiles.reg") << "\"\n"
             << "strings \"" << SourcePath("examples/strings/Strings.utf8.xml") << "\"\n"
             << "osd present\n"
             << "start\n" // line 4
             << lines;
        return path.string();
    }

    // Returns the exit code: 0 when each expectation held, 1 when one failed, 2 when a file could
    // not be tested. Both streams are emptied first, so the output of an earlier call cannot
    // satisfy a later check.
    int TestFiles(const std::vector<std::string>& paths) {
        out_.str("");
        err_.str("");
        return scenario::TestScenarioFiles(paths, out_, err_);
    }

    std::filesystem::path folder_;
    std::ostringstream out_;
    std::ostringstream err_;
};

// Button 0 of the current profile is F1; button 8 switches to layer 2 with a notice.
constexpr char kSteps[] = "at 100 press 0\n"   // line 5
                          "at 150 release 0\n" // line 6
                          "at 4000 press 8\n"  // line 7
                          "run 5000\n";        // line 8

// The window 151..3999 starts just after the release at 150 and ends just before the press at
// 4000, since its ends are included. The stored Keymap is 01 while the notice says Layer2: the
// value counts layers from zero and the text from one.
TEST_F(ScenarioTest, EveryExpectationHolds_ExitCode0AndTheSummary) {
    const std::string path =
        Write("pass.scenario", std::string(kSteps) + "expect 100 key F1 down\n"
                                                     "expect 150 key F1 up\n"
                                                     "expect nothing 151..3999 key\n"
                                                     "expect 4000 notice \"Profile 01  Layer2\"\n"
                                                     "expect 4000 reg-set Keymap bytes=01\n");
    EXPECT_EQ(TestFiles({path}), 0) << out_.str() << err_.str();
    // Compared whole: expectations that hold produce no lines of their own, just the summary.
    EXPECT_EQ(out_.str(), "5 passed, 0 failed\n");
    EXPECT_EQ(err_.str(), "");
}

struct FailCase {
    const char* name;
    const char* expect; // the expect line, at line 9 of the file
    // The explanation the runner must give, including the time or window it searched and, for
    // counts, the number found.
    const char* reason;
    // Compared with its column spacing: the time is right-aligned in eight columns, so 100 has
    // five blanks before it and 4000 has four.
    const char* closest; // a part of an effect shown as the closest, or that must not happen
};

void PrintTo(const FailCase& value, std::ostream* out) {
    *out << value.name;
}

class ScenarioTestFailures : public ScenarioTest, public testing::WithParamInterface<FailCase> {};

TEST_P(ScenarioTestFailures, NameTheFileAndLine_AndShowTheClosestEffects) {
    const FailCase& c = GetParam();
    const std::string path = Write("fail.scenario", std::string(kSteps) + c.expect +
                                                        "\n" // line 9
                                                        "expect 100 key F1 down\n");
    EXPECT_EQ(TestFiles({path}), 1) << out_.str() << err_.str();
    const std::string out = out_.str();
    // rfind with position 0 tests for a prefix: the report must open with the file and line, with
    // nothing before it.
    EXPECT_EQ(out.rfind(path + ":9: expect ", 0), 0u) << out;
    EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    EXPECT_NE(out.find(c.closest), std::string::npos) << out;
    // The leading line break makes sure the summary stands on a line of its own after the listed
    // effects.
    EXPECT_NE(out.find("\n1 passed, 1 failed\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(":10:"), std::string::npos) << out; // the line that holds is not reported
}

// The steps press F1 at 100 and release it at 150, so `nothing 100..200 key` finds two effects and
// the release must be among those shown. The layer switch at 4000 sends one copydata, which is why
// count=2 fails with "1 such effect". For a kind that never occurs there is nothing close to show,
// so that row looks for the kind's name again.
INSTANTIATE_TEST_SUITE_P(
    MustFail, ScenarioTestFailures,
    testing::Values(FailCase{"missing_key", "expect 100 key F2 down", "no such effect at 100 ms",
                             "     100  key        F1 down"},
                    FailCase{"wrong_time", "expect 120 key F1 down", "no such effect at 120 ms",
                             "     100  key        F1 down"},
                    FailCase{"wrong_notice_text", "expect 4000 notice \"Profile 1  Layer2\"",
                             "no such effect at 4000 ms", "notice \"Profile 01  Layer2\""},
                    FailCase{"effect_that_must_not_happen", "expect nothing 100..200 key",
                             "2 such effects between 100 and 200 ms", "     150  key        F1 up"},
                    FailCase{"wrong_count", "expect * copydata count=2",
                             "1 such effect in the whole run, expected 2", "    4000  copydata"},
                    FailCase{"kind_never_seen", "expect * winexec", "the run has no 'winexec' effect at all",
                             "winexec"}),
    [](const testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

// Three files with three outcomes: a misspelt direction, a false expectation and a path that does
// not exist. Code 2 outranks the 1 that the failing file alone would give.
TEST_F(ScenarioTest, AnErrorInOneFile_IsExitCode2_AndTheOtherFilesAreStillTested) {
    const std::string broken = Write("broken.scenario", "at 100 press 0\nexpect 100 key F1 dwon\nrun 200\n");
    const std::string failing =
        Write("failing.scenario", "at 100 press 0\nexpect 100 key F2 down\nrun 200\n");
    EXPECT_EQ(TestFiles({broken, failing, (folder_ / "missing.scenario").string()}), 2);
    EXPECT_NE(err_.str().find(broken + ": line 6: a key goes 'up' or 'down'"), std::string::npos)
        << err_.str();
    EXPECT_NE(err_.str().find("cannot read"), std::string::npos) << err_.str();
    EXPECT_NE(out_.str().find(failing + ":6: expect 100 key F2 down"), std::string::npos) << out_.str();
    // The count covers the one expectation that was really checked; the broken and missing files
    // add nothing to it.
    EXPECT_NE(out_.str().find("0 passed, 1 failed"), std::string::npos) << out_.str();
}

TEST_F(ScenarioTest, AnExpectationAfterTheRunsEnd_IsAnErrorOfItsLine) {
    // The run ends at 100 and the expectation begins at 200. It is reported as an error with code
    // 2, not as a failed expectation, because that time was never simulated.
    const std::string path = Write("late.scenario", "run 100\nexpect 200 key F1 down\n");
    EXPECT_EQ(TestFiles({path}), 2);
    EXPECT_NE(err_.str().find("line 6: the expectation begins after the last 'run' ends"), std::string::npos)
        << err_.str();
}

// run --no-bytes leaves payloads out; run --timers adds the timer calls, which a plain run leaves out.
TEST_F(ScenarioTest, RunOptions_BytesAndTimers) {
    const std::string path = Write("options.scenario", kSteps);
    // The four combinations show that the two options work independently of each other.
    for (const bool bytes : {true, false}) {
        for (const bool timers : {true, false}) {
            scenario::RunOptions options;
            // The searches below look for quoted JSON keys, so they need this format.
            options.json = true;
            options.bytes = bytes;
            options.timers = timers;
            std::ostringstream out;
            std::ostringstream err;
            ASSERT_EQ(scenario::RunScenarioFile(path, options, out, err), 0) << err.str();
            // The two flags appended to the message identify the combination: "10" means with
            // bytes and without timers.
            EXPECT_EQ(out.str().find("\"bytes\":") != std::string::npos, bytes) << bytes << timers;
            EXPECT_EQ(out.str().find("\"kind\":\"timer\"") != std::string::npos, timers) << bytes << timers;
            // Leaving out the payload must not drop the effect itself.
            EXPECT_NE(out.str().find("\"kind\":\"copydata\""), std::string::npos);
        }
    }
}

// The scenarios shipped with the examples and the edge cases of tests/scenarios hold.
class ShippedScenarios : public testing::TestWithParam<std::string> {};

TEST_P(ShippedScenarios, EveryExpectationHolds) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(scenario::TestScenarioFiles({GetParam()}, out, err), 0) << out.str() << err.str();
    // Also demands the summary, which an exit code of 0 alone would not prove was printed.
    EXPECT_NE(out.str().find(" passed, 0 failed"), std::string::npos);
}

// Looks directly in the two folders, not in folders below them, so a new scenario file there
// becomes a test without a change here.
std::vector<std::string> ShippedScenarioFiles() {
    std::vector<std::string> files;
    for (const char* folder : {"examples", "tests/scenarios"}) {
        const std::filesystem::path path = SourcePath(folder);
        // directory_iterator throws for a folder that does not exist, so an absent one is skipped.
        if (!std::filesystem::exists(path)) {
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            if (entry.path().extension() == ".scenario") {
                files.push_back(entry.path().string());
            }
        }
    }
    // The iterator's order is unspecified; sorting gives the same test order on each machine.
    std::sort(files.begin(), files.end());
    return files;
}

INSTANTIATE_TEST_SUITE_P(Files, ShippedScenarios, testing::ValuesIn(ShippedScenarioFiles()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             // The name is the file name without folder and extension, and
                             // GoogleTest requires names to be unique within the suite. Two files
                             // with the same stem in the two folders would clash, as would
                             // a-b.scenario and a_b.scenario, which both become a_b.
                             std::string name = std::filesystem::path(info.param).stem().string();
                             for (char& c : name) {
                                 // The cast keeps a negative char, such as a byte of a UTF-8 name,
                                 // out of isalnum, whose behaviour is undefined for it.
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

} // namespace
