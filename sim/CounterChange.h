#pragma once

#include <string>

namespace sim {

// One change to the counters after an update, as device-sim --change names it:
// advance:DELTA, drop-module:N, drop:PATH, set:PATH=VALUE, add:PATH=DELTA or bad-status:PATH.
struct CounterChange {
    enum class Kind : unsigned char { Advance, DropModule, Drop, Set, Add, BadStatus };

    // Throws std::invalid_argument with a message fit for the user.
    static CounterChange parse(const std::string& text);

    Kind kind = Kind::Set;
    std::string path; // a counter's browse path as --dump writes it; empty for the others
    double number = 0.0; // the value or delta
    unsigned module = 0; // drop-module
};

} // namespace sim
