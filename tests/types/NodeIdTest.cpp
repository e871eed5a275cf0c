/*
 * Pins down how types::NodeId and its numeric-only companion Const behave: construction, validity,
 * ordering, copying, moving and conversion. Each test builds ids directly, often as rows of a
 * table, and compares getters, operators and text with expected values. Log output counts as
 * behaviour too, so many calls run inside loggedDuring, which either hands back the lines for an
 * exact comparison or just swallows them. Two kinds of bad id recur: one of a known type with
 * unusable content, which still keeps its fields, and one of unknown type such as NodeId::Invalid,
 * which falls back to fixed values.
 */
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
using Type = types::NodeId::IdentifierType;

const types::Guid sampleGuid("72962b91-fa75-4ae6-8d28-b404dc7daf63");

// An id is null only when both the namespace and the identifier are zero or empty, so 2:0 is not
// null. isNamespace0 is not the plain question "is the namespace 0": null ids answer false, and
// 0:5 answers true.
TEST(NodeId, NullIdentifiersAndNamespaceZero) {
    struct Case {
        std::string label;
        types::NodeId id;
        bool isNull;
        bool isNamespace0;
    };
    const std::vector<Case> cases = {
        {"default", types::NodeId(), true, false},
        {"Null", types::NodeId::Null, true, false},
        {"0:0", types::NodeId(0, 0u), true, false},
        {"0:5", types::NodeId(0, 5u), false, true},
        {"2:0", types::NodeId(2, 0u), false, false},
        {"2:5", types::NodeId(2, 5u), false, false},
        {"0:null guid", types::NodeId(0, types::Guid::Null), true, false},
        {"0:guid", types::NodeId(0, sampleGuid), false, true},
        {"0:empty string", types::NodeId(0, ""s, false), true, false},
        {"0:string", types::NodeId(0, "x"s, false), false, true},
        {"0:empty bytes", types::NodeId(0, ""s, true), true, false},
        {"3:empty bytes", types::NodeId(3, ""s, true), false, false},
    };
    for (const auto& c : cases) {
        // The expectations run inside the capture because these calls must also be silent: every
        // row is a valid id, empty and null ones included.
        const std::string output = loggedDuring([&] {
            EXPECT_EQ(c.id.isNull(), c.isNull) << c.label;
            EXPECT_EQ(c.id.isNamespace0(), c.isNamespace0) << c.label;
        });
        EXPECT_EQ(output, "") << c.label;
    }
    // The default constructor and an explicit 0:0 must both compare equal to the shared Null
    // constant.
    EXPECT_EQ(types::NodeId(), types::NodeId::Null);
    EXPECT_EQ(types::NodeId(0, 0u), types::NodeId::Null);
}

// A bad payload does not stop construction: the type and the text stay readable and only isValid()
// turns false. A line feed spoils a string, while a byte string needs Base64 text in full groups
// of four, so "QUJD" and "QQ==" pass but "QUJ" with three characters fails. The empty byte string
// is valid.
TEST(NodeId, ConstructorsSetTypeValidityAndStorage) {
    struct Case {
        std::string label;
        types::NodeId id;
        bool valid;
        Type type;
        std::uint32_t numeric;
        const char* string; // nullptr: no string storage
        bool hasGuid;
    };
    const std::vector<Case> cases = {
        {"numeric", types::NodeId(7, 4294967295u), true, Type::Numeric, 4294967295u, nullptr,
         false},
        {"guid", types::NodeId(1, sampleGuid), true, Type::Guid, 0, nullptr, true},
        {"invalid guid", types::NodeId(1, types::Guid("1-2-3")), true, Type::Guid, 0, nullptr,
         true},
        {"string", types::NodeId(1, "a;b=c"s, false), true, Type::String, 0, "a;b=c", false},
        {"string lf", types::NodeId(1, "a\nb"s, false), false, Type::String, 0, "a\nb", false},
        {"bytes empty", types::NodeId(1, ""s, true), true, Type::ByteString, 0, "", false},
        {"bytes four", types::NodeId(1, "QUJD"s, true), true, Type::ByteString, 0, "QUJD", false},
        {"bytes padded", types::NodeId(1, "QQ=="s, true), true, Type::ByteString, 0, "QQ==", false},
        {"bytes three", types::NodeId(1, "QUJ"s, true), false, Type::ByteString, 0, "QUJ", false},
        {"bytes foreign", types::NodeId(1, "a b!"s, true), false, Type::ByteString, 0, "a b!",
         false},
    };
    for (const auto& c : cases) {
        // The starting values of ns, type and numeric match no row's expectation, so a getter that
        // failed to deliver would show up.
        std::uint16_t ns = 0;
        Type type = Type::Unknown;
        std::uint32_t numeric = 1;
        std::shared_ptr<std::string> string;
        std::shared_ptr<types::Guid> guid;
        // Getters write a line when the id is invalid, as in the "string lf" row. The capture
        // keeps those lines out of the test output, and its result is dropped on purpose.
        loggedDuring([&] {
            ns = c.id.getNamespace();
            type = c.id.getIdentifier();
            numeric = c.id.getNumeric();
            string = c.id.getStringOrByteString();
            guid = c.id.getGuid();
        });
        EXPECT_EQ(c.id.isValid(), c.valid) << c.label;
        // Only the "numeric" row uses namespace 7, the others use 1. A new row with another
        // namespace needs this expression changed as well.
        EXPECT_EQ(ns, c.label == "numeric" ? 7 : 1) << c.label;
        EXPECT_EQ(type, c.type) << c.label;
        EXPECT_EQ(numeric, c.numeric) << c.label;
        EXPECT_EQ(guid != nullptr, c.hasGuid) << c.label;
        // Null and empty are different results here: the "bytes empty" row must have storage that
        // holds an empty string, whereas numeric and guid rows must have no string storage.
        if (c.string == nullptr) {
            EXPECT_EQ(string, nullptr) << c.label;
        } else {
            // A fatal check, since the next line dereferences the pointer. It ends the whole test,
            // so later rows are not tried after a failure.
            ASSERT_NE(string, nullptr) << c.label;
            // The expected text is a plain C string, so it ends at the first zero byte; a row with
            // an embedded zero could not be checked this way.
            EXPECT_EQ(*string, c.string) << c.label;
        }
    }
}

// The guid kept inside the id reports itself valid even when its source did not, yet the two still
// compare equal, so guid equality does not take validity into account.
TEST(NodeId, StoredGuidIsValidCopyOfInvalidSource) {
    const types::Guid partial("1-2-3");
    // Guards the premise: if "1-2-3" ever counted as a valid guid, the checks below would prove
    // nothing.
    ASSERT_FALSE(partial.isValid());
    const types::NodeId id(0, partial);
    EXPECT_TRUE(id.getGuid()->isValid());
    EXPECT_EQ(*id.getGuid(), partial);
}

// All arguments are non-const lvalues. For those, a forwarding constructor template would be a
// better match than an overload taking a const reference, so overload resolution can differ from
// the calls with temporaries used elsewhere.
TEST(NodeId, NonConstArgumentsReachTheMatchingConstructor) {
    std::string text = "ns=2;i=9";
    std::string payload = "QUJD";
    types::Guid guid = sampleGuid;
    UA_NodeId ua = UA_NODEID_NUMERIC(4, 11);
    UA_NodeId* uaPointer = &ua;
    types::NodeId source(5, 6u);

    // A lone string is read as text form, so "ns=2;i=9" becomes namespace 2, numeric 9. With a
    // namespace and a flag, as on the next line, the string is the identifier itself.
    const types::NodeId fromText(text);
    const types::NodeId fromPayload(3, payload, true);
    const types::NodeId fromGuid(3, guid);
    const types::NodeId fromUa(ua);
    const types::NodeId fromUaPointer(uaPointer);
    const types::NodeId copy(source);

    EXPECT_EQ(fromText, types::NodeId(2, 9u));
    EXPECT_EQ(fromPayload.getIdentifier(), Type::ByteString);
    EXPECT_EQ(*fromPayload.getStringOrByteString(), "QUJD");
    EXPECT_EQ(fromGuid.getIdentifier(), Type::Guid);
    EXPECT_EQ(*fromGuid.getGuid(), sampleGuid);
    EXPECT_EQ(fromUa, types::NodeId(4, 11u));
    EXPECT_EQ(fromUaPointer, types::NodeId(4, 11u));
    EXPECT_EQ(copy, source);
}

// Ascending: namespace first, then Numeric < Guid < String < ByteString, then the identifier.
std::vector<types::NodeId> ascendingIds() {
    // The position in this list is the expected rank, so entries must be strictly ascending
    // without duplicates. Values sit where a signed comparison would go wrong: 0x80000000 after
    // 999, byte 0x80 after 0x7f, namespace 0x8000 after 0x7fff. The guid starting 00000001
    // precedes the one starting 00000002 although all its later digits are larger. Some byte
    // strings, such as "zzz", are not valid Base64 and must still take their place.
    return {
        types::NodeId(0, 0u),
        types::NodeId(0, 4294967295u),
        types::NodeId(0, "zzz"s, true),
        types::NodeId(1, 0u),
        types::NodeId(1, 999u),
        types::NodeId(1, 0x80000000u),
        types::NodeId(1, types::Guid::Null),
        types::NodeId(1, types::Guid("00000001-ffff-ffff-ffff-ffffffffffff")),
        types::NodeId(1, types::Guid("00000002-0000-0000-0000-000000000000")),
        types::NodeId(1, ""s, false),
        types::NodeId(1, "A"s, false),
        types::NodeId(1, "a"s, false),
        types::NodeId(1, "ab"s, false),
        types::NodeId(1, "b"s, false),
        types::NodeId(1, "\x7f"s, false),
        types::NodeId(1, "\x80"s, false),
        types::NodeId(1, "\xff"s, false),
        types::NodeId(1, ""s, true),
        types::NodeId(1, "A"s, true),
        types::NodeId(1, "a"s, true),
        types::NodeId(2, 0u),
        types::NodeId(2, "a"s, false),
        types::NodeId(0x7fff, 0u),
        types::NodeId(0x8000, 0u),
        types::NodeId(0xffff, 0u),
    };
}

// Compares every entry with every other and with itself, in both directions, using the indexes as
// the answer. Entries 1 and 2, for example, share namespace 0, so the type decides: numeric
// 4294967295 still sorts below the byte string "zzz".
TEST(NodeId, OrdersByNamespaceThenTypeThenIdentifier) {
    const auto ids = ascendingIds();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        for (std::size_t j = 0; j < ids.size(); ++j) {
            const types::NodeId& a = ids[i];
            const types::NodeId& b = ids[j];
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
    std::map<types::NodeId, std::size_t> byId;
    // Counts down from the last index to 0. The test and decrement are one step because an
    // unsigned i could never become negative. Inserting in reverse means the map's order must come
    // from operator< and not from insertion.
    for (std::size_t i = ids.size(); i-- > 0;) {
        byId.emplace(ids[i], i);
    }
    byId.emplace(types::NodeId(1, "a"s, false), 1000); // duplicate key, not inserted
    // Still equal to the list's size: the second 1:"a" was recognised as the existing key. Had it
    // been taken as new, there would be one entry more.
    ASSERT_EQ(byId.size(), ids.size());
    std::size_t expected = 0;
    // Walking the map must give back 0, 1, 2 and so on, the positions in the ascending list.
    for (const auto& [id, index] : byId) {
        EXPECT_EQ(index, expected++);
    }
}

// With namespace and text equal, the type alone separates the ids, and String ranks below
// ByteString.
TEST(NodeId, StringAndByteStringOfSameTextDiffer) {
    const types::NodeId string(4, "QUJD"s, false);
    const types::NodeId bytes(4, "QUJD"s, true);
    EXPECT_FALSE(string == bytes);
    EXPECT_TRUE(string != bytes);
    EXPECT_TRUE(string < bytes);
}

// Both ids are invalid because of the line feed, but their type is known, so they compare by
// content like valid ones. Only an unknown type makes two otherwise matching ids unequal.
TEST(NodeId, ComparisonIgnoresValidity) {
    const types::NodeId first(0, "line\nfeed"s, false);
    const types::NodeId second(0, "line\nfeed"s, false);
    EXPECT_FALSE(first.isValid());
    EXPECT_FALSE(second.isValid());
    EXPECT_TRUE(first == second);
    EXPECT_FALSE(first < second);
}

TEST(NodeId, StringsCompareByAllBytesIncludingZero) {
    const types::NodeId shorter(1, "a"s, false);
    // The s suffix keeps the literal's full length, so this text has two bytes, "a" and a zero.
    // Comparison that stopped at the zero would find all three ids equal; by full length they rank
    // "a", "a\0", "a\0b".
    const types::NodeId withZero(1, "a\0"s, false);
    const types::NodeId zeroThenB(1, "a\0b"s, false);
    EXPECT_NE(shorter, withZero);
    EXPECT_LT(shorter, withZero);
    EXPECT_LT(withZero, zeroThenB);
}

// Two unknown ids have no identifier to compare, so even an id and its copy are unequal. Neither
// is less than the other either, so an ordered map would treat them as one key although == says
// they differ.
TEST(NodeId, ComparingUnknownIdentifiersReportsAndIsFalse) {
    const types::NodeId a = types::NodeId::Invalid;
    const types::NodeId b = types::NodeId::Invalid;
    const std::string line = "ERROR: Tried to compare node IDs w/ unknown identifier!\n";
    struct Case {
        std::string op;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        bool (*compare)(const types::NodeId&, const types::NodeId&);
        bool expected;
        std::string output;
    };
    // The number of lines is part of the expectation: <= and >= report twice, as two separate
    // comparisons would, while the other operators report once.
    const std::vector<Case> cases = {
        {"==", [](const types::NodeId& x, const types::NodeId& y) { return x == y; }, false, line},
        {"!=", [](const types::NodeId& x, const types::NodeId& y) { return x != y; }, true, line},
        {"<", [](const types::NodeId& x, const types::NodeId& y) { return x < y; }, false, line},
        {">", [](const types::NodeId& x, const types::NodeId& y) { return x > y; }, false, line},
        {"<=", [](const types::NodeId& x, const types::NodeId& y) { return x <= y; }, false,
         line + line},
        {">=", [](const types::NodeId& x, const types::NodeId& y) { return x >= y; }, false,
         line + line},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected answer, so the check cannot pass unless the
        // comparison really ran.
        bool result = !c.expected;
        const std::string output = loggedDuring([&] { result = c.compare(a, b); });
        EXPECT_EQ(result, c.expected) << c.op;
        EXPECT_EQ(output, c.output) << c.op;
    }
}

TEST(NodeId, UnknownSortsBeforeKnownTypesWithoutReport) {
    UA_NodeId odd = UA_NODEID_NUMERIC(1, 0);
    const int typeOne = 1;
    // Copies the raw int over the enum field, giving an identifier type that NodeId does not know.
    // The field has to be as wide as an int for this to work.
    std::memcpy(&odd.identifierType, &typeOne, sizeof typeOne);
    types::NodeId unknown = types::NodeId::Invalid;
    // Building an id from the odd UA value writes a line of its own. It is captured separately so
    // that the next capture holds only what the comparisons write.
    loggedDuring([&] { unknown = types::NodeId(odd); });
    // Here the type or the namespace already differs, so the identifiers are never needed and
    // nothing is reported. The report belongs to the case where both namespace and type match and
    // the type is unknown.
    const std::string output = loggedDuring([&] {
        EXPECT_TRUE(unknown < types::NodeId(1, 0u));
        EXPECT_TRUE(types::NodeId(1, 0u) > unknown);
        EXPECT_FALSE(unknown == types::NodeId(1, 0u));
        EXPECT_TRUE(unknown < types::NodeId::Invalid); // namespace 1 before 65535
    });
    EXPECT_EQ(output, "");
}

// Each row pairs one call on the invalid id with its single log line and its fallback value. The
// wording differs by call, so the lines are spelled out except for the shared "ERROR: " prefix.
TEST(NodeId, MisuseOfInvalidIdReportsAndFallsBack) {
    const types::NodeId& invalid = types::NodeId::Invalid;
    struct Case {
        std::string line;
        // std::function instead of a function pointer, because these lambdas capture the id by
        // reference.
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
        // Comparing the whole output also proves that a call reports exactly once and does not
        // pass through another reporting getter.
        EXPECT_EQ(loggedDuring(c.call), "ERROR: " + c.line + "\n");
    }
    // isValid() is the one question that can be put to an invalid id without a log line, so
    // callers can test with it first.
    EXPECT_EQ(loggedDuring([&] { EXPECT_FALSE(invalid.isValid()); }), "");
}

// The id is invalid because of the line feed, but its type is String. Getters therefore complain
// and still return the real field, namespace 9, and not the 65535 that an unknown id gives.
TEST(NodeId, GettersOfInvalidKnownTypeReportButReturnFields) {
    const types::NodeId id(9, "a\nb"s, false);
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
    // isIdentifierNull() reports only for an unknown type, so it stays silent here although the id
    // is invalid.
    EXPECT_EQ(loggedDuring([&] { EXPECT_FALSE(id.isIdentifierNull()); }), "");
}

// Asking a valid id for a kind it does not hold is no misuse: the guid id answers 0 for the number
// and null for the string, without logging.
TEST(NodeId, ValidIdsUseGettersSilently) {
    const types::NodeId id(3, sampleGuid);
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

// Contrasts the two shared constants: Invalid has unknown type and fails isValid(), while Null is
// an ordinary valid numeric id.
TEST(NodeId, InvalidStaticIsTheInvalidState) {
    expectInvalidState(types::NodeId::Invalid, "Invalid");
    EXPECT_EQ(types::NodeId::InvalidString, "?=?");
    expectInvalidUa(types::NodeId::InvalidUa);
    EXPECT_TRUE(types::NodeId::Null.isValid());
    EXPECT_EQ(types::NodeId::Null.getIdentifier(), Type::Numeric);
}

TEST(NodeId, CopiesOwnTheirStorage) {
    const std::vector<types::NodeId> sources = {
        types::NodeId(2, "Device"s, false),
        types::NodeId(2, "QUJD"s, true),
        types::NodeId(2, sampleGuid),
    };
    for (const auto& original : sources) {
        // Kept on the heap so that it can be destroyed before the copies, which are then read once
        // more.
        auto source = std::make_unique<types::NodeId>(original);
        const types::NodeId copied(*source);
        // Begins as a numeric id without storage, so the assignment has to create storage and not
        // merely overwrite it.
        types::NodeId assigned(0, 1u);
        assigned = *source;
        for (const types::NodeId* copy : std::array<const types::NodeId*, 2>{&copied, &assigned}) {
            EXPECT_EQ(*copy, *source);
            EXPECT_EQ(copy->isValid(), source->isValid());
            if (copy->getStringOrByteString()) {
                // Compares addresses, not contents: each copy needs its own string. The else
                // branch relies on the sources holding either text or a guid; a numeric source
                // would compare null with null and fail.
                EXPECT_NE(copy->getStringOrByteString(), source->getStringOrByteString());
            } else {
                EXPECT_NE(copy->getGuid(), source->getGuid());
            }
        }
        // Changing the source's storage in place must not reach either copy.
        if (source->getStringOrByteString()) {
            *source->getStringOrByteString() = "changed";
        } else {
            *source->getGuid() = types::Guid::Null;
        }
        // Checked against original, since source has just been altered in place.
        EXPECT_EQ(copied, original);
        EXPECT_EQ(assigned, original);
        // With the source gone, printing a copy has to rely on the copy's own storage.
        source.reset();
        EXPECT_EQ(copied.toString(), original.toString());
    }
}

// The text form, without the line an unknown identifier writes.
std::string quietText(const types::NodeId& id) {
    std::string text;
    loggedDuring([&] { text = id.toString(); });
    return text;
}

// A move hands the identifier over, whatever the target held, and leaves the source as Null.
TEST(NodeId, MovesTakeTheIdentifierAndLeaveNull) {
    const std::vector<types::NodeId> sources = {
        types::NodeId(2, 7u),
        types::NodeId(2, "Device"s, false),
        types::NodeId(2, "a\nb"s, false),
        types::NodeId(2, "QUJD"s, true),
        types::NodeId(2, sampleGuid),
        types::NodeId::Invalid,
    };
    for (const types::NodeId& original : sources) {
        // Serves as label and as expected content. The sources include Invalid, which is not equal
        // even to its own copy, so contents are compared as text and not with ==.
        const std::string label = quietText(original);
        types::NodeId source = original;
        const types::NodeId constructed(std::move(source));
        // Reading a moved-from object is intended here: the class is held to leaving a valid Null,
        // also when the moved id was invalid.
        EXPECT_EQ(source, types::NodeId::Null) << label;
        EXPECT_TRUE(source.isValid()) << label;

        // The targets hold a string, a guid and no storage in turn, so old storage of either kind
        // has to be replaced. Each target is a fresh copy.
        for (types::NodeId target : {types::NodeId(1, "old"s, false), types::NodeId(1, sampleGuid),
                                     types::NodeId(1, 1u)}) {
            // Refills the source, which the previous move left as Null.
            source = original;
            target = std::move(source);
            EXPECT_EQ(source, types::NodeId::Null) << label;
            EXPECT_EQ(target.isValid(), original.isValid()) << label;
            EXPECT_EQ(quietText(target), label);
        }
        // Checked only after source has been reassigned and moved from again, so the first move
        // must have left no link between the two.
        EXPECT_EQ(constructed.isValid(), original.isValid()) << label;
        EXPECT_EQ(quietText(constructed), label);
    }
}

// A caller may keep the storage a getter hands out beyond the life of its NodeId.
TEST(NodeId, KeptStorageOutlivesItsNodeId) {
    std::shared_ptr<std::string> text;
    std::shared_ptr<types::Guid> guid;
    {
        const types::NodeId textId(2, "Device"s, false);
        const types::NodeId guidId(2, sampleGuid);
        // The getter returns a shared pointer, so text becomes a co-owner and the string survives
        // when textId leaves the scope.
        text = textId.getStringOrByteString();
        guid = guidId.getGuid();
    }
    ASSERT_NE(text, nullptr);
    ASSERT_NE(guid, nullptr);
    EXPECT_EQ(*text, "Device");
    EXPECT_EQ(*guid, sampleGuid);
}

// Runs one target through string, numeric, invalid string, guid and Invalid. Old storage must
// vanish each time, and validity must follow the new value in both directions.
TEST(NodeId, AssignmentReplacesAllFieldsAndDropsStorage) {
    types::NodeId target(2, "Device"s, false);
    target = types::NodeId(3, 4u);
    EXPECT_EQ(target, types::NodeId(3, 4u));
    EXPECT_EQ(target.getStringOrByteString(), nullptr);

    target = types::NodeId(1, "a\nb"s, false);
    EXPECT_FALSE(target.isValid());
    target = types::NodeId(1, sampleGuid);
    EXPECT_TRUE(target.isValid());
    EXPECT_EQ(target.getStringOrByteString(), nullptr);
    EXPECT_EQ(*target.getGuid(), sampleGuid);

    target = types::NodeId::Invalid;
    expectInvalidState(target, "assigned Invalid");
}

TEST(NodeId, SelfAssignmentKeepsValue) {
    types::NodeId id(2, "Device"s, false);
    // Only the address is kept. The temporary shared pointer ends with this statement, so the id
    // remains the owner during the self-assignment.
    const auto* storage = id.getStringOrByteString().get();
    // Assigning through a reference hides the self-assignment from compilers that warn about it.
    const types::NodeId& alias = id;
    id = alias;
    EXPECT_EQ(id, types::NodeId(2, "Device"s, false));
    // Equal text alone would not notice a release and reallocation; the same address shows that
    // the storage was left in place.
    EXPECT_EQ(id.getStringOrByteString().get(), storage);
}

// Both directions are tried by named call and by implicit conversion, and the UA form is compared
// with the library's own equality function.
TEST(NodeIdConst, NumericIdConvertsBothWays) {
    const types::NodeId id(3, 5u);
    const types::NodeId::Const constId = id.toConst();
    const types::NodeId::Const viaOperator = id;

    EXPECT_EQ(constId.toNodeId(), id);
    EXPECT_TRUE(constId.toNodeId().isValid());
    const types::NodeId fromConst = viaOperator;
    EXPECT_EQ(fromConst, id);

    const UA_NodeId expected = UA_NODEID_NUMERIC(3, 5);
    const UA_NodeId ua = constId.toUaNodeId();
    const UA_NodeId uaViaOperator = viaOperator;
    EXPECT_TRUE(UA_NodeId_equal(&ua, &expected));
    EXPECT_TRUE(UA_NodeId_equal(&uaViaOperator, &expected));
}

// Const accepts any id and keeps namespace, type and number, but it is valid only for numeric
// ones. A string id valid as a NodeId thus becomes an invalid Const.
TEST(NodeIdConst, KeepsFieldsAndIsValidOnlyForValidNumeric) {
    struct Case {
        std::string label;
        types::NodeId id;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"numeric", types::NodeId(3, 5u), true},
        {"guid", types::NodeId(3, sampleGuid), false},
        {"string", types::NodeId(3, "Device"s, false), false},
        {"bytes", types::NodeId(3, "QUJD"s, true), false},
    };
    for (const auto& c : cases) {
        const types::NodeId::Const constId(c.id);
        EXPECT_EQ(constId.isValid(), c.valid) << c.label;
        EXPECT_EQ(constId.getNamespace(), 3) << c.label;
        EXPECT_EQ(constId.getIdentifier(), c.id.getIdentifier()) << c.label;
        EXPECT_EQ(constId.getNumeric(), c.id.getNumeric()) << c.label;
    }
    const types::NodeId::Const fromInvalid(types::NodeId::Invalid);
    EXPECT_FALSE(fromInvalid.isValid());
    EXPECT_EQ(fromInvalid.getIdentifier(), Type::Unknown);
}

// The failed conversion gives the complete invalid state: the namespace comes back as 65535 and
// not as the 2 that the Const was built with. Each conversion has its own message.
TEST(NodeIdConst, NonNumericIdReportsOnEveryConversion) {
    const types::NodeId::Const constId(types::NodeId(2, "Device"s, false));
    // Starts as the valid Null, so a conversion that left it untouched would fail the check below.
    types::NodeId back = types::NodeId::Null;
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
    types::NodeId::Const target(types::NodeId(1, 2u));
    const types::NodeId::Const source(types::NodeId(7, 8u));
    target = source;
    EXPECT_EQ(target.toNodeId(), types::NodeId(7, 8u));
    // Self-assignment through a reference; the value must survive it.
    const types::NodeId::Const& alias = target;
    target = alias;
    EXPECT_EQ(target.toNodeId(), types::NodeId(7, 8u));

    target = types::NodeId::Const(types::NodeId(7, "x"s, false));
    // A non-numeric Const cannot be turned back into its id, so the report itself is the evidence
    // that the new type was assigned.
    EXPECT_EQ(loggedDuring([&] { target.toNodeId(); }),
              "ERROR: Tried to convert to node ID for const node ID w/ unsupported identifier!\n");
}

} // namespace
