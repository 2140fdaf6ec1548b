/*
 * Checks the tables that give a button its device code, with one table for each of three keyboard
 * editions. One test looks up chosen buttons through PressCodeOf, where the language picks the
 * table; the other walks the raw tables, so filler entries and repeats are covered too.
 */
#include "device/button_codes.h"

#include <gtest/gtest.h>

#include <set>

namespace {

struct CodeCase {
    std::int32_t language;
    int button;
    std::uint32_t code;
};

TEST(ButtonCodeTables, EditionsDifferWhereTheirKeysDiffer) {
    const CodeCase cases[] = {
        {0, 0, 0x15},  {0, 16, 0x10},  {0, 98, 0x8E}, {0, 92, 0x7C},  {0, 96, 0x7E},  {0, 103, 0x6D},
        {0, 104, 0},   {1, 75, 0x97},  {1, 93, 0x7C}, {1, 97, 0x7E},  {1, 104, 0x6D}, {1, 105, 0},
        {2, 29, 0x89}, {2, 71, 0x9F},  {2, 94, 0x7C}, {2, 101, 0x7E}, {2, 108, 0x6D}, {2, 109, 0},
        {5, 0, 0x15},  {-1, 98, 0x8E}, // any other Language uses the default table
    };
    for (const CodeCase& c : cases) {
        EXPECT_EQ(device::PressCodeOf(c.language, c.button), c.code)
            << "language " << c.language << " button " << c.button;
    }
}

TEST(ButtonCodeTables, EveryCodeIsUniqueAndWithinTheKeyList) {
    const int keyCounts[] = {104, 105, 109};
    for (int table = 0; table < 3; ++table) {
        std::set<std::int32_t> seen;
        for (int button = 0; button < device::kButtonsPerTable; ++button) {
            const std::int32_t code = device::kButtonCodeTables[table][static_cast<std::size_t>(button)];
            // Entries from the key count up are filler and must be 0: with 104 keys, buttons 0 to
            // 103 carry codes and 104 onwards hold 0.
            if (button >= keyCounts[table]) {
                EXPECT_EQ(code, 0) << "table " << table << " button " << button;
                continue;
            }
            EXPECT_GE(code, 0x10);
            EXPECT_LE(code, 0x9F);
            // insert gives false for a code already seen; a repeat would leave a press with two
            // possible buttons.
            EXPECT_TRUE(seen.insert(code).second) << "table " << table << " repeats code " << code;
        }
    }
}

} // namespace
