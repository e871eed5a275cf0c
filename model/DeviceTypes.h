#pragma once

#include "ua/TypeOf.h"

#include <open62541/types.h>

#include <open62541/types_device_generated.h>

// The device's custom data types (Tag, LookupEntry) as the client library needs them.
namespace model::device_types {

inline constexpr UA_UInt16 Namespace = 2;

const UA_DataType& tag();
const UA_DataType& lookupEntry();
// For UA_ClientConfig::customDataTypes: static lifetime, never cleaned up by the library.
const UA_DataTypeArray* customTypes();

} // namespace model::device_types

template <> struct ua::TypeOf<UA_Tag> {
    static const UA_DataType& get() { return model::device_types::tag(); }
};

template <> struct ua::TypeOf<UA_LookupEntry> {
    static const UA_DataType& get() { return model::device_types::lookupEntry(); }
};
