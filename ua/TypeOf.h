#pragma once

#include <open62541/types.h>

#include <concepts>

namespace ua {

// The library's descriptor of a C type, chosen by the type at compile time, so that a value is
// never handed to the library with the descriptor of another type. A type without a
// specialisation does not compile. The device's own types are specialised beside their
// descriptors (model/DeviceTypes.h).
//
// Several library names are typedefs of one C type (UA_ByteString of UA_String, UA_Duration of
// UA_Double); such a type has the descriptor of the name it is specialised for below.
template <typename T> struct TypeOf;

template <typename T>
concept Type = requires {
    { TypeOf<T>::get() } -> std::same_as<const UA_DataType&>;
};

template <Type T> const UA_DataType& typeOf() {
    return TypeOf<T>::get();
}

// The response type of each service request the client sends.
template <typename Request> struct ServiceOf;

template <typename Request> using ResponseOf = typename ServiceOf<Request>::Response;

#define PRE_UPDATE_UA_TYPE(Name, INDEX)                                                            \
    template <> struct TypeOf<UA_##Name> {                                                         \
        static const UA_DataType& get() { return UA_TYPES[UA_TYPES_##INDEX]; }                     \
    };

PRE_UPDATE_UA_TYPE(Double, DOUBLE)
PRE_UPDATE_UA_TYPE(Float, FLOAT)
PRE_UPDATE_UA_TYPE(UInt32, UINT32)
PRE_UPDATE_UA_TYPE(String, STRING)
PRE_UPDATE_UA_TYPE(NodeId, NODEID)
PRE_UPDATE_UA_TYPE(Variant, VARIANT)
PRE_UPDATE_UA_TYPE(DataValue, DATAVALUE)
PRE_UPDATE_UA_TYPE(ExtensionObject, EXTENSIONOBJECT)
PRE_UPDATE_UA_TYPE(EndpointDescription, ENDPOINTDESCRIPTION)
PRE_UPDATE_UA_TYPE(ReadRequest, READREQUEST)
PRE_UPDATE_UA_TYPE(ReadResponse, READRESPONSE)
PRE_UPDATE_UA_TYPE(BrowseRequest, BROWSEREQUEST)
PRE_UPDATE_UA_TYPE(BrowseResponse, BROWSERESPONSE)
PRE_UPDATE_UA_TYPE(TranslateBrowsePathsToNodeIdsRequest, TRANSLATEBROWSEPATHSTONODEIDSREQUEST)
PRE_UPDATE_UA_TYPE(TranslateBrowsePathsToNodeIdsResponse, TRANSLATEBROWSEPATHSTONODEIDSRESPONSE)
PRE_UPDATE_UA_TYPE(CallRequest, CALLREQUEST)
PRE_UPDATE_UA_TYPE(CallResponse, CALLRESPONSE)

#undef PRE_UPDATE_UA_TYPE

#define PRE_UPDATE_UA_SERVICE(Name)                                                                \
    template <> struct ServiceOf<UA_##Name##Request> { using Response = UA_##Name##Response; };

PRE_UPDATE_UA_SERVICE(Read)
PRE_UPDATE_UA_SERVICE(Browse)
PRE_UPDATE_UA_SERVICE(TranslateBrowsePathsToNodeIds)
PRE_UPDATE_UA_SERVICE(Call)

#undef PRE_UPDATE_UA_SERVICE

} // namespace ua
