#pragma once

#include <string>
#include <vector>

namespace opcua {

// The device's service runs on the same machine: an opc.tcp URL's host stands for each loopback
// address it resolves to, in the resolver's order, and for nothing else.
class LoopbackAddresses {
public:
    // The URL once per address, the host written numerically; empty, after a line, when the host
    // gives no loopback address or the URL is no opc.tcp URL.
    static std::vector<std::string> of(const std::string& url);
};

} // namespace opcua
