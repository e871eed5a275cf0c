#include "app/CollectionRun.h"
#include "sim/DeviceSimulator.h"
#include "testkit/EnergyDbFile.h"
#include "testkit/ExpectedAddress.h"
#include "testkit/ScratchDirectory.h"
#include "util/CapturedLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Row = testkit::EnergyDbFile::Row;

class CollectionRunTest : public testing::Test {
protected:
    // Runs the collection against the endpoint; whether it reached the device, and its lines.
    static std::pair<bool, std::string> collect(const std::string& endpoint, const fs::path& file) {
        app::CollectionRun run(endpoint, file);
        const util::CapturedLog log;
        const bool reached = run.execute();
        run.release();
        return {reached, log.str()};
    }

    // Where the device's description of a counter says it must be filed, holding its value.
    static Row rowOf(const SimCounter& counter) {
        const auto address = testkit::ExpectedAddress::ofPath(counter.browsePath);
        EXPECT_TRUE(address.has_value()) << counter.browsePath;
        return address ? Row{address->root, address->ep, 0, counter.value} : Row{};
    }

    const testkit::ScratchDirectory scratch{"collection-run"};
    const fs::path dir = scratch.path();
};

TEST_F(CollectionRunTest, StoresEveryReadableCounterAndReportsTheOthersByPath) {
    for (const std::string fault : {"", "counter-bad-status", "counter-float", "counter-array"}) {
        SCOPED_TRACE(fault);
        SimulatorOptions options;
        options.port = 0;
        if (!fault.empty()) {
            options.faults = {fault};
        }
        DeviceSimulator device(options);
        device.start();
        const fs::path file = dir / fault / "meas" / "energy.db";

        const auto [reached, output] =
            collect("opc.tcp://localhost:" + std::to_string(device.port()), file);
        ASSERT_TRUE(reached) << output;

        std::vector<Row> expected;
        std::size_t faulty = 0;
        for (const SimCounter& counter : device.counters()) {
            if (counter.faulty) {
                ++faulty;
                EXPECT_NE(output.find("ERROR: No value read for '" + counter.browsePath +
                                      "', counter not saved\n"),
                          std::string::npos)
                    << output;
            } else {
                expected.push_back(rowOf(counter));
            }
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(faulty > 0, !fault.empty());
        EXPECT_EQ(testkit::EnergyDbFile(file).counterRows(), expected);
        EXPECT_NE(output.find("INFO: Found " + std::to_string(device.counters().size()) +
                              " Energy nodes\n"),
                  std::string::npos);
        EXPECT_NE(output.find("INFO: Saved " + std::to_string(expected.size()) +
                              " energy counters to DB\n"),
                  std::string::npos);
    }
}

struct AnswerCase {
    std::string fault;
    bool published; // an empty snapshot for a device that answered with no counters
};

void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.fault;
}

class CollectionRunAnswerTest : public CollectionRunTest,
                                public testing::WithParamInterface<AnswerCase> {};

// A file is published only for a device that answered: one that failed the lookup or the read
// as a whole would otherwise leave an empty snapshot that blocks the retry.
TEST_P(CollectionRunAnswerTest, PublishesOnlyWhatTheDeviceAnswered) {
    SimulatorOptions options;
    options.port = 0;
    options.faults = {GetParam().fault};
    DeviceSimulator device(options);
    device.start();
    const fs::path file = dir / "meas" / "energy.db";

    const auto [reached, output] =
        collect("opc.tcp://localhost:" + std::to_string(device.port()), file);
    ASSERT_TRUE(reached) << output;
    const std::string notAnswered = std::string("ERROR: ") + app::CollectionRun::NotAnsweredLine +
                                    "\nINFO: Saved 0 energy counters to DB\n";
    EXPECT_EQ(output.find(notAnswered) != std::string::npos, !GetParam().published) << output;
    EXPECT_EQ(output.find("INFO: DB Energy(") != std::string::npos, GetParam().published) << output;
    if (GetParam().published) {
        EXPECT_TRUE(testkit::EnergyDbFile(file).counterRows().empty());
    } else {
        EXPECT_FALSE(fs::exists(dir / "meas")) << "the store was touched";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CollectionRunAnswerTest,
    testing::Values(AnswerCase{"no-device", false}, AnswerCase{"lookup-bad-status", false},
                    AnswerCase{"lookup-no-output", false}, AnswerCase{"lookup-not-entries", false},
                    AnswerCase{"exit-after-lookup", false}, AnswerCase{"lookup-empty", true}),
    [](const auto& info) {
        std::string name = info.param.fault;
        std::erase(name, '-');
        return name;
    });

TEST_F(CollectionRunTest, UnreachableDeviceWritesTwoLinesAndTouchesNoDatabase) {
    const std::string url = "opc.tcp://localhost:" + std::to_string(DeviceSimulator::freePort());
    const auto [reached, output] = collect(url, dir / "meas" / "energy.db");
    EXPECT_FALSE(reached);

    const std::string failed = "ERROR: Failed to connect OSTREL OPCUA-Service on '" + url + "'!\n";
    EXPECT_EQ(output.rfind("ERROR: Connect to " + url + " failed with Bad", 0), 0u) << output;
    ASSERT_GE(output.size(), failed.size());
    EXPECT_EQ(output.substr(output.size() - failed.size()), failed);
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2);
    EXPECT_FALSE(fs::exists(dir / "meas"));
}

} // namespace
