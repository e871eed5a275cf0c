#include "model/DeviceTypes.h"

#include <array>

namespace model::device_types {
namespace {

// The generator leaves namespace 0 in the ids; on the wire they live in the device's namespace.
std::array<UA_DataType, UA_TYPES_DEVICE_COUNT> makeTypes() {
    std::array<UA_DataType, UA_TYPES_DEVICE_COUNT> types{};
    for (std::size_t i = 0; i < types.size(); ++i) {
        types[i] = UA_TYPES_DEVICE[i];
        types[i].typeId.namespaceIndex = Namespace;
        types[i].binaryEncodingId.namespaceIndex = Namespace;
    }
    return types;
}

const std::array<UA_DataType, UA_TYPES_DEVICE_COUNT>& types() {
    static const auto instance = makeTypes();
    return instance;
}

} // namespace

const UA_DataType& tag() {
    return types()[UA_TYPES_DEVICE_TAG];
}

const UA_DataType& lookupEntry() {
    return types()[UA_TYPES_DEVICE_LOOKUPENTRY];
}

const UA_DataTypeArray* customTypes() {
    static const UA_DataTypeArray array{nullptr, UA_TYPES_DEVICE_COUNT, types().data(), false};
    return &array;
}

} // namespace model::device_types
