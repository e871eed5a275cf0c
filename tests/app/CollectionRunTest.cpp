/*
 * Runs the whole collection against a simulated device in the same process and compares the log,
 * the database file and the reported connection with what the device served. Most expectations are
 * computed from the device's own counter list, so they do not depend on how many counters it has.
 * Port 0 lets a device take any free port, and collect() is the single way into the code under
 * test.
 */
#include "app/CollectionRun.h"
#include "sim/DeviceSimulator.h"
#include "testkit/CapturedLog.h"
#include "testkit/EnergyDbFile.h"
#include "testkit/ExpectedAddress.h"
#include "testkit/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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
        const testkit::CapturedLog log;
        const bool reached = run.execute();
        // Released before the log is read, so that lines from either call are in the returned
        // text.
        run.release();
        return {reached, log.str()};
    }

    // Where the device's description of a counter says it must be filed, holding its value.
    static Row rowOf(const sim::SimCounter& counter) {
        const auto address = testkit::ExpectedAddress::ofPath(counter.browsePath);
        // An ASSERT cannot be used in a function that returns a value, so a missing address is
        // recorded here and an empty row is returned.
        EXPECT_TRUE(address.has_value()) << counter.browsePath;
        return address ? Row{address->root, address->ep, 0, counter.value} : Row{};
    }

    const testkit::ScratchDirectory scratch{"collection-run"};
    // Initialised from scratch, so it must stay declared after it.
    const fs::path dir = scratch.path();
};

TEST_F(CollectionRunTest, StoresEveryReadableCounterAndReportsTheOthersByPath) {
    for (const std::string fault : {"", "counter-bad-status", "counter-float", "counter-array"}) {
        SCOPED_TRACE(fault);
        sim::SimulatorOptions options;
        options.port = 0;
        if (!fault.empty()) {
            options.faults = {fault};
        }
        sim::DeviceSimulator device(options);
        device.start();
        // The rounds share one scratch directory, so each gets a path of its own; a database left
        // by an earlier round would keep the next from publishing.
        const fs::path file = dir / fault / "meas" / "energy.db";

        const auto [reached, output] =
            collect("opc.tcp://localhost:" + std::to_string(device.port()), file);
        ASSERT_TRUE(reached) << output;

        std::vector<Row> expected;
        std::size_t faulty = 0;
        for (const sim::SimCounter& counter : device.counters()) {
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
        // The rows are compared as vectors, so their order counts, and the device's order need not
        // be that of the rows.
        std::sort(expected.begin(), expected.end());
        // Guards the loop above against passing idly: a named fault must spoil at least one
        // counter, and a run without a fault none.
        EXPECT_EQ(faulty > 0, !fault.empty());
        EXPECT_EQ(testkit::EnergyDbFile(file).counterRows(), expected);
        // "Found" counts faulty counters too, "Saved" only the readable ones: with 10 counters and
        // one of them faulty, the lines must say 10 and 9.
        EXPECT_NE(output.find("INFO: Found " + std::to_string(device.counters().size()) +
                              " Energy nodes\n"),
                  std::string::npos);
        EXPECT_NE(output.find("INFO: Saved " + std::to_string(expected.size()) +
                              " energy counters to DB\n"),
                  std::string::npos);
    }
}

class CollectionRunAnswerTest : public CollectionRunTest,
                                public testing::WithParamInterface<std::string> {};

// A file is published only for a device that answered: one that failed the lookup or the read
// as a whole, or listed no counter, would otherwise leave an empty snapshot that blocks the retry.
TEST_P(CollectionRunAnswerTest, PublishesNothingWhenTheDeviceGaveNoCounter) {
    sim::SimulatorOptions options;
    options.port = 0;
    options.faults = {GetParam()};
    sim::DeviceSimulator device(options);
    device.start();
    const fs::path file = dir / "meas" / "energy.db";

    const auto [reached, output] =
        collect("opc.tcp://localhost:" + std::to_string(device.port()), file);
    // Reached means that the connection came about, so it is expected here even though no counter
    // was delivered.
    ASSERT_TRUE(reached) << output;
    // Both lines are searched for as one string, so nothing may be logged between them.
    const std::string notAnswered = std::string("ERROR: ") + app::CollectionRun::NotAnsweredLine +
                                    "\nINFO: Saved 0 energy counters to DB\n";
    EXPECT_NE(output.find(notAnswered), std::string::npos) << output;
    EXPECT_EQ(output.find("INFO: DB Energy("), std::string::npos) << output;
    // Checks the directory and not just the file, so that creating the parent path too early fails
    // as well.
    EXPECT_FALSE(fs::exists(dir / "meas")) << "the store was touched";
}

INSTANTIATE_TEST_SUITE_P(Answers, CollectionRunAnswerTest,
                         testing::Values("no-device", "lookup-bad-status", "lookup-no-output",
                                         "lookup-not-entries", "exit-after-lookup", "lookup-empty"),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "lookup-bad-status" becomes "lookupbadstatus".
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

// Whatever kept the store from publishing, the last error line says that nothing was written, so
// that a reader of the log cannot take the "Saved" count for counters on disk.
TEST_F(CollectionRunTest, EveryStoreThatPublishesNothingSaysSo) {
    struct Case {
        const char* name;
        const char* planted; // "dir" or "file", planted where the case says
        fs::path at;
        // Part of the log line that gives the reason; it must come before the closing lines.
        std::string cause;
    };
    const fs::path meas = dir / "meas";
    const std::vector<Case> cases{
        {"something at the path", "dir", meas / "energy.db", "' already exists"},
        {"a file where the directory goes", "file", meas, "Unable to create path '"},
    };
    sim::SimulatorOptions options;
    options.port = 0;
    sim::DeviceSimulator device(options);
    device.start();
    const std::string url = "opc.tcp://localhost:" + std::to_string(device.port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case planted, be it a directory or a file. Then only the
        // parent of the planted path is created: meas itself in the first case, the scratch
        // directory in the second, where meas has to become a file.
        fs::remove_all(meas);
        fs::create_directories(c.at.parent_path());
        if (std::string(c.planted) == "dir") {
            fs::create_directory(c.at);
        } else {
            std::ofstream(c.at) << "not a directory";
        }

        const auto [reached, output] = collect(url, meas / "energy.db");
        ASSERT_TRUE(reached) << output;
        // The count is that of all the device's counters although nothing reaches the disk, which
        // is why the error line must stand directly before it.
        const std::string tail = std::string("ERROR: ") + app::CollectionRun::NotWrittenLine +
                                 "\nINFO: Saved " + std::to_string(device.counters().size()) +
                                 " energy counters to DB\n";
        const std::size_t cause = output.find(c.cause);
        EXPECT_NE(cause, std::string::npos) << output;
        // A missing tail would give npos and let this comparison pass; the ends_with check below
        // catches that.
        EXPECT_LT(cause, output.find(tail)) << output;
        EXPECT_TRUE(output.ends_with(tail)) << output;
        // Asks for a regular file because the first case has planted a directory at this very
        // path, where exists() would be true.
        EXPECT_FALSE(fs::is_regular_file(meas / "energy.db"));
    }
}

TEST_F(CollectionRunTest, UnreachableDeviceWritesTwoLinesAndTouchesNoDatabase) {
    // Just a port number: no device is started in this test.
    const std::string url =
        "opc.tcp://localhost:" + std::to_string(sim::DeviceSimulator::freePort());
    const auto [reached, output] = collect(url, dir / "meas" / "energy.db");
    EXPECT_FALSE(reached);

    const std::string failed = "ERROR: Failed to connect OSTREL OPCUA-Service on '" + url + "'!\n";
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    // The rest of the status name after "Bad" is left open.
    EXPECT_EQ(output.rfind("ERROR: Connect to " + url + " failed with Bad", 0), 0u) << output;
    // Must be an ASSERT: with a shorter output the subtraction below would wrap and substr would
    // throw.
    ASSERT_GE(output.size(), failed.size());
    EXPECT_EQ(output.substr(output.size() - failed.size()), failed);
    // With the first and the last line checked above, exactly two line ends leave no room for a
    // third message.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2);
    EXPECT_FALSE(fs::exists(dir / "meas"));
}

} // namespace
