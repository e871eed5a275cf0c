#include "opcua/Ostrel.h"

#include "opcua/OpcUaUtil.h"
#include "opcua/PathElement.h"
#include "opcua/UaArray.h"
#include "opcua/UaOwned.h"
#include "util/Log.h"

#include <utility>
#include <vector>

namespace {

using util::Log;
using EntryMap = std::map<NodeId, std::string>;

constexpr UA_UInt32 ObjectsFolder = 85;
constexpr UA_UInt32 Organizes = 35;

void addEntry(EntryMap& entries, const UA_LookupEntry& entry) {
    entries.emplace(NodeId(entry.nodeId), OpcUaUtil::toString(entry.browsePath));
}

bool isEncodedEntry(const UA_ExtensionObject& object) {
    return object.encoding == UA_EXTENSIONOBJECT_ENCODED_BYTESTRING &&
           UA_NodeId_equal(&object.content.encoded.typeId,
                           &DeviceTypes::lookupEntry().binaryEncodingId);
}

bool isDecodedEntry(const UA_ExtensionObject& object) {
    return (object.encoding == UA_EXTENSIONOBJECT_DECODED ||
            object.encoding == UA_EXTENSIONOBJECT_DECODED_NODELETE) &&
           object.content.decoded.type == &DeviceTypes::lookupEntry() &&
           object.content.decoded.data != nullptr;
}

bool addEncodedEntry(EntryMap& entries, const UA_ByteString& body) {
    UaOwned<UA_LookupEntry> entry(DeviceTypes::lookupEntry());
    if (UA_decodeBinary(&body, entry.get(), &DeviceTypes::lookupEntry(), nullptr) !=
        UA_STATUSCODE_GOOD) {
        return false;
    }
    addEntry(entries, *entry.get());
    return true;
}

bool addObjectEntry(EntryMap& entries, const UA_ExtensionObject& object) {
    if (isDecodedEntry(object)) {
        addEntry(entries, *static_cast<const UA_LookupEntry*>(object.content.decoded.data));
        return true;
    }
    return isEncodedEntry(object) && addEncodedEntry(entries, object.content.encoded.body);
}

std::optional<EntryMap> fromObjects(const UA_ExtensionObject* objects, std::size_t count) {
    EntryMap entries;
    for (std::size_t i = 0; i < count; ++i) {
        if (!addObjectEntry(entries, objects[i])) {
            return std::nullopt;
        }
    }
    return entries;
}

EntryMap fromEntries(const UA_LookupEntry* array, std::size_t count) {
    EntryMap entries;
    for (std::size_t i = 0; i < count; ++i) {
        addEntry(entries, array[i]);
    }
    return entries;
}

bool isArray(const UA_Variant& value) {
    if (value.type == nullptr) {
        return false;
    }
    // Length 0 comes as the empty-array sentinel, or as null for an array of length -1.
    return value.arrayLength == 0 ? value.data <= UA_EMPTY_ARRAY_SENTINEL
                                  : value.data > UA_EMPTY_ARRAY_SENTINEL;
}

std::optional<EntryMap> fromArgument(const UA_Variant& argument) {
    if (!isArray(argument)) {
        return std::nullopt;
    }
    if (argument.type == &DeviceTypes::lookupEntry()) {
        return fromEntries(static_cast<const UA_LookupEntry*>(argument.data), argument.arrayLength);
    }
    if (argument.type == &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]) {
        return fromObjects(static_cast<const UA_ExtensionObject*>(argument.data),
                           argument.arrayLength);
    }
    return std::nullopt;
}

} // namespace

Ostrel::Ostrel() = default;

Ostrel::~Ostrel() = default;

std::map<NodeId, std::string> Ostrel::lookup(const UA_Tag& tag) {
    answered = false;
    const NodeId device =
        browsePathToNodeId(NodeId(0, ObjectsFolder), {PathElement{2, "Device", Organizes}});
    if (device.isNull()) {
        Log::error("Node Objects/Device could not be found!");
        return {};
    }
    const NodeId method = getChildNodeId(device, "Lookup", UA_NODECLASS_METHOD);
    if (method.isNull()) {
        Log::error("Method-Node Objects/Device/Lookup could not be found!");
        return {};
    }
    UaOwned<UA_Variant> input(UA_TYPES[UA_TYPES_VARIANT]);
    UA_Variant_setScalarCopy(input.get(), &tag, &DeviceTypes::tag());
    unsigned int outputSize = 0;
    UA_Variant* output = nullptr;
    const UA_StatusCode status = clientCall(device, method, 1, input.get(), &outputSize, &output);
    if (status != UA_STATUSCODE_GOOD) {
        Log::error("Method call to Lookup was unsuccessful: ", UA_StatusCode_name(status));
        return {};
    }
    const UaArray outputs(output, outputSize, UA_TYPES[UA_TYPES_VARIANT]);
    auto entries = parseOutput(output, outputSize);
    answered = entries.has_value();
    return entries ? std::move(*entries) : EntryMap{};
}

std::optional<std::string> Ostrel::lookup(const NodeId& node, const UA_Tag& tag) {
    if (lookupCache.find(node) == lookupCache.end()) {
        const auto listed = lookup(tag);
        if (listed.empty()) {
            return std::nullopt;
        }
        lookupCache.insert(listed.begin(), listed.end());
    }
    const auto found = lookupCache.find(node);
    if (found == lookupCache.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::map<NodeId, std::string> Ostrel::entriesFromOutput(const UA_Variant* output,
                                                        std::size_t outputSize) {
    auto entries = parseOutput(output, outputSize);
    return entries ? std::move(*entries) : EntryMap{};
}

std::optional<EntryMap> Ostrel::parseOutput(const UA_Variant* output, std::size_t outputSize) {
    if (output == nullptr || outputSize == 0) {
        Log::error("Method call to Lookup returned no output argument");
        return std::nullopt;
    }
    auto entries = fromArgument(output[0]);
    if (!entries) {
        Log::error("Method call to Lookup returned no array of LookupEntry");
    }
    return entries;
}
