/*
 * Checks SHA-1 against known digests, in hexadecimal form for a table of messages and as raw bytes
 * for one of them. The table feeds one parameterised test, and its longer inputs are generated
 * rather than spelled out.
 */
#include "util/crypto/Sha1.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

using util::crypto::Sha1;

namespace {

// The span does not own the bytes, so the string must outlive it; a temporary lasts only to the
// end of the full expression.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Bytes (37 i + 11) mod 256: every value with the high bit set or not, none repeating in a block.
std::string pattern(std::size_t length) {
    std::string bytes;
    // 37 is odd, so the values repeat only after 256 bytes: 11, 48, 85 and so on, with i = 7
    // wrapping from 270 to 14.
    for (std::size_t i = 0; i < length; ++i) {
        bytes += static_cast<char>((i * 37 + 11) % 256);
    }
    return bytes;
}

struct Case {
    std::string name;
    std::string data;
    std::string hex;
};

// GoogleTest finds this by argument-dependent lookup and prints just the name for a parameter.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class Sha1Test : public testing::TestWithParam<Case> {};

// Padding adds at least 9 bytes, so 55 bytes fill one 64-byte block exactly and 56 need a second.
TEST_P(Sha1Test, DigestsAsTheReference) {
    const Case& c = GetParam();
    EXPECT_EQ(Sha1::hexOf(bytesOf(c.data)), c.hex);
}

// FIPS 180's examples, then the lengths around the end of a block, where the padding takes one
// block or two (the pattern's digests are sha1sum's).
INSTANTIATE_TEST_SUITE_P(
    Vectors, Sha1Test,
    testing::Values(Case{"Empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
                    Case{"Abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
                    Case{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
                    Case{"MillionA", std::string(1000000, 'a'),
                         "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
                    Case{"Bytes55", pattern(55), "c4622048cfef59b72875839ee7ae1cbcf55e7658"},
                    Case{"Bytes56", pattern(56), "ddc12942656468475970fa4fa49161f52ed138e4"},
                    Case{"Bytes63", pattern(63), "7f8c3fa49f1297bd8b9feb964b6b419987f9f0d1"},
                    Case{"Bytes64", pattern(64), "a334b47180c61fd522f99905ec02c36f9e848211"},
                    Case{"Bytes65", pattern(65), "dd27d9eb923d39687e10872c3e8133ba2f0a68a1"}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// The bytes must match the hex text of the Abc case pair by pair, starting with a9, whatever the
// machine's byte order.
TEST(Sha1Digest, HoldsTheBytesInTheOrderTheyAreWritten) {
    const Sha1::Digest expected{0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
    EXPECT_EQ(Sha1::of(bytesOf("abc")), expected);
}

} // namespace
