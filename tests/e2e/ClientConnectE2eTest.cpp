// The deployed tool's connect as the system log and the kernel see it: no record at daemon.err
// when it succeeds, the library's reasons there when it fails, and TCP to loopback alone
// whatever host name the device advertises.

#include "E2eFixture.h"
#include "SyslogRecord.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace e2e {
namespace {

using testing::AllOf;
using testing::Contains;
using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

// What the tool sent to the system log at daemon.err.
std::vector<std::string> errRecords(const SandboxRun& run) {
    std::vector<std::string> messages;
    for (const SyslogRecord& record : SyslogRecord::readAll(run.syslog())) {
        if (record.tag == "pre-update" && record.priority == "err") {
            messages.push_back(record.message);
        }
    }
    return messages;
}

using ClientConnectE2e = E2eFixture;

TEST_F(ClientConnectE2e, CleanRunLeavesNoRecordAtDaemonErr) {
    const SandboxRun run = launch(SandboxOptions().withModules(2).withLogger(LoggerKind::Syslog));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
    EXPECT_THAT(errRecords(run), IsEmpty()) << run.diagnostics();
    const std::size_t counters = DumpedCounter::readAll(run.simulatorDump()).size();
    EXPECT_EQ(EnergyDbFile(run.database()).counterRows().size(), counters);
}

struct RefusalCase {
    std::string name;
    bool simulator;
    std::vector<std::string> faults;
    // The library's own account of what went wrong.
    std::string reason;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class FailedConnectE2e : public E2eFixture, public testing::WithParamInterface<RefusalCase> {};

TEST_P(FailedConnectE2e, ExplainsItselfAtDaemonErr) {
    SandboxOptions options = SandboxOptions().withFaults(GetParam().faults).withWatchdog(30);
    options.withLogger(LoggerKind::Syslog);
    if (!GetParam().simulator) {
        options.withoutSimulator();
    }
    const SandboxRun run = launch(options);
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_EQ(run.exitStatus(), 1) << run.diagnostics();
    EXPECT_THAT(errRecords(run),
                AllOf(Contains(HasSubstr(GetParam().reason)), Each(StartsWith("open62541 "))))
        << run.diagnostics();
}

INSTANTIATE_TEST_SUITE_P(
    Device, FailedConnectE2e,
    testing::Values(RefusalCase{"NothingListens", false, {}, "Could not open a TCP connection"},
                    RefusalCase{"DeviceHangs", true, {"hang"}, "timed out before it could be"}),
    [](const auto& info) { return info.param.name; });

// One connect() of the tool or of a child, as strace shows it.
struct InetConnect {
    bool stream = false;
    std::string address;
    int port = 0;
};

std::ostream& operator<<(std::ostream& out, const InetConnect& c) {
    return out << (c.stream ? "tcp " : "udp ") << c.address << " port " << c.port;
}

bool isLoopback(const std::string& address) {
    return address.starts_with("127.") || address == "::1" || address.starts_with("::ffff:127.");
}

// The Internet connects of one process (strace -ff writes a file per process, so that no call
// is split across lines). A socket's kind is that of the latest socket() that returned its fd.
std::vector<InetConnect> inetConnects(const std::filesystem::path& trace) {
    static const std::regex socketCall(R"(^socket\(AF_INET6?, (SOCK_[A-Z]+)[^)]*\) = (\d+))");
    static const std::regex connectCall(R"(^connect\((\d+), \{sa_family=AF_INET6?, (.*))");
    static const std::regex port(R"(sin6?_port=htons\((\d+)\))");
    static const std::regex address(R"re(inet_addr\("([^"]+)"\)|inet_pton\(AF_INET6, "([^"]+)")re");
    std::map<std::string, bool> streamByFd;
    std::vector<InetConnect> connects;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_search(line, match, socketCall)) {
            streamByFd[match[2]] = match[1] == "SOCK_STREAM";
        } else if (std::regex_search(line, match, connectCall)) {
            const std::string target = match[2];
            InetConnect connect{streamByFd[match[1]], "", 0};
            if (std::regex_search(target, match, port)) {
                connect.port = std::stoi(match[1]);
            }
            if (std::regex_search(target, match, address)) {
                connect.address = match[1].matched ? match[1] : match[2];
            }
            connects.push_back(connect);
        }
    }
    return connects;
}

std::vector<InetConnect> inetConnectsOf(const SandboxRun& run) {
    std::vector<InetConnect> connects;
    for (const auto& entry : std::filesystem::directory_iterator(run.outputDirectory())) {
        if (entry.path().filename().string().starts_with("connect.strace.")) {
            const auto more = inetConnects(entry.path());
            connects.insert(connects.end(), more.begin(), more.end());
        }
    }
    return connects;
}

std::string firstLineOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

constexpr const char* DeviceHostName = "meter";

struct AdvertisedNameCase {
    std::string name;
    // What /etc/hosts says about the device's host name; nothing for a name that resolves
    // nowhere.
    std::string hostsEntry;
    // An interface of the sandbox's own network namespace holding that address.
    bool ownInterface;
};

void PrintTo(const AdvertisedNameCase& c, std::ostream* out) {
    *out << c.name;
}

class AdvertisedHostNameE2e : public E2eFixture,
                              public testing::WithParamInterface<AdvertisedNameCase> {
protected:
    // The simulator advertises the host name of its UTS namespace, which the sandbox must
    // hold privately: the name is set only after that is checked.
    static std::string setup(const AdvertisedNameCase& c) {
        const std::string tool = PRE_UPDATE_E2E_TOOL;
        const std::string machineUts = std::filesystem::read_symlink("/proc/self/ns/uts");
        std::ostringstream command;
        command << "[ \"$(readlink /proc/self/ns/uts)\" != '" << machineUts
                << "' ] || { echo 'sandbox.sh shares the UTS namespace (unshare --uts)' >&2;"
                << " exit 1; }\n"
                << "hostname " << DeviceHostName << " && hostname >\"$SANDBOX_OUT/hostname\"\n"
                << "printf '127.0.0.1 localhost\\n::1 localhost\\n"
                << c.hostsEntry
                << "' >\"$SANDBOX_OUT/hosts\" && mount --bind \"$SANDBOX_OUT/hosts\" /etc/hosts\n";
        if (c.ownInterface) {
            // A dummy interface where the kernel has them, a pair of virtual ones elsewhere.
            command << "{ ip link add meter0 type dummy 2>/dev/null ||"
                    << " ip link add meter0 type veth peer name meter1; }\n"
                    << "ip addr add 10.77.0.1/24 dev meter0 && ip link set meter0 up\n";
        }
        // LeakSanitizer cannot work under ptrace; the untraced runs check for leaks.
        command << "mkdir -p /dev/shm/real && touch /dev/shm/real/pre-update && mount --bind "
                << tool << " /dev/shm/real/pre-update\n"
                << "printf '#!/bin/sh\\nexport ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
                << "detect_leaks=0\"\\nexec strace -f -ff -qq -e trace=socket,connect -o "
                << "\"$PRE_UPDATE_E2E_LOGDIR/connect.strace\" /dev/shm/real/pre-update \"$@\"\\n'"
                << " >/dev/shm/traced && chmod +x /dev/shm/traced && mount --bind /dev/shm/traced "
                << tool << "\n";
        return command.str();
    }
};

TEST_P(AdvertisedHostNameE2e, RunStoresEveryRowOverLoopbackAlone) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "strace is not installed";
    }
    const SandboxRun run =
        launch(SandboxOptions().withModules(2).withSetup(setup(GetParam())).withWatchdog(60));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_EQ(firstLineOf(run.outputDirectory() / "hostname"), DeviceHostName);
    EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
    const std::vector<DumpedCounter> dump = DumpedCounter::readAll(run.simulatorDump());
    EXPECT_EQ(EnergyDbFile(run.database()).counterRows(), expectedRows(dump));

    // Name lookups may probe addresses over UDP; TCP goes once to the device, and every
    // connect stays on loopback.
    const std::vector<InetConnect> connects = inetConnectsOf(run);
    std::vector<InetConnect> tcp;
    for (const InetConnect& connect : connects) {
        EXPECT_TRUE(isLoopback(connect.address)) << connect;
        if (connect.stream) {
            tcp.push_back(connect);
        }
    }
    ASSERT_EQ(tcp.size(), 1u) << testing::PrintToString(connects);
    EXPECT_EQ(tcp.front().port, 4840);
}

INSTANTIATE_TEST_SUITE_P(
    Device, AdvertisedHostNameE2e,
    testing::Values(AdvertisedNameCase{"NameResolvesToLoopback", "127.0.1.1 meter\\n", false},
                    AdvertisedNameCase{"NameResolvesNowhere", "", false},
                    AdvertisedNameCase{"NameResolvesToOwnInterface", "10.77.0.1 meter\\n", true}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace e2e
