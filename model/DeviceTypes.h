#pragma once

#include "opcua/TypeOf.h"

#include <open62541/types.h>

#include <open62541/types_device_generated.h>

// The device's custom data types (Tag, LookupEntry) as the client library needs them.
class DeviceTypes {
public:
    static constexpr UA_UInt16 Namespace = 2;

    static const UA_DataType& tag();
    static const UA_DataType& lookupEntry();
    // For UA_ClientConfig::customDataTypes: static lifetime, never cleaned up by the library.
    static const UA_DataTypeArray* customTypes();
};

template <> struct UaTypeOf<UA_Tag> {
    static const UA_DataType& get() { return DeviceTypes::tag(); }
};

template <> struct UaTypeOf<UA_LookupEntry> {
    static const UA_DataType& get() { return DeviceTypes::lookupEntry(); }
};
