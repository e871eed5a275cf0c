/*
 * Orders browse paths as map keys: operator() settles different lengths by length alone and leaves
 * equal ones to elementLess, so two paths are one key just when they agree in length and in every
 * field elementLess compares.
 */
#include "opcua/CmpPathElement.h"

#include <algorithm>
#include <tuple>

namespace opcua {

namespace {

bool elementLess(const PathElement& a, const PathElement& b) {
    return std::tie(a.namespaceIndex, a.name, a.referenceTypeId) <
           std::tie(b.namespaceIndex, b.name, b.referenceTypeId);
}

} // namespace

bool CmpPathElement::operator()(const std::vector<PathElement>& a,
                                const std::vector<PathElement>& b) const {
    if (a.size() != b.size()) {
        return a.size() < b.size();
    }
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), elementLess);
}

} // namespace opcua
