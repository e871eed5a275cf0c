#include "opcua/Ostrel.h"

#include "opcua/OpcUaUtil.h"
#include "opcua/PathElement.h"
#include "opcua/UaOwned.h"
#include "util/Log.h"

#include <utility>

namespace {

using util::Log;
using EntryMap = std::map<NodeId, std::string>;

// Floors for one Read of every counter of a fully equipped device and for the Lookup answer
// that lists them (tens of MB at most); the library's 0 (unbounded) is kept.
constexpr UA_UInt32 MinMessageSize = 64u << 20;
constexpr UA_UInt32 MinChunkCount = 2048;

void addEntry(EntryMap& entries, const UA_LookupEntry& entry) {
    entries.emplace(NodeId(entry.nodeId), OpcUaUtil::toString(entry.browsePath));
}

bool isEncodedEntry(const UA_ExtensionObject& object) {
    return object.encoding == UA_EXTENSIONOBJECT_ENCODED_BYTESTRING &&
           UA_NodeId_equal(&object.content.encoded.typeId,
                           &typeOf<UA_LookupEntry>().binaryEncodingId);
}

bool isDecodedEntry(const UA_ExtensionObject& object) {
    return (object.encoding == UA_EXTENSIONOBJECT_DECODED ||
            object.encoding == UA_EXTENSIONOBJECT_DECODED_NODELETE) &&
           object.content.decoded.type == &typeOf<UA_LookupEntry>() &&
           object.content.decoded.data != nullptr;
}

bool addEncodedEntry(EntryMap& entries, const UA_ByteString& body) {
    UaOwned<UA_LookupEntry> entry;
    if (UA_decodeBinary(&body, entry.get(), &typeOf<UA_LookupEntry>(), nullptr) !=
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

std::optional<EntryMap> fromArgument(const UA_Variant& argument) {
    if (!OpcUaUtil::isArray(argument)) {
        return std::nullopt;
    }
    if (argument.type == &typeOf<UA_LookupEntry>()) {
        return fromEntries(static_cast<const UA_LookupEntry*>(argument.data), argument.arrayLength);
    }
    if (argument.type == &typeOf<UA_ExtensionObject>()) {
        return fromObjects(static_cast<const UA_ExtensionObject*>(argument.data),
                           argument.arrayLength);
    }
    return std::nullopt;
}

} // namespace

Ostrel::Ostrel() : OpcuaClient(deviceSettings()) {}

Ostrel::~Ostrel() = default;

ClientSettings Ostrel::deviceSettings() {
    return ClientSettings{.customTypes = DeviceTypes::customTypes(),
                          .minMessageSize = MinMessageSize,
                          .minChunkCount = MinChunkCount};
}

std::map<NodeId, std::string> Ostrel::lookup(const UA_Tag& tag) {
    answered = false;
    const auto outputs = callLookup(tag);
    if (!outputs) {
        return {};
    }
    auto entries = parseOutput(outputs->items().data(), outputs->size());
    answered = entries.has_value();
    return entries ? std::move(*entries) : EntryMap{};
}

std::optional<UaArray<UA_Variant>> Ostrel::callLookup(const UA_Tag& tag) {
    const NodeId device =
        browsePathToNodeId(NodeId(0, UA_NS0ID_OBJECTSFOLDER),
                           {PathElement{DeviceTypes::Namespace, "Device", UA_NS0ID_ORGANIZES}});
    if (device.isNull()) {
        Log::error("Node Objects/Device could not be found!");
        return std::nullopt;
    }
    const NodeId method = getChildNodeId(device, "Lookup", UA_NODECLASS_METHOD);
    if (method.isNull()) {
        Log::error("Method-Node Objects/Device/Lookup could not be found!");
        return std::nullopt;
    }
    // The request borrows the tag, as every request does.
    UA_Variant input;
    UA_Variant_setScalar(&input, const_cast<UA_Tag*>(&tag), &typeOf<UA_Tag>());
    UaArray<UA_Variant> outputs;
    const UA_StatusCode status = clientCall(device, method, {&input, 1}, outputs);
    if (status != UA_STATUSCODE_GOOD) {
        Log::error("Method call to Lookup was unsuccessful: ", UA_StatusCode_name(status));
        return std::nullopt;
    }
    return outputs;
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
