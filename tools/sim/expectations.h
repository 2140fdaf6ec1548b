// Expectations of a scenario: `expect` lines that state which effects must, or must not, appear on the
// timeline, at an exact virtual time or within a window, with the fields that matter. docs/sim.md
// describes the forms. They are read with the scenario and checked against the timeline of its run.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/sim_world.h"

namespace scenario {

// One condition on an effect: a field's value, a slice of the payload, or a derived property.
struct FieldCheck {
    enum class What {
        Field,  // name = the effect's field; value compared as text, or as a number when both are
        Bytes,  // the whole payload, hex in value
        Slice,  // offset: the payload from there on starts with the hex bytes of value
        KeyUp,  // a key event's direction: value "up" or "down"
        Notice, // the text of an OSD notice (the first field of the 1044-byte record)
        Keys,   // a hot key's modifiers and key, written Ctrl+Alt+A; value "modifiers vk"
    };
    What what = What::Field;
    std::string name;
    std::string value;
    std::size_t offset = 0;
    bool contains = false; // NAME~=TEXT: the field holds the text somewhere
    std::string written;   // as the scenario wrote it, for reports
};

struct Expectation {
    int line = 0;
    bool absent = false; // `expect nothing`: no matching effect may appear in the window
    std::int64_t from = 0;
    std::int64_t to = std::numeric_limits<std::int64_t>::max();
    std::string kind; // empty: any kind (only with `expect nothing`)
    std::vector<FieldCheck> checks;
    std::optional<std::int64_t> count; // exactly this many matching effects
    std::string written;               // the line as written after `expect`, for reports
};

// Reads the words after `expect`. False with problem filled when the line is wrong.
bool ParseExpectation(const std::vector<std::string>& words, Expectation* expectation, std::string* problem);

// Whether one effect satisfies the kind and every check of an expectation (the time is not looked at).
bool Matches(const Expectation& expectation, const sim::Effect& effect);

struct Outcome {
    bool held = false;
    std::string message;                   // why it failed
    std::vector<const sim::Effect*> shown; // the effects that came closest, or those that must not be
};

Outcome Check(const Expectation& expectation, const std::vector<sim::Effect>& effects);

} // namespace scenario
