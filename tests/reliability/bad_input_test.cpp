// Bad input and interrupted work: Strings.xml broken in every way a disk or an editor can break it,
// registry values of every wrong size, and a save that stops part way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "notify/strings_file.h"
#include "platform/sim/sim_world.h"
#include "profiles/settings_store.h"
#include "reliability/faulty_registry.h"
#include "support/monitor_world.h"

namespace {

using tovik_test::MonitorWorld;

// Section and element of six texts, picked by index. The loops below run to 6 and the later test
// takes index 0 for the name under MAIN, so the size and the order have to stay in step with them.
constexpr std::u16string_view kLookups[6][2] = {
    {u"MAIN", u"NAME"},     {u"TRAYICON", u"NAME"},      {u"TRAYICON", u"CONFIG"},
    {u"TRAYICON", u"EXIT"}, {u"PROFILESET", u"PROFILE"}, {u"OTHER", u"LAYER"},
};

// Binary mode keeps the bytes and line ends as they are on disk, so that cutting at a byte offset
// means what it says. A file that cannot be opened gives an empty string, which the caller's size
// check catches.
std::string ReadExample(const char* name) {
    std::ifstream file(std::string(TOVIK_SOURCE_DIR) + "/examples/strings/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::u16string Lookup(const MonitorWorld& world, int which) {
    return notify::LookupString(world.State().StringsFilePath, kLookups[which][0], kLookups[which][1]);
}

TEST(StringsFileFaults, TruncatedAtEveryByteGivesThePrefixOfEachTextOrNothing) {
    MonitorWorld world;
    const std::string full = ReadExample("Strings.utf8.xml");
    ASSERT_GT(full.size(), 100u);
    world.WriteStringsFile(full);
    std::u16string complete[6];
    for (int i = 0; i < 6; ++i) {
        complete[i] = Lookup(world, i);
        // Each full text has to be non-empty, or the prefix check below would accept nothing but
        // empty results and prove little.
        ASSERT_FALSE(complete[i].empty()) << i;
    }
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        world.WriteStringsFile(full.substr(0, cut));
        for (int i = 0; i < 6; ++i) {
            const std::u16string text = Lookup(world, i);
            // Compares the result with as much of the full text as it is long. An empty result
            // passes, a shortened one passes if its characters match, and one longer than the full
            // text fails because compare stops at that text's end.
            EXPECT_EQ(complete[i].compare(0, text.size(), text), 0) << "cut at " << cut << ", lookup " << i;
        }
    }
}

TEST(StringsFileFaults, MissingEmptyUnknownEncodingAndHugeFiles) {
    const std::string body = "<STRINGS><MAIN><NAME>Pressel M7Q</NAME></MAIN></STRINGS>";
    std::string huge = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><STRINGS><PAD>";
    while (huge.size() < 10u * 1024 * 1024) {
        huge += "<ITEM a=\"1\">filler &amp; more filler text</ITEM>\n";
    }
    // The wanted element comes after ten megabytes of filler, so the lookup has to get through all
    // of it to find the name.
    huge += "</PAD><MAIN><NAME>Pressel M7Q</NAME></MAIN></STRINGS>";
    struct Case {
        const char* name;
        bool write;
        std::string content;
        std::u16string expected;
    };
    const Case cases[] = {
        {"missing", false, "", u""},
        {"empty", true, "", u""},
        {"only a byte-order mark", true, "\xEF\xBB\xBF", u""},
        {"declared in an unknown encoding", true,
         "<?xml version=\"1.0\" encoding=\"x-no-such-encoding\"?>" + body, u"Pressel M7Q"},
        {"ten megabytes", true, huge, u"Pressel M7Q"},
        {"not XML at all", true, std::string(4096, '\xFF'), u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each case, so the missing file is really missing and not left over from
        // the case before.
        MonitorWorld world;
        if (c.write) {
            world.WriteStringsFile(c.content);
        }
        EXPECT_EQ(Lookup(world, 0), c.expected);
        // The monitor keeps running on it: a profile notice and the exit path look the words up.
        EXPECT_TRUE(world.Inject(0xFFFD));
        EXPECT_TRUE(world.World().TrayIcons().empty());
    }
}

// Value bytes 1, 2, 3 ... so that the field shows which of them it took.
std::vector<std::uint8_t> Pattern(std::size_t size) {
    // The numbers start at 1 so that the leading bytes differ from cleared ones. They wrap at 256:
    // byte 254 is 255, byte 255 is 0 and byte 256 is 1 again.
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i + 1);
    }
    return bytes;
}

TEST(RegistryFaults, EveryFieldTakesTheLeadingBytesOfAValueOfAnySize) {
    struct Field {
        const char16_t* name;
        std::size_t bytes; // what the monitor reads of it
        std::function<std::vector<std::uint8_t>(const profiles::ProfileTable&)> read;
    };
    // One-byte settings live in 32-bit fields; this keeps the lowest byte, the one the value
    // supplies.
    auto low = [](std::int32_t v) { return std::vector<std::uint8_t>{static_cast<std::uint8_t>(v)}; };
    const Field fields[] = {
        {u"Language", 4,
         [](const profiles::ProfileTable& t) {
             std::vector<std::uint8_t> b(4);
             std::memcpy(b.data(), &t.Settings.Language, 4);
             return b;
         }},
        {u"ProfileTotle", 1, [&](const profiles::ProfileTable& t) { return low(t.Settings.ProfileTotle); }},
        {u"MediaOption", 1, [&](const profiles::ProfileTable& t) { return low(t.Settings.MediaOption); }},
        {u"bCustomSwitch", 1, [&](const profiles::ProfileTable& t) { return low(t.Settings.bCustomSwitch); }},
        {u"SwitchCode", 3,
         [](const profiles::ProfileTable& t) {
             return std::vector<std::uint8_t>(t.Settings.SwitchCode, t.Settings.SwitchCode + 3);
         }},
    };
    for (const Field& field : fields) {
        // The sizes lie below, at and above the field widths of 1, 3 and 4 bytes, with an empty
        // value at one end and one beyond 65535 bytes at the other.
        for (const std::size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 8u, 260u, 1592u, 70000u}) {
            SCOPED_TRACE(std::to_string(size) + " bytes");
            MonitorWorld world;
            world.World().registry().SetValue(std::u16string(u"HKEY_CURRENT_USER\\") + profiles::kMainKeyPath,
                                              field.name, os::REG_BINARY, Pattern(size));
            profiles::LoadSettings(world.State(), world.MonitorHwnd());
            // The expected field is the part of the value that fits, filled up with zeros. For
            // SwitchCode a 2-byte value gives {1, 2, 0}; for Language a 5-byte value gives {1, 2,
            // 3, 4}.
            std::vector<std::uint8_t> expected = Pattern(std::min(size, field.bytes));
            expected.resize(field.bytes, 0);
            EXPECT_EQ(field.read(world.State().Profiles), expected);
        }
    }
    // A button value of every size: the record takes its leading bytes and the rest stays clear.
    for (const std::size_t size : {0u, 1u, 25u, 1591u, 1592u, 1593u, 5000u}) {
        MonitorWorld world;
        world.World().registry().SetValue(std::u16string(u"HKEY_CURRENT_USER\\") +
                                              profiles::ProfileKeyPath(0),
                                          profiles::ButtonValueName(1, 7), os::REG_BINARY, Pattern(size));
        profiles::LoadSettings(world.State(), world.MonitorHwnd());
        std::vector<std::uint8_t> expected = Pattern(std::min<std::size_t>(size, 1592));
        expected.resize(1592, 0);
        const auto& record = world.State().Profiles.Profiles[0].Buttons[1][7];
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 1592), expected) << size << " bytes";
    }
}

TEST(RegistryFaults, ASaveCutShortLoadsEveryValueAsTheOldOrTheNewStateNeverGarbage) {
    MonitorWorld world;
    profiles::ProfileTable& table = world.State().Profiles;
    // Fills the table so that seeds 1 and 2 give states that differ in each field set here. Both
    // stay in range, with ProfileCurrent below 10 and Keymap below 3, because a load would turn
    // anything else into zero and match neither state.
    auto fill = [&](std::uint8_t seed) {
        table.Settings.ProfileTotle = seed;
        table.Settings.ProfileCurrent = seed % 10;
        table.Settings.MediaOption = seed + 1;
        for (int p = 0; p < profiles::kProfileCount; ++p) {
            table.Profiles[p].Keymap = (seed + p) % 3;
            for (int l = 0; l < profiles::kLayerCount; ++l) {
                for (int b = 0; b < profiles::kButtonCount; ++b) {
                    actions::ButtonAssignment& a = table.Profiles[p].Buttons[l][b];
                    // Clears the whole record first, so that later byte comparisons do not trip
                    // over steps or padding this function does not set.
                    std::memset(&a, 0, sizeof(a));
                    a.Type = seed;
                    a.Steps[0].Code = static_cast<std::uint8_t>(seed + b);
                    // A different number for each slot of one state: profile 1, layer 2, button 5
                    // with seed 1 gives 1000 + 330 + 220 + 5 = 1555. A record loaded into the
                    // wrong slot therefore matches neither the old nor the new one there.
                    a.TargetProfile = seed * 1000u + static_cast<unsigned>(p * 330 + l * 110 + b);
                }
            }
        }
    };
    fill(1);
    profiles::SaveSettings(world.State());
    // A table holds 3300 records of 1592 bytes, more than five megabytes, so the copies are kept
    // on the heap rather than on the stack.
    const auto oldTable = std::make_unique<profiles::ProfileTable>(table);
    fill(2);
    const auto newTable = std::make_unique<profiles::ProfileTable>(table);
    // A save writes what differs: ProfileTotle, ProfileCurrent and MediaOption, then per profile its
    // Keymap and its 330 records.
    constexpr std::int64_t kChanged = 3 + 10 * 331;
    // The limits fall at the joints of the save: 3 ends the main values, 4 adds the first Keymap
    // and 5 the first record. 400 and 3300 stop inside later profiles, and the last two are one
    // write short of the 3313 and all of them.
    for (const std::int64_t cut :
         {std::int64_t{0}, std::int64_t{1}, std::int64_t{3}, std::int64_t{4}, std::int64_t{5},
          std::int64_t{9}, std::int64_t{400}, std::int64_t{3300}, kChanged - 1, kChanged}) {
        SCOPED_TRACE("writes cut after " + std::to_string(cut));
        // Back to the old state in the registry, then the new one saved until the process "dies".
        table = *oldTable;
        profiles::SaveSettings(world.State());
        table = *newTable;
        {
            // The inner block limits the fault to this one save. The load that follows and the
            // next round's return to the old state need a registry that accepts writes.
            tovik_test::FaultyRegistry faulty;
            faulty.FailWritesAfter(cut);
            profiles::SaveSettings(world.State());
        }
        // A state that has loaded nothing stands for the restarted process: what it knows comes
        // from the registry, not from the save that was cut short.
        app::SystemState& restarted = world.AdoptState();
        profiles::LoadSettings(restarted, world.MonitorHwnd());
        const profiles::ProfileTable& loaded = restarted.Profiles;
        const auto oldOrNew = [](auto value, auto oldValue, auto newValue) {
            return value == oldValue || value == newValue;
        };
        EXPECT_TRUE(oldOrNew(loaded.Settings.ProfileTotle, oldTable->Settings.ProfileTotle,
                             newTable->Settings.ProfileTotle));
        EXPECT_TRUE(oldOrNew(loaded.Settings.MediaOption, oldTable->Settings.MediaOption,
                             newTable->Settings.MediaOption));
        int fromNew = 0;
        for (int p = 0; p < profiles::kProfileCount; ++p) {
            EXPECT_TRUE(oldOrNew(loaded.Profiles[p].Keymap, oldTable->Profiles[p].Keymap,
                                 newTable->Profiles[p].Keymap));
            for (int l = 0; l < profiles::kLayerCount; ++l) {
                for (int b = 0; b < profiles::kButtonCount; ++b) {
                    const void* got = &loaded.Profiles[p].Buttons[l][b];
                    // Old and new records have Type 1 and 2, so one record cannot match both;
                    // matching neither means a mixture of the two or a wrong slot.
                    const bool isOld = std::memcmp(got, &oldTable->Profiles[p].Buttons[l][b], 1592) == 0;
                    const bool isNew = std::memcmp(got, &newTable->Profiles[p].Buttons[l][b], 1592) == 0;
                    ASSERT_TRUE(isOld || isNew) << p << "/" << l << "/" << b;
                    fromNew += isNew ? 1 : 0;
                }
            }
        }
        // The writes that went through are exactly the new ones; the writes are in a fixed order, so
        // the count of new records grows with the cut and a whole save gives every one.
        const std::int64_t profileWrites = std::clamp<std::int64_t>(cut - 3, 0, 10 * 331);
        // Each block of 331 writes is one Keymap and 330 records, so whole blocks count 330 and a
        // begun block counts its writes less the Keymap. For a cut of 400, 397 writes reach the
        // profiles: one block gives 330, the 66 left over give 65, together 395. The max covers a
        // block with no write yet.
        const std::int64_t expectedNew =
            profileWrites / 331 * 330 + std::max<std::int64_t>(profileWrites % 331 - 1, 0);
        EXPECT_EQ(fromNew, expectedNew);
        if (cut >= kChanged) {
            EXPECT_EQ(fromNew, 3300);
        }
    }
}

// A value the registry refused is still different from what it holds: the next save writes it.
TEST(RegistryFaults, AValueASaveCouldNotWrite_IsWrittenByTheNextSave) {
    MonitorWorld world;
    profiles::ProfileTable& table = world.State().Profiles;
    table.Settings.ProfileCurrent = 4;
    table.Profiles[4].Keymap = 2;
    {
        tovik_test::FaultyRegistry faulty;
        // Two values differ, and the main key is written before the profiles, so ProfileCurrent
        // gets through and Keymap is refused.
        faulty.FailWritesAfter(1);
        profiles::SaveSettings(world.State());
    }
    world.World().timeline().Clear();

    profiles::SaveSettings(world.State());

    const auto writes = world.World().timeline().OfKind("reg-set");
    // The count of one shows both halves of the rule: the refused Keymap is tried again, and
    // ProfileCurrent, already stored, is not.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].Field("name"), "Keymap");
    // Loading into a fresh state checks the registry itself, since the first state held both
    // numbers all along.
    app::SystemState& restarted = world.AdoptState();
    profiles::LoadSettings(restarted, world.MonitorHwnd());
    EXPECT_EQ(restarted.Profiles.Settings.ProfileCurrent, 4);
    EXPECT_EQ(restarted.Profiles.Profiles[4].Keymap, 2);
}

// The lock closes the device, so the release made while locked never reaches the monitor: the held macro
// ends with the lock instead of typing on behind the lock screen, and a release after the unlock finds
// nothing to stop.
TEST(SessionFaults, ALockDuringAHeldMacroEndsIt_AndTheReleaseAfterTheUnlockChangesNothing) {
    MonitorWorld world;
    actions::ButtonAssignment macro{};
    macro.Type = actions::FUN_MACRO;
    // In this mode the macro repeats for as long as the button is held, so without the lock the
    // release would be what ends it.
    macro.RepeatMode = actions::MACRO_HOLD;
    macro.StepCount = 2;
    macro.Steps[0] = {0x41, 0};
    macro.Steps[1] = {0x41, 1};
    world.Assignment(0) = macro;
    const std::uint32_t press = 0x15; // button 0 in the default edition
    world.Driver().InjectEvent(press);
    world.World().RunFor(300);
    // The macro has to be running before the lock, or its being stopped afterwards would show
    // nothing.
    ASSERT_EQ(world.Monitor().HeldMacroActive, 1u);
    world.World().SessionChange(os::WTS_SESSION_LOCK);
    world.World().RunFor(300);
    EXPECT_FALSE(world.Driver().IsOpen());
    // The high bit turns the press code into the release of the same button. The closed device
    // does not take it, so the macro must already have been ended by the lock.
    EXPECT_FALSE(world.Driver().InjectEvent(press | 0x80000000u));
    EXPECT_EQ(world.Monitor().HeldMacroActive, 0u);
    EXPECT_FALSE(world.World().TimerRunning(world.MonitorHwnd(), app::TIMER_MACRO_HOLD));
    // Keys typed before the lock are still on the timeline. Clearing it here leaves the next
    // stretch to show that nothing more is typed, and the same timeline then covers the unlock and
    // the late release.
    world.World().timeline().Clear();
    world.World().RunFor(300);
    EXPECT_TRUE(world.World().timeline().OfKind("key").empty()) << "nothing typed behind the lock screen";
    world.World().SessionChange(os::WTS_SESSION_UNLOCK);
    world.World().RunFor(300);
    EXPECT_TRUE(world.Driver().IsOpen());
    // The device is open again and takes this release, which has no press since the unlock. It
    // must neither type a key nor start the macro anew.
    EXPECT_TRUE(world.Driver().InjectEvent(press | 0x80000000u));
    world.World().RunFor(300);
    EXPECT_EQ(world.Monitor().HeldMacroActive, 0u);
    EXPECT_TRUE(world.World().timeline().OfKind("key").empty());
}

} // namespace
