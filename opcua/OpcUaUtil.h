#pragma once

#include <open62541/types.h>

#include <string>

class OpcUaUtil {
public:
    OpcUaUtil() = default;
    virtual ~OpcUaUtil() = default;

    // All bytes of text, zero bytes included. Throws std::logic_error for a null data pointer
    // with a non-zero length.
    static std::string toString(const UA_String& text);
};
