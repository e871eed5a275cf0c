// Real runs of the tool recorded with strace: the calls that make the published database durable
// come in an order that survives a power cut (DurabilityOrder.py), and of every state a power cut
// at any moment of the run could leave, none holds a database other than the complete one
// (CrashStates.py). The log stays in the kept output directory when a check fails.

#include "PublishedRun.h"
#include "testkit/DatabaseState.h"
#include "testkit/ShellCommand.h"

#include <iostream>

namespace reliability {
namespace {

using e2e::SandboxRun;
using testkit::CommandResult;
using testkit::DatabaseState;
using testkit::runCommand;
using testkit::shellQuoted;

const std::vector<PublishedRun> TracedRuns{
    {"TwoModules", 2, {}},
};

class DurabilityTraceE2e : public PublishedRunE2e {
protected:
    void SetUp() override {
        if (runCommand("strace -V").status != 0) {
            GTEST_SKIP() << "strace is not installed";
        }
        PublishedRunE2e::SetUp();
    }

    static CommandResult check(const std::string& checker, const std::filesystem::path& log) {
        return runCommand(shellQuoted(DURABILITY_PYTHON) + " -B " +
                          shellQuoted(std::string(DURABILITY_SCRIPTS) + "/" + checker) + " " +
                          shellQuoted(log.string()));
    }
};

TEST_P(DurabilityTraceE2e, SyncsInOrderAndNoCrashStateHoldsAPartialDatabase) {
    const SandboxRun run = launchCase(e2e::wrapTool(DURABILITY_STRACE));
    ASSERT_EQ(run.exitStatus(), 0) << run.diagnostics();
    const std::filesystem::path log = run.var().parent_path() / "strace.txt";
    ASSERT_TRUE(std::filesystem::exists(log)) << "strace left no log\n" << run.diagnostics();

    // Traced, the run still stores everything it read.
    const DatabaseState stored = DatabaseState::inspect(run.database());
    EXPECT_TRUE(stored.hasFullSchema()) << stored.integrity << '\n' << run.diagnostics();
    EXPECT_EQ(stored.counterRows, batchOf(run));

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
