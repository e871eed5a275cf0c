#include "opcua/LookupAnswer.h"

#include "ua/OpcUaUtil.h"
#include "ua/Owned.h"
#include "util/Log.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

namespace opcua::LookupAnswer {
namespace {

namespace Log = util::Log;

struct Listed {
    types::NodeId node;
    // Points into the answer, or into an entry decoded from it.
    std::string_view path;
};

// The entries of one answer in the order the device sent them.
class Listing {
public:
    explicit Listing(std::size_t count) { entries.reserve(count); }

    void add(const UA_LookupEntry& entry) {
        entries.push_back(
            {types::NodeId(entry.nodeId), ua::OpcUaUtil::toStringView(entry.browsePath)});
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

template <typename Map>
std::optional<Map> parse(const UA_Variant* output, std::size_t outputSize,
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

template std::optional<NodePaths> parse<NodePaths>(const UA_Variant* output, std::size_t outputSize,
                                                   const NodePaths::allocator_type& allocator);
template std::optional<std::map<types::NodeId, std::string>>
parse<std::map<types::NodeId, std::string>>(
    const UA_Variant* output, std::size_t outputSize,
    const std::map<types::NodeId, std::string>::allocator_type& allocator);

} // namespace opcua::LookupAnswer
