// Any text given to the NodeId text constructor: a rejected text gives exactly the invalid
// identifier; an accepted one prints to a text that reads back to an equal identifier wherever
// the text form promises that. The same bytes as a numeric payload are held against the C
// library's strtoul, as a namespace number against stoi, and as a string payload against the
// line-feed rule.

#include "FuzzCheck.h"

#include "types/NodeId.h"
#include "util/crypto/Base64Util.h"

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using fuzz::require;
using Type = types::NodeId::IdentifierType;

bool isInvalidState(const types::NodeId& id) {
    return !id.isValid() && id.getNamespace() == 0xFFFF && id.getIdentifier() == Type::Unknown &&
           id.getNumeric() == 0 && !id.getGuid() && !id.getStringOrByteString();
}

bool promisesRoundTrip(const types::NodeId& id) {
    switch (id.getIdentifier()) {
    case Type::Numeric:
    case Type::Guid:
        return true;
    case Type::String:
        return id.getNamespace() != 0 || id.getStringOrByteString()->find(';') == std::string::npos;
    case Type::ByteString: {
        const std::string& payload = *id.getStringOrByteString();
        return payload.empty() || util::crypto::Base64Util::isPossibleBase64(payload);
    }
    case Type::Unknown:
        break;
    }
    return false;
}

bool storageMatchesType(const types::NodeId& id) {
    const bool hasGuid = static_cast<bool>(id.getGuid());
    const bool hasString = static_cast<bool>(id.getStringOrByteString());
    switch (id.getIdentifier()) {
    case Type::Numeric:
        return !hasGuid && !hasString;
    case Type::Guid:
        return hasGuid && !hasString && id.getNumeric() == 0;
    case Type::String:
    case Type::ByteString:
        return !hasGuid && hasString && id.getNumeric() == 0;
    case Type::Unknown:
        break;
    }
    return false;
}

// The payload as strtoul reads it in base 10 (up to a zero byte, as the C library sees it); a
// magnitude beyond 32 bits is rejected, a minus sign negates modulo 2^32.
std::optional<std::uint32_t> strtoulReading(const std::string& payload) {
    const std::string text = payload.substr(0, payload.find('\0'));
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE) {
        return std::nullopt;
    }
    const std::size_t sign = text.find_first_not_of(" \t\n\v\f\r");
    const bool negative = text[sign] == '-';
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : value;
    if (magnitude > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(negative ? 0 - magnitude : magnitude);
}

// Digits only, then what stoi makes of them, kept to 16 bits.
std::optional<std::uint16_t> stoiReading(const std::string& digits) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    try {
        return static_cast<std::uint16_t>(std::stoi(digits) & 0xFFFF);
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

void checkPayloadReadings(const std::string& bytes) {
    const types::NodeId numeric("ns=1;i=" + bytes);
    const auto expected = strtoulReading(bytes);
    require(numeric.isValid() == expected.has_value(), "numeric payload accepted as by strtoul");
    require(!expected || numeric.getNumeric() == *expected, "numeric value as by strtoul");

    const types::NodeId text("ns=1;s=" + bytes);
    require(text.isValid() == (bytes.find('\n') == std::string::npos),
            "a string payload is refused exactly for a line feed");
    require(!text.isValid() || *text.getStringOrByteString() == bytes, "string payload kept");

    if (bytes.find(';') == std::string::npos) {
        const types::NodeId prefixed("ns=" + bytes + ";i=1");
        const auto ns = stoiReading(bytes);
        require(prefixed.isValid() == ns.has_value(), "namespace number accepted as by stoi");
        require(!ns || prefixed.getNamespace() == *ns, "namespace index is the low 16 bits");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkPayloadReadings(text);
    const types::NodeId id(text);
    if (!id.isValid()) {
        require(isInvalidState(id), "a rejected text gives the invalid identifier");
        return 0;
    }
    require(storageMatchesType(id), "an accepted text fills exactly the storage of its type");
    const std::string printed = id.toString();
    if (!promisesRoundTrip(id)) {
        return 0;
    }
    const types::NodeId back(printed);
    require(back.isValid(), "the printed form of an accepted identifier is accepted");
    require(back == id, "the printed form reads back to an equal identifier");
    require(back.getNamespace() == id.getNamespace() && back.getIdentifier() == id.getIdentifier(),
            "the printed form keeps namespace and identifier type");
    require(back.toString() == printed, "printing the read-back identifier gives the same text");
    return 0;
}
