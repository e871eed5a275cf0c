/*
 * Builds a sorted index without duplicate nodes over a Lookup answer and pairs it with the values
 * read. The constructor sorts and removes duplicates with less, which comes to lessIdentifier for
 * nodes of one namespace that are not both numeric; there the type rank decides first, then the
 * identifier itself. readings matches values by position alone, so they must follow the order of
 * the finished index, not the order the device sent.
 */
#include "opcua/NodePaths.h"

#include "types/NodeId.h"
#include "ua/OpcUaUtil.h"

#include <algorithm>
#include <compare>
#include <cstring>
#include <utility>

namespace opcua {
namespace {

using types::NodeId;

// The rank of each identifier type in NodeId::IdentifierType; 0 for one NodeId calls unknown.
int typeRank(const UA_NodeId& id) {
    int type = 0;
    std::memcpy(&type, &id.identifierType, sizeof type);
    switch (type) {
    case UA_NODEIDTYPE_NUMERIC:
        return static_cast<int>(NodeId::IdentifierType::Numeric);
    case UA_NODEIDTYPE_GUID:
        return static_cast<int>(NodeId::IdentifierType::Guid);
    case UA_NODEIDTYPE_STRING:
        return static_cast<int>(NodeId::IdentifierType::String);
    case UA_NODEIDTYPE_BYTESTRING:
        return static_cast<int>(NodeId::IdentifierType::ByteString);
    default:
        return static_cast<int>(NodeId::IdentifierType::Unknown);
    }
}

// As Guid orders them: the parts as unsigned numbers, in order.
std::strong_ordering compareGuids(const UA_Guid& a, const UA_Guid& b) {
    if (a.data1 != b.data1) {
        return a.data1 <=> b.data1;
    }
    if (a.data2 != b.data2) {
        return a.data2 <=> b.data2;
    }
    if (a.data3 != b.data3) {
        return a.data3 <=> b.data3;
    }
    return std::lexicographical_compare_three_way(a.data4, a.data4 + 8, b.data4, b.data4 + 8);
}

// As std::string orders them: bytes as unsigned, then length.
std::strong_ordering compareTexts(const UA_String& a, const UA_String& b) {
    // The sign of compare's int result becomes the ordering.
    return ua::OpcUaUtil::toStringView(a).compare(ua::OpcUaUtil::toStringView(b)) <=> 0;
}

// The identifier is a union: rank must hold for both nodes, or the wrong member would be read.
// lessIdentifier calls this only after finding the ranks equal.
std::strong_ordering compareIdentifiers(const UA_NodeId& a, const UA_NodeId& b, int rank) {
    switch (static_cast<NodeId::IdentifierType>(rank)) {
    case NodeId::IdentifierType::Numeric:
        return a.identifier.numeric <=> b.identifier.numeric;
    case NodeId::IdentifierType::Guid:
        return compareGuids(a.identifier.guid, b.identifier.guid);
    case NodeId::IdentifierType::String:
        return compareTexts(a.identifier.string, b.identifier.string);
    case NodeId::IdentifierType::ByteString:
        return compareTexts(a.identifier.byteString, b.identifier.byteString);
    case NodeId::IdentifierType::Unknown:
        break;
    }
    // With an unknown type there is no member to compare, so two such nodes in one namespace count
    // as equal and the index keeps the first.
    return std::strong_ordering::equal;
}

bool entryLess(const NodePaths::Entry& a, const NodePaths::Entry& b) {
    return NodePaths::less(a.node(), b.node());
}

} // namespace

std::string_view NodePaths::Entry::path() const {
    return ua::OpcUaUtil::toStringView(*browsePath);
}

NodePaths::NodePaths(ua::Array<UA_Variant> answer, ua::Array<UA_LookupEntry> decoded,
                     std::vector<Entry> entries)
    : answer(std::move(answer)), decoded(std::move(decoded)), entries(std::move(entries)) {
    // Equal nodes stay in the order sent, so that unique keeps the first of them.
    if (!std::is_sorted(this->entries.begin(), this->entries.end(), entryLess)) {
        std::stable_sort(this->entries.begin(), this->entries.end(), entryLess);
    }
    // Nodes 7, 3, 7 are sorted to 3, 7, 7 and end as 3, 7, with the path of the 7 that was sent
    // first.
    const auto duplicates =
        std::unique(this->entries.begin(), this->entries.end(), [](const Entry& a, const Entry& b) {
            // In sorted order b is not less than a, so "a not less than b" already means equal. On
            // an unsorted range this test would drop different nodes.
            return !NodePaths::less(a.node(), b.node());
        });
    this->entries.erase(duplicates, this->entries.end());
}

bool NodePaths::lessIdentifier(const UA_NodeId& a, const UA_NodeId& b) {
    const int rank = typeRank(a);
    const int otherRank = typeRank(b);
    if (rank != otherRank) {
        return rank < otherRank;
    }
    return std::is_lt(compareIdentifiers(a, b, rank));
}

std::vector<types::CounterReading>
NodePaths::readings(const std::vector<std::optional<double>>& values) const {
    std::vector<types::CounterReading> read;
    read.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // A missing place in values becomes a reading without a value: three nodes and an empty
        // values still give three readings.
        read.push_back({entries[i].path(), i < values.size() ? values[i] : std::nullopt});
    }
    return read;
}

} // namespace opcua
