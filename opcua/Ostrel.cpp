#include "opcua/Ostrel.h"

#include "ua/OpcUaUtil.h"
#include "opcua/PathElement.h"
#include "ua/Owned.h"
#include "util/Log.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace Log = util::Log;

// Floors for one Read of every counter of a fully equipped device and for the Lookup answer
// that lists them (tens of MB at most); the library's 0 (unbounded) is kept.
constexpr UA_UInt32 MinMessageSize = 64u << 20;
constexpr UA_UInt32 MinChunkCount = 2048;

struct Listed {
    NodeId node;
    // Points into the answer, or into an entry decoded from it.
    std::string_view path;
};

// The entries of one answer in the order the device sent them.
class Listing {
public:
    explicit Listing(std::size_t count) { entries.reserve(count); }

    void add(const UA_LookupEntry& entry) {
        entries.push_back({NodeId(entry.nodeId), ua::OpcUaUtil::toStringView(entry.browsePath)});
    }

    // The entry is kept, so that the path can point into it.
    void add(ua::Owned<UA_LookupEntry>&& entry) {
        add(*entry);
        decoded.push_back(std::move(entry));
    }

    // Sorted by node, equal nodes in the order sent: the first entry per node wins, as in a
    // map filled entry by entry. Built from the sorted entries, the map takes linear time.
    template <typename Map> Map toMap(const typename Map::allocator_type& allocator) {
        if (!std::is_sorted(entries.begin(), entries.end(), nodeOrder)) {
            std::stable_sort(entries.begin(), entries.end(), nodeOrder);
        }
        Map map(allocator);
        for (const Listed& entry : entries) {
            if (map.empty() || std::prev(map.end())->first < entry.node) {
                map.emplace_hint(map.end(), entry.node, entry.path);
            }
        }
        return map;
    }

private:
    static bool nodeOrder(const Listed& a, const Listed& b) { return a.node < b.node; }

    std::vector<Listed> entries;
    std::vector<ua::Owned<UA_LookupEntry>> decoded;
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

bool addEncodedEntry(Listing& listing, const UA_ByteString& body) {
    ua::Owned<UA_LookupEntry> entry;
    if (UA_decodeBinary(&body, entry.get(), &ua::typeOf<UA_LookupEntry>(), nullptr) !=
        UA_STATUSCODE_GOOD) {
        return false;
    }
    listing.add(std::move(entry));
    return true;
}

bool addObjectEntry(Listing& listing, const UA_ExtensionObject& object) {
    if (isDecodedEntry(object)) {
        listing.add(*static_cast<const UA_LookupEntry*>(object.content.decoded.data));
        return true;
    }
    return isEncodedEntry(object) && addEncodedEntry(listing, object.content.encoded.body);
}

std::optional<Listing> fromObjects(const UA_ExtensionObject* objects, std::size_t count) {
    Listing listing(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (!addObjectEntry(listing, objects[i])) {
            return std::nullopt;
        }
    }
    return listing;
}

Listing fromEntries(const UA_LookupEntry* array, std::size_t count) {
    Listing listing(count);
    for (std::size_t i = 0; i < count; ++i) {
        listing.add(array[i]);
    }
    return listing;
}

std::optional<Listing> fromArgument(const UA_Variant& argument) {
    if (!ua::OpcUaUtil::isArray(argument)) {
        return std::nullopt;
    }
    if (argument.type == &ua::typeOf<UA_LookupEntry>()) {
        return fromEntries(static_cast<const UA_LookupEntry*>(argument.data), argument.arrayLength);
    }
    if (argument.type == &ua::typeOf<UA_ExtensionObject>()) {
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

Ostrel::NodePaths Ostrel::lookup(const UA_Tag& tag, std::pmr::memory_resource* memory) {
    answered = false;
    auto entries = [&]() -> std::optional<NodePaths> {
        const auto outputs = callLookup(tag);
        if (!outputs) {
            return std::nullopt;
        }
        return parseOutput<NodePaths>(outputs->items().data(), outputs->size(), memory);
    }();
    answered = entries.has_value();
    return entries ? std::move(*entries) : NodePaths(memory);
}

std::optional<ua::Array<UA_Variant>> Ostrel::callLookup(const UA_Tag& tag) {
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
    UA_Variant_setScalar(&input, const_cast<UA_Tag*>(&tag), &ua::typeOf<UA_Tag>());
    ua::Array<UA_Variant> outputs;
    const UA_StatusCode status = clientCall(device, method, {&input, 1}, outputs);
    if (status != UA_STATUSCODE_GOOD) {
        Log::error("Method call to Lookup was unsuccessful: ", UA_StatusCode_name(status));
        return std::nullopt;
    }
    return outputs;
}

std::optional<std::string> Ostrel::lookup(const NodeId& node, const UA_Tag& tag) {
    if (lookupCache.find(node) == lookupCache.end()) {
        NodePaths listed = lookup(tag, lookupCache.get_allocator().resource());
        if (listed.empty()) {
            return std::nullopt;
        }
        // Moves the nodes not cached yet; the cached ones stay as they were.
        lookupCache.merge(listed);
    }
    const auto found = lookupCache.find(node);
    if (found == lookupCache.end()) {
        return std::nullopt;
    }
    return std::string(found->second);
}

template <typename Map>
Map Ostrel::entriesFromOutput(const UA_Variant* output, std::size_t outputSize,
                              const typename Map::allocator_type& allocator) {
    auto entries = parseOutput<Map>(output, outputSize, allocator);
    return entries ? std::move(*entries) : Map(allocator);
}

template <typename Map>
std::optional<Map> Ostrel::parseOutput(const UA_Variant* output, std::size_t outputSize,
                                       const typename Map::allocator_type& allocator) {
    if (output == nullptr || outputSize == 0) {
        Log::error("Method call to Lookup returned no output argument");
        return std::nullopt;
    }
    auto listing = fromArgument(output[0]);
    if (!listing) {
        Log::error("Method call to Lookup returned no array of LookupEntry");
        return std::nullopt;
    }
    return listing->toMap<Map>(allocator);
}

template Ostrel::NodePaths
Ostrel::entriesFromOutput<Ostrel::NodePaths>(const UA_Variant* output, std::size_t outputSize,
                                             const Ostrel::NodePaths::allocator_type& allocator);
template std::map<NodeId, std::string> Ostrel::entriesFromOutput<std::map<NodeId, std::string>>(
    const UA_Variant* output, std::size_t outputSize,
    const std::map<NodeId, std::string>::allocator_type& allocator);
