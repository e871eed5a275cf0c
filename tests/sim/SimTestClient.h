#pragma once

#include "TestCertificate.h"

#include <open62541/client.h>

#include <cstdint>
#include <string>
#include <vector>

// A bare open62541 client for tests against the simulated device: silent, knows the
// device's types, raw results only.
class SimTestClient {
public:
    // How the client opens its channel and session.
    struct Security {
        UA_MessageSecurityMode mode = UA_MESSAGESECURITYMODE_NONE;
        std::string policyUri; // empty: any the endpoints offer
        // Sent for Sign and SignAndEncrypt (and to encrypt a password); nullptr: none.
        const TestCertificate* identity = nullptr;
        // The device's certificate the client trusts; nullptr: any.
        const std::string* deviceCertificate = nullptr;
        std::string user; // empty: anonymous
        std::string password;
    };

    // sessionTimeoutMs 0 asks for the library's default session timeout.
    explicit SimTestClient(std::uint32_t timeoutMs = 10000, std::uint32_t sessionTimeoutMs = 0);
    explicit SimTestClient(const Security& security, std::uint32_t timeoutMs = 10000);
    ~SimTestClient();
    SimTestClient(const SimTestClient&) = delete;
    SimTestClient& operator=(const SimTestClient&) = delete;

    UA_StatusCode connect(std::uint16_t port);
    UA_StatusCode connect(const std::string& url);
    UA_Client* raw() { return client; }
    // Of the channel the client holds.
    UA_MessageSecurityMode channelMode();
    std::string channelPolicy();

    // Objects --Organizes--> 2:Device; a null id and the status on failure.
    UA_NodeId device(UA_StatusCode* status = nullptr);
    // The Device's child with browse name text "Lookup" and its node class.
    UA_NodeId child(const UA_NodeId& parent, const std::string& name, UA_NodeClass* nodeClass);
    // Calls Lookup with the tag; the caller owns outputs and must free them (UA_Array_delete).
    UA_StatusCode lookup(UA_UInt32 tag, size_t* outputSize, UA_Variant** outputs);
    // One Read request of the Value of every node; the caller owns the response.
    UA_ReadResponse readValues(const std::vector<UA_NodeId>& nodes);

private:
    static UA_ClientConfig baseConfig(std::uint32_t timeoutMs);
    static void secure(UA_ClientConfig& config, const Security& security);
    void create(UA_ClientConfig& config);

    UA_Client* client;
};
