// Any text given to the NodeId text constructor: a rejected text gives exactly the invalid
// identifier; an accepted one prints to a text that reads back to an equal identifier wherever
// the text form promises that.

#include "FuzzCheck.h"

#include "types/NodeId.h"
#include "util/crypto/Base64Util.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using fuzz::require;
using Type = NodeId::IdentifierType;

bool isInvalidState(const NodeId& id) {
    return !id.isValid() && id.getNamespace() == 0xFFFF && id.getIdentifier() == Type::Unknown &&
           id.getNumeric() == 0 && !id.getGuid() && !id.getStringOrByteString();
}

bool promisesRoundTrip(const NodeId& id) {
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

bool storageMatchesType(const NodeId& id) {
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

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const NodeId id(text);
    if (!id.isValid()) {
        require(isInvalidState(id), "a rejected text gives the invalid identifier");
        return 0;
    }
    require(storageMatchesType(id), "an accepted text fills exactly the storage of its type");
    const std::string printed = id.toString();
    if (!promisesRoundTrip(id)) {
        return 0;
    }
    const NodeId back(printed);
    require(back.isValid(), "the printed form of an accepted identifier is accepted");
    require(back == id, "the printed form reads back to an equal identifier");
    require(back.getNamespace() == id.getNamespace() && back.getIdentifier() == id.getIdentifier(),
            "the printed form keeps namespace and identifier type");
    require(back.toString() == printed, "printing the read-back identifier gives the same text");
    return 0;
}
