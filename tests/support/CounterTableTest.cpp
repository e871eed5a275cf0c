/*
 * Checks the table of simulated counters that is built from a module count, a seed and a set of
 * faults. The tests compare two views of it: the catalogue of counters in model order and the
 * lookup answer, which holds the same paths shuffled. Sizes follow from 135 counters for the
 * device and 90 for each module. Faults may add entries or mark counters, but the catalogue keeps
 * its size. The last test covers the fault set by itself.
 */
#include "sim/CounterTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

// Gives the paths in catalogue order, joined to text so that they can be compared with the lookup
// entries.
std::vector<std::string> paths(const CounterTable& table) {
    std::vector<std::string> result;
    for (const auto& counter : table.counters()) {
        result.push_back(CounterTable::joined(counter.path));
    }
    return result;
}

// Gives the paths in answer order, including any entries a fault has added.
std::vector<std::string> lookupPaths(const CounterTable& table) {
    std::vector<std::string> result;
    for (const auto& entry : table.lookup()) {
        result.push_back(entry.path);
    }
    return result;
}

// The module counts include none at all and a two-digit one. With 3 modules, for example, 135 + 3
// * 90 = 405 counters are expected.
TEST(CounterTableTest, ListsEveryCounterOfDeviceAndModulesOnce) {
    for (unsigned modules : {0u, 1u, 3u, 12u}) {
        SCOPED_TRACE(modules);
        CounterTable table(modules, 5, FaultSet{});
        const auto all = paths(table);
        ASSERT_EQ(all.size(), 135u + 90u * modules);
        // A set drops duplicates, so equal sizes prove that no path occurs twice. The ids are
        // checked the same way.
        EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
        std::set<std::string> ids;
        for (const auto& counter : table.counters()) {
            ids.insert(counter.id.text());
        }
        EXPECT_EQ(ids.size(), all.size());
        // Callers end the prefix with a slash. Without it, "Module1" would also count Module10,
        // Module11 and Module12 when there are 12 modules.
        auto modulePaths = [&](const std::string& prefix) {
            return std::count_if(all.begin(), all.end(), [&](const std::string& path) {
                return path.rfind(prefix, 0) == 0;
            });
        };
        EXPECT_EQ(modulePaths("Device/Measurements/"), 135);
        for (unsigned module = 1; module <= modules; ++module) {
            EXPECT_EQ(modulePaths("Device/Modules/Module" + std::to_string(module) + "/"), 90);
        }
    }
}

// The missing paths matter as much as the present ones: IG3 exists for the device but not under a
// module, a table of 2 modules has no Module3, and I5 is absent.
TEST(CounterTableTest, PathsFollowTheDeviceModel) {
    CounterTable table(2, 5, FaultSet{});
    const auto all = paths(table);
    const std::set<std::string> present(all.begin(), all.end());
    for (const char* path :
         {"Device/Measurements/IG1/Energies/Base/WP", "Device/Measurements/IG3/I4/Energies/Base/WS",
          "Device/Modules/Module1/Measurements/IG2/I1/Energies/Base/WQ_SuppInd",
          "Device/Modules/Module2/Measurements/IG1/Energies/Base/WP_Cons"}) {
        EXPECT_EQ(present.count(path), 1u) << path;
    }
    for (const char* path : {"Device/Modules/Module1/Measurements/IG3/Energies/Base/WP",
                             "Device/Modules/Module3/Measurements/IG1/Energies/Base/WP",
                             "Device/Measurements/IG1/I5/Energies/Base/WP"}) {
        EXPECT_EQ(present.count(path), 0u) << path;
    }
}

// 20 modules give 135 + 20 * 90 = 1935 values to check. The same seed must reproduce each one
// exactly, so comparing doubles with == is intended.
TEST(CounterTableTest, ValuesAreFractionalUpToABillionAndFollowTheSeed) {
    CounterTable table(20, 5, FaultSet{});
    CounterTable same(20, 5, FaultSet{});
    CounterTable other(20, 6, FaultSet{});
    double largest = 0;
    size_t differ = 0;
    for (size_t i = 0; i < table.counters().size(); ++i) {
        const double value = table.counters()[i].value;
        EXPECT_GT(value, 0.0);
        EXPECT_LT(value, 1e9);
        EXPECT_NE(value, std::floor(value)) << value;
        EXPECT_EQ(value, same.counters()[i].value);
        // Counts the values that change with the seed. The check after the loop wants this to be
        // all of them, so a counter that ignores the seed is noticed.
        differ += value != other.counters()[i].value ? 1 : 0;
        largest = std::max(largest, value);
    }
    // At least one value must exceed a tenth of the upper bound, which rules out a table of small
    // numbers only.
    EXPECT_GT(largest, 1e8);
    EXPECT_EQ(differ, table.counters().size());
}

TEST(CounterTableTest, LookupOrderIsShuffledBySeed) {
    CounterTable table(3, 5, FaultSet{});
    CounterTable other(3, 6, FaultSet{});
    const auto catalogue = paths(table);
    const auto answer = lookupPaths(table);
    EXPECT_NE(answer, catalogue);
    EXPECT_NE(answer, lookupPaths(other));
    // Both ranges are given with their ends, so a different length counts as a mismatch and is not
    // read past the end.
    EXPECT_TRUE(
        std::is_permutation(answer.begin(), answer.end(), catalogue.begin(), catalogue.end()));
}

TEST(CounterTableTest, FaultsAddEntriesButKeepTheCounters) {
    struct Case {
        std::string fault;
        size_t extraEntries;
        size_t extraNodes;
    };
    // Duplicates repeat existing paths in the answer and need no new nodes: 315 + 6 = 321 entries.
    // Noise paths bring a node for each extra entry: 315 + 11 = 326.
    const std::vector<Case> cases = {{"lookup-duplicates", 6, 0}, {"noise-paths", 11, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        CounterTable table(2, 5, FaultSet({c.fault}));
        // 135 + 2 * 90 = 315, the same as without a fault.
        EXPECT_EQ(table.counters().size(), 315u);
        EXPECT_EQ(table.noise().size(), c.extraNodes);
        EXPECT_EQ(table.lookup().size(), 315u + c.extraEntries);
    }
}

// Each of these faults must hit at least 2 and fewer than 10 of the 315 counters, so that healthy
// values remain beside the faulty ones.
TEST(CounterTableTest, CounterFaultsMarkSomeCounters) {
    for (const std::string fault : {"counter-bad-status", "counter-array", "counter-float"}) {
        CounterTable table(2, 5, FaultSet({fault}));
        const auto faulty = std::count_if(table.counters().begin(), table.counters().end(),
                                          [](const CounterTable::Node& n) { return n.faulty; });
        EXPECT_GE(faulty, 2) << fault;
        EXPECT_LT(faulty, 10) << fault;
    }
    // A fault of another kind is active here, which shows that marking depends on the particular
    // fault and not on there being one.
    CounterTable healthy(2, 5, FaultSet({"noise-paths"}));
    EXPECT_TRUE(std::none_of(healthy.counters().begin(), healthy.counters().end(),
                             [](const CounterTable::Node& n) { return n.faulty; }));
}

TEST(FaultSetTest, KnowsEveryFaultByName) {
    for (const auto& name : FaultSet::names()) {
        EXPECT_TRUE(FaultSet({name}).any()) << name;
    }
    EXPECT_EQ(FaultSet::names().size(), 20u);
    // Names are case-sensitive, and one unknown name makes the whole set throw even when the
    // others are valid.
    EXPECT_THROW(FaultSet({"hang", "Hang"}), std::invalid_argument);
    EXPECT_TRUE(FaultSet({"hang", "ids-mixed"}).has(Fault::IdsMixed));
    EXPECT_FALSE(FaultSet({"hang"}).has(Fault::IdsMixed));
}

} // namespace
