#include "opcua/OpcuaClient.h"

#include "model/DeviceTypes.h"
#include "opcua/ClientStderrLog.h"
#include "opcua/OpcUaUtil.h"
#include "opcua/UaOwned.h"
#include "util/DeviceText.h"
#include "util/Log.h"
#include "util/RepeatedLine.h"

#include <open62541/client_config_default.h>
#include <open62541/client_highlevel.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace {

using util::Log;

constexpr UA_UInt32 RootFolder = 84;
constexpr UA_UInt32 BrowseAllFields = 63;
// ReferenceTypeId, IsForward, BrowseName
constexpr UA_UInt32 BrowseNameAndReference = 11;
constexpr std::array<UA_UInt32, 10> HierarchicalReferences = {34, 35, 36, 44, 45,
                                                              46, 47, 48, 49, 56};

// Floors for one Read of every counter of a fully equipped device and for the Lookup answer
// that lists them (tens of MB at most); 0 means unbounded and is kept.
constexpr UA_UInt32 MinMessageSize = 64u << 20;
constexpr UA_UInt32 MinChunkCount = 2048;

void raiseToAtLeast(UA_UInt32& limit, UA_UInt32 floor) {
    if (limit != 0 && limit < floor) {
        limit = floor;
    }
}

void configure(UA_ClientConfig& config) {
    UA_ClientConfig_setDefault(&config);
    if (config.logging != nullptr) {
        ClientStderrLog::redirect(*config.logging);
    }
    UA_String_clear(&config.securityPolicyUri);
    config.securityPolicyUri = UA_STRING_NULL;
    config.securityMode = UA_MESSAGESECURITYMODE_INVALID;
    config.customDataTypes = DeviceTypes::customTypes();
    raiseToAtLeast(config.localConnectionConfig.localMaxMessageSize, MinMessageSize);
    raiseToAtLeast(config.localConnectionConfig.localMaxChunkCount, MinChunkCount);
}

bool isHierarchical(const UA_NodeId& referenceType) {
    return referenceType.namespaceIndex == 0 &&
           referenceType.identifierType == UA_NODEIDTYPE_NUMERIC &&
           std::find(HierarchicalReferences.begin(), HierarchicalReferences.end(),
                     referenceType.identifier.numeric) != HierarchicalReferences.end();
}

bool nodeClassMatches(const UA_NodeClass& wanted, const UA_ReferenceDescription& reference) {
    return wanted == UA_NODECLASS_UNSPECIFIED || reference.nodeClass == wanted;
}

const NodeId* rootShortcut(const std::string& name) {
    static const std::map<std::string, NodeId> shortcuts = {{"Objects", NodeId(0, 85u)},
                                                            {"Types", NodeId(0, 86u)},
                                                            {"Views", NodeId(0, 87u)},
                                                            {"Internal", NodeId(2, 99999999u)}};
    const auto found = shortcuts.find(name);
    return found == shortcuts.end() ? nullptr : &found->second;
}

template <typename T> struct ValueType;

template <> struct ValueType<double> {
    static const UA_DataType& type() { return UA_TYPES[UA_TYPES_DOUBLE]; }
    static constexpr const char* name = "Double";
};

// The per-value lines of one Read, each kind written a few times and then summed up.
struct ValueLines {
    util::RepeatedLine notScalar{"more values are not scalar"};
    util::RepeatedLine wrongType;

    void summarize() const {
        notScalar.summarize();
        wrongType.summarize();
    }
};

template <typename T>
void storeValue(std::map<NodeId, T>& values, const NodeId& node, const UA_DataValue& result,
                ValueLines& lines) {
    // A status of severity Good, sent explicitly, means the same as none.
    if (result.hasStatus && !UA_StatusCode_isGood(result.status)) {
        return;
    }
    if (!result.hasValue || !UA_Variant_isScalar(&result.value)) {
        lines.notScalar.error("Requested value is not scalar");
        return;
    }
    if (result.value.type != &ValueType<T>::type()) {
        lines.wrongType.error("Requested value of ", util::DeviceText(node.toString()),
                              " is not a ", ValueType<T>::name);
        return;
    }
    // Node lists usually come in map order, where the end is the place to insert at constant
    // cost; any other order only loses the hint.
    values.insert_or_assign(values.end(), node, *static_cast<const T*>(result.value.data));
}

// Fills an empty BrowsePath that is later cleared as a whole: it gets its own copy of start.
UA_StatusCode fillBrowsePath(UA_BrowsePath& browsePath, const NodeId& start,
                             const std::vector<PathElement>& path) {
    const UA_NodeId borrowed = start.toUaNodeId();
    const UA_StatusCode copied = UA_NodeId_copy(&borrowed, &browsePath.startingNode);
    if (copied != UA_STATUSCODE_GOOD) {
        return copied;
    }
    auto* elements = static_cast<UA_RelativePathElement*>(
        UA_Array_new(path.size(), &UA_TYPES[UA_TYPES_RELATIVEPATHELEMENT]));
    if (elements == nullptr) {
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    browsePath.relativePath.elements = elements;
    browsePath.relativePath.elementsSize = path.size();
    for (std::size_t i = 0; i < path.size(); ++i) {
        elements[i].referenceTypeId = UA_NODEID_NUMERIC(0, path[i].referenceTypeId);
        elements[i].isInverse = false;
        elements[i].includeSubtypes = false;
        elements[i].targetName.namespaceIndex = path[i].namespaceIndex;
        elements[i].targetName.name = UA_String_fromChars(path[i].name.c_str());
    }
    return UA_STATUSCODE_GOOD;
}

NodeId translationOutcome(const UA_TranslateBrowsePathsToNodeIdsResponse& response) {
    const UA_StatusCode status = response.responseHeader.serviceResult;
    if (status != UA_STATUSCODE_GOOD || response.resultsSize != 1) {
        Log::error("translateBrowsePathsToNodeIds failed: ", UA_StatusCode_name(status));
        return NodeId();
    }
    const UA_BrowsePathResult& result = response.results[0];
    if (result.targetsSize != 1) {
        Log::error("translateBrowsePathsToNodeIds failed: ", UA_StatusCode_name(result.statusCode));
        return NodeId();
    }
    return NodeId(result.targets[0].targetId.nodeId);
}

// Runs the client's event loop in short steps until done() holds or timeoutMs have passed. A
// first step that does not wait is often enough.
template <typename Done> void runUntil(UA_EventLoop& loop, UA_UInt32 timeoutMs, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (UA_UInt32 step = 0; !done() && std::chrono::steady_clock::now() < deadline; ++step) {
        loop.run(&loop, step == 0 ? 0 : 1);
    }
}

bool channelClosed(UA_Client* client) {
    UA_SecureChannelState channel = UA_SECURECHANNELSTATE_CLOSED;
    UA_Client_getState(client, &channel, nullptr, nullptr);
    return channel == UA_SECURECHANNELSTATE_CLOSED;
}

// The library's disconnect and its shutdown of the event loop each wait out a whole 100 ms
// step of the loop after the last message, with nothing left to wait for. The same close
// (CloseSession, then the channel) driven here in short steps ends the session as before; what
// is left when a step times out is closed by the library as before.
void deleteClient(UA_Client* client) {
    UA_ClientConfig* config = UA_Client_getConfig(client);
    UA_EventLoop* loop = config->eventLoop;
    if (loop != nullptr && loop->state == UA_EVENTLOOPSTATE_STARTED) {
        UA_Client_disconnectAsync(client);
        runUntil(*loop, config->timeout, [client] { return channelClosed(client); });
        loop->stop(loop);
        runUntil(*loop, config->timeout,
                 [loop] { return loop->state == UA_EVENTLOOPSTATE_STOPPED; });
    }
    UA_Client_delete(client);
}

} // namespace

OpcuaClient::OpcuaClient() : client(nullptr) {}

OpcuaClient::~OpcuaClient() {
    if (client != nullptr) {
        deleteClient(client);
        client = nullptr;
    }
}

bool OpcuaClient::connect(const std::string& url) {
    if (client != nullptr) {
        deleteClient(client);
    }
    client = UA_Client_new();
    if (client == nullptr) {
        Log::error("Connect to ", url, " failed with ",
                   UA_StatusCode_name(UA_STATUSCODE_BADOUTOFMEMORY));
        return false;
    }
    configure(*UA_Client_getConfig(client));
    const UA_StatusCode status = UA_Client_connect(client, url.c_str());
    if (status == UA_STATUSCODE_GOOD) {
        return true;
    }
    deleteClient(client);
    client = nullptr;
    Log::error("Connect to ", url, " failed with ", UA_StatusCode_name(status));
    return false;
}

UA_StatusCode OpcuaClient::clientCall(NodeId objectId, NodeId methodId, unsigned int inputSize,
                                      const UA_Variant* input, unsigned int* outputSize,
                                      UA_Variant** output) const {
    if (client == nullptr) {
        return UA_STATUSCODE_BADNOTCONNECTED;
    }
    std::size_t count = 0;
    const UA_StatusCode status = UA_Client_call(
        client, objectId.toUaNodeId(), methodId.toUaNodeId(), inputSize, input, &count, output);
    if (outputSize != nullptr) {
        *outputSize = static_cast<unsigned int>(count);
    }
    return status;
}

bool OpcuaClient::getVariant(const NodeId& node, UA_Variant* value) const {
    if (client == nullptr) {
        return false;
    }
    const UA_NodeId id = node.toUaNodeId();
    return __UA_Client_readAttribute(client, &id, UA_ATTRIBUTEID_VALUE, value,
                                     &UA_TYPES[UA_TYPES_VARIANT]) == UA_STATUSCODE_GOOD;
}

UA_ReadResponse OpcuaClient::readValuesMultiple(const std::vector<NodeId>& nodes) const {
    // Only the array is ours; the borrowed ids in it are never cleared.
    std::vector<UA_ReadValueId> items(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        UA_ReadValueId_init(&items[i]);
        items[i].nodeId = nodes[i].toUaNodeId();
        items[i].attributeId = UA_ATTRIBUTEID_VALUE;
    }
    UA_ReadRequest request;
    UA_ReadRequest_init(&request);
    request.maxAge = 0;
    request.timestampsToReturn = UA_TIMESTAMPSTORETURN_SOURCE;
    request.nodesToRead = items.data();
    request.nodesToReadSize = items.size();

    UA_ReadResponse response;
    UA_ReadResponse_init(&response);
    service(&request, UA_TYPES[UA_TYPES_READREQUEST], &response, UA_TYPES[UA_TYPES_READRESPONSE]);
    return response;
}

template <typename T>
const std::map<NodeId, T> OpcuaClient::getValues(const std::vector<NodeId>& nodes) const {
    const UaOwned<UA_ReadResponse> response(UA_TYPES[UA_TYPES_READRESPONSE],
                                            readValuesMultiple(nodes));
    return valuesFromResponse<T>(nodes, *response.get());
}

template <typename T>
std::map<NodeId, T> OpcuaClient::valuesFromResponse(const std::vector<NodeId>& nodes,
                                                    const UA_ReadResponse& response) {
    std::map<NodeId, T> values;
    if (response.responseHeader.serviceResult != UA_STATUSCODE_GOOD) {
        Log::error("Read multiple failed");
        return values;
    }
    if (response.resultsSize != nodes.size()) {
        Log::error("Returned number of results does not match requested size");
        return values;
    }
    ValueLines lines{.wrongType = util::RepeatedLine(std::string("more values are not a ") +
                                                     ValueType<T>::name)};
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        storeValue(values, nodes[i], response.results[i], lines);
    }
    lines.summarize();
    return values;
}

template const std::map<NodeId, double>
OpcuaClient::getValues<double>(const std::vector<NodeId>& nodes) const;
template std::map<NodeId, double>
OpcuaClient::valuesFromResponse<double>(const std::vector<NodeId>& nodes,
                                        const UA_ReadResponse& response);

NodeId OpcuaClient::getChildNodeId(const NodeId& parent, const std::string& name,
                                   const UA_NodeClass& nodeClass) const {
    UaOwned<UA_String> wanted(UA_TYPES[UA_TYPES_STRING], UA_String_fromChars(name.c_str()));
    UaOwned<UA_BrowseResponse> response(UA_TYPES[UA_TYPES_BROWSERESPONSE]);
    browse(parent, BrowseAllFields, *response.get());
    for (std::size_t r = 0; r < response->resultsSize; ++r) {
        const UA_BrowseResult& result = response->results[r];
        for (std::size_t i = 0; i < result.referencesSize; ++i) {
            const UA_ReferenceDescription& reference = result.references[i];
            if (nodeClassMatches(nodeClass, reference) &&
                UA_String_equal(&reference.browseName.name, wanted.get())) {
                return NodeId(reference.nodeId.nodeId);
            }
        }
    }
    return NodeId();
}

std::map<std::string, NodeId> OpcuaClient::getHierarchicalNodes(const NodeId& node) const {
    std::map<std::string, NodeId> children;
    UaOwned<UA_BrowseResponse> response(UA_TYPES[UA_TYPES_BROWSERESPONSE]);
    browse(node, BrowseNameAndReference, *response.get());
    const UA_StatusCode status = response->responseHeader.serviceResult;
    if (status != UA_STATUSCODE_GOOD) {
        Log::error("Read attributes of ", util::DeviceText(node.toString()), " failed: ",
                   UA_StatusCode_name(status));
        return children;
    }
    for (std::size_t r = 0; r < response->resultsSize; ++r) {
        const UA_BrowseResult& result = response->results[r];
        for (std::size_t i = 0; i < result.referencesSize; ++i) {
            const UA_ReferenceDescription& reference = result.references[i];
            if (isHierarchical(reference.referenceTypeId)) {
                children.insert_or_assign(OpcUaUtil::toString(reference.browseName.name),
                                          NodeId(reference.nodeId.nodeId));
            }
        }
    }
    return children;
}

NodeId OpcuaClient::browsePathToNodeId(const std::vector<std::string>& path) const {
    const NodeId root(0, RootFolder);
    NodeId current = root;
    for (const std::string& name : path) {
        const NodeId* shortcut = current == root ? rootShortcut(name) : nullptr;
        if (shortcut != nullptr) {
            current = *shortcut;
            continue;
        }
        const auto children = getHierarchicalNodes(current);
        const auto child = children.find(name);
        if (child == children.end()) {
            return NodeId();
        }
        current = child->second;
    }
    return current;
}

NodeId OpcuaClient::browsePathToNodeId(const NodeId& start, const std::vector<PathElement>& path) {
    if (path.empty()) {
        Log::error("Failed to browse path since length is 0");
        return NodeId();
    }
    const auto cached = pathCache.find(path);
    if (cached != pathCache.end()) {
        return cached->second;
    }
    const NodeId outcome = translate(start, path);
    pathCache.emplace(path, outcome);
    return outcome;
}

void OpcuaClient::service(const void* request, const UA_DataType& requestType, void* response,
                          const UA_DataType& responseType) const {
    if (client == nullptr) {
        // Every service response starts with its header.
        static_cast<UA_ResponseHeader*>(response)->serviceResult = UA_STATUSCODE_BADNOTCONNECTED;
        return;
    }
    __UA_Client_Service(client, request, &requestType, response, &responseType);
}

void OpcuaClient::browse(const NodeId& node, UA_UInt32 resultMask,
                         UA_BrowseResponse& response) const {
    UaOwned<UA_BrowseRequest> request(UA_TYPES[UA_TYPES_BROWSEREQUEST]);
    auto* description =
        static_cast<UA_BrowseDescription*>(UA_new(&UA_TYPES[UA_TYPES_BROWSEDESCRIPTION]));
    if (description == nullptr) {
        response.responseHeader.serviceResult = UA_STATUSCODE_BADOUTOFMEMORY;
        return;
    }
    request->nodesToBrowse = description;
    request->nodesToBrowseSize = 1;
    request->requestedMaxReferencesPerNode = 0;
    description->resultMask = resultMask;
    // The request is cleared as a whole, so it holds its own copy of the borrowed id.
    const UA_NodeId borrowed = node.toUaNodeId();
    const UA_StatusCode copied = UA_NodeId_copy(&borrowed, &description->nodeId);
    if (copied != UA_STATUSCODE_GOOD) {
        response.responseHeader.serviceResult = copied;
        return;
    }
    service(request.get(), UA_TYPES[UA_TYPES_BROWSEREQUEST], &response,
            UA_TYPES[UA_TYPES_BROWSERESPONSE]);
}

NodeId OpcuaClient::translate(const NodeId& start, const std::vector<PathElement>& path) const {
    UaOwned<UA_TranslateBrowsePathsToNodeIdsRequest> request(
        UA_TYPES[UA_TYPES_TRANSLATEBROWSEPATHSTONODEIDSREQUEST]);
    UaOwned<UA_TranslateBrowsePathsToNodeIdsResponse> response(
        UA_TYPES[UA_TYPES_TRANSLATEBROWSEPATHSTONODEIDSRESPONSE]);
    auto* browsePath = static_cast<UA_BrowsePath*>(UA_new(&UA_TYPES[UA_TYPES_BROWSEPATH]));
    UA_StatusCode status = UA_STATUSCODE_BADOUTOFMEMORY;
    if (browsePath != nullptr) {
        request->browsePaths = browsePath;
        request->browsePathsSize = 1;
        status = fillBrowsePath(*browsePath, start, path);
    }
    if (status == UA_STATUSCODE_GOOD) {
        service(request.get(), UA_TYPES[UA_TYPES_TRANSLATEBROWSEPATHSTONODEIDSREQUEST],
                response.get(), UA_TYPES[UA_TYPES_TRANSLATEBROWSEPATHSTONODEIDSRESPONSE]);
    } else {
        response->responseHeader.serviceResult = status;
    }
    return translationOutcome(*response.get());
}
