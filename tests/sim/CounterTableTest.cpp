/*
 * Checks the simulated device's catalogue, sim::CounterTable, for a given number of modules, a
 * seed and a set of faults. The tests look at three lists: the counters in catalogue order, the
 * noise nodes that are no counters, and the lookup answer, a shuffled list of entries pointing at
 * both. Tables built with the same seed agree, so a faulty table can be compared index by index
 * with a plain one to show that a fault changed only what it should. A last test covers the fault
 * names themselves.
 */
#include "sim/CounterTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

// Keeps catalogue order, which the shuffle test compares with the order of lookupPaths.
std::vector<std::string> paths(const sim::CounterTable& table) {
    std::vector<std::string> result;
    for (const auto& counter : table.counters()) {
        result.push_back(sim::CounterTable::joined(counter.path));
    }
    return result;
}

std::vector<std::string> lookupPaths(const sim::CounterTable& table) {
    std::vector<std::string> result;
    for (const auto& entry : table.lookup()) {
        result.push_back(entry.path);
    }
    return result;
}

TEST(CounterTableTest, ListsEveryCounterOfDeviceAndModulesOnce) {
    for (unsigned modules : {0u, 1u, 3u, 12u}) {
        SCOPED_TRACE(modules);
        sim::CounterTable table(modules, 5, sim::FaultSet{});
        const auto all = paths(table);
        // 135 counters for the device and 90 for each module: 135 with no module, 405 with 3, 1215
        // with 12.
        ASSERT_EQ(all.size(), 135u + 90u * modules);
        EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
        std::set<std::string> ids;
        for (const auto& counter : table.counters()) {
            ids.insert(counter.id.text());
        }
        // Ids must be distinct as well as paths; two counters sharing one id would shrink this
        // set.
        EXPECT_EQ(ids.size(), all.size());
        // rfind with position 0 matches only at the start of the path, so this counts paths
        // beginning with prefix.
        auto modulePaths = [&](const std::string& prefix) {
            return std::count_if(all.begin(), all.end(), [&](const std::string& path) {
                return path.rfind(prefix, 0) == 0;
            });
        };
        EXPECT_EQ(modulePaths("Device/Measurements/"), 135);
        for (unsigned module = 1; module <= modules; ++module) {
            // The closing slash matters from 10 modules on: without it, Module1 would also count
            // Module10, Module11 and Module12.
            EXPECT_EQ(modulePaths("Device/Modules/Module" + std::to_string(module) + "/"), 90);
        }
    }
}

TEST(CounterTableTest, PathsFollowTheDeviceModel) {
    sim::CounterTable table(2, 5, sim::FaultSet{});
    const auto all = paths(table);
    const std::set<std::string> present(all.begin(), all.end());
    for (const char* path :
         {"Device/Measurements/IG1/Energies/Base/WP", "Device/Measurements/IG3/I4/Energies/Base/WS",
          "Device/Modules/Module1/Measurements/IG2/I1/Energies/Base/WQ_SuppInd",
          "Device/Modules/Module2/Measurements/IG1/Energies/Base/WP_Cons"}) {
        EXPECT_EQ(present.count(path), 1u) << path;
    }
    // Each of these is just past an edge of the model: a group the device has but a module does
    // not, a third module in a table of two, and a fifth input.
    for (const char* path : {"Device/Modules/Module1/Measurements/IG3/Energies/Base/WP",
                             "Device/Modules/Module3/Measurements/IG1/Energies/Base/WP",
                             "Device/Measurements/IG1/I5/Energies/Base/WP"}) {
        EXPECT_EQ(present.count(path), 0u) << path;
    }
}

TEST(CounterTableTest, ValuesAreFractionalUpToABillionAndFollowTheSeed) {
    // 20 modules give 1935 counters, enough for the check on the largest value below to mean
    // something.
    sim::CounterTable table(20, 5, sim::FaultSet{});
    sim::CounterTable same(20, 5, sim::FaultSet{});
    sim::CounterTable other(20, 6, sim::FaultSet{});
    double largest = 0;
    size_t differ = 0;
    for (size_t i = 0; i < table.counters().size(); ++i) {
        const double value = table.counters()[i].value;
        EXPECT_GT(value, 0.0);
        EXPECT_LT(value, 1e9);
        // A value equal to its floor would be a whole number; a fraction shows up any rounding on
        // the way to the reader.
        EXPECT_NE(value, std::floor(value)) << value;
        EXPECT_EQ(value, same.counters()[i].value);
        differ += value != other.counters()[i].value ? 1 : 0;
        largest = std::max(largest, value);
    }
    // The bounds above would also hold if all values were tiny, so at least one has to pass 100
    // million.
    EXPECT_GT(largest, 1e8);
    // Another seed must change every counter, not just some of them.
    EXPECT_EQ(differ, table.counters().size());
}

TEST(CounterTableTest, LookupOrderIsShuffledBySeed) {
    sim::CounterTable table(3, 5, sim::FaultSet{});
    sim::CounterTable other(3, 6, sim::FaultSet{});
    const auto catalogue = paths(table);
    const auto answer = lookupPaths(table);
    // The shuffle has to differ from catalogue order and between seeds, yet the permutation check
    // below allows no path to be lost, added or repeated.
    EXPECT_NE(answer, catalogue);
    EXPECT_NE(answer, lookupPaths(other));
    EXPECT_TRUE(
        std::is_permutation(answer.begin(), answer.end(), catalogue.begin(), catalogue.end()));
}

// The three numbers are what a fault adds to a two-module table of 135 + 2 * 90 = 315 counters.
// Duplicates only repeat lookup entries (321 entries, no new node), noise adds a node and an entry
// each (326 entries for 11), and shared addresses add real counters, so 318 counters and 318
// entries.
TEST(CounterTableTest, FaultsAddEntriesButKeepTheCounters) {
    struct Case {
        std::string fault;
        size_t extraEntries;
        size_t extraNodes;
        size_t extraCounters;
    };
    const std::vector<Case> cases = {{"lookup-duplicates", 6, 0, 0},
                                     {"noise-paths", 11, 11, 0},
                                     {"hostile-paths", 19, 19, 0},
                                     {"shared-addresses", 3, 0, 3}};
    const sim::CounterTable plain(2, 5, sim::FaultSet{});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        sim::CounterTable table(2, 5, sim::FaultSet({c.fault}));
        // Fatal on a mismatch, because the loop below indexes this table by the plain table's
        // size.
        ASSERT_EQ(table.counters().size(), 315u + c.extraCounters);
        EXPECT_EQ(table.noise().size(), c.extraNodes);
        EXPECT_EQ(table.lookup().size(), 315u + c.extraEntries);
        // Index by index up to the plain size: extra counters may only be appended, and the first
        // 315 keep id, path and value.
        for (size_t i = 0; i < plain.counters().size(); ++i) {
            EXPECT_EQ(table.counters()[i].id.text(), plain.counters()[i].id.text());
            EXPECT_EQ(table.counters()[i].path, plain.counters()[i].path);
            EXPECT_EQ(table.counters()[i].value, plain.counters()[i].value);
        }
    }
}

TEST(CounterTableTest, CounterFaultsMarkSomeCounters) {
    for (const std::string fault :
         {"counter-bad-status", "counter-array", "counter-float", "counter-special-values"}) {
        sim::CounterTable table(2, 5, sim::FaultSet({fault}));
        const auto faulty =
            std::count_if(table.counters().begin(), table.counters().end(),
                          [](const sim::CounterTable::Node& n) { return n.faulty; });
        // At least two, so that one faulty counter is not mistaken for the rule, and fewer than
        // ten of 315, so that most of the table stays good.
        EXPECT_GE(faulty, 2) << fault;
        EXPECT_LT(faulty, 10) << fault;
    }
    // A fault that only adds noise must leave every counter unflagged.
    sim::CounterTable healthy(2, 5, sim::FaultSet({"noise-paths"}));
    EXPECT_TRUE(std::none_of(healthy.counters().begin(), healthy.counters().end(),
                             [](const sim::CounterTable::Node& n) { return n.faulty; }));
}

// Lets NaN equal itself and tells -0.0 from 0.0, neither of which == does.
std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

// NaN, +Inf, -Inf, the smallest subnormal and -0.0, one after the other; the others keep theirs.
TEST(CounterTableTest, SpecialValuesGoToTheFlaggedCountersInTurn) {
    // Five special values for six flagged counters: the sequence starts over, so the sixth is NaN
    // again. Five modules are used because the table must be large enough to flag that sixth one.
    const std::vector<double> expected = {std::numeric_limits<double>::quiet_NaN(),
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity(),
                                          4.9406564584124654e-324,
                                          -0.0,
                                          std::numeric_limits<double>::quiet_NaN()};
    const sim::CounterTable table(5, 5, sim::FaultSet({"counter-special-values"}));
    const sim::CounterTable plain(5, 5, sim::FaultSet{});
    std::vector<double> special;
    for (size_t i = 0; i < table.counters().size(); ++i) {
        const sim::CounterTable::Node& counter = table.counters()[i];
        if (counter.faulty) {
            special.push_back(counter.value);
        } else {
            // Counters without the flag are compared with the plain table at the same index, which
            // shows that the fault did not shift the random values of the rest.
            EXPECT_EQ(counter.value, plain.counters()[i].value) << i;
        }
    }
    ASSERT_EQ(special.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(bits(special[i]), bits(expected[i])) << i;
    }
    // Confirms that the fourth value is still a subnormal and was not flushed to zero.
    EXPECT_TRUE(std::fpclassify(special[3]) == FP_SUBNORMAL);
}

// Used in failure messages, so that control bytes and broken UTF-8 do not reach the terminal as
// they are: the escape byte prints as 1b. The loop variable is unsigned because a negative char
// would index before the digits.
std::string hexOf(const std::string& text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : text) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

// The number after ";i=": "ns=2;i=6000" gives 6000. Works for numeric node ids only. Compared as
// numbers because as text 10000 would sort before 9999.
std::uint64_t numericId(const sim::CounterTable::Node& node) {
    const std::string text = node.id.text();
    return std::stoull(text.substr(text.find(";i=") + 3));
}

// Device text that must never reach a log line raw, each in a path of its own, the short ones
// first in node-id order (so a run's log shows them before its count of the rest).
TEST(CounterTableTest, HostilePathsCarryDeviceTextBelowDeviceMeasurements) {
    using namespace std::string_literals;
    const sim::CounterTable table(2, 5, sim::FaultSet({"hostile-paths"}));
    ASSERT_EQ(table.noise().size(), 19u);
    std::vector<std::string> decoys;
    for (const auto& entry : table.lookup()) {
        if (entry.noise) {
            EXPECT_EQ(entry.path.rfind("Device/Measurements/", 0), 0u)
                << hexOf(entry.path.substr(0, 80));
            // The entry must lead back to a noise node with the very same path, hostile bytes
            // included.
            EXPECT_EQ(sim::CounterTable::joined(table.node(entry).path), entry.path);
            decoys.push_back(entry.path);
        }
    }
    ASSERT_EQ(decoys.size(), 19u);
    // The s suffix keeps the zero byte inside "Nul\0Byte"; a plain literal would end there.
    // "Del\x7f" is joined to "ete" because the e's would otherwise be read as further hex digits.
    // "Truncated" ends after two bytes of a three-byte UTF-8 character, while the last piece is
    // valid UTF-8.
    const std::vector<std::string> pieces = {
        "WP\nINFO: forged record"s, "\x1b[31m"s,  "Back\bspace"s,
        "Del\x7f"s + "ete",         "Nul\0Byte"s, "\xff\xfe"s,
        "Truncated\xe2\x82"s,       "\xc2\x85"s,  "Z\xc3\xa4hler"s};
    for (const std::string& piece : pieces) {
        // Exactly one path per piece, so a reader's handling of one kind of text can be told from
        // the others.
        EXPECT_EQ(std::count_if(decoys.begin(), decoys.end(),
                                [&](const std::string& path) {
                                    return path.find(piece) != std::string::npos;
                                }),
                  1)
            << hexOf(piece);
    }
    // The first nine noise nodes are the short ones, one per piece; from index 9 on, each path has
    // at least HostileLongBytes bytes. Ids must rise strictly in the same order.
    for (size_t i = 0; i < table.noise().size(); ++i) {
        const bool isLong = i >= pieces.size();
        EXPECT_EQ(sim::CounterTable::joined(table.noise()[i].path).size() >=
                      sim::CounterTable::HostileLongBytes,
                  isLong)
            << i;
        if (i > 0) {
            EXPECT_LT(numericId(table.noise()[i - 1]), numericId(table.noise()[i])) << i;
        }
    }
    EXPECT_EQ(table.noise().size() - pieces.size(), size_t{sim::CounterTable::HostileLongPaths});
    for (const auto& counter : table.counters()) {
        // Noise ids ascend, so being below the first puts every counter before all of the noise.
        EXPECT_LT(numericId(counter), numericId(table.noise().front()));
    }
}

// The module number as the tool reads it: digits, kept modulo 65536.
std::string withModuleFolded(const std::string& path) {
    // Module0001 and Module65537 both come out as Module1 (65537 % 65536 = 1), and device paths
    // pass through unchanged. A module path needs digits and a following slash, or stoul or substr
    // throws.
    static const std::string prefix = "Device/Modules/Module";
    if (path.rfind(prefix, 0) != 0) {
        return path;
    }
    const size_t end = path.find('/', prefix.size());
    const unsigned long module = std::stoul(path.substr(prefix.size(), end - prefix.size()));
    return prefix + std::to_string(module % 65536) + path.substr(end);
}

TEST(CounterTableTest, SharedAddressesEachMeetOneCatalogueCounter) {
    struct Case {
        std::string extra;
        std::string partner;
        bool extraFirst; // in node-id order
    };
    const std::vector<Case> cases = {
        {"Device/Modules/Module0001/Measurements/IG1/Energies/Base/WP",
         "Device/Modules/Module1/Measurements/IG1/Energies/Base/WP", true},
        {"Device/Modules/Module65537/Measurements/IG1/Energies/Base/WQ",
         "Device/Modules/Module1/Measurements/IG1/Energies/Base/WQ", false},
        {"Device/Measurements/IG2/I3/Energies/Base/WS",
         "Device/Measurements/IG2/I3/Energies/Base/WS", false},
    };
    const sim::CounterTable table(2, 5, sim::FaultSet({"shared-addresses"}));
    // The fault appends its three counters at the end, in the order of the cases above.
    const std::vector<sim::CounterTable::Node> extras(table.counters().end() - 3,
                                                      table.counters().end());
    // The extras are left out of the search for partners: the third has the same path as its
    // partner and would otherwise find itself too.
    const std::vector<sim::CounterTable::Node> catalogue(table.counters().begin(),
                                                         table.counters().end() - 3);
    ASSERT_EQ(extras.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].extra);
        EXPECT_EQ(sim::CounterTable::joined(extras[i].path), cases[i].extra);
        EXPECT_FALSE(extras[i].asideName.empty()) << "its path may be another node's";
        std::vector<const sim::CounterTable::Node*> partners;
        for (const auto& counter : catalogue) {
            if (withModuleFolded(sim::CounterTable::joined(counter.path)) ==
                withModuleFolded(cases[i].extra)) {
                partners.push_back(&counter);
            }
        }
        // Exactly one partner, so each extra causes one clash and no more; fatal because front()
        // needs an element.
        ASSERT_EQ(partners.size(), 1u);
        EXPECT_EQ(sim::CounterTable::joined(partners.front()->path), cases[i].partner);
        // Covers both orders: the first extra comes before its partner by node id, the other two
        // after it.
        EXPECT_EQ(numericId(extras[i]) < numericId(*partners.front()), cases[i].extraFirst);
        // Different values let a test tell which of the two counters was stored.
        EXPECT_NE(extras[i].value, partners.front()->value);
    }
}

TEST(FaultSetTest, KnowsEveryFaultByName) {
    for (const auto& name : sim::FaultSet::names()) {
        EXPECT_TRUE(sim::FaultSet({name}).any()) << name;
    }
    EXPECT_EQ(sim::FaultSet::names().size(), 25u);
    // One unknown name refuses the whole set even beside a valid one, and names are
    // case-sensitive.
    EXPECT_THROW(sim::FaultSet({"hang", "Hang"}), std::invalid_argument);
    EXPECT_TRUE(sim::FaultSet({"hang", "ids-mixed"}).has(sim::Fault::IdsMixed));
    EXPECT_FALSE(sim::FaultSet({"hang"}).has(sim::Fault::IdsMixed));
}

} // namespace
