// The deployed tool against devices that refuse a Read of more nodes than their MaxNodesPerRead:
// every counter is stored with its value, in one run and one session, whatever the limit.

#include "E2eFixture.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace e2e {
namespace {

using testing::ElementsAreArray;

struct ReadLimitCase {
    std::uint32_t limit;
    unsigned modules;
};

void PrintTo(const ReadLimitCase& c, std::ostream* out) {
    *out << "limit " << c.limit << ", " << c.modules << " modules";
}

class ReadLimitE2e : public E2eFixture, public testing::WithParamInterface<ReadLimitCase> {};

TEST_P(ReadLimitE2e, StoresEveryCounterWithItsValue) {
    const SandboxRun run =
        launch(SandboxOptions()
                   .withModules(GetParam().modules)
                   .withSimulatorArgs({"--max-nodes-per-read", std::to_string(GetParam().limit)}));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    const std::vector<DumpedCounter> dump = DumpedCounter::readAll(run.simulatorDump());
    ASSERT_EQ(dump.size(), 135u + 90u * GetParam().modules);

    EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
    EXPECT_THAT(run.infoLines(), ElementsAreArray(storedLines(dump.size()))) << run.diagnostics();
    ASSERT_TRUE(std::filesystem::exists(run.database())) << run.diagnostics();
    EXPECT_EQ(EnergyDbFile(run.database()).counterRows(), expectedRows(dump));
}

// 30, 200 and 1000 modules hold 2835, 18135 and 90135 counters: node-opcua's default limit of
// 10000 bites from 200 modules on, 1000 always; a limit of 1 reads each counter alone.
INSTANTIATE_TEST_SUITE_P(Device, ReadLimitE2e,
                         testing::Values(ReadLimitCase{1000, 30}, ReadLimitCase{1000, 200},
                                         ReadLimitCase{1000, 1000}, ReadLimitCase{10000, 30},
                                         ReadLimitCase{10000, 200}, ReadLimitCase{10000, 1000},
                                         ReadLimitCase{1, 2}),
                         [](const auto& info) {
                             return "Limit" + std::to_string(info.param.limit) + "At" +
                                    std::to_string(info.param.modules) + "Modules";
                         });

} // namespace
} // namespace e2e
