// Real runs of the tool recorded with strace: the calls that make the published database durable
// come in an order that survives a power cut (DurabilityOrder.py), and of every state a power cut
// at any moment of the run could leave, none holds a database other than the complete one
// (CrashStates.py). The log stays in the kept output directory when a check fails.

#include "DatabaseState.h"
#include "DurabilityCommand.h"
#include "E2eFixture.h"

#include <iostream>

namespace reliability {
namespace {

using e2e::SandboxOptions;
using e2e::SandboxRun;
using Rows = std::vector<e2e::EnergyDbFile::Row>;

struct TracedRun {
    std::string name;
    unsigned modules;
    std::vector<std::string> faults;
    bool listsCounters; // else the device answers an empty list: schema and version row only
};

void PrintTo(const TracedRun& run, std::ostream* out) {
    *out << run.name;
}

const std::vector<TracedRun> TracedRuns{
    {"TwoModules", 2, {}, true},
    {"EmptyRecordList", 2, {"lookup-empty"}, false},
};

class DurabilityTraceE2e : public e2e::E2eFixture, public testing::WithParamInterface<TracedRun> {
protected:
    void SetUp() override {
        if (runCommand("strace -V").status != 0) {
            GTEST_SKIP() << "strace is not installed";
        }
        if (std::string(DURABILITY_PYTHON).empty()) {
            GTEST_SKIP() << "no python3 was found to run the log checkers";
        }
        E2eFixture::SetUp();
    }

    // As for valgrind: inside the sandbox the tool's path shows the strace wrapper, which runs the
    // real binary from where the first bind mount keeps it.
    static std::string underStrace() {
        const std::string tool = shellQuoted(PRE_UPDATE_E2E_TOOL);
        return "mkdir -p /dev/shm/real && touch /dev/shm/real/pre-update && mount --bind " + tool +
               " /dev/shm/real/pre-update && mount --bind " + shellQuoted(DURABILITY_STRACE) + " " +
               tool;
    }

    static CommandResult check(const std::string& checker, const std::filesystem::path& log) {
        return runCommand(shellQuoted(DURABILITY_PYTHON) + " -B " +
                          shellQuoted(std::string(DURABILITY_SCRIPTS) + "/" + checker) + " " +
                          shellQuoted(log.string()));
    }
};

TEST_P(DurabilityTraceE2e, SyncsInOrderAndNoCrashStateHoldsAPartialDatabase) {
    const SandboxRun run = launch(SandboxOptions()
                                      .withModules(GetParam().modules)
                                      .withFaults(GetParam().faults)
                                      .withSetup(underStrace()));
    ASSERT_EQ(run.exitStatus(), 0) << run.diagnostics();
    const std::filesystem::path log = run.var().parent_path() / "strace.txt";
    ASSERT_TRUE(std::filesystem::exists(log)) << "strace left no log\n" << run.diagnostics();

    // Traced, the run still stores everything it read.
    const DatabaseState stored = DatabaseState::inspect(run.database());
    EXPECT_TRUE(stored.hasFullSchema()) << stored.integrity << '\n' << run.diagnostics();
    const auto dump = e2e::DumpedCounter::readAll(run.simulatorDump());
    EXPECT_EQ(stored.counterRows, GetParam().listsCounters ? expectedRows(dump) : Rows{});

    const CommandResult order = check("DurabilityOrder.py", log);
    const CommandResult states = check("CrashStates.py", log);
    if (RELIABILITY_SANITIZED && (order.status == 2 || states.status == 2)) {
        GTEST_SKIP() << "the strace log of the sanitizer build is unusable:\n"
                     << order.output << states.output;
    }
    EXPECT_EQ(order.status, 0) << order.output;
    EXPECT_EQ(states.status, 0) << states.output;
    std::cout << "[ strace   ] " << states.output;
}

INSTANTIATE_TEST_SUITE_P(Runs, DurabilityTraceE2e, testing::ValuesIn(TracedRuns),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace reliability
