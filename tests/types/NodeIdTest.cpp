#include "types/NodeId.h"

#include "NodeIdTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using Type = NodeId::IdentifierType;

const Guid sampleGuid("72962b91-fa75-4ae6-8d28-b404dc7daf63");

TEST(NodeId, NullIdentifiersAndNamespaceZero) {
    struct Case {
        std::string label;
        NodeId id;
        bool isNull;
        bool isNamespace0;
    };
    const std::vector<Case> cases = {
        {"default", NodeId(), true, false},
        {"Null", NodeId::Null, true, false},
        {"0:0", NodeId(0, 0u), true, false},
        {"0:5", NodeId(0, 5u), false, true},
        {"2:0", NodeId(2, 0u), false, false},
        {"2:5", NodeId(2, 5u), false, false},
        {"0:null guid", NodeId(0, Guid::Null), true, false},
        {"0:guid", NodeId(0, sampleGuid), false, true},
        {"0:empty string", NodeId(0, ""s, false), true, false},
        {"0:string", NodeId(0, "x"s, false), false, true},
        {"0:empty bytes", NodeId(0, ""s, true), true, false},
        {"3:empty bytes", NodeId(3, ""s, true), false, false},
    };
    for (const auto& c : cases) {
        const std::string output = loggedDuring([&] {
            EXPECT_EQ(c.id.isNull(), c.isNull) << c.label;
            EXPECT_EQ(c.id.isNamespace0(), c.isNamespace0) << c.label;
        });
        EXPECT_EQ(output, "") << c.label;
    }
    EXPECT_EQ(NodeId(), NodeId::Null);
    EXPECT_EQ(NodeId(0, 0u), NodeId::Null);
}

TEST(NodeId, ConstructorsSetTypeValidityAndStorage) {
    struct Case {
        std::string label;
        NodeId id;
        bool valid;
        Type type;
        std::uint32_t numeric;
        const char* string; // nullptr: no string storage
        bool hasGuid;
    };
    const std::vector<Case> cases = {
        {"numeric", NodeId(7, 4294967295u), true, Type::Numeric, 4294967295u, nullptr, false},
        {"guid", NodeId(1, sampleGuid), true, Type::Guid, 0, nullptr, true},
        {"invalid guid", NodeId(1, Guid("1-2-3")), true, Type::Guid, 0, nullptr, true},
        {"string", NodeId(1, "a;b=c"s, false), true, Type::String, 0, "a;b=c", false},
        {"string lf", NodeId(1, "a\nb"s, false), false, Type::String, 0, "a\nb", false},
        {"bytes empty", NodeId(1, ""s, true), true, Type::ByteString, 0, "", false},
        {"bytes four", NodeId(1, "QUJD"s, true), true, Type::ByteString, 0, "QUJD", false},
        {"bytes padded", NodeId(1, "QQ=="s, true), true, Type::ByteString, 0, "QQ==", false},
        {"bytes three", NodeId(1, "QUJ"s, true), false, Type::ByteString, 0, "QUJ", false},
        {"bytes foreign", NodeId(1, "a b!"s, true), false, Type::ByteString, 0, "a b!", false},
    };
    for (const auto& c : cases) {
        std::uint16_t ns = 0;
        Type type = Type::Unknown;
        std::uint32_t numeric = 1;
        std::shared_ptr<std::string> string;
        std::shared_ptr<Guid> guid;
        loggedDuring([&] {
            ns = c.id.getNamespace();
            type = c.id.getIdentifier();
            numeric = c.id.getNumeric();
            string = c.id.getStringOrByteString();
            guid = c.id.getGuid();
        });
        EXPECT_EQ(c.id.isValid(), c.valid) << c.label;
        EXPECT_EQ(ns, c.label == "numeric" ? 7 : 1) << c.label;
        EXPECT_EQ(type, c.type) << c.label;
        EXPECT_EQ(numeric, c.numeric) << c.label;
        EXPECT_EQ(guid != nullptr, c.hasGuid) << c.label;
        if (c.string == nullptr) {
            EXPECT_EQ(string, nullptr) << c.label;
        } else {
            ASSERT_NE(string, nullptr) << c.label;
            EXPECT_EQ(*string, c.string) << c.label;
        }
    }
}

TEST(NodeId, StoredGuidIsValidCopyOfInvalidSource) {
    const Guid partial("1-2-3");
    ASSERT_FALSE(partial.isValid());
    const NodeId id(0, partial);
    EXPECT_TRUE(id.getGuid()->isValid());
    EXPECT_EQ(*id.getGuid(), partial);
}

TEST(NodeId, NonConstArgumentsReachTheMatchingConstructor) {
    std::string text = "ns=2;i=9";
    std::string payload = "QUJD";
    Guid guid = sampleGuid;
    UA_NodeId ua = UA_NODEID_NUMERIC(4, 11);
    UA_NodeId* uaPointer = &ua;
    NodeId source(5, 6u);

    const NodeId fromText(text);
    const NodeId fromPayload(3, payload, true);
    const NodeId fromGuid(3, guid);
    const NodeId fromUa(ua);
    const NodeId fromUaPointer(uaPointer);
    const NodeId copy(source);

    EXPECT_EQ(fromText, NodeId(2, 9u));
    EXPECT_EQ(fromPayload.getIdentifier(), Type::ByteString);
    EXPECT_EQ(*fromPayload.getStringOrByteString(), "QUJD");
    EXPECT_EQ(fromGuid.getIdentifier(), Type::Guid);
    EXPECT_EQ(*fromGuid.getGuid(), sampleGuid);
    EXPECT_EQ(fromUa, NodeId(4, 11u));
    EXPECT_EQ(fromUaPointer, NodeId(4, 11u));
    EXPECT_EQ(copy, source);
}

// Ascending: namespace first, then Numeric < Guid < String < ByteString, then the identifier.
std::vector<NodeId> ascendingIds() {
    return {
        NodeId(0, 0u),
        NodeId(0, 4294967295u),
        NodeId(0, "zzz"s, true),
        NodeId(1, 0u),
        NodeId(1, 999u),
        NodeId(1, 0x80000000u),
        NodeId(1, Guid::Null),
        NodeId(1, Guid("00000001-ffff-ffff-ffff-ffffffffffff")),
        NodeId(1, Guid("00000002-0000-0000-0000-000000000000")),
        NodeId(1, ""s, false),
        NodeId(1, "A"s, false),
        NodeId(1, "a"s, false),
        NodeId(1, "ab"s, false),
        NodeId(1, "b"s, false),
        NodeId(1, "\x7f"s, false),
        NodeId(1, "\x80"s, false),
        NodeId(1, "\xff"s, false),
        NodeId(1, ""s, true),
        NodeId(1, "A"s, true),
        NodeId(1, "a"s, true),
        NodeId(2, 0u),
        NodeId(2, "a"s, false),
        NodeId(0x7fff, 0u),
        NodeId(0x8000, 0u),
        NodeId(0xffff, 0u),
    };
}

TEST(NodeId, OrdersByNamespaceThenTypeThenIdentifier) {
    const auto ids = ascendingIds();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        for (std::size_t j = 0; j < ids.size(); ++j) {
            const NodeId& a = ids[i];
            const NodeId& b = ids[j];
            const std::string label = std::to_string(i) + " vs " + std::to_string(j);
            EXPECT_EQ(a == b, i == j) << label;
            EXPECT_EQ(a != b, i != j) << label;
            EXPECT_EQ(a < b, i < j) << label;
            EXPECT_EQ(a > b, i > j) << label;
            EXPECT_EQ(a <= b, i <= j) << label;
            EXPECT_EQ(a >= b, i >= j) << label;
        }
    }
}

TEST(NodeId, KeysAnOrderedMap) {
    auto ids = ascendingIds();
    std::map<NodeId, std::size_t> byId;
    for (std::size_t i = ids.size(); i-- > 0;) {
        byId.emplace(ids[i], i);
    }
    byId.emplace(NodeId(1, "a"s, false), 1000); // duplicate key, not inserted
    ASSERT_EQ(byId.size(), ids.size());
    std::size_t expected = 0;
    for (const auto& [id, index] : byId) {
        EXPECT_EQ(index, expected++);
    }
}

TEST(NodeId, StringAndByteStringOfSameTextDiffer) {
    const NodeId string(4, "QUJD"s, false);
    const NodeId bytes(4, "QUJD"s, true);
    EXPECT_FALSE(string == bytes);
    EXPECT_TRUE(string != bytes);
    EXPECT_TRUE(string < bytes);
}

TEST(NodeId, ComparisonIgnoresValidity) {
    const NodeId first(0, "line\nfeed"s, false);
    const NodeId second(0, "line\nfeed"s, false);
    EXPECT_FALSE(first.isValid());
    EXPECT_FALSE(second.isValid());
    EXPECT_TRUE(first == second);
    EXPECT_FALSE(first < second);
}

TEST(NodeId, StringsCompareByAllBytesIncludingZero) {
    const NodeId shorter(1, "a"s, false);
    const NodeId withZero(1, "a\0"s, false);
    const NodeId zeroThenB(1, "a\0b"s, false);
    EXPECT_NE(shorter, withZero);
    EXPECT_LT(shorter, withZero);
    EXPECT_LT(withZero, zeroThenB);
}

TEST(NodeId, ComparingUnknownIdentifiersReportsAndIsFalse) {
    const NodeId a = NodeId::Invalid;
    const NodeId b = NodeId::Invalid;
    const std::string line = "ERROR: Tried to compare node IDs w/ unknown identifier!\n";
    struct Case {
        std::string op;
        bool (*compare)(const NodeId&, const NodeId&);
        bool expected;
        std::string output;
    };
    const std::vector<Case> cases = {
        {"==", [](const NodeId& x, const NodeId& y) { return x == y; }, false, line},
        {"!=", [](const NodeId& x, const NodeId& y) { return x != y; }, true, line},
        {"<", [](const NodeId& x, const NodeId& y) { return x < y; }, false, line},
        {">", [](const NodeId& x, const NodeId& y) { return x > y; }, false, line},
        {"<=", [](const NodeId& x, const NodeId& y) { return x <= y; }, false, line + line},
        {">=", [](const NodeId& x, const NodeId& y) { return x >= y; }, false, line + line},
    };
    for (const auto& c : cases) {
        bool result = !c.expected;
        const std::string output = loggedDuring([&] { result = c.compare(a, b); });
        EXPECT_EQ(result, c.expected) << c.op;
        EXPECT_EQ(output, c.output) << c.op;
    }
}

TEST(NodeId, UnknownSortsBeforeKnownTypesWithoutReport) {
    UA_NodeId odd = UA_NODEID_NUMERIC(1, 0);
    const int typeOne = 1;
    std::memcpy(&odd.identifierType, &typeOne, sizeof typeOne);
    NodeId unknown = NodeId::Invalid;
    loggedDuring([&] { unknown = NodeId(odd); });
    const std::string output = loggedDuring([&] {
        EXPECT_TRUE(unknown < NodeId(1, 0u));
        EXPECT_TRUE(NodeId(1, 0u) > unknown);
        EXPECT_FALSE(unknown == NodeId(1, 0u));
        EXPECT_TRUE(unknown < NodeId::Invalid); // namespace 1 before 65535
    });
    EXPECT_EQ(output, "");
}

TEST(NodeId, MisuseOfInvalidIdReportsAndFallsBack) {
    const NodeId& invalid = NodeId::Invalid;
    struct Case {
        std::string line;
        std::function<void()> call;
    };
    const std::vector<Case> cases = {
        {"Tried to retrieve getNamespace() for invalid node ID!",
         [&] { EXPECT_EQ(invalid.getNamespace(), 65535); }},
        {"Tried to retrieve getIdentifier() for invalid node ID!",
         [&] { EXPECT_EQ(invalid.getIdentifier(), Type::Unknown); }},
        {"Tried to retrieve getNumeric() for invalid node ID!",
         [&] { EXPECT_EQ(invalid.getNumeric(), 0u); }},
        {"Tried to retrieve getGuid() for invalid node ID!",
         [&] { EXPECT_EQ(invalid.getGuid(), nullptr); }},
        {"Tried to retrieve getStringOrByteString() for invalid node ID!",
         [&] { EXPECT_EQ(invalid.getStringOrByteString(), nullptr); }},
        {"Tried to access node ID w/ unknown identifier!",
         [&] { EXPECT_FALSE(invalid.isIdentifierNull()); }},
        {"Tried to retrieve isNull() for invalid node ID!",
         [&] { EXPECT_FALSE(invalid.isNull()); }},
        {"Tried to retrieve isNamespace0() for invalid node ID!",
         [&] { EXPECT_FALSE(invalid.isNamespace0()); }},
        {"Tried to convert to string for node ID w/ unknown identifier!",
         [&] { EXPECT_EQ(invalid.toString(), "?=?"); }},
        {"Tried to convert to UA for node ID w/ unknown identifier!",
         [&] { expectInvalidUa(invalid.toUaNodeId()); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loggedDuring(c.call), "ERROR: " + c.line + "\n");
    }
    EXPECT_EQ(loggedDuring([&] { EXPECT_FALSE(invalid.isValid()); }), "");
}

TEST(NodeId, GettersOfInvalidKnownTypeReportButReturnFields) {
    const NodeId id(9, "a\nb"s, false);
    std::uint16_t ns = 0;
    bool isNull = true;
    const std::string output = loggedDuring([&] {
        ns = id.getNamespace();
        isNull = id.isNull();
    });
    EXPECT_EQ(ns, 9);
    EXPECT_FALSE(isNull);
    EXPECT_EQ(output, "ERROR: Tried to retrieve getNamespace() for invalid node ID!\n"
                      "ERROR: Tried to retrieve isNull() for invalid node ID!\n");
    EXPECT_EQ(loggedDuring([&] { EXPECT_FALSE(id.isIdentifierNull()); }), "");
}

TEST(NodeId, ValidIdsUseGettersSilently) {
    const NodeId id(3, sampleGuid);
    const std::string output = loggedDuring([&] {
        EXPECT_EQ(id.getNamespace(), 3);
        EXPECT_EQ(id.getIdentifier(), Type::Guid);
        EXPECT_EQ(id.getNumeric(), 0u);
        EXPECT_EQ(*id.getGuid(), sampleGuid);
        EXPECT_EQ(id.getStringOrByteString(), nullptr);
        EXPECT_FALSE(id.isNull());
        EXPECT_FALSE(id.isNamespace0());
    });
    EXPECT_EQ(output, "");
}

TEST(NodeId, InvalidStaticIsTheInvalidState) {
    expectInvalidState(NodeId::Invalid, "Invalid");
    EXPECT_EQ(NodeId::InvalidString, "?=?");
    expectInvalidUa(NodeId::InvalidUa);
    EXPECT_TRUE(NodeId::Null.isValid());
    EXPECT_EQ(NodeId::Null.getIdentifier(), Type::Numeric);
}

TEST(NodeId, CopiesOwnTheirStorage) {
    const std::vector<NodeId> sources = {
        NodeId(2, "Device"s, false),
        NodeId(2, "QUJD"s, true),
        NodeId(2, sampleGuid),
    };
    for (const auto& original : sources) {
        auto source = std::make_unique<NodeId>(original);
        const NodeId copied(*source);
        NodeId assigned(0, 1u);
        assigned = *source;
        for (const NodeId* copy : std::array<const NodeId*, 2>{&copied, &assigned}) {
            EXPECT_EQ(*copy, *source);
            EXPECT_EQ(copy->isValid(), source->isValid());
            if (copy->getStringOrByteString()) {
                EXPECT_NE(copy->getStringOrByteString(), source->getStringOrByteString());
            } else {
                EXPECT_NE(copy->getGuid(), source->getGuid());
            }
        }
        // Changing the source's storage in place must not reach either copy.
        if (source->getStringOrByteString()) {
            *source->getStringOrByteString() = "changed";
        } else {
            *source->getGuid() = Guid::Null;
        }
        EXPECT_EQ(copied, original);
        EXPECT_EQ(assigned, original);
        source.reset();
        EXPECT_EQ(copied.toString(), original.toString());
    }
}

// The text form, without the line an unknown identifier writes.
std::string quietText(const NodeId& id) {
    std::string text;
    loggedDuring([&] { text = id.toString(); });
    return text;
}

// A move hands the identifier over, whatever the target held, and leaves the source as Null.
TEST(NodeId, MovesTakeTheIdentifierAndLeaveNull) {
    const std::vector<NodeId> sources = {
        NodeId(2, 7u),
        NodeId(2, "Device"s, false),
        NodeId(2, "a\nb"s, false),
        NodeId(2, "QUJD"s, true),
        NodeId(2, sampleGuid),
        NodeId::Invalid,
    };
    for (const NodeId& original : sources) {
        const std::string label = quietText(original);
        NodeId source = original;
        const NodeId constructed(std::move(source));
        EXPECT_EQ(source, NodeId::Null) << label;
        EXPECT_TRUE(source.isValid()) << label;

        for (NodeId target : {NodeId(1, "old"s, false), NodeId(1, sampleGuid), NodeId(1, 1u)}) {
            source = original;
            target = std::move(source);
            EXPECT_EQ(source, NodeId::Null) << label;
            EXPECT_EQ(target.isValid(), original.isValid()) << label;
            EXPECT_EQ(quietText(target), label);
        }
        EXPECT_EQ(constructed.isValid(), original.isValid()) << label;
        EXPECT_EQ(quietText(constructed), label);
    }
}

// A caller may keep the storage a getter hands out beyond the life of its NodeId.
TEST(NodeId, KeptStorageOutlivesItsNodeId) {
    std::shared_ptr<std::string> text;
    std::shared_ptr<Guid> guid;
    {
        const NodeId textId(2, "Device"s, false);
        const NodeId guidId(2, sampleGuid);
        text = textId.getStringOrByteString();
        guid = guidId.getGuid();
    }
    ASSERT_NE(text, nullptr);
    ASSERT_NE(guid, nullptr);
    EXPECT_EQ(*text, "Device");
    EXPECT_EQ(*guid, sampleGuid);
}

TEST(NodeId, AssignmentReplacesAllFieldsAndDropsStorage) {
    NodeId target(2, "Device"s, false);
    target = NodeId(3, 4u);
    EXPECT_EQ(target, NodeId(3, 4u));
    EXPECT_EQ(target.getStringOrByteString(), nullptr);

    target = NodeId(1, "a\nb"s, false);
    EXPECT_FALSE(target.isValid());
    target = NodeId(1, sampleGuid);
    EXPECT_TRUE(target.isValid());
    EXPECT_EQ(target.getStringOrByteString(), nullptr);
    EXPECT_EQ(*target.getGuid(), sampleGuid);

    target = NodeId::Invalid;
    expectInvalidState(target, "assigned Invalid");
}

TEST(NodeId, SelfAssignmentKeepsValue) {
    NodeId id(2, "Device"s, false);
    const auto* storage = id.getStringOrByteString().get();
    const NodeId& alias = id;
    id = alias;
    EXPECT_EQ(id, NodeId(2, "Device"s, false));
    EXPECT_EQ(id.getStringOrByteString().get(), storage);
}

TEST(NodeIdConst, NumericIdConvertsBothWays) {
    const NodeId id(3, 5u);
    const NodeId::Const constId = id.toConst();
    const NodeId::Const viaOperator = id;

    EXPECT_EQ(constId.toNodeId(), id);
    EXPECT_TRUE(constId.toNodeId().isValid());
    const NodeId fromConst = viaOperator;
    EXPECT_EQ(fromConst, id);

    const UA_NodeId expected = UA_NODEID_NUMERIC(3, 5);
    const UA_NodeId ua = constId.toUaNodeId();
    const UA_NodeId uaViaOperator = viaOperator;
    EXPECT_TRUE(UA_NodeId_equal(&ua, &expected));
    EXPECT_TRUE(UA_NodeId_equal(&uaViaOperator, &expected));
}

TEST(NodeIdConst, KeepsFieldsAndIsValidOnlyForValidNumeric) {
    struct Case {
        std::string label;
        NodeId id;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"numeric", NodeId(3, 5u), true},
        {"guid", NodeId(3, sampleGuid), false},
        {"string", NodeId(3, "Device"s, false), false},
        {"bytes", NodeId(3, "QUJD"s, true), false},
    };
    for (const auto& c : cases) {
        const NodeId::Const constId(c.id);
        EXPECT_EQ(constId.isValid(), c.valid) << c.label;
        EXPECT_EQ(constId.getNamespace(), 3) << c.label;
        EXPECT_EQ(constId.getIdentifier(), c.id.getIdentifier()) << c.label;
        EXPECT_EQ(constId.getNumeric(), c.id.getNumeric()) << c.label;
    }
    const NodeId::Const fromInvalid(NodeId::Invalid);
    EXPECT_FALSE(fromInvalid.isValid());
    EXPECT_EQ(fromInvalid.getIdentifier(), Type::Unknown);
}

TEST(NodeIdConst, NonNumericIdReportsOnEveryConversion) {
    const NodeId::Const constId(NodeId(2, "Device"s, false));
    NodeId back = NodeId::Null;
    std::string output = loggedDuring([&] { back = constId.toNodeId(); });
    EXPECT_EQ(output,
              "ERROR: Tried to convert to node ID for const node ID w/ unsupported identifier!\n");
    expectInvalidState(back, "toNodeId");

    UA_NodeId ua = UA_NODEID_NUMERIC(0, 0);
    output = loggedDuring([&] { ua = constId.toUaNodeId(); });
    EXPECT_EQ(output,
              "ERROR: Tried to convert to UA for const node ID w/ unsupported identifier!\n");
    expectInvalidUa(ua);
}

TEST(NodeIdConst, AssignmentCopiesAllFields) {
    NodeId::Const target(NodeId(1, 2u));
    const NodeId::Const source(NodeId(7, 8u));
    target = source;
    EXPECT_EQ(target.toNodeId(), NodeId(7, 8u));
    const NodeId::Const& alias = target;
    target = alias;
    EXPECT_EQ(target.toNodeId(), NodeId(7, 8u));

    target = NodeId::Const(NodeId(7, "x"s, false));
    EXPECT_EQ(loggedDuring([&] { target.toNodeId(); }),
              "ERROR: Tried to convert to node ID for const node ID w/ unsupported identifier!\n");
}

} // namespace
