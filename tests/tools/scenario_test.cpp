// The scenario language of tovikmon-sim run: what each line means, what is refused and on which line,
// and the tour scenario run end to end on the simulated Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scenario.h"
#include "scenario_run.h"

namespace {

using scenario::StatementKind;
using scenario::StepKind;

// Parses text that the caller expects to be accepted. A refusal is recorded as a test failure
// showing the parser's own line and message, and an empty Scenario comes back, so the test goes
// on. That is why the callers assert the number of statements before they index into them.
scenario::Scenario ParseOk(const std::string& text) {
    scenario::Error error;
    std::optional<scenario::Scenario> parsed = scenario::Parse(text, &error);
    EXPECT_TRUE(parsed.has_value()) << error.ToString();
    return parsed.value_or(scenario::Scenario{});
}

TEST(ScenarioParser, SetupLines_DescribeTheMachine) {
    const scenario::Scenario parsed = ParseOk("# a comment line\n"
                                              "registry \"my profiles.reg\"   # quoted name with a blank\n"
                                              "strings strings/Strings.utf8.xml\n"
                                              "windows 10.0\n"
                                              "keyboard absent\n"
                                              "osd slow 1200\n"
                                              "config present\n"
                                              "app fgapp.exe\n"
                                              "start\n");
    ASSERT_EQ(parsed.statements.size(), 8u);
    const auto& s = parsed.statements;
    EXPECT_EQ(s[0].kind, StatementKind::Registry);
    EXPECT_EQ(s[0].text, "my profiles.reg");
    EXPECT_EQ(s[0].line, 2);
    EXPECT_EQ(s[1].text, "strings/Strings.utf8.xml");
    EXPECT_EQ(s[2].kind, StatementKind::Windows);
    EXPECT_EQ(s[2].major, 10u);
    EXPECT_EQ(s[2].minor, 0u);
    EXPECT_EQ(s[3].kind, StatementKind::Keyboard);
    // The two-way settings share one flag, true for present and false for absent.
    EXPECT_FALSE(s[3].flag);
    EXPECT_EQ(s[4].osd, scenario::OsdMode::Slow);
    EXPECT_EQ(s[4].duration, 1200);
    EXPECT_TRUE(s[5].flag);
    EXPECT_EQ(s[6].text, "fgapp.exe");
    EXPECT_EQ(s[7].kind, StatementKind::Start);
    EXPECT_EQ(s[7].line, 9);
}

// One row for a step: name becomes the end of the test's name, so it may hold only letters, digits
// and underscores, and line is what follows "at 250 ". A step without a number or a duration
// expects 0 there.
struct StepCase {
    const char* name;
    const char* line;
    StepKind kind;
    std::int64_t number;
    scenario::Millis duration;
};

// GoogleTest finds this overload by the type's namespace and prints the row's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const StepCase& value, std::ostream* out) {
    *out << value.name;
}

class ScenarioSteps : public testing::TestWithParam<StepCase> {};

TEST_P(ScenarioSteps, EachStepIsReadWithItsArgument) {
    const StepCase& c = GetParam();
    // The setup lines are there for the rows that need them: foreground accepts only a known
    // application, and config-hello wants "config present". They put the step at index 3. The run
    // to 5000 leaves room for the longest row, a hold from 250 that lasts 2000 and so ends at
    // 2250.
    const scenario::Scenario parsed =
        ParseOk(std::string("config present\napp fgapp.exe\nstart\nat 250 ") + c.line + "\nrun 5000\n");
    ASSERT_EQ(parsed.statements.size(), 5u);
    const scenario::Statement& at = parsed.statements[3];
    EXPECT_EQ(at.kind, StatementKind::At);
    EXPECT_EQ(at.time, 250);
    EXPECT_EQ(at.step.kind, c.kind);
    EXPECT_EQ(at.step.number, c.number);
    EXPECT_EQ(at.step.duration, c.duration);
    EXPECT_EQ(parsed.end, 5000);
}

// The four session words share one kind and differ only in their number. A menu entry may be given
// by word or by number, so "menu exit" and "menu 0x6001" must read the same. The row with
// 0x80000015 shows why number has 64 bits: the value must stay positive, and it would not fit a
// signed 32-bit field.
INSTANTIATE_TEST_SUITE_P(
    AllSteps, ScenarioSteps,
    testing::Values(StepCase{"press", "press 12", StepKind::Press, 12, 0},
                    StepCase{"release", "release 109", StepKind::Release, 109, 0},
                    StepCase{"hold", "hold 5 2000", StepKind::Hold, 5, 2000},
                    StepCase{"code_hex", "code 0xFFFD", StepKind::Code, 0xFFFD, 0},
                    StepCase{"code_release_flag", "code 0x80000015", StepKind::Code, 0x80000015, 0},
                    StepCase{"unplug", "unplug", StepKind::Unplug, 0, 0},
                    StepCase{"replug", "replug", StepKind::Replug, 0, 0},
                    StepCase{"driver_unload", "driver-unload", StepKind::DriverUnload, 0, 0},
                    StepCase{"driver_load", "driver-load", StepKind::DriverLoad, 0, 0},
                    StepCase{"devicechange", "devicechange", StepKind::DeviceChange, 0, 0},
                    StepCase{"hotkey", "hotkey", StepKind::HotKey, 0, 0},
                    StepCase{"foreground", "foreground fgapp.exe", StepKind::Foreground, 0, 0},
                    StepCase{"lock", "lock", StepKind::Session, 7, 0},
                    StepCase{"unlock", "unlock", StepKind::Session, 8, 0},
                    StepCase{"disconnect", "disconnect", StepKind::Session, 2, 0},
                    StepCase{"connect", "connect", StepKind::Session, 1, 0},
                    StepCase{"config_hello", "config-hello", StepKind::ConfigHello, 0, 0},
                    StepCase{"config_reload", "config-reload", StepKind::ConfigReload, 0, 0},
                    StepCase{"tray_right", "tray rbutton", StepKind::Tray, 0x0204, 0},
                    StepCase{"tray_double", "tray dblclick", StepKind::Tray, 0x0203, 0},
                    StepCase{"menu_config", "menu config", StepKind::Menu, 0x6000, 0},
                    StepCase{"menu_exit", "menu exit", StepKind::Menu, 0x6001, 0},
                    StepCase{"menu_none", "menu none", StepKind::Menu, 0, 0},
                    StepCase{"menu_number", "menu 0x6001", StepKind::Menu, 0x6001, 0}),
    [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

TEST(ScenarioParser, Times_RelativeStepsCountFromThePreviousStep_AndRunForFromTheClock) {
    const scenario::Scenario parsed = ParseOk("start\n"
                                              "at 100 press 1\n"
                                              "at +50 release 1\n"
                                              "run 1000\n"
                                              "at +10 press 2\n" // after a run: from the clock
                                              "run for 500\n");
    const auto& s = parsed.statements;
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[1].time, 100);
    // The previous step was at 100, so +50 gives 150.
    EXPECT_EQ(s[2].time, 150);
    EXPECT_EQ(s[3].time, 1000);
    // The run has moved the clock to 1000, and +10 counts from there, not from the release at 150.
    EXPECT_EQ(s[4].time, 1010);
    // "run for" adds to the clock, which the step at 1010 has not moved: 1000 + 500 is 1500, not
    // 1510.
    EXPECT_EQ(s[5].time, 1500);
    EXPECT_EQ(parsed.end, 1500);
}

// The steps that change the world during a run and speak to the monitor from outside.
TEST(ScenarioParser, WorldSteps_CarryTheirArguments) {
    const scenario::Scenario parsed =
        ParseOk("config present\n"
                "app fgapp.exe\n"
                "window editor title=\"Untitled - Editor\" class=Edit process=ed.exe "
                "style=dialog hung closed\n"
                "player winamp\n"
                "registry-deny HKEY_CURRENT_USER\\Software\\Norvane\n"
                "driver-semaphore refuse\n"
                "start\n"
                "at 10 registry more.reg\n"
                "at 20 strings none\n"
                "at 30 window-open editor\n"
                "at 40 window-close winamp\n"
                "at 50 send 1196 -1 editor\n"
                "at 60 post WM_CLOSE\n"
                "at 70 config-hello 0\n"
                "at 80 config-hello editor\n"
                "at 90 restart\n"
                "at 100 windows 6.2\n"
                "at 110 foreground desktop\n"
                "at 120 driver-semaphore accept\n"
                "run 200\n"
                "expect 50 answer 1196 result=0\n");
    const auto& s = parsed.statements;
    // The two literals of the window line join into one line, so the text has 21 lines and each
    // gives one statement. The steps begin at index 7, after "start", and the expectation comes
    // last at index 20.
    ASSERT_EQ(s.size(), 21u);
    EXPECT_EQ(s[2].kind, StatementKind::Window);
    EXPECT_EQ(s[2].window.title, "Untitled - Editor");
    EXPECT_EQ(s[2].window.className, "Edit");
    EXPECT_EQ(s[2].window.process, "ed.exe");
    EXPECT_EQ(s[2].window.style, 0x80C80000u);
    EXPECT_TRUE(s[2].window.hung);
    // "closed" declares the window without opening it, which leaves something for the later
    // window-open step to do.
    EXPECT_FALSE(s[2].window.open);
    // A player is a window with its class filled in from the player's word. The word is also the
    // window's name, so "window-close winamp" can refer to it.
    EXPECT_EQ(s[3].window.className, "Winamp v1.x");
    EXPECT_EQ(s[3].window.name, "winamp");
    EXPECT_EQ(s[4].kind, StatementKind::RegistryDeny);
    EXPECT_EQ(s[5].kind, StatementKind::Semaphore);
    // The flag stands for refusing, so "refuse" is true. The step form keeps the same sense in its
    // number, where "accept" is 0.
    EXPECT_TRUE(s[5].flag);
    EXPECT_EQ(s[7].step.kind, StepKind::Registry);
    EXPECT_EQ(s[7].step.text, "more.reg");
    EXPECT_EQ(s[8].step.kind, StepKind::Strings);
    // "none" is stored as an empty file name, not as the word itself.
    EXPECT_EQ(s[8].step.text, "");
    EXPECT_EQ(s[9].step.kind, StepKind::WindowOpen);
    EXPECT_EQ(s[10].step.kind, StepKind::WindowClose);
    EXPECT_EQ(s[11].step.kind, StepKind::Send);
    EXPECT_EQ(s[11].step.number, 1196);
    // Message arguments may be negative, unlike times, where "at -5" is refused.
    EXPECT_EQ(s[11].step.wParam.number, -1);
    EXPECT_EQ(s[11].step.lParam.kind, scenario::Argument::Kind::Window);
    // The parser keeps the window's name. It only checks that the name is known.
    EXPECT_EQ(s[11].step.lParam.window, "editor");
    EXPECT_EQ(s[12].step.kind, StepKind::Post);
    // A message may be written by its name; WM_CLOSE is read as 16, the same field that holds 1196
    // for the numeric form above.
    EXPECT_EQ(s[12].step.number, 0x10);
    EXPECT_EQ(s[13].step.kind, StepKind::ConfigHello);
    // An explicit 0 is a number argument and is told apart from a window name by its kind, so the
    // kind has to be looked at before the value.
    EXPECT_EQ(s[13].step.wParam.kind, scenario::Argument::Kind::Number);
    EXPECT_EQ(s[13].step.wParam.number, 0);
    EXPECT_EQ(s[14].step.wParam.kind, scenario::Argument::Kind::Window);
    EXPECT_EQ(s[15].step.kind, StepKind::Restart);
    EXPECT_EQ(s[16].step.kind, StepKind::Windows);
    // The step packs the version into its single number as major times 256 plus minor, so 6.2 is
    // 1538. The setup line keeps the two parts in separate fields.
    EXPECT_EQ(s[16].step.number, 6 * 256 + 2);
    // "desktop" is accepted although no application or window of that name was declared.
    EXPECT_EQ(s[17].step.text, "desktop");
    EXPECT_EQ(s[18].step.kind, StepKind::Semaphore);
    EXPECT_EQ(s[18].step.number, 0);
    EXPECT_EQ(s[20].kind, StatementKind::Expect);
    // An expectation carries its own line and its words after "expect", exactly as they were
    // written.
    EXPECT_EQ(s[20].expectation.line, 21);
    EXPECT_EQ(s[20].expectation.written, "50 answer 1196 result=0");
}

// One refused text. A line of 0 means that the error belongs to the text as a whole, as when
// "start" is missing, and words needs to be only a part of the message, so the rest of the wording
// may change.
struct ErrorCase {
    const char* name;
    const char* text;
    int line;
    const char* words; // a part of the message
};

void PrintTo(const ErrorCase& value, std::ostream* out) {
    *out << value.name;
}

class ScenarioErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ScenarioErrors, AreReportedWithTheirLine) {
    const ErrorCase& c = GetParam();
    scenario::Error error;
    EXPECT_FALSE(scenario::Parse(c.text, &error).has_value());
    EXPECT_EQ(error.line, c.line) << error.ToString();
    EXPECT_NE(error.message.find(c.words), std::string::npos) << error.message;
    // rfind with position 0 can match only at the very beginning, so this tests that the printed
    // error starts with "line N: ". Errors about the whole text have no such line and skip the
    // check.
    if (c.line > 0) {
        EXPECT_EQ(error.ToString().rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << error.ToString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Refused, ScenarioErrors,
    testing::Values(
        ErrorCase{"unknown_command", "start\nfly away\nrun 10\n", 2, "unknown command 'fly'"},
        ErrorCase{"unknown_step", "start\n\nat 5 jump\nrun 10\n", 3, "unknown step 'jump'"},
        ErrorCase{"no_start", "windows 6.1\nrun 100\n", 0, "'start'"},
        ErrorCase{"second_start", "start\nstart\n", 2, "already started"},
        ErrorCase{"setup_after_start", "start\nosd present\n", 2, "before 'start'"},
        ErrorCase{"step_before_start", "at 0 press 1\nstart\n", 1, "after 'start'"},
        ErrorCase{"step_after_the_end", "start\nat 100 press 1\nrun 50\n", 2, "after the last 'run'"},
        ErrorCase{"hold_past_the_end", "start\nat 10 hold 1 100\nrun 50\n", 2, "after the last 'run'"},
        ErrorCase{"at_in_the_past", "start\nrun 500\nat 100 press 1\n", 3, "before the current time 500"},
        ErrorCase{"run_backwards", "start\nrun 500\nrun 100\n", 3, "before the current time"},
        ErrorCase{"button_out_of_range", "start\nat 0 press 110\nrun 1\n", 2, "does not exist"},
        ErrorCase{"button_not_a_number", "start\nat 0 press twelve\nrun 1\n", 2, "'twelve' is not a number"},
        ErrorCase{"negative_time", "start\nat -5 press 1\nrun 1\n", 2, "is not a number"},
        ErrorCase{"code_too_wide", "start\nat 0 code 0x100000000\nrun 1\n", 2, "32 bits"},
        ErrorCase{"press_without_button", "start\nat 0 press\nrun 1\n", 2, "usage: press BUTTON"},
        ErrorCase{"hotkey_with_argument", "start\nat 0 hotkey now\nrun 1\n", 2, "usage: hotkey"},
        ErrorCase{"bad_version", "windows ten\nstart\n", 1, "MAJOR.MINOR"},
        ErrorCase{"bad_keyboard", "keyboard maybe\nstart\n", 1, "'present' or 'absent'"},
        ErrorCase{"bad_osd", "osd slow\nstart\n", 1, "usage: osd"},
        ErrorCase{"unknown_app", "start\nat 0 foreground game.exe\nrun 1\n", 2, "no application 'game.exe'"},
        ErrorCase{"duplicate_app", "app a.exe\napp a.exe\nstart\n", 2, "already there"},
        ErrorCase{"hello_without_config", "start\nat 0 config-hello\nrun 1\n", 2, "config present"},
        ErrorCase{"bad_tray_click", "start\nat 0 tray middle\nrun 1\n", 2, "usage: tray"},
        ErrorCase{"open_quote", "registry \"a b.reg\nstart\n", 1, "quoted"},
        ErrorCase{"unknown_player", "player vlc\nstart\n", 1, "unknown player 'vlc'"},
        ErrorCase{"window_without_name", "window\nstart\n", 1, "usage: window NAME"},
        ErrorCase{"window_bad_style", "window w style=round\nstart\n", 1, "style 'round'"},
        ErrorCase{"window_bad_option", "window w colour=red\nstart\n", 1, "no option of 'window'"},
        ErrorCase{"window_twice", "app w.exe\nwindow w.exe\nstart\n", 2, "already there"},
        ErrorCase{"open_unknown_window", "start\nat 0 window-open w\nrun 1\n", 2, "no window 'w'"},
        ErrorCase{"send_unknown_message", "start\nat 0 send WM_FLY\nrun 1\n", 2, "'WM_FLY' is no message"},
        ErrorCase{"send_unknown_argument", "start\nat 0 post 16 someone\nrun 1\n", 2, "neither a number"},
        ErrorCase{"hello_config_argument", "start\nat 0 config-hello config\nrun 1\n", 2, "config present"},
        ErrorCase{"strings_step_without_file", "start\nat 0 strings\nrun 1\n", 2, "usage: strings FILE|none"},
        ErrorCase{"semaphore_word", "driver-semaphore maybe\nstart\n", 1, "refuse|accept"},
        ErrorCase{"restart_with_argument", "start\nat 0 restart now\nrun 1\n", 2, "usage: restart"},
        ErrorCase{"bad_expectation", "start\nrun 10\nexpect 5 key F1 sideways\n", 3, "'up' or 'down'"},
        ErrorCase{"expectation_after_the_end", "start\nrun 10\nexpect 20 key\n", 3, "after the last 'run'"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- running

std::string SourcePath(const std::string& relative) {
    return std::string(TOVIK_SOURCE_DIR) + "/" + relative;
}

// A small checker of JSON objects with string, number, boolean and null values (what the timeline's
// lines hold), nested objects and arrays included. True when the whole text is exactly one object.
class JsonChecker {
public:
    explicit JsonChecker(const std::string& text) : text_(text) {}

    // Asking for '{' first refuses arrays and plain values at the top level. After the value only
    // blanks may be left, so text after the closing brace fails because pos_ stops short of the
    // end.
    bool WholeObject() {
        Blanks();
        if (Peek() != '{' || !Value()) {
            return false;
        }
        Blanks();
        return pos_ == text_.size();
    }

private:
    // Gives '\0' at the end of the text, which equals none of the characters the parser waits for,
    // so the callers need no bounds check of their own.
    char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    void Blanks() {
        // The cast is needed because isspace is undefined for negative values, which bytes above
        // 0x7F would be where char is signed.
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
            ++pos_;
        }
    }
    // compare cuts its range at the end of the text, so a shortened word such as "tr" is simply
    // unequal. pos_ moves only on a match.
    bool Literal(const char* word) {
        const std::string w(word);
        if (text_.compare(pos_, w.size(), w) != 0) {
            return false;
        }
        pos_ += w.size();
        return true;
    }
    // Reads from the opening quote and leaves pos_ just after the closing one. It checks the form
    // only and does not decode escapes.
    bool String() {
        if (Peek() != '"') {
            return false;
        }
        ++pos_;
        while (pos_ < text_.size()) {
            // Read as unsigned, so that bytes of UTF-8 text above 0x7F are not taken for control
            // characters in the test below.
            const auto c = static_cast<unsigned char>(text_[pos_++]);
            if (c == '"') {
                return true;
            }
            // JSON allows control characters in a string only as escapes, so a raw line break is
            // an error.
            if (c < 0x20) {
                return false;
            }
            if (c == '\\') {
                const char e = Peek();
                ++pos_;
                if (e == 'u') {
                    for (int i = 0; i < 4; ++i, ++pos_) {
                        if (!std::isxdigit(static_cast<unsigned char>(Peek()))) {
                            return false;
                        }
                    }
                } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos || e == '\0') {
                    return false;
                }
            }
        }
        // The text ended before a closing quote was found.
        return false;
    }
    // Takes the whole run of digits, signs, points and exponent letters, then asks that it end in
    // a digit. In 01x the run stops before the x, and the caller refuses the object because
    // neither a comma nor a closing brace follows.
    bool NumberValue() {
        const std::size_t start = pos_;
        if (Peek() == '-') {
            ++pos_;
        }
        while (std::isdigit(static_cast<unsigned char>(Peek())) || Peek() == '.' || Peek() == 'e' ||
               Peek() == 'E' || Peek() == '+' || Peek() == '-') {
            ++pos_;
        }
        return pos_ > start && std::isdigit(static_cast<unsigned char>(text_[pos_ - 1]));
    }
    // The first character decides which kind of value is read, and on success pos_ stands just
    // after it. Arrays and objects call this again for their entries, so nesting is as deep as the
    // text makes it.
    bool Value() {
        Blanks();
        switch (Peek()) {
        case '"':
            return String();
        case 't':
            return Literal("true");
        case 'f':
            return Literal("false");
        case 'n':
            return Literal("null");
        case '{':
        case '[': {
            // Arrays and objects share the loop; an object only adds a name and a colon before
            // each value.
            const bool object = Peek() == '{';
            const char close = object ? '}' : ']';
            ++pos_;
            Blanks();
            // An empty array or object has to be accepted here, since the loop asks for at least
            // one entry.
            if (Peek() == close) {
                ++pos_;
                return true;
            }
            for (;;) {
                Blanks();
                if (object) {
                    if (!String()) {
                        return false;
                    }
                    Blanks();
                    if (Peek() != ':') {
                        return false;
                    }
                    ++pos_;
                }
                if (!Value()) {
                    return false;
                }
                Blanks();
                // After a comma the loop starts over and requires another entry, so a comma right
                // before the closing bracket is refused.
                if (Peek() == ',') {
                    ++pos_;
                    continue;
                }
                if (Peek() != close) {
                    return false;
                }
                ++pos_;
                return true;
            }
        }
        default:
            // Any other character lands here; if it cannot be part of a number the run is empty
            // and the value is refused.
            return NumberValue();
        }
    }

    // Only a reference is kept, so the text must outlive the checker. The tests that pass a
    // literal call WholeObject in the same expression, while the temporary string still exists.
    const std::string& text_;
    std::size_t pos_ = 0;
};

// Tests the checker itself, because one that accepted everything would make the timeline test
// below pass for nothing.
TEST(JsonCheckerSelf, TellsObjectsFromBrokenText) {
    EXPECT_TRUE(JsonChecker(R"({"t":100,"kind":"key","a":"x\"y\u0041","n":[1,{"b":null}]})").WholeObject());
    // In order: cut after a comma, a letter after a number, no closing quote, text after the
    // object, an array at the top, and a raw line break. The last is an ordinary literal because
    // in a raw one \n would be a valid escape.
    for (const char* broken : {R"({"t":100,)", R"({"t":01x})", R"({"a":"unterminated})", R"({"a":"b"} extra)",
                               R"(["not an object"])", "{\"a\":\"raw\ncontrol\"}"}) {
        EXPECT_FALSE(JsonChecker(broken).WholeObject()) << broken;
    }
}

// getline drops the line breaks, and a final one adds no empty entry, so the size is the number of
// lines written.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The tour is run once for the whole suite and its output is kept in static members, which the
// tests only read. Each test can therefore run alone or in any order.
class TourScenario : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::ostringstream out;
        std::ostringstream err;
        // The true asks for JSON lines; the text timeline test further down passes false for the
        // same scenario.
        exitCode_ = scenario::RunScenarioFile(SourcePath("examples/tour.scenario"), true, out, err);
        errors_ = err.str();
        json_ = Lines(out.str());
    }

    // The value of a field in a JSON line written by EffectJson ("name":"value").
    static std::string Field(const std::string& line, const std::string& name) {
        // The quotes and the colon belong to the search key, so "t" does not match the field "to"
        // or a value that happens to read the same. The first match in the line is taken.
        const std::string key = "\"" + name + "\":";
        const std::size_t at = line.find(key);
        // A missing field reads like an empty one.
        if (at == std::string::npos) {
            return "";
        }
        std::size_t start = at + key.size();
        // A quoted value ends at the next quote, without regard to escapes, so this suits only
        // fields that hold no quote.
        if (line[start] == '"') {
            ++start;
            return line.substr(start, line.find('"', start) - start);
        }
        // Other values end at a comma or a closing brace and are returned as text: in
        // {"t":100,"kind":"key"} the field t gives "100". This is why the tests compare numbers as
        // strings.
        return line.substr(start, line.find_first_of(",}", start) - start);
    }

    // Keeps the order of the output, so index 0 is the first effect of that kind written.
    static std::vector<std::string> OfKind(const std::string& kind) {
        std::vector<std::string> found;
        for (const std::string& line : json_) {
            if (Field(line, "kind") == kind) {
                found.push_back(line);
            }
        }
        return found;
    }

    static int exitCode_;
    static std::string errors_;
    static std::vector<std::string> json_;
};

// Starts at -1 so that a run that never took place cannot pass for exit code 0.
int TourScenario::exitCode_ = -1;
std::string TourScenario::errors_;
std::vector<std::string> TourScenario::json_;

TEST_F(TourScenario, RunsCleanly_AndEveryJsonLineIsAnObject) {
    EXPECT_EQ(exitCode_, 0) << errors_;
    EXPECT_EQ(errors_, "");
    // Without a lower limit an empty timeline would pass the loop below without a single check.
    ASSERT_GT(json_.size(), 50u);
    for (const std::string& line : json_) {
        ASSERT_TRUE(JsonChecker(line).WholeObject()) << line.substr(0, 200);
    }
}

TEST_F(TourScenario, FirstPressOfButton0_InjectsF1At100_AndItsRelease50msLater) {
    const std::vector<std::string> keys = OfKind("key");
    ASSERT_GE(keys.size(), 2u);
    // The key code 112 is F1. Flags of 0 mark the key going down and 2 its release, and both lines
    // must name the same key.
    EXPECT_EQ(Field(keys[0], "t"), "100");
    EXPECT_EQ(Field(keys[0], "vk"), "112");
    EXPECT_EQ(Field(keys[0], "flags"), "0");
    EXPECT_EQ(Field(keys[1], "t"), "150");
    EXPECT_EQ(Field(keys[1], "vk"), "112");
    EXPECT_EQ(Field(keys[1], "flags"), "2");
}

TEST_F(TourScenario, MacroStepsFollowEach50ms_FromThePressAt1000) {
    std::vector<std::string> macro;
    for (const std::string& key : OfKind("key")) {
        // stol throws on empty text, so this relies on every key line having a field t.
        const long t = std::stol(Field(key, "t"));
        // The time window leaves out the F1 press at 100 and the keys after the macro. Down and up
        // look alike in the collected strings; their order tells them apart.
        if (t >= 1000 && t < 2200) {
            macro.push_back(Field(key, "t") + ":" + Field(key, "vk"));
        }
    }
    ASSERT_GE(macro.size(), 4u);
    EXPECT_EQ(macro[0], "1000:75"); // K down
    EXPECT_EQ(macro[1], "1050:75"); // K up
    EXPECT_EQ(macro[2], "1100:73"); // I down
    EXPECT_EQ(macro[3], "1150:73");
}

TEST_F(TourScenario,
       SwitchAt4000_StartsTheSlowOsdProgram_ThenSendsTheNotice_AndTellsTheConfigurationProgram) {
    const std::vector<std::string> starts = OfKind("shell");
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(Field(starts[0], "t"), "4000");
    // Only the program's name is looked for, as the field may hold a whole path.
    EXPECT_NE(Field(starts[0], "file").find("OSD.exe"), std::string::npos);

    // The bytes field is hex with two digits a byte, low byte first, so 'P' reads 5000. The prefix
    // compared below covers ten characters, up to and including "02".
    const std::vector<std::string> notices = OfKind("copydata");
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(Field(notices[0], "to"), "OSDMain");
    EXPECT_EQ(Field(notices[0], "cbData"), "1044");
    // The notice goes out 500 ms after the program was started at 4000, and the message to the
    // configuration program comes at the same moment.
    EXPECT_EQ(Field(notices[0], "t"), "4500");
    // "Profile 02  Layer1" as UTF-16LE at the start of the record.
    EXPECT_EQ(Field(notices[0], "bytes").rfind("500072006f00660069006c006500200030003200", 0), 0u);

    // The checks inside the loop run only for a matching line, so without this flag the test would
    // pass when no such message was posted.
    bool told = false;
    for (const std::string& post : OfKind("post")) {
        if (Field(post, "msg") == "1537" && Field(post, "t") == "4500") {
            EXPECT_EQ(Field(post, "to"), "Pressel M7Q Configuration");
            EXPECT_EQ(Field(post, "wparam"), "1"); // the new profile
            told = true;
        }
    }
    EXPECT_TRUE(told) << "MSG_RELOAD_SETTINGS to the configuration program after the switch";
}

TEST_F(TourScenario, ForegroundGame_SwitchesToItsProfileByItself_AsItComesToTheFront) {
    std::vector<std::string> toGame;
    for (const std::string& post : OfKind("post")) {
        const long t = std::stol(Field(post, "t"));
        if (Field(post, "msg") == "1537" && t >= 8000) {
            toGame.push_back(post);
        }
    }
    // Exactly one reload message may come from 8000 on, so a second switch for the same game would
    // fail here. The earlier one at 4500 is filtered out above.
    ASSERT_EQ(toGame.size(), 1u);
    EXPECT_EQ(Field(toGame[0], "t"), "8000");
    EXPECT_EQ(Field(toGame[0], "wparam"), "1");
}

TEST_F(TourScenario, Unplug_RemovesTheTrayIcon_AndReplugAddsItBack) {
    // Joins time and operation into one string, so that a single search checks both, whatever
    // other tray lines lie between.
    std::vector<std::string> tray;
    for (const std::string& line : OfKind("tray")) {
        tray.push_back(Field(line, "t") + ":" + Field(line, "op"));
    }
    EXPECT_NE(std::find(tray.begin(), tray.end(), "13000:delete"), tray.end());
    EXPECT_NE(std::find(tray.begin(), tray.end(), "14000:add"), tray.end());
    // Shutdown at the end of the run takes it away once more.
    EXPECT_EQ(tray.back(), "15000:delete");
}

TEST(ScenarioRun, TextTimeline_NamesKeysAndTheOneValueASwitchWrites) {
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(scenario::RunScenarioFile(SourcePath("examples/tour.scenario"), false, out, err), 0)
        << err.str();
    const std::string text = out.str();
    // The time is set to the right in eight columns, which is why 100 has five blanks before it
    // and 4500 has four.
    EXPECT_NE(text.find("     100  key        F1 down"), std::string::npos);
    EXPECT_NE(text.find("notice \"Profile 02  Layer1\" to \"OSDMain\""), std::string::npos);
    EXPECT_NE(text.find("MSG_RELOAD_SETTINGS to \"Pressel M7Q Configuration\""), std::string::npos);
    // The line break is part of the search, so the value must end after its one byte 01.
    EXPECT_NE(text.find("    4500  reg-set    key=HKEY_CURRENT_USER\\Software\\Norvane\\PresselM7Q "
                        "name=ProfileCurrent type=3 bytes=01\n"),
              std::string::npos);
    // The switch shows as the single value above, so these words must be nowhere in the timeline.
    EXPECT_EQ(text.find("values under"), std::string::npos);
}

// Like ErrorCase, but for a scenario file that is really run. The line has to be a real one, since
// the test always looks for "line N: ".
struct FileErrorCase {
    const char* name;
    const char* text;
    int line;
    const char* words;
};

void PrintTo(const FileErrorCase& value, std::ostream* out) {
    *out << value.name;
}

class ScenarioRunErrors : public testing::TestWithParam<FileErrorCase> {};

TEST_P(ScenarioRunErrors, StopTheRunWithExitCode2_AndTheLineOnStandardError) {
    const FileErrorCase& c = GetParam();
    const std::string path = testing::TempDir() + "scenario_run_error.scenario";
    {
        // The rows share one file name, so the old content is cut off first. The inner block
        // closes the stream, which writes the text out before the run reads it.
        std::ofstream file(path, std::ios::trunc);
        file << c.text;
    }
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(scenario::RunScenarioFile(path, false, out, err), 2);
    // A refused scenario must print nothing of a timeline, not even its beginning.
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("line " + std::to_string(c.line) + ": "), std::string::npos) << err.str();
    EXPECT_NE(err.str().find(c.words), std::string::npos) << err.str();
}

// Apart from the syntax row, these are texts the parser alone does not refuse: button 109 passes
// in the step table and "config present" parses without a title. They fail only once files,
// strings and the keyboard edition are looked at.
INSTANTIATE_TEST_SUITE_P(
    Refused, ScenarioRunErrors,
    testing::Values(FileErrorCase{"missing_registry_file", "registry nowhere.reg\nstart\n", 1, "cannot read"},
                    FileErrorCase{"missing_strings_file", "strings nowhere.xml\nstart\n", 1, "cannot copy"},
                    FileErrorCase{"config_without_title", "config present\nstart\n", 1, "MAIN/NAME"},
                    FileErrorCase{"syntax", "start\nat 0 press\n", 2, "usage"},
                    // The default edition has no button 109.
                    FileErrorCase{"button_missing_in_edition", "start\nat 0 press 109\nrun 10\n", 2,
                                  "does not exist on the keyboard edition 0"}),
    [](const testing::TestParamInfo<FileErrorCase>& info) { return std::string(info.param.name); });

// There is no line to name here, so only the message and the exit code are checked.
TEST(ScenarioRun, MissingScenarioFile_IsExitCode2) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(scenario::RunScenarioFile("/nonexistent/tour.scenario", false, out, err), 2);
    EXPECT_NE(err.str().find("cannot read"), std::string::npos);
}

} // namespace
