#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace sim {

// Where the device listens: one numeric IPv4 or IPv6 address, or every address.
class ListenAddress {
public:
    // Every address.
    ListenAddress() = default;
    // Empty text: every address. Throws std::invalid_argument for anything but a numeric
    // address (no host name, which may resolve to either family).
    explicit ListenAddress(const std::string& text);

    bool everyAddress() const { return family == AF_UNSPEC; }
    // AF_INET or AF_INET6; AF_UNSPEC for every address.
    int addressFamily() const { return family; }
    // As the server's configuration takes it: opc.tcp://127.0.0.1:4840, opc.tcp://[::1]:4840,
    // opc.tcp://:4840.
    std::string serverUrl(std::uint16_t port) const;
    // The socket address on port; the wildcard of family for every address.
    sockaddr_storage socketAddress(std::uint16_t port, int wildcardFamily) const;

private:
    std::string text;
    int family = AF_UNSPEC;
};

} // namespace sim
