/*
 * Wraps one open62541 client so that tests can find the Device object, browse to a child, call its
 * Lookup method and read many values. The constructor builds a silent client that knows the
 * device's structure types. connect must succeed before any of the requests can. Each request is
 * built on the stack from borrowed pointers and sent synchronously. Whatever outlives a response
 * is copied out before that response is cleared, so the returned ids belong to the caller.
 */
#include "SimTestClient.h"

#include "model/DeviceTypes.h"

#include <open62541/client_config_default.h>
#include <open62541/client_highlevel.h>

#include <cstdarg>
#include <cstring>
#include <stdexcept>

namespace {

// The logger and its callbacks are static because clients keep a pointer to the logger. The empty
// clear callback leaves it usable for the next client after one is deleted.
void discard(void*, UA_LogLevel, UA_LogCategory, const char*, va_list) {}
void keep(UA_Logger*) {}
UA_Logger quiet{discard, nullptr, keep};

} // namespace

SimTestClient::SimTestClient(std::uint32_t timeoutMs, std::uint32_t sessionTimeoutMs) {
    UA_ClientConfig config;
    // The config starts zeroed so that the defaults below are filled into known memory, with the
    // silent logger already in place.
    std::memset(&config, 0, sizeof config);
    config.logging = &quiet;
    UA_ClientConfig_setDefault(&config);
    // The timeouts are set after the defaults, which would otherwise overwrite them.
    config.timeout = timeoutMs;
    if (sessionTimeoutMs != 0) {
        config.requestedSessionTimeout = sessionTimeoutMs;
    }
    // With these types registered, the client can decode the device's own structures in a response
    // into their C structs.
    config.customDataTypes = model::device_types::customTypes();
    client = UA_Client_newWithConfig(&config);
    if (client == nullptr) {
        throw std::runtime_error("cannot create a client");
    }
}

SimTestClient::~SimTestClient() {
    UA_Client_delete(client);
}

UA_StatusCode SimTestClient::connect(std::uint16_t port) {
    const std::string url = "opc.tcp://localhost:" + std::to_string(port);
    return UA_Client_connect(client, url.c_str());
}

// Resolves a path of one step with a single TranslateBrowsePaths request. The zeroed element means
// a forward reference of exactly the Organizes type, without subtypes. The caller must clear the
// returned id.
UA_NodeId SimTestClient::device(UA_StatusCode* status) {
    UA_RelativePathElement element;
    UA_RelativePathElement_init(&element);
    element.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES);
    element.targetName = UA_QUALIFIEDNAME(2, const_cast<char*>("Device"));
    UA_BrowsePath path;
    UA_BrowsePath_init(&path);
    path.startingNode = UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER);
    // The request points at locals, so it must not be passed to a clear function, which would try
    // to free stack memory.
    path.relativePath.elements = &element;
    path.relativePath.elementsSize = 1;
    UA_TranslateBrowsePathsToNodeIdsRequest request;
    UA_TranslateBrowsePathsToNodeIdsRequest_init(&request);
    request.browsePaths = &path;
    request.browsePathsSize = 1;
    UA_TranslateBrowsePathsToNodeIdsResponse response =
        UA_Client_Service_translateBrowsePathsToNodeIds(client, request);
    UA_StatusCode result = response.responseHeader.serviceResult;
    UA_NodeId node = UA_NODEID_NULL;
    // The single result is looked at only after the service as a whole has succeeded and the
    // result count is right.
    if (result == UA_STATUSCODE_GOOD) {
        result = response.resultsSize == 1 ? response.results[0].statusCode
                                           : UA_STATUSCODE_BADUNEXPECTEDERROR;
    }
    if (result == UA_STATUSCODE_GOOD && response.results[0].targetsSize == 1) {
        // A deep copy is needed because clearing the response frees the id inside it.
        UA_NodeId_copy(&response.results[0].targets[0].targetId.nodeId, &node);
    }
    UA_TranslateBrowsePathsToNodeIdsResponse_clear(&response);
    if (status != nullptr) {
        *status = result;
    }
    return node;
}

// Browses forward along hierarchical references and compares only the text of the browse name, so
// the namespace index plays no part. Without a match the id is null and the class is unspecified.
// nodeClass is written unconditionally and must not be null.
UA_NodeId SimTestClient::child(const UA_NodeId& parent, const std::string& name,
                               UA_NodeClass* nodeClass) {
    UA_BrowseDescription description;
    UA_BrowseDescription_init(&description);
    description.nodeId = parent;
    description.browseDirection = UA_BROWSEDIRECTION_FORWARD;
    description.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_HIERARCHICALREFERENCES);
    description.includeSubtypes = true;
    description.resultMask = UA_BROWSERESULTMASK_ALL;
    UA_BrowseRequest request;
    UA_BrowseRequest_init(&request);
    request.nodesToBrowse = &description;
    request.nodesToBrowseSize = 1;
    UA_BrowseResponse response = UA_Client_Service_browse(client, request);
    UA_NodeId found = UA_NODEID_NULL;
    *nodeClass = UA_NODECLASS_UNSPECIFIED;
    for (size_t r = 0; r < response.resultsSize; ++r) {
        for (size_t i = 0; i < response.results[r].referencesSize; ++i) {
            const UA_ReferenceDescription& ref = response.results[r].references[i];
            const std::string browseName(reinterpret_cast<const char*>(ref.browseName.name.data),
                                         ref.browseName.name.length);
            // The null check keeps the first match. A second one would overwrite the copied id and
            // leak its memory.
            if (browseName == name && UA_NodeId_isNull(&found)) {
                UA_NodeId_copy(&ref.nodeId.nodeId, &found);
                *nodeClass = ref.nodeClass;
            }
        }
    }
    UA_BrowseResponse_clear(&response);
    return found;
}

// Costs three round trips: one translate, one browse and one call. Tests that count requests
// depend on this.
UA_StatusCode SimTestClient::lookup(UA_UInt32 tag, size_t* outputSize, UA_Variant** outputs) {
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    UA_NodeId deviceId = device(&status);
    UA_NodeClass nodeClass;
    UA_NodeId method = child(deviceId, "Lookup", &nodeClass);
    UA_Tag value{tag};
    UA_Variant input;
    // The variant only points at the local value, so it is neither copied nor cleared and must not
    // outlive this function.
    UA_Variant_setScalar(&input, &value, &model::device_types::tag());
    *outputSize = 0;
    *outputs = nullptr;
    // If the Device was not found the call is skipped, and the caller sees its status with zero
    // outputs and a null pointer.
    if (status == UA_STATUSCODE_GOOD) {
        status = UA_Client_call(client, deviceId, method, 1, &input, outputSize, outputs);
    }
    UA_NodeId_clear(&deviceId);
    UA_NodeId_clear(&method);
    return status;
}

// Results come back in the order of nodes, so callers can match them by index. The ids are
// borrowed by shallow copy, which is why the items are not cleared.
UA_ReadResponse SimTestClient::readValues(const std::vector<UA_NodeId>& nodes) {
    std::vector<UA_ReadValueId> items(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        UA_ReadValueId_init(&items[i]);
        items[i].nodeId = nodes[i];
        items[i].attributeId = UA_ATTRIBUTEID_VALUE;
    }
    UA_ReadRequest request;
    UA_ReadRequest_init(&request);
    request.nodesToRead = items.data();
    request.nodesToReadSize = items.size();
    return UA_Client_Service_read(client, request);
}
