#include "app/CollectionRun.h"
#include "app/CounterAddress.h"
#include "catalogue/EnergiesMap.h"
#include "sim/DeviceSimulator.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Address = std::tuple<std::int64_t, std::int64_t, std::int64_t>; // root, ep, idx

class CollectionRunTest : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("collection-run-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        dir = fs::canonical(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::map<Address, double> storedRows(const fs::path& file) {
        SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
        SQLite::Statement rows(db, "SELECT root, ep, idx, data FROM LatestHistorizingData");
        std::map<Address, double> result;
        while (rows.executeStep()) {
            result[{rows.getColumn(0).getInt64(), rows.getColumn(1).getInt64(),
                    rows.getColumn(2).getInt64()}] = rows.getColumn(3).getDouble();
        }
        return result;
    }

    // Where the device's own description of a counter says it must be filed.
    static Address addressOf(const SimCounter& counter) {
        const auto address = app::CounterAddress::fromBrowsePath(counter.browsePath);
        const EnergyDb::PersistenceData& entry = energiesMap.at(std::string(address->key));
        return {address->root, entry.ep, entry.idx};
    }

    fs::path dir;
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

        app::CollectionRun run("opc.tcp://localhost:" + std::to_string(device.port()), file);
        testing::internal::CaptureStdout();
        const bool reached = run.execute();
        run.release();
        const std::string output = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(reached) << output;

        std::map<Address, double> expected;
        std::size_t faulty = 0;
        for (const SimCounter& counter : device.counters()) {
            if (counter.faulty) {
                ++faulty;
                EXPECT_NE(output.find("ERROR: No value read for '" + counter.browsePath +
                                      "', counter not saved\n"),
                          std::string::npos)
                    << output;
            } else {
                expected[addressOf(counter)] = counter.value;
            }
        }
        EXPECT_EQ(faulty > 0, !fault.empty());
        EXPECT_EQ(storedRows(file), expected);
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

    app::CollectionRun run("opc.tcp://localhost:" + std::to_string(device.port()), file);
    testing::internal::CaptureStdout();
    const bool reached = run.execute();
    run.release();
    const std::string output = testing::internal::GetCapturedStdout();

    ASSERT_TRUE(reached) << output;
    const std::string notAnswered = std::string("ERROR: ") + app::CollectionRun::NotAnsweredLine +
                                    "\nINFO: Saved 0 energy counters to DB\n";
    EXPECT_EQ(output.find(notAnswered) != std::string::npos, !GetParam().published) << output;
    EXPECT_EQ(output.find("INFO: DB Energy(") != std::string::npos, GetParam().published)
        << output;
    if (GetParam().published) {
        EXPECT_TRUE(storedRows(file).empty());
    } else {
        EXPECT_FALSE(fs::exists(dir / "meas")) << "the store was touched";
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, CollectionRunAnswerTest,
                         testing::Values(AnswerCase{"no-device", false},
                                         AnswerCase{"lookup-bad-status", false},
                                         AnswerCase{"lookup-no-output", false},
                                         AnswerCase{"lookup-not-entries", false},
                                         AnswerCase{"exit-after-lookup", false},
                                         AnswerCase{"lookup-empty", true}),
                         [](const auto& info) {
                             std::string name = info.param.fault;
                             std::erase(name, '-');
                             return name;
                         });

TEST_F(CollectionRunTest, UnreachableDeviceWritesTwoLinesAndTouchesNoDatabase) {
    const std::string url = "opc.tcp://localhost:" + std::to_string(DeviceSimulator::freePort());
    app::CollectionRun run(url, dir / "meas" / "energy.db");

    testing::internal::CaptureStdout();
    EXPECT_FALSE(run.execute());
    run.release();
    const std::string output = testing::internal::GetCapturedStdout();

    const std::string failed = "ERROR: Failed to connect OSTREL OPCUA-Service on '" + url + "'!\n";
    EXPECT_EQ(output.rfind("ERROR: Connect to " + url + " failed with Bad", 0), 0u) << output;
    ASSERT_GE(output.size(), failed.size());
    EXPECT_EQ(output.substr(output.size() - failed.size()), failed);
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2);
    EXPECT_FALSE(fs::exists(dir / "meas"));
}

} // namespace
