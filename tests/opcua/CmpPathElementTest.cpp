/*
 * Checks the order the comparator gives to paths: by number of elements first, then by the first
 * element that differs, comparing namespace, name and reference type in turn. Equal paths must be
 * equivalent, as the keys of an ordered map need.
 */
#include "opcua/CmpPathElement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Path = std::vector<opcua::PathElement>;

const opcua::PathElement Device{2, "Device", 35};

struct OrderCase {
    std::string name;
    Path before;
    Path after;
};

std::vector<OrderCase> orderCases() {
    // In the second case one element sorts before two, although 65535 and "zzz" are greater than 0
    // and "".
    return {
        {"EmptyBeforeOneElement", {}, {Device}},
        {"ShorterPathFirstWhateverItsElements", {{65535, "zzz", 99}}, {{0, "", 0}, {0, "", 0}}},
        {"NamespaceFirst", {{1, "Zzz", 99}}, {Device}},
        {"NamespaceBeatsLaterName", {{1, "Devices", 36}}, {Device}},
        {"NameSecond", {Device}, {{2, "Devices", 35}}},
        {"NameBytesUnsigned", {{2, "Dev", 35}}, {{2, "Dev\xff", 0}}},
        {"PrefixNameFirst", {{2, "Dev", 99}}, {Device}},
        {"ReferenceTypeLast", {Device}, {{2, "Device", 36}}},
        {"FirstDifferingElementDecides", {Device, {2, "B", 47}}, {{2, "Device", 36}, {0, "A", 0}}},
        {"LaterElementWhenFirstEqual", {Device, {2, "A", 47}}, {Device, {2, "B", 47}}},
    };
}

TEST(CmpPathElementTest, OrdersPathsStrictly) {
    const opcua::CmpPathElement less;
    for (const auto& c : orderCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(less(c.before, c.after));
        // Without the reverse check, a comparator that returns true for everything would pass.
        EXPECT_FALSE(less(c.after, c.before));
    }
}

TEST(CmpPathElementTest, EqualPathsAreEquivalentKeys) {
    const opcua::CmpPathElement less;
    const std::vector<Path> paths = {{}, {Device}, {Device, {0, "", 0}}};
    for (const auto& path : paths) {
        const Path copy = path;
        EXPECT_FALSE(less(path, copy));
        EXPECT_FALSE(less(copy, path));
    }
}

} // namespace
