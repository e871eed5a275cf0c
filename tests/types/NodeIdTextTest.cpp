/*
 * Checks the text form of NodeId in both directions: which texts are read and to what id, which
 * are refused, and how ids print. Reading is strict about the layout and the namespace digits but
 * lenient about the number after "i=". A refused text yields the invalid state without logging,
 * whereas printing an unknown type gives a placeholder and logs.
 */
#include "types/NodeId.h"

#include "NodeIdTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Has to stand before sampleGuid, which is built from it: globals in one source file are
// initialised in order of definition.
const std::string sampleGuidText = "72962b91-fa75-4ae6-8d28-b404dc7daf63";
const types::Guid sampleGuid(sampleGuidText);

struct ReadCase {
    std::string text;
    types::NodeId expected;
};

// The namespace is read up to 2147483647 and then cut to 16 bits, so 65537 becomes 1 and
// 2147483647 becomes 65535. Numbers follow strtoul habits: leading blanks and a sign are allowed,
// reading stops at the first non-digit ("0x10" gives 0), and a minus wraps in 32 bits, so
// -4294967295 becomes 1. After an "ns=" prefix, further semicolons belong to the identifier.
TEST(NodeIdText, ReadsAcceptedTexts) {
    const std::vector<ReadCase> cases = {
        {"i=5", types::NodeId(0, 5u)},
        {"ns=3;i=5", types::NodeId(3, 5u)},
        {"ns=0;i=5", types::NodeId(0, 5u)},
        {"ns=007;i=1", types::NodeId(7, 1u)},
        {"ns=65535;i=1", types::NodeId(65535, 1u)},
        {"ns=65536;i=1", types::NodeId(0, 1u)},
        {"ns=65537;i=1", types::NodeId(1, 1u)},
        {"ns=2147483647;i=1", types::NodeId(65535, 1u)},
        {"ns=00000000000000000002;i=1", types::NodeId(2, 1u)},
        {"i=0", types::NodeId(0, 0u)},
        {"i=4294967295", types::NodeId(0, 4294967295u)},
        {"i=12abc", types::NodeId(0, 12u)},
        {"i=  42", types::NodeId(0, 42u)},
        {"i=\t\n\v\f\r 42", types::NodeId(0, 42u)},
        {"i=+7", types::NodeId(0, 7u)},
        {"i=-1", types::NodeId(0, 4294967295u)},
        {"i=-4294967295", types::NodeId(0, 1u)},
        {"i=-0", types::NodeId(0, 0u)},
        {"i=0x10", types::NodeId(0, 0u)},
        {"ns=1;i=7;8", types::NodeId(1, 7u)},
        {"i=000000000000000000001", types::NodeId(0, 1u)},
        {"g=" + sampleGuidText, types::NodeId(0, sampleGuid)},
        {"ns=4;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63", types::NodeId(4, sampleGuid)},
        {"g=" + sampleGuidText + "-and-more", types::NodeId(0, sampleGuid)},
        {"g=1-2-3-0405-060708090a0b",
         types::NodeId(0, types::Guid("00000001-0002-0003-0405-060708090a0b"))},
        {"s=Device", types::NodeId(0, "Device"s, false)},
        {"s=", types::NodeId(0, ""s, false)},
        {"s=x=y", types::NodeId(0, "x=y"s, false)},
        {"s= spaced ", types::NodeId(0, " spaced "s, false)},
        {"s=a\0b"s, types::NodeId(0, "a\0b"s, false)},
        {"ns=1;s=a;b", types::NodeId(1, "a;b"s, false)},
        {"ns=1;s=ns=2;s=x", types::NodeId(1, "ns=2;s=x"s, false)},
        {"ns=1;s=", types::NodeId(1, ""s, false)},
        {"b=", types::NodeId(0, ""s, true)},
        {"b=QUJD", types::NodeId(0, "QUJD"s, true)},
        {"ns=9;b=QQ==", types::NodeId(9, "QQ=="s, true)},
        {"b=QUI=", types::NodeId(0, "QUI="s, true)},
    };
    for (const auto& c : cases) {
        const types::NodeId id(c.text);
        EXPECT_TRUE(id.isValid()) << c.text;
        EXPECT_EQ(id, c.expected) << c.text;
        // The type is checked by itself as well, so a mismatch is reported directly.
        EXPECT_EQ(id.getIdentifier(), c.expected.getIdentifier()) << c.text;
    }
}

TEST(NodeIdText, RejectsMalformedTexts) {
    // Near misses of the accepted texts. "s=a;b" and "i=7;8" fail only for lack of an "ns="
    // prefix, 2147483648 is one past the namespace limit, and 4294967296 one past the number
    // limit. The entry with a zero byte is split into two literals because "\05" would be read as
    // a single octal escape.
    const std::vector<std::string> rejected = {
        "",
        "?=?",
        "i",
        "i=",
        "=5",
        "ii=5",
        "i5=",
        "I=5",
        "S=x",
        "G=" + sampleGuidText,
        "B=QUJD",
        "x=5",
        "ns=1;I=5",
        "ns=1;x=5",
        "ns=1i=5",
        "ns=1",
        "ns=1;",
        "ns=1;i",
        "ns=1;i5",
        "ns=;i=5",
        "ns=+1;i=5",
        "ns=-1;i=5",
        "ns= 1;i=5",
        "ns=1 ;i=5",
        "ns=0x1;i=5",
        "ns=2147483648;i=5",
        "ns=99999999999999999999;i=5",
        "NS=1;i=5",
        "s=a;b",
        "i=7;8",
        "s=line\nfeed",
        "ns=1;s=line\nfeed",
        "i=4294967296",
        "i=-4294967296",
        "i=99999999999999999999",
        "i=abc",
        "i=+",
        "i=-",
        "i=- 1",
        "i=+-1",
        "i=\0"
        "5"s,
        "b=QUJ",
        "b=QUJDQ",
        "b=Q===",
        "b====",
        "b=QU-_",
        "b=QU J",
        "g=",
        "g={" + sampleGuidText + "}",
        "g=72962b91-fa75-4ae6",
        "g=not-a-guid",
    };
    for (const auto& text : rejected) {
        // Starts valid, so the check below fails unless the assignment took effect.
        types::NodeId id = types::NodeId::Null;
        const std::string output = loggedDuring([&] { id = types::NodeId(text); });
        EXPECT_EQ(output, "") << text;
        // All fields must be reset: from "ns=1;x=5" not even the readable namespace 1 is kept.
        expectInvalidState(id, text);
    }
}

TEST(NodeIdText, NonConstTextReadsTheSame) {
    std::string text = "ns=5;s=Device";
    const types::NodeId id(text);
    EXPECT_EQ(id, types::NodeId(5, "Device"s, false));
}

struct PrintCase {
    types::NodeId id;
    std::string text;
};

// Namespace 0 is printed without a prefix, so 0:5 gives "i=5" and 3:5 gives "ns=3;i=5". The string
// "a;b=c" can be read back only because namespace 1 adds the prefix.
TEST(NodeIdText, PrintsAndReadsBack) {
    const std::vector<PrintCase> cases = {
        {types::NodeId(0, 5u), "i=5"},
        {types::NodeId(3, 5u), "ns=3;i=5"},
        {types::NodeId(), "i=0"},
        {types::NodeId(65535, 4294967295u), "ns=65535;i=4294967295"},
        {types::NodeId(0, sampleGuid), "g=" + sampleGuidText},
        {types::NodeId(2, types::Guid::Null), "ns=2;g=00000000-0000-0000-0000-000000000000"},
        {types::NodeId(0, "Device"s, false), "s=Device"},
        {types::NodeId(0, ""s, false), "s="},
        {types::NodeId(1, "a;b=c"s, false), "ns=1;s=a;b=c"},
        {types::NodeId(0, "QUJD"s, true), "b=QUJD"},
        {types::NodeId(12, "QQ=="s, true), "ns=12;b=QQ=="},
        {types::NodeId(0, ""s, true), "b="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.id.toString(), c.text);
        EXPECT_EQ(static_cast<std::string>(c.id), c.text);
        const types::NodeId back(c.text);
        EXPECT_TRUE(back.isValid()) << c.text;
        EXPECT_EQ(back, c.id) << c.text;
    }
}

// Printing does not depend on validity and changes nothing in the identifier. The string "a;b" in
// namespace 0 is the subtle row: its printed form lacks the prefix and is therefore refused when
// read.
TEST(NodeIdText, PrintsWithoutEscapingEvenWhenItCannotReadBack) {
    const std::vector<PrintCase> cases = {
        {types::NodeId(0, "a;b"s, false), "s=a;b"},
        {types::NodeId(0, "line\nfeed"s, false), "s=line\nfeed"},
        {types::NodeId(1, "QUJ"s, true), "ns=1;b=QUJ"},
        {types::NodeId(1, "\x01\xff"s, true), "ns=1;b=\x01\xff"s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.id.toString(), c.text);
        expectInvalidState(types::NodeId(c.id.toString()), c.text);
    }
}

TEST(NodeIdText, UnknownIdentifierPrintsPlaceholder) {
    std::string text;
    const std::string output = loggedDuring([&] { text = types::NodeId::Invalid.toString(); });
    EXPECT_EQ(text, "?=?");
    EXPECT_EQ(output, "ERROR: Tried to convert to string for node ID w/ unknown identifier!\n");

    UA_NodeId odd = UA_NODEID_NUMERIC(4, 0);
    const int typeOne = 1;
    // Sets a type value that NodeId does not know, while the namespace remains 4.
    std::memcpy(&odd.identifierType, &typeOne, sizeof typeOne);
    // Two lines are expected, one from constructing the id and one from printing it.
    const std::string namespaced = loggedDuring([&] { text = types::NodeId(odd).toString(); });
    EXPECT_EQ(text, "?=?"); // no namespace prefix either
    EXPECT_EQ(namespaced, "ERROR: Got unknown node ID identifier (type) '1'\n"
                          "ERROR: Tried to convert to string for node ID w/ unknown identifier!\n");
}

// Other types print the bare placeholder, so namespace 3 is lost, and the message names the const
// id to tell it from the NodeId one.
TEST(NodeIdText, ConstPrintsNumericOnly) {
    EXPECT_EQ(types::NodeId(3, 5u).toConst().toString(), "ns=3;i=5");
    EXPECT_EQ(types::NodeId(0, 5u).toConst().toString(), "i=5");
    EXPECT_EQ(static_cast<std::string>(types::NodeId(3, 5u).toConst()), "ns=3;i=5");

    for (const types::NodeId& id :
         {types::NodeId(3, "Device"s, false), types::NodeId(3, sampleGuid),
          types::NodeId(3, "QUJD"s, true)}) {
        std::string text;
        const std::string output = loggedDuring([&] { text = id.toConst().toString(); });
        EXPECT_EQ(text, "?=?");
        EXPECT_EQ(
            output,
            "ERROR: Tried to convert to string for const node ID w/ unsupported identifier!\n");
    }
}

} // namespace
