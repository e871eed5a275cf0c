/*
 * Follows a counter change from its text to its effect: CounterChange::parse() turns the text into
 * a kind, path, number and module, and CounterEditor applies that to a CounterTable. Malformed
 * text fails in parse() with std::invalid_argument, while a well-formed change for a counter or
 * module that is not there fails in apply() with std::runtime_error. The editor tests take a
 * snapshot with held() before the change and compare it, edited as expected, with one taken
 * afterwards.
 */
#include "sim/CounterChange.h"
#include "sim/CounterEditor.h"
#include "sim/CounterTable.h"
#include "sim/FaultSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Kind = sim::CounterChange::Kind;

const std::string wp = "Device/Measurements/IG1/Energies/Base/WP";
const std::string moduleWq = "Device/Modules/Module2/Measurements/IG2/I4/Energies/Base/WQ";

// What parse() should give. Members a kind does not use are expected at their empty or zero value,
// so a leftover from another kind would show.
struct GoodSpec {
    std::string text;
    Kind kind;
    std::string path;
    double number;
    unsigned module;
};

// The kind ends at the first colon and the path at the last equals sign, so a path may contain
// both: "set:a:b=0.1" has the path "a:b", and "add:a=b=4" has the path "a=b" and the number 4.
TEST(CounterChangeTest, ParsesEveryKind) {
    const std::vector<GoodSpec> cases = {
        {"advance:12.5", Kind::Advance, "", 12.5, 0},
        {"advance:-3", Kind::Advance, "", -3, 0},
        {"drop-module:7", Kind::DropModule, "", 0, 7},
        {"drop:" + wp, Kind::Drop, wp, 0, 0},
        {"set:" + wp + "=999999999.5", Kind::Set, wp, 999999999.5, 0},
        {"set:" + wp + "=1e-310", Kind::Set, wp, 1e-310, 0},
        {"add:" + wp + "=-0.25", Kind::Add, wp, -0.25, 0},
        {"add:a=b=4", Kind::Add, "a=b", 4, 0},
        {"set:a:b=0.1", Kind::Set, "a:b", 0.1, 0},
        {"bad-status:" + moduleWq, Kind::BadStatus, moduleWq, 0, 0},
        {"set:" + wp + "=inf", Kind::Set, wp, INFINITY, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const sim::CounterChange change = sim::CounterChange::parse(c.text);
        EXPECT_EQ(change.kind, c.kind);
        EXPECT_EQ(change.path, c.path);
        // Comparing the bits demands the exact double, which matters for 1e-310, a subnormal, and
        // tells 0.0 from -0.0.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(change.number),
                  std::bit_cast<std::uint64_t>(c.number));
        EXPECT_EQ(change.module, c.module);
    }
    // NaN stands apart from the table because its sign and payload bits are not what counts here.
    EXPECT_TRUE(std::isnan(sim::CounterChange::parse("set:" + wp + "=nan").number));
}

TEST(CounterChangeTest, RefusesWhatItCannotUseSayingWhy) {
    const std::string kinds = "--change needs advance:DELTA, drop-module:N, drop:PATH, "
                              "set:PATH=VALUE, add:PATH=DELTA or bad-status:PATH, not ";
    // The texts are compared in full, as they are what the user sees. Numbers have to fill their
    // whole field, so a leading plus, a trailing space or a decimal comma is refused, and
    // 99999999999, too large for a 32-bit module number, is refused rather than wrapped. In
    // "set:=5" the empty path is reported although the number is good.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", kinds + "''"},
        {"advance", kinds + "'advance'"},
        {"grow:5", kinds + "'grow:5'"},
        {"Advance:5", kinds + "'Advance:5'"},
        {"advance:", "--change advance: needs a number, not ''"},
        {"advance:+5", "--change advance: needs a number, not '+5'"},
        {"advance:5 ", "--change advance: needs a number, not '5 '"},
        {"drop-module:0", "--change drop-module: needs a module number from 1, not '0'"},
        {"drop-module:-1", "--change drop-module: needs a module number from 1, not '-1'"},
        {"drop-module:1x", "--change drop-module: needs a module number from 1, not '1x'"},
        {"drop-module:99999999999",
         "--change drop-module: needs a module number from 1, not '99999999999'"},
        {"drop:", "--change drop: needs a counter's browse path"},
        {"bad-status:", "--change bad-status: needs a counter's browse path"},
        {"set:" + wp, "--change set: needs PATH=VALUE, not '" + wp + "'"},
        {"add:" + wp, "--change add: needs PATH=DELTA, not '" + wp + "'"},
        {"set:=5", "--change set: needs a counter's browse path"},
        {"set:" + wp + "=", "--change set:" + wp + "= needs a number, not ''"},
        {"add:" + wp + "=1,5", "--change add:" + wp + "= needs a number, not '1,5'"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        try {
            sim::CounterChange::parse(text);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
}

// The table's counters by path: value and bad status.
struct Held {
    double value;
    bool badStatus;
    // Values compare as doubles, so a NaN in a table would make it unequal to itself; the tests
    // that use this keep to finite changes.
    bool operator==(const Held&) const = default;
};

std::map<std::string, Held> held(const sim::CounterTable& table) {
    std::map<std::string, Held> result;
    for (const auto& counter : table.counters()) {
        // emplace keeps the first of several counters at one path, so the map can be smaller than
        // the table.
        result.emplace(sim::CounterTable::joined(counter.path),
                       Held{counter.value, counter.badStatus});
    }
    return result;
}

// A multiset, because a counter may be listed in Lookup more than once and the number of repeats
// is what the caller checks.
std::multiset<std::string> lookupIds(const sim::CounterTable& table) {
    std::multiset<std::string> ids;
    for (const auto& entry : table.lookup()) {
        ids.insert(table.node(entry).id.text());
    }
    return ids;
}

// Each change on its own against a table of two modules; the expectation edits the table's
// state before the change.
struct EditCase {
    std::string text;
    // A plain function pointer will do: the lambdas capture nothing, as wp and moduleWq are at
    // namespace scope.
    void (*expect)(std::map<std::string, Held>&);
};

TEST(CounterEditorTest, AppliesEachChangeToTheNamedCountersOnly) {
    const std::vector<EditCase> cases = {
        {"advance:0.5",
         [](std::map<std::string, Held>& all) {
             for (auto& [path, counter] : all) {
                 counter.value += 0.5;
             }
         }},
        {"set:" + wp + "=7.25", [](std::map<std::string, Held>& all) { all.at(wp).value = 7.25; }},
        {"add:" + moduleWq + "=-1000",
         [](std::map<std::string, Held>& all) { all.at(moduleWq).value += -1000; }},
        {"bad-status:" + wp, [](std::map<std::string, Held>& all) { all.at(wp).badStatus = true; }},
        {"drop:" + moduleWq, [](std::map<std::string, Held>& all) { all.erase(moduleWq); }},
        {"drop-module:1",
         [](std::map<std::string, Held>& all) {
             std::erase_if(all, [](const auto& counter) {
                 // rfind with position 0 tests for a prefix. The closing slash keeps Module1 from
                 // matching a Module10.
                 return counter.first.rfind("Device/Modules/Module1/", 0) == 0;
             });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        sim::CounterTable table(2, 3, sim::FaultSet{});
        // Taken before the edit, so the expectation starts from the values this very table
        // generated. It then repeats the same arithmetic, which is why the values can be compared
        // without a tolerance.
        std::map<std::string, Held> expected = held(table);
        c.expect(expected);
        sim::CounterEditor(table).apply(sim::CounterChange::parse(c.text));
        EXPECT_EQ(held(table), expected);
        // The map hides counters that share a path; comparing the sizes makes sure that none did.
        EXPECT_EQ(table.counters().size(), expected.size());
    }
}

// A dropped counter leaves no Lookup entry, its repeats included; decoys and the other
// entries stay, in their order.
TEST(CounterEditorTest, DroppingTakesEveryLookupEntryOfTheCounter) {
    sim::CounterTable table(2, 3, sim::FaultSet{{"lookup-duplicates", "noise-paths"}});
    // The duplicates repeat the entries at even positions up to 8, the first one twice.
    std::size_t first = 0;
    // Steps through the even positions to the first entry that is no decoy, since a decoy could
    // not be dropped as a counter.
    while (table.lookup().at(first).noise) {
        first += 2;
    }
    // Beyond position 8 the entry would have no repeat, and the test would show nothing about
    // duplicates.
    ASSERT_LE(first, 8u);
    const auto& node = table.node(table.lookup()[first]);
    // Id and path are copied out here, before the drop changes the table that node refers to.
    const std::string repeated = node.id.text();
    const std::string path = sim::CounterTable::joined(node.path);
    std::vector<std::string> before;
    for (const auto& entry : table.lookup()) {
        before.push_back(table.node(entry).id.text() + " " + entry.path);
    }
    const auto idsBefore = lookupIds(table);
    ASSERT_GE(idsBefore.count(repeated), 2u);

    sim::CounterEditor(table).apply(sim::CounterChange::parse("drop:" + path));
    std::vector<std::string> after;
    for (const auto& entry : table.lookup()) {
        after.push_back(table.node(entry).id.text() + " " + entry.path);
    }
    // The expected list is the old one without the lines of the dropped id. The space after the id
    // keeps i=60 from also matching i=600. Comparing vectors checks the order of what stays as
    // well.
    std::erase_if(before,
                  [&](const std::string& line) { return line.rfind(repeated + " ", 0) == 0; });
    EXPECT_EQ(after, before);
    EXPECT_EQ(lookupIds(table).count(repeated), 0u);
    EXPECT_EQ(table.noise().size(), 11u);
}

// Under shared-addresses two nodes hold one path: a change by path reaches both.
TEST(CounterEditorTest, AChangeReachesEveryCounterAtThePath) {
    const std::string shared = "Device/Measurements/IG2/I3/Energies/Base/WS";
    sim::CounterTable table(1, 3, sim::FaultSet{{"shared-addresses"}});
    sim::CounterEditor editor(table);
    editor.apply(sim::CounterChange::parse("set:" + shared + "=12.5"));
    std::size_t atPath = 0;
    // Walks the counters themselves, because held() would fold the two at this path into one.
    for (const auto& counter : table.counters()) {
        if (sim::CounterTable::joined(counter.path) == shared) {
            ++atPath;
            EXPECT_EQ(counter.value, 12.5);
        }
    }
    EXPECT_EQ(atPath, 2u);
    const std::size_t size = table.counters().size();
    editor.apply(sim::CounterChange::parse("drop:" + shared));
    EXPECT_EQ(table.counters().size(), size - 2);
}

TEST(CounterEditorTest, RefusesPathsAndModulesTheDeviceDoesNotHave) {
    // The last text of each case is the one to be refused; those before it prepare the table.
    // Paths have to match exactly: other letter case, a trailing slash or the path of a mere
    // folder finds no counter.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"drop:Device/Measurements/IG4/Energies/Base/WP"},
         "the device has no counter Device/Measurements/IG4/Energies/Base/WP"},
        {{"set:device/measurements/ig1/energies/base/wp=1"},
         "the device has no counter device/measurements/ig1/energies/base/wp"},
        {{"add:Device/Measurements/IG1/Energies=1"},
         "the device has no counter Device/Measurements/IG1/Energies"},
        {{"bad-status:" + wp + "/"}, "the device has no counter " + wp + "/"},
        {{"drop-module:3"}, "the device has no module 3"},
        {{"drop:" + wp, "set:" + wp + "=1"}, "the device has no counter " + wp},
        {{"drop-module:2", "drop-module:2"}, "the device has no module 2"},
        {{"drop-module:2", "bad-status:" + moduleWq}, "the device has no counter " + moduleWq},
    };
    for (const auto& [texts, message] : cases) {
        SCOPED_TRACE(texts.back());
        sim::CounterTable table(2, 3, sim::FaultSet{{"noise-paths"}});
        sim::CounterEditor editor(table);
        // Written as i + 1 < size so that the last text is left out without subtracting from an
        // unsigned size.
        for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
            editor.apply(sim::CounterChange::parse(texts[i]));
        }
        // Taken after the preparing changes, so the comparison at the end shows that the refused
        // change itself altered no counter.
        const auto before = held(table);
        try {
            editor.apply(sim::CounterChange::parse(texts.back()));
            ADD_FAILURE() << "applied";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
        EXPECT_EQ(held(table), before);
    }
}

} // namespace
