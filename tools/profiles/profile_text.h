// The profiles file: the whole settings table (global settings, ten profiles of three layers of 110
// button assignments) as TOML a person can read and edit, and back. docs/profiles.md describes the
// format.
//
// Nothing is lost: whatever the readable words do not say (a type without an action, bytes in fields
// an action does not use, a stored profile number out of range, text after a name's terminator) is kept
// as raw bytes beside them, and only where the bytes differ from what the words imply. So export then
// import gives every stored byte back.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "profiles/profile_table.h"

namespace profiletext {

struct Diagnostic {
    enum class Severity { Error, Warning };
    Severity severity = Severity::Error;
    int line = 0; // from 1; 0 when the problem has no place in the file
    int column = 0;
    std::string message;

    // "FILE:LINE:COLUMN: error: message".
    std::string Format(const std::string& file) const;
};

// The file for the whole table.
std::string ExportText(const profiles::ProfileTable& table);

struct CheckOptions {
    // The checks beyond the format: assignments on buttons the edition lacks (errors) and the warnings.
    // Without them any table that export wrote reads back.
    bool judge = true;
    // Whether a launch path exists on this machine; without it launch paths are not looked at.
    std::function<bool(const std::u16string& path)> pathExists;
};

// Reads a profiles file into table (cleared first). Errors make the table unusable and the result
// false; warnings (things that work, but likely not as meant) are reported beside a usable table.
bool ImportText(std::string_view text, profiles::ProfileTable* table, std::vector<Diagnostic>* problems,
                const CheckOptions& options = {});

// What every assigned button does, for a person: a block per profile and layer. profile (0..9) and layer
// (0..2) limit it to one; -1 shows all (then profiles with nothing in them are left out).
std::string ShowText(const profiles::ProfileTable& table, int profile, int layer);

// A counted macro whose plays together take longer than this blocks the monitor noticeably.
constexpr std::uint64_t kLongMacroMs = 3000;

// How long one play of a macro takes on the monitor's thread, its pause after the play included.
std::uint64_t MacroPlayMs(const actions::ButtonAssignment& macro);

} // namespace profiletext
