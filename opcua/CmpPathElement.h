#pragma once

#include "opcua/PathElement.h"

#include <vector>

namespace opcua {

// Key order of the browse-path cache: shorter paths first, then element by element by namespace
// index, name and reference type.
struct CmpPathElement {
    bool operator()(const std::vector<PathElement>& a, const std::vector<PathElement>& b) const;
};

} // namespace opcua
