/*
 * Writes counters with sim::CounterDump, reads the file back as text and demands the same 64 bits
 * for every value. The values are the ones a careless number format loses: NaN, infinities,
 * subnormals, negative zero and neighbours that differ in the last bit.
 */
#include "sim/CounterDump.h"

#include <gtest/gtest.h>

#include <unistd.h>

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
        // The value is whatever follows the last tab, so the id and path columns need no parsing.
        values.push_back(std::strtod(line.c_str() + line.rfind('\t') + 1, nullptr));
    }
    return values;
}

TEST(CounterDumpTest, EveryValueReadsBackBitForBit) {
    using limits = std::numeric_limits<double>;
    const std::vector<double> values = {limits::quiet_NaN(),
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
    std::vector<sim::SimCounter> counters;
    for (std::size_t i = 0; i < values.size(); ++i) {
        counters.push_back({"ns=2;i=" + std::to_string(6000 + i),
                            "Device/Measurements/IG1/Energies/Base/WP", values[i], false});
    }
    // The process id keeps test processes running side by side from overwriting each other's file.
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("counter-dump-test-" + std::to_string(getpid()) + ".tsv");
    sim::CounterDump::write(file.string(), counters);
    const std::vector<double> read = readValues(file);
    std::filesystem::remove(file);
    ASSERT_EQ(read.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Compared as bits because == would reject NaN against itself and accept 0.0 for -0.0.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(read[i]), std::bit_cast<std::uint64_t>(values[i]))
            << values[i];
    }
}

} // namespace
