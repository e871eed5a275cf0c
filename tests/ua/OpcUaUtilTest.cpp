#include "ua/OpcUaUtil.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Has no terminator: sizeof gives the four bytes, and the expected text must state its length of
// 4, or it would end after the a.
UA_Byte zeroBytes[] = {'a', 0, 'b', 0};

struct TextCase {
    std::string name;
    UA_String text;
    std::optional<std::string> expected; // none: rejected with std::logic_error
};

// Copy and view are the one way text leaves the library, so they must agree on every shape.
TEST(OpcUaUtilTest, CopyAndViewAgreeOnEveryString) {
    const std::vector<TextCase> cases = {
        {"every byte, zero bytes included",
         {sizeof zeroBytes, zeroBytes},
         std::string("a\0b\0", 4)},
        {"null data", {0, nullptr}, ""},
        {"the library's empty sentinel", {0, static_cast<UA_Byte*>(UA_EMPTY_ARRAY_SENTINEL)}, ""},
        {"null data with a length", {3, nullptr}, std::nullopt},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected) {
            EXPECT_EQ(ua::OpcUaUtil::toString(c.text), *c.expected);
            EXPECT_EQ(ua::OpcUaUtil::toStringView(c.text), *c.expected);
        } else {
            EXPECT_THROW(ua::OpcUaUtil::toString(c.text), std::logic_error);
            EXPECT_THROW(ua::OpcUaUtil::toStringView(c.text), std::logic_error);
        }
    }
}

TEST(OpcUaUtilTest, BorrowedTextReadsBackWhole) {
    // The list keeps its strings alive for the whole loop, so the borrowed pointer is still valid
    // when toString reads it.
    for (const std::string& text : {std::string("a\0b", 3), std::string()}) {
        EXPECT_EQ(ua::OpcUaUtil::toString(ua::OpcUaUtil::borrow(text)), text);
    }
}

double numbers[] = {1.5, 2.5};

struct ShapeCase {
    std::string name;
    UA_Variant value;
    bool scalar;
    bool array;
};

// The variant does not own data, which here is static or a sentinel, so it must not be cleared.
UA_Variant variant(void* data, std::size_t length, const UA_DataType* type) {
    UA_Variant value;
    UA_Variant_init(&value);
    value.data = data;
    value.arrayLength = length;
    value.type = type;
    return value;
}

// Built without the library's setters, so that every pointer is the one named here.
TEST(OpcUaUtilTest, VariantShapesAreToldApartWithoutOrderingPointers) {
    const UA_DataType* doubles = &UA_TYPES[UA_TYPES_DOUBLE];
    // A scalar and an empty array both have length 0, and the pointer decides: real data means
    // scalar, null or the sentinel means array. Three cases are neither, so "not scalar" does not
    // imply "array".
    const std::vector<ShapeCase> cases = {
        {"scalar", variant(&numbers[0], 0, doubles), true, false},
        {"array", variant(numbers, 2, doubles), false, true},
        {"empty array", variant(UA_EMPTY_ARRAY_SENTINEL, 0, doubles), false, true},
        {"null array", variant(nullptr, 0, doubles), false, true},
        {"length without data", variant(nullptr, 2, doubles), false, false},
        {"length with sentinel", variant(UA_EMPTY_ARRAY_SENTINEL, 2, doubles), false, false},
        {"empty variant", variant(nullptr, 0, nullptr), false, false},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ua::OpcUaUtil::isScalar(c.value), c.scalar);
        EXPECT_EQ(ua::OpcUaUtil::isArray(c.value), c.array);
    }
}

// mbedtls takes PEM only with a NUL counted in its length, and reads DER as it is.
TEST(OpcUaUtilTest, CertificateBytesReachMbedtlsAsItReadsThem) {
    using namespace std::string_literals;
    const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    const struct {
        const char* name;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"DER", "\x30\x03\x02\x01\x00"s, "\x30\x03\x02\x01\x00"s},
        {"DER ending in NUL", "\x30\x02\x05\x00"s, "\x30\x02\x05\x00"s},
        {"PEM", pem, pem + '\0'},
        {"PEM with its NUL already", pem + '\0', pem + '\0'},
        {"PEM key", "-----BEGIN PRIVATE KEY-----\nMIIE\n",
         "-----BEGIN PRIVATE KEY-----\nMIIE\n\0"s},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ua::OpcUaUtil::forMbedtls(c.bytes), c.expected) << c.name;
    }
}

} // namespace
