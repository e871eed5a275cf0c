// The deployed tool when its surroundings fail: no device, a silent device, something already at
// the database path, no logger, a logger that stops reading.

#include "E2eFixture.h"
#include "SyslogRecord.h"

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace e2e {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr const char* Endpoint = "opc.tcp://localhost:4840";

std::set<std::string> entriesOf(const std::filesystem::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

struct ConnectionCase {
    std::string name;
    bool simulator;
    std::vector<std::string> faults;
};

void PrintTo(const ConnectionCase& c, std::ostream* out) {
    *out << c.name;
}

class ConnectionFailureE2e : public E2eFixture,
                             public testing::WithParamInterface<ConnectionCase> {};

TEST_P(ConnectionFailureE2e, ExitsWithStatusOneAfterTwoLinesAndTouchesNothing) {
    SandboxOptions options = SandboxOptions().withFaults(GetParam().faults).withWatchdog(30);
    if (!GetParam().simulator) {
        options.withoutSimulator();
    }
    const SandboxRun run = launch(options);
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_EQ(run.exitStatus(), 1) << "124 or 137: the watchdog stopped it\n" << run.diagnostics();
    EXPECT_THAT(run.loggerInvocations(), ElementsAre(ErrLogger, InfoLogger));
    EXPECT_THAT(run.infoLines(),
                ElementsAre(testing::MatchesRegex(std::string("ERROR: Connect to ") + Endpoint +
                                                  " failed with Bad[A-Za-z]+"),
                            std::string("ERROR: Failed to connect OSTREL OPCUA-Service on '") +
                                Endpoint + "'!"))
        << run.diagnostics();
    EXPECT_THAT(entriesOf(run.var()), IsEmpty()) << "nothing created below /var";
}

INSTANTIATE_TEST_SUITE_P(Device, ConnectionFailureE2e,
                         testing::Values(ConnectionCase{"NothingListens", false, {}},
                                         ConnectionCase{"ServerNeverAnswers", true, {"hang"}}),
                         [](const auto& info) { return info.param.name; });

constexpr std::time_t PlantedTime = 1000000000;

std::string contentOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::time_t modificationTime(const std::filesystem::path& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 ? status.st_mtim.tv_sec : -1;
}

void expectUntouchedFile(const std::filesystem::path& file) {
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file))) << file;
    EXPECT_EQ(contentOf(file), "precious\n") << file;
    EXPECT_EQ(modificationTime(file), PlantedTime) << file;
}

void expectLink(const std::filesystem::path& link, const std::string& target) {
    ASSERT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(link)));
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), target);
}

struct ExistingPathCase {
    std::string name;
    std::string setup;
    // Given the copy of /var after the run.
    std::function<void(const std::filesystem::path&)> expectUntouched;
};

void PrintTo(const ExistingPathCase& c, std::ostream* out) {
    *out << c.name;
}

const std::string PlantFile =
    "printf 'precious\\n' >\"$1\" && touch -d @" + std::to_string(PlantedTime) + " \"$1\"";

const std::vector<ExistingPathCase> existingPaths{
    {"RegularFile",
     "mkdir -p /var/meas && plant() { " + PlantFile + "; } && plant /var/meas/energy.db",
     [](const std::filesystem::path& var) { expectUntouchedFile(var / "meas/energy.db"); }},
    {"Directory",
     "mkdir -p /var/meas/energy.db && plant() { " + PlantFile +
         "; } && plant /var/meas/energy.db/keep && touch -d @" + std::to_string(PlantedTime) +
         " /var/meas/energy.db",
     [](const std::filesystem::path& var) {
         const std::filesystem::path dir = var / "meas/energy.db";
         EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(dir)));
         EXPECT_EQ(modificationTime(dir), PlantedTime);
         EXPECT_THAT(entriesOf(dir), ElementsAre("keep"));
         expectUntouchedFile(dir / "keep");
     }},
    {"SymlinkToFile",
     "mkdir -p /var/meas /var/elsewhere && plant() { " + PlantFile +
         "; } && plant /var/elsewhere/target.db && ln -s ../elsewhere/target.db "
         "/var/meas/energy.db",
     [](const std::filesystem::path& var) {
         expectLink(var / "meas/energy.db", "../elsewhere/target.db");
         EXPECT_THAT(entriesOf(var / "elsewhere"), ElementsAre("target.db"));
         expectUntouchedFile(var / "elsewhere/target.db");
     }},
    {"DanglingSymlink",
     "mkdir -p /var/meas /var/elsewhere && ln -s ../elsewhere/missing.db /var/meas/energy.db",
     [](const std::filesystem::path& var) {
         expectLink(var / "meas/energy.db", "../elsewhere/missing.db");
         EXPECT_THAT(entriesOf(var / "elsewhere"), IsEmpty()) << "the link target was created";
     }},
};

class ExistingDatabaseE2e : public E2eFixture,
                            public testing::WithParamInterface<ExistingPathCase> {};

TEST_P(ExistingDatabaseE2e, LeavesItUntouchedAndStillReportsTheCount) {
    const SandboxRun run = launch(SandboxOptions().withModules(2).withSetup(GetParam().setup));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
    const std::size_t counters = DumpedCounter::readAll(run.simulatorDump()).size();
    EXPECT_THAT(run.infoLines(),
                ElementsAre(foundLine(counters),
                            "ERROR: Database '\"/var/meas/energy.db\"' already exists",
                            savedLine(counters), finishedLine()))
        << run.diagnostics();
    EXPECT_THAT(entriesOf(run.var() / "meas"), ElementsAre("energy.db"));
    GetParam().expectUntouched(run.var());
}

INSTANTIATE_TEST_SUITE_P(AtDatabasePath, ExistingDatabaseE2e, testing::ValuesIn(existingPaths),
                         [](const auto& info) { return info.param.name; });

using LogRoutingE2e = E2eFixture;

TEST_F(LogRoutingE2e, WithoutLoggerTheCountersAreStillSavedAndTheExitStatusIsZero) {
    const SandboxRun run = launch(SandboxOptions().withModules(2).withLogger(LoggerKind::Missing));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_THAT(run.console(), testing::HasSubstr("logger: not found"))
        << "the shell should have looked for logger and failed";
    EXPECT_EQ(run.exitStatus(), 0) << "141 is death by SIGPIPE\n" << run.diagnostics();
    const EnergyDbFile db(run.database());
    EXPECT_THAT(db.versionRows(), ElementsAre(std::pair<std::int64_t, std::string>{1, "0.1"}));
    EXPECT_EQ(db.counterRows(), expectedRows(DumpedCounter::readAll(run.simulatorDump())));
}

struct StalledCase {
    std::string fault;
    bool stored; // every good counter reaches the database, or nothing does
};

void PrintTo(const StalledCase& c, std::ostream* out) {
    *out << c.fault;
}

class StalledLoggerE2e : public E2eFixture, public testing::WithParamInterface<StalledCase> {};

// A system log that stops taking lines holds the run up for a bounded time only: the lines it did
// not take are dropped and their number reaches the system log's socket directly.
TEST_P(StalledLoggerE2e, EndsStoresWhatItCanAndCountsTheLinesItDropped) {
    const auto options = SandboxOptions().withModules(300).withFaults({GetParam().fault});
    const SandboxRun reference = launch(options);
    ASSERT_EQ(reference.exitStatus(), 0) << reference.diagnostics();
    const SandboxRun run =
        launch(SandboxOptions(options).withLogger(LoggerKind::Stalled).withWatchdog(60));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_EQ(run.exitStatus(), 0) << "124 or 137: the watchdog stopped a blocked run\n"
                                   << run.diagnostics();

    std::vector<std::string> dropped;
    for (const SyslogRecord& record : SyslogRecord::readAll(run.syslog())) {
        if (record.tag == "pre-update" && record.message.find("dropped") != std::string::npos) {
            EXPECT_EQ(record.priority, "err");
            dropped.push_back(record.message);
        }
    }
    const std::size_t delivered = run.infoLines().size();
    const std::size_t lost = reference.infoLines().size() - delivered;
    EXPECT_GT(lost, 0u) << "the pipe never filled";
    EXPECT_THAT(dropped, ElementsAre("ERROR: " + std::to_string(lost) +
                                     " log lines dropped, the logger did not take them"))
        << run.diagnostics();

    if (GetParam().stored) {
        EXPECT_EQ(EnergyDbFile(run.database()).counterRows(),
                  EnergyDbFile(reference.database()).counterRows());
    } else {
        EXPECT_FALSE(std::filesystem::exists(run.database()));
    }
}

INSTANTIATE_TEST_SUITE_P(Log, StalledLoggerE2e,
                         testing::Values(StalledCase{"exit-after-lookup", false},
                                         StalledCase{"counter-bad-status", true}),
                         [](const auto& info) {
                             std::string name = info.param.fault;
                             std::erase(name, '-');
                             return name;
                         });

} // namespace
} // namespace e2e
