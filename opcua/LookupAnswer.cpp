/*
 * Turns the first output argument of a Lookup call into a NodePaths index. fromArgument chooses by
 * element type: plain entries are referenced where they lie, binary ones are first decoded into an
 * array of their own. The collected entries are raw pointers into these two arrays, so parse moves
 * both arrays into the index along with them.
 */
#include "opcua/LookupAnswer.h"

#include "model/DeviceTypes.h"
#include "ua/Array.h"
#include "ua/OpcUaUtil.h"
#include "util/Log.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

namespace opcua::LookupAnswer {
namespace {

using Entries = std::vector<NodePaths::Entry>;

// An encoded object carries the id of its encoding, not of its data type, hence the comparison
// with binaryEncodingId.
bool isEncodedEntry(const UA_ExtensionObject& object) {
    return object.encoding == UA_EXTENSIONOBJECT_ENCODED_BYTESTRING &&
           UA_NodeId_equal(&object.content.encoded.typeId,
                           &ua::typeOf<UA_LookupEntry>().binaryEncodingId);
}

// The type is compared by address: data is cast to UA_LookupEntry only if the object's type
// pointer is the very one typeOf returns.
bool isDecodedEntry(const UA_ExtensionObject& object) {
    return (object.encoding == UA_EXTENSIONOBJECT_DECODED ||
            object.encoding == UA_EXTENSIONOBJECT_DECODED_NODELETE) &&
           object.content.decoded.type == &ua::typeOf<UA_LookupEntry>() &&
           object.content.decoded.data != nullptr;
}

void add(Entries& entries, const UA_LookupEntry& entry) {
    entries.emplace_back(entry.nodeId, entry.browsePath);
}

// Decodes the binary entries into slots, one after the other; next is the first free one.
bool addObjectEntry(Entries& entries, const UA_ExtensionObject& object, UA_LookupEntry*& next) {
    if (isDecodedEntry(object)) {
        add(entries, *static_cast<const UA_LookupEntry*>(object.content.decoded.data));
        return true;
    }
    // The encoding test must come before the decoding: it lets next be written only for objects
    // that fromObjects counted, which keeps it inside the slots.
    if (!isEncodedEntry(object) ||
        UA_decodeBinary(&object.content.encoded.body, next, &ua::typeOf<UA_LookupEntry>(),
                        nullptr) != UA_STATUSCODE_GOOD) {
        return false;
    }
    add(entries, *next++);
    return true;
}

// The entries of an array of ExtensionObjects; decoded gets the ones decoded from binary, which
// entries point into as well.
bool fromObjects(const UA_ExtensionObject* objects, std::size_t count, Entries& entries,
                 ua::Array<UA_LookupEntry>& decoded) {
    // One slot per binary entry, allocated at once: the index points into them.
    const auto encoded =
        static_cast<std::size_t>(std::count_if(objects, objects + count, isEncodedEntry));
    // UA_Array_new returns a non-null sentinel for length zero, so null means a failed allocation
    // and not an answer without binary entries.
    auto* slots =
        static_cast<UA_LookupEntry*>(UA_Array_new(encoded, &ua::typeOf<UA_LookupEntry>()));
    if (slots == nullptr) {
        return false;
    }
    decoded = ua::Array<UA_LookupEntry>(slots, encoded);
    entries.reserve(count);
    UA_LookupEntry* next = slots;
    // For a decoded object followed by two binary ones, encoded is 2: the first object takes no
    // slot, the others fill slots 0 and 1. One object that is neither kind, or does not decode,
    // rejects the whole answer.
    for (std::size_t i = 0; i < count; ++i) {
        if (!addObjectEntry(entries, objects[i], next)) {
            return false;
        }
    }
    return true;
}

void fromEntries(const UA_LookupEntry* array, std::size_t count, Entries& entries) {
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        add(entries, array[i]);
    }
}

bool fromArgument(const UA_Variant& argument, Entries& entries,
                  ua::Array<UA_LookupEntry>& decoded) {
    if (!ua::OpcUaUtil::isArray(argument)) {
        return false;
    }
    if (argument.type == &ua::typeOf<UA_LookupEntry>()) {
        fromEntries(static_cast<const UA_LookupEntry*>(argument.data), argument.arrayLength,
                    entries);
        return true;
    }
    if (argument.type == &ua::typeOf<UA_ExtensionObject>()) {
        return fromObjects(static_cast<const UA_ExtensionObject*>(argument.data),
                           argument.arrayLength, entries, decoded);
    }
    return false;
}

} // namespace

std::optional<NodePaths> parse(ua::Array<UA_Variant> output) {
    const std::span<const UA_Variant> arguments = std::as_const(output).items();
    if (arguments.empty()) {
        util::log::error("Method call to Lookup returned no output argument");
        return std::nullopt;
    }
    Entries entries;
    ua::Array<UA_LookupEntry> decoded;
    // A failure may leave entries partly filled; they are dropped here, so a caller gets a
    // complete index or none.
    if (!fromArgument(arguments.front(), entries, decoded)) {
        util::log::error("Method call to Lookup returned no array of LookupEntry");
        return std::nullopt;
    }
    return NodePaths(std::move(output), std::move(decoded), std::move(entries));
}

} // namespace opcua::LookupAnswer
