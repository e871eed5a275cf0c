/*
 * Checks that OpcUaUtil::toString goes by a string's length, gives empty text for each form of
 * empty string, and throws for a length without data.
 */
#include "opcua/OpcUaUtil.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

TEST(OpcUaUtilTest, KeepsEveryByteIncludingZeroBytes) {
    UA_Byte bytes[] = {'a', 0, 'b', 0};
    // Length 4 on both sides: a plain literal would end at the first zero.
    const UA_String text{sizeof bytes, bytes};
    EXPECT_EQ(OpcUaUtil::toString(text), std::string("a\0b\0", 4));
}

TEST(OpcUaUtilTest, EmptyStringsGiveEmptyText) {
    const UA_String nullData{0, nullptr};
    EXPECT_EQ(OpcUaUtil::toString(nullData), "");
    EXPECT_EQ(OpcUaUtil::toString(UA_STRING_NULL), "");
    UA_String sentinel = UA_String_fromChars("");
    EXPECT_EQ(OpcUaUtil::toString(sentinel), "");
    UA_String_clear(&sentinel);
}

TEST(OpcUaUtilTest, NullDataWithLengthIsRejected) {
    const UA_String broken{3, nullptr};
    EXPECT_THROW(OpcUaUtil::toString(broken), std::logic_error);
}

} // namespace
