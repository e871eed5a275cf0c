#pragma once

#include "model/DeviceTypes.h"
#include "types/CounterReading.h"
#include "ua/Array.h"

#include <open62541/types.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace opcua {

// Counter nodes and their browse paths as the device's Lookup listed them, read in place: the
// answer is kept, and indexed in the order of types::NodeId, first entry per node winning. Nodes
// and paths point into the answer, so they live as long as this index.
class NodePaths {
public:
    // One node with its path, both inside the answer.
    class Entry {
    public:
        Entry(const UA_NodeId& node, const UA_String& path) : nodeId(&node), browsePath(&path) {}
        const UA_NodeId& node() const { return *nodeId; }
        std::string_view path() const;

    private:
        const UA_NodeId* nodeId;
        const UA_String* browsePath;
    };
    using const_iterator = std::vector<Entry>::const_iterator;

    NodePaths() = default;
    // The entries point into answer (Lookup's output arguments) and into decoded (the entries
    // decoded from the answer's binary ExtensionObjects); they come in the order the device sent
    // them. Moving either array keeps its items where they are.
    NodePaths(ua::Array<UA_Variant> answer, ua::Array<UA_LookupEntry> decoded,
              std::vector<Entry> entries);

    // The order of types::NodeId, decided on the library's node ids without copying them.
    // Numeric identifiers, the common case, are compared here without a call.
    static bool less(const UA_NodeId& a, const UA_NodeId& b) {
        if (a.namespaceIndex != b.namespaceIndex) {
            return a.namespaceIndex < b.namespaceIndex;
        }
        if (isNumeric(a) && isNumeric(b)) {
            return a.identifier.numeric < b.identifier.numeric;
        }
        return lessIdentifier(a, b);
    }

    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
    const_iterator begin() const { return entries.begin(); }
    const_iterator end() const { return entries.end(); }
    const Entry& operator[](std::size_t index) const { return entries[index]; }

    // One reading per node, in the index's order, its path pointing into the answer. values has
    // one place per node in the same order, or none at all when the Read failed.
    std::vector<types::CounterReading>
    readings(const std::vector<std::optional<double>>& values) const;

private:
    // The type field is read as raw bytes: it may hold a value outside UA_NodeIdType.
    static bool isNumeric(const UA_NodeId& id) {
        int type = 0;
        std::memcpy(&type, &id.identifierType, sizeof type);
        return type == UA_NODEIDTYPE_NUMERIC;
    }
    // Same namespace: by identifier type, then identifier.
    static bool lessIdentifier(const UA_NodeId& a, const UA_NodeId& b);

    ua::Array<UA_Variant> answer;
    ua::Array<UA_LookupEntry> decoded;
    std::vector<Entry> entries;
};

} // namespace opcua
