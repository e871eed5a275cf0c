/*
 * Converts between the library's length-counted strings and standard ones, sharing the caller's
 * bytes except where a std::string is returned, and tells scalar variants from arrays through one
 * common test of the data pointer.
 */
#include "ua/OpcUaUtil.h"

#include <stdexcept>

namespace ua {
namespace {

bool holdsElements(const UA_Variant& value) {
    return value.data != nullptr && value.data != UA_EMPTY_ARRAY_SENTINEL;
}

} // namespace

std::string OpcUaUtil::toString(const UA_String& text) {
    return std::string(toStringView(text));
}

std::string_view OpcUaUtil::toStringView(const UA_String& text) {
    if (text.length == 0) {
        return {};
    }
    if (text.data == nullptr) {
        throw std::logic_error("basic_string: construction from null is not valid");
    }
    return std::string_view(reinterpret_cast<const char*>(text.data), text.length);
}

UA_String OpcUaUtil::borrow(std::string_view text) {
    return UA_String{text.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(text.data()))};
}

bool OpcUaUtil::isPem(std::string_view bytes) {
    return bytes.find("-----BEGIN ") != std::string_view::npos;
}

std::string OpcUaUtil::forMbedtls(std::string bytes) {
    // isPem is asked first: it is false for empty input, so back() has a character to read.
    if (isPem(bytes) && bytes.back() != '\0') {
        bytes.push_back('\0');
    }
    return bytes;
}

bool OpcUaUtil::isScalar(const UA_Variant& value) {
    return value.arrayLength == 0 && holdsElements(value);
}

bool OpcUaUtil::isArray(const UA_Variant& value) {
    if (value.type == nullptr) {
        return false;
    }
    // Length 0 with real data is a scalar, so false here; length 3 with null data is neither
    // scalar nor array.
    return value.arrayLength == 0 ? !holdsElements(value) : holdsElements(value);
}

} // namespace ua
