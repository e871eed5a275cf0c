#pragma once

#include <open62541/client.h>

#include <cstdint>
#include <string>
#include <vector>

// A bare open62541 client for tests against the simulated device: silent, knows the
// device's types, raw results only.
class SimTestClient {
public:
    // sessionTimeoutMs 0 asks for the library's default session timeout.
    explicit SimTestClient(std::uint32_t timeoutMs = 10000, std::uint32_t sessionTimeoutMs = 0);
    ~SimTestClient();
    SimTestClient(const SimTestClient&) = delete;
    SimTestClient& operator=(const SimTestClient&) = delete;

    UA_StatusCode connect(std::uint16_t port);
    UA_Client* raw() { return client; }

    // Objects --Organizes--> 2:Device; a null id and the status on failure.
    UA_NodeId device(UA_StatusCode* status = nullptr);
    // The Device's child with browse name text "Lookup" and its node class.
    UA_NodeId child(const UA_NodeId& parent, const std::string& name, UA_NodeClass* nodeClass);
    // Calls Lookup with the tag; the caller owns outputs and must free them (UA_Array_delete).
    UA_StatusCode lookup(UA_UInt32 tag, size_t* outputSize, UA_Variant** outputs);
    // One Read request of the Value of every node; the caller owns the response.
    UA_ReadResponse readValues(const std::vector<UA_NodeId>& nodes);

private:
    UA_Client* client;
};
