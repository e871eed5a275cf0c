#pragma once

#include <cstdint>
#include <string>

namespace opcua {

// One step of a relative browse path: the target's browse name and the reference type (namespace
// 0, numeric) that leads to it from the previous node.
struct PathElement {
    std::uint16_t namespaceIndex = 0;
    std::string name;
    std::uint32_t referenceTypeId = 0;
};

} // namespace opcua
