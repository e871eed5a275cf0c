/*
 * Copies a UA_String into a std::string; length zero gives an empty string whatever the data
 * pointer is.
 */
#include "opcua/OpcUaUtil.h"

#include <stdexcept>

std::string OpcUaUtil::toString(const UA_String& text) {
    if (text.length == 0) {
        return {};
    }
    if (text.data == nullptr) {
        throw std::logic_error("basic_string: construction from null is not valid");
    }
    return std::string(reinterpret_cast<const char*>(text.data), text.length);
}
