/*
 * Settles the family of a numeric address once, then derives the server URL and the socket address
 * from the text and that family. An empty text leaves the family at AF_UNSPEC, the mark of every
 * address.
 */
#include "sim/ListenAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <stdexcept>

namespace sim {

ListenAddress::ListenAddress(const std::string& text) : text(text) {
    if (text.empty()) {
        return;
    }
    // Large enough for either family. Only the family is kept from this parse; socketAddress
    // parses the text again.
    in6_addr parsed{};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) == 1) {
        family = AF_INET;
    } else if (::inet_pton(AF_INET6, text.c_str(), &parsed) == 1) {
        family = AF_INET6;
    } else {
        throw std::invalid_argument("--listen needs a numeric IPv4 or IPv6 address, not '" + text +
                                    "'");
    }
}

std::string ListenAddress::serverUrl(std::uint16_t port) const {
    // An IPv6 address has colons of its own, so brackets must part it from the port.
    const std::string host = family == AF_INET6 ? "[" + text + "]" : text;
    return "opc.tcp://" + host + ":" + std::to_string(port);
}

sockaddr_storage ListenAddress::socketAddress(std::uint16_t port, int wildcardFamily) const {
    // Zeroed, so that for every address the field left unset below is already the wildcard.
    sockaddr_storage storage{};
    const int chosen = everyAddress() ? wildcardFamily : family;
    if (chosen == AF_INET) {
        auto& address = reinterpret_cast<sockaddr_in&>(storage);
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        if (!everyAddress()) {
            ::inet_pton(AF_INET, text.c_str(), &address.sin_addr);
        }
    } else {
        auto& address = reinterpret_cast<sockaddr_in6&>(storage);
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        if (!everyAddress()) {
            ::inet_pton(AF_INET6, text.c_str(), &address.sin6_addr);
        }
    }
    return storage;
}

} // namespace sim
