#pragma once

#include "opcua/NodePaths.h"
#include "types/NodeId.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

// The index as an ordered map, to compare with what a test expects; the test fails when the
// index is not in strict NodeId order, so the map hides no reordered or repeated node.
inline std::map<types::NodeId, std::string> pathMap(const opcua::NodePaths& paths) {
    std::map<types::NodeId, std::string> map;
    std::optional<types::NodeId> previous;
    for (const opcua::NodePaths::Entry& entry : paths) {
        const types::NodeId node(entry.node());
        if (previous && !(*previous < node)) {
            ADD_FAILURE() << node.toString() << " follows " << previous->toString();
        }
        map.emplace(node, entry.path());
        previous = node;
    }
    return map;
}

// Values read by index, as a map from node to value; the nodes without a value are left out.
inline std::map<types::NodeId, double> valueMap(const std::vector<types::NodeId>& nodes,
                                                const std::vector<std::optional<double>>& values) {
    std::map<types::NodeId, double> map;
    if (values.size() != nodes.size() && !values.empty()) {
        ADD_FAILURE() << values.size() << " values for " << nodes.size() << " nodes";
        return map;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i]) {
            map.emplace(nodes[i], *values[i]);
        }
    }
    return map;
}

inline std::map<types::NodeId, double> valueMap(const opcua::NodePaths& nodes,
                                                const std::vector<std::optional<double>>& values) {
    std::vector<types::NodeId> listed;
    for (const opcua::NodePaths::Entry& entry : nodes) {
        listed.emplace_back(entry.node());
    }
    return valueMap(listed, values);
}

} // namespace testkit
