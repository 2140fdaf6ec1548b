// The profiles file of tovikmon-profiles: nothing of the table is lost on the way to text and back, the
// words mean the bytes the monitor acts on, and what check refuses or warns about, at which line.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "profile_names.h"
#include "profile_text.h"
#include "profiles/reg_text.h"
#include "reg_file_registry.h"

namespace {

using actions::ButtonAssignment;
using profiles::ProfileTable;
using profiletext::Diagnostic;

// Hands out a table whose every byte is zero, not just its members, because SameBytes later
// compares whole objects with memcmp. It lives on the heap: ten profiles of 3 x 110 records at
// 1592 bytes each come to more than 5 MB, too much for many stacks.
std::unique_ptr<ProfileTable> NewTable() {
    auto table = std::make_unique<ProfileTable>();
    std::memset(static_cast<void*>(table.get()), 0, sizeof(ProfileTable));
    return table;
}

// The format alone: what export writes, import reads, whatever check would say about it.
profiletext::CheckOptions FormatOnly() {
    profiletext::CheckOptions options;
    // The random tables assign buttons up to 109 whatever the edition and hold targets out of
    // range. Judged, such a table would be refused, as button 104 is on the 104-key keyboard, and
    // the round trip could not be tested.
    options.judge = false;
    return options;
}

// Imports text that must be free of errors.
std::unique_ptr<ProfileTable> Import(const std::string& text, std::vector<Diagnostic>* problems = nullptr,
                                     const profiletext::CheckOptions& options = {}) {
    auto table = NewTable();
    std::vector<Diagnostic> found;
    const bool ok = profiletext::ImportText(text, table.get(), &found, options);
    std::string report;
    for (const Diagnostic& d : found) {
        report += d.Format("profiles.toml") + "\n";
    }
    // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions that
    // return void. The table is therefore returned after a failed import too, and the caller's own
    // checks still run on it. The text is cut because an exported random table can be very long.
    EXPECT_TRUE(ok) << report << "--- text:\n" << text.substr(0, 4000);
    if (problems != nullptr) {
        *problems = found;
    }
    return table;
}

// Compares more than a field by field check would: text behind a terminator, steps past StepCount
// and reserved bytes count as well. Both tables must have started from NewTable or Fill, so that
// bytes no field covers are zero on both sides.
bool SameBytes(const ProfileTable& a, const ProfileTable& b) {
    return std::memcmp(&a, &b, sizeof(ProfileTable)) == 0;
}

// The first differing byte, for a readable failure.
std::string FirstDifference(const ProfileTable& a, const ProfileTable& b) {
    const auto* x = reinterpret_cast<const std::uint8_t*>(&a);
    const auto* y = reinterpret_cast<const std::uint8_t*>(&b);
    // The number reported is an offset into the whole table, not into a profile or a record.
    // "none" comes back only when the tables are equal.
    for (std::size_t i = 0; i < sizeof(ProfileTable); ++i) {
        if (x[i] != y[i]) {
            return "byte " + std::to_string(i) + ": " + std::to_string(x[i]) + " became " +
                   std::to_string(y[i]);
        }
    }
    return "none";
}

// ---------------------------------------------------------------- random tables

// Random content in the shape a load leaves: one-byte values in the low byte of their field, the
// unstored half of Name and Exe zero. Records are of every kind: well-formed actions, any type with
// any bytes, and wholly random ones.
class RandomTables {
public:
    // With a fixed seed the engine gives the same sequence on every run, so a failing round can be
    // repeated by its number alone. Adding or removing one draw changes every table after it.
    explicit RandomTables(std::uint32_t seed) : random_(seed) {}

    // Clears the table first, so one table can serve many rounds. recordsPerProfile is the number
    // of draws, not of filled buttons: two draws may hit the same button, and the later one
    // replaces the earlier. With wild set, about half the records become wholly random bytes.
    void Fill(ProfileTable& table, int recordsPerProfile, bool wild) {
        std::memset(static_cast<void*>(&table), 0, sizeof(table));
        auto& s = table.Settings;
        // Language may take any 32-bit value, one time in four; the other settings below stay
        // under 256, the one byte that is stored of them.
        s.Language = Chance(4) ? static_cast<std::int32_t>(random_()) : Below(3);
        for (std::int32_t* field : {&s.ProfileTotle, &s.ProfileCurrent, &s.AutoSwitch, &s.ShowScreen,
                                    &s.TrayIcon, &s.LightOption, &s.MediaOption, &s.bCustomSwitch}) {
            *field = Chance(3) ? Below(256) : Below(3);
        }
        for (auto& b : s.SwitchCode) {
            // Half of the draws stay within 0 to 3, the range of the modifier codes (1 Ctrl, 2
            // Shift, 3 Alt, 0 none), so that hot keys which words can express turn up often beside
            // senseless ones.
            b = Chance(2) ? static_cast<std::uint8_t>(Below(256)) : static_cast<std::uint8_t>(Below(4));
        }
        for (auto& p : table.Profiles) {
            for (std::int32_t* field :
                 {&p.DeviceMode, &p.AutoSwitch, &p.ButtonInfoChanged, &p.Keymap, &p.KeymapChanged}) {
                *field = Chance(4) ? Below(256) : Below(3);
            }
            FillText(p.Name);
            FillText(p.Exe);
            for (int i = 0; i < recordsPerProfile; ++i) {
                FillRecord(p.Buttons[Below(3)][Below(110)], wild);
            }
        }
    }

private:
    std::int32_t Below(std::int32_t n) {
        // A plain remainder instead of a standard distribution, whose results may differ between
        // libraries; this way the seed alone decides the tables. n must be above zero. The result
        // runs from 0 to n - 1, so Below(131) can give 130.
        return static_cast<std::int32_t>(random_() % static_cast<std::uint32_t>(n));
    }
    bool Chance(int oneIn) { return Below(oneIn) == 0; }

    char16_t Unit() {
        switch (Below(6)) {
        case 0:
            return static_cast<char16_t>(Below(0x10000)); // any unit, lone surrogates included
        case 1:
            // Runs from 0xD800 to 0xDFFF, surrogates only. Unpaired ones have no valid UTF-8 form,
            // so the export must carry them in some other way than as plain text.
            return static_cast<char16_t>(0xD800 + Below(0x800));
        case 2:
            return static_cast<char16_t>(Below(32)); // control characters, NUL included
        default:
            // 0x20 to 0x7E, the printable ASCII characters. Quotes and the backslash are among
            // them, which the export has to write so that they read back unchanged.
            return static_cast<char16_t>(0x20 + Below(0x5F));
        }
    }

    // Only the stored 130 units; text after a terminator happens too.
    void FillText(char16_t (&field)[profiles::kTextUnits]) {
        // A length of 130 fills the stored part to its last unit, leaving no terminator inside it.
        const int length = Below(131);
        for (int i = 0; i < length; ++i) {
            field[i] = Unit();
        }
        // One text in three is written anew over the full 130 units with a zero at about every
        // fifth place. What follows the first zero is invisible to anyone reading the text as a
        // string, yet has to survive the trip.
        if (Chance(3)) {
            for (int i = 0; i < 130; ++i) {
                field[i] = Chance(5) ? u'\0' : Unit();
            }
        }
    }

    void FillRecord(ButtonAssignment& r, bool wild) {
        // The same button may be drawn twice, so whatever an earlier record left, such as the tail
        // of a longer path, has to go first.
        std::memset(static_cast<void*>(&r), 0, sizeof(r));
        auto* bytes = reinterpret_cast<std::uint8_t*>(&r);
        if (wild && Chance(2)) {
            for (std::size_t i = 0; i < sizeof(r); ++i) {
                bytes[i] = static_cast<std::uint8_t>(random_());
            }
            return;
        }
        // The first four values are the actions with fields of their own: key, macro, switch and
        // launch. The rest carry no fields, so whatever else such a record holds can only travel
        // as raw bytes.
        constexpr std::uint8_t kTypes[] = {0x01, 0x02, 0x08, 0x09, 0x41, 0x25, 0x58, 0x03, 0x49, 0x00, 0xFF};
        r.Type = kTypes[Below(static_cast<std::int32_t>(std::size(kTypes)))];
        r.Steps[0].Code = static_cast<std::uint8_t>(Below(256));
        r.RepeatMode = static_cast<std::uint32_t>(Chance(5) ? random_() : Below(3));
        r.RepeatCount = static_cast<std::uint32_t>(Chance(5) ? random_() : Below(5));
        r.RepeatDelayOn = static_cast<std::uint32_t>(Chance(5) ? random_() : Below(2));
        r.RepeatDelay = static_cast<std::uint32_t>(Chance(5) ? random_() : Below(4));
        // One time in eight the count may be anything up to 65535, far beyond the 256 steps a
        // record has room for. Otherwise it is 0 to 19, often less than the 20 steps filled in
        // below, which leaves steps past the end.
        r.StepCount = static_cast<std::uint16_t>(Chance(8) ? random_() : Below(20));
        for (int i = 0; i < 20; ++i) {
            // Code 255 marks a pause, and its Param is then a number of 50 ms units; for a key,
            // Param 0 is down and 1 is up. Codes and Params are drawn separately, so pairs without
            // a sensible meaning occur too.
            r.Steps[i].Code = Chance(4) ? 255 : static_cast<std::uint8_t>(Below(256));
            r.Steps[i].Param = static_cast<std::uint8_t>(Chance(4) ? Below(256) : Below(2));
        }
        // 521 units fill LaunchPath completely, so nothing ends the path inside its field: it
        // starts at byte 538, and 538 + 2 x 521 = 1580 is where TargetProfile begins. Code that
        // looks for a terminator without a limit would run on into the target fields.
        const int pathLength = Chance(6) ? 521 : Below(40);
        for (int i = 0; i < pathLength; ++i) {
            r.LaunchPath[i] = Unit();
        }
        r.TargetProfile = static_cast<std::uint32_t>(Chance(4) ? random_() : Below(10));
        r.TargetLayer = static_cast<std::uint32_t>(Chance(4) ? random_() : Below(3));
        r.ShowNotice = static_cast<std::uint32_t>(Chance(4) ? random_() : Below(2));
        // Most records carry only the fields of their action, as the configuration program writes them.
        if (!Chance(3)) {
            Tidy(r);
        }
        if (Chance(4)) {
            // Has to come after Tidy, which builds the record anew and would zero these bytes
            // again. 1 + Below(7) gives 1 to 7, the gap between Type and RepeatDelayOn at byte 8.
            bytes[1 + Below(7)] = static_cast<std::uint8_t>(random_()); // the reserved bytes
        }
    }

    // Clears the fields the record's action does not use.
    static void Tidy(ButtonAssignment& r) {
        // Starting from zero and copying over only what the action uses means that a field not
        // named here is dropped. An action that gains a field needs a line in the switch, or tidy
        // records will no longer exercise it.
        ButtonAssignment kept{};
        kept.Type = r.Type;
        switch (r.Type) {
        case actions::FUN_KEY:
            kept.Steps[0].Code = r.Steps[0].Code;
            break;
        case actions::FUN_MACRO:
            kept.RepeatDelayOn = r.RepeatDelayOn;
            kept.RepeatMode = r.RepeatMode;
            kept.RepeatDelay = r.RepeatDelay;
            kept.RepeatCount = r.RepeatCount;
            kept.StepCount = r.StepCount;
            // Takes the whole step array, not just the first StepCount steps. With a count of 3,
            // the other 17 filled steps stay behind as leftovers that the words cannot express.
            std::memcpy(kept.Steps, r.Steps, sizeof(kept.Steps));
            break;
        case actions::FUN_LAUNCH:
            std::memcpy(kept.LaunchPath, r.LaunchPath, sizeof(kept.LaunchPath));
            break;
        case actions::FUN_PROFILE_SWITCH:
            kept.TargetProfile = r.TargetProfile;
            kept.TargetLayer = r.TargetLayer;
            kept.ShowNotice = r.ShowNotice;
            break;
        default:
            break;
        }
        r = kept;
    }

    std::mt19937 random_;
};

// ---------------------------------------------------------------- round trips

TEST(ProfileTextRoundTrip, RandomTables_ComeBackByteForByte_AndTheirTextIsStable) {
    RandomTables random(18);
    auto table = NewTable();
    for (int round = 0; round < 40; ++round) {
        // Of the 40 rounds, ten use 60 draws per profile instead of 12 and eight allow wild
        // records; rounds 4 and 24 do both.
        random.Fill(*table, round % 4 == 0 ? 60 : 12, round % 5 == 4);
        const std::string text = profiletext::ExportText(*table);
        auto back = Import(text, nullptr, FormatOnly());
        // Stops at the first bad round, as the ones after it would most likely fail in the same
        // way and bury the message.
        ASSERT_TRUE(SameBytes(*table, *back)) << "round " << round << ": " << FirstDifference(*table, *back);
        // The text of what came back is the same text: words and raw bytes are chosen the same way again.
        ASSERT_EQ(profiletext::ExportText(*back), text) << "round " << round;
    }
}

// Unlike the tables above, this one fills every button of every layer, so no position is left to
// chance, while settings and profile texts stay zero. Nearly all its bytes have to pass through
// the raw form.
TEST(ProfileTextRoundTrip, EveryRecordWhollyRandom_ComesBackByteForByte) {
    std::mt19937 random(1592);
    auto table = NewTable();
    for (auto& p : table->Profiles) {
        for (auto& layer : p.Buttons) {
            for (auto& record : layer) {
                auto* bytes = reinterpret_cast<std::uint8_t*>(&record);
                for (std::size_t i = 0; i < sizeof(record); ++i) {
                    bytes[i] = static_cast<std::uint8_t>(random());
                }
            }
        }
    }
    auto back = Import(profiletext::ExportText(*table), nullptr, FormatOnly());
    EXPECT_TRUE(SameBytes(*table, *back)) << FirstDifference(*table, *back);
}

TEST(ProfileTextRoundTrip, EmptyTable_IsTheSettingsAlone_AndAnEmptyFileIsTheEmptyTable) {
    auto empty = NewTable();
    const std::string text = profiletext::ExportText(*empty);
    EXPECT_EQ(text.find("[[profile]]"), std::string::npos);
    EXPECT_NE(text.find("switch-hot-key = 'Shift+Esc'"), std::string::npos);
    // Here the import judges as well, so an empty table must also be free of errors. Shift+Esc in
    // the text reads back as zeros, since it stands for the monitor's own default and not for a
    // custom code.
    EXPECT_TRUE(SameBytes(*empty, *Import(text)));
    EXPECT_TRUE(SameBytes(*empty, *Import("")));
}

// The words, read by hand against the bytes of the record layout: offsets and values are literals here.
TEST(ProfileTextWords, MeanTheBytesTheMonitorActsOn) {
    // Profiles and layers count from 1 in the file and from 0 in the table, buttons from 0 in
    // both. So number 2, layer 1, button 7 is Profiles[1].Buttons[0][7], and current-profile 3 is
    // stored as 2.
    auto table = Import(R"([settings]
edition = "109-key"
switch-hot-key = "Ctrl+Alt+A"
media-player = "winamp"
current-profile = 3

[[profile]]
number = 2
name = "Game"
program = "game.exe"
auto-switch = true
current-layer = 2

[[profile.button]]
layer = 1
button = 7
action = "key"
key = "LCtrl"

[[profile.button]]
layer = 2
button = 108
action = "macro"
mode = "toggle"
repeat = 0
pause-after = 1600
steps = ["key down F1", "mouse up right", "pause 250 ms", "key up 0x3A"]

[[profile.button]]
layer = 3
button = 0
action = "switch"
to-profile = "keep"
to-layer = 2
notice = true

[[profile.button]]
layer = 3
button = 1
action = "launch"
path = 'C:\Program Files\Tool\tool.exe'

[[profile.button]]
layer = 3
button = 2
action = "volume-up"
raw = ["1:ab", "1590:0102"]
)");
    const auto& s = table->Settings;
    EXPECT_EQ(s.Language, 2);
    EXPECT_EQ(s.bCustomSwitch, 1);
    EXPECT_EQ(s.SwitchCode[0], 1); // Ctrl
    EXPECT_EQ(s.SwitchCode[1], 3); // Alt
    EXPECT_EQ(s.SwitchCode[2], 0x41);
    EXPECT_EQ(s.MediaOption, 3);
    EXPECT_EQ(s.ProfileCurrent, 2);
    const auto& p = table->Profiles[1];
    EXPECT_EQ(std::u16string(p.Name), u"Game");
    EXPECT_EQ(std::u16string(p.Exe), u"game.exe");
    EXPECT_EQ(p.AutoSwitch, 1);
    EXPECT_EQ(p.Keymap, 1);

    // Reading by byte offset instead of by member makes the test fail if the struct's layout
    // shifts, which comparing members would not notice.
    auto bytes = [](const ButtonAssignment& r) { return reinterpret_cast<const std::uint8_t*>(&r); };
    auto u32 = [&](const ButtonAssignment& r, int at) {
        std::uint32_t v;
        std::memcpy(&v, bytes(r) + at, 4);
        return v;
    };
    const ButtonAssignment& key = p.Buttons[0][7];
    EXPECT_EQ(bytes(key)[0], 0x01);
    // Byte 26 is the code of the first step, where a key action keeps its key; 0xA2 is the Windows
    // virtual key code of the left Ctrl key.
    EXPECT_EQ(bytes(key)[26], 0xA2);

    const ButtonAssignment& macro = p.Buttons[1][108];
    EXPECT_EQ(bytes(macro)[0], 0x02);
    EXPECT_EQ(u32(macro, 8), 1u);  // RepeatDelayOn
    EXPECT_EQ(u32(macro, 12), 2u); // toggle
    EXPECT_EQ(u32(macro, 16), 2u); // 1600 ms
    EXPECT_EQ(bytes(macro)[24], 4);
    // Code and Param pairs: F1 (0x70) down, right mouse button (2) up, a pause of 250 / 50 = 5
    // units, and key 0x3A up, given in the file by its number.
    const std::uint8_t steps[] = {0x70, 0, 2, 1, 255, 5, 0x3A, 1};
    EXPECT_EQ(std::memcmp(bytes(macro) + 26, steps, sizeof(steps)), 0);

    const ButtonAssignment& toLayer = p.Buttons[2][0];
    EXPECT_EQ(bytes(toLayer)[0], 0x08);
    // "keep" is stored as all ones, which no profile index can equal; the layer beside it is an
    // index, so to-layer 2 becomes 1.
    EXPECT_EQ(u32(toLayer, 1580), 0xFFFFFFFFu);
    EXPECT_EQ(u32(toLayer, 1584), 1u);
    EXPECT_EQ(u32(toLayer, 1588), 1u);

    const ButtonAssignment& launch = p.Buttons[2][1];
    EXPECT_EQ(bytes(launch)[0], 0x09);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(bytes(launch) + 538)),
              u"C:\\Program Files\\Tool\\tool.exe");

    const ButtonAssignment& patched = p.Buttons[2][2];
    EXPECT_EQ(bytes(patched)[0], 0x25);
    // Raw entries are a decimal offset and hex bytes, laid over what the action wrote. 1590:0102
    // fills the last two bytes of the 1592-byte record, inside ShowNotice, which volume-up does
    // not use.
    EXPECT_EQ(bytes(patched)[1], 0xAB);
    EXPECT_EQ(bytes(patched)[1590], 0x01);
    EXPECT_EQ(bytes(patched)[1591], 0x02);
}

TEST(ProfileTextWords, RawBytes_AppearOnlyWhereTheWordsDoNotSayEverything) {
    auto table = NewTable();
    auto& clean = table->Profiles[0].Buttons[0][0];
    clean.Type = actions::FUN_COPY;
    auto& odd = table->Profiles[0].Buttons[0][1];
    odd.Type = actions::FUN_KEY;
    odd.Steps[0].Code = 0x70;
    odd.Steps[1].Code = 0x33;            // a leftover step the key action does not use
    table->Settings.ProfileCurrent = 12; // out of range: the monitor would start on profile 1
    const std::string text = profiletext::ExportText(*table);
    EXPECT_NE(text.find("action = 'copy'\n\n"), std::string::npos) << text;
    // Byte 28 is the code of the second step: steps begin at 26 and take two bytes each. Only the
    // one byte that differs is written, not the record.
    EXPECT_NE(text.find("key = 'F1'\nraw = ['28:33']"), std::string::npos) << text;
    EXPECT_NE(text.find("current-profile = 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("raw = { ProfileCurrent = '0c' }"), std::string::npos) << text;
    // The search begins at the copy action because the settings above it already contain a raw
    // entry. The next one found being that of the odd record proves that the copy record has none.
    EXPECT_EQ(text.find("raw", text.find("action = 'copy'")), text.find("raw = ['28:33']")) << text;
}

struct HotKeyCase {
    const char* text;
    std::int32_t custom;
    std::uint8_t first, second, key;
};

TEST(ProfileTextWords, SwitchHotKey_IsTheMonitorsDefaultOrACustomCode) {
    // The awkward cases: a repeated modifier is kept twice, "Num+" has the separator in its own
    // name, and in "Ctrl+Shift" the last word is the key, so Shift is stored as key code 0x10 and
    // not as modifier 2.
    const HotKeyCase cases[] = {
        {"Shift+Esc", 0, 0, 0, 0}, {"Ctrl+Alt+A", 1, 1, 3, 0x41}, {"shift+shift+F1", 1, 2, 2, 0x70},
        {"F12", 1, 0, 0, 0x7B},    {"Alt+Num+", 1, 3, 0, 0x6B},   {"Ctrl+Shift", 1, 1, 0, 0x10},
    };
    for (const HotKeyCase& c : cases) {
        auto table = Import(std::string("[settings]\nswitch-hot-key = \"") + c.text + "\"\n");
        EXPECT_EQ(table->Settings.bCustomSwitch, c.custom) << c.text;
        EXPECT_EQ(table->Settings.SwitchCode[0], c.first) << c.text;
        EXPECT_EQ(table->Settings.SwitchCode[1], c.second) << c.text;
        EXPECT_EQ(table->Settings.SwitchCode[2], c.key) << c.text;
    }
}

// ---------------------------------------------------------------- check: errors and warnings

struct ProblemCase {
    const char* name;
    const char* text;
    int line;
    int column;
    const char* says;
};

TEST(ProfileTextCheck, Errors_NameTheLineAndColumn_AndLeaveNoTable) {
    // One character over the limit of 130. The string must outlive the table of cases, which keeps
    // only a pointer to its characters.
    const std::string longName = "[[profile]]\nnumber = 1\nname = \"" + std::string(131, 'x') + "\"\n";
    const ProblemCase cases[] = {
        {"toml syntax", "[settings]\nedition = \"104-key\nx", 2, 0, ""},
        {"unknown action",
         "[[profile]]\nnumber = 1\n[[profile.button]]\nlayer = 1\nbutton = 3\naction = \"copyy\"\n", 6, 10,
         "unknown action 'copyy'"},
        {"unknown key",
         "[[profile]]\nnumber = 1\n[[profile.button]]\nlayer = 1\nbutton = 3\naction = \"key\"\nkey = "
         "\"F25\"\n",
         7, 7, "unknown key 'F25'"},
        {"unknown step key",
         "[[profile]]\nnumber = 1\n[[profile.button]]\nlayer = 1\nbutton = 3\naction = \"macro\"\nsteps = "
         "[\n  \"key down A\",\n  "
         "\"key down Hyper\",\n]\n",
         9, 3, "unknown key 'Hyper'"},
        {"button the edition lacks",
         "[[profile]]\nnumber = 1\n[[profile.button]]\nlayer = 1\nbutton = 104\naction = \"copy\"\n", 3, 1,
         "button 104 does not exist on the 104-key keyboard"},
        {"profile outside 1..10", "[[profile]]\nnumber = 11\n", 2, 10, "from 1 to 10"},
        {"switch to profile 0",
         "[[profile]]\nnumber = 1\n[[profile.button]]\nlayer = 1\nbutton = 3\naction = "
         "\"switch\"\nto-profile = 0\n",
         7, 14, "from 1 to 10 or \"keep\""},
        {"layer 4", "[[profile]]\nnumber = 1\ncurrent-layer = 4\n", 3, 17, "from 1 to 3"},
        {"pause not in 50 ms",
         "[[profile]]\nnumber = 1\n[[profile.button]]\nlayer = 1\nbutton = 0\naction = \"macro\"\nsteps = "
         "[\"pause 75 ms\"]\n",
         7, 10, "multiple of 50 ms"},
        {"misspelt field", "[settings]\nedtion = \"104-key\"\n", 2, 1, "unknown field 'edtion'"},
        {"field of another action",
         "[[profile]]\nnumber = 1\n[[profile.button]]\nlayer = 1\nbutton = 0\naction = \"copy\"\nkey = "
         "\"A\"\n",
         7, 1, "unknown field 'key'"},
        {"letter outside quotes", "[settings]\nedition = \"104-key\"\nswitch\xD1\x97hot-key = 'F1'\n", 3, 7,
         "other than ASCII outside quotes"},
        {"letter after a line-ending backslash",
         "[[profile]]\nnumber = 1\nname = \"\"\"Caf\\\n  \xC3\xA9\"\"\"\n", 3, 14,
         "write the text on one line"},
        {"backslash before a letter other than ASCII", "[[profile]]\nnumber = 1\nname = \"Caf\\\xC3\xA9\"\n",
         3, 12, "a backslash before a character other than ASCII"},
        {"quote after a bare value", "[[profile]]\nnumber = 1\nname =0\"\xD1\x8B\"\n", 3, 9,
         "other than ASCII outside quotes"},
        {"profile twice", "[[profile]]\nnumber = 2\n[[profile]]\nnumber = 2\n", 4, 10, "described twice"},
        {"name too long", longName.c_str(), 3, 8, "longer than 130 characters"},
    };
    for (const ProblemCase& c : cases) {
        auto table = NewTable();
        std::vector<Diagnostic> problems;
        EXPECT_FALSE(profiletext::ImportText(c.text, table.get(), &problems)) << c.name;
        // An ASSERT, because front() on an empty vector is undefined; it ends the whole test, so
        // the cases after it do not run.
        ASSERT_FALSE(problems.empty()) << c.name;
        const Diagnostic& first = problems.front();
        EXPECT_EQ(first.severity, Diagnostic::Severity::Error) << c.name;
        EXPECT_EQ(first.line, c.line) << c.name << ": " << first.message;
        if (c.column != 0) {
            EXPECT_EQ(first.column, c.column) << c.name << ": " << first.message;
        }
        EXPECT_NE(first.message.find(c.says), std::string::npos) << c.name << ": " << first.message;
        // rfind with position 0 can match only at the very start, so this checks the beginning of
        // the formatted line without searching the rest.
        EXPECT_EQ(first.Format("game.toml").rfind("game.toml:" + std::to_string(c.line) + ":", 0), 0u)
            << c.name;
    }
}

TEST(ProfileTextCheck, TextOtherThanAscii_IsFineInQuotesAndComments) {
    // The file is UTF-8 and the table UTF-16: the bytes C3 BC become the single unit 00FC. Both
    // kinds of quotes and both places for a comment, on a line of its own and behind a value, are
    // covered.
    auto table = Import(
        "# Profil f\xC3\xBCr das B\xC3\xBCro\n[[profile]]\nnumber = 1 # \xD0\x98\xD0\xB3\xD1\x80\xD0\xB0\n"
        "name = \"B\xC3\xBCro \xE3\x81\x82\"\nprogram = '\xD1\x97.exe'\n");
    EXPECT_EQ(std::u16string(table->Profiles[0].Name), u"B\u00FCro \u3042");
    EXPECT_EQ(std::u16string(table->Profiles[0].Exe), u"\u0457.exe");
}

TEST(ProfileTextCheck, MoreThan256Steps_IsAnError_256AreFine) {
    // 256 is what the record can hold: the steps take bytes 26 to 537, two bytes each.
    for (int count : {256, 257}) {
        std::string text = "[[profile]]\nnumber = 1\n[[profile.button]]\nlayer = 1\nbutton = 0\naction = "
                           "\"macro\"\nsteps = [";
        for (int i = 0; i < count; ++i) {
            text += "\"key down A\",";
        }
        text += "]\n";
        auto table = NewTable();
        std::vector<Diagnostic> problems;
        const bool ok = profiletext::ImportText(text, table.get(), &problems);
        EXPECT_EQ(ok, count == 256) << count;
        if (ok) {
            EXPECT_EQ(table->Profiles[0].Buttons[0][0].StepCount, 256);
        } else {
            ASSERT_EQ(problems.size(), 1u);
            EXPECT_EQ(problems[0].line, 7);
            EXPECT_NE(problems[0].message.find("at most 256 steps"), std::string::npos);
        }
    }
}

TEST(ProfileTextCheck, Warnings_AreReportedBesideAUsableTable) {
    const std::string text = R"([[profile]]
number = 1
program = "game.exe"
auto-switch = true

[[profile.button]]
layer = 1
button = 0
action = "launch"
path = 'C:\Tools\missing.exe'

[[profile.button]]
layer = 1
button = 1
action = "launch"
path = 'C:\Tools\present.exe'

[[profile.button]]
layer = 1
button = 2
action = "launch"
path = "https://example.org/"

[[profile.button]]
layer = 1
button = 3
action = "macro"
mode = "count"
repeat = 9
steps = ["key down A", "pause 200 ms", "key up A"]

[[profile.button]]
layer = 1
button = 4
action = "macro"
mode = "count"
repeat = 1
steps = ["key down A", "pause 200 ms", "key up A"]

[[profile.button]]
layer = 1
button = 5
action = "macro"
mode = "hold"
repeat = 9
steps = ["pause 12750 ms"]

[[profile]]
number = 3
program = "GAME.EXE"
auto-switch = true

[[profile]]
number = 4
program = "game.exe"
auto-switch = false
)";
    profiletext::CheckOptions options;
    std::vector<std::u16string> looked;
    // Stands in for the disk, so the result does not depend on the machine, and notes each path
    // asked about. The web address of button 2 must not show up there.
    options.pathExists = [&](const std::u16string& path) {
        looked.push_back(path);
        return path == u"C:\\Tools\\present.exe";
    };
    std::vector<Diagnostic> problems;
    auto table = Import(text, &problems, options);
    EXPECT_EQ(looked, (std::vector<std::u16string>{u"C:\\Tools\\missing.exe", u"C:\\Tools\\present.exe"}));
    ASSERT_EQ(problems.size(), 3u);
    for (const Diagnostic& d : problems) {
        EXPECT_EQ(d.severity, Diagnostic::Severity::Warning) << d.message;
    }
    EXPECT_EQ(problems[0].line, 6);
    EXPECT_NE(problems[0].message.find("'C:\\Tools\\missing.exe' does not exist"), std::string::npos);
    // Ten plays of 350 ms: 3.5 s; the two plays of the next one, 0.7 s, and a held macro are no concern.
    EXPECT_EQ(problems[1].line, 24);
    EXPECT_NE(problems[1].message.find("plays for 3.5 s"), std::string::npos) << problems[1].message;
    EXPECT_EQ(problems[2].line, 50);
    EXPECT_NE(problems[2].message.find("only ever chooses profile 1"), std::string::npos)
        << problems[2].message;
}

TEST(ProfileTextCheck, MacroPlayTime_CountsEveryStepGapAndThePauseAfter) {
    ButtonAssignment macro{};
    macro.Type = actions::FUN_MACRO;
    macro.StepCount = 3;
    macro.Steps[0] = {0x41, 0};
    macro.Steps[1] = {255, 4}; // 200 ms, then the 50 ms every step has
    macro.Steps[2] = {0x41, 1};
    EXPECT_EQ(profiletext::MacroPlayMs(macro), 350u);
    macro.RepeatDelayOn = 1;
    macro.RepeatDelay = 3;
    EXPECT_EQ(profiletext::MacroPlayMs(macro), 2750u);
    macro.RepeatDelay = 4; // no pause
    EXPECT_EQ(profiletext::MacroPlayMs(macro), 350u);
    macro.StepCount = 300; // the player plays the 256 the record holds
    // Three steps as before make 350 ms, and the 253 others up to 256 are zero and cost 50 ms
    // each: 13000 ms in all. RepeatDelay is still 4 here, so no pause is added.
    EXPECT_EQ(profiletext::MacroPlayMs(macro), 350u + 253u * 50u);
}

// ---------------------------------------------------------------- the examples

std::string ReadText(const std::filesystem::path& path) {
    // Binary mode keeps line endings as they are, which the exact comparison with the exported
    // text relies on.
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(ProfileTextExamples, PassCheck_AndComeBackAsTheSameFile) {
    int seen = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(TOVIK_SOURCE_DIR) / "examples/profiles")) {
        if (entry.path().extension() != ".toml") {
            continue;
        }
        ++seen;
        const std::string text = ReadText(entry.path());
        std::vector<Diagnostic> problems;
        auto table = Import(text, &problems);
        // front() is safe to name here although the list should be empty: gtest evaluates the
        // streamed part only when the check fails, and then there is a problem to show.
        EXPECT_TRUE(problems.empty())
            << entry.path() << ": " << problems.front().Format(entry.path().string());
        // An example must be exactly what the export writes, down to quotes, order and blank
        // lines, so a hand edit in another style fails here even if it means the same.
        EXPECT_EQ(profiletext::ExportText(*table), text) << entry.path();
    }
    // Without this, a folder with no matching files would pass, as the loop would check nothing.
    EXPECT_GE(seen, 2);
}

} // namespace
