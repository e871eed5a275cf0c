#pragma once

#include "sim/CertificatePair.h"
#include "sim/SecurityOptions.h"

#include <open62541/server.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim {

struct SimulatorOptions;

// The server's OPC UA security as the options ask for it: its certificate, the secure policies
// and the endpoints that use them, the client certificates it trusts, who may open a session.
class ServerSecurity {
public:
    // Throws std::invalid_argument, saying why, for security options that do not fit together.
    static void check(const SimulatorOptions& options);

    // Reads, or makes, the certificate and reads the trust folder; nothing for SecurityModes::None.
    // Throws std::runtime_error naming what failed.
    explicit ServerSecurity(const SimulatorOptions& options);

    // Sets config up (zeroed but for its logging) for a server on port; with SecurityModes::None,
    // the server as it always was. Throws std::runtime_error.
    void configure(UA_ServerConfig& config, std::uint16_t port) const;

private:
    void configureSecure(UA_ServerConfig& config, std::uint16_t port) const;
    void addPolicies(UA_ServerConfig& config) const;
    void addEndpoints(UA_ServerConfig& config) const;
    void trustClients(UA_ServerConfig& config) const;
    void controlAccess(UA_ServerConfig& config) const;

    SecurityModes modes;
    std::set<SecurityPolicy> policies;
    std::vector<UserLogin> users;
    bool allowAnonymous;
    std::optional<CertificatePair> pair;
    std::optional<std::vector<std::string>> trusted; // nullopt: every client certificate
};

} // namespace sim
