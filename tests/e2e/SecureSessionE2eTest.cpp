// The deployed tool and check against a device secured as OPC UA guidance asks: each security mode
// and policy, the device's certificate pinned against an impostor on either loopback address, a
// user login, a device that trusts only listed client certificates. The impostor runs as an
// unprivileged user, as anyone on the device could.

#include "E2eFixture.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

using testing::Contains;
using testing::ContainsRegex;
using testing::Each;
using testing::Not;

constexpr const char* GenuineCertificate = "/var/sim/device.der";

struct SecureCase {
    std::string name;
    // Beyond --certificate/--private-key, which every genuine device has.
    std::vector<std::string> device;
    // An unprivileged simulator with a certificate of its own; none when empty.
    std::vector<std::string> impostor;
    // Lines of /etc/default/pre-update.
    std::vector<std::string> settings;
    // /etc/hosts inside the sandbox; the machine's when empty.
    std::string hosts;
    // Shell run before the device starts, after the settings are in place.
    std::string setup;
    // The genuine device's counters are saved, and the check passes against them; otherwise
    // nothing is saved and the check has no verdict.
    bool genuineSaved;
    // A line of the tool's (and the check's) that says why, as a regular expression.
    std::string because;
    // False: the device's service is down (its certificate exists) while the impostor answers.
    bool deviceRuns = true;
};

void PrintTo(const SecureCase& c, std::ostream* out) {
    *out << c.name;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Settings and hosts go over the machine's files in the sandbox's own mount namespace alone.
std::string setupOf(const SecureCase& c) {
    std::string script = "set -e; mkdir -p /var/sim; mount -t tmpfs sandbox-etc-default "
                         "/etc/default; : >/etc/default/pre-update\n";
    for (const std::string& line : c.settings) {
        script += "printf '%s\\n' " + quoted(line) + " >>/etc/default/pre-update\n";
    }
    if (!c.hosts.empty()) {
        script += "printf '%s' " + quoted(c.hosts) +
                  " >\"$SANDBOX_OUT/hosts\"; mount --bind \"$SANDBOX_OUT/hosts\" /etc/hosts\n";
    }
    script += c.setup + "\n";
    if (!c.impostor.empty()) {
        std::string args;
        for (const std::string& arg : c.impostor) {
            args += " " + quoted(arg);
        }
        script += std::string("setpriv --reuid=65534 --regid=65534 --clear-groups ") +
                  PRE_UPDATE_E2E_SIMULATOR + " --port 4840 --seed 7" + args +
                  " >/dev/shm/impostor.out 2>/dev/shm/impostor.err </dev/null &\n"
                  "for i in $(seq 600); do grep -q listening /dev/shm/impostor.err && break; "
                  "sleep 0.1; done; grep -q listening /dev/shm/impostor.err\n";
    }
    return script;
}

// A secure device keeps its certificate where the settings can pin it.
std::vector<std::string> deviceArgs(const SecureCase& c) {
    std::vector<std::string> args = c.device;
    if (std::find(args.begin(), args.end(), "--security") != args.end()) {
        args.insert(args.end(),
                    {"--certificate", GenuineCertificate, "--private-key", "/var/sim/device.key"});
    }
    return args;
}

const std::string Pin = std::string("PRE_UPDATE_DEVICE_CERTIFICATE=") + GenuineCertificate;
const std::string User = "PRE_UPDATE_USER=meter";
const std::string PasswordFile = "PRE_UPDATE_PASSWORD_FILE=/var/sim/password";
const std::string GoodPassword =
    "printf 'Tr0ub4dor-3\\n' >/var/sim/password; chmod 600 /var/sim/password";
const std::vector<std::string> Login{"--user", "meter:Tr0ub4dor-3", "--no-anonymous"};
const std::string SixFirst = "::1 localhost\n127.0.0.1 localhost\n";
// The programs' own certificate, made before the device starts, in the folder the device trusts.
const std::string TrustTheTool = std::string("mkdir -p /var/sim/trusted; ") + PRE_UPDATE_E2E_CHECK +
                                 " --certificate >/dev/null 2>&1; cp "
                                 "/var/lib/pre-update/certificate.der /var/sim/trusted/";

// The device's certificate as its service made it, the service then stopped.
const std::string MakeGenuineCertificate =
    std::string(PRE_UPDATE_E2E_SIMULATOR) + " --port 0 --security sign-encrypt --certificate " +
    GenuineCertificate +
    " --private-key /var/sim/device.key 2>/dev/shm/genuine.err & genuine=$!; for i in $(seq 600); "
    "do grep -q listening /dev/shm/genuine.err && break; sleep 0.1; done; kill $genuine; wait "
    "$genuine || true; test -s /var/sim/device.der";

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<SecureCase> cases() {
    return {
        {"NoneDeviceNoSettings", {}, {}, {}, "", "", true, ""},
        {"SignAndEncryptOnly", {"--security", "sign-encrypt"}, {}, {}, "", "", true, ""},
        {"SignAndEncryptBasic256Sha256",
         {"--security", "sign-encrypt", "--policy", "Basic256Sha256"},
         {},
         {},
         "",
         "",
         true,
         ""},
        {"SignAndEncryptAes128",
         {"--security", "sign-encrypt", "--policy", "Aes128_Sha256_RsaOaep"},
         {},
         {},
         "",
         "",
         true,
         ""},
        {"SignAndEncryptAes256",
         {"--security", "sign-encrypt", "--policy", "Aes256_Sha256_RsaPss"},
         {},
         {},
         "",
         "",
         true,
         ""},
        {"SignOnly", {"--security", "sign"}, {}, {}, "", "", true, ""},
        {"SignOnlyRefusedWhenEncryptionAsked",
         {"--security", "sign"},
         {},
         {"PRE_UPDATE_SECURITY=sign-encrypt"},
         "",
         "",
         false,
         "offers no endpoint with security SignAndEncrypt"},
        {"BothModesAskedForEncryption",
         {"--security", "both"},
         {},
         {"PRE_UPDATE_SECURITY=sign-encrypt"},
         "",
         "",
         true,
         ""},
        {"NoneRefusedWhenOnlySecureOffered",
         {"--security", "sign-encrypt"},
         {},
         {"PRE_UPDATE_SECURITY=none"},
         "",
         "",
         false,
         "offers no endpoint with security None"},
        {"PinnedGenuine", {"--security", "both"}, {}, {Pin}, "", "", true, ""},
        {"PinnedImpostorOnThePort",
         {},
         {"--security", "sign-encrypt"},
         {Pin},
         "",
         MakeGenuineCertificate,
         false,
         "is not the pinned one",
         false},
        {"PinnedGenuineOnIpv4ImpostorOnIpv6First",
         {"--security", "sign-encrypt", "--listen", "127.0.0.1"},
         {"--security", "both", "--listen", "::1"},
         {Pin},
         SixFirst,
         "",
         true,
         "\\[::1\\]:4840: the device's certificate is not the pinned one"},
        {"Ipv4OnlyDeviceWithIpv6First", {"--listen", "127.0.0.1"}, {}, {}, SixFirst, "", true, ""},
        {"AnonymousRefusedWithoutUser",
         with({"--security", "sign-encrypt"}, Login),
         {},
         {},
         "",
         "",
         false,
         "refuse[sd]? (the )?anonymous session"},
        {"AnonymousRefusedOnNoneWithoutUser",
         with({"--security", "both"}, Login),
         {},
         {},
         "",
         "",
         false,
         "refuse[sd]? (the )?anonymous session"},
        {"UserLogin",
         with({"--security", "sign-encrypt"}, Login),
         {},
         {User, PasswordFile},
         "",
         GoodPassword,
         true,
         ""},
        {"WrongPassword",
         with({"--security", "sign-encrypt"}, Login),
         {},
         {User, PasswordFile},
         "",
         "printf 'guess' >/var/sim/password; chmod 600 /var/sim/password",
         false,
         "refused the user name meter or its password"},
        {"PasswordFileReadableByOthers",
         with({"--security", "sign-encrypt"}, Login),
         {},
         {User, PasswordFile},
         "",
         "printf 'Tr0ub4dor-3' >/var/sim/password; chmod 644 /var/sim/password",
         false,
         "/var/sim/password may be read or written by others"},
        {"UserWithoutPasswordFile",
         with({"--security", "sign-encrypt"}, Login),
         {},
         {User},
         "",
         "",
         false,
         "PRE_UPDATE_USER and PRE_UPDATE_PASSWORD_FILE"},
        {"DeviceTrustsOnlyListedCertificates",
         {"--security", "sign-encrypt", "--trust-folder", "/var/sim/untrusted"},
         {},
         {},
         "",
         "mkdir -p /var/sim/untrusted",
         false,
         "into the measurement service's trust list"},
        {"DeviceTrustsTheToolsCertificate",
         {"--security", "sign-encrypt", "--trust-folder", "/var/sim/trusted"},
         {},
         {},
         "",
         TrustTheTool,
         true,
         ""},
    };
}

class SecureFixture : public E2eFixture {
protected:
    // The counters the genuine device serves, read over None from a device of the same seed.
    const SandboxRun& reference() {
        if (!referenceRun) {
            referenceRun.emplace(launch(SandboxOptions()));
        }
        return *referenceRun;
    }

    std::optional<SandboxRun> referenceRun;
};

class SecureSessionE2e : public SecureFixture, public testing::WithParamInterface<SecureCase> {};

// A setup command that puts the genuine device's counters at /var/meas/energy.db.
std::string snapshotFrom(const SandboxRun& plain) {
    return "\nmkdir -p /var/meas; cp " + plain.database().string() + " /var/meas/energy.db\n";
}

TEST_P(SecureSessionE2e, SavesTheGenuineCountersOrNothingAndSaysWhy) {
    const SecureCase& c = GetParam();
    const SandboxRun& plain = reference();
    ASSERT_EQ(plain.exitStatus(), 0) << plain.diagnostics();

    SandboxOptions options = SandboxOptions().withSetup(setupOf(c)).withWatchdog(60);
    if (c.deviceRuns) {
        options.withSimulatorArgs(deviceArgs(c));
    } else {
        options.withoutSimulator();
    }
    const SandboxRun run = launch(options);
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    if (c.genuineSaved) {
        EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
        ASSERT_TRUE(fs::exists(run.database())) << run.diagnostics();
        EXPECT_EQ(EnergyDbFile(run.database()).counterRows(),
                  EnergyDbFile(plain.database()).counterRows())
            << "the genuine device's counters, not the impostor's";
    } else {
        EXPECT_EQ(run.exitStatus(), 1) << run.diagnostics();
        EXPECT_FALSE(fs::exists(run.database())) << run.diagnostics();
    }
    if (!c.because.empty()) {
        EXPECT_THAT(run.infoLines(), Contains(ContainsRegex(c.because))) << run.diagnostics();
    }
    EXPECT_THAT(run.infoLines(), Each(Not(ContainsRegex("Tr0ub4dor")))) << "no password in a line";

    // The check after the update, against the genuine snapshot, on the same device.
    SandboxOptions check = options;
    check.withTool(PRE_UPDATE_E2E_CHECK)
        .withToolArgs({"--wait", "0"})
        .withSetup(check.setup + snapshotFrom(plain));
    const SandboxRun checked = launch(check);
    ASSERT_TRUE(checked.completed()) << checked.diagnostics();
    EXPECT_EQ(checked.exitStatus(), c.genuineSaved ? 0 : 2) << checked.diagnostics();
    if (!c.because.empty()) {
        EXPECT_THAT(checked.console(), ContainsRegex(c.because)) << checked.diagnostics();
    }
}

// Settings that can give no session do not mend while the check waits for a starting service.
using UnusableSettingsE2e = SecureFixture;

TEST_F(UnusableSettingsE2e, CheckGivesNoVerdictWithoutWaiting) {
    const SandboxRun& plain = reference();
    ASSERT_EQ(plain.exitStatus(), 0) << plain.diagnostics();
    const SecureCase unusable{"UserWithoutPasswordFile", {}, {}, {User}, "", "", false, ""};
    const SandboxRun checked = launch(SandboxOptions()
                                          .withSetup(setupOf(unusable) + snapshotFrom(plain))
                                          .withTool(PRE_UPDATE_E2E_CHECK)
                                          .withToolArgs({"--wait", "300"})
                                          .withWatchdog(60));
    ASSERT_TRUE(checked.completed()) << checked.diagnostics();
    EXPECT_EQ(checked.exitStatus(), 2) << "124 or 137: it waited\n" << checked.diagnostics();
    EXPECT_THAT(checked.console(),
                ContainsRegex("No session with the device as the settings stand; no verdict"));
    EXPECT_THAT(checked.console(), Not(ContainsRegex("does not answer yet")));
}

INSTANTIATE_TEST_SUITE_P(Cases, SecureSessionE2e, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<SecureCase>& info) {
                             return info.param.name;
                         });

} // namespace
} // namespace e2e
