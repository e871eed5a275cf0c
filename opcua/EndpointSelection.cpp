/*
 * Picks the endpoint and the user token policy for a session from what a device offers, or says in
 * a sentence why none fits. Each endpoint first gets a preference number or is dropped, by
 * transport, security mode and policy. The rest are walked from the lowest number up, and the
 * first that holds the pinned certificate and takes the wanted login is the choice. The answer is
 * a pair of indexes into the caller's list, which must stay unchanged while they are used. The
 * failure texts follow the same stages: security, certificate, login.
 */
#include "opcua/EndpointSelection.h"

#include "opcua/CertificateBytes.h"
#include "ua/OpcUaUtil.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace opcua {
namespace {

using Mode = ClientSecurity::Mode;

constexpr std::string_view PolicyPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";
// Strongest first; the deprecated Basic128Rsa15 and Basic256 are never taken.
constexpr std::array<std::string_view, 3> SecurePolicies{
    "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss",
    "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256",
    "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep"};
constexpr std::string_view BinaryTransport =
    "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";

// The rank of an endpoint's policy among the secure ones; nothing for any other.
std::optional<std::size_t> secureRank(const UA_String& policy) {
    const auto found = std::find(SecurePolicies.begin(), SecurePolicies.end(),
                                 ua::OpcUaUtil::toStringView(policy));
    if (found == SecurePolicies.end()) {
        return std::nullopt;
    }
    // The position in SecurePolicies is the rank, so reordering that array changes which endpoint
    // is preferred.
    return static_cast<std::size_t>(found - SecurePolicies.begin());
}

// Lower comes first; nothing for an endpoint the security rules out.
std::optional<std::size_t> preference(const UA_EndpointDescription& endpoint,
                                      const ClientSecurity& security) {
    // An endpoint that names no transport is let through; one that names another than the binary
    // one is dropped.
    if (endpoint.transportProfileUri.length != 0 &&
        ua::OpcUaUtil::toStringView(endpoint.transportProfileUri) != BinaryTransport) {
        return std::nullopt;
    }
    // A pinned certificate can only be proven over a secure channel, so it rules out None even in
    // Auto.
    const bool noneAllowed =
        !security.pinnedCertificate && (security.mode == Mode::Auto || security.mode == Mode::None);
    if (EndpointSelection::isNone(endpoint)) {
        return noneAllowed ? std::optional<std::size_t>(0) : std::nullopt;
    }
    const std::optional<std::size_t> rank = secureRank(endpoint.securityPolicyUri);
    // Unknown and deprecated policies have no rank and end here, as does a mode and policy pair
    // that is only half None.
    if (!rank || security.mode == Mode::None) {
        return std::nullopt;
    }
    if (endpoint.securityMode == UA_MESSAGESECURITYMODE_SIGNANDENCRYPT) {
        // None has 0, SignAndEncrypt takes 1 to 3 and Sign 4 to 6, so the ranges never overlap.
        // Basic256Sha256 has rank 1 and gets 2 when encrypted, 5 when only signed; even the last
        // encrypted policy beats the first signed one.
        return 1 + *rank;
    }
    if (endpoint.securityMode == UA_MESSAGESECURITYMODE_SIGN &&
        security.mode != Mode::SignAndEncrypt) {
        return 1 + SecurePolicies.size() + *rank;
    }
    return std::nullopt;
}

// True without a pin. Otherwise the device's own certificate, cut from any issuers sent after it,
// must match the pinned DER byte for byte.
bool holdsPinned(const UA_EndpointDescription& endpoint, const ClientSecurity& security) {
    return !security.pinnedCertificate ||
           CertificateBytes::leaf(ua::OpcUaUtil::toStringView(endpoint.serverCertificate)) ==
               std::string_view(*security.pinnedCertificate);
}

// A password never crosses unencrypted: the channel encrypts it, or the token's policy (the
// endpoint's own when the token names none, as the library then takes it) encrypts it with the
// device's key.
bool takesToken(const UA_EndpointDescription& endpoint, const UA_UserTokenPolicy& token,
                const ClientSecurity& security) {
    if (!security.user) {
        return token.tokenType == UA_USERTOKENTYPE_ANONYMOUS;
    }
    if (token.tokenType != UA_USERTOKENTYPE_USERNAME) {
        return false;
    }
    const UA_String& policy =
        token.securityPolicyUri.length > 0 ? token.securityPolicyUri : endpoint.securityPolicyUri;
    if (ua::OpcUaUtil::toStringView(policy) == EndpointSelection::NonePolicy) {
        // Under the None policy the token carries the password as it is, so the channel has to
        // encrypt it; Sign alone would leave it readable.
        return endpoint.securityMode == UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
    }
    // Encrypting the password needs the device's public key, hence a certificate in the endpoint,
    // whatever the channel's mode.
    return secureRank(policy).has_value() && endpoint.serverCertificate.length > 0;
}

// The first fitting token in the device's order, as an index into this endpoint's
// userIdentityTokens.
std::optional<std::size_t> tokenOf(const UA_EndpointDescription& endpoint,
                                   const ClientSecurity& security) {
    for (std::size_t i = 0; i < endpoint.userIdentityTokensSize; ++i) {
        if (takesToken(endpoint, endpoint.userIdentityTokens[i], security)) {
            return i;
        }
    }
    return std::nullopt;
}

std::string offered(std::span<const UA_EndpointDescription> endpoints) {
    std::string list;
    for (const UA_EndpointDescription& endpoint : endpoints) {
        list += (list.empty() ? "" : ", ") + EndpointSelection::describe(endpoint);
    }
    return list.empty() ? "none" : list;
}

std::string asked(const ClientSecurity& security) {
    // Mirrors preference(): a pin takes None out of what Auto accepts, and the message must say
    // so.
    if (security.pinnedCertificate && security.mode == Mode::Auto) {
        return "Sign or SignAndEncrypt (a device certificate is pinned)";
    }
    switch (security.mode) {
    case Mode::None:
        return "None";
    case Mode::Sign:
        return "Sign or SignAndEncrypt";
    case Mode::SignAndEncrypt:
        return "SignAndEncrypt";
    case Mode::Auto:
        break;
    }
    return "None, Sign or SignAndEncrypt";
}

} // namespace

bool EndpointSelection::isNone(const UA_EndpointDescription& endpoint) {
    return endpoint.securityMode == UA_MESSAGESECURITYMODE_NONE &&
           ua::OpcUaUtil::toStringView(endpoint.securityPolicyUri) == NonePolicy;
}

std::string EndpointSelection::describe(const UA_EndpointDescription& endpoint) {
    static constexpr std::array<const char*, 4> Modes{"Invalid", "None", "Sign", "SignAndEncrypt"};
    // The mode comes from the device, so a number outside the table is shown as Invalid instead of
    // being used as an index.
    const auto mode = static_cast<std::size_t>(endpoint.securityMode);
    std::string_view policy = ua::OpcUaUtil::toStringView(endpoint.securityPolicyUri);
    // Only the standard prefix is cut; a policy with another URI is shown in full.
    if (policy.rfind(PolicyPrefix, 0) == 0) {
        policy.remove_prefix(PolicyPrefix.size());
    }
    return std::string(mode < Modes.size() ? Modes[mode] : "Invalid") + " " + std::string(policy);
}

EndpointSelection::Outcome
EndpointSelection::choose(std::span<const UA_EndpointDescription> endpoints,
                          const ClientSecurity& security) {
    // Pairs of preference and index into endpoints; the index survives the sorting and becomes the
    // answer.
    std::vector<std::pair<std::size_t, std::size_t>> ranked;
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        if (const std::optional<std::size_t> rank = preference(endpoints[i], security)) {
            ranked.emplace_back(*rank, i);
        }
    }
    if (ranked.empty()) {
        return "the device offers no endpoint with security " + asked(security) + " (it offers " +
               offered(endpoints) + ")";
    }
    // Stable, so endpoints of equal preference keep the device's order. Preferences 5, 3, 2 at
    // indexes 0, 1, 2 are tried as 2, 1, 0.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    bool pinnedSeen = false;
    for (const auto& [rank, i] : ranked) {
        if (!holdsPinned(endpoints[i], security)) {
            continue;
        }
        pinnedSeen = true;
        // An endpoint without a fitting token does not end the walk: a None endpoint that refuses
        // anonymous sessions can still give way to a secure one.
        if (const std::optional<std::size_t> token = tokenOf(endpoints[i], security)) {
            return Choice{i, *token};
        }
    }
    // Without a pin the first pass sets pinnedSeen, so this branch implies a pinned certificate,
    // and ranked is not empty here. Both are dereferenced below.
    if (!pinnedSeen) {
        const UA_ByteString& held = endpoints[ranked.front().second].serverCertificate;
        return "the device's certificate is not the pinned one (the device's SHA-1 thumbprint " +
               CertificateBytes::thumbprint(ua::OpcUaUtil::toStringView(held)) +
               ", the pinned one's " + CertificateBytes::thumbprint(*security.pinnedCertificate) +
               ")";
    }
    // From here on some endpoint had the right security and certificate, so the login is what
    // failed.
    if (security.user) {
        return "no endpoint with security " + asked(security) +
               " takes a user name over an encrypted channel or encrypted with the device's key";
    }
    return "the device refuses anonymous sessions on every endpoint with security " +
           asked(security) + "; set PRE_UPDATE_USER and PRE_UPDATE_PASSWORD_FILE";
}

} // namespace opcua
