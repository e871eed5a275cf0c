/*
 * Turns an opc.tcp URL into one URL per loopback address of its host, so that a connect cannot
 * leave this machine. The URL is split into host, port and path, the host is resolved, and
 * addresses outside loopback are dropped. What remains is written numerically and joined with the
 * same port and path, so connecting needs no second lookup that might answer differently. Failures
 * are logged here and give an empty list.
 */
#include "opcua/LoopbackAddresses.h"

#include "util/Log.h"

#include <algorithm>
#include <arpa/inet.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>

namespace opcua {
namespace {

constexpr std::string_view Scheme = "opc.tcp://";

// The host is without brackets, as the resolver wants it; the path keeps its leading slash or is
// empty.
struct UrlParts {
    std::string host;
    std::string port;
    std::string path;
};

std::optional<UrlParts> split(const std::string& url) {
    if (url.rfind(Scheme, 0) != 0) {
        return std::nullopt;
    }
    const std::string rest = url.substr(Scheme.size());
    const std::size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    UrlParts parts;
    parts.path = slash == std::string::npos ? "" : rest.substr(slash);
    std::size_t colon = std::string::npos;
    // An IPv6 address has colons of its own, so the port's colon counts only right after the
    // bracket: [::1]:4841 gives host ::1 and port 4841.
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) {
            return std::nullopt;
        }
        parts.host = authority.substr(1, close - 1);
        colon = authority.size() > close + 1 && authority[close + 1] == ':' ? close + 1
                                                                            : std::string::npos;
    } else {
        colon = authority.rfind(':');
        parts.host = authority.substr(0, colon);
    }
    // 4840 is the port registered for OPC UA. A colon with nothing after it gives an empty port,
    // which is refused below.
    parts.port = colon == std::string::npos ? "4840" : authority.substr(colon + 1);
    if (parts.host.empty() || parts.port.empty()) {
        return std::nullopt;
    }
    return parts;
}

bool isLoopback(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            return v6->sin6_addr.s6_addr[12] == 127;
        }
        return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
    }
    return false;
}

std::string numeric(const sockaddr* address, socklen_t length) {
    char host[NI_MAXHOST] = {};
    if (getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
        return {};
    }
    // A URL needs the brackets back around IPv6, or the address would run into the port.
    return address->sa_family == AF_INET6 ? "[" + std::string(host) + "]" : std::string(host);
}

} // namespace

std::vector<std::string> LoopbackAddresses::of(const std::string& url) {
    const std::optional<UrlParts> parts = split(url);
    if (!parts) {
        util::log::error(url, " is no opc.tcp URL");
        return {};
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type, or the resolver may list each address once per type. AI_NUMERICSERV makes a
    // port that is no number fail instead of being looked up.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(parts->host.c_str(), parts->port.c_str(), &hints, &found);
    // Frees the list on each return; a null pointer, as after a failed lookup, is not passed to
    // freeaddrinfo.
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
    if (status != 0) {
        util::log::error("Cannot resolve ", parts->host, ": ", gai_strerror(status));
        return {};
    }
    std::vector<std::string> urls;
    for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
        if (!isLoopback(at->ai_addr)) {
            continue;
        }
        const std::string host = numeric(at->ai_addr, at->ai_addrlen);
        const std::string numericUrl = std::string(Scheme) + host + ":" + parts->port + parts->path;
        // Skips an address that could not be written out and one already listed; the linear search
        // keeps the resolver's order.
        if (!host.empty() && std::find(urls.begin(), urls.end(), numericUrl) == urls.end()) {
            urls.push_back(numericUrl);
        }
    }
    if (urls.empty()) {
        util::log::error(parts->host, " resolves to no loopback address: the measurement service "
                                      "runs on this machine");
    }
    return urls;
}

} // namespace opcua
