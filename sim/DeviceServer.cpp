/*
 * Builds and runs the open62541 server that carries the device's nodes. The constructor goes all
 * the way to listening: it fills a configuration, creates the server from it, registers the
 * namespaces, loads the generated types, has the address space add its nodes and starts the
 * network. After that the owner calls iterate() again and again, and shutdown() or the destructor
 * ends the run. A step that fails on the way up throws, after whatever server exists has been
 * deleted.
 */
#include "sim/DeviceServer.h"

#include "model/DeviceTypes.h"
#include "sim/ServerSecurity.h"

#include <open62541/namespace_device_generated.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

// A message of 1 GiB fills about 1024 chunks of 1 MiB, so with full chunks the message size is
// reached long before the count of 65536.
constexpr UA_UInt32 chunkLimit = 1u << 20;
constexpr UA_UInt32 messageLimit = 1u << 30;
constexpr UA_UInt32 chunkCountLimit = 1u << 16;
// The loop otherwise sleeps up to half a second when idle, and stop() would wait that long.
constexpr UA_Double wakeIntervalMs = 20;

// Empty because being due is enough: the timer ends the loop's wait every 20 ms.
void wake(UA_Server*, void*) {}

// Read callback of a data source. The value has to be a copy, since none is a local that no longer
// exists when the server encodes the answer.
UA_StatusCode readNoLimit(UA_Server*, const UA_NodeId*, void*, const UA_NodeId*, void*, UA_Boolean,
                          const UA_NumericRange*, UA_DataValue* value) {
    const UA_UInt32 none = 0;
    value->hasValue = true;
    return UA_Variant_setScalarCopy(&value->value, &none, &UA_TYPES[UA_TYPES_UINT32]);
}

// The limit still holds; only the node that states it says there is none.
UA_StatusCode hideReadLimit(UA_Server& server) {
    const UA_NodeId limit =
        UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERREAD);
    // The null second callback is the write side: the node can be read but not written through
    // this source.
    return UA_Server_setVariableNode_dataSource(&server, limit,
                                                UA_DataSource{readNoLimit, nullptr});
}

// Turns a status into an exception whose text is the failed step and the status name, as in
// "cannot load the device types: BadOutOfMemory".
void check(UA_StatusCode status, const std::string& what) {
    if (status != UA_STATUSCODE_GOOD) {
        throw std::runtime_error(what + ": " + UA_StatusCode_name(status));
    }
}

// 0 means unlimited in the count fields. This also clears maxNodesPerRead, so configure() must set
// the device's own Read limit after this call.
void liftLimits(UA_ServerConfig& config) {
    config.maxNodesPerRead = 0;
    config.maxNodesPerWrite = 0;
    config.maxNodesPerMethodCall = 0;
    config.maxNodesPerBrowse = 0;
    config.maxNodesPerRegisterNodes = 0;
    config.maxNodesPerTranslateBrowsePathsToNodeIds = 0;
    config.maxNodesPerNodeManagement = 0;
    config.maxReferencesPerNode = 0;
    config.tcpBufSize = chunkLimit;
    config.tcpMaxMsgSize = messageLimit;
    config.tcpMaxChunks = chunkCountLimit;
}

// Only that address when it is not every address: the library binds each address of the URL.
UA_StatusCode listenAt(UA_ServerConfig& config, const ListenAddress& where, std::uint16_t port) {
    // The URLs already in config stay as they are.
    if (where.everyAddress()) {
        return UA_STATUSCODE_GOOD;
    }
    // The append below grows whatever array config holds, so the old one is freed and its pointer
    // and size are reset first. Otherwise it would work on freed memory, and the URL would not be
    // the only one.
    UA_Array_delete(config.serverUrls, config.serverUrlsSize, &UA_TYPES[UA_TYPES_STRING]);
    config.serverUrls = nullptr;
    config.serverUrlsSize = 0;
    const std::string url = where.serverUrl(port);
    // Borrows the characters of url, which ends with this function; the append stores a copy.
    const UA_String text = UA_STRING(const_cast<char*>(url.c_str()));
    return UA_Array_appendCopy(reinterpret_cast<void**>(&config.serverUrls), &config.serverUrlsSize,
                               &text, &UA_TYPES[UA_TYPES_STRING]);
}

} // namespace

DeviceServer::DeviceServer(Limits limits, const ListenAddress& where, std::uint16_t port,
                           const ServerSecurity& security, const CounterTable& table,
                           const FaultSet& faults, RequestTap& tap)
    : space(table, faults, tap), tap(tap) {
    try {
        configure(where, port, security, limits);
        loadModel();
        if (faults.has(Fault::ReadLimitUnstated)) {
            check(hideReadLimit(*server), "cannot hide the Read limit");
        }
        check(UA_Server_addRepeatedCallback(server, wake, nullptr, wakeIntervalMs, nullptr),
              "cannot schedule the server loop");
        check(UA_Server_run_startup(server),
              "cannot start the server on port " + std::to_string(port));
        // Set only after a successful start, so that release() after an earlier failure deletes
        // the server without shutting down a network that never started.
        running = true;
        stderrLog.setQuiet(false);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the server has to be deleted
        // here.
        release();
        throw;
    }
}

DeviceServer::~DeviceServer() {
    release();
}

void DeviceServer::configure(const ListenAddress& where, std::uint16_t port,
                             const ServerSecurity& security, Limits limits) {
    UA_ServerConfig config{};
    config.logging = stderrLog.logger();
    try {
        security.configure(config, port);
        check(listenAt(config, where, port), "cannot choose the listen address");
        liftLimits(config);
        if (limits.maxSessions != 0) {
            config.maxSessions = limits.maxSessions;
        }
        // The server states it in its OperationLimits and refuses a larger Read with
        // BadTooManyOperations.
        config.maxNodesPerRead = limits.maxNodesPerRead;
        tap.install(config);
    } catch (...) {
        // Up to this point the local config owns what was put into it. Once
        // UA_Server_newWithConfig has been called, its content is the server's and must not be
        // cleaned here.
        UA_ServerConfig_clean(&config);
        throw;
    }
    server = UA_Server_newWithConfig(&config);
    if (server == nullptr) {
        throw std::runtime_error("cannot create the server");
    }
}

// The device namespace is registered first so that it gets index 2.
void DeviceServer::loadModel() {
    // Index 0 is the OPC UA namespace and 1 the server's own, so these two become 2 and 3. The
    // left operand of || is evaluated first, which fixes the order of registration.
    if (UA_Server_addNamespace(server, "urn:power-meter:device") != CounterTable::DeviceNamespace ||
        UA_Server_addNamespace(server, "urn:power-meter:device:extra") !=
            CounterTable::ExtraNamespace) {
        throw std::runtime_error("unexpected namespace indexes");
    }
    const UA_DataTypeArray* types = model::device_types::customTypes();
    check(namespace_device_generated(server), "cannot load the device types");
    // The generated loader chains its own mutable table in; the immutable one serves the same.
    UA_Server_getConfig(server)->customDataTypes = types;
    space.build(server);
}

void DeviceServer::iterate() {
    // True lets the pass block until there is network activity or a timer is due, which wake()
    // keeps to about 20 ms.
    UA_Server_run_iterate(server, true);
}

void DeviceServer::shutdown() {
    // The flag makes a second call harmless, such as the one from release() after the device has
    // already ended itself. The server object stays until release().
    if (running) {
        running = false;
        stderrLog.setQuiet(true);
        UA_Server_run_shutdown(server);
    }
}

// The server's own diagnostics list every session with the timeout it granted.
std::vector<double> DeviceServer::sessionTimeouts() const {
    UA_Variant sessions;
    UA_Variant_init(&sessions);
    // Clears the variant on every way out, the early return included. The variant itself is on the
    // stack, so only its content is freed; the init above makes that valid even when the read
    // fails.
    const std::unique_ptr<UA_Variant, decltype(&UA_Variant_clear)> owned(&sessions,
                                                                         &UA_Variant_clear);
    const UA_NodeId list = UA_NODEID_NUMERIC(
        0, UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SESSIONSDIAGNOSTICSSUMMARY_SESSIONDIAGNOSTICSARRAY);
    // The data pointer is untyped, so the type is checked before the cast. A failed read gives an
    // empty list too, which a caller cannot tell from a server without sessions.
    if (UA_Server_readValue(server, list, &sessions) != UA_STATUSCODE_GOOD ||
        !UA_Variant_hasArrayType(&sessions, &UA_TYPES[UA_TYPES_SESSIONDIAGNOSTICSDATATYPE])) {
        return {};
    }
    const auto* entries = static_cast<const UA_SessionDiagnosticsDataType*>(sessions.data);
    std::vector<double> timeouts;
    for (std::size_t i = 0; i < sessions.arrayLength; ++i) {
        timeouts.push_back(entries[i].actualSessionTimeout);
    }
    return timeouts;
}

// Shared by the destructor and the failing constructor. The network is shut down before the server
// is deleted, and the null pointer lets a repeated call pass.
void DeviceServer::release() {
    shutdown();
    if (server != nullptr) {
        UA_Server_delete(server);
        server = nullptr;
    }
}

} // namespace sim
