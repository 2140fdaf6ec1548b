// The OSD client on the simulated Windows: finding the OSD program, starting it, and the bytes of the
// notice record it receives.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "notify/osd_request.h"
#include "platform/sim/sim_world.h"

namespace {

// The OSD program is expected in the folder of this executable, so the three constants have to
// name the same folder.
constexpr char16_t kModulePath[] = u"C:\\Program Files\\TovikMon\\TovikMon.exe";
constexpr char kOsdPath[] = "C:\\Program Files\\TovikMon\\OSD.exe";
constexpr char kModulePathLine[] = "C:\\Program Files\\TovikMon\\TovikMon.exe\n";

// A window that answers each message with 0 at once. Tests that need a slow program set replyDelay
// on their copy.
sim::StandInWindow OsdWindow() {
    sim::StandInWindow window;
    window.title = notify::kOsdWindowTitle;
    window.className = u"OSDWindowClass";
    window.handler = [](os::UINT, os::WPARAM, os::LPARAM) -> os::LRESULT { return 0; };
    return window;
}

// windowDelay is the time from a start to the appearance of its window; with showsWindow false the
// start succeeds but no window follows. The path must match the file the client starts, or the
// start finds no program.
sim::StandInProgram OsdProgram(sim::Millis windowDelay, bool showsWindow) {
    sim::StandInProgram program;
    program.path = u"C:\\Program Files\\TovikMon\\OSD.exe";
    program.exeName = u"OSD.exe";
    program.windowDelay = windowDelay;
    program.showsWindow = showsWindow;
    program.window = OsdWindow();
    return program;
}

// The bytes the OSD program must receive for a notice whose Text field holds expectedText.
std::vector<std::uint8_t> ExpectedRecord(const std::u16string& expectedText) {
    // The record is built byte by byte at fixed offsets and not from the client's own structure,
    // so a moved or resized field makes the comparison fail. Whatever isn't written below must
    // arrive as zero, such as bytes 520 to 523.
    std::vector<std::uint8_t> bytes(1044, 0);
    auto putUnits = [&](std::size_t offset, const std::u16string& units) {
        for (std::size_t i = 0; i < units.size(); ++i) {
            // UTF-16 with the low byte first: the unit 0x00A0 becomes A0 00.
            bytes[offset + 2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
            bytes[offset + 2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
        }
    };
    // Low byte first as well: 3000 is 0x0BB8, so bytes 516 to 519 hold B8 0B 00 00.
    auto put32 = [&](std::size_t offset, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    };
    putUnits(0, expectedText);
    put32(516, 3000);
    put32(524, 0x00FFA000);
    put32(528, 30);
    putUnits(532, u"Arial");
    return bytes;
}

class OsdClientTest : public ::testing::Test {
protected:
    // Set before any notice, because the client derives the OSD program's path from it. The path
    // length tests replace it with their own.
    OsdClientTest() { world.SetModulePath(kModulePath); }

    // Both helpers read the timeline at the moment of the call, so they have to be called after
    // the notice under test.
    std::vector<sim::Effect> Starts() { return world.timeline().OfKind("shell"); }
    std::vector<sim::Effect> Notices() { return world.timeline().OfKind("copydata"); }

    sim::SimWorld world;
};

TEST_F(OsdClientTest, RunningOsdProgram_GetsOneNotice_WithoutStartOrPause) {
    world.AddWindow(OsdWindow());

    notify::ShowOsdNotice(u"Profile 01  Layer1");

    EXPECT_TRUE(Starts().empty());
    // The clock is simulated and moves only when something waits, so 0 proves that the client
    // found the window without a pause.
    EXPECT_EQ(world.Now(), 0);
    const std::vector<sim::Effect> notices = Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].Field("to"), "OSDMain");
    EXPECT_EQ(notices[0].Field("dwData"), "0");
    EXPECT_EQ(notices[0].Field("cbData"), "1044");
    EXPECT_EQ(notices[0].bytes, ExpectedRecord(u"Profile 01  Layer1"));
}

// A healthy OSD program that is busy (drawing the last notice, say) answers within some hundreds of ms:
// the notice must reach it, and the monitor waits for the answer.
TEST_F(OsdClientTest, BusyOsdProgram_AnsweringWithin400Ms_GetsTheNotice) {
    sim::StandInWindow busy = OsdWindow();
    busy.replyDelay = 400;
    world.AddWindow(busy);

    notify::ShowOsdNotice(u"Profile 01  Layer2");

    // A send that gave up would leave its own kind of entry on the timeline, apart from the notice
    // count checked next.
    EXPECT_TRUE(world.timeline().OfKind("send-timeout").empty()) << "the notice gave up on a busy program";
    ASSERT_EQ(Notices().size(), 1u);
    EXPECT_EQ(Notices()[0].bytes, ExpectedRecord(u"Profile 01  Layer2"));
    // The clock stands exactly at the reply delay: the call returned when the answer came, with no
    // further wait added.
    EXPECT_EQ(world.Now(), 400);
}

struct ModulePathCase {
    const char* name;
    std::size_t length; // of the executable's full path
    bool started;
};

// GoogleTest finds this by argument type and uses it to print the parameter; without it, failures
// would show the raw bytes of the struct.
void PrintTo(const ModulePathCase& value, std::ostream* out) {
    *out << value.name;
}

// "C:\aaa...\TovikMon.exe" of the given length.
std::u16string ModulePathOfLength(std::size_t length) {
    const std::u16string name = u"\\TovikMon.exe";
    // The fixed parts take 16 units, 3 for the drive and 13 for the file name. A length of 259
    // therefore gives 243 letters; a length below 16 would wrap around in the unsigned
    // subtraction.
    return u"C:\\" + std::u16string(length - 3 - name.size(), u'a') + name;
}

class OsdModulePathTest : public OsdClientTest, public ::testing::WithParamInterface<ModulePathCase> {};

// The OSD program is started from the monitor's own folder only when the platform gives the whole path
// (259 characters at most in the 260-unit buffer); a cut path names another folder.
TEST_P(OsdModulePathTest, StartsTheOsdProgramOnlyFromTheWholePath) {
    world.SetModulePath(ModulePathOfLength(GetParam().length));

    notify::ShowOsdNotice(u"Profile 01  Layer1");

    if (GetParam().started) {
        const std::vector<sim::Effect> starts = Starts();
        // No OSD program is registered in this world, so the client uses up its five attempts. The
        // count shows that the path was accepted, and the next check shows which path it was.
        ASSERT_EQ(starts.size(), 5u);
        EXPECT_EQ(starts[0].Field("file"), "C:\\" + std::string(GetParam().length - 16, 'a') + "\\OSD.exe");
    } else {
        EXPECT_TRUE(Starts().empty());
    }
}

// 259 and 260 are the two sides of the limit; 300 puts the cut well inside the folder name.
INSTANTIATE_TEST_SUITE_P(Lengths, OsdModulePathTest,
                         ::testing::Values(ModulePathCase{"Fits259", 259, true},
                                           ModulePathCase{"Cut260", 260, false},
                                           ModulePathCase{"Cut300", 300, false}),
                         [](const ::testing::TestParamInfo<ModulePathCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(OsdClientTest, MissingOsdProgram_IsStartedFiveTimes_ThenTheNoticeIsDropped) {
    notify::ShowOsdNotice(u"Profile 02  Layer1");

    const std::vector<sim::Effect> starts = Starts();
    ASSERT_EQ(starts.size(), 5u);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // An attempt is a start followed by a wait of 500 ms and another look for the window. The
        // starts fall at 0, 500, 1000, 1500 and 2000 ms, and the last wait ends at 2500 ms, which
        // is the time checked below.
        EXPECT_EQ(starts[i].time, static_cast<sim::Millis>(500 * i));
        EXPECT_EQ(starts[i].Field("verb"), "open");
        EXPECT_EQ(starts[i].Field("file"), kOsdPath);
        EXPECT_EQ(starts[i].Field("show"), "5");
    }
    EXPECT_EQ(world.Now(), 2500);
    EXPECT_TRUE(Notices().empty());

    // One line with the monitor's own path per start, and no line with the notice text.
    const std::vector<sim::Effect> lines = world.timeline().OfKind("debug");
    ASSERT_EQ(lines.size(), 5u);
    for (const sim::Effect& line : lines) {
        EXPECT_EQ(line.Field("text"), kModulePathLine);
    }
}

TEST_F(OsdClientTest, SlowOsdProgram_IsStartedOncePerAttempt_UntilItsWindowShows) {
    world.AddProgram(OsdProgram(1200, true));

    notify::ShowOsdNotice(u"Profile 03  Layer2");

    // Windows appear at 1200, 1700 and 2200 ms; the look after the third wait (1500 ms) finds the first.
    EXPECT_EQ(Starts().size(), 3u);
    // The client starts the program at 0, 500 and 1000 ms, because it looks for a window and not
    // for a process that is already running. Two further windows are still to come when it
    // returns, yet just one notice is sent.
    EXPECT_EQ(world.Now(), 1500);
    const std::vector<sim::Effect> notices = Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].time, 1500);
    EXPECT_EQ(notices[0].bytes, ExpectedRecord(u"Profile 03  Layer2"));
}

TEST_F(OsdClientTest, OsdProgramThatNeverShowsAWindow_IsGivenUpAfterFiveStarts) {
    // The starts succeed here, unlike in the test of the missing program, but the outcome is the
    // same: what ends the attempts early is a window, not a successful start.
    world.AddProgram(OsdProgram(0, false));

    notify::ShowOsdNotice(u"Profile 04  Layer3");

    EXPECT_EQ(Starts().size(), 5u);
    EXPECT_EQ(world.Now(), 2500);
    EXPECT_TRUE(Notices().empty());
}

TEST_F(OsdClientTest, NoticeText_IsWrittenToTheDebuggerBeforeItIsSent) {
    world.AddWindow(OsdWindow());

    notify::ShowOsdNotice(u"Profile 05  Layer1");

    const std::vector<sim::Effect> all = world.timeline().All();
    std::vector<std::string> kinds;
    for (const sim::Effect& effect : all) {
        // Other kinds of effects are left out, so the check concerns just the order of these two.
        if (effect.kind == "debug" || effect.kind == "copydata") {
            kinds.push_back(effect.kind);
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"debug", "copydata"}));
    EXPECT_EQ(world.timeline().OfKind("debug").at(0).Field("text"), "Profile 05  Layer1\n");
}

TEST_F(OsdClientTest, EveryNotice_LooksForTheWindowAnew) {
    os::HWND first = world.AddWindow(OsdWindow());
    notify::ShowOsdNotice(u"one");
    // The window goes away between the notices. A handle remembered from the first one would now
    // be stale, and no new start would happen.
    world.RemoveWindow(first);

    notify::ShowOsdNotice(u"two");

    // The one notice is from the first call; the five starts are from the second, which found no
    // window and gave up.
    EXPECT_EQ(Notices().size(), 1u);
    EXPECT_EQ(Starts().size(), 5u);
}

struct TextCase {
    const char* name;
    std::u16string text;
    std::u16string expected; // what the Text field holds before its terminating NUL
};

// Repeats one UTF-16 unit; the counts in the cases below are units, not characters.
std::u16string Units(std::size_t count, char16_t unit) {
    return std::u16string(count, unit);
}

void PrintTo(const TextCase& value, std::ostream* out) {
    *out << value.name;
}

class OsdTextTest : public OsdClientTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(OsdTextTest, TextField_HoldsAtMost255Units_AndZerosBehindItsEnd) {
    world.AddWindow(OsdWindow());

    notify::ShowOsdNotice(GetParam().text);

    const std::vector<sim::Effect> notices = Notices();
    ASSERT_EQ(notices.size(), 1u);
    // Comparing the whole record also covers the bytes after the text, so leftovers of a cut or
    // shortened text would show.
    EXPECT_EQ(notices[0].bytes, ExpectedRecord(GetParam().expected));
}

const std::u16string kPair = u"\U0001F600"; // one character, two UTF-16 units

// The cut never splits a surrogate pair. With 254 letters the pair would take units 255 and 256,
// so both halves go and 254 units remain; with 253 letters it ends at unit 255 and stays. The
// embedded NUL case passes its length of 5 explicitly, since a string built from the bare literal
// would already stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Texts, OsdTextTest,
    ::testing::Values(TextCase{"Empty", u"", u""}, TextCase{"Exactly255", Units(255, u'x'), Units(255, u'x')},
                      TextCase{"Cut300To255", Units(300, u'y'), Units(255, u'y')},
                      TextCase{"PairAcrossTheCut", Units(254, u'a') + kPair + u"b", Units(254, u'a')},
                      TextCase{"PairEndingAtTheCut", Units(253, u'a') + kPair + u"b",
                               Units(253, u'a') + kPair},
                      TextCase{"NonAsciiKept", u"Profil 01  Ebene\u00A02", u"Profil 01  Ebene\u00A02"},
                      TextCase{"EndsAtEmbeddedNul", std::u16string(u"ab\0cd", 5), u"ab"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

} // namespace
