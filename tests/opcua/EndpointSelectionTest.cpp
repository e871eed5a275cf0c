/*
 * Checks how an endpoint and a user token are chosen from the list a device offers, under given
 * security settings. A table describes the offers, the settings and the expected result. One
 * parameterized test turns each row into the library's own structures, passes them to
 * EndpointSelection::choose and compares either the chosen pair of indices or the exact refusal
 * text. Rows start as a success or a refusal and are then wrapped by helpers that each change one
 * setting, so a row shows only what differs from the defaults. No device or connection takes part.
 */
#include "opcua/EndpointSelection.h"
#include "opcua/CertificateBytes.h"
#include "opcua/ClientSecurity.h"
#include "ua/Array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

using opcua::EndpointSelection;
using Mode = opcua::ClientSecurity::Mode;

namespace {

// Rows name a policy by the part after the '#'. The expected refusals use the same short names, so
// they also require that the prefix is left out of the message.
const std::string PolicyPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";
const std::string BinaryTransport =
    "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";
// The row using this offers None at index 0, which automatic mode would otherwise take, and
// expects index 1: the transport is ruled out before security is weighed.
const std::string HttpsTransport = "http://opcfoundation.org/UA-Profile/Transport/https-uabinary";

constexpr UA_MessageSecurityMode NoSecurity = UA_MESSAGESECURITYMODE_NONE;
constexpr UA_MessageSecurityMode Sign = UA_MESSAGESECURITYMODE_SIGN;
constexpr UA_MessageSecurityMode Encrypt = UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;

// An empty policy and "None" are different offers: the first leaves the token's policy URI null,
// the second names the None policy explicitly.
struct Token {
    UA_UserTokenType type;
    // After the policy prefix; empty for none given.
    std::string policy;
};

const Token Anonymous{UA_USERTOKENTYPE_ANONYMOUS, ""};
// With no policy of its own, the token falls under the endpoint's policy: the rows accept it on a
// Sign endpoint with Basic256Sha256 and refuse it on a None endpoint.
const Token Password{UA_USERTOKENTYPE_USERNAME, ""};
const Token PasswordInClear{UA_USERTOKENTYPE_USERNAME, "None"};
// Its own policy protects the password even where the channel does not, so a None endpoint may
// carry it, but only if that endpoint also supplies a certificate to encrypt with.
const Token PasswordEncrypted{UA_USERTOKENTYPE_USERNAME, "Basic256Sha256"};
const Token X509{UA_USERTOKENTYPE_CERTIFICATE, ""};

// Rows fill this by position and rely on the defaults at the end, so the order of the fields
// matters: a row that sets the transport must spell out the tokens and the certificate first.
struct Offer {
    UA_MessageSecurityMode mode;
    // After the policy prefix.
    std::string policy;
    std::vector<Token> tokens = {Anonymous};
    std::string certificate = "device-a";
    std::string transport = BinaryTransport;
};

// UA_String_fromChars allocates a copy, so whatever structure receives the result has to release
// it. Empty text becomes the null string, which is how a row says that a field was not sent.
UA_String stringOf(const std::string& text) {
    return text.empty() ? UA_STRING_NULL : UA_String_fromChars(text.c_str());
}

// The endpoints as GetEndpoints decodes them, owned by the library's allocator.
ua::Array<UA_EndpointDescription> endpointsOf(const std::vector<Offer>& offers) {
    // The new elements are zeroed, so fields not set below stay validly empty and can be cleared
    // with the rest. With no offers the loop is skipped and the array has size 0.
    auto* endpoints = static_cast<UA_EndpointDescription*>(
        UA_Array_new(offers.size(), &UA_TYPES[UA_TYPES_ENDPOINTDESCRIPTION]));
    for (std::size_t i = 0; i < offers.size(); ++i) {
        const Offer& offer = offers[i];
        UA_EndpointDescription& endpoint = endpoints[i];
        endpoint.endpointUrl = UA_String_fromChars("opc.tcp://localhost:4840");
        endpoint.securityMode = offer.mode;
        endpoint.securityPolicyUri = stringOf(PolicyPrefix + offer.policy);
        endpoint.transportProfileUri = stringOf(offer.transport);
        endpoint.serverCertificate = stringOf(offer.certificate);
        endpoint.userIdentityTokens = static_cast<UA_UserTokenPolicy*>(
            UA_Array_new(offer.tokens.size(), &UA_TYPES[UA_TYPES_USERTOKENPOLICY]));
        // The library walks and frees the tokens by this count, so it has to match the allocation
        // above.
        endpoint.userIdentityTokensSize = offer.tokens.size();
        for (std::size_t t = 0; t < offer.tokens.size(); ++t) {
            UA_UserTokenPolicy& token = endpoint.userIdentityTokens[t];
            token.policyId = UA_String_fromChars(("token-" + std::to_string(t)).c_str());
            token.tokenType = offer.tokens[t].type;
            // Without this check an empty policy would become the bare prefix, a non-empty URI
            // naming no policy, and the rows for a token without a policy would test something
            // else.
            if (!offer.tokens[t].policy.empty()) {
                token.securityPolicyUri = stringOf(PolicyPrefix + offer.tokens[t].policy);
            }
        }
    }
    return {endpoints, offers.size()};
}

// The expected text takes its digest from the library's own function, so the refusal row checks
// which thumbprint stands where, not how it is computed.
std::string thumbprintOf(const std::string& certificate) {
    return opcua::CertificateBytes::thumbprint(certificate);
}

// A set choice means success is expected and the reason is ignored; an empty one means the reason
// must match word for word.
struct Case {
    std::string name;
    Mode mode = Mode::Auto;
    std::optional<std::string> pinned;
    bool user = false;
    std::vector<Offer> offers;
    // The endpoint and token chosen, or else why none.
    std::optional<EndpointSelection::Choice> choice;
    std::string reason;
};

// GoogleTest finds this through the namespace of Case; without it a failing row would be shown as
// raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class EndpointSelectionTest : public testing::TestWithParam<Case> {};

TEST_P(EndpointSelectionTest, ChoosesTheEndpointAndTokenTheSettingsAllow) {
    const Case& c = GetParam();
    const ua::Array<UA_EndpointDescription> endpoints = endpointsOf(c.offers);
    opcua::ClientSecurity security;
    security.mode = c.mode;
    security.pinnedCertificate = c.pinned;
    if (c.user) {
        security.user = "meter";
        security.password = "password";
    }
    const EndpointSelection::Outcome outcome =
        EndpointSelection::choose(endpoints.items(), security);
    if (c.choice) {
        // The streamed text is evaluated only when the assertion fails, that is when the outcome
        // holds the refusal, so std::get does not throw on the successful path.
        const auto* choice = std::get_if<EndpointSelection::Choice>(&outcome);
        ASSERT_NE(choice, nullptr) << std::get<std::string>(outcome);
        EXPECT_EQ(choice->endpoint, c.choice->endpoint);
        EXPECT_EQ(choice->token, c.choice->token);
    } else {
        const auto* reason = std::get_if<std::string>(&outcome);
        ASSERT_NE(reason, nullptr)
            << "chose endpoint " << std::get<EndpointSelection::Choice>(outcome).endpoint;
        EXPECT_EQ(*reason, c.reason);
    }
}

// Both numbers count from 0 in the order the row lists things: 1, 0 is the second offer and its
// first token.
Case chosen(std::string name, std::vector<Offer> offers, std::size_t endpoint, std::size_t token) {
    Case c;
    c.name = std::move(name);
    c.offers = std::move(offers);
    c.choice = EndpointSelection::Choice{endpoint, token};
    return c;
}

Case refused(std::string name, std::vector<Offer> offers, std::string reason) {
    Case c;
    c.name = std::move(name);
    c.offers = std::move(offers);
    c.reason = std::move(reason);
    return c;
}

// Takes and returns the case by value so that wrappers nest, as in withMode(withUser(chosen(...)),
// Mode::Sign). Unwrapped rows keep Mode::Auto, no pin and no user.
Case withMode(Case c, Mode mode) {
    c.mode = mode;
    return c;
}

Case pinning(Case c, std::string certificate) {
    c.pinned = std::move(certificate);
    return c;
}

Case withUser(Case c) {
    c.user = true;
    return c;
}

const std::string AnyMode = "None, Sign or SignAndEncrypt";
// Pinning under automatic mode removes None from the acceptable modes, and the refusal says why.
const std::string WhenPinned = "Sign or SignAndEncrypt (a device certificate is pinned)";

// The offers appear in the device's order as mode and policy, for example "None None, Sign
// Aes256_Sha256_RsaPss", or as "none" when the list is empty.
std::string noEndpoint(const std::string& asked, const std::string& offered) {
    return "the device offers no endpoint with security " + asked + " (it offers " + offered + ")";
}

std::string noAnonymous(const std::string& asked) {
    return "the device refuses anonymous sessions on every endpoint with security " + asked +
           "; set PRE_UPDATE_USER and PRE_UPDATE_PASSWORD_FILE";
}

// Winners are placed so that taking the first match would fail. In the row for the strongest
// encrypting endpoint, indices 1, 3 and 4 encrypt and 3 has the strongest policy; index 0 has the
// same policy but only signs. Mode outranks policy: under Sign, encrypting with
// Aes128_Sha256_RsaOaep at index 2 beats signing with Aes256_Sha256_RsaPss at index 1. A pin
// narrows the candidates before tokens are looked at, so an anonymous token on an endpoint with
// another certificate does not help.
std::vector<Case> cases() {
    return {
        chosen("AutoTakesNoneWhenOffered", {{Encrypt, "Basic256Sha256"}, {NoSecurity, "None"}}, 1,
               0),
        chosen("AutoWithoutNoneTakesTheStrongestEncryptingEndpoint",
               {{Sign, "Aes256_Sha256_RsaPss"},
                {Encrypt, "Basic256Sha256"},
                {Sign, "Aes128_Sha256_RsaOaep"},
                {Encrypt, "Aes256_Sha256_RsaPss"},
                {Encrypt, "Aes128_Sha256_RsaOaep"},
                {Sign, "Basic256Sha256"}},
               3, 0),
        refused("DeprecatedPoliciesAreNeverTaken",
                {{Encrypt, "Basic256"}, {Sign, "Basic256"}, {Encrypt, "Basic128Rsa15"}},
                noEndpoint(AnyMode,
                           "SignAndEncrypt Basic256, Sign Basic256, SignAndEncrypt Basic128Rsa15")),
        refused("NothingOffered", {}, noEndpoint(AnyMode, "none")),
        withMode(chosen("SignTakesSignAndEncryptBeforeSign",
                        {{NoSecurity, "None"},
                         {Sign, "Aes256_Sha256_RsaPss"},
                         {Encrypt, "Aes128_Sha256_RsaOaep"}},
                        2, 0),
                 Mode::Sign),
        withMode(chosen("SignTakesSignWhenNothingEncrypts",
                        {{NoSecurity, "None"}, {Sign, "Basic256Sha256"}}, 1, 0),
                 Mode::Sign),
        withMode(refused("SignEncryptRefusesSignAlone",
                         {{NoSecurity, "None"}, {Sign, "Aes256_Sha256_RsaPss"}},
                         noEndpoint("SignAndEncrypt", "None None, Sign Aes256_Sha256_RsaPss")),
                 Mode::SignAndEncrypt),
        withMode(
            refused("NoneRefusesSecureEndpoints",
                    {{Encrypt, "Basic256Sha256"}, {Sign, "Aes256_Sha256_RsaPss"}},
                    noEndpoint("None", "SignAndEncrypt Basic256Sha256, Sign Aes256_Sha256_RsaPss")),
            Mode::None),
        pinning(
            chosen("PinnedNeverTakesNone", {{NoSecurity, "None"}, {Sign, "Basic256Sha256"}}, 1, 0),
            "device-a"),
        pinning(refused("PinnedWithOnlyNoneOffered", {{NoSecurity, "None"}},
                        noEndpoint(WhenPinned, "None None")),
                "device-a"),
        pinning(chosen("PinnedTakesTheEndpointHoldingIt",
                       {{Encrypt, "Aes256_Sha256_RsaPss"},
                        {Encrypt, "Basic256Sha256", {Anonymous}, "device-b"}},
                       1, 0),
                "device-b"),
        pinning(refused("PinnedHeldByNoEndpoint",
                        {{Encrypt, "Aes256_Sha256_RsaPss"},
                         {Sign, "Aes256_Sha256_RsaPss", {Anonymous}, "device-b"}},
                        "the device's certificate is not the pinned one (the device's SHA-1 "
                        "thumbprint " +
                            thumbprintOf("device-a") + ", the pinned one's " +
                            thumbprintOf("device-c") + ")"),
                "device-c"),
        pinning(refused("PinnedAnonymousOnlyWhereTheCertificateDiffers",
                        {{Encrypt, "Aes256_Sha256_RsaPss"},
                         {Encrypt, "Basic256Sha256", {Password}, "device-b"}},
                        noAnonymous(WhenPinned)),
                "device-b"),
        withUser(chosen("UserSkipsNoneWhereThePasswordWouldGoInClear",
                        {{NoSecurity, "None", {Anonymous, Password, PasswordInClear}},
                         {Encrypt, "Basic256Sha256", {Anonymous, Password}}},
                        1, 1)),
        withUser(chosen("UserTakesNoneWhenTheTokenIsEncryptedWithTheDevicesKey",
                        {{Encrypt, "Aes256_Sha256_RsaPss", {Password}},
                         {NoSecurity, "None", {Anonymous, PasswordEncrypted}}},
                        1, 1)),
        withUser(chosen("UserTokenEncryptedOnlyWithTheDevicesCertificate",
                        {{NoSecurity, "None", {PasswordEncrypted}, ""},
                         {Encrypt, "Basic256Sha256", {Password}}},
                        1, 0)),
        withMode(withUser(chosen("UserOnSignTakesTheTokenThatEncrypts",
                                 {{Sign, "Basic256Sha256", {PasswordInClear, PasswordEncrypted}}},
                                 0, 1)),
                 Mode::Sign),
        withMode(withUser(chosen("UserOnSignTokenWithoutPolicyIsEncryptedWithTheEndpoints",
                                 {{Sign, "Basic256Sha256", {PasswordInClear, Password}}}, 0, 1)),
                 Mode::Sign),
        withUser(refused("UserTakenNowhere",
                         {{NoSecurity, "None", {Anonymous, Password}},
                          {Sign, "Basic256Sha256", {Anonymous, PasswordInClear}}},
                         "no endpoint with security " + AnyMode +
                             " takes a user name over an encrypted channel or encrypted with "
                             "the device's key")),
        refused("AnonymousRefusedEverywhere",
                {{NoSecurity, "None", {Password}},
                 {Encrypt, "Basic256Sha256", {PasswordEncrypted, X509}}},
                noAnonymous(AnyMode)),
        chosen("WithoutUserTheAnonymousToken",
               {{Encrypt, "Basic256Sha256", {Password, X509, Anonymous}}}, 0, 2),
        chosen("OtherTransportsAreSkipped",
               {{NoSecurity, "None", {Anonymous}, "device-a", HttpsTransport},
                {Encrypt, "Basic256Sha256"}},
               1, 0),
        chosen("NoTransportNamedIsBinary", {{NoSecurity, "None", {Anonymous}, "device-a", ""}}, 0,
               0),
    };
}

// The row's name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Offers, EndpointSelectionTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
