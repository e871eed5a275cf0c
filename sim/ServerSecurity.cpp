/*
 * Turns the simulator's options into a server configuration, either with None alone or with secure
 * policies, a key pair, client certificates and logins. check rejects options that do not fit
 * together, and the rest relies on it having passed. The constructor reads the trust folder and
 * obtains the key pair, so that configure only hands prepared data to the library. For secure
 * modes the policies are added before the endpoints that name them, and access control is set up
 * last. A library call that does not return good ends in an exception.
 */
#include "sim/ServerSecurity.h"

#include "sim/DeviceSimulator.h"
#include "ua/OpcUaUtil.h"

#include <open62541/plugin/accesscontrol_default.h>
#include <open62541/plugin/pki_default.h>
#include <open62541/server_config_default.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace sim {

namespace {

using AddPolicy = UA_StatusCode (*)(UA_ServerConfig*, const UA_ByteString*, const UA_ByteString*);

// In the order of SecurityPolicy.
constexpr std::array<AddPolicy, securityPolicyNames.size()> addPolicy = {
    &UA_ServerConfig_addSecurityPolicyBasic256Sha256,
    &UA_ServerConfig_addSecurityPolicyAes128Sha256RsaOaep,
    &UA_ServerConfig_addSecurityPolicyAes256Sha256RsaPss,
};

// The enumerator's value is the index: Aes256Sha256RsaPss is 2, the third entry. A new policy must
// therefore take the same position in the enum, in securityPolicyNames and in addPolicy.
const SecurityPolicyName& nameOf(SecurityPolicy policy) {
    return securityPolicyNames[static_cast<std::size_t>(policy)];
}

// Joins the step and the name of the status, as in "cannot configure the server: BadOutOfMemory".
// Anything but good throws, so a status of uncertain severity does too.
void require(UA_StatusCode status, const std::string& what) {
    if (status != UA_STATUSCODE_GOOD) {
        throw std::runtime_error(what + ": " + UA_StatusCode_name(status));
    }
}

// Anonymous and user names only, as on the device: the certificate token is not offered.
UA_StatusCode offerTokens(UA_ServerConfig& config, bool anonymous,
                          const std::vector<UA_UsernamePasswordLogin>& logins,
                          const UA_ByteString* tokenPolicyUri) {
    UA_StatusCode status =
        UA_AccessControl_default(&config, anonymous, tokenPolicyUri, logins.size(), logins.data());
    if (status != UA_STATUSCODE_GOOD) {
        return status;
    }
    UA_AccessControl& access = config.accessControl;
    // Gathers the wanted policies at the front, and the resize then frees those behind them. From
    // anonymous, certificate, user name, the step at i = 2 swaps positions 1 and 2, which leaves
    // the certificate last and kept at 2. Swapping rather than overwriting keeps each policy in
    // the array exactly once, so that nothing is leaked or freed twice.
    size_t kept = 0;
    for (size_t i = 0; i < access.userTokenPoliciesSize; ++i) {
        const UA_UserTokenType type = access.userTokenPolicies[i].tokenType;
        if (type == UA_USERTOKENTYPE_ANONYMOUS || type == UA_USERTOKENTYPE_USERNAME) {
            std::swap(access.userTokenPolicies[kept++], access.userTokenPolicies[i]);
        }
    }
    return UA_Array_resize(reinterpret_cast<void**>(&access.userTokenPolicies),
                           &access.userTokenPoliciesSize, kept,
                           &UA_TYPES[UA_TYPES_USERTOKENPOLICY]);
}

UA_StatusCode acceptCertificate(const UA_CertificateVerification*, const UA_ByteString*) {
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode acceptUri(const UA_CertificateVerification*, const UA_ByteString*, const UA_String*) {
    return UA_STATUSCODE_GOOD;
}

// The accepting functions above keep no context, so there is nothing to release.
void holdNothing(UA_CertificateVerification*) {}

// The library's own accept-all would warn of each client certificate it lets in.
void acceptEveryClient(UA_CertificateVerification& verification) {
    // The previous plugin must release what it holds through its own clear, before that pointer is
    // replaced below.
    if (verification.clear != nullptr) {
        verification.clear(&verification);
    }
    verification.verifyCertificate = &acceptCertificate;
    verification.verifyApplicationURI = &acceptUri;
    verification.clear = &holdNothing;
}

std::vector<std::string> readTrustFolder(const std::string& folder) {
    std::vector<std::string> certificates;
    try {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            // Each regular file is taken for a certificate, whatever its extension; subfolders are
            // not searched.
            if (entry.is_regular_file()) {
                certificates.push_back(CertificatePair::readDerOrPem(entry.path().string()));
            }
        }
    } catch (const std::filesystem::filesystem_error& error) {
        throw std::runtime_error("cannot read the trust folder " + folder + ": " +
                                 error.code().message());
    }
    return certificates;
}

} // namespace

void ServerSecurity::check(const SimulatorOptions& options) {
    if (options.security == SecurityModes::None) {
        // Pairs each option that makes sense only on a secure endpoint with whether it was given;
        // the first one found is named in the error. A policy list equal to the default counts as
        // not given.
        const std::array<std::pair<bool, const char*>, 6> secureOnly = {{
            {options.policies != SimulatorOptions().policies, "--policy"},
            {!options.certificateFile.empty(), "--certificate"},
            {!options.privateKeyFile.empty(), "--private-key"},
            {!options.users.empty(), "--user"},
            {!options.allowAnonymous, "--no-anonymous"},
            {!options.trustFolder.empty(), "--trust-folder"},
        }};
        for (const auto& [given, option] : secureOnly) {
            if (given) {
                throw std::invalid_argument(std::string(option) +
                                            " needs --security sign, sign-encrypt or both");
            }
        }
    }
    // controlAccess takes the first policy without looking whether there is one, so an empty list
    // must be refused here.
    if (options.policies.empty()) {
        throw std::invalid_argument("the secure endpoints need a --policy");
    }
    // True when exactly one of the two is given. The constructor looks only at certificateFile to
    // choose between a generated pair and one from files, and so relies on this.
    if (options.certificateFile.empty() != options.privateKeyFile.empty()) {
        throw std::invalid_argument("--certificate and --private-key go together");
    }
    // Without anonymous access and without a user, no client could open a session.
    if (!options.allowAnonymous && options.users.empty()) {
        throw std::invalid_argument("--no-anonymous needs a --user");
    }
}

ServerSecurity::ServerSecurity(const SimulatorOptions& options)
    : modes(options.security), policies(options.policies), users(options.users),
      allowAnonymous(options.allowAnonymous) {
    // Without secure endpoints there is no pair; only configureSecure and its steps use it, and
    // configure does not go there in this mode.
    if (modes == SecurityModes::None) {
        return;
    }
    // First, so that a folder it cannot read leaves no pair made in vain.
    if (!options.trustFolder.empty()) {
        trusted = readTrustFolder(options.trustFolder);
    }
    pair = options.certificateFile.empty()
               ? CertificatePair::generate()
               : CertificatePair::persistent(options.certificateFile, options.privateKeyFile);
}

void ServerSecurity::configure(UA_ServerConfig& config, std::uint16_t port) const {
    if (modes != SecurityModes::None) {
        configureSecure(config, port);
        return;
    }
    require(UA_ServerConfig_setMinimal(&config, port, nullptr), "cannot configure the server");
    // Replaces the access control that the minimal configuration set up. Anonymous is allowed and
    // no logins are passed, as check refuses users in this mode.
    require(offerTokens(config, true, {}, nullptr), "cannot configure access control");
}

void ServerSecurity::configureSecure(UA_ServerConfig& config, std::uint16_t port) const {
    require(UA_ServerConfig_setBasics_withPort(&config, port), "cannot configure the server");
    addPolicies(config);
    addEndpoints(config);
    trustClients(config);
    // A client may compare this URI with the one in the server's certificate. The string the
    // library put there belongs to the config, so it is freed before the new one is stored.
    UA_String& uri = config.applicationDescription.applicationUri;
    UA_String_clear(&uri);
    uri = UA_String_fromChars(CertificatePair::ApplicationUri);
    controlAccess(config);
}

// None stays for the discovery a client does before it opens a secure channel.
void ServerSecurity::addPolicies(UA_ServerConfig& config) const {
    const UA_ByteString certificate = pair->certificate();
    const UA_ByteString key = pair->privateKey();
    require(UA_ServerConfig_addSecurityPolicyNone(&config, &certificate),
            "cannot add the policy None");
    for (const SecurityPolicy policy : policies) {
        require(addPolicy[static_cast<std::size_t>(policy)](&config, &certificate, &key),
                "cannot add the policy " + std::string(nameOf(policy).name));
    }
    // With Both, None is an endpoint in its own right and must carry sessions; with Sign or
    // SignAndEncrypt a channel without security may only be used for discovery.
    config.securityPolicyNoneDiscoveryOnly = modes != SecurityModes::Both;
}

void ServerSecurity::addEndpoints(UA_ServerConfig& config) const {
    if (modes == SecurityModes::Both) {
        require(UA_ServerConfig_addEndpoint(&config, UA_SECURITY_POLICY_NONE_URI,
                                            UA_MESSAGESECURITYMODE_NONE),
                "cannot add the None endpoint");
    }
    // Both falls to SignAndEncrypt here, its None endpoint being added above. With two policies it
    // thus gives three endpoints: None, and one encrypted endpoint for each policy.
    const UA_MessageSecurityMode mode = modes == SecurityModes::Sign
                                            ? UA_MESSAGESECURITYMODE_SIGN
                                            : UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
    for (const SecurityPolicy policy : policies) {
        require(
            UA_ServerConfig_addEndpoint(&config, ua::OpcUaUtil::borrow(nameOf(policy).uri), mode),
            "cannot add the endpoint of " + std::string(nameOf(policy).name));
    }
}

void ServerSecurity::trustClients(UA_ServerConfig& config) const {
    // No list at all means that no trust folder was given, and then any client certificate is
    // accepted.
    if (!trusted) {
        acceptEveryClient(config.secureChannelPKI);
        return;
    }
    std::vector<UA_ByteString> list;
    std::ranges::transform(*trusted, std::back_inserter(list),
                           [](const std::string& bytes) { return ua::OpcUaUtil::borrow(bytes); });
    // The null arguments stand for no issuer certificates and no revocation lists, so the folder's
    // files are the only ones handed over.
    require(UA_CertificateVerification_Trustlist(&config.secureChannelPKI, list.data(), list.size(),
                                                 nullptr, 0, nullptr, 0),
            "cannot use the trusted client certificates");
}

// One set of token policies for every endpoint: the server fills in each endpoint's policy.
void ServerSecurity::controlAccess(UA_ServerConfig& config) const {
    std::vector<UA_UsernamePasswordLogin> logins;
    for (const UserLogin& user : users) {
        logins.push_back({ua::OpcUaUtil::borrow(user.name), ua::OpcUaUtil::borrow(user.password)});
    }
    // The library wants one policy URI for the tokens, so the first configured policy is named.
    const UA_ByteString tokenPolicy = ua::OpcUaUtil::borrow(nameOf(*policies.begin()).uri);
    require(offerTokens(config, allowAnonymous, logins, &tokenPolicy),
            "cannot configure access control");
}

} // namespace sim
