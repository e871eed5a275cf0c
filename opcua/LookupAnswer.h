#pragma once

#include "types/NodePaths.h"

#include <open62541/types.h>

#include <cstddef>
#include <memory>
#include <optional>

// The device's answer to Lookup, indexed in place by counter node.
namespace opcua::LookupAnswer {

// Lookup's output arguments indexed from node to path, first entry per node winning. Accepts an
// array of LookupEntry or of ExtensionObjects carrying entries (decoded or still binary); any
// other shape gives one error line and nothing. The index points into output, which answer
// keeps alive (null when the caller keeps it alive for as long as the index), and into the
// entries it decoded itself.
std::optional<types::NodePaths> parse(const UA_Variant* output, std::size_t outputSize,
                                      std::shared_ptr<const void> answer = nullptr);

} // namespace opcua::LookupAnswer
