/*
 * Configures, creates and drives one open62541 client, and hands back status codes and raw
 * responses without judging them. Both constructors start from baseConfig, add the defaults or the
 * security settings, and end in create, which makes the client that the other methods share.
 * connect has to come before the browse, call and read helpers, because they send their requests
 * over the session it opens. lookup chains the helpers: device finds the node, child finds the
 * method below it, and the call follows.
 */
#include "SimTestClient.h"

#include "model/DeviceTypes.h"
#include "ua/OpcUaUtil.h"

#include <open62541/client_config_default.h>
#include <open62541/client_highlevel.h>
#include <open62541/plugin/pki_default.h>

#include <cstdarg>
#include <cstring>
#include <stdexcept>

namespace {

void discard(void*, UA_LogLevel, UA_LogCategory, const char*, va_list) {}
// The logger is one static object shared by every config built here, so its clear hook must
// release nothing; deleting one client must leave it usable for the next.
void keep(UA_Logger*) {}
UA_Logger quiet{discard, nullptr, keep};

} // namespace

SimTestClient::SimTestClient(std::uint32_t timeoutMs, std::uint32_t sessionTimeoutMs) {
    UA_ClientConfig config = baseConfig(timeoutMs);
    UA_ClientConfig_setDefault(&config);
    // Applied after the defaults, so a non-zero value replaces whatever they put there.
    if (sessionTimeoutMs != 0) {
        config.requestedSessionTimeout = sessionTimeoutMs;
    }
    create(config);
}

SimTestClient::SimTestClient(const Security& security, std::uint32_t timeoutMs) {
    UA_ClientConfig config = baseConfig(timeoutMs);
    // A constructor that throws gets no destructor call, and secure can throw when parts of the
    // config are already allocated, so they are released here. create stays outside the try
    // because UA_Client_newWithConfig takes over the contents of the config.
    try {
        secure(config, security);
    } catch (...) {
        UA_ClientConfig_clear(&config);
        throw;
    }
    create(config);
}

UA_ClientConfig SimTestClient::baseConfig(std::uint32_t timeoutMs) {
    UA_ClientConfig config;
    // The library's default functions read the config they are given, so leftover stack bytes
    // would pass for pointers and settings. The logger is set before they run, so they find one in
    // place and do not install their own.
    std::memset(&config, 0, sizeof config);
    config.logging = &quiet;
    config.timeout = timeoutMs;
    return config;
}

// Works on a config from baseConfig. The first bad status skips the user step and ends in the
// throw, which leaves config partly filled; the caller has to clear it.
void SimTestClient::secure(UA_ClientConfig& config, const Security& security) {
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    if (security.identity == nullptr) {
        status = UA_ClientConfig_setDefault(&config);
    } else {
        const UA_ByteString trusted = security.deviceCertificate != nullptr
                                          ? ua::OpcUaUtil::borrow(*security.deviceCertificate)
                                          : UA_BYTESTRING_NULL;
        // The trust list has one entry or none: without a device certificate the pointer still
        // refers to a null string, but the count of 0 keeps it from being taken for a certificate.
        // The last two arguments pass no revocation list.
        status = UA_ClientConfig_setDefaultEncryption(
            &config, security.identity->certificateView(), security.identity->privateKeyView(),
            &trusted, security.deviceCertificate != nullptr ? 1 : 0, nullptr, 0);
        if (status == UA_STATUSCODE_GOOD && security.deviceCertificate == nullptr) {
            // Replaces the verification built from the empty trust list with one that accepts any
            // certificate. The old one is cleared first, or what it holds would be lost when its
            // fields are overwritten.
            config.certificateVerification.clear(&config.certificateVerification);
            UA_CertificateVerification_AcceptAll(&config.certificateVerification);
        }
        // OPC UA servers compare the client's application URI with the one in its certificate, so
        // the default URI has to give way to the identity's. This must follow the encryption
        // defaults, which fill in the client description.
        UA_String_clear(&config.clientDescription.applicationUri);
        config.clientDescription.applicationUri =
            UA_String_fromChars(security.identity->uri().c_str());
    }
    // A password without a user name is ignored, and the client stays anonymous.
    if (status == UA_STATUSCODE_GOOD && !security.user.empty()) {
        status = UA_ClientConfig_setAuthenticationUsername(&config, security.user.c_str(),
                                                           security.password.c_str());
    }
    if (status != UA_STATUSCODE_GOOD) {
        throw std::runtime_error(std::string("cannot configure a client: ") +
                                 UA_StatusCode_name(status));
    }
    // The mode is taken as given, so an identity alone does not secure the channel: with the
    // default NONE it stays unsecured.
    config.securityMode = security.mode;
    config.securityPolicyUri = UA_String_fromChars(security.policyUri.c_str());
}

void SimTestClient::create(UA_ClientConfig& config) {
    // Without these type descriptions the client could not decode the device's own structures;
    // they must be in the config before the client is made from it.
    config.customDataTypes = model::device_types::customTypes();
    client = UA_Client_newWithConfig(&config);
    if (client == nullptr) {
        throw std::runtime_error("cannot create a client");
    }
}

SimTestClient::~SimTestClient() {
    // Deleting also disconnects a client that is still connected.
    UA_Client_delete(client);
}

UA_StatusCode SimTestClient::connect(std::uint16_t port) {
    return connect("opc.tcp://localhost:" + std::to_string(port));
}

UA_StatusCode SimTestClient::connect(const std::string& url) {
    return UA_Client_connect(client, url.c_str());
}

UA_MessageSecurityMode SimTestClient::channelMode() {
    // The status of the query is not looked at; if no attribute is delivered, the caller sees
    // INVALID.
    UA_MessageSecurityMode mode = UA_MESSAGESECURITYMODE_INVALID;
    UA_Client_getConnectionAttribute_scalar(client,
                                            UA_QUALIFIEDNAME(0, const_cast<char*>("securityMode")),
                                            &UA_TYPES[UA_TYPES_MESSAGESECURITYMODE], &mode);
    return mode;
}

std::string SimTestClient::channelPolicy() {
    UA_String uri = UA_STRING_NULL;
    UA_Client_getConnectionAttribute_scalar(
        client, UA_QUALIFIEDNAME(0, const_cast<char*>("securityPolicyUri")),
        &UA_TYPES[UA_TYPES_STRING], &uri);
    return ua::OpcUaUtil::toString(uri);
}

UA_NodeId SimTestClient::device(UA_StatusCode* status) {
    UA_RelativePathElement element;
    UA_RelativePathElement_init(&element);
    element.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES);
    element.targetName = UA_QUALIFIEDNAME(2, const_cast<char*>("Device"));
    UA_BrowsePath path;
    UA_BrowsePath_init(&path);
    path.startingNode = UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER);
    // The request only borrows the path and its element from the stack, so it is never cleared;
    // only the response owns memory.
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
    // Two levels can fail: the service as a whole, then the single path in it. A good service
    // result with a number of results other than one counts as an error, which also guards the
    // access to results[0].
    if (result == UA_STATUSCODE_GOOD) {
        result = response.resultsSize == 1 ? response.results[0].statusCode
                                           : UA_STATUSCODE_BADUNEXPECTEDERROR;
    }
    if (result == UA_STATUSCODE_GOOD && response.results[0].targetsSize == 1) {
        // A deep copy, because the response that owns the id is cleared before the return. The
        // caller has to clear the copy.
        UA_NodeId_copy(&response.results[0].targets[0].targetId.nodeId, &node);
    }
    UA_TranslateBrowsePathsToNodeIdsResponse_clear(&response);
    if (status != nullptr) {
        *status = result;
    }
    return node;
}

UA_NodeId SimTestClient::child(const UA_NodeId& parent, const std::string& name,
                               UA_NodeClass* nodeClass) {
    UA_BrowseDescription description;
    UA_BrowseDescription_init(&description);
    description.nodeId = parent;
    description.browseDirection = UA_BROWSEDIRECTION_FORWARD;
    description.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_HIERARCHICALREFERENCES);
    // Methods, variables and objects hang on different subtypes of this reference, so without the
    // subtypes few children would be found.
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
            // Only the name text is compared, not its namespace. The first match wins; copying a
            // second one over it would leak the first id. With no match the id stays null and the
            // class UNSPECIFIED.
            if (browseName == name && UA_NodeId_isNull(&found)) {
                UA_NodeId_copy(&ref.nodeId.nodeId, &found);
                *nodeClass = ref.nodeClass;
            }
        }
    }
    UA_BrowseResponse_clear(&response);
    return found;
}

UA_StatusCode SimTestClient::lookup(UA_UInt32 tag, size_t* outputSize, UA_Variant** outputs) {
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    UA_NodeId deviceId = device(&status);
    UA_NodeClass nodeClass;
    UA_NodeId method = child(deviceId, "Lookup", &nodeClass);
    UA_Tag value{tag};
    UA_Variant input;
    // The variant points at value on the stack without copying it, so it must not be cleared.
    UA_Variant_setScalar(&input, &value, &model::device_types::tag());
    *outputSize = 0;
    *outputs = nullptr;
    // If the device was not found, its status is returned and the outputs stay empty. If only the
    // method is missing, the call still goes out with a null method id and the call's status is
    // returned.
    if (status == UA_STATUSCODE_GOOD) {
        status = UA_Client_call(client, deviceId, method, 1, &input, outputSize, outputs);
    }
    UA_NodeId_clear(&deviceId);
    UA_NodeId_clear(&method);
    return status;
}

UA_ReadResponse SimTestClient::readValues(const std::vector<UA_NodeId>& nodes) {
    std::vector<UA_ReadValueId> items(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        UA_ReadValueId_init(&items[i]);
        // A shallow copy: the ids still belong to nodes, so the items are not cleared. The results
        // come back in the order of nodes.
        items[i].nodeId = nodes[i];
        items[i].attributeId = UA_ATTRIBUTEID_VALUE;
    }
    UA_ReadRequest request;
    UA_ReadRequest_init(&request);
    request.nodesToRead = items.data();
    request.nodesToReadSize = items.size();
    return UA_Client_Service_read(client, request);
}
