/*
 * Checks types::Guid against the plain parts of a GUID: how text is parsed and printed, how
 * copies, assignments and conversions to UA_Guid behave, and how values compare. Cases are mostly
 * tables of Parts, turned into a Guid by makeGuid() or compared with one by expectParts(). Several
 * tests turn on the validity flag that a Guid carries beside its value: a text cut short gives an
 * invalid Guid that still holds the parts read so far.
 */
#include "types/Guid.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using Bytes = std::array<std::uint8_t, 8>;

struct Parts {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    Bytes data4;
};

// UA_Guid ua starts uninitialized, so all four parts are set before the constructor reads them. No
// text is parsed on this way, so the tests of order do not depend on the parser.
types::Guid makeGuid(const Parts& p) {
    UA_Guid ua;
    ua.data1 = p.data1;
    ua.data2 = p.data2;
    ua.data3 = p.data3;
    std::copy(p.data4.begin(), p.data4.end(), ua.data4);
    return types::Guid(ua);
}

void expectParts(const types::Guid& guid, const Parts& p, const std::string& label) {
    EXPECT_EQ(guid.getData1(), p.data1) << label;
    EXPECT_EQ(guid.getData2(), p.data2) << label;
    EXPECT_EQ(guid.getData3(), p.data3) << label;
    const Bytes actual{guid.getData4()[0], guid.getData4()[1], guid.getData4()[2],
                       guid.getData4()[3], guid.getData4()[4], guid.getData4()[5],
                       guid.getData4()[6], guid.getData4()[7]};
    EXPECT_EQ(actual, p.data4) << label;
}

const Parts sample{0x72962b91, 0xfa75, 0x4ae6, {0x8d, 0x28, 0xb4, 0x04, 0xdc, 0x7d, 0xaf, 0x63}};
const Parts zero{0, 0, 0, {}};

TEST(Guid, NullIsValidZeroAndPrintsZeroDigits) {
    EXPECT_TRUE(types::Guid::Null.isValid());
    EXPECT_TRUE(types::Guid::Null.isNull());
    expectParts(types::Guid::Null, zero, "Null");
    EXPECT_EQ(types::Guid::Null.toString(), "00000000-0000-0000-0000-000000000000");
}

struct ParseCase {
    std::string text;
    bool valid;
    Parts parts;
};

// Fields are read one by one, each with a maximum width: "123456789-" fills data1 with 0x12345678,
// then has a 9 where a dash must be and stops, leaving the other parts zero. Blanks and 0x are
// accepted before a number, but no blank before a dash, so "1 -2" stops after data1. One digit is
// enough for the last byte, as 6 gives 0x06; with none the guid is invalid but keeps the other
// fifteen bytes. Text after the last byte is ignored.
TEST(Guid, TextConstructorReadsLikeScanfFormat) {
    // The s suffix on the entry with \0 keeps the characters after it in the string; parsing still
    // ends at the null.
    const std::vector<ParseCase> cases = {
        {"72962b91-fa75-4ae6-8d28-b404dc7daf63", true, sample},
        {"72962B91-FA75-4AE6-8D28-B404DC7DAF63", true, sample},
        {"72962b91-fa75-4ae6-8d28-b404dc7daf63 and more", true, sample},
        {"72962b91-fa75-4ae6-8d28-b404dc7daf6",
         true,
         {0x72962b91, 0xfa75, 0x4ae6, {0x8d, 0x28, 0xb4, 0x04, 0xdc, 0x7d, 0xaf, 0x06}}},
        {"1-2-3-0405-060708090a0b", true, {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}},
        {" 1- 2- 3- 4 5- 6 7 8 9 a b", true, {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}},
        {"0x1-2-3-0405-060708090a0b", true, {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}},
        {"{72962b91-fa75-4ae6-8d28-b404dc7daf63}", false, zero},
        {"72962b91-fa75-4ae6", false, {0x72962b91, 0xfa75, 0x4ae6, {}}},
        {"72962b91fa75-4ae6-8d28-b404dc7daf63", false, {0x72962b91, 0, 0, {}}},
        {"123456789-fa75-4ae6-8d28-b404dc7daf63", false, {0x12345678, 0, 0, {}}},
        {"1 -2-3-0405-060708090a0b", false, {1, 0, 0, {}}},
        {"72962b91-fa75\0-4ae6-8d28-b404dc7daf63"s, false, {0x72962b91, 0xfa75, 0, {}}},
        {"72962b91-fa75-4ae6-8d28-b404dc7daf",
         false,
         {0x72962b91, 0xfa75, 0x4ae6, {0x8d, 0x28, 0xb4, 0x04, 0xdc, 0x7d, 0xaf, 0}}},
        {"", false, zero},
        {"not a guid", false, zero},
    };
    for (const auto& c : cases) {
        const types::Guid guid(c.text);
        EXPECT_EQ(guid.isValid(), c.valid) << c.text;
        expectParts(guid, c.parts, c.text);
    }
}

TEST(Guid, PrintsLowerCaseFixedWidthAndReadsBack) {
    const std::vector<std::pair<Parts, std::string>> cases = {
        {sample, "72962b91-fa75-4ae6-8d28-b404dc7daf63"},
        {{0xa, 0xb, 0xc, {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48}},
         "0000000a-000b-000c-4142-434445464748"},
        {{0xffffffff, 0xffff, 0xffff, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
         "ffffffff-ffff-ffff-ffff-ffffffffffff"},
        {{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}}, "00000000-0000-0000-0000-000000000001"},
    };
    for (const auto& [parts, text] : cases) {
        const types::Guid guid = makeGuid(parts);
        EXPECT_EQ(guid.toString(), text);
        EXPECT_EQ(static_cast<std::string>(guid), text);
        const types::Guid back(guid.toString());
        EXPECT_TRUE(back.isValid()) << text;
        EXPECT_EQ(back, guid) << text;
    }
}

TEST(Guid, InvalidGuidStillPrintsAllDigits) {
    const types::Guid guid("72962b91-fa75-4ae6");
    ASSERT_FALSE(guid.isValid());
    // The missing data4 prints as zeros, so the text alone does not show that the guid was
    // invalid.
    EXPECT_EQ(guid.toString(), "72962b91-fa75-4ae6-0000-000000000000");
}

TEST(Guid, BracedTextGivesInvalidNullGuid) {
    const types::Guid guid("{72962b91-fa75-4ae6-8d28-b404dc7daf63}");
    EXPECT_FALSE(guid.isValid());
    // The brace stops the parse before the first number, so the value is all zeros and equals
    // Null, although Null itself is valid.
    EXPECT_TRUE(guid.isNull());
    EXPECT_EQ(guid, types::Guid::Null);
}

TEST(Guid, CopyConstructionValidatesWhileAssignmentKeepsFlag) {
    const types::Guid invalid("72962b91-fa75-4ae6");
    ASSERT_FALSE(invalid.isValid());

    // Copy construction gives a valid guid even from an invalid one, taking over only the value.
    // The assignment further down copies the flag as well.
    const types::Guid copied(invalid);
    EXPECT_TRUE(copied.isValid());
    EXPECT_EQ(copied, invalid);

    types::Guid assigned = makeGuid(sample);
    ASSERT_TRUE(assigned.isValid());
    assigned = invalid;
    EXPECT_FALSE(assigned.isValid());
    EXPECT_EQ(assigned, invalid);

    types::Guid self = makeGuid(sample);
    const types::Guid& alias = self;
    self = alias;
    EXPECT_TRUE(self.isValid());
    expectParts(self, sample, "self-assigned");
}

TEST(Guid, ConvertsToAndFromUaGuid) {
    UA_Guid ua;
    ua.data1 = sample.data1;
    ua.data2 = sample.data2;
    ua.data3 = sample.data3;
    std::copy(sample.data4.begin(), sample.data4.end(), ua.data4);
    const types::Guid guid(ua);
    EXPECT_TRUE(guid.isValid());
    expectParts(guid, sample, "from UA");

    UA_Guid back = guid.toUaGuid();
    EXPECT_TRUE(UA_Guid_equal(&back, &ua));
    UA_Guid viaOperator = guid;
    EXPECT_TRUE(UA_Guid_equal(&viaOperator, &ua));

    const types::Guid fromInvalid = types::Guid("72962b91-fa75-4ae6");
    // UA_Guid has no validity flag, so an invalid guid converts to the parts it parsed, with zeros
    // for the rest.
    UA_Guid partial = fromInvalid.toUaGuid();
    EXPECT_EQ(partial.data1, 0x72962b91u);
    EXPECT_EQ(partial.data4[0], 0);
}

// Pairs such as 0x7fffffff and 0x80000000 would swap places if a part were compared as signed. In
// several pairs the later parts are larger on the low side, so a comparison that weighs them
// before the earlier ones fails.
TEST(Guid, OrdersLexicographicallyOverUnsignedParts) {
    // Each pair: first sorts strictly before second.
    const std::vector<std::pair<Parts, Parts>> ordered = {
        {{1, 0xffff, 0xffff, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}}, {2, 0, 0, {}}},
        {{0x7fffffff, 0, 0, {}}, {0x80000000, 0, 0, {}}},
        {{5, 0x7fff, 9, {}}, {5, 0x8000, 0, {}}},
        {{5, 1, 0x7fff, {9}}, {5, 1, 0x8000, {}}},
        {{5, 1, 1, {0x7f, 0xff}}, {5, 1, 1, {0x80}}},
        {{5, 1, 1, {0, 0, 0, 0, 0, 0, 0, 0x7f}}, {5, 1, 1, {0, 0, 0, 0, 0, 0, 0, 0x80}}},
        {zero, sample},
    };
    for (const auto& [lowParts, highParts] : ordered) {
        const types::Guid low = makeGuid(lowParts);
        const types::Guid high = makeGuid(highParts);
        const std::string label = low.toString() + " vs " + high.toString();
        EXPECT_TRUE(low < high) << label;
        EXPECT_FALSE(high < low) << label;
        EXPECT_TRUE(high > low) << label;
        EXPECT_FALSE(low > high) << label;
        EXPECT_TRUE(low <= high) << label;
        EXPECT_FALSE(high <= low) << label;
        EXPECT_TRUE(high >= low) << label;
        EXPECT_FALSE(low >= high) << label;
        EXPECT_TRUE(low != high) << label;
        EXPECT_FALSE(low == high) << label;
    }
}

TEST(Guid, EqualityIgnoresValidityFlag) {
    const types::Guid valid = makeGuid({0x72962b91, 0xfa75, 0x4ae6, {}});
    const types::Guid invalid("72962b91-fa75-4ae6");
    // With equal flags the comparisons below would prove nothing about them.
    ASSERT_NE(valid.isValid(), invalid.isValid());
    EXPECT_TRUE(valid == invalid);
    EXPECT_FALSE(valid != invalid);
    // Neither sorts before the other, so an ordered set would treat the two as one key.
    EXPECT_FALSE(valid < invalid);
    EXPECT_FALSE(valid > invalid);
    EXPECT_TRUE(valid <= invalid);
    EXPECT_TRUE(valid >= invalid);
}

} // namespace
