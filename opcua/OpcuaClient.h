#pragma once

#include "opcua/CmpPathElement.h"
#include "opcua/PathElement.h"
#include "types/NodeId.h"

#include <open62541/client.h>

#include <map>
#include <string>
#include <vector>

// Thin layer over one open62541 client session. Node ids are handed to the library as borrowed
// conversions of NodeId values, valid for the one request they are made for.
class OpcuaClient {
public:
    OpcuaClient();
    virtual ~OpcuaClient();

    OpcuaClient(const OpcuaClient&) = delete;
    OpcuaClient& operator=(const OpcuaClient&) = delete;

    bool connect(const std::string& url);

    // On a good status the output count and array belong to the caller.
    UA_StatusCode clientCall(NodeId objectId, NodeId methodId, unsigned int inputSize,
                             const UA_Variant* input, unsigned int* outputSize,
                             UA_Variant** output) const;
    bool getVariant(const NodeId& node, UA_Variant* value) const;
    // The response belongs to the caller (UA_clear with the Read-response type).
    UA_ReadResponse readValuesMultiple(const std::vector<NodeId>& nodes) const;
    // Instantiated for double.
    template <typename T>
    const std::map<NodeId, T> getValues(const std::vector<NodeId>& nodes) const;
    // The values a Read response holds for nodes, with getValues' lines; instantiated for double.
    template <typename T>
    static std::map<NodeId, T> valuesFromResponse(const std::vector<NodeId>& nodes,
                                                  const UA_ReadResponse& response);

    // nodeClass 0 accepts any node class.
    NodeId getChildNodeId(const NodeId& parent, const std::string& name,
                          const UA_NodeClass& nodeClass) const;
    std::map<std::string, NodeId> getHierarchicalNodes(const NodeId& node) const;
    // Browse-name texts from the Root folder; no cache.
    NodeId browsePathToNodeId(const std::vector<std::string>& path) const;
    // Relative path from start in one request; outcomes (failures too) are cached per path.
    NodeId browsePathToNodeId(const NodeId& start, const std::vector<PathElement>& path);

private:
    void service(const void* request, const UA_DataType& requestType, void* response,
                 const UA_DataType& responseType) const;
    void browse(const NodeId& node, UA_UInt32 resultMask, UA_BrowseResponse& response) const;
    NodeId translate(const NodeId& start, const std::vector<PathElement>& path) const;

    UA_Client* client;
    std::map<std::vector<PathElement>, NodeId, CmpPathElement> pathCache;
};
