/*
 * Implements an OPC UA node id as a small value that keeps a number in place and a Guid or text in
 * separately allocated storage. The type field decides which of them is in use, so copying,
 * moving, comparing and releasing all switch on it, and it must match the storage at every step.
 * Conversions from UA_NodeId build a new object; conversions to it fall back to a recognisable
 * invalid id when the type is unknown. A reduced form, Const, carries numeric ids only and needs
 * no storage.
 */
#include "types/NodeId.h"
#include "types/NodeIdStorage.h"

#include "ua/OpcUaUtil.h"
#include "util/Log.h"
#include "util/crypto/Base64Util.h"

#include <cstring>
#include <utility>

namespace types {

namespace {

// UA_NodeIdType has no enumerator 255, so that field is only ever handled as raw bytes.
static_assert(sizeof(UA_NodeIdType) == sizeof(int));

// Converting this id back to a NodeId reaches the default branch of assignFrom(), because 255
// matches none of its cases.
UA_NodeId makeInvalidUa() {
    UA_NodeId id;
    std::memset(&id, 0, sizeof id);
    id.namespaceIndex = 0xFFFF;
    const int type = 255;
    std::memcpy(&id.identifierType, &type, sizeof type);
    return id;
}

// Copies the bytes out, so a value outside the enumeration is never read as one of its
// enumerators.
int rawIdentifierType(const UA_NodeId& id) {
    int type;
    std::memcpy(&type, &id.identifierType, sizeof type);
    return type;
}

static_assert(sizeof(NodeId) == 16, "a map of node ids holds some hundred thousand of them");

// What the getters answer for a type without that storage.
const std::shared_ptr<Guid> NoGuid;
// The getters return references, so these fallbacks must be objects that outlive the call; a
// temporary would leave the caller with a dangling reference.
const std::shared_ptr<std::string> NoString;
const std::uint32_t NoNumeric = 0;

} // namespace

// Order matters: Invalid is read from InvalidString.
constinit const NodeId NodeId::Null;
const std::string NodeId::InvalidString = "?=?";
const NodeId NodeId::Invalid(NodeId::InvalidString);
const UA_NodeId NodeId::InvalidUa = makeInvalidUa();

NodeId::NodeId(unsigned short ns, unsigned int numeric)
    : valid(true), ns(ns), type(IdentifierType::Numeric) {
    // The parameter hides the member of the same name, hence the explicit this.
    this->numeric = numeric;
}

NodeId::NodeId(unsigned short ns, const types::Guid& guid)
    : valid(true), ns(ns), type(IdentifierType::Guid),
      guidStorage(Storage<types::Guid>::make(guid)) {}

// The cast selects the const overload; without it the constructor would delegate to itself.
NodeId::NodeId(unsigned short ns, types::Guid& guid)
    : NodeId(ns, static_cast<const types::Guid&>(guid)) {}

NodeId::NodeId(unsigned short ns, const std::string& text, bool isByteString)
    : ns(ns), type(isByteString ? IdentifierType::ByteString : IdentifierType::String),
      stringStorage(Storage<std::string>::make(text)) {
    // A byte string must be empty or look like Base64; a plain string must not contain a newline.
    // The text is stored even when it fails its rule.
    if (isByteString) {
        valid = text.empty() || util::crypto::Base64Util::isPossibleBase64(text);
    } else {
        valid = text.find('\n') == std::string::npos;
    }
}

NodeId::NodeId(unsigned short ns, std::string& text, bool isByteString)
    : NodeId(ns, static_cast<const std::string&>(text), isByteString) {}

NodeId::NodeId(const UA_NodeId* id) {
    assignFrom(id);
}

NodeId::NodeId(UA_NodeId* id) : NodeId(static_cast<const UA_NodeId*>(id)) {}

NodeId::NodeId(const UA_NodeId& id) : NodeId(&id) {}

NodeId::NodeId(UA_NodeId& id) : NodeId(static_cast<const UA_NodeId*>(&id)) {}

// The validity flag is taken over as it is, so a copy of an invalid id is invalid too.
NodeId::NodeId(const NodeId& other) : valid(other.valid), ns(other.ns), type(other.type) {
    copyStorageFrom(other);
}

NodeId::NodeId(NodeId& other) : NodeId(static_cast<const NodeId&>(other)) {}

// The type is copied before takeFrom() runs, because that call resets the source.
NodeId::NodeId(NodeId&& other) noexcept : valid(other.valid), ns(other.ns), type(other.type) {
    takeFrom(other);
}

NodeId::NodeId(const std::string& text) {
    parse(text);
}

NodeId::NodeId(std::string& text) : NodeId(static_cast<const std::string&>(text)) {}

// Overwrites the storage pointer without releasing an old one, so it is only for an object under
// construction. The flag is set to true as the last step, so a null pointer or an unknown type
// leaves it as it began.
void NodeId::assignFrom(const UA_NodeId* id) {
    if (id == nullptr) {
        return;
    }
    ns = id->namespaceIndex;
    const int uaType = rawIdentifierType(*id);
    switch (uaType) {
    case UA_NODEIDTYPE_NUMERIC:
        type = IdentifierType::Numeric;
        numeric = id->identifier.numeric;
        break;
    case UA_NODEIDTYPE_STRING:
        type = IdentifierType::String;
        stringStorage = Storage<std::string>::make(ua::OpcUaUtil::toString(id->identifier.string));
        break;
    case UA_NODEIDTYPE_GUID:
        type = IdentifierType::Guid;
        guidStorage = Storage<types::Guid>::make(types::Guid(id->identifier.guid));
        break;
    case UA_NODEIDTYPE_BYTESTRING:
        type = IdentifierType::ByteString;
        stringStorage =
            Storage<std::string>::make(ua::OpcUaUtil::toString(id->identifier.byteString));
        break;
    default:
        util::log::error("Got unknown node ID identifier (type) '", uaType, "'");
        return;
    }
    valid = true;
}

// Makes separate storage for this object, so either id can later release its own without touching
// the other. The caller has already copied the type.
void NodeId::copyStorageFrom(const NodeId& other) {
    switch (other.type) {
    case IdentifierType::Guid:
        guidStorage = Storage<types::Guid>::make(other.guidStorage->value);
        break;
    case IdentifierType::String:
    case IdentifierType::ByteString:
        stringStorage = Storage<std::string>::make(other.stringStorage->value);
        break;
    case IdentifierType::Numeric:
    case IdentifierType::Unknown:
        numeric = other.numeric;
        break;
    }
}

// Expects the caller to have copied valid, ns and type and to have released any storage of its
// own. The switch reads the source's type, which is why the source is reset only afterwards.
void NodeId::takeFrom(NodeId& other) {
    switch (other.type) {
    case IdentifierType::Guid:
        guidStorage = other.guidStorage;
        break;
    case IdentifierType::String:
    case IdentifierType::ByteString:
        stringStorage = other.stringStorage;
        break;
    case IdentifierType::Numeric:
    case IdentifierType::Unknown:
        // Cleared before the number is set, since a move assignment arrives here with the old
        // contents still in place.
        allBits = 0;
        numeric = other.numeric;
        break;
    }
    // The source becomes a valid null id, number 0 in namespace 0. It no longer refers to the
    // storage, so that storage has one owner.
    other.valid = true;
    other.ns = 0;
    other.type = IdentifierType::Numeric;
    other.allBits = 0;
    other.numeric = 0;
}

// Call only when holdsStorage() is true: whatever is not a Guid is treated as text, so a numeric
// id must not get here.
void NodeId::releaseStorage() {
    if (type == IdentifierType::Guid) {
        Storage<types::Guid>::release(guidStorage);
    } else {
        Storage<std::string>::release(stringStorage);
    }
}

NodeId& NodeId::operator=(const NodeId& other) {
    if (this != &other) {
        // Copied first: a failed allocation leaves this NodeId as it was.
        NodeId copy(other);
        *this = std::move(copy);
    }
    return *this;
}

NodeId& NodeId::operator=(NodeId&& other) noexcept {
    // On a move to itself, the release below would destroy the very storage that is to be taken.
    if (this != &other) {
        // Must come before the type is overwritten, because releaseStorage() uses it to choose
        // what to release.
        if (holdsStorage()) {
            releaseStorage();
        }
        valid = other.valid;
        ns = other.ns;
        type = other.type;
        takeFrom(other);
    }
    return *this;
}

NodeId& NodeId::operator=(const UA_NodeId& id) {
    // The new id is complete before the old storage is released, so id may refer to text this
    // object still holds.
    return *this = NodeId(&id);
}

// Logs an error as a side effect when both types are unknown.
bool NodeId::bothUnknown(const NodeId& other) const {
    if (type == IdentifierType::Unknown && other.type == IdentifierType::Unknown) {
        util::log::error("Tried to compare node IDs w/ unknown identifier!");
        return true;
    }
    return false;
}

// Expects both ids to have the same type: the switch looks at this one's alone and then reads the
// same member of the other.
bool NodeId::equalStorage(const NodeId& other) const {
    switch (type) {
    case IdentifierType::Guid:
        return guidStorage->value == other.guidStorage->value;
    case IdentifierType::String:
    case IdentifierType::ByteString:
        return stringStorage->value == other.stringStorage->value;
    case IdentifierType::Numeric:
        return numeric == other.numeric;
    case IdentifierType::Unknown:
        // Called for its log line only; the result is ignored, and two unknown ids do not count as
        // equal here.
        bothUnknown(other);
        break;
    }
    return false;
}

bool NodeId::operator!=(const NodeId& other) const {
    return !(*this == other);
}

// Has the same precondition as equalStorage(). Guids compare part by part, text by character
// value, and two unknown ids are not less than each other.
bool NodeId::lessStorage(const NodeId& other) const {
    switch (type) {
    case IdentifierType::Guid:
        return guidStorage->value < other.guidStorage->value;
    case IdentifierType::String:
    case IdentifierType::ByteString:
        return stringStorage->value < other.stringStorage->value;
    case IdentifierType::Numeric:
        return numeric < other.numeric;
    case IdentifierType::Unknown:
        bothUnknown(other);
        break;
    }
    return false;
}

bool NodeId::operator<=(const NodeId& other) const {
    return *this == other || *this < other;
}

// Swaps the operands, so the ordering is defined in one place.
bool NodeId::operator>(const NodeId& other) const {
    return other < *this;
}

bool NodeId::operator>=(const NodeId& other) const {
    return *this == other || *this > other;
}

// Returns true when the id is invalid. The plain getters only want the log line and answer
// regardless, while isNull() and isNamespace0() use the result to stop.
bool NodeId::reportIfInvalid(const char* getter) const {
    if (!valid) {
        util::log::error("Tried to retrieve ", getter, " for invalid node ID!");
    }
    return !valid;
}

const std::uint16_t& NodeId::getNamespace() const {
    reportIfInvalid("getNamespace()");
    return ns;
}

const NodeId::IdentifierType& NodeId::getIdentifier() const {
    reportIfInvalid("getIdentifier()");
    return type;
}

const std::uint32_t& NodeId::getNumeric() const {
    reportIfInvalid("getNumeric()");
    // The number has meaning only when no storage is in use; otherwise the caller gets 0.
    return holdsStorage() ? NoNumeric : numeric;
}

// The reference leads into this id's storage, so copy the pointer if it is needed after the id is
// changed or destroyed.
const std::shared_ptr<Guid>& NodeId::getGuid() const {
    reportIfInvalid("getGuid()");
    return type == IdentifierType::Guid ? guidStorage->handle : NoGuid;
}

const std::shared_ptr<std::string>& NodeId::getStringOrByteString() const {
    reportIfInvalid("getStringOrByteString()");
    return type == IdentifierType::String || type == IdentifierType::ByteString
               ? stringStorage->handle
               : NoString;
}

// Ignores the namespace: null means number 0, a Guid with all parts zero, or empty text.
bool NodeId::isIdentifierNull() const {
    switch (type) {
    case IdentifierType::Numeric:
        return numeric == 0;
    case IdentifierType::Guid:
        return guidStorage->value.isNull();
    case IdentifierType::String:
    case IdentifierType::ByteString:
        return stringStorage->value.empty();
    case IdentifierType::Unknown:
        break;
    }
    util::log::error("Tried to access node ID w/ unknown identifier!");
    return false;
}

// Number 0 in namespace 0 is null, number 85 in namespace 0 is not, and number 0 in namespace 2 is
// not either.
bool NodeId::isNull() const {
    if (reportIfInvalid("isNull()") || ns != 0) {
        return false;
    }
    return isIdentifierNull();
}

// Not the opposite of isNull(): an invalid id and an id from another namespace get false from
// both.
bool NodeId::isNamespace0() const {
    if (reportIfInvalid("isNamespace0()") || ns != 0) {
        return false;
    }
    return !isIdentifierNull();
}

// Does not check the validity flag, only the type. For text the result is made by borrow() from
// the stored string, so use it only while this id exists unchanged.
UA_NodeId NodeId::toUaNodeId() const {
    UA_NodeId id;
    // Clears the whole structure first, so the bytes of the identifier that the chosen type does
    // not use are zero.
    std::memset(&id, 0, sizeof id);
    id.namespaceIndex = ns;
    switch (type) {
    case IdentifierType::Numeric:
        id.identifierType = UA_NODEIDTYPE_NUMERIC;
        id.identifier.numeric = numeric;
        return id;
    case IdentifierType::Guid:
        id.identifierType = UA_NODEIDTYPE_GUID;
        id.identifier.guid = guidStorage->value.toUaGuid();
        return id;
    case IdentifierType::String:
        id.identifierType = UA_NODEIDTYPE_STRING;
        id.identifier.string = ua::OpcUaUtil::borrow(stringStorage->value);
        return id;
    case IdentifierType::ByteString:
        id.identifierType = UA_NODEIDTYPE_BYTESTRING;
        id.identifier.byteString = ua::OpcUaUtil::borrow(stringStorage->value);
        return id;
    case IdentifierType::Unknown:
        break;
    }
    util::log::error("Tried to convert to UA for node ID w/ unknown identifier!");
    return makeInvalidUa();
}

NodeId::operator const UA_NodeId() const {
    return toUaNodeId();
}

// Kept as the device's client API; the run does not call it.

NodeId::Const NodeId::toConst() const {
    return Const(*this);
}

NodeId::operator Const() const {
    return toConst();
}

// Ids of other types keep their type but become invalid here, and the conversions below refuse
// them by that type.
NodeId::Const::Const(const NodeId& id)
    : valid(id.valid && id.type == IdentifierType::Numeric), ns(id.ns), type(id.type),
      numeric(id.numericOrZero()) {}

NodeId::Const::Const(NodeId& id) : Const(static_cast<const NodeId&>(id)) {}

NodeId::Const& NodeId::Const::operator=(const Const& other) {
    if (this != &other) {
        valid = other.valid;
        ns = other.ns;
        type = other.type;
        numeric = other.numeric;
    }
    return *this;
}

// Decides by the type, not by the flag; other types give the same marker id as a failed NodeId
// conversion.
UA_NodeId NodeId::Const::toUaNodeId() const {
    if (type != IdentifierType::Numeric) {
        util::log::error("Tried to convert to UA for const node ID w/ unsupported identifier!");
        return makeInvalidUa();
    }
    UA_NodeId id;
    std::memset(&id, 0, sizeof id);
    id.namespaceIndex = ns;
    id.identifierType = UA_NODEIDTYPE_NUMERIC;
    id.identifier.numeric = numeric;
    return id;
}

NodeId::Const::operator const UA_NodeId() const {
    return toUaNodeId();
}

NodeId NodeId::Const::toNodeId() const {
    if (type != IdentifierType::Numeric) {
        util::log::error(
            "Tried to convert to node ID for const node ID w/ unsupported identifier!");
        // Returned by value, so the caller gets its own copy of the shared constant.
        return Invalid;
    }
    return NodeId(ns, numeric);
}

NodeId::Const::operator NodeId() const {
    return toNodeId();
}

} // namespace types
