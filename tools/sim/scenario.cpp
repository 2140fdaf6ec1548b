/*
 * Turns the text of a scenario into a list of statements in file order, or into the first error
 * with its line. Each line is split into words, checked against what earlier lines declared, and
 * stored with its line number. The parser carries a virtual clock moved by `run` lines, the names
 * declared so far and whether `start` was seen, so the order of lines matters: the machine first,
 * then `start`, then timed steps. When the last line is read, a second pass checks that the steps
 * and expectations fall within the time the runs cover.
 */
#include "scenario.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <span>

#include "names.h"

namespace scenario {

namespace {

// Mouse messages of a tray icon's callback and the monitor's tray commands and session events, as
// Windows numbers them (kept here so that the parser stays free of the platform headers).
constexpr std::int64_t kLeftButtonDown = 0x0201;
constexpr std::int64_t kLeftButtonDoubleClick = 0x0203;
constexpr std::int64_t kRightButtonDown = 0x0204;
constexpr std::int64_t kRightButtonUp = 0x0205;
constexpr std::int64_t kMenuConfig = 0x6000;
constexpr std::int64_t kMenuExit = 0x6001;
constexpr std::int64_t kSessionConnect = 1;
constexpr std::int64_t kSessionDisconnect = 2;
constexpr std::int64_t kSessionLock = 7;
constexpr std::int64_t kSessionUnlock = 8;
constexpr int kButtons = 110;
constexpr std::uint32_t kOverlappedWindow = 0x00CF0000; // WS_OVERLAPPEDWINDOW
constexpr std::uint32_t kDialogBox = 0x80C80000;        // WS_POPUP | WS_CAPTION | WS_SYSMENU
constexpr std::uint32_t kPopup = 0x80000000;            // WS_POPUP

// The media players the monitor controls, as their windows are found: class, title, process.
struct Player {
    std::string_view name;
    std::string_view className;
    std::string_view title;
    std::string_view process;
};
constexpr Player kPlayers[] = {
    {"wmp", "WMPlayerApp", "Windows Media Player", "wmplayer.exe"},
    {"wmp-skin", "WMP Skin Host", "Windows Media Player", "wmplayer.exe"},
    {"itunes", "iTunes", "iTunes", "iTunes.exe"},
    {"realone", "GeminiWindowClass", "RealOne Player", "realplay.exe"},
    {"winamp", "Winamp v1.x", "Winamp", "winamp.exe"},
};

// A word of the scenario language and its number. Lookup and Choices both read tables of these, so
// a new entry is accepted and listed in the usage message at once.
struct Named {
    std::string_view name;
    std::int64_t value;
};

// Several words may share a number: `right` and `rbutton` both give 0x0204. Lookup compares words
// only, so such synonyms do no harm.
constexpr Named kTrayClicks[] = {
    {"rbutton", kRightButtonDown}, {"right", kRightButtonDown}, {"rbuttonup", kRightButtonUp},
    {"lbutton", kLeftButtonDown},  {"left", kLeftButtonDown},   {"dblclick", kLeftButtonDoubleClick},
};
// `none` has the value 0, which is a real choice here and differs from a failed lookup.
constexpr Named kMenuChoices[] = {{"config", kMenuConfig}, {"exit", kMenuExit}, {"none", 0}};
constexpr Named kSessionEvents[] = {{"lock", kSessionLock},
                                    {"unlock", kSessionUnlock},
                                    {"disconnect", kSessionDisconnect},
                                    {"connect", kSessionConnect}};

// Words separated by blanks; "double quotes" keep blanks inside a word, also after NAME=; '#' at the
// start of a word begins a comment.
bool SplitWords(std::string_view line, std::vector<std::string>* words, std::string* problem) {
    // Words are appended to the caller's list, and those found before an unclosed quote stay in
    // it, so the list counts only when the result is true.
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        // The carriage return counts as a blank, so files with Windows line ends split into the
        // same words.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        // Reached only where a word would begin; the # in a#b is therefore kept as part of the
        // word.
        if (c == '#') {
            break;
        }
        std::string word;
        // A word that opens with a quote ends at the closing one: "a b"c gives the two words a b
        // and c. A pair of quotes with nothing between gives an empty word, and there is no escape
        // for a quote inside.
        if (c == '"') {
            const std::size_t close = line.find('"', i + 1);
            if (close == std::string_view::npos) {
                *problem = "a quoted word is not closed";
                return false;
            }
            word.assign(line.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
                // The quotes are removed and the word goes on after them, so title="My App"
                // arrives as the single word title=My App.
                if (line[i] == '"') {
                    // NAME="a value with blanks"
                    const std::size_t close = line.find('"', i + 1);
                    if (close == std::string_view::npos) {
                        *problem = "a quoted word is not closed";
                        return false;
                    }
                    word.append(line.substr(i + 1, close - i - 1));
                    i = close + 1;
                    continue;
                }
                word += line[i++];
            }
        }
        words->push_back(std::move(word));
    }
    return true;
}

// A non-negative integer in decimal or with 0x in hexadecimal.
bool ParseNumber(const std::string& word, std::int64_t* value) {
    int base = 10;
    std::string_view digits = word;
    // More than two characters are required, so a bare "0x" stays decimal and fails at the x
    // instead of becoming an empty hexadecimal number.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    if (digits.empty()) {
        return false;
    }
    const char* end = digits.data() + digits.size();
    auto [rest, ec] = std::from_chars(digits.data(), end, *value, base);
    // The error code covers overflow and text without digits; the end test refuses trailing
    // characters, so 12ms is no number.
    return ec == std::errc() && rest == end && *value >= 0;
}

// An empty result means an unknown word, which a plain number could not express because 0 is a
// valid entry.
std::optional<std::int64_t> Lookup(const std::string& word, std::span<const Named> table) {
    for (const Named& entry : table) {
        if (entry.name == word) {
            return entry.value;
        }
    }
    return std::nullopt;
}

// Joins the table's words for a usage message; the menu table gives config|exit|none.
std::string Choices(std::span<const Named> table) {
    std::string text;
    for (const Named& entry : table) {
        text += (text.empty() ? "" : "|") + std::string(entry.name);
    }
    return text;
}

// One object reads one text: Run moves the result out and does not reset the state. The checking
// methods store a message in problem_ and return false, and Run turns that into an Error with the
// current line.
class Parser {
public:
    std::optional<Scenario> Run(std::string_view text, Error* error) {
        int lineNumber = 0;
        std::size_t position = 0;
        // The comparison includes the end so that a last line without a newline is read. For
        // "start\nrun 5", 11 characters long, lines begin at 0 and 6; the position then becomes 12
        // and the loop ends. Empty text counts as one empty line.
        while (position <= text.size()) {
            const std::size_t newline = std::min(text.find('\n', position), text.size());
            ++lineNumber;
            // Set before the line is looked at, because both Fail and Add take the number from
            // here.
            line_ = lineNumber;
            std::vector<std::string> words;
            std::string problem;
            if (!SplitWords(text.substr(position, newline - position), &words, &problem)) {
                return Fail(error, problem);
            }
            // Blank and comment lines yield no words and are skipped, but they have been counted,
            // so reported numbers agree with the file.
            if (!words.empty() && !Line(words)) {
                return Fail(error, problem_);
            }
            position = newline + 1;
        }
        // The missing `start` belongs to no line; with 0, Error::ToString leaves out the line
        // prefix.
        line_ = 0;
        if (!started_) {
            return Fail(error, "the scenario never starts the monitor (a 'start' line is missing)");
        }
        // This has to wait for the last line, since the `run` that covers a step is normally
        // written after it. A hold counts with its full length: `at 90 hold 3 20` needs a clock of
        // at least 110. A step exactly at the final time is accepted.
        for (const scenario::Statement& statement : scenario_.statements) {
            if (statement.kind == StatementKind::At &&
                statement.time + (statement.step.kind == StepKind::Hold ? statement.step.duration : 0) >
                    clock_) {
                // The line is set back to the offending statement, so the error points at the step
                // and not at the end of the file.
                line_ = statement.line;
                return Fail(error, "the step happens after the last 'run' ends (at " +
                                       std::to_string(clock_) + " ms); add a 'run' that reaches it");
            }
        }
        for (const scenario::Statement& statement : scenario_.statements) {
            // Only the beginning of the window is tested. Its end may lie beyond the clock, as it
            // does by default, where it is the largest 64-bit value.
            if (statement.kind == StatementKind::Expect && statement.expectation.from > clock_) {
                line_ = statement.line;
                return Fail(error, "the expectation begins after the last 'run' ends (at " +
                                       std::to_string(clock_) + " ms)");
            }
        }
        scenario_.end = clock_;
        // The statements are moved out, which leaves this parser without its result.
        return std::move(scenario_);
    }

private:
    // The error pointer may be null; the caller then learns only from the empty result that
    // parsing failed.
    std::optional<Scenario> Fail(Error* error, const std::string& message) {
        if (error != nullptr) {
            error->line = line_;
            error->message = message;
        }
        return std::nullopt;
    }

    // Returns false so that a check can store its message and leave in one statement.
    bool Problem(const std::string& message) {
        problem_ = message;
        return false;
    }

    // The count includes the command word itself: `app NAME.exe` is 2. Callers run this before
    // they read words by index.
    bool Arity(const std::vector<std::string>& words, std::size_t count, const char* usage) {
        if (words.size() != count) {
            return Problem(std::string("usage: ") + usage);
        }
        return true;
    }

    // The description opens the message, as in: the time 'x' is not a number.
    bool Number(const std::string& word, const char* what, std::int64_t* value) {
        if (!ParseNumber(word, value)) {
            return Problem(std::string(what) + " '" + word + "' is not a number");
        }
        return true;
    }

    // Guards the lines that describe the machine. Several of the same words exist as timed steps
    // too; after `start` they have to be written behind `at`.
    bool Setup(const std::vector<std::string>& words) {
        if (started_) {
            return Problem("'" + words[0] + "' describes the machine and must come before 'start'");
        }
        return true;
    }

    // The line number is stamped here, and the checks at the end of Run rely on it to place their
    // errors.
    void Add(scenario::Statement statement) {
        statement.line = line_;
        scenario_.statements.push_back(std::move(statement));
    }

    // Builds one statement and appends it only after its checks have passed. `expect` and `run` do
    // not look at started_, so both are also accepted before `start`.
    bool Line(const std::vector<std::string>& words) {
        const std::string& command = words[0];
        scenario::Statement statement;
        if (command == "registry" || command == "strings") {
            if (!Setup(words) || !Arity(words, 2, (command + " FILE").c_str())) {
                return false;
            }
            statement.kind = command == "registry" ? StatementKind::Registry : StatementKind::Strings;
            statement.text = words[1];
        } else if (command == "windows") {
            std::int64_t version = 0;
            if (!Setup(words) || !Version(words, &version)) {
                return false;
            }
            statement.kind = StatementKind::Windows;
            // Undoes the packing done by Version: 6.1 arrives as 1537, which splits into 1537 >> 8
            // = 6 and 1537 & 0xFF = 1.
            statement.major = static_cast<std::uint32_t>(version >> 8);
            statement.minor = static_cast<std::uint32_t>(version & 0xFF);
        } else if (command == "keyboard" || command == "config") {
            if (!Setup(words) || !Arity(words, 2, (command + " present|absent").c_str())) {
                return false;
            }
            if (words[1] != "present" && words[1] != "absent") {
                return Problem("'" + command + "' is 'present' or 'absent', not '" + words[1] + "'");
            }
            statement.kind = command == "keyboard" ? StatementKind::Keyboard : StatementKind::Config;
            statement.flag = words[1] == "present";
            if (command == "config") {
                // Remembered because `config` as a message argument and a bare `config-hello` are
                // refused without that window. If the line is repeated, the last one counts.
                configPresent_ = statement.flag;
            }
        } else if (command == "osd") {
            if (!Setup(words) || !OsdLine(words, &statement)) {
                return false;
            }
        } else if (command == "app") {
            if (!Setup(words) || !Arity(words, 2, "app NAME.exe")) {
                return false;
            }
            if (std::find(apps_.begin(), apps_.end(), words[1]) != apps_.end()) {
                return Problem("the application '" + words[1] + "' is already there");
            }
            apps_.push_back(words[1]);
            // Applications share this list with windows, which is how `foreground` and message
            // arguments find them.
            names_.push_back(words[1]);
            statement.kind = StatementKind::App;
            statement.text = words[1];
        } else if (command == "window" || command == "player") {
            if (!Setup(words) || !WindowLine(words, &statement)) {
                return false;
            }
        } else if (command == "registry-deny") {
            if (!Setup(words) || !Arity(words, 2, "registry-deny KEY")) {
                return false;
            }
            statement.kind = StatementKind::RegistryDeny;
            statement.text = words[1];
        } else if (command == "driver-semaphore") {
            if (!Setup(words) || !SemaphoreWords(words, &statement.step)) {
                return false;
            }
            statement.kind = StatementKind::Semaphore;
            // The flag is true for `refuse`, which SemaphoreWords stores as 1.
            statement.flag = statement.step.number != 0;
        } else if (command == "expect") {
            statement.kind = StatementKind::Expect;
            // The word `expect` is cut off before the call. The callee writes its message straight
            // into problem_, where Run looks for it.
            if (!ParseExpectation(std::vector<std::string>(words.begin() + 1, words.end()),
                                  &statement.expectation, &problem_)) {
                return false;
            }
            statement.expectation.line = line_;
            for (std::size_t i = 1; i < words.size(); ++i) {
                // Splitting has removed the quotes, so words with blanks and empty words get new
                // ones for the report. They enclose the whole word: text="a b" is shown as "text=a
                // b".
                const bool quote = words[i].find_first_of(" \t") != std::string::npos || words[i].empty();
                statement.expectation.written +=
                    (i > 1 ? " " : "") + (quote ? "\"" + words[i] + "\"" : words[i]);
            }
            // One expectation on timers is enough to set this for the whole scenario, wherever it
            // stands.
            if (statement.expectation.kind == "timer") {
                scenario_.expectsTimers = true;
            }
        } else if (command == "start") {
            if (!Arity(words, 1, "start")) {
                return false;
            }
            // A second plain `start` is refused; starting again during the run is written as a
            // timed step.
            if (started_) {
                return Problem("the monitor is already started");
            }
            started_ = true;
            statement.kind = StatementKind::Start;
        } else if (command == "run") {
            if (!RunLine(words, &statement)) {
                return false;
            }
        } else if (command == "at") {
            if (!AtLine(words, &statement)) {
                return false;
            }
        } else {
            return Problem("unknown command '" + command + "'");
        }
        Add(std::move(statement));
        return true;
    }

    bool OsdLine(const std::vector<std::string>& words, scenario::Statement* statement) {
        statement->kind = StatementKind::Osd;
        const char* usage = "osd present|missing|silent|hung|slow MS";
        // Tested on its own because the mode word is read before the exact number of words is
        // known.
        if (words.size() < 2) {
            return Problem(std::string("usage: ") + usage);
        }
        // The one mode with a third word, so it is handled before the check that demands exactly
        // two.
        if (words[1] == "slow") {
            if (!Arity(words, 3, usage) || !Number(words[2], "the delay", &statement->duration)) {
                return false;
            }
            statement->osd = OsdMode::Slow;
            return true;
        }
        if (!Arity(words, 2, usage)) {
            return false;
        }
        if (words[1] == "present") {
            statement->osd = OsdMode::Present;
        } else if (words[1] == "hung") {
            statement->osd = OsdMode::Hung;
        } else if (words[1] == "missing") {
            statement->osd = OsdMode::Missing;
        } else if (words[1] == "silent") {
            statement->osd = OsdMode::Silent;
        } else {
            return Problem(std::string("usage: ") + usage);
        }
        return true;
    }

    // Takes an end time or a length. With the clock at 100, `run 150` and `run for 50` both end at
    // 150. A run to the current time is allowed; one to an earlier time is not.
    bool RunLine(const std::vector<std::string>& words, scenario::Statement* statement) {
        statement->kind = StatementKind::Run;
        std::int64_t value = 0;
        if (words.size() == 3 && words[1] == "for") {
            if (!Number(words[2], "the duration", &value)) {
                return false;
            }
            statement->time = clock_ + value;
        } else if (words.size() == 2) {
            if (!Number(words[1], "the time", &value)) {
                return false;
            }
            if (value < clock_) {
                return Problem("'run " + words[1] + "' lies before the current time " +
                               std::to_string(clock_));
            }
            statement->time = value;
        } else {
            return Problem("usage: run TIME | run for MS");
        }
        // The clock moves while parsing, so the lines below are judged from the end of this run.
        clock_ = statement->time;
        return true;
    }

    // window NAME [title=T] [class=C] [process=EXE] [style=normal|dialog|popup|0xHEX] [hung] [closed]
    // player wmp|wmp-skin|itunes|realone|winamp [hung] [closed]
    bool WindowLine(const std::vector<std::string>& words, scenario::Statement* statement) {
        statement->kind = StatementKind::Window;
        WindowSpec& window = statement->window;
        if (words.size() < 2) {
            return Problem(words[0] == "player"
                               ? "usage: player wmp|wmp-skin|itunes|realone|winamp [hung] [closed]"
                               : "usage: window NAME [title=T] [class=C] [process=EXE] "
                                 "[style=normal|dialog|popup|0xHEX] [hung] [closed]");
        }
        // For a player this is the short name, such as wmp, which later steps use to refer to its
        // window. The duplicate check below therefore allows each player once.
        window.name = words[1];
        if (words[0] == "player") {
            const auto player = std::find_if(std::begin(kPlayers), std::end(kPlayers),
                                             [&](const Player& p) { return p.name == words[1]; });
            if (player == std::end(kPlayers)) {
                return Problem("unknown player '" + words[1] + "' (wmp, wmp-skin, itunes, realone, winamp)");
            }
            // Class, title and process come from the table together.
            window.className = player->className;
            window.title = player->title;
            window.process = player->process;
        } else {
            // Defaults that the options below can replace. `window notepad.exe` gets notepad.exe
            // as both title and process, while `window editor` gets the title editor and the
            // process standin.exe.
            window.title = words[1];
            window.process = words[1].ends_with(".exe") ? words[1] : "standin.exe";
        }
        window.style = kOverlappedWindow;
        // Windows and applications share one set of names because `foreground` chooses from both.
        // It also takes `desktop` as a word of its own, so no window may have that name.
        if (std::find(names_.begin(), names_.end(), window.name) != names_.end() ||
            window.name == "desktop") {
            return Problem("a window or application '" + window.name + "' is already there");
        }
        for (std::size_t i = 2; i < words.size(); ++i) {
            const std::string& word = words[i];
            const std::size_t equals = word.find('=');
            // Without an equals sign this is the whole word, so the name tests below also see
            // plain words. Only the first sign splits: title=a=b sets the title a=b.
            const std::string name = word.substr(0, equals);
            // The test for npos is needed because npos + 1 wraps to 0, and the value would become
            // the whole word instead of nothing.
            const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
            if (word == "hung") {
                window.hung = true;
            } else if (word == "closed") {
                window.open = false;
            } else if (name == "title" && words[0] == "window") {
                window.title = value;
            } else if (name == "class" && words[0] == "window") {
                window.className = value;
            } else if (name == "process" && words[0] == "window") {
                window.process = value;
            } else if (name == "style" && words[0] == "window") {
                std::int64_t style = 0;
                if (value == "normal") {
                    window.style = kOverlappedWindow;
                } else if (value == "dialog") {
                    window.style = kDialogBox;
                } else if (value == "popup") {
                    // The upper limit keeps the cast below from cutting off bits.
                    window.style = kPopup;
                } else if (ParseNumber(value, &style) && style <= 0xFFFFFFFF) {
                    window.style = static_cast<std::uint32_t>(style);
                } else {
                    return Problem("style '" + value + "' is none of normal, dialog, popup or a number");
                }
            } else {
                return Problem("'" + word + "' is no option of '" + words[0] + "'");
            }
        }
        // Recorded only once the options have been accepted. `window-open` and `window-close`
        // search the second list, which holds no applications.
        names_.push_back(window.name);
        windows_.push_back(window.name);
        return true;
    }

    // MAJOR.MINOR as major * 256 + minor.
    bool Version(const std::vector<std::string>& words, std::int64_t* version) {
        if (!Arity(words, 2, "windows MAJOR.MINOR (e.g. 6.1, 10.0)")) {
            return false;
        }
        const std::size_t dot = words[1].find('.');
        std::int64_t major = 0;
        std::int64_t minor = 0;
        // The text after the first dot must be one number, so 6.1.2 is refused. Both parts are
        // limited to 255 so that the minor version cannot spill into the major one: 10.0 becomes
        // 2560, and its low byte is 0.
        if (dot == std::string::npos || !ParseNumber(words[1].substr(0, dot), &major) ||
            !ParseNumber(words[1].substr(dot + 1), &minor) || major > 255 || minor > 255) {
            return Problem("the version '" + words[1] + "' is not MAJOR.MINOR");
        }
        *version = major * 256 + minor;
        return true;
    }

    // Serves both the machine line and the timed step, which take the same words.
    bool SemaphoreWords(const std::vector<std::string>& words, Step* step) {
        step->kind = StepKind::Semaphore;
        // The word is compared only after the count has been found right, so a lone
        // `driver-semaphore` does not read past the end.
        if (!Arity(words, 2, "driver-semaphore refuse|accept") ||
            (words[1] != "refuse" && words[1] != "accept")) {
            return Problem("usage: driver-semaphore refuse|accept");
        }
        step->number = words[1] == "refuse" ? 1 : 0;
        return true;
    }

    // A message argument: a number (negative ones too), a window by name, or `config`.
    bool MessageArgument(const std::string& word, Argument* argument) {
        if (word == "config") {
            if (!configPresent_) {
                return Problem("'config' is the configuration program's window; add 'config present'");
            }
            argument->kind = Argument::Kind::Config;
            return true;
        }
        if (std::find(names_.begin(), names_.end(), word) != names_.end()) {
            argument->kind = Argument::Kind::Window;
            argument->window = word;
            return true;
        }
        // ParseNumber refuses negative results, so the sign is taken off first and put back
        // afterwards: -1 is read as 1 and then negated. A second minus sign still fails.
        const bool negative = word.starts_with('-');
        if (!ParseNumber(negative ? word.substr(1) : word, &argument->number)) {
            return Problem("'" + word + "' is neither a number nor a window of the scenario");
        }
        argument->number = negative ? -argument->number : argument->number;
        return true;
    }

    bool MessageWords(const std::vector<std::string>& words, Step* step) {
        step->kind = words[0] == "send" ? StepKind::Send : StepKind::Post;
        if (words.size() < 2 || words.size() > 4) {
            return Problem("usage: " + words[0] + " MESSAGE [WPARAM [LPARAM]]");
        }
        // Names come first; a word that is no known name has to be a number of at most 32 bits.
        if (const auto named = MessageNumber(words[1])) {
            step->number = static_cast<std::int64_t>(*named);
        } else if (!ParseNumber(words[1], &step->number) || step->number > 0xFFFFFFFF) {
            return Problem("'" + words[1] + "' is no message (a number or a name such as WM_CLOSE)");
        }
        // Each argument is read only if its word exists; one left out keeps the default of
        // Argument.
        return (words.size() < 3 || MessageArgument(words[2], &step->wParam)) &&
               (words.size() < 4 || MessageArgument(words[3], &step->lParam));
    }

    bool WindowName(const std::vector<std::string>& words, Step* step) {
        if (!Arity(words, 2, (words[0] + " NAME").c_str())) {
            return false;
        }
        // Searches the windows only. An `app` line adds a name but no window, so its name is
        // refused here.
        if (std::find(windows_.begin(), windows_.end(), words[1]) == windows_.end()) {
            return Problem("no window '" + words[1] + "'; add a 'window' or 'player' line before 'start'");
        }
        step->text = words[1];
        return true;
    }

    // Fixes the time of a step and hands the remaining words to StepWords.
    bool AtLine(const std::vector<std::string>& words, scenario::Statement* statement) {
        statement->kind = StatementKind::At;
        // Three words guarantee at least one for the step, which StepWords reads without asking.
        if (words.size() < 3) {
            return Problem("usage: at TIME|+MS STEP ...");
        }
        if (!started_) {
            return Problem("steps need the monitor running; put them after 'start'");
        }
        const bool relative = words[1].starts_with('+');
        std::int64_t value = 0;
        if (!Number(relative ? words[1].substr(1) : words[1], "the time", &value)) {
            return false;
        }
        // A relative time counts from the previous step or from the end of the last run, whichever
        // is later. After `at 100`, `at +50` means 150; if `run 500` stands between them, it means
        // 550.
        const Millis base = std::max(lastStep_, clock_);
        if (relative) {
            value += base;
        } else if (value < clock_) {
            return Problem("'at " + words[1] + "' lies before the current time " + std::to_string(clock_));
        }
        statement->time = value;
        // This is the start of the step written last, not the latest one. The length of a hold is
        // not added: after `at 100 hold 3 50`, `at +10` means 110, within the hold.
        lastStep_ = value;
        return StepWords(std::vector<std::string>(words.begin() + 2, words.end()), &statement->step);
    }

    bool Button(const std::string& word, std::int64_t* button) {
        if (!Number(word, "the button", button)) {
            return false;
        }
        // ParseNumber has already refused negative numbers, so the upper bound is enough: 109
        // passes and 110 does not.
        if (*button >= kButtons) {
            return Problem("button " + word + " does not exist (buttons are 0 to " +
                           std::to_string(kButtons - 1) + ")");
        }
        return true;
    }

    // Reads the one word of `tray` and `menu`. The usage text is built from the table, with the
    // extra |ID for `menu`.
    bool Choice(const std::vector<std::string>& words, std::span<const Named> table, Step* step) {
        const std::string usage = words[0] + " " + Choices(table) + (words[0] == "menu" ? "|ID" : "");
        if (!Arity(words, 2, usage.c_str())) {
            return false;
        }
        if (const auto value = Lookup(words[1], table)) {
            step->number = *value;
            return true;
        }
        // A menu command without a word can be given by its number, so `menu 0x6001` equals `menu
        // exit`. `tray` takes words only.
        if (words[0] == "menu" && ParseNumber(words[1], &step->number)) {
            return true;
        }
        return Problem("usage: " + usage);
    }

    // The caller guarantees a first word. Branches set the kind before checking the rest, so after
    // a false result the step may be half filled; the parse ends there and the step is dropped.
    bool StepWords(const std::vector<std::string>& words, Step* step) {
        const std::string& name = words[0];
        struct Simple {
            std::string_view name;
            StepKind kind;
        };
        // Steps that are complete with their name; an extra word is an error.
        static constexpr Simple kSimple[] = {
            {"unplug", StepKind::Unplug},
            {"replug", StepKind::Replug},
            {"driver-load", StepKind::DriverLoad},
            {"driver-unload", StepKind::DriverUnload},
            {"devicechange", StepKind::DeviceChange},
            {"hotkey", StepKind::HotKey},
            {"config-reload", StepKind::ConfigReload},
        };
        for (const Simple& simple : kSimple) {
            if (simple.name == name) {
                step->kind = simple.kind;
                return Arity(words, 1, name.c_str());
            }
        }
        if (name == "config-hello") {
            step->kind = StepKind::ConfigHello;
            if (words.size() > 2) {
                return Problem("usage: config-hello [HANDLE|NAME]");
            }
            // A given argument replaces the configuration program's window, so `config present` is
            // needed here only if the argument is `config` itself.
            if (words.size() == 2) {
                return MessageArgument(words[1], &step->wParam);
            }
            if (!configPresent_) {
                return Problem("'" + name + "' comes from the configuration program; add 'config present'");
            }
            step->wParam.kind = Argument::Kind::Config;
            return true;
        }
        // The session events are step names themselves: `at 100 lock` stores the number 7.
        if (const auto session = Lookup(name, kSessionEvents)) {
            step->kind = StepKind::Session;
            step->number = *session;
            return Arity(words, 1, name.c_str());
        }
        if (name == "press" || name == "release") {
            step->kind = name == "press" ? StepKind::Press : StepKind::Release;
            return Arity(words, 2, (name + " BUTTON").c_str()) && Button(words[1], &step->number);
        }
        if (name == "hold") {
            step->kind = StepKind::Hold;
            // The length is only read here; Run later checks that the runs cover the whole hold.
            return Arity(words, 3, "hold BUTTON MS") && Button(words[1], &step->number) &&
                   Number(words[2], "the duration", &step->duration);
        }
        if (name == "code") {
            step->kind = StepKind::Code;
            if (!Arity(words, 2, "code EVENTCODE") || !Number(words[1], "the event code", &step->number)) {
                return false;
            }
            // ParseNumber accepts up to 63 bits, so the narrower limit needs its own check.
            if (step->number > std::numeric_limits<std::uint32_t>::max()) {
                return Problem("the event code '" + words[1] + "' does not fit in 32 bits");
            }
            return true;
        }
        if (name == "foreground") {
            step->kind = StepKind::Foreground;
            if (!Arity(words, 2, "foreground NAME|desktop")) {
                return false;
            }
            // Searches the common list, so applications and windows are both accepted; `desktop`
            // needs no declaration.
            if (words[1] != "desktop" && std::find(names_.begin(), names_.end(), words[1]) == names_.end()) {
                return Problem("no application '" + words[1] + "'; add an 'app " + words[1] +
                               "' or a 'window' line before 'start'");
            }
            step->text = words[1];
            return true;
        }
        if (name == "registry" || name == "strings" || name == "registry-deny") {
            step->kind = name == "registry"  ? StepKind::Registry
                         : name == "strings" ? StepKind::Strings
                                             : StepKind::RegistryDeny;
            if (!Arity(words, 2,
                       (name + (name == "strings"    ? " FILE|none"
                                : name == "registry" ? " FILE"
                                                     : " KEY"))
                           .c_str())) {
                return false;
            }
            // `none` has this meaning for `strings` alone; after `registry` it is taken as a file
            // name like any other.
            step->text = name == "strings" && words[1] == "none" ? "" : words[1];
            return true;
        }
        if (name == "window-open" || name == "window-close") {
            step->kind = name == "window-open" ? StepKind::WindowOpen : StepKind::WindowClose;
            return WindowName(words, step);
        }
        if (name == "send" || name == "post") {
            return MessageWords(words, step);
        }
        // AtLine demands an earlier `start` line, so even the timed `start` comes after the plain
        // one in the file.
        if (name == "start" || name == "exit" || name == "restart") {
            step->kind = name == "start"  ? StepKind::Start
                         : name == "exit" ? StepKind::Exit
                                          : StepKind::Restart;
            return Arity(words, 1, name.c_str());
        }
        if (name == "driver-semaphore") {
            return SemaphoreWords(words, step);
        }
        if (name == "windows") {
            step->kind = StepKind::Windows;
            // The version stays packed in one number here, 2560 for 10.0, while the `windows` line
            // before `start` stores its two halves.
            return Version(words, &step->number);
        }
        if (name == "tray") {
            step->kind = StepKind::Tray;
            return Choice(words, kTrayClicks, step);
        }
        if (name == "menu") {
            step->kind = StepKind::Menu;
            return Choice(words, kMenuChoices, step);
        }
        // Reached when no step has this name; the words after it have not been looked at.
        return Problem("unknown step '" + name + "'");
    }

    int line_ = 0;
    bool started_ = false;
    bool configPresent_ = false;
    // The end of the latest `run`. RunLine adds to it or refuses an earlier time, and steps are
    // measured against it.
    Millis clock_ = 0;
    // The time of the step written last. It may lie behind the clock once a `run` has passed it,
    // which is why AtLine takes the larger of the two.
    Millis lastStep_ = 0;
    std::vector<std::string> apps_;
    std::vector<std::string> windows_; // `window` and `player` lines
    std::vector<std::string> names_;   // both, and the applications
    // The message of the check that failed; it has a meaning only after a false result.
    std::string problem_;
    Scenario scenario_;
};

} // namespace

std::string Error::ToString() const {
    return line > 0 ? "line " + std::to_string(line) + ": " + message : message;
}

std::optional<Scenario> Parse(std::string_view text, Error* error) {
    // A new parser for each call, so no clock, name or `start` is carried over from one text to
    // the next.
    return Parser().Run(text, error);
}

} // namespace scenario
