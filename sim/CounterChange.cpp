/*
 * Parses the text of a --change option, KIND:ARGUMENT, into a CounterChange. parse() splits at the
 * first colon, looks the kind up in the table and lets that kind's case read the argument with the
 * small parsers above it. Each of them either accepts its whole text or throws
 * std::invalid_argument with a message that quotes the option, so no partly parsed change is
 * returned.
 */
#include "sim/CounterChange.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>
#include <string_view>

namespace sim {

namespace {

struct KindName {
    std::string_view name;
    CounterChange::Kind kind;
};

// Names are compared whole, so drop and drop-module do not clash in either order. A new kind needs
// an entry here, a case in parse() and a mention in unknown().
constexpr std::array<KindName, 6> kinds = {{
    {"advance", CounterChange::Kind::Advance},
    {"drop-module", CounterChange::Kind::DropModule},
    {"drop", CounterChange::Kind::Drop},
    {"set", CounterChange::Kind::Set},
    {"add", CounterChange::Kind::Add},
    {"bad-status", CounterChange::Kind::BadStatus},
}};

std::invalid_argument unknown(const std::string& text) {
    return std::invalid_argument("--change needs advance:DELTA, drop-module:N, drop:PATH, "
                                 "set:PATH=VALUE, add:PATH=DELTA or bad-status:PATH, not '" +
                                 text + "'");
}

// As %.17g writes it, nan and inf included.
double parseNumber(const std::string& what, const std::string& text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    auto [ptr, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so ptr != end is what rejects "5x".
    // It also skips no blanks and takes no leading plus: " 5" and "+5" fail.
    if (text.empty() || error != std::errc() || ptr != end) {
        throw std::invalid_argument("--change " + what + " needs a number, not '" + text + "'");
    }
    return value;
}

unsigned moduleNumber(const std::string& text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, error] = std::from_chars(text.data(), end, value);
    // Modules count from 1, so 0 is refused. A minus sign or a number too large for unsigned fails
    // as well.
    if (text.empty() || error != std::errc() || ptr != end || value == 0) {
        throw std::invalid_argument("--change drop-module: needs a module number from 1, not '" +
                                    text + "'");
    }
    return value;
}

// Checks only that a path is given, not that such a counter exists.
std::string parsePath(const std::string& kind, const std::string& text) {
    if (text.empty()) {
        throw std::invalid_argument("--change " + kind + ": needs a counter's browse path");
    }
    return text;
}

} // namespace

CounterChange CounterChange::parse(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        throw unknown(text);
    }
    const std::string name = text.substr(0, colon);
    // Later colons stay in the argument, so a path may contain them.
    const std::string rest = text.substr(colon + 1);
    const auto* known = std::find_if(kinds.begin(), kinds.end(),
                                     [&name](const KindName& kind) { return kind.name == name; });
    if (known == kinds.end()) {
        throw unknown(text);
    }
    CounterChange change;
    change.kind = known->kind;
    // Fills only the fields the kind uses; the others keep their defaults.
    switch (change.kind) {
    case Kind::Advance:
        change.number = parseNumber("advance:", rest);
        break;
    case Kind::DropModule:
        change.module = moduleNumber(rest);
        break;
    case Kind::Drop:
    case Kind::BadStatus:
        change.path = parsePath(name, rest);
        break;
    case Kind::Set:
    case Kind::Add: {
        // Splits at the last equals sign because a path may contain one while a number cannot:
        // set:a=b=5 gives path a=b and number 5.
        const std::size_t equals = rest.rfind('=');
        if (equals == std::string::npos) {
            throw std::invalid_argument("--change " + name + ": needs PATH=" +
                                        (change.kind == Kind::Set ? "VALUE" : "DELTA") + ", not '" +
                                        rest + "'");
        }
        change.path = parsePath(name, rest.substr(0, equals));
        change.number = parseNumber(name + ":" + change.path + "=", rest.substr(equals + 1));
        break;
    }
    }
    return change;
}

} // namespace sim
