/*
 * Starts simulated devices inside the test program and connects OPC UA clients to them, to check
 * which endpoints they offer, whom they let in and which address they listen on. A test builds the
 * options, starts the device, reads the port it got and gives a client its own settings; the
 * outcome shows in the status of the connect and often in one counter read back. The client
 * certificates and the device's key pair live in function-local statics, so the tests that use
 * them share the same files. Tests about making those files, or about a trust folder, use scratch
 * directories of their own. The last ones check request counts, frozen sessions and delayed
 * answers on secured channels.
 */
#include "SimTestClient.h"
#include "TestCertificate.h"

#include "sim/DeviceSimulator.h"
#include "sim/SecurityOptions.h"
#include "testkit/FileContent.h"
#include "testkit/ScratchDirectory.h"
#include "ua/Array.h"
#include "ua/OpcUaUtil.h"
#include "ua/Owned.h"

#include <gtest/gtest.h>

#include <open62541/client_highlevel.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using sim::SecurityModes;
using sim::SecurityPolicy;

// The policy URI of a channel without security, and the application URI that a device with
// security must report in its endpoints.
const std::string noneUri = "http://opcfoundation.org/UA/SecurityPolicy#None";
const std::string deviceUri = "urn:power-meter:device:sim";

// The enum's value is the index into the name table, so the table's order has to follow the
// enum's.
std::string uriOf(SecurityPolicy policy) {
    return std::string(sim::securityPolicyNames[static_cast<std::size_t>(policy)].uri);
}

// Each made once per test program, on first use: the keys take a while under the sanitizers.
const TestCertificate& clientCertificate() {
    static const TestCertificate made("urn:power-meter:test:client");
    return made;
}

// A second identity, different from clientCertificate(): the trust folder test needs a client that
// the folder does not list.
const TestCertificate& strangerCertificate() {
    static const TestCertificate made("urn:power-meter:test:stranger");
    return made;
}

// The device's pair, made by the first simulator that starts with these files.
struct DeviceFiles {
    fs::path certificate;
    fs::path privateKey;
};

const DeviceFiles& deviceFiles() {
    // The directory is made before the paths that point into it and lives until the program ends,
    // so a later simulator finds the pair an earlier one wrote.
    static const testkit::ScratchDirectory scratch("device-security-test");
    static const DeviceFiles files{scratch.path() / "device.der", scratch.path() / "device.key"};
    return files;
}

// Options for a device on a port of the system's choice, with the shared key pair when security is
// asked for. Tests change single fields of the result before they start a device with it.
sim::SimulatorOptions secured(SecurityModes modes, std::set<SecurityPolicy> policies = {}) {
    sim::SimulatorOptions options;
    options.port = 0;
    options.security = modes;
    // An empty set means "keep the default policies", so it cannot be used to ask for a device
    // without any.
    if (!policies.empty()) {
        options.policies = std::move(policies);
    }
    // Without security the two file fields stay as SimulatorOptions sets them; the endpoint test
    // expects such a device to show no certificate.
    if (modes != SecurityModes::None) {
        options.certificateFile = deviceFiles().certificate;
        options.privateKeyFile = deviceFiles().privateKey;
    }
    return options;
}

// Called after start(): the options ask for port 0, so the number to connect to is the one the
// running device reports.
std::string url(const sim::DeviceSimulator& sim) {
    return "opc.tcp://localhost:" + std::to_string(sim.port());
}

// The device's endpoints as its discovery reports them, to a client that could use any.
ua::Array<UA_EndpointDescription> endpointsOf(const std::string& at) {
    SimTestClient::Security any;
    // In an open62541 client configuration INVALID stands for "no preference", so the client is
    // not tied to one mode.
    any.mode = UA_MESSAGESECURITYMODE_INVALID;
    any.identity = &clientCertificate();
    SimTestClient plain(any);
    size_t count = 0;
    UA_EndpointDescription* endpoints = nullptr;
    // The client has not been connected before; the library opens a channel to this URL for the
    // one request.
    const UA_StatusCode status =
        UA_Client_getEndpoints(plain.raw(), at.c_str(), &count, &endpoints);
    // An exception, because the function has a value to return and ASSERT macros work only in
    // functions returning void. GoogleTest reports it as a failure of the running test.
    if (status != UA_STATUSCODE_GOOD) {
        throw std::runtime_error(std::string("GetEndpoints: ") + UA_StatusCode_name(status));
    }
    // The library allocates the array and leaves it to the caller, so pointer and count go
    // straight into the ua::Array.
    return {endpoints, count};
}

using Offer = std::pair<UA_MessageSecurityMode, std::string>;

// Settings for a SignAndEncrypt session with the usual client certificate. The device certificate
// is passed on as a pointer, so a caller's string has to outlive the settings; nullptr means the
// caller names no particular device certificate.
SimTestClient::Security encrypted(SecurityPolicy policy, const std::string* deviceCertificate) {
    SimTestClient::Security security;
    security.mode = UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
    security.policyUri = uriOf(policy);
    security.identity = &clientCertificate();
    security.deviceCertificate = deviceCertificate;
    return security;
}

// The first counter as one Read of it returns it; nothing when the Read failed.
std::optional<double> firstCounter(SimTestClient& client, const sim::DeviceSimulator& sim,
                                   UA_StatusCode* status = nullptr) {
    ua::Owned<UA_NodeId> id;
    const std::string text = sim.counters().front().nodeId;
    // UA_STRING makes no copy, it points into text, which therefore has to live through the parse.
    // The cast only satisfies its char* parameter; parsing does not write to the text.
    if (UA_NodeId_parse(id.get(), UA_STRING(const_cast<char*>(text.c_str()))) !=
        UA_STATUSCODE_GOOD) {
        throw std::runtime_error("cannot parse " + text);
    }
    const ua::Owned<UA_ReadResponse> response(client.readValues({*id}));
    // Set before the checks below, so that a caller who gets nothing back can still tell a timeout
    // from another failure.
    if (status != nullptr) {
        *status = response->responseHeader.serviceResult;
    }
    // The order matters: the size is checked before results[0] is touched, and the type before the
    // data is read as a double.
    if (response->responseHeader.serviceResult != UA_STATUSCODE_GOOD ||
        response->resultsSize != 1 ||
        !UA_Variant_hasScalarType(&response->results[0].value, &UA_TYPES[UA_TYPES_DOUBLE])) {
        return std::nullopt;
    }
    return *static_cast<const double*>(response->results[0].value.data);
}

// One device configuration and the pairs of mode and policy it must list. Both sides are sets, so
// the order in which a device lists its endpoints does not matter.
struct EndpointCase {
    std::string name;
    SecurityModes modes;
    std::set<SecurityPolicy> policies; // empty: the default, all three
    std::set<Offer> expected;
};

// Compares the whole list, so an endpoint too many fails as well as a missing one. "both" with two
// policies, for example, must give three endpoints: one without security and one encrypted for
// each policy, with nothing for Aes128Sha256RsaOaep.
TEST(DeviceSecurityTest, OffersExactlyTheEndpointsAskedFor) {
    const auto sign = UA_MESSAGESECURITYMODE_SIGN;
    const auto encrypt = UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
    const std::string basic = uriOf(SecurityPolicy::Basic256Sha256);
    const std::string oaep = uriOf(SecurityPolicy::Aes128Sha256RsaOaep);
    const std::string pss = uriOf(SecurityPolicy::Aes256Sha256RsaPss);
    const std::vector<EndpointCase> cases = {
        {"none", SecurityModes::None, {}, {{UA_MESSAGESECURITYMODE_NONE, noneUri}}},
        {"sign", SecurityModes::Sign, {}, {{sign, basic}, {sign, oaep}, {sign, pss}}},
        {"sign-encrypt one policy",
         SecurityModes::SignAndEncrypt,
         {SecurityPolicy::Aes128Sha256RsaOaep},
         {{encrypt, oaep}}},
        {"both",
         SecurityModes::Both,
         {SecurityPolicy::Basic256Sha256, SecurityPolicy::Aes256Sha256RsaPss},
         {{UA_MESSAGESECURITYMODE_NONE, noneUri}, {encrypt, basic}, {encrypt, pss}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::DeviceSimulator sim(secured(c.modes, c.policies));
        sim.start();
        const auto endpoints = endpointsOf(url(sim));
        std::set<Offer> offered;
        for (const UA_EndpointDescription& endpoint : endpoints.items()) {
            // The set would swallow an endpoint listed twice; checking that the insertion took
            // place makes a duplicate fail.
            EXPECT_TRUE(offered
                            .emplace(endpoint.securityMode,
                                     ua::OpcUaUtil::toString(endpoint.securityPolicyUri))
                            .second);
            // This looks at the device's setting, not at the endpoint's mode: on a device with
            // Both, the None endpoint too has to carry the certificate and the application URI.
            if (c.modes == SecurityModes::None) {
                EXPECT_EQ(endpoint.serverCertificate.length, 0u) << "as the device always was";
                continue;
            }
            EXPECT_EQ(ua::OpcUaUtil::toString(endpoint.serverCertificate),
                      testkit::readFile(deviceFiles().certificate));
            EXPECT_EQ(ua::OpcUaUtil::toString(endpoint.server.applicationUri), deviceUri);
        }
        EXPECT_EQ(offered, c.expected);
    }
}

// What the device is set to offer (modes), and the one endpoint of it that the client asks for
// (mode and policyUri).
struct SessionCase {
    SecurityModes modes;
    UA_MessageSecurityMode mode;
    std::string policyUri;
};

TEST(DeviceSecurityTest, ASessionOnEachOfferedEndpointReadsTheCounters) {
    const std::vector<SessionCase> cases = {
        {SecurityModes::Both, UA_MESSAGESECURITYMODE_SIGNANDENCRYPT,
         uriOf(SecurityPolicy::Basic256Sha256)},
        {SecurityModes::Both, UA_MESSAGESECURITYMODE_SIGNANDENCRYPT,
         uriOf(SecurityPolicy::Aes128Sha256RsaOaep)},
        {SecurityModes::Both, UA_MESSAGESECURITYMODE_SIGNANDENCRYPT,
         uriOf(SecurityPolicy::Aes256Sha256RsaPss)},
        {SecurityModes::Both, UA_MESSAGESECURITYMODE_NONE, noneUri},
        {SecurityModes::Sign, UA_MESSAGESECURITYMODE_SIGN, uriOf(SecurityPolicy::Basic256Sha256)},
    };
    // One device for each setting, started by the first case that needs it: the five cases run on
    // two devices, which stay up until the test ends.
    std::map<SecurityModes, std::unique_ptr<sim::DeviceSimulator>> devices;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policyUri + " mode " + std::to_string(c.mode));
        // The map creates an empty pointer on first access, and the reference lets the code below
        // fill that same slot.
        auto& sim = devices[c.modes];
        if (!sim) {
            sim = std::make_unique<sim::DeviceSimulator>(secured(c.modes));
            sim->start();
        }
        // Read after the start, because the pair may have been written only by that start.
        const std::string deviceCertificate = testkit::readFile(deviceFiles().certificate);
        SimTestClient::Security security;
        security.mode = c.mode;
        security.policyUri = c.policyUri;
        security.identity = &clientCertificate();
        security.deviceCertificate = &deviceCertificate;
        SimTestClient client(security);
        // ASSERT ends the test here, since without a session the checks below would say nothing.
        ASSERT_EQ(client.connect(sim->port()), UA_STATUSCODE_GOOD);
        // A device set to Both has several endpoints, so a good connect alone does not prove that
        // the client got the one it asked for.
        EXPECT_EQ(client.channelMode(), c.mode);
        EXPECT_EQ(client.channelPolicy(), c.policyUri);
        // An empty optional is unequal to every number, so a failed Read fails here too. The exact
        // comparison is right, as a double travels in binary and is not rounded.
        EXPECT_EQ(firstCounter(client, *sim), sim->counters().front().value);
    }
}

// A secure device's None channel serves discovery alone: a client that skips discovery and goes
// for a session on it is refused.
TEST(DeviceSecurityTest, ASecureOnlyDeviceServesNoSessionOverNone) {
    // Tries the refusal twice. The first client asks for the endpoints and finds none that fits;
    // the second is told its endpoint in advance, so the device itself has to turn it away. The
    // different status codes tell the two apart.
    sim::DeviceSimulator sim(secured(SecurityModes::SignAndEncrypt));
    sim.start();
    SimTestClient::Security security;
    security.mode = UA_MESSAGESECURITYMODE_NONE;
    SimTestClient discovering(security);
    EXPECT_EQ(discovering.connect(sim.port()), UA_STATUSCODE_BADIDENTITYTOKENREJECTED)
        << "the device lists no endpoint without security";

    SimTestClient direct(security);
    // With the endpoint filled in, the client has no need to ask for the list. This has to happen
    // before connect, and the strings are allocated copies because the configuration frees them
    // with the client.
    UA_EndpointDescription& endpoint = UA_Client_getConfig(direct.raw())->endpoint;
    endpoint.endpointUrl = UA_String_fromChars(url(sim).c_str());
    endpoint.securityMode = UA_MESSAGESECURITYMODE_NONE;
    endpoint.securityPolicyUri = UA_String_fromChars(noneUri.c_str());
    EXPECT_EQ(direct.connect(sim.port()), UA_STATUSCODE_BADSECURITYPOLICYREJECTED);
}

// One login attempt: the device's anonymous setting, the client's mode and credentials, and the
// status that connect must return.
struct LoginCase {
    std::string name;
    bool allowAnonymous;
    UA_MessageSecurityMode mode;
    std::string user; // empty: anonymous
    std::string password;
    UA_StatusCode expected;
};

// The wrong password differs from the right one only in the case of its last letter. It gets the
// same status as an unknown user, so the answer does not reveal which names exist.
TEST(DeviceSecurityTest, UsersLogInWithTheirPasswordAndAnonymousAsAllowed) {
    const auto encrypt = UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
    const auto none = UA_MESSAGESECURITYMODE_NONE;
    const std::vector<LoginCase> cases = {
        {"right password", true, encrypt, "operator", "s3:cret", UA_STATUSCODE_GOOD},
        {"second user", true, encrypt, "service", "other", UA_STATUSCODE_GOOD},
        {"wrong password", true, encrypt, "operator", "s3:creT", UA_STATUSCODE_BADUSERACCESSDENIED},
        {"unknown user", true, encrypt, "nobody", "s3:cret", UA_STATUSCODE_BADUSERACCESSDENIED},
        {"anonymous allowed", true, encrypt, "", "", UA_STATUSCODE_GOOD},
        {"password over None", true, none, "operator", "s3:cret", UA_STATUSCODE_GOOD},
        {"anonymous refused", false, encrypt, "", "", UA_STATUSCODE_BADIDENTITYTOKENREJECTED},
        {"anonymous refused over None", false, none, "", "",
         UA_STATUSCODE_BADIDENTITYTOKENREJECTED},
        {"user without anonymous", false, encrypt, "operator", "s3:cret", UA_STATUSCODE_GOOD},
    };
    // Two devices serve the nine cases, one that allows anonymous sessions and one that does not.
    std::map<bool, std::unique_ptr<sim::DeviceSimulator>> devices;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& sim = devices[c.allowAnonymous];
        if (!sim) {
            sim::SimulatorOptions options = secured(SecurityModes::Both);
            // Both devices know the same users, so a different outcome between them comes from
            // allowAnonymous alone.
            options.users = {{"operator", "s3:cret"}, {"service", "other"}};
            options.allowAnonymous = c.allowAnonymous;
            sim = std::make_unique<sim::DeviceSimulator>(options);
            sim->start();
        }
        SimTestClient::Security security;
        security.mode = c.mode;
        security.identity = &clientCertificate();
        security.user = c.user;
        security.password = c.password;
        SimTestClient client(security);
        EXPECT_EQ(client.connect(sim->port()), c.expected);
    }
}

// The token types each endpoint offers, as the options ask.
TEST(DeviceSecurityTest, OffersAnonymousAndUserNameTokensAsAsked) {
    struct Case {
        std::string name;
        std::vector<sim::UserLogin> users;
        bool allowAnonymous;
        std::set<UA_UserTokenType> expected;
    };
    const std::vector<Case> cases = {
        {"anonymous only", {}, true, {UA_USERTOKENTYPE_ANONYMOUS}},
        {"users too",
         {{"operator", "x"}},
         true,
         {UA_USERTOKENTYPE_ANONYMOUS, UA_USERTOKENTYPE_USERNAME}},
        {"users only", {{"operator", "x"}}, false, {UA_USERTOKENTYPE_USERNAME}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimulatorOptions options = secured(SecurityModes::Both);
        options.users = c.users;
        options.allowAnonymous = c.allowAnonymous;
        sim::DeviceSimulator sim(options);
        sim.start();
        const auto endpoints = endpointsOf(url(sim));
        for (const UA_EndpointDescription& endpoint : endpoints.items()) {
            // A multiset keeps repeats: a user name token offered twice on an endpoint gives two
            // entries against the one expected, and fails.
            std::multiset<UA_UserTokenType> offered;
            for (size_t i = 0; i < endpoint.userIdentityTokensSize; ++i) {
                offered.insert(endpoint.userIdentityTokens[i].tokenType);
            }
            EXPECT_EQ(offered,
                      std::multiset<UA_UserTokenType>(c.expected.begin(), c.expected.end()))
                << ua::OpcUaUtil::toString(endpoint.securityPolicyUri) << " mode "
                << endpoint.securityMode;
        }
    }
}

// Lets two clients try each device, alike but for their certificates. The one whose certificate
// lies in the folder gets in and the other does not, whichever of the two encodings the file has.
TEST(DeviceSecurityTest, ATrustFolderAdmitsTheClientsListedInItAlone) {
    struct Case {
        std::string name;
        std::string file; // in the trust folder
        std::string content;
    };
    const std::vector<Case> cases = {
        {"DER", "client.der", clientCertificate().certificate()},
        {"PEM", "client.pem", clientCertificate().pem()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case; otherwise the DER file of the first case would still admit
        // the client in the PEM case.
        const testkit::ScratchDirectory folder("device-trust");
        testkit::writeFile(folder.path() / c.file, c.content);
        // A directory among the certificates must neither stop the device from starting nor keep
        // the listed client out.
        fs::create_directory(folder.path() / "not-a-file");
        sim::SimulatorOptions options = secured(SecurityModes::SignAndEncrypt);
        options.trustFolder = folder.path();
        sim::DeviceSimulator sim(options);
        sim.start();
        for (const TestCertificate* identity : {&clientCertificate(), &strangerCertificate()}) {
            // encrypted() fills in the usual client certificate, which the next line replaces with
            // that of the current client.
            SimTestClient::Security security = encrypted(SecurityPolicy::Basic256Sha256, nullptr);
            security.identity = identity;
            SimTestClient client(security);
            // The device tells a refused client no more than that.
            EXPECT_EQ(client.connect(sim.port()), identity == &clientCertificate()
                                                      ? UA_STATUSCODE_GOOD
                                                      : UA_STATUSCODE_BADSECURITYCHECKSFAILED);
        }
    }
}

// The certificate (DER) a device offers on its secure endpoints.
std::string offeredCertificate(const sim::DeviceSimulator& sim) {
    // Takes the first endpoint with security. The result is empty when there is none, which
    // callers have to tell apart from a certificate.
    const auto endpoints = endpointsOf(url(sim));
    for (const UA_EndpointDescription& endpoint : endpoints.items()) {
        if (endpoint.securityMode != UA_MESSAGESECURITYMODE_NONE) {
            return ua::OpcUaUtil::toString(endpoint.serverCertificate);
        }
    }
    return {};
}

// The files a device made keep its identity for the next start; without them, each start has
// another: a client that trusts the first refuses the second.
TEST(DeviceSecurityTest, MakesItsCertificateFilesOnceAndKeepsItsIdentity) {
    const testkit::ScratchDirectory scratch("device-identity");
    sim::SimulatorOptions options = secured(SecurityModes::SignAndEncrypt);
    // The two files lie in different directories, so the test also covers a pair whose paths share
    // no parent folder. Both directories exist before the start.
    options.certificateFile = scratch.path() / "sub" / "device.der";
    options.privateKeyFile = scratch.path() / "device.key";
    fs::create_directory(scratch.path() / "sub");
    std::string made;
    {
        // The block ends this device before the next one starts, so the second can take its
        // identity only from the files.
        sim::DeviceSimulator first(options);
        first.start();
        made = testkit::readFile(options.certificateFile);
        ASSERT_FALSE(made.empty());
        // 0x30 is the ASN.1 tag of a SEQUENCE, with which a DER certificate begins; a PEM file
        // would begin with a dash.
        EXPECT_EQ(static_cast<unsigned char>(made.front()), 0x30u) << "DER";
        EXPECT_EQ(offeredCertificate(first), made);
        struct stat key {};
        ASSERT_EQ(::stat(options.privateKeyFile.c_str(), &key), 0);
        // The mask drops the file type and keeps the permission bits. 0600 lets the owner read and
        // write and gives group and others nothing.
        EXPECT_EQ(key.st_mode & 0777, 0600u);
    }
    const std::string key = testkit::readFile(options.privateKeyFile);

    sim::DeviceSimulator again(options);
    again.start();
    EXPECT_EQ(offeredCertificate(again), made);
    EXPECT_EQ(testkit::readFile(options.certificateFile), made);
    EXPECT_EQ(testkit::readFile(options.privateKeyFile), key);
    // This client holds the certificate from the first start, so the good connect shows that the
    // restarted device proves the same identity.
    SimTestClient pinned(encrypted(SecurityPolicy::Basic256Sha256, &made));
    EXPECT_EQ(pinned.connect(again.port()), UA_STATUSCODE_GOOD);

    // A copy that differs only in having no files, so its certificate cannot come from the pair
    // made above.
    sim::SimulatorOptions fresh = options;
    fresh.certificateFile.clear();
    fresh.privateKeyFile.clear();
    sim::DeviceSimulator impostor(fresh);
    impostor.start();
    const std::string other = offeredCertificate(impostor);
    // An empty result would also differ from made, so this check has to come before the comparison
    // means anything.
    EXPECT_FALSE(other.empty());
    EXPECT_NE(other, made);
    SimTestClient fooled(encrypted(SecurityPolicy::Basic256Sha256, &made));
    // Here it is the client that refuses: the device's certificate is not the one it was given.
    EXPECT_EQ(fooled.connect(impostor.port()), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED);
}

// A start that fails must say why and leave no files behind. The checks on the files therefore run
// after each case, outside the try block.
TEST(DeviceSecurityTest, RefusesToStartWithHalfAPairOrAnUnreadableTrustFolder) {
    const testkit::ScratchDirectory scratch("device-half-pair");
    testkit::writeFile(scratch.path() / "device.der", "not used");
    struct Case {
        std::string name;
        std::string certificate;
        std::string key;
        std::string trustFolder;
        std::string error;
    };
    const std::string der = scratch.path() / "device.der";
    const std::string key = scratch.path() / "device.key";
    const std::string missing = scratch.path() / "missing";
    // The one existing file, device.der, serves as the certificate in the first case and as the
    // private key in the second. In the third neither file of the pair exists, which alone is no
    // reason to refuse, so the trust folder decides.
    const std::vector<Case> cases = {
        {"key missing", der, key, "", "certificate " + der + " has no private key " + key},
        {"certificate missing", missing, der, "",
         "private key " + der + " has no certificate " + missing},
        {"no trust folder", missing, key, missing, "cannot read the trust folder " + missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimulatorOptions options = secured(SecurityModes::Sign);
        options.certificateFile = c.certificate;
        options.privateKeyFile = c.key;
        options.trustFolder = c.trustFolder;
        sim::DeviceSimulator sim(options);
        try {
            sim.start();
            // Reached only if start() did not throw.
            ADD_FAILURE() << "started";
        } catch (const std::runtime_error& error) {
            // rfind from position 0 can match only at the start, so this tests a prefix; the
            // message may go on after it.
            EXPECT_EQ(std::string(error.what()).rfind(c.error, 0), 0u) << error.what();
        }
        EXPECT_FALSE(fs::exists(key)) << "nothing written";
        EXPECT_FALSE(fs::exists(missing));
    }
}

// 0 when a TCP connection to address and port opens, else why not.
int connectError(int family, const std::string& address, std::uint16_t port) {
    // Large enough for an address of either family, and zeroed so that fields not set below hold
    // no stray values.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto& in = reinterpret_cast<sockaddr_in&>(storage);
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &in.sin_addr);
        length = sizeof in;
    } else {
        auto& in = reinterpret_cast<sockaddr_in6&>(storage);
        in.sin6_family = AF_INET6;
        in.sin6_port = htons(port);
        inet_pton(AF_INET6, address.c_str(), &in.sin6_addr);
        length = sizeof in;
    }
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return errno;
    }
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&storage), length);
    // errno is taken before close, which could overwrite it.
    const int error = result == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// Binds a socket to ::1 instead of only creating one, because a kernel may know IPv6 while no
// loopback address is set up. The port stays 0, so the bind cannot collide with a port in use.
bool hasIpv6Loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    const bool bound =
        ::bind(fd, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) == 0;
    ::close(fd);
    return bound;
}

TEST(DeviceSecurityTest, ListensOnTheOneAddressAskedFor) {
    // Without ::1 the second case could not listen, and the others would get a different error
    // from the refusal they expect.
    if (!hasIpv6Loopback()) {
        GTEST_SKIP() << "this machine has no IPv6 loopback to tell the address families apart";
    }
    // The address to listen on, with its family and URL prefix, and the loopback address of the
    // other family, which must stay closed.
    struct Case {
        std::string listen;
        int family;
        std::string url; // of the address listened on
        int otherFamily;
        std::string other;
        SecurityModes modes;
    };
    // An IPv6 address needs brackets in a URL, or its colons could not be told from the one before
    // the port.
    const std::vector<Case> cases = {
        {"127.0.0.1", AF_INET, "opc.tcp://127.0.0.1:", AF_INET6, "::1", SecurityModes::None},
        {"::1", AF_INET6, "opc.tcp://[::1]:", AF_INET, "127.0.0.1", SecurityModes::None},
        {"127.0.0.1", AF_INET, "opc.tcp://127.0.0.1:", AF_INET6, "::1",
         SecurityModes::SignAndEncrypt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listen + (c.modes == SecurityModes::None ? "" : " secure"));
        sim::SimulatorOptions options = secured(c.modes);
        options.listenAddress = c.listen;
        sim::DeviceSimulator sim(options);
        sim.start();
        ASSERT_NE(sim.port(), 0);
        // The same port on the other family: a device listening on all addresses would accept
        // here. ECONNREFUSED, unlike other errors, shows that the address was reached and nobody
        // listened.
        EXPECT_EQ(connectError(c.otherFamily, c.other, sim.port()), ECONNREFUSED);
        EXPECT_EQ(connectError(c.family, c.listen, sim.port()), 0);
        SimTestClient::Security security;
        security.mode = c.modes == SecurityModes::None ? UA_MESSAGESECURITYMODE_NONE
                                                       : UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
        security.identity = &clientCertificate();
        SimTestClient client(security);
        ASSERT_EQ(client.connect(c.url + std::to_string(sim.port())), UA_STATUSCODE_GOOD);
        EXPECT_EQ(firstCounter(client, sim), sim.counters().front().value);
    }
}

// The tap reads what a secure channel signs or encrypts as the server does, in plaintext.
TEST(DeviceSecurityTest, CountsTheRequestsOfEveryMode) {
    const std::vector<std::tuple<SecurityModes, UA_MessageSecurityMode>> cases = {
        {SecurityModes::None, UA_MESSAGESECURITYMODE_NONE},
        {SecurityModes::Sign, UA_MESSAGESECURITYMODE_SIGN},
        {SecurityModes::SignAndEncrypt, UA_MESSAGESECURITYMODE_SIGNANDENCRYPT},
    };
    for (const auto& [modes, mode] : cases) {
        SCOPED_TRACE(mode);
        sim::DeviceSimulator sim(secured(modes));
        sim.start();
        SimTestClient::Security security;
        security.mode = mode;
        security.identity = &clientCertificate();
        SimTestClient client(security);
        ASSERT_EQ(client.connect(sim.port()), UA_STATUSCODE_GOOD);
        // Taken after the connect, so the requests that set up the session do not enter the
        // differences below.
        const sim::ServiceCounts before = sim.requestCounts();
        size_t outputs = 0;
        UA_Variant* lookup = nullptr;
        const UA_StatusCode called = client.lookup(1, &outputs, &lookup);
        // Takes the outputs before the status is checked, as a failing ASSERT leaves the test at
        // once.
        const ua::Array<UA_Variant> owned(lookup, outputs);
        ASSERT_EQ(called, UA_STATUSCODE_GOOD);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(firstCounter(client, sim), sim.counters().front().value);
        }
        const sim::ServiceCounts after = sim.requestCounts();
        // The lookup accounts for one Translate, one Browse and one Call, the loop for three
        // Reads. Together that is 1 + 1 + 1 + 3 = 6, so the total also shows that no other request
        // was counted.
        EXPECT_EQ(after.translateBrowsePaths - before.translateBrowsePaths, 1u);
        EXPECT_EQ(after.browse - before.browse, 1u);
        EXPECT_EQ(after.call - before.call, 1u);
        EXPECT_EQ(after.read - before.read, 3u);
        EXPECT_EQ(after.all - before.all, 6u);
    }
}

// Under encryption as without it: the first session is silenced once activated, and a Read's
// answer comes late.
TEST(DeviceSecurityTest, FreezesSessionsAndDelaysAnswersUnderEncryption) {
    // The client timeouts derive from this: 3000 / 6 = 500 ms gives up long before a delayed
    // answer, 3000 * 4 = 12000 ms outlasts it.
    constexpr unsigned DelayMs = 3000;
    sim::SimulatorOptions options = secured(SecurityModes::SignAndEncrypt);
    options.frozenSessions = 1;
    options.readDelayMs = DelayMs;
    sim::DeviceSimulator sim(options);
    sim.start();
    const SimTestClient::Security security = encrypted(SecurityPolicy::Aes256Sha256RsaPss, nullptr);
    SimTestClient frozen(security);
    SimTestClient impatient(security);
    SimTestClient patient(security);
    // The order decides who is silenced: with one frozen session it is the client that connects
    // first.
    for (SimTestClient* client : {&frozen, &impatient, &patient}) {
        ASSERT_EQ(client->connect(sim.port()), UA_STATUSCODE_GOOD);
    }
    // Shortened only after all have connected, so the slower encrypted handshake is not cut off by
    // the 500 ms.
    UA_Client_getConfig(frozen.raw())->timeout = DelayMs / 6;
    UA_Client_getConfig(impatient.raw())->timeout = DelayMs / 6;
    UA_Client_getConfig(patient.raw())->timeout = DelayMs * 4;
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    const ua::Owned<UA_NodeId> none(frozen.device(&status));
    EXPECT_EQ(status, UA_STATUSCODE_BADTIMEOUT);
    // The same short timeout as the frozen client, but an answer arrives: the session is alive,
    // and the delay does not apply to this request.
    const ua::Owned<UA_NodeId> device(impatient.device(&status));
    EXPECT_EQ(status, UA_STATUSCODE_GOOD) << "a Translate is not held back";
    EXPECT_EQ(firstCounter(impatient, sim, &status), std::nullopt);
    EXPECT_EQ(status, UA_STATUSCODE_BADTIMEOUT) << "the Read's answer came in time";
    EXPECT_EQ(firstCounter(patient, sim), sim.counters().front().value);
}

} // namespace
