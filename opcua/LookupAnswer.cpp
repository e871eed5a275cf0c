#include "opcua/LookupAnswer.h"

#include "model/DeviceTypes.h"
#include "ua/Array.h"
#include "ua/OpcUaUtil.h"
#include "util/Log.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace opcua::LookupAnswer {
namespace {

namespace Log = util::Log;

using Entries = std::vector<types::NodePaths::Entry>;

// The answer with the entries decoded from its binary ExtensionObjects, which the index points
// into as well.
struct DecodedAnswer {
    std::shared_ptr<const void> answer;
    ua::Array<UA_LookupEntry> decoded;
};

bool isEncodedEntry(const UA_ExtensionObject& object) {
    return object.encoding == UA_EXTENSIONOBJECT_ENCODED_BYTESTRING &&
           UA_NodeId_equal(&object.content.encoded.typeId,
                           &ua::typeOf<UA_LookupEntry>().binaryEncodingId);
}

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
    if (!isEncodedEntry(object) ||
        UA_decodeBinary(&object.content.encoded.body, next, &ua::typeOf<UA_LookupEntry>(),
                        nullptr) != UA_STATUSCODE_GOOD) {
        return false;
    }
    add(entries, *next++);
    return true;
}

std::optional<types::NodePaths> fromObjects(const UA_ExtensionObject* objects, std::size_t count,
                                            std::shared_ptr<const void> answer) {
    // One slot per binary entry, allocated at once: the index points into them.
    const auto encoded =
        static_cast<std::size_t>(std::count_if(objects, objects + count, isEncodedEntry));
    auto* slots =
        static_cast<UA_LookupEntry*>(UA_Array_new(encoded, &ua::typeOf<UA_LookupEntry>()));
    if (slots == nullptr) {
        return std::nullopt;
    }
    auto held = std::make_shared<DecodedAnswer>(
        DecodedAnswer{std::move(answer), ua::Array<UA_LookupEntry>(slots, encoded)});
    Entries entries;
    entries.reserve(count);
    UA_LookupEntry* next = slots;
    for (std::size_t i = 0; i < count; ++i) {
        if (!addObjectEntry(entries, objects[i], next)) {
            return std::nullopt;
        }
    }
    return types::NodePaths(std::move(held), std::move(entries));
}

types::NodePaths fromEntries(const UA_LookupEntry* array, std::size_t count,
                             std::shared_ptr<const void> answer) {
    Entries entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        add(entries, array[i]);
    }
    return types::NodePaths(std::move(answer), std::move(entries));
}

std::optional<types::NodePaths> fromArgument(const UA_Variant& argument,
                                             std::shared_ptr<const void> answer) {
    if (!ua::OpcUaUtil::isArray(argument)) {
        return std::nullopt;
    }
    if (argument.type == &ua::typeOf<UA_LookupEntry>()) {
        return fromEntries(static_cast<const UA_LookupEntry*>(argument.data), argument.arrayLength,
                           std::move(answer));
    }
    if (argument.type == &ua::typeOf<UA_ExtensionObject>()) {
        return fromObjects(static_cast<const UA_ExtensionObject*>(argument.data),
                           argument.arrayLength, std::move(answer));
    }
    return std::nullopt;
}

} // namespace

std::optional<types::NodePaths> parse(const UA_Variant* output, std::size_t outputSize,
                                      std::shared_ptr<const void> answer) {
    if (output == nullptr || outputSize == 0) {
        Log::error("Method call to Lookup returned no output argument");
        return std::nullopt;
    }
    auto listed = fromArgument(output[0], std::move(answer));
    if (!listed) {
        Log::error("Method call to Lookup returned no array of LookupEntry");
    }
    return listed;
}

} // namespace opcua::LookupAnswer
