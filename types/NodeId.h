#pragma once

#include "types/Guid.h"

#include <open62541/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace types {

// OPC UA node identifier: namespace index plus one numeric, GUID, string or byte-string
// identifier, and whether it was well formed when made. Totally ordered, so it keys ordered maps.
// Misuse is reported as an error line and answered with a fixed fallback, never thrown.
//
// Sixteen bytes: a numeric identifier is held inline (copies allocate nothing); a GUID or string
// one lives in a heap block that each NodeId owns alone, so copies are deep.
class NodeId {
public:
    enum class IdentifierType : int {
        Unknown = 0,
        Numeric = 1,
        Guid = 2,
        String = 3,
        ByteString = 4
    };

    static const NodeId Null;
    static const std::string InvalidString;
    static const NodeId Invalid;
    // Namespace 65535, identifier type 255 (outside UA_NodeIdType: never read that field as
    // the enum), identifier bytes zero.
    static const UA_NodeId InvalidUa;

    constexpr NodeId() : valid(true), ns(0), type(IdentifierType::Numeric) { numeric = 0; }
    NodeId(unsigned short ns, unsigned int numeric);
    NodeId(unsigned short ns, const types::Guid& guid);
    NodeId(unsigned short ns, types::Guid& guid);
    NodeId(unsigned short ns, const std::string& text, bool isByteString);
    NodeId(unsigned short ns, std::string& text, bool isByteString);
    NodeId(const UA_NodeId* id);
    NodeId(UA_NodeId* id);
    NodeId(const UA_NodeId& id);
    NodeId(UA_NodeId& id);
    NodeId(const NodeId& other);
    NodeId(NodeId& other);
    // The source is left as Null.
    NodeId(NodeId&& other) noexcept;
    // Text form: [ns=<index>;]<i|g|s|b>=<identifier>; rejected text gives the invalid state.
    NodeId(const std::string& text);
    NodeId(std::string& text);
    ~NodeId() {
        if (holdsStorage()) {
            releaseStorage();
        }
    }

    NodeId& operator=(const NodeId& other);
    NodeId& operator=(NodeId&& other) noexcept;
    NodeId& operator=(const UA_NodeId& id);

    // Numeric identifiers, the common case, are compared here without a call.
    bool operator==(const NodeId& other) const {
        if (ns != other.ns || type != other.type) {
            return false;
        }
        return type == IdentifierType::Numeric ? numeric == other.numeric : equalStorage(other);
    }
    bool operator!=(const NodeId& other) const;
    bool operator<(const NodeId& other) const {
        if (ns != other.ns) {
            return ns < other.ns;
        }
        if (type != other.type) {
            return type < other.type;
        }
        return type == IdentifierType::Numeric ? numeric < other.numeric : lessStorage(other);
    }
    bool operator<=(const NodeId& other) const;
    bool operator>(const NodeId& other) const;
    bool operator>=(const NodeId& other) const;

    bool isValid() const { return valid; }
    const std::uint16_t& getNamespace() const;
    const IdentifierType& getIdentifier() const;
    const std::uint32_t& getNumeric() const;
    const std::shared_ptr<types::Guid>& getGuid() const;
    const std::shared_ptr<std::string>& getStringOrByteString() const;
    bool isIdentifierNull() const;
    bool isNull() const;
    bool isNamespace0() const;

    // String and byte-string results borrow this object's storage: valid while this NodeId
    // lives unchanged, and never to be cleared or freed through the library.
    UA_NodeId toUaNodeId() const;
    operator const UA_NodeId() const;
    std::string toString() const;
    operator std::string() const;

    // Kept as the device's client API; the run does not call it.

    // Numeric-only companion without storage, defined below.
    class Const;
    Const toConst() const;
    operator Const() const;

private:
    // The heap block of a GUID or string identifier. The handle the getters return shares the
    // block's ownership, so a copy a caller keeps stays valid after this NodeId is gone.
    template <typename T> struct Storage;

    bool holdsStorage() const {
        return type == IdentifierType::Guid || type == IdentifierType::String ||
               type == IdentifierType::ByteString;
    }
    void releaseStorage();
    // Set the identifier from other's; type must already be other's.
    void copyStorageFrom(const NodeId& other);
    // Takes other's identifier and leaves other as Null.
    void takeFrom(NodeId& other);
    // Same namespace and type, not numeric.
    bool equalStorage(const NodeId& other) const;
    bool lessStorage(const NodeId& other) const;
    std::uint32_t numericOrZero() const { return holdsStorage() ? 0 : numeric; }

    void parse(const std::string& text);
    void assignFrom(const UA_NodeId* id);
    bool bothUnknown(const NodeId& other) const;
    bool reportIfInvalid(const char* getter) const;

    bool valid = false;
    // Set, never read alone: a comparison may load it together with ns and type.
    [[maybe_unused]] std::uint8_t padding = 0;
    std::uint16_t ns = 0xFFFF;
    IdentifierType type = IdentifierType::Unknown;
    // Which member is set follows from type: the GUID or string block, else numeric. All of it
    // is zeroed first, so that no byte of the object is ever left undefined.
    union {
        std::uint64_t allBits = 0;
        std::uint32_t numeric;
        Storage<types::Guid>* guidStorage;
        Storage<std::string>* stringStorage;
    };
};

// Kept as the device's client API; the run does not call it.

// Numeric-only companion of NodeId without storage; valid only when made from a valid numeric
// NodeId.
class NodeId::Const {
public:
    explicit Const(const NodeId& id);
    explicit Const(NodeId& id);
    Const(const Const& other) = default;
    Const& operator=(const Const& other);

    bool isValid() const { return valid; }
    const std::uint16_t& getNamespace() const { return ns; }
    const IdentifierType& getIdentifier() const { return type; }
    const std::uint32_t& getNumeric() const { return numeric; }

    UA_NodeId toUaNodeId() const;
    operator const UA_NodeId() const;
    NodeId toNodeId() const;
    operator NodeId() const;
    std::string toString() const;
    operator std::string() const;

private:
    bool valid;
    std::uint16_t ns;
    IdentifierType type;
    std::uint32_t numeric;
};

} // namespace types
