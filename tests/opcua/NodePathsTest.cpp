#include "opcua/NodePaths.h"
#include "testkit/NodePathsMaps.h"
#include "types/NodeId.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Identifier bytes the ids below borrow.
UA_Byte empty[] = {0};
UA_Byte a[] = {'a'};
UA_Byte ab[] = {'a', 'b'};
UA_Byte b[] = {'b'};
UA_Byte high[] = {0x80};
UA_Byte zeroThenA[] = {0x00, 'a'};

UA_NodeId stringId(UA_UInt16 ns, UA_Byte* bytes, std::size_t length) {
    UA_NodeId id = UA_NODEID_NUMERIC(ns, 0);
    id.identifierType = UA_NODEIDTYPE_STRING;
    id.identifier.string = UA_String{length, length == 0 ? nullptr : bytes};
    return id;
}

UA_NodeId byteStringId(UA_UInt16 ns, UA_Byte* bytes, std::size_t length) {
    UA_NodeId id = stringId(ns, bytes, length);
    id.identifierType = UA_NODEIDTYPE_BYTESTRING;
    return id;
}

UA_NodeId guidId(UA_UInt16 ns, UA_UInt32 data1, UA_UInt16 data2, UA_Byte lastByte) {
    return UA_NODEID_GUID(ns, (UA_Guid{data1, data2, 3, {1, 2, 3, 4, 5, 6, 7, lastByte}}));
}

// Ids of every kind, near each other in each part that orders them: namespace, kind, and
// identifier bytes read as unsigned.
std::vector<UA_NodeId> ids() {
    return {UA_NODEID_NUMERIC(0, 0),
            UA_NODEID_NUMERIC(0, 0xFFFFFFFF),
            UA_NODEID_NUMERIC(2, 1),
            UA_NODEID_NUMERIC(2, 0x80000000),
            UA_NODEID_NUMERIC(3, 0),
            guidId(2, 1, 2, 0x01),
            guidId(2, 1, 2, 0x80),
            guidId(2, 0x80000000, 2, 0x01),
            guidId(2, 1, 0x8000, 0x01),
            guidId(1, 1, 2, 0x01),
            stringId(2, empty, 0),
            stringId(2, a, 1),
            stringId(2, ab, 2),
            stringId(2, b, 1),
            stringId(2, high, 1),
            stringId(2, zeroThenA, 2),
            stringId(0xFFFF, a, 1),
            byteStringId(2, empty, 0),
            byteStringId(2, a, 1),
            byteStringId(2, high, 1),
            byteStringId(2, zeroThenA, 2),
            byteStringId(1, ab, 2)};
}

// The index orders the library's ids exactly as types::NodeId orders their copies.
TEST(NodePathsTest, OrderIsTheOrderOfNodeId) {
    const std::vector<UA_NodeId> all = ids();
    for (const UA_NodeId& left : all) {
        for (const UA_NodeId& right : all) {
            const types::NodeId leftCopy(left);
            const types::NodeId rightCopy(right);
            EXPECT_EQ(opcua::NodePaths::less(left, right), leftCopy < rightCopy)
                << leftCopy.toString() << " vs " << rightCopy.toString();
        }
    }
}

opcua::NodePaths indexOver(std::vector<opcua::NodePaths::Entry> entries) {
    return opcua::NodePaths(ua::Array<UA_Variant>(), ua::Array<UA_LookupEntry>(),
                            std::move(entries));
}

// Sorted from the reverse order, with each id listed twice: one entry per id, in NodeId order
// (pathMap fails on any other), the first of the two paths winning.
TEST(NodePathsTest, IndexSortsAndKeepsTheFirstEntry) {
    const std::vector<UA_NodeId> all = ids();
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < all.size(); ++i) {
        texts.push_back("first " + std::to_string(i));
        texts.push_back("second " + std::to_string(i));
    }
    std::vector<UA_String> paths;
    for (std::string& text : texts) {
        paths.push_back(UA_String{text.size(), reinterpret_cast<UA_Byte*>(text.data())});
    }
    std::vector<opcua::NodePaths::Entry> entries;
    for (std::size_t i = all.size(); i-- > 0;) {
        entries.emplace_back(all[i], paths[2 * i]);
    }
    for (std::size_t i = all.size(); i-- > 0;) {
        entries.emplace_back(all[i], paths[2 * i + 1]);
    }
    const opcua::NodePaths index = indexOver(entries);

    std::map<types::NodeId, std::string> expected;
    for (std::size_t i = 0; i < all.size(); ++i) {
        expected.emplace(types::NodeId(all[i]), "first " + std::to_string(i));
    }
    ASSERT_EQ(index.size(), all.size());
    EXPECT_EQ(testkit::pathMap(index), expected);
}

// Each reading pairs the path at a place of the index with the value at the same place; when
// the Read gave no values at all, every reading has none.
TEST(NodePathsTest, ReadingsPairEachPathWithTheValueAtItsPlace) {
    std::string textA = "path a";
    std::string textB = "path b";
    std::string textC = "path c";
    const UA_String a{textA.size(), reinterpret_cast<UA_Byte*>(textA.data())};
    const UA_String b{textB.size(), reinterpret_cast<UA_Byte*>(textB.data())};
    const UA_String c{textC.size(), reinterpret_cast<UA_Byte*>(textC.data())};
    const UA_NodeId first = UA_NODEID_NUMERIC(2, 1);
    const UA_NodeId second = UA_NODEID_NUMERIC(2, 2);
    const UA_NodeId third = UA_NODEID_NUMERIC(2, 3);
    // Sent out of order: the index's order is the nodes'.
    const opcua::NodePaths index = indexOver({{third, c}, {first, a}, {second, b}});

    const auto read = index.readings({1.5, std::nullopt, -2.0});
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].path, "path a");
    EXPECT_EQ(read[0].value, 1.5);
    EXPECT_EQ(read[1].path, "path b");
    EXPECT_EQ(read[1].value, std::nullopt);
    EXPECT_EQ(read[2].path, "path c");
    EXPECT_EQ(read[2].value, -2.0);

    const auto unread = index.readings({});
    ASSERT_EQ(unread.size(), 3u);
    for (std::size_t i = 0; i < unread.size(); ++i) {
        EXPECT_EQ(unread[i].path, read[i].path);
        EXPECT_EQ(unread[i].value, std::nullopt) << i;
    }
}

} // namespace
