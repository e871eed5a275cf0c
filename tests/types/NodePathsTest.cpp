/*
 * Checks that types::NodePaths, an index from library node ids to path texts, sorts and finds ids
 * by the same order as types::NodeId. The orders must agree because the index is built from
 * library ids but searched with a types::NodeId. One list of ids feeds both tests, first pair by
 * pair and then as a whole index. Ids and paths borrow their bytes, so the arrays and strings
 * behind them must stay in place while they are used.
 */
#include "types/NodePaths.h"
#include "types/NodeId.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Identifier bytes the ids below borrow.
UA_Byte empty[] = {0};
UA_Byte a[] = {'a'};
UA_Byte ab[] = {'a', 'b'};
UA_Byte b[] = {'b'};
// 0x80 is 128 unsigned but negative as a signed char, which would sort it before 'a' (97) instead
// of after.
UA_Byte high[] = {0x80};
UA_Byte zeroThenA[] = {0x00, 'a'};

UA_NodeId stringId(UA_UInt16 ns, UA_Byte* bytes, std::size_t length) {
    UA_NodeId id = UA_NODEID_NUMERIC(ns, 0);
    id.identifierType = UA_NODEIDTYPE_STRING;
    // Length 0 gets a null pointer whatever bytes is, so the order is also tried on ids with
    // nothing to read.
    id.identifier.string = UA_String{length, length == 0 ? nullptr : bytes};
    return id;
}

UA_NodeId byteStringId(UA_UInt16 ns, UA_Byte* bytes, std::size_t length) {
    UA_NodeId id = stringId(ns, bytes, length);
    id.identifierType = UA_NODEIDTYPE_BYTESTRING;
    return id;
}

UA_NodeId guidId(UA_UInt16 ns, UA_UInt32 data1, UA_UInt16 data2, UA_Byte lastByte) {
    // The extra parentheses hold the commas of the braces together should UA_NODEID_GUID be a
    // macro.
    return UA_NODEID_GUID(ns, (UA_Guid{data1, data2, 3, {1, 2, 3, 4, 5, 6, 7, lastByte}}));
}

// Ids of every kind, near each other in each part that orders them: namespace, kind, and
// identifier bytes read as unsigned.
std::vector<UA_NodeId> ids() {
    // 0x80000000, 0x8000 and 0x80 have their top bit set, so a signed comparison would put them
    // first. No two ids are equal, which the index test relies on when it expects all.size()
    // entries.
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
            EXPECT_EQ(types::NodePaths::less(left, right), leftCopy < rightCopy)
                << leftCopy.toString() << " vs " << rightCopy.toString();
        }
    }
}

// Sorted from the reverse order, with each id listed twice: one entry per id, in NodeId order,
// the first of the two paths winning, and each id found.
TEST(NodePathsTest, IndexSortsKeepsTheFirstEntryAndFindsEachNode) {
    const std::vector<UA_NodeId> all = ids();
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < all.size(); ++i) {
        texts.push_back("first " + std::to_string(i));
        texts.push_back("second " + std::to_string(i));
    }
    // Pointers are taken only once texts is complete: a later push_back could move the strings and
    // leave them dangling.
    std::vector<UA_String> paths;
    for (std::string& text : texts) {
        paths.push_back(UA_String{text.size(), reinterpret_cast<UA_Byte*>(text.data())});
    }
    std::vector<types::NodePaths::Entry> entries;
    // Runs from size - 1 down to 0 without testing i >= 0, which is always true for an unsigned
    // index. All first paths go in before any second one, so input order decides between equal
    // ids.
    for (std::size_t i = all.size(); i-- > 0;) {
        entries.emplace_back(all[i], paths[2 * i]);
    }
    for (std::size_t i = all.size(); i-- > 0;) {
        entries.emplace_back(all[i], paths[2 * i + 1]);
    }
    const types::NodePaths index(nullptr, entries);

    ASSERT_EQ(index.size(), all.size());
    for (std::size_t i = 1; i < index.size(); ++i) {
        EXPECT_LT(types::NodeId(index[i - 1].node()), types::NodeId(index[i].node()));
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto found = index.find(types::NodeId(all[i]));
        ASSERT_NE(found, index.end()) << i;
        EXPECT_EQ(found->path(), "first " + std::to_string(i));
    }
    // Number 2 falls between the ids 1 and 0x80000000 of the same namespace, so a search that
    // returned the nearest entry would be caught.
    EXPECT_EQ(index.find(types::NodeId(2, 2u)), index.end());
}

} // namespace
