#pragma once

#include "opcua/NodePaths.h"
#include "ua/Array.h"

#include <open62541/types.h>

#include <optional>

// The device's answer to Lookup, indexed in place by counter node.
namespace opcua::LookupAnswer {

// Lookup's output arguments indexed from node to path, first entry per node winning. Accepts an
// array of LookupEntry or of ExtensionObjects carrying entries (decoded or still binary); any
// other shape gives one error line and nothing. The index keeps output, which it points into,
// and the entries it decoded itself.
std::optional<NodePaths> parse(ua::Array<UA_Variant> output);

} // namespace opcua::LookupAnswer
