/*
 * Checks the conversion between the library's UA_NodeId and types::NodeId in both directions.
 * Building a types::NodeId copies the identifier bytes, so the source may be cleared afterwards,
 * while toUaNodeId lends an id whose string data points into the types::NodeId. A borrowed id must
 * therefore not be cleared and must not outlive its owner. Input that cannot be converted ends in
 * one of three ways: an exception for missing bytes, a silent invalid state for a null pointer,
 * and a logged invalid state for an unknown type.
 */
#include "types/NodeId.h"

#include "NodeIdTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using Type = types::NodeId::IdentifierType;

// Shared by the GUID tests, which pass it directly on one side and through toUaGuid on the other,
// so both sides start from one value.
const types::Guid sampleGuid("72962b91-fa75-4ae6-8d28-b404dc7daf63");

// Points into bytes, which the caller keeps alive.
UA_NodeId uaBytes(UA_UInt16 ns, UA_NodeIdType type, const std::string& bytes) {
    // The numeric id only supplies the namespace; its kind and identifier are overwritten next.
    UA_NodeId id = UA_NODEID_NUMERIC(ns, 0);
    id.identifierType = type;
    // The string member serves byte strings too, because UA_ByteString is the same struct. The
    // length comes from size(), so a zero byte inside does not end the identifier.
    id.identifier.string.length = bytes.size();
    // The const is cast away because UA_String holds a mutable pointer. The result is for reading
    // only: UA_NodeId_clear on it would free memory that belongs to the std::string.
    id.identifier.string.data = reinterpret_cast<UA_Byte*>(const_cast<char*>(bytes.data()));
    return id;
}

// Builds an id whose kind is a number the enumeration need not know. The number is copied in as
// raw bytes, without a cast to the enumeration, which needs that type to be as wide as int.
UA_NodeId withRawType(UA_UInt16 ns, int type) {
    UA_NodeId id = UA_NODEID_NUMERIC(ns, 0);
    std::memcpy(&id.identifierType, &type, sizeof type);
    return id;
}

// Names the kind twice, in the library's enumeration and in the class's own, so that a test can
// check the mapping between them.
struct BytesCase {
    std::string label;
    UA_NodeIdType uaType;
    Type type;
    std::string bytes;
};

// The s suffix matters wherever a literal holds a zero byte: "ab\0cd"s has five bytes, while the
// same literal without it would become a std::string of two.
const std::vector<BytesCase> bytesCases = {
    {"string", UA_NODEIDTYPE_STRING, Type::String, "Device/Measurements"},
    {"empty string", UA_NODEIDTYPE_STRING, Type::String, ""},
    {"string with zero", UA_NODEIDTYPE_STRING, Type::String, "ab\0cd"s},
    {"string zero first", UA_NODEIDTYPE_STRING, Type::String, "\0x"s},
    {"string line feed", UA_NODEIDTYPE_STRING, Type::String, "a\nb"},
    {"bytes", UA_NODEIDTYPE_BYTESTRING, Type::ByteString, "\x01\xff\x80"s},
    {"bytes with zero", UA_NODEIDTYPE_BYTESTRING, Type::ByteString, "\xde\x00\xad\x00"s},
    {"empty bytes", UA_NODEIDTYPE_BYTESTRING, Type::ByteString, ""},
};

// Takes each case to a types::NodeId and back, checking first the parts and then the whole with
// the library's own equality.
TEST(NodeIdUa, StringAndByteStringKeepEveryByteBothWays) {
    for (const auto& c : bytesCases) {
        const UA_NodeId ua = uaBytes(6, c.uaType, c.bytes);
        const types::NodeId id(ua);
        // Raw library bytes are taken as they are, whatever they contain.
        EXPECT_TRUE(id.isValid()) << c.label;
        EXPECT_EQ(id.getNamespace(), 6) << c.label;
        EXPECT_EQ(id.getIdentifier(), c.type) << c.label;
        // Must stop here on null, as the next check dereferences the pointer. The empty cases show
        // that an empty identifier still gives a string to point at.
        ASSERT_NE(id.getStringOrByteString(), nullptr) << c.label;
        EXPECT_EQ(*id.getStringOrByteString(), c.bytes) << c.label;

        const UA_NodeId back = id.toUaNodeId();
        EXPECT_EQ(back.identifierType, c.uaType) << c.label;
        EXPECT_EQ(back.identifier.string.length, c.bytes.size()) << c.label;
        EXPECT_TRUE(UA_NodeId_equal(&back, &ua)) << c.label;
        // Borrowed: the data lives in the NodeId itself.
        EXPECT_EQ(back.identifier.string.data,
                  reinterpret_cast<const UA_Byte*>(id.getStringOrByteString()->data()))
            << c.label;
    }
}

// Repeats the round trip with memory the library allocated. "Mod\0ule2" has eight bytes, and a
// conversion that measured it as a C string would keep three.
TEST(NodeIdUa, ZeroByteInsideIdentifierDoesNotShortenIt) {
    for (const auto uaType : {UA_NODEIDTYPE_STRING, UA_NODEIDTYPE_BYTESTRING}) {
        const std::string bytes = "Mod\0ule2"s;
        UA_NodeId made = UA_NODEID_NUMERIC(2, 0);
        made.identifierType = uaType;
        // source borrows from bytes, but UA_ByteString_copy allocates, so made owns its identifier
        // and has to be cleared.
        const UA_ByteString source = uaBytes(2, uaType, bytes).identifier.byteString;
        ASSERT_EQ(UA_ByteString_copy(&source, &made.identifier.byteString), UA_STATUSCODE_GOOD);

        const types::NodeId id(made);
        // Cleared before the conversion back, so that the bytes compared below can come only from
        // the copy inside id.
        UA_NodeId_clear(&made);
        const UA_NodeId back = id.toUaNodeId();
        ASSERT_EQ(back.identifier.string.length, 8u);
        EXPECT_EQ(std::memcmp(back.identifier.string.data, bytes.data(), 8), 0);

        const UA_NodeId truncated = uaBytes(2, uaType, "Mod");
        const UA_NodeId full = uaBytes(2, uaType, bytes);
        EXPECT_TRUE(UA_NodeId_equal(&back, &full));
        EXPECT_FALSE(UA_NodeId_equal(&back, &truncated));
    }
}

// UA_STRING_NULL is a null pointer with length 0 and counts as an empty identifier. Only a null
// pointer behind a non-zero length is refused.
TEST(NodeIdUa, NullLibraryStringBecomesEmptyIdentifier) {
    UA_NodeId ua = UA_NODEID_NUMERIC(1, 0);
    ua.identifierType = UA_NODEIDTYPE_STRING;
    ua.identifier.string = UA_STRING_NULL;
    const types::NodeId id(ua);
    EXPECT_TRUE(id.isValid());
    EXPECT_EQ(*id.getStringOrByteString(), "");
    const UA_NodeId back = id.toUaNodeId();
    EXPECT_EQ(back.identifier.string.length, 0u);
    // Comes back as the empty, not the null, string: the data points into the NodeId.
    EXPECT_NE(back.identifier.string.data, nullptr);
    // The last argument picks the kind: false makes a string, true a byte string.
    EXPECT_EQ(id, types::NodeId(1, ""s, false));
}

TEST(NodeIdUa, NumericAndGuidRoundTrip) {
    // Holds both ends of the namespace and numeric ranges: 65535 is the largest 16-bit value and
    // 4294967295 the largest 32-bit one. Number 0 in namespace 0 is the library's null id, yet
    // isValid() is expected to be true for it: null and invalid are different states.
    const std::vector<UA_NodeId> ids = {
        UA_NODEID_NUMERIC(0, 0),
        UA_NODEID_NUMERIC(0, 85),
        UA_NODEID_NUMERIC(65535, 4294967295u),
        UA_NODEID_GUID(2, sampleGuid.toUaGuid()),
        UA_NODEID_GUID(0, types::Guid::Null.toUaGuid()),
    };
    for (const auto& ua : ids) {
        const types::NodeId id(ua);
        EXPECT_TRUE(id.isValid());
        EXPECT_EQ(id.getNamespace(), ua.namespaceIndex);
        const UA_NodeId back = id.toUaNodeId();
        // The implicit conversion must give the same id as the named call.
        const UA_NodeId viaOperator = id;
        EXPECT_TRUE(UA_NodeId_equal(&back, &ua)) << id.toString();
        EXPECT_TRUE(UA_NodeId_equal(&viaOperator, &ua)) << id.toString();
    }
    EXPECT_EQ(types::NodeId(UA_NODEID_GUID(2, sampleGuid.toUaGuid())),
              types::NodeId(2, sampleGuid));
    EXPECT_EQ(types::NodeId(UA_NODEID_NUMERIC(0, 85)), types::NodeId(0, 85u));
    const UA_NodeId null = types::NodeId::Null.toUaNodeId();
    EXPECT_TRUE(UA_NodeId_isNull(&null));
}

// The two arrays run in parallel: entry i of both describes the same node, once made by the
// library and once from plain values. A new kind needs an entry in each, at the same place.
TEST(NodeIdUa, OwnIdsMatchLibraryMadeIds) {
    UA_NodeId made[] = {
        UA_NODEID_NUMERIC(3, 42),
        UA_NODEID_GUID(1, sampleGuid.toUaGuid()),
        UA_NODEID_STRING_ALLOC(2, "Device"),
        UA_NODEID_BYTESTRING_ALLOC(4, "QUJD"),
    };
    const types::NodeId ids[] = {
        types::NodeId(3, 42u),
        types::NodeId(1, sampleGuid),
        types::NodeId(2, "Device"s, false),
        types::NodeId(4, "QUJD"s, true),
    };
    for (std::size_t i = 0; i < std::size(ids); ++i) {
        const UA_NodeId ua = ids[i].toUaNodeId();
        EXPECT_TRUE(UA_NodeId_equal(&ua, &made[i])) << ids[i].toString();
        // Frees the text of the two allocated ids; for the others it only resets the struct. ua is
        // left alone, since it borrows from ids[i].
        UA_NodeId_clear(&made[i]);
    }
}

TEST(NodeIdUa, CopyOutlivesSourceAndLendsWorkingId) {
    // Held by pointer so that it can be destroyed in the middle of the test, after which copy and
    // assigned must live on bytes of their own.
    auto source = std::make_unique<types::NodeId>(2, "Device/Measurements"s, false);
    const types::NodeId copy(*source);
    types::NodeId assigned;
    assigned = *source;
    source.reset();

    UA_NodeId made = UA_NODEID_STRING_ALLOC(2, "Device/Measurements");
    // The cast gives both pointers one type, without which the element type of the list could not
    // be deduced: assigned is not const, copy is.
    for (const types::NodeId* id : {&copy, static_cast<const types::NodeId*>(&assigned)}) {
        const UA_NodeId borrowed = id->toUaNodeId();
        EXPECT_TRUE(UA_NodeId_equal(&borrowed, &made));
        // What a caller does before handing the id to a structure the library clears.
        UA_NodeId owned;
        // The copy allocates its own bytes and overwrites owned, so clearing owned leaves the
        // identifier inside id intact for further use.
        ASSERT_EQ(UA_NodeId_copy(&borrowed, &owned), UA_STATUSCODE_GOOD);
        EXPECT_TRUE(UA_NodeId_equal(&owned, &made));
        UA_NodeId_clear(&owned);
    }
    UA_NodeId_clear(&made);
}

TEST(NodeIdUa, ConvertedIdOwnsItsBytes) {
    UA_NodeId made = UA_NODEID_BYTESTRING_ALLOC(5, "raw bytes");
    const types::NodeId id(&made);
    UA_NodeId_clear(&made);
    EXPECT_EQ(*id.getStringOrByteString(), "raw bytes");
    // The bytes follow b= as they are, not encoded.
    EXPECT_EQ(id.toString(), "ns=5;b=raw bytes");
}

// A length without bytes is no identifier: refused as every string from the library is, never read.
TEST(NodeIdUa, IdentifierBytesMissingBehindALengthAreRefused) {
    for (const UA_NodeIdType kind : {UA_NODEIDTYPE_STRING, UA_NODEIDTYPE_BYTESTRING}) {
        UA_NodeId broken{};
        broken.namespaceIndex = 2;
        broken.identifierType = kind;
        broken.identifier.string = UA_String{4, nullptr};
        // The braces are needed: types::NodeId(broken) as a statement would declare a variable
        // named broken and convert nothing.
        EXPECT_THROW(types::NodeId{broken}, std::logic_error);
    }
}

TEST(NodeIdUa, NullPointerGivesInvalidStateSilently) {
    types::NodeId id = types::NodeId::Null;
    const std::string output =
        loggedDuring([&] { id = types::NodeId(static_cast<const UA_NodeId*>(nullptr)); });
    EXPECT_EQ(output, "");
    expectInvalidState(id, "null pointer");
    // A mutable pointer is another argument type for overload resolution, so it is checked
    // separately to end in the same state.
    UA_NodeId* nullMutable = nullptr;
    expectInvalidState(types::NodeId(nullMutable), "null mutable pointer");
}

TEST(NodeIdUa, UnknownLibraryTypeReportsAndKeepsNamespace) {
    // 1 and 2 lie between the library's numeric and string kinds and 6 follows its last one. 255
    // is also the kind that InvalidUa reports at the end of this test.
    for (const int rawType : {1, 2, 6, 255}) {
        const UA_NodeId ua = withRawType(7, rawType);
        types::NodeId id = types::NodeId::Null;
        const std::string output = loggedDuring([&] { id = types::NodeId(ua); });
        EXPECT_EQ(output, "ERROR: Got unknown node ID identifier (type) '" +
                              std::to_string(rawType) + "'\n");
        // The start values differ from the expected 7 and Unknown, so a getter that was not
        // reached would show. The getters run inside loggedDuring to capture whatever they log
        // about an invalid id; that text is not checked here.
        std::uint16_t ns = 0;
        Type type = Type::Numeric;
        loggedDuring([&] {
            ns = id.getNamespace();
            type = id.getIdentifier();
        });
        EXPECT_FALSE(id.isValid());
        EXPECT_EQ(ns, 7);
        EXPECT_EQ(type, Type::Unknown);
    }
    types::NodeId fromInvalidUa = types::NodeId::Null;
    EXPECT_EQ(loggedDuring([&] { fromInvalidUa = types::NodeId(types::NodeId::InvalidUa); }),
              "ERROR: Got unknown node ID identifier (type) '255'\n");
    expectInvalidState(fromInvalidUa, "from InvalidUa");
}

// One object goes from numeric to string to invalid, so each assignment must also replace the kind
// it held before.
TEST(NodeIdUa, AssignmentFromLibraryIdConverts) {
    types::NodeId id(1, 2u);
    id = UA_NODEID_NUMERIC(3, 4);
    EXPECT_EQ(id, types::NodeId(3, 4u));

    // A named variable, because the id made from it borrows its bytes until the assignment has
    // copied them.
    const std::string text = "Device";
    id = uaBytes(2, UA_NODEIDTYPE_STRING, text);
    EXPECT_EQ(id, types::NodeId(2, "Device"s, false));

    // Reassigning from its own borrowed id must read before it lets go of the storage.
    const UA_NodeId borrowed = id.toUaNodeId();
    id = borrowed;
    EXPECT_EQ(id, types::NodeId(2, "Device"s, false));

    const std::string output = loggedDuring([&] { id = withRawType(9, 1); });
    EXPECT_EQ(output, "ERROR: Got unknown node ID identifier (type) '1'\n");
    EXPECT_FALSE(id.isValid());
    // Starts as true, so that the false expected below shows that the old text "Device" went away
    // with the valid state. The namespace, in contrast, is taken from the refused id.
    bool keepsString = true;
    std::uint16_t ns = 0;
    loggedDuring([&] {
        keepsString = id.getStringOrByteString() != nullptr;
        ns = id.getNamespace();
    });
    EXPECT_FALSE(keepsString);
    EXPECT_EQ(ns, 9);
}

} // namespace
