#pragma once

#include "opcua/ApplicationIdentity.h"
#include "opcua/ClientSecurity.h"
#include "opcua/ClientStderrLog.h"
#include "opcua/CmpPathElement.h"
#include "opcua/NodePaths.h"
#include "opcua/PathElement.h"
#include "types/NodeId.h"
#include "ua/Array.h"
#include "ua/Owned.h"
#include "ua/TypeOf.h"

#include <open62541/client.h>

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace opcua {

// What a device needs of the client beyond the library's defaults.
struct ClientSettings {
    // Data types the device defines itself; static lifetime, never cleaned up by the library.
    const UA_DataTypeArray* customTypes = nullptr;
    // The most one message the device sends may take, and its number of chunks; 0: unbounded.
    UA_UInt32 maxMessageSize = 0;
    UA_UInt32 maxChunkCount = 0;
    ClientSecurity security;
};

// What a secure session is opened with; borrowed for the connect.
struct SecureEndpoint {
    const ApplicationIdentity& identity;
    const UA_EndpointDescription& endpoint;
    const UA_UserTokenPolicy& token;
};

// Thin layer over one open62541 client session; session and reads in OpcuaClient.cpp, browsing
// and path translation in OpcuaBrowse.cpp.
//
// Requests borrow: node ids and names in a request point into the caller's NodeId and string
// storage, the request's arrays are the client's own vectors, and a request is never cleared
// through the library. Responses and method outputs are owned (ua::Owned, ua::Array).
class OpcuaClient {
public:
    // How long the connect and the close wait for each answer, in ms: a device that does not
    // answer them is not there, and the run ends as fast as with the library's default.
    static constexpr UA_UInt32 ConnectLimitMs = 5000;
    // How long every request of the session waits for its answer, in ms: a slow device answers
    // within 30 s, and a large answer needs time to arrive and decode on a loaded machine. After
    // one request went unanswered this long, no further one is sent (see unanswered).
    static constexpr UA_UInt32 RequestLimitMs = 45000;
    // The session timeout asked of the device, in ms; the device may grant less. The session is
    // never renewed, and the device counts from the arrival of the last request, so it must
    // outlast a whole wait for an answer plus the longest pause before the next request: the
    // store between the Read and the CloseSession (up to 10 s waiting for another run's lock, a
    // few seconds more at 1000 modules under the sanitizers). A killed run's session then holds
    // one of the device's few session slots for a minute, not for the library's 20 minutes.
    static constexpr UA_UInt32 SessionTimeoutMs = 60000;

    OpcuaClient();
    explicit OpcuaClient(ClientSettings settings);
    virtual ~OpcuaClient();

    OpcuaClient(const OpcuaClient&) = delete;
    OpcuaClient& operator=(const OpcuaClient&) = delete;

    // Tries each loopback address the URL's host resolves to, in the resolver's order, until
    // one gives a session as the security settings ask. The library's messages during the
    // connect are written (to standard error) only when it fails, where they tell why.
    [[nodiscard]] bool connect(const std::string& url);

    // The method's output arguments go to output on a good status.
    UA_StatusCode clientCall(const types::NodeId& objectId, const types::NodeId& methodId,
                             std::span<const UA_Variant> input,
                             ua::Array<UA_Variant>& output) const;
    std::optional<ua::Owned<UA_Variant>> getVariant(const types::NodeId& node) const;
    // The request's items borrow the node ids.
    ua::Owned<UA_ReadResponse> readValuesMultiple(std::span<const UA_ReadValueId> items) const;
    // One Read for all nodes: a value or nothing per node, in the order of nodes (empty when
    // the Read failed); the request borrows the nodes and the responses are released before
    // this returns. When the device refuses the Read as too large, the nodes are read in
    // batches of its MaxNodesPerRead (or of half as many, until one goes through), in the same
    // session. Instantiated for double.
    template <typename T> std::vector<std::optional<T>> getValues(const NodePaths& nodes) const;

    // nodeClass 0 accepts any node class.
    types::NodeId getChildNodeId(const types::NodeId& parent, const std::string& name,
                                 const UA_NodeClass& nodeClass) const;
    // Relative path from start in one request; outcomes (failures too) are cached per path.
    types::NodeId browsePathToNodeId(const types::NodeId& start,
                                     const std::vector<PathElement>& path);

    // Kept as the device's client API; the run does not call it.

    // As getValues over an index, for nodes the caller holds.
    template <typename T>
    std::vector<std::optional<T>> getValues(const std::vector<types::NodeId>& nodes) const;
    std::map<std::string, types::NodeId> getHierarchicalNodes(const types::NodeId& node) const;
    // Browse-name texts from the Root folder; no cache.
    types::NodeId browsePathToNodeId(const std::vector<std::string>& path) const;

private:
    // One address's outcome; cause is a line's text when there is more to say than the status.
    struct Attempt {
        UA_StatusCode status = UA_STATUSCODE_GOOD;
        std::string cause;
    };
    Attempt connectTo(const std::string& address);
    Attempt connectSecurely(const std::string& address);
    std::string causeOf(UA_StatusCode status, const ApplicationIdentity& identity) const;
    // The endpoints the device offers, over a channel of its own; nothing when status is bad.
    std::optional<ua::Array<UA_EndpointDescription>> discover(const std::string& address,
                                                              UA_StatusCode& status);
    // A session on one address: None without a secure endpoint.
    Attempt open(const std::string& address, const SecureEndpoint* secure);

    // Closes the session in short steps, then deletes the client.
    struct ClientDeleter {
        // Initialised here: a member initialiser is not usable before OpcuaClient is complete.
        ClientDeleter() noexcept : closeSession(true) {}
        void operator()(UA_Client* client) const;
        // Cleared once the device stopped answering: then only the channel is closed, since
        // a CloseSession would wait in vain.
        bool closeSession; // NOLINT(modernize-use-default-member-init): see the constructor
    };

    template <typename Request>
    ua::Owned<ua::ResponseOf<Request>> service(const Request& request) const {
        ua::Owned<ua::ResponseOf<Request>> response;
        UA_StatusCode& status = response->responseHeader.serviceResult;
        status = refusal();
        if (status == UA_STATUSCODE_GOOD) {
            __UA_Client_Service(client.get(), &request, &ua::typeOf<Request>(), response.get(),
                                &ua::typeOf<ua::ResponseOf<Request>>());
            note(status);
        }
        return response;
    }
    // Why a request is not sent: no session, or an earlier one went unanswered; else Good.
    UA_StatusCode refusal() const;
    void note(UA_StatusCode status) const;
    // One Read of the Value attribute of each node, the items borrowing what toUaNodeId gives.
    template <typename T, typename Nodes, typename ToUaNodeId>
    std::vector<std::optional<T>> readValues(const Nodes& nodes, ToUaNodeId toUaNodeId) const;
    // The answers to the items, read in batches of batchSize; they end at the first failed one.
    std::vector<ua::Owned<UA_ReadResponse>> readBatches(std::span<const UA_ReadValueId> items,
                                                        std::size_t batchSize) const;
    // The batch size to try after a Read of `refused` nodes was refused as too large.
    std::size_t smallerBatch(std::size_t refused) const;
    ua::Owned<UA_BrowseResponse> browse(const types::NodeId& node, UA_UInt32 resultMask) const;
    types::NodeId translate(const types::NodeId& start, const std::vector<PathElement>& path) const;

    ClientSettings settings;
    // Declared before the client, which logs through it until it is gone.
    ClientStderrLog log;
    std::unique_ptr<UA_Client, ClientDeleter> client;
    // BadTimeout once a request went unanswered: each further one would wait as long again,
    // and a device that stopped answering must end the run soon.
    mutable UA_StatusCode unanswered = UA_STATUSCODE_GOOD;
    std::map<std::vector<PathElement>, types::NodeId, CmpPathElement> pathCache;
};

} // namespace opcua
