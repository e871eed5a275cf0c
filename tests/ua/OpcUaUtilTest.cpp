#include "ua/OpcUaUtil.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(OpcUaUtilTest, KeepsEveryByteIncludingZeroBytes) {
    UA_Byte bytes[] = {'a', 0, 'b', 0};
    const UA_String text{sizeof bytes, bytes};
    EXPECT_EQ(ua::OpcUaUtil::toString(text), std::string("a\0b\0", 4));
}

TEST(OpcUaUtilTest, EmptyStringsGiveEmptyText) {
    const UA_String nullData{0, nullptr};
    EXPECT_EQ(ua::OpcUaUtil::toString(nullData), "");
    EXPECT_EQ(ua::OpcUaUtil::toString(UA_STRING_NULL), "");
    UA_String sentinel = UA_String_fromChars("");
    EXPECT_EQ(ua::OpcUaUtil::toString(sentinel), "");
    UA_String_clear(&sentinel);
}

TEST(OpcUaUtilTest, NullDataWithLengthIsRejected) {
    const UA_String broken{3, nullptr};
    EXPECT_THROW(ua::OpcUaUtil::toString(broken), std::logic_error);
}

TEST(OpcUaUtilTest, BorrowedTextPointsIntoTheString) {
    const std::string text("a\0b", 3);
    const UA_String borrowed = ua::OpcUaUtil::borrow(text);
    EXPECT_EQ(borrowed.length, 3u);
    EXPECT_EQ(static_cast<const void*>(borrowed.data), static_cast<const void*>(text.data()));
}

double numbers[] = {1.5, 2.5};

struct ShapeCase {
    std::string name;
    UA_Variant value;
    bool scalar;
    bool array;
};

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

} // namespace
