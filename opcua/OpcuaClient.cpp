#include "opcua/OpcuaClient.h"

#include "opcua/ReadAnswer.h"
#include "util/Log.h"

#include <open62541/client_config_default.h>
#include <open62541/client_highlevel.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace opcua {

namespace {

void raiseToAtLeast(UA_UInt32& limit, UA_UInt32 floor) {
    if (limit != 0 && limit < floor) {
        limit = floor;
    }
}

// As UA_Client_new does it, but logging through log from the start. Security mode and policy
// stay unset, so the library takes what its default configuration offers: None.
UA_StatusCode newClient(const ClientSettings& settings, UA_Logger& logger, UA_Client*& client) {
    UA_ClientConfig config{};
    config.logging = &logger;
    const UA_StatusCode status = UA_ClientConfig_setDefault(&config);
    if (status != UA_STATUSCODE_GOOD) {
        UA_ClientConfig_clear(&config);
        return status;
    }
    config.customDataTypes = settings.customTypes;
    config.timeout = OpcuaClient::ConnectLimitMs;
    config.requestedSessionTimeout = OpcuaClient::SessionTimeoutMs;
    raiseToAtLeast(config.localConnectionConfig.localMaxMessageSize, settings.minMessageSize);
    raiseToAtLeast(config.localConnectionConfig.localMaxChunkCount, settings.minChunkCount);
    client = UA_Client_newWithConfig(&config);
    if (client == nullptr) {
        UA_ClientConfig_clear(&config);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    return UA_STATUSCODE_GOOD;
}

// Runs the client's event loop in short steps until done() holds, timeoutMs have passed or the
// loop fails. A first step that does not wait is often enough.
template <typename Done> void runUntil(UA_EventLoop& loop, UA_UInt32 timeoutMs, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (UA_UInt32 step = 0; !done() && std::chrono::steady_clock::now() < deadline; ++step) {
        if (loop.run(&loop, step == 0 ? 0 : 1) != UA_STATUSCODE_GOOD) {
            return;
        }
    }
}

// How a device says that a Read asks for more than it answers at once. An answer over the
// client's message limits comes as BadResponseTooLarge from an open62541 device, which knows the
// limits from the handshake; one sent anyway ends the channel with BadTcpMessageTooLarge.
bool refusedAsTooLarge(UA_StatusCode status) {
    return status == UA_STATUSCODE_BADTOOMANYOPERATIONS ||
           status == UA_STATUSCODE_BADRESPONSETOOLARGE ||
           status == UA_STATUSCODE_BADREQUESTTOOLARGE ||
           status == UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED ||
           status == UA_STATUSCODE_BADTCPMESSAGETOOLARGE;
}

bool channelClosed(UA_Client* client) {
    UA_SecureChannelState channel = UA_SECURECHANNELSTATE_CLOSED;
    UA_Client_getState(client, &channel, nullptr, nullptr);
    return channel == UA_SECURECHANNELSTATE_CLOSED;
}

} // namespace

// The library's disconnect and its shutdown of the event loop each wait out a whole 100 ms
// step of the loop after the last message, with nothing left to wait for. The same close
// (CloseSession, then the channel) is driven here in short steps instead; what is left when a
// step times out or the close cannot start is closed by the library, as it would be anyway.
void OpcuaClient::ClientDeleter::operator()(UA_Client* client) const {
    UA_ClientConfig* config = UA_Client_getConfig(client);
    config->timeout = ConnectLimitMs;
    UA_EventLoop* loop = config->eventLoop;
    if (loop != nullptr && loop->state == UA_EVENTLOOPSTATE_STARTED) {
        const UA_StatusCode closing = closeSession ? UA_Client_disconnectAsync(client)
                                                   : UA_Client_disconnectSecureChannelAsync(client);
        if (closing == UA_STATUSCODE_GOOD) {
            runUntil(*loop, ConnectLimitMs, [client] { return channelClosed(client); });
        }
        loop->stop(loop);
        runUntil(*loop, ConnectLimitMs,
                 [loop] { return loop->state == UA_EVENTLOOPSTATE_STOPPED; });
    }
    UA_Client_delete(client);
}

OpcuaClient::OpcuaClient() = default;

OpcuaClient::OpcuaClient(ClientSettings settings) : settings(settings) {}

OpcuaClient::~OpcuaClient() {
    client.get_deleter().closeSession = unanswered == UA_STATUSCODE_GOOD;
}

bool OpcuaClient::connect(const std::string& url) {
    client.reset();
    unanswered = UA_STATUSCODE_GOOD;
    UA_Client* created = nullptr;
    UA_StatusCode status = newClient(settings, *log.logger(), created);
    client.reset(created);
    if (status == UA_STATUSCODE_GOOD) {
        log.holdBack();
        status = UA_Client_connect(client.get(), url.c_str());
    }
    if (status == UA_STATUSCODE_GOOD) {
        log.dropHeld();
        UA_Client_getConfig(client.get())->timeout = RequestLimitMs;
        return true;
    }
    log.writeHeld();
    client.reset();
    util::log::error("Connect to ", url, " failed with ", UA_StatusCode_name(status));
    return false;
}

UA_StatusCode OpcuaClient::refusal() const {
    return client ? unanswered : UA_STATUSCODE_BADNOTCONNECTED;
}

void OpcuaClient::note(UA_StatusCode status) const {
    if (status == UA_STATUSCODE_BADTIMEOUT) {
        unanswered = status;
    }
}

UA_StatusCode OpcuaClient::clientCall(const types::NodeId& objectId, const types::NodeId& methodId,
                                      std::span<const UA_Variant> input,
                                      ua::Array<UA_Variant>& output) const {
    if (const UA_StatusCode refused = refusal(); refused != UA_STATUSCODE_GOOD) {
        return refused;
    }
    std::size_t count = 0;
    UA_Variant* outputs = nullptr;
    const UA_StatusCode status =
        UA_Client_call(client.get(), objectId.toUaNodeId(), methodId.toUaNodeId(), input.size(),
                       input.data(), &count, &outputs);
    note(status);
    ua::Array<UA_Variant> received(outputs, count);
    if (status == UA_STATUSCODE_GOOD) {
        output = std::move(received);
    }
    return status;
}

std::optional<ua::Owned<UA_Variant>> OpcuaClient::getVariant(const types::NodeId& node) const {
    if (refusal() != UA_STATUSCODE_GOOD) {
        return std::nullopt;
    }
    ua::Owned<UA_Variant> value;
    const UA_StatusCode status =
        UA_Client_readValueAttribute(client.get(), node.toUaNodeId(), value.get());
    note(status);
    if (status != UA_STATUSCODE_GOOD) {
        return std::nullopt;
    }
    return value;
}

ua::Owned<UA_ReadResponse>
OpcuaClient::readValuesMultiple(std::span<const UA_ReadValueId> items) const {
    UA_ReadRequest request;
    UA_ReadRequest_init(&request);
    request.maxAge = 0;
    request.timestampsToReturn = UA_TIMESTAMPSTORETURN_SOURCE;
    // Never cleared through the library, so the items are only read.
    request.nodesToRead = const_cast<UA_ReadValueId*>(items.data());
    request.nodesToReadSize = items.size();
    return service(request);
}

template <typename T, typename Nodes, typename ToUaNodeId>
std::vector<std::optional<T>> OpcuaClient::readValues(const Nodes& nodes,
                                                      ToUaNodeId toUaNodeId) const {
    std::vector<UA_ReadValueId> items(nodes.size());
    std::size_t i = 0;
    for (const auto& node : nodes) {
        UA_ReadValueId_init(&items[i]);
        items[i].nodeId = toUaNodeId(node);
        items[i].attributeId = UA_ATTRIBUTEID_VALUE;
        ++i;
    }
    // One Read of everything, as long as the device takes it.
    std::size_t batchSize = items.size();
    std::vector<ua::Owned<UA_ReadResponse>> answers = readBatches(items, batchSize);
    while (batchSize > 1 && refusedAsTooLarge(answers.back()->responseHeader.serviceResult)) {
        answers.clear();
        batchSize = smallerBatch(batchSize);
        answers = readBatches(items, batchSize);
    }
    std::vector<const UA_ReadResponse*> responses;
    responses.reserve(answers.size());
    for (const auto& answer : answers) {
        responses.push_back(answer.get());
    }
    return ReadAnswer::values<T>(items, responses, batchSize);
}

std::vector<ua::Owned<UA_ReadResponse>>
OpcuaClient::readBatches(std::span<const UA_ReadValueId> items, std::size_t batchSize) const {
    std::vector<ua::Owned<UA_ReadResponse>> answers;
    std::size_t first = 0;
    do {
        const std::size_t size = std::min(batchSize, items.size() - first);
        answers.push_back(readValuesMultiple(items.subspan(first, size)));
        first += size;
    } while (first < items.size() &&
             answers.back()->responseHeader.serviceResult == UA_STATUSCODE_GOOD);
    return answers;
}

// The device's own limit when it states one that explains the refusal, else half as many.
std::size_t OpcuaClient::smallerBatch(std::size_t refused) const {
    const auto stated = getVariant(
        types::NodeId(0, UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERREAD));
    if (stated && UA_Variant_hasScalarType(stated->get(), &ua::typeOf<UA_UInt32>())) {
        const UA_UInt32 limit = *static_cast<const UA_UInt32*>((*stated)->data);
        if (limit != 0 && limit < refused) {
            return limit;
        }
    }
    return std::max<std::size_t>(refused / 2, 1);
}

template <typename T>
std::vector<std::optional<T>> OpcuaClient::getValues(const NodePaths& nodes) const {
    // A shallow copy: the item borrows the answer's node id.
    return readValues<T>(nodes, [](const NodePaths::Entry& entry) { return entry.node(); });
}

template std::vector<std::optional<double>>
OpcuaClient::getValues<double>(const NodePaths& nodes) const;

// Kept as the device's client API; the run does not call it.

template <typename T>
std::vector<std::optional<T>>
OpcuaClient::getValues(const std::vector<types::NodeId>& nodes) const {
    return readValues<T>(nodes, [](const types::NodeId& node) { return node.toUaNodeId(); });
}

template std::vector<std::optional<double>>
OpcuaClient::getValues<double>(const std::vector<types::NodeId>& nodes) const;

} // namespace opcua
