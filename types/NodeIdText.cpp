/*
 * Turns node identifier text into a NodeId and back. Parsing splits the text into namespace index,
 * type letter and payload, then the letter decides how the payload is checked and stored; text
 * rejected at either stage leaves the object's fields as they were. The parts are views into the
 * input, so they are usable only while it lives. Writing rebuilds the same form from the stored
 * fields.
 */
#include "types/NodeId.h"
#include "types/NodeIdStorage.h"

#include "util/Log.h"
#include "util/crypto/Base64Util.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace types {

namespace {

constexpr std::string_view NamespacePrefix = "ns=";

struct TextParts {
    std::uint16_t ns;
    char typeLetter;
    std::string_view payload;
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Digits only, read as a 32-bit signed number; the index is its low 16 bits.
std::optional<std::uint16_t> parseNamespace(std::string_view digits) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (!isDigit(c)) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so value cannot overflow however long the text is. 65537
        // passes and becomes namespace 1 below.
        if (value > 2147483647u) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint16_t>(value & 0xFFFF);
}

// As strtoul in base 10 with a 32-bit result: white space, one sign, digits, the rest ignored.
std::optional<std::uint32_t> parseNumeric(std::string_view payload) {
    constexpr std::string_view whiteSpace = " \t\n\v\f\r";
    std::size_t pos = 0;
    while (pos < payload.size() && whiteSpace.find(payload[pos]) != std::string_view::npos) {
        ++pos;
    }
    bool negative = false;
    if (pos < payload.size() && (payload[pos] == '+' || payload[pos] == '-')) {
        negative = payload[pos] == '-';
        ++pos;
    }
    const std::size_t firstDigit = pos;
    std::uint64_t magnitude = 0;
    for (; pos < payload.size() && isDigit(payload[pos]); ++pos) {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(payload[pos] - '0');
        if (magnitude > 0xFFFFFFFFu) {
            return std::nullopt;
        }
    }
    // At least one digit is required: an empty payload or a lone sign is rejected, while "12abc"
    // gives 12.
    if (pos == firstDigit) {
        return std::nullopt;
    }
    const auto value = static_cast<std::uint32_t>(magnitude);
    // A minus sign wraps modulo 2^32, so "-1" gives 4294967295.
    return negative ? static_cast<std::uint32_t>(0u - value) : value;
}

std::optional<TextParts> splitWithPrefix(std::string_view text) {
    const std::size_t semicolon = text.find(';');
    // The size test comes first to keep the index in range. In "ns=2;s=a" the semicolon is at 4,
    // the letter at 5, the equals sign at 6 and the payload starts at 7; it may be empty or hold
    // further semicolons.
    if (semicolon == std::string_view::npos || semicolon + 2 >= text.size() ||
        text[semicolon + 2] != '=') {
        return std::nullopt;
    }
    const auto ns =
        parseNamespace(text.substr(NamespacePrefix.size(), semicolon - NamespacePrefix.size()));
    if (!ns) {
        return std::nullopt;
    }
    return TextParts{*ns, text[semicolon + 1], text.substr(semicolon + 3)};
}

std::optional<TextParts> splitWithoutPrefix(std::string_view text) {
    // The first equals sign must follow exactly one character, and a semicolon anywhere rejects
    // the text: "s=a;b" fails here, while "ns=0;s=a;b" passes splitWithPrefix.
    if (text.find(';') != std::string_view::npos || text.find('=') != 1) {
        return std::nullopt;
    }
    return TextParts{0, text[0], text.substr(2)};
}

std::optional<TextParts> split(std::string_view text) {
    if (text.starts_with(NamespacePrefix)) {
        return splitWithPrefix(text);
    }
    return splitWithoutPrefix(text);
}

// Namespace 0 is written without a prefix, which splitWithoutPrefix reads back as 0.
std::string namespacePrefix(std::uint16_t ns) {
    if (ns == 0) {
        return {};
    }
    return std::string(NamespacePrefix) + std::to_string(ns) + ";";
}

} // namespace

// Needs an object still in the invalid state that owns no block: a rejection returns without
// setting anything, and success overwrites the union without releasing what it held. ns and valid
// are set last, once the payload is accepted.
void NodeId::parse(const std::string& input) {
    const auto parts = split(input);
    if (!parts) {
        return;
    }
    const std::string payload(parts->payload);
    switch (parts->typeLetter) {
    case 'i': {
        const auto value = parseNumeric(payload);
        if (!value) {
            return;
        }
        type = IdentifierType::Numeric;
        numeric = *value;
        break;
    }
    case 'g': {
        const types::Guid parsed(payload);
        if (!parsed.isValid()) {
            return;
        }
        type = IdentifierType::Guid;
        guidStorage = Storage<types::Guid>::make(parsed);
        break;
    }
    case 's':
        if (payload.find('\n') != std::string::npos) {
            return;
        }
        type = IdentifierType::String;
        stringStorage = Storage<std::string>::make(payload);
        break;
    case 'b':
        // An empty payload skips the Base64 check and is accepted. The text is stored undecoded,
        // so toString writes it back unchanged.
        if (!payload.empty() && !util::crypto::Base64Util::isPossibleBase64(payload)) {
            return;
        }
        type = IdentifierType::ByteString;
        stringStorage = Storage<std::string>::make(payload);
        break;
    default:
        return;
    }
    ns = parts->ns;
    valid = true;
}

std::string NodeId::toString() const {
    switch (type) {
    case IdentifierType::Numeric:
        return namespacePrefix(ns) + "i=" + std::to_string(numeric);
    case IdentifierType::Guid:
        return namespacePrefix(ns) + "g=" + guidStorage->value.toString();
    case IdentifierType::String:
        return namespacePrefix(ns) + "s=" + stringStorage->value;
    case IdentifierType::ByteString:
        return namespacePrefix(ns) + "b=" + stringStorage->value;
    case IdentifierType::Unknown:
        break;
    }
    util::log::error("Tried to convert to string for node ID w/ unknown identifier!");
    return InvalidString;
}

NodeId::operator std::string() const {
    return toString();
}

// Kept as the device's client API; the run does not call it.

std::string NodeId::Const::toString() const {
    if (type != IdentifierType::Numeric) {
        util::log::error("Tried to convert to string for const node ID w/ unsupported identifier!");
        return InvalidString;
    }
    return namespacePrefix(ns) + "i=" + std::to_string(numeric);
}

NodeId::Const::operator std::string() const {
    return toString();
}

} // namespace types
