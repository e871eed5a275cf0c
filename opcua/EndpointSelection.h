#pragma once

#include "opcua/ClientSecurity.h"

#include <open62541/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace opcua {

// Which of the endpoints a device offers the session takes, and with which user token policy:
// None where it may (Auto, None), then SignAndEncrypt before Sign, each by the policies the
// library has, strongest first. A pinned certificate rules out None and every endpoint with
// another certificate; a password goes only over an encrypted channel or encrypted with the
// device's key.
class EndpointSelection {
public:
    struct Choice {
        std::size_t endpoint = 0;
        std::size_t token = 0;
    };
    // Why none fits, for a line.
    using Outcome = std::variant<Choice, std::string>;

    static constexpr std::string_view NonePolicy =
        "http://opcfoundation.org/UA/SecurityPolicy#None";

    static Outcome choose(std::span<const UA_EndpointDescription> endpoints,
                          const ClientSecurity& security);

    static bool isNone(const UA_EndpointDescription& endpoint);
    // "SignAndEncrypt Basic256Sha256", for lines.
    static std::string describe(const UA_EndpointDescription& endpoint);
};

} // namespace opcua
