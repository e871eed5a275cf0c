#include "opcua/OpcuaClient.h"

#include "opcua/CertificateBytes.h"
#include "opcua/EndpointSelection.h"
#include "opcua/LoopbackAddresses.h"
#include "opcua/ReadAnswer.h"
#include "ua/OpcUaUtil.h"
#include "util/Log.h"

#include <open62541/client_config_default.h>
#include <open62541/client_highlevel.h>
#include <open62541/plugin/pki_default.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace opcua {

namespace {

// What every session of the device's client has, plain or secure.
void applyDeviceLimits(UA_ClientConfig& config, const ClientSettings& settings) {
    config.customDataTypes = settings.customTypes;
    config.timeout = OpcuaClient::ConnectLimitMs;
    config.requestedSessionTimeout = OpcuaClient::SessionTimeoutMs;
    config.localConnectionConfig.localMaxMessageSize = settings.maxMessageSize;
    config.localConnectionConfig.localMaxChunkCount = settings.maxChunkCount;
}

// A key that needs a password would make the library ask for one on standard input.
UA_StatusCode refuseKeyPassword(UA_ClientConfig*, UA_ByteString*) {
    return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
}

UA_StatusCode configureSecurity(UA_ClientConfig& config, const ClientSecurity& security,
                                const SecureEndpoint& secure) {
    config.privateKeyPasswordCallback = refuseKeyPassword;
    const UA_ByteString pinned = security.pinnedCertificate
                                     ? ua::OpcUaUtil::borrow(*security.pinnedCertificate)
                                     : UA_ByteString{};
    UA_StatusCode status = UA_ClientConfig_setDefaultEncryption(
        &config, secure.identity.certificate(), secure.identity.privateKey(), &pinned,
        security.pinnedCertificate ? 1 : 0, nullptr, 0);
    if (status != UA_STATUSCODE_GOOD) {
        return status;
    }
    if (!security.pinnedCertificate) {
        // Nothing to check the device's certificate against: the channel is encrypted, not
        // authenticated.
        config.certificateVerification.clear(&config.certificateVerification);
        UA_CertificateVerification_AcceptAll(&config.certificateVerification);
    }
    config.securityMode = secure.endpoint.securityMode;
    UA_String_clear(&config.clientDescription.applicationUri);
    config.clientDescription.applicationUri =
        UA_STRING_ALLOC(secure.identity.applicationUri().c_str());
    status = UA_String_copy(&secure.endpoint.securityPolicyUri, &config.securityPolicyUri) |
             UA_EndpointDescription_copy(&secure.endpoint, &config.endpoint) |
             UA_UserTokenPolicy_copy(&secure.token, &config.userTokenPolicy);
    if (status == UA_STATUSCODE_GOOD && security.user) {
        status = UA_ClientConfig_setAuthenticationUsername(&config, security.user->c_str(),
                                                           security.password.c_str());
    }
    return status;
}

// As UA_Client_new does it, but logging through log from the start. Without a secure endpoint,
// security mode and policy stay unset, so the library takes what its default configuration
// offers: None, as a device has always been asked.
UA_StatusCode newClient(const ClientSettings& settings, const SecureEndpoint* secure,
                        UA_Logger& logger, UA_Client*& client) {
    UA_ClientConfig config{};
    config.logging = &logger;
    const UA_StatusCode status = secure != nullptr
                                     ? configureSecurity(config, settings.security, *secure)
                                     : UA_ClientConfig_setDefault(&config);
    if (status != UA_STATUSCODE_GOOD) {
        UA_ClientConfig_clear(&config);
        return status;
    }
    applyDeviceLimits(config, settings);
    client = UA_Client_newWithConfig(&config);
    if (client == nullptr) {
        UA_ClientConfig_clear(&config);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    return UA_STATUSCODE_GOOD;
}

bool isCertificateRefusal(UA_StatusCode status) {
    return status == UA_STATUSCODE_BADSECURITYCHECKSFAILED ||
           status == UA_STATUSCODE_BADCERTIFICATEUNTRUSTED ||
           status == UA_STATUSCODE_BADCERTIFICATEINVALID ||
           status == UA_STATUSCODE_BADCERTIFICATEURIINVALID ||
           status == UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED ||
           status == UA_STATUSCODE_BADCERTIFICATETIMEINVALID ||
           status == UA_STATUSCODE_BADCERTIFICATEREVOKED ||
           status == UA_STATUSCODE_BADCERTIFICATEISSUERREVOKED ||
           status == UA_STATUSCODE_BADAPPLICATIONSIGNATUREINVALID;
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

OpcuaClient::OpcuaClient(ClientSettings settings) : settings(std::move(settings)) {}

OpcuaClient::~OpcuaClient() {
    client.get_deleter().closeSession = unanswered == UA_STATUSCODE_GOOD;
}

// The library's records are held back over all the addresses: a connect that succeeds needs no
// explanation, one that fails gets the whole story. A refusal that names its cause (another
// certificate, a refused login) is told, as a warning when another address then serves; an
// address that only failed is told by the last line, with the last status.
bool OpcuaClient::connect(const std::string& url) {
    const std::vector<std::string> addresses = LoopbackAddresses::of(url);
    UA_StatusCode status = UA_STATUSCODE_BADCONNECTIONREJECTED;
    std::vector<std::string> causes;
    log.holdBack();
    for (const std::string& address : addresses) {
        const Attempt attempt = connectTo(address);
        if (attempt.status == UA_STATUSCODE_GOOD) {
            log.dropHeld();
            for (const std::string& cause : causes) {
                util::log::warning(cause);
            }
            return true;
        }
        status = attempt.status;
        if (!attempt.cause.empty()) {
            causes.push_back(address + ": " + attempt.cause);
        }
    }
    log.writeHeld();
    for (const std::string& cause : causes) {
        util::log::error(cause);
    }
    util::log::error("Connect to ", url, " failed with ", UA_StatusCode_name(status));
    return false;
}

// Another address is tried after any failure: an impostor that answers on one loopback address
// must not keep the device's own service on another from being reached.
OpcuaClient::Attempt OpcuaClient::connectTo(const std::string& address) {
    if (!settings.security.plainFirst()) {
        return connectSecurely(address);
    }
    Attempt plain = open(address, nullptr);
    if (plain.status != UA_STATUSCODE_BADIDENTITYTOKENREJECTED) {
        return plain;
    }
    // No None endpoint with an anonymous token: the endpoints tell whether a secure one serves.
    return connectSecurely(address);
}

OpcuaClient::Attempt OpcuaClient::connectSecurely(const std::string& address) {
    UA_StatusCode discovered = UA_STATUSCODE_GOOD;
    const std::optional<ua::Array<UA_EndpointDescription>> endpoints =
        discover(address, discovered);
    if (!endpoints) {
        return {discovered, {}};
    }
    const ClientSecurity& security = settings.security;
    const EndpointSelection::Outcome outcome =
        EndpointSelection::choose(endpoints->items(), security);
    if (const auto* why = std::get_if<std::string>(&outcome)) {
        return {UA_STATUSCODE_BADSECURITYMODEREJECTED, *why};
    }
    const auto choice = std::get<EndpointSelection::Choice>(outcome);
    const UA_EndpointDescription& endpoint = endpoints->items()[choice.endpoint];
    if (!security.user && EndpointSelection::isNone(endpoint)) {
        // The None endpoint's anonymous token was offered and then refused.
        Attempt plain = open(address, nullptr);
        if (plain.status == UA_STATUSCODE_BADIDENTITYTOKENREJECTED) {
            plain.cause = "the device refused the anonymous session; set PRE_UPDATE_USER and "
                          "PRE_UPDATE_PASSWORD_FILE";
        }
        return plain;
    }
    const std::optional<ApplicationIdentity> identity = ApplicationIdentity::load(
        security.certificate, security.privateKey, security.generateIdentity);
    if (!identity) {
        return {UA_STATUSCODE_BADCERTIFICATEINVALID, {}};
    }
    const SecureEndpoint secure{*identity, endpoint, endpoint.userIdentityTokens[choice.token]};
    Attempt attempt = open(address, &secure);
    if (attempt.cause.empty()) {
        attempt.cause = causeOf(attempt.status, *identity);
    }
    return attempt;
}

std::string OpcuaClient::causeOf(UA_StatusCode status, const ApplicationIdentity& identity) const {
    const ClientSecurity& security = settings.security;
    if (status == UA_STATUSCODE_BADUSERACCESSDENIED ||
        status == UA_STATUSCODE_BADIDENTITYTOKENREJECTED ||
        status == UA_STATUSCODE_BADIDENTITYTOKENINVALID) {
        return security.user ? "the device refused the user name " + *security.user +
                                   " or its password (" + UA_StatusCode_name(status) + ")"
                             : std::string("the device refused the anonymous session (") +
                                   UA_StatusCode_name(status) +
                                   "); set PRE_UPDATE_USER and PRE_UPDATE_PASSWORD_FILE";
    }
    if (isCertificateRefusal(status)) {
        return std::string("the secure channel failed with ") + UA_StatusCode_name(status) +
               ": if the device refused the tool's certificate, put " +
               identity.certificateFile().string() + " (SHA-1 thumbprint " + identity.thumbprint() +
               ") into the measurement service's trust list";
    }
    return {};
}

std::optional<ua::Array<UA_EndpointDescription>> OpcuaClient::discover(const std::string& address,
                                                                       UA_StatusCode& status) {
    UA_Client* created = nullptr;
    status = newClient(settings, nullptr, *log.logger(), created);
    const std::unique_ptr<UA_Client, ClientDeleter> discovery(created);
    std::size_t count = 0;
    UA_EndpointDescription* endpoints = nullptr;
    if (status == UA_STATUSCODE_GOOD) {
        // A None endpoint named beforehand: otherwise the library picks one of the device's
        // endpoints itself while it opens the channel, and fails when none is None.
        UA_EndpointDescription& none = UA_Client_getConfig(discovery.get())->endpoint;
        none.securityMode = UA_MESSAGESECURITYMODE_NONE;
        none.securityPolicyUri = UA_STRING_ALLOC(EndpointSelection::NonePolicy.data());
        none.endpointUrl = UA_STRING_ALLOC(address.c_str());
        // On a channel opened beforehand, so that the deleter closes it in short steps: the
        // library's own close after the request would idle through a whole 100 ms step.
        status = UA_Client_connectSecureChannel(discovery.get(), address.c_str());
    }
    if (status == UA_STATUSCODE_GOOD) {
        status = UA_Client_getEndpoints(discovery.get(), address.c_str(), &count, &endpoints);
    }
    ua::Array<UA_EndpointDescription> owned(endpoints, count);
    if (status != UA_STATUSCODE_GOOD) {
        return std::nullopt;
    }
    return owned;
}

OpcuaClient::Attempt OpcuaClient::open(const std::string& address, const SecureEndpoint* secure) {
    client.reset();
    unanswered = UA_STATUSCODE_GOOD;
    UA_Client* created = nullptr;
    const UA_StatusCode made = newClient(settings, secure, *log.logger(), created);
    client.reset(created);
    if (made != UA_STATUSCODE_GOOD) {
        return {made, secure == nullptr
                          ? std::string()
                          : std::string("the client's certificate and key could not be used (") +
                                UA_StatusCode_name(made) +
                                "): " + secure->identity.certificateFile().string() +
                                " and its key must be an RSA pair in DER or PEM, the key "
                                "without a password"};
    }
    const UA_StatusCode status = UA_Client_connect(client.get(), address.c_str());
    if (status != UA_STATUSCODE_GOOD) {
        client.reset();
        return {status, {}};
    }
    UA_Client_getConfig(client.get())->timeout = RequestLimitMs;
    return {status, {}};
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
