// Browsing and path translation of OpcuaClient.

#include "opcua/OpcuaClient.h"

#include "ua/OpcUaUtil.h"
#include "util/DeviceText.h"
#include "util/Log.h"

#include <algorithm>
#include <array>

namespace opcua {

namespace {

// Limits the reply to these fields of a reference; the target's node id comes back whatever the
// mask is.
constexpr UA_UInt32 BrowseNameAndReference = UA_BROWSERESULTMASK_REFERENCETYPEID |
                                             UA_BROWSERESULTMASK_ISFORWARD |
                                             UA_BROWSERESULTMASK_BROWSENAME;
// isHierarchical looks for exact ids in this list, so a reference type missing here is not
// followed even if it is a subtype of a listed one.
constexpr std::array<UA_UInt32, 10> HierarchicalReferences = {UA_NS0ID_HASCHILD,
                                                              UA_NS0ID_ORGANIZES,
                                                              UA_NS0ID_HASEVENTSOURCE,
                                                              UA_NS0ID_AGGREGATES,
                                                              UA_NS0ID_HASSUBTYPE,
                                                              UA_NS0ID_HASPROPERTY,
                                                              UA_NS0ID_HASCOMPONENT,
                                                              UA_NS0ID_HASNOTIFIER,
                                                              UA_NS0ID_HASORDEREDCOMPONENT,
                                                              UA_NS0ID_HASHISTORICALCONFIGURATION};
// Where the path "Internal" leads from the Root folder.
constexpr UA_UInt16 InternalNamespace = 2;
constexpr UA_UInt32 InternalFolder = 99999999;

// The identifier type is tested before the union's numeric member is read. The namespace counts
// too: the same number outside namespace 0 is another reference type.
bool isHierarchical(const UA_NodeId& referenceType) {
    return referenceType.namespaceIndex == 0 &&
           referenceType.identifierType == UA_NODEIDTYPE_NUMERIC &&
           std::find(HierarchicalReferences.begin(), HierarchicalReferences.end(),
                     referenceType.identifier.numeric) != HierarchicalReferences.end();
}

// UA_NODECLASS_UNSPECIFIED accepts every class. Any other value needs nodeClass in the reply, so
// the browse must ask for it in its result mask, as getChildNodeId does with
// UA_BROWSERESULTMASK_ALL.
bool nodeClassMatches(const UA_NodeClass& wanted, const UA_ReferenceDescription& reference) {
    return wanted == UA_NODECLASS_UNSPECIFIED || reference.nodeClass == wanted;
}

// The pointer leads into a static map and stays valid after the call; null means that the name has
// no shortcut.
const types::NodeId* rootShortcut(const std::string& name) {
    static const std::map<std::string, types::NodeId> shortcuts = {
        {"Objects", types::NodeId(0, UA_NS0ID_OBJECTSFOLDER)},
        {"Types", types::NodeId(0, UA_NS0ID_TYPESFOLDER)},
        {"Views", types::NodeId(0, UA_NS0ID_VIEWSFOLDER)},
        {"Internal", types::NodeId(InternalNamespace, InternalFolder)}};
    const auto found = shortcuts.find(name);
    return found == shortcuts.end() ? nullptr : &found->second;
}

// The elements borrow their names from path, so path must stay alive and unchanged until the
// request has been sent.
std::vector<UA_RelativePathElement> relativePath(const std::vector<PathElement>& path) {
    std::vector<UA_RelativePathElement> elements(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        UA_RelativePathElement_init(&elements[i]);
        elements[i].referenceTypeId = UA_NODEID_NUMERIC(0, path[i].referenceTypeId);
        elements[i].isInverse = false;
        // Without subtypes a step matches its exact reference type: one given as HasChild does not
        // follow a HasComponent reference, although that type derives from it.
        elements[i].includeSubtypes = false;
        elements[i].targetName.namespaceIndex = path[i].namespaceIndex;
        elements[i].targetName.name = ua::OpcUaUtil::borrow(path[i].name);
    }
    return elements;
}

types::NodeId translationOutcome(const UA_TranslateBrowsePathsToNodeIdsResponse& response) {
    const UA_StatusCode status = response.responseHeader.serviceResult;
    // One browse path was sent, so a usable response holds exactly one result; this check must
    // precede the access to results[0].
    if (status != UA_STATUSCODE_GOOD || response.resultsSize != 1) {
        util::log::error("translateBrowsePathsToNodeIds failed: ", UA_StatusCode_name(status));
        return types::NodeId();
    }
    const UA_BrowsePathResult& result = response.results[0];
    // A path may lead to no target or to several. Neither names one node, so both end in the null
    // id.
    if (result.targetsSize != 1) {
        util::log::error("translateBrowsePathsToNodeIds failed: ",
                         UA_StatusCode_name(result.statusCode));
        return types::NodeId();
    }
    return types::NodeId(result.targets[0].targetId.nodeId);
}

} // namespace

// Browses the parent and returns the first reference, in the server's order, whose name and class
// match; the namespace of the browse name is not compared. The null id stands for a failed browse
// as well as for no match, but only the failure is logged.
types::NodeId OpcuaClient::getChildNodeId(const types::NodeId& parent, const std::string& name,
                                          const UA_NodeClass& nodeClass) const {
    const UA_String wanted = ua::OpcUaUtil::borrow(name);
    const auto response = browse(parent, UA_BROWSERESULTMASK_ALL);
    const UA_StatusCode status = response->responseHeader.serviceResult;
    if (status != UA_STATUSCODE_GOOD) {
        util::log::error("Browse of ", util::DeviceText(parent.toString()),
                         " failed: ", UA_StatusCode_name(status));
        return types::NodeId();
    }
    for (std::size_t r = 0; r < response->resultsSize; ++r) {
        const UA_BrowseResult& result = response->results[r];
        for (std::size_t i = 0; i < result.referencesSize; ++i) {
            const UA_ReferenceDescription& reference = result.references[i];
            if (nodeClassMatches(nodeClass, reference) &&
                UA_String_equal(&reference.browseName.name, &wanted)) {
                return types::NodeId(reference.nodeId.nodeId);
            }
        }
    }
    return types::NodeId();
}

types::NodeId OpcuaClient::browsePathToNodeId(const types::NodeId& start,
                                              const std::vector<PathElement>& path) {
    // An empty path is refused before the cache and the server are asked, so it does not become a
    // cache key.
    if (path.empty()) {
        util::log::error("Failed to browse path since length is 0");
        return types::NodeId();
    }
    const auto cached = pathCache.find(path);
    if (cached != pathCache.end()) {
        return cached->second;
    }
    types::NodeId outcome = translate(start, path);
    pathCache.emplace(path, outcome);
    return outcome;
}

ua::Owned<UA_BrowseResponse> OpcuaClient::browse(const types::NodeId& node,
                                                 UA_UInt32 resultMask) const {
    UA_BrowseDescription description;
    // The zeroed fields have a meaning: forward direction, no filter on reference type and none on
    // node class. The callers do their own filtering on the references returned.
    UA_BrowseDescription_init(&description);
    description.nodeId = node.toUaNodeId();
    description.resultMask = resultMask;
    UA_BrowseRequest request;
    UA_BrowseRequest_init(&request);
    // The request points at a local variable, which works because service is called before this
    // function returns.
    request.nodesToBrowse = &description;
    request.nodesToBrowseSize = 1;
    // Zero means that the client sets no limit on the references per node.
    request.requestedMaxReferencesPerNode = 0;
    return service(request);
}

types::NodeId OpcuaClient::translate(const types::NodeId& start,
                                     const std::vector<PathElement>& path) const {
    // Owns the array that browsePath points into, so it must outlive the service call; the names
    // inside still belong to path.
    std::vector<UA_RelativePathElement> elements = relativePath(path);
    UA_BrowsePath browsePath;
    UA_BrowsePath_init(&browsePath);
    browsePath.startingNode = start.toUaNodeId();
    browsePath.relativePath.elements = elements.data();
    browsePath.relativePath.elementsSize = elements.size();
    UA_TranslateBrowsePathsToNodeIdsRequest request;
    UA_TranslateBrowsePathsToNodeIdsRequest_init(&request);
    request.browsePaths = &browsePath;
    request.browsePathsSize = 1;
    // The temporary response lives until the end of this full expression, so translationOutcome
    // can read it by reference.
    return translationOutcome(*service(request));
}

// Kept as the device's client API; the run does not call it.

std::map<std::string, types::NodeId>
OpcuaClient::getHierarchicalNodes(const types::NodeId& node) const {
    // Maps browse names to node ids. A failed browse is logged and returns the empty map, which a
    // caller cannot tell from a node without children.
    std::map<std::string, types::NodeId> children;
    const auto response = browse(node, BrowseNameAndReference);
    const UA_StatusCode status = response->responseHeader.serviceResult;
    if (status != UA_STATUSCODE_GOOD) {
        util::log::error("Read attributes of ", util::DeviceText(node.toString()),
                         " failed: ", UA_StatusCode_name(status));
        return children;
    }
    for (std::size_t r = 0; r < response->resultsSize; ++r) {
        const UA_BrowseResult& result = response->results[r];
        for (std::size_t i = 0; i < result.referencesSize; ++i) {
            const UA_ReferenceDescription& reference = result.references[i];
            if (isHierarchical(reference.referenceTypeId)) {
                // The key leaves out the namespace of the browse name. If two children share a
                // name, the one listed later replaces the earlier one.
                children.insert_or_assign(ua::OpcUaUtil::toString(reference.browseName.name),
                                          types::NodeId(reference.nodeId.nodeId));
            }
        }
    }
    return children;
}

// Walks from the Root folder one name at a time, browsing the current node for each name without a
// shortcut. An empty path gives the Root folder itself.
types::NodeId OpcuaClient::browsePathToNodeId(const std::vector<std::string>& path) const {
    const types::NodeId root(0, UA_NS0ID_ROOTFOLDER);
    types::NodeId current = root;
    for (const std::string& name : path) {
        // Shortcuts apply only while the walk stands at Root. For "Objects", "Device" the first
        // name costs no browse and the second costs one; a node called "Objects" further down is
        // looked up like any other.
        const types::NodeId* shortcut = current == root ? rootShortcut(name) : nullptr;
        if (shortcut != nullptr) {
            current = *shortcut;
            continue;
        }
        const auto children = getHierarchicalNodes(current);
        const auto child = children.find(name);
        // A failed browse also ends here, since its map is empty: the walk stops at the first name
        // it cannot resolve and returns the null id, not the node reached so far.
        if (child == children.end()) {
            return types::NodeId();
        }
        current = child->second;
    }
    return current;
}

} // namespace opcua
