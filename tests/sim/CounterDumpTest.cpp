/*
 * Checks that a counter dump survives the trip to a file and back without losing a bit, and that a
 * malformed one is refused with its file and line. A line holds node id, browse path and value,
 * separated by tabs. The written values are checked twice, once with plain strtod in readValues()
 * and once through CounterDump::read(), so an error shared by write() and read() cannot hide. The
 * refusals depend on the exact message.
 */
#include "sim/CounterDump.h"
#include "testkit/FileContent.h"
#include "testkit/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

// What a reader of the dump gets back with strtod, as the end-to-end tests read it.
std::vector<double> readValues(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<double> values;
    for (std::string line; std::getline(in, line);) {
        // The value is what follows the last tab. Without a tab rfind gives npos, and adding 1
        // wraps to 0, so the whole line would be parsed.
        values.push_back(std::strtod(line.c_str() + line.rfind('\t') + 1, nullptr));
    }
    return values;
}

using limits = std::numeric_limits<double>;

// Values that a careless text form would change: 0.1 has no exact binary form, the neighbour of
// 1.0 needs 17 significant digits, -0.0 can lose its sign, and 1e-310 and denorm_min are
// subnormal.
const std::vector<double> awkwardValues = {limits::quiet_NaN(),
                                           limits::infinity(),
                                           -limits::infinity(),
                                           limits::denorm_min(),
                                           -0.0,
                                           0.0,
                                           1e-310,
                                           0.1,
                                           999999999.5,
                                           std::nextafter(1.0, 2.0),
                                           limits::max()};

TEST(CounterDumpTest, EveryValueReadsBackBitForBit) {
    const std::vector<double>& values = awkwardValues;
    std::vector<sim::SimCounter> counters;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The counters share one path and differ in their ids, 6000 to 6010, so the writer must
        // not merge lines by path.
        counters.push_back({"ns=2;i=" + std::to_string(6000 + i),
                            "Device/Measurements/IG1/Energies/Base/WP", values[i], false});
    }
    const testkit::ScratchDirectory scratch{"counter-dump-test"};
    const std::filesystem::path file = scratch.path() / "values.tsv";
    sim::CounterDump::write(file.string(), counters);
    const std::vector<double> read = readValues(file);
    ASSERT_EQ(read.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Plain == would not do: NaN differs from itself, and -0.0 equals 0.0.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(read[i]), std::bit_cast<std::uint64_t>(values[i]))
            << values[i];
    }
}

// What read() gives back is what write() was given: ids, paths and values, in order.
TEST(CounterDumpTest, ReadsBackWhatItWrote) {
    std::vector<sim::SimCounter> counters;
    for (std::size_t i = 0; i < awkwardValues.size(); ++i) {
        // Id and path both carry the index, so lines in the wrong order or fields from a
        // neighbouring line would show.
        counters.push_back({"ns=3;s=c" + std::to_string(i),
                            "Device/Modules/Module" + std::to_string(i) +
                                "/Measurements/IG2/I1/Energies/Base/WQ_SuppCap",
                            awkwardValues[i], false});
    }
    const testkit::ScratchDirectory scratch{"counter-dump-test"};
    const std::filesystem::path file = scratch.path() / "round.tsv";
    sim::CounterDump::write(file.string(), counters);
    const std::vector<sim::SimCounter> read = sim::CounterDump::read(file.string());
    // An assertion that stops the test, since the loop below indexes read by the size of counters.
    ASSERT_EQ(read.size(), counters.size());
    for (std::size_t i = 0; i < counters.size(); ++i) {
        EXPECT_EQ(read[i].nodeId, counters[i].nodeId);
        EXPECT_EQ(read[i].browsePath, counters[i].browsePath);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(read[i].value),
                  std::bit_cast<std::uint64_t>(counters[i].value))
            << counters[i].value;
    }
}

TEST(CounterDumpTest, RefusesALineNotOfTheFormNamingFileAndLine) {
    const std::string good = "ns=2;i=6000\tDevice/Measurements/IG1/Energies/Base/WP\t12.5\n";
    const std::string fields = "needs a node id, a browse path and a value, separated by tabs";
    struct Case {
        std::string content;
        std::string error; // after "FILE, line "
    };
    // Lines count from 1, and the good lines in front prove that the number moves along. An empty
    // line is a line with missing fields, not one to skip. An empty id or path gets the message
    // about the fields, an empty value its own. The value has to fill its field: ' 12.5' is
    // refused although strtod would skip the space, and a line ending in CR LF leaves '\r' in the
    // value.
    const std::vector<Case> cases = {
        {"ns=2;i=6000\tDevice/Measurements/IG1/Energies/Base/WP\n", "1: " + fields},
        {good + "ns=2;i=6000 Device/Measurements/IG1/Energies/Base/WP 12.5\n", "2: " + fields},
        {good + good + "a\tb\t1\tc\n", "3: " + fields},
        {good + "\n" + good, "2: " + fields},
        {"\tDevice/Measurements/IG1/Energies/Base/WP\t1\n", "1: " + fields},
        {"ns=2;i=6000\t\t1\n", "1: " + fields},
        {"ns=2;i=6000\tDevice/Measurements/IG1/Energies/Base/WP\t\n",
         "1: the value '' is no number"},
        {good + "ns=2;i=6000\tDevice/Measurements/IG1/Energies/Base/WP\t12.5kWh\n",
         "2: the value '12.5kWh' is no number"},
        {"ns=2;i=6000\tDevice/Measurements/IG1/Energies/Base/WP\t 12.5\n",
         "1: the value ' 12.5' is no number"},
        {"ns=2;i=6000\tDevice/Measurements/IG1/Energies/Base/WP\t12.5\r\n",
         "1: the value '12.5\r' is no number"},
    };
    const testkit::ScratchDirectory scratch{"counter-dump-test"};
    const std::filesystem::path file = scratch.path() / "bad.tsv";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        testkit::writeFile(file, c.content);
        try {
            sim::CounterDump::read(file.string());
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), file.string() + ", line " + c.error);
        }
    }
    // With the file gone the error names no line, as none was reached.
    std::filesystem::remove(file);
    try {
        sim::CounterDump::read(file.string());
        ADD_FAILURE() << "read a missing file";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "cannot read " + file.string());
    }
}

// The last line may lack its newline; an empty file sets nothing.
TEST(CounterDumpTest, ReadsALastLineWithoutNewlineAndAnEmptyFile) {
    const testkit::ScratchDirectory scratch{"counter-dump-test"};
    const std::filesystem::path file = scratch.path() / "short.tsv";
    // "i\tp\t1\ni\tq\t2" gives two counters, the second ended by the end of the file. No content
    // gives an empty list and no error.
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 0}, {"i\tp\t1\ni\tq\t2", 2}, {"i\tp\t-inf", 1}};
    for (const auto& [content, count] : cases) {
        testkit::writeFile(file, content);
        const auto read = sim::CounterDump::read(file.string());
        ASSERT_EQ(read.size(), count) << content;
        // back() must not be called on the empty result.
        if (count > 0) {
            EXPECT_EQ(read.back().browsePath, count == 2 ? "q" : "p");
            EXPECT_EQ(read.back().value, count == 2 ? 2.0 : -limits::infinity());
        }
    }
}

} // namespace
