/*
 * Checks the Base64 encoder, the decoder and the separate plausibility test. Known vectors and a
 * round trip over many lengths cover valid input. The remaining tests fix how lenient decode is,
 * how strict isPossibleBase64 is, and the order of the alphabet both directions rely on.
 */
#include "util/crypto/Base64Util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using util::crypto::Base64Util;

namespace {

using namespace std::string_literals;

// Literals with a zero byte carry the s suffix, since a plain C string would end at that byte and
// the case would test a shorter text.
struct CodecCase {
    std::string plain;
    std::string encoded;
};

// RFC 4648 section 10, plus bytes that reach '+', '/' and the zero and high byte values.
const std::vector<CodecCase> codecCases = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xfb\xff"s, "+/8="},
    {"\xff\xfe\xfd"s, "//79"},
    {"\0"s, "AA=="},
    {"\0\0\0\0"s, "AAAAAA=="},
    {"a\0b"s, "YQBi"},
};

TEST(Base64Util, EncodesAndDecodesKnownVectors) {
    for (const auto& c : codecCases) {
        EXPECT_EQ(Base64Util::encode(c.plain), c.encoded) << "plain size " << c.plain.size();
        EXPECT_EQ(Base64Util::decode(c.encoded), c.plain) << c.encoded;
    }
}

TEST(Base64Util, EveryByteValueAndLengthRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    for (std::size_t length = 0; length <= all.size(); ++length) {
        // Takes the last bytes of the sequence, so length 1 is the byte 0xff and length 256 is the
        // whole range.
        const std::string plain = all.substr(all.size() - length);
        const std::string encoded = Base64Util::encode(plain);
        // Integer division rounds up to whole groups of three bytes: length 4 gives 6 / 3 * 4 = 8
        // characters.
        ASSERT_EQ(encoded.size(), (length + 2) / 3 * 4);
        // Length 0 is left out because isPossibleBase64 rejects an empty text.
        ASSERT_TRUE(length == 0 || Base64Util::isPossibleBase64(encoded)) << encoded;
        ASSERT_EQ(Base64Util::decode(encoded), plain) << encoded;
    }
}

TEST(Base64Util, DecodeStopsAtFirstCharacterOutsideAlphabet) {
    const std::vector<CodecCase> cases = {
        {"foo", "Zm9v\nYmFy"},
        {"foo", "Zm9v YmFy"},
        {"foo", "Zm9v-_8"},
        {"foo", "Zm9v\0YmFy"s},
        {"f", "Zg==Zm9v"},
        {"f", "Zg"},
        {"", "Z"},
        {"", "=Zm9v"},
        {"", "-_"},
    };
    // Decoding raises no error; it keeps the whole bytes collected so far. "Zg" holds 12 bits and
    // yields one byte, while "Z" holds only 6 and yields none. Padding ends the text too, so
    // "Zg==Zm9v" gives just "f".
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Util::decode(c.encoded), c.plain) << c.encoded;
    }
}

TEST(Base64Util, IsPossibleBase64ChecksLengthPaddingAndAlphabet) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},
        {"ABCD", true},
        {"ABCDEFGH", true},
        {"ABCDE", false},
        {"ABCDEF", false},
        {"AB==", true},
        {"ABC=", true},
        {"A===", false},
        {"====", false},
        {"=ABC", false},
        {"A=BC", false},
        {"AB=C", false},
        {"AB==ABCD", false},
        {"ABCDAB==", true},
        {"+/+/", true},
        {"Zm9=", true}, // spare bits are not checked
        {"AB-_", false},
        {"ABC ", false},
        {"ABC\n", false},
        {"AB\0="s, false},
        {"\xc3\x84\x41\x42"s, false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Base64Util::isPossibleBase64(text), expected) << '"' << text << '"';
    }
}

TEST(Base64Util, AlphabetMapsPositionToSixBitValue) {
    // The loop below indexes up to 63, so a shorter alphabet must stop the test here.
    ASSERT_EQ(Base64Util::B64Chars.size(), 64u);
    for (std::size_t value = 0; value < 64; ++value) {
        // Three zero sextets and one with the value: the last byte carries it.
        const std::string quad = std::string("AAA") + Base64Util::B64Chars[value];
        EXPECT_EQ(Base64Util::decode(quad).back(), static_cast<char>(value)) << quad;
    }
    EXPECT_EQ(Base64Util::B64Chars.find('='), std::string::npos);
}

} // namespace
