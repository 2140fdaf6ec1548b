/*
 * Turns the words of an expect line into an Expectation and judges it against the effects recorded
 * in a run. ParseExpectation reads the time window, looks the kind up in a table and lets
 * MakeCheck turn each further word, except a count, into a FieldCheck. Names and hex are brought
 * to one form there, so that CheckHolds can compare them with the record directly. Check then
 * collects the effects that lie in the window and pass their checks; if the expectation fails, it
 * builds a message and picks the effects worth showing. A new kind or field starts in the table of
 * Kinds.
 */
#include "expectations.h"

#include <algorithm>
#include <charconv>
#include <span>

#include "names.h"
#include "platform/sim/sim_text.h"
#include "scenario_run.h"

namespace scenario {

namespace {

using What = FieldCheck::What;

// What an expectation of a kind may name: the fields its positional words fill, in order, and every
// field it may name with NAME=VALUE. "dir", "event" and "text" of a notice are derived, not recorded.
struct KindSpec {
    // The word written in the script; effectKind is what the recorded effect carries. They differ
    // for "notice", which looks at "copydata" effects but takes the notice text as its first word.
    std::string_view name;
    std::string_view effectKind;
    std::vector<std::string_view> positional;
    std::vector<std::string_view> fields;
};

// Built on the first call and kept to the end of the program, so the pointers FindKind hands out
// stay valid. A name listed as positional must be among the fields too, because MakeCheck looks it
// up there; "bytes" and "bytes@OFFSET" work for every kind without being listed.
const std::vector<KindSpec>& Kinds() {
    static const std::vector<KindSpec> kinds = {
        {"key", "key", {"vk", "dir"}, {"vk", "scan", "flags", "extra", "dir"}},
        {"mouse", "mouse", {"event"}, {"flags", "data", "extra", "dx", "dy", "event"}},
        {"debug", "debug", {"text"}, {"text"}},
        {"post", "post", {"msg"}, {"hwnd", "to", "msg", "wparam", "lparam"}},
        {"send", "send", {"msg"}, {"hwnd", "to", "msg", "wparam", "lparam"}},
        {"copydata", "copydata", {"to"}, {"to", "dwData", "cbData", "notice"}},
        {"notice", "copydata", {"notice"}, {"to", "dwData", "cbData", "notice"}},
        {"send-hung", "send-hung", {"to"}, {"to", "msg"}},
        {"send-timeout", "send-timeout", {"to"}, {"to", "msg", "flags", "timeout"}},
        {"ioctl", "ioctl", {"code"}, {"code", "size"}},
        {"device", "device", {"op"}, {"op"}},
        {"reg-set", "reg-set", {"name"}, {"key", "name", "type"}},
        {"reg-key", "reg-key", {"key"}, {"key", "op"}},
        {"shell", "shell", {"file"}, {"verb", "file", "show", "parameters"}},
        {"winexec", "winexec", {"command"}, {"command", "show"}},
        {"tray", "tray", {"op"}, {"op", "id", "tip"}},
        {"menu", "menu", {"op"}, {"op", "items", "x", "y", "flags"}},
        {"hotkey", "hotkey", {"op", "keys"}, {"op", "id", "modifiers", "vk", "keys"}},
        {"session", "session", {"op"}, {"op"}},
        {"timer", "timer", {"op", "id"}, {"op", "id", "elapse"}},
        {"foreground", "foreground", {"hwnd"}, {"hwnd"}},
        {"instance", "instance", {"op"}, {"op", "result"}},
        {"answer", "answer", {"msg"}, {"msg", "wparam", "lparam", "result"}},
    };
    return kinds;
}

const KindSpec* FindKind(const std::string& name) {
    for (const KindSpec& spec : Kinds()) {
        if (spec.name == name) {
            return &spec;
        }
    }
    return nullptr;
}

// A mouse event by its flag bit. The recorded flags are compared as a whole, so "left-down" holds
// for flags 2 and not for 3, where the move bit is set as well.
struct MouseEvent {
    std::string_view name;
    std::uint64_t flags;
};
constexpr MouseEvent kMouseEvents[] = {
    {"left-down", 0x0002}, {"left-up", 0x0004},     {"right-down", 0x0008},
    {"right-up", 0x0010},  {"middle-down", 0x0020}, {"middle-up", 0x0040},
    {"x-down", 0x0080},    {"x-up", 0x0100},        {"wheel", 0x0800},
};

// Reads decimal or 0x numbers with an optional minus: "-0x10" gives -16. Nothing may be left over,
// so "12ms", "-" and "0x" give no value, and neither does a number too big for 64 bits.
std::optional<std::int64_t> Integer(std::string_view text) {
    bool negative = false;
    if (text.starts_with('-')) {
        negative = true;
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // Parsed without a sign so that full 64-bit patterns are accepted; 0xFFFFFFFFFFFFFFFF comes
    // out as -1. An unsigned parse also refuses a second minus, as in "--5".
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [rest, ec] = std::from_chars(text.data(), end, value, base);
    if (ec != std::errc() || rest != end) {
        return std::nullopt;
    }
    const auto signedValue = static_cast<std::int64_t>(value);
    return negative ? -signedValue : signedValue;
}

// Hex digits with optional commas or blanks between the bytes, as lower-case pairs.
bool NormalHex(const std::string& text, std::string* hex) {
    // Cleared before text is read, so the two must not be the same string. After a failure hex may
    // hold the digits read so far.
    hex->clear();
    for (const char c : text) {
        if (c == ',' || c == ' ') {
            continue;
        }
        const char lower = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
        if (!((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f'))) {
            return false;
        }
        *hex += lower;
    }
    // Separators are dropped wherever they stand and only the total is checked: "0A, ff" gives
    // "0aff", while "abc" and an empty text fail.
    return !hex->empty() && hex->size() % 2 == 0;
}

// A number named by a word where the field takes names: keys, messages, control codes, mouse events.
bool NameToNumber(std::string_view field, const std::string& word, std::string* number) {
    // Must come before the number test, or "5" would mean key code 5 and not the key labelled 5. A
    // key code of one digit can still be written in hex, as 0x5.
    if (field == "vk" && word.size() == 1) {
        if (const auto key = KeyNumber(word)) {
            *number = std::to_string(*key); // the digit keys are named by their digit
            return true;
        }
    }
    // The number stays as written, 0x included; CheckHolds parses both sides when the texts
    // differ.
    if (Integer(word)) {
        *number = word;
        return true;
    }
    std::optional<std::uint64_t> value;
    if (field == "vk") {
        // Stays empty when the word is not known, which the caller reports as a problem. Fields
        // that take no names leave through the last branch with their text unchanged.
        value = KeyNumber(word);
    } else if (field == "msg") {
        value = MessageNumber(word);
    } else if (field == "code") {
        value = ControlNumber(word);
    } else if (field == "event") {
        for (const MouseEvent& event : kMouseEvents) {
            if (event.name == word) {
                value = event.flags;
            }
        }
    } else {
        *number = word;
        return true;
    }
    if (!value) {
        return false;
    }
    *number = std::to_string(*value);
    return true;
}

// Decides how the field is compared and stores the value in the form CheckHolds expects. The
// caller sets written and contains itself. On false, problem has the message and check may be half
// filled.
bool MakeCheck(const KindSpec& spec, std::string_view field, const std::string& value, FieldCheck* check,
               std::string* problem) {
    check->value = value;
    if (field == "bytes") {
        check->what = What::Bytes;
        if (!NormalHex(value, &check->value)) {
            *problem = "bytes '" + value + "' are not hex digits in pairs";
            return false;
        }
        return true;
    }
    // The digits after the six characters of "bytes@" are the offset: "bytes@4=0a0b" asks for 0a
    // 0b at offset 4 and says nothing about the other bytes.
    if (field.starts_with("bytes@")) {
        check->what = What::Slice;
        const auto offset = Integer(field.substr(6));
        if (!offset || *offset < 0) {
            *problem = "'" + std::string(field) + "' needs an offset: bytes@OFFSET=HEX";
            return false;
        }
        check->offset = static_cast<std::size_t>(*offset);
        if (!NormalHex(value, &check->value)) {
            *problem = "bytes '" + value + "' are not hex digits in pairs";
            return false;
        }
        return true;
    }
    if (std::find(spec.fields.begin(), spec.fields.end(), field) == spec.fields.end()) {
        std::string known;
        for (std::string_view name : spec.fields) {
            known += (known.empty() ? "" : ", ") + std::string(name);
        }
        *problem = "'" + std::string(spec.name) + "' has no field '" + std::string(field) + "' (it has " +
                   known + ", bytes, bytes@OFFSET)";
        return false;
    }
    // The value stays a word; CheckHolds derives the direction from the recorded flags.
    if (field == "dir") {
        check->what = What::KeyUp;
        if (value != "up" && value != "down") {
            *problem = "a key goes 'up' or 'down', not '" + value + "'";
            return false;
        }
        return true;
    }
    if (field == "notice") {
        check->what = What::Notice;
        return true;
    }
    if (field == "keys") {
        // Ctrl+Alt+A: MOD_ALT 1, MOD_CONTROL 2, MOD_SHIFT 4, then the key.
        check->what = What::Keys;
        std::uint64_t modifiers = 0;
        std::string rest = value;
        for (const auto& [name, bit] :
             {std::pair{"Ctrl+", 2}, std::pair{"Alt+", 1}, std::pair{"Shift+", 4}}) {
            // Each prefix is tried once and in this order. "Ctrl+Alt+A" loses "Ctrl+", then
            // "Alt+", which gives modifiers 2 + 1 = 3 and leaves "A". In "Alt+Ctrl+A" the turn of
            // "Ctrl+" has passed when "Alt+" goes, so "Ctrl+A" is left to be looked up as a key
            // name.
            if (rest.starts_with(name)) {
                modifiers |= bit;
                rest = rest.substr(std::string_view(name).size());
            }
        }
        std::string vk;
        if (rest.empty() || !NameToNumber("vk", rest, &vk)) {
            *problem = "'" + value + "' is no hot key (Ctrl+Alt+Shift+KEY, the modifiers in this order)";
            return false;
        }
        // Modifiers and key in one text, the form CheckHolds builds from the record: "3 65" for
        // Ctrl+Alt and key code 65.
        check->value = std::to_string(modifiers) + " " + vk;
        return true;
    }
    check->what = What::Field;
    // An event is looked up in the recorded flags, under the number its name stands for.
    check->name = field == "event" ? "flags" : std::string(field);
    // Can fail for vk, msg, code and event only, since any other field takes its text as it is;
    // the message therefore needs just these four cases.
    if (!NameToNumber(field, value, &check->value)) {
        *problem = "'" + value + "' is no known " +
                   (field == "vk"     ? "key name"
                    : field == "msg"  ? "message name"
                    : field == "code" ? "control code name"
                                      : "mouse event (left-down, left-up, right-down, ..., wheel)");
        return false;
    }
    return true;
}

// Reads T, FROM..TO, FROM.., ..TO or *. An end that is left out keeps the value the expectation
// came with, so it must arrive with its defaults. Both ends belong to the window.
bool Window(const std::string& word, Expectation* expectation) {
    if (word == "*") {
        return true;
    }
    const std::size_t dots = word.find("..");
    if (dots == std::string::npos) {
        const auto time = Integer(word);
        if (!time || *time < 0) {
            return false;
        }
        expectation->from = expectation->to = *time;
        return true;
    }
    const std::string first = word.substr(0, dots);
    const std::string last = word.substr(dots + 2);
    // A bare ".." is refused; the whole run is written as "*".
    if (first.empty() && last.empty()) {
        return false;
    }
    if (!first.empty()) {
        const auto time = Integer(first);
        if (!time || *time < 0) {
            return false;
        }
        expectation->from = *time;
    }
    if (!last.empty()) {
        const auto time = Integer(last);
        // Compared with the start set just above, so "200..100" is refused while "100..100" is a
        // window of a single time.
        if (!time || *time < expectation->from) {
            return false;
        }
        expectation->to = *time;
    }
    return true;
}

bool CheckHolds(const FieldCheck& check, const sim::Effect& effect) {
    switch (check.what) {
    case What::Bytes:
        return HexOf(effect.bytes, 0, effect.bytes.size()) == check.value;
    case What::Slice:
        // The length test comes first and keeps HexOf within the data. Two hex digits make a byte:
        // "0a0b" at offset 4 needs at least 6 bytes.
        return check.offset + check.value.size() / 2 <= effect.bytes.size() &&
               HexOf(effect.bytes, check.offset, check.value.size() / 2) == check.value;
    case What::KeyUp:
        // Bit 2 of the flags marks a key going up. MakeCheck lets only "up" and "down" through, so
        // anything but "up" means down here.
        return ((Value(effect.Field("flags")) & 2) != 0) == (check.value == "up");
    case What::Notice:
        // A payload of any other size does not hold, whatever its text, and NoticeText is not
        // called for it.
        return effect.bytes.size() == 1044 &&
               (check.contains ? NoticeText(effect.bytes).find(check.value) != std::string::npos
                               : NoticeText(effect.bytes) == check.value);
    case What::Keys:
        return std::to_string(Value(effect.Field("modifiers"))) + " " +
                   std::to_string(Value(effect.Field("vk"))) ==
               check.value;
    case What::Field:
        break;
    }
    std::string actual = effect.Field(check.name);
    if (check.name == "text" && actual.ends_with('\n')) {
        actual.pop_back(); // a debug line is written with its line end
    }
    // A part of a text is compared as text only: "1" is found in "210", and "0x10" is not found in
    // "16".
    if (check.contains) {
        return actual.find(check.value) != std::string::npos;
    }
    // Equal texts settle it for names, paths and the like. Otherwise both sides must be numbers
    // and are compared by value, so "0x10" holds for a recorded "16".
    if (actual == check.value) {
        return true;
    }
    // For a written -120 the recorded value may be -120 or 4294967176, which is the same 32 bits
    // read without a sign.
    const auto expected = Integer(check.value);
    const auto recorded = Integer(actual);
    if (!expected || !recorded) {
        return false;
    }
    // A negative number stands for its 32-bit pattern too (-1 is wParam 0xFFFFFFFF, -120 the wheel).
    return *expected == *recorded ||
           (*expected < 0 && static_cast<std::uint32_t>(*expected) == static_cast<std::uint64_t>(*recorded));
}

// Zero means that the effect passes, which is also the answer when there are no checks. Check uses
// the number itself to rank the near misses.
int Mismatches(const Expectation& expectation, const sim::Effect& effect) {
    int count = 0;
    for (const FieldCheck& check : expectation.checks) {
        count += CheckHolds(check, effect) ? 0 : 1;
    }
    return count;
}

std::string_view EffectKind(const Expectation& expectation) {
    const KindSpec* spec = FindKind(expectation.kind);
    // Empty for an expectation without a kind. Matches tests for that case first and then accepts
    // effects of any kind.
    return spec != nullptr ? spec->effectKind : std::string_view();
}

bool InWindow(const Expectation& expectation, const sim::Effect& effect) {
    return effect.time >= expectation.from && effect.time <= expectation.to;
}

std::string WindowText(const Expectation& expectation) {
    constexpr auto kEnd = std::numeric_limits<std::int64_t>::max();
    // The order matters: a single time must be caught before the open forms. "..200" has no form
    // of its own and reads "between 0 and 200 ms" when the start is 0.
    if (expectation.from == expectation.to) {
        return "at " + std::to_string(expectation.from) + " ms";
    }
    if (expectation.from == 0 && expectation.to == kEnd) {
        return "in the whole run";
    }
    if (expectation.to == kEnd) {
        return "from " + std::to_string(expectation.from) + " ms on";
    }
    return "between " + std::to_string(expectation.from) + " and " + std::to_string(expectation.to) + " ms";
}

} // namespace

// Fills an expectation that should come in fresh: checks are appended, and what the words do not
// mention keeps its default. On false, problem says why and the expectation may be partly filled.
bool ParseExpectation(const std::vector<std::string>& words, Expectation* expectation, std::string* problem) {
    static const char* const kUsage =
        "usage: expect [nothing] TIME|FROM..TO|* KIND [WORDS] [FIELD=VALUE|FIELD~=TEXT ...] [count=N]";
    std::size_t next = 0;
    if (next < words.size() && words[next] == "nothing") {
        expectation->absent = true;
        ++next;
    }
    if (next >= words.size() || !Window(words[next], expectation)) {
        *problem = next < words.size()
                       ? "'" + words[next] + "' is no time or window (T, FROM..TO, FROM.., ..TO, *)"
                       : kUsage;
        return false;
    }
    ++next;
    // "nothing" and a window are a complete expectation. The kind stays empty, so any effect in
    // the window breaks it.
    if (next >= words.size()) {
        if (!expectation->absent) {
            *problem = kUsage;
            return false;
        }
        return true; // nothing at all in the window
    }
    expectation->kind = words[next++];
    const KindSpec* spec = FindKind(expectation->kind);
    if (spec == nullptr) {
        std::string known;
        for (const KindSpec& kind : Kinds()) {
            known += (known.empty() ? "" : " ") + std::string(kind.name);
        }
        *problem = "unknown effect kind '" + expectation->kind + "' (kinds: " + known + ")";
        return false;
    }
    std::size_t position = 0;
    for (; next < words.size(); ++next) {
        const std::string& word = words[next];
        const std::size_t equals = word.find('=');
        FieldCheck check;
        check.written = word;
        // A word without '=', or starting with one, fills the next positional field. A text with
        // '=' further in would be taken for a pair and has to be written with its field:
        // "text=a=b" is split at the first '=' and gives the value "a=b".
        if (equals == std::string::npos || equals == 0) {
            if (position >= spec->positional.size()) {
                *problem = "'" + word + "': '" + expectation->kind + "' takes at most " +
                           std::to_string(spec->positional.size()) + " words before its FIELD=VALUE pairs";
                return false;
            }
            if (!MakeCheck(*spec, spec->positional[position++], word, &check, problem)) {
                return false;
            }
            expectation->checks.push_back(std::move(check));
            continue;
        }
        std::string name = word.substr(0, equals);
        const std::string value = word.substr(equals + 1);
        // "text~=abc" is split at '=', which leaves the '~' at the end of the name.
        if (name.ends_with('~')) {
            name.pop_back();
            check.contains = true;
        }
        // A count belongs to the whole expectation and adds no check. count=0 is accepted and
        // holds when nothing matches, but together with "nothing" a count is refused.
        if (name == "count") {
            const auto count = Integer(value);
            if (!count || *count < 0 || expectation->absent) {
                *problem = expectation->absent ? "'expect nothing' takes no count"
                                               : "count '" + value + "' is not a number";
                return false;
            }
            expectation->count = *count;
            continue;
        }
        position = spec->positional.size(); // positional words come first
        if (!MakeCheck(*spec, name, value, &check, problem)) {
            return false;
        }
        // Tested after MakeCheck, which decides the manner of comparison. Bytes, directions and
        // hot keys have been brought to another form by then, in which a part of the written text
        // means nothing.
        if (check.contains && (check.what != What::Field && check.what != What::Notice)) {
            *problem = "'~=' compares texts; '" + name + "' takes '='";
            return false;
        }
        if (check.contains) {
            check.value = value; // the text as written, not a number it might name
        }
        expectation->checks.push_back(std::move(check));
    }
    return true;
}

bool Matches(const Expectation& expectation, const sim::Effect& effect) {
    if (!expectation.kind.empty() && effect.kind != EffectKind(expectation)) {
        return false;
    }
    return Mismatches(expectation, effect) == 0;
}

// Holds if nothing matches, if exactly count effects match, or, without either, if at least one
// does. The outcome points into effects, so that vector must outlive it and stay unchanged.
Outcome Check(const Expectation& expectation, const std::vector<sim::Effect>& effects) {
    Outcome outcome;
    std::vector<const sim::Effect*> matching;
    for (const sim::Effect& effect : effects) {
        if (InWindow(expectation, effect) && Matches(expectation, effect)) {
            matching.push_back(&effect);
        }
    }
    const std::string window = WindowText(expectation);
    constexpr std::size_t kShown = 3;
    if (expectation.absent) {
        outcome.held = matching.empty();
        if (!outcome.held) {
            outcome.message = std::to_string(matching.size()) + " such effect" +
                              (matching.size() == 1 ? "" : "s") + " " + window + ", expected none";
            // The smaller of the two sizes, so the list is cut and never padded with null
            // pointers.
            matching.resize(std::min(matching.size(), kShown));
            outcome.shown = matching;
        }
        return outcome;
    }
    if (expectation.count) {
        outcome.held = static_cast<std::int64_t>(matching.size()) == *expectation.count;
        if (outcome.held) {
            return outcome;
        }
        outcome.message = std::to_string(matching.size()) + " such effect" +
                          (matching.size() == 1 ? "" : "s") + " " + window + ", expected " +
                          std::to_string(*expectation.count);
        // When some effects match but their number is wrong, these are the ones to show, up to
        // five. With none at all the search for near misses below takes over.
        if (!matching.empty()) {
            matching.resize(std::min(matching.size(), kShown + 2));
            outcome.shown = matching;
            return outcome;
        }
    } else {
        outcome.held = !matching.empty();
        if (outcome.held) {
            return outcome;
        }
        outcome.message = "no such effect " + window;
    }
    // The effects of the kind that came closest: fewest fields wrong, then nearest in time.
    struct Candidate {
        // How many checks fail, and how many milliseconds the effect lies outside the window. For
        // 100..200 an effect at 250 has distance 50, one at 80 has 20, and one inside has 0.
        int wrong;
        std::int64_t distance;
        const sim::Effect* effect;
    };
    std::vector<Candidate> candidates;
    const std::string_view kind = EffectKind(expectation);
    // The window is left out on purpose here: an effect with the right fields at the wrong time is
    // a near miss too. None has zero in both numbers, as it would have matched above.
    for (const sim::Effect& effect : effects) {
        if (effect.kind != kind) {
            continue;
        }
        const std::int64_t distance = effect.time < expectation.from ? expectation.from - effect.time
                                      : effect.time > expectation.to ? effect.time - expectation.to
                                                                     : 0;
        candidates.push_back({Mismatches(expectation, effect), distance, &effect});
    }
    if (candidates.empty()) {
        outcome.message += "; the run has no '" + expectation.kind + "' effect at all";
        return outcome;
    }
    // Fields weigh more than time: an effect with no field wrong but 500 ms off comes before one
    // inside the window with one field wrong. Equal candidates keep their recorded order.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.wrong != b.wrong ? a.wrong < b.wrong : a.distance < b.distance;
    });
    for (std::size_t i = 0; i < candidates.size() && i < kShown; ++i) {
        outcome.shown.push_back(candidates[i].effect);
    }
    // In the order of the timeline (the effects lie in one vector).
    std::sort(outcome.shown.begin(), outcome.shown.end());
    return outcome;
}

} // namespace scenario
