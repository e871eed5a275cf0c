/*
 * Generates a simulated device's counters and the list its Lookup answers with, then lets single
 * counters be changed or removed. The constructor runs in a fixed order: paths, values, ids, the
 * extra nodes that faults ask for, and last the shuffled Lookup list, which needs all nodes in
 * place. Lookup entries refer to nodes by index into one of two vectors, so removing counters has
 * to renumber the entries as well. Random draws come from seeded generators whose raw output is
 * used directly, so the order of the draws is part of the result.
 */
#include "sim/CounterTable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

namespace sim {

namespace {

// With the five phases this makes 45 counters per group: 135 for the device's three groups and 90
// for a module's two. counterCount() states these numbers and must follow a change here.
constexpr std::array<const char*, 9> energies = {
    "WP", "WP_Cons", "WP_Supp", "WQ", "WQ_ConsCap", "WQ_ConsInd", "WQ_SuppCap", "WQ_SuppInd", "WS"};
constexpr std::array<const char*, 5> phases = {"", "I1", "I2", "I3", "I4"};
constexpr UA_UInt32 firstCounterId = 6000; // above the model's own ids
constexpr UA_UInt32 firstNoiseId = 900000000;
constexpr UA_UInt32 firstHostileId = 910000000;
// Flags the indices 0, 101, 202 and so on; a device without modules has 135 counters and so two
// flagged ones.
constexpr std::size_t faultyEvery = 101;

// What counter-special-values gives the flagged counters, in turn.
constexpr std::array<double, 5> specialValues = {
    std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min(), -0.0};

struct SharedAddress {
    UA_UInt32 id; // below every counter's id, or above
    const char* path;
};

// Each collides with a counter of the catalogue (the module ones once module 1 exists): the
// module number is read as a number and kept modulo 65536, and the last path is a counter's own.
constexpr std::array<SharedAddress, 3> sharedAddresses = {{
    {5999, "Device/Modules/Module0001/Measurements/IG1/Energies/Base/WP"},
    {800000001, "Device/Modules/Module65537/Measurements/IG1/Energies/Base/WQ"},
    {800000002, "Device/Measurements/IG2/I3/Energies/Base/WS"},
}};

// Raw 64-bit draws keep the values identical wherever the simulator runs.
double unitInterval(std::mt19937_64& rng) {
    // The shift leaves 53 bits, as many as a double holds exactly, so the result lies from 0 up to
    // but not including 1.
    return static_cast<double>(rng() >> 11) * 0x1.0p-53;
}

double counterValue(std::mt19937_64& rng) {
    double magnitude = std::pow(10.0, static_cast<double>(rng() % 10)); // 1 .. 1e9
    double value = unitInterval(rng) * magnitude;
    // No generated value is a whole number; a draw of 0 becomes 0.5.
    if (value == std::floor(value)) {
        value += 0.5;
    }
    return value;
}

void shuffle(std::vector<std::size_t>& order, std::mt19937_64& rng) {
    // Swaps each place, from the last down, with a random one at or before it. Written out because
    // std::shuffle may use its draws differently from one standard library to another. Sizes 0 and
    // 1 make no draw.
    for (std::size_t i = order.size(); i > 1; --i) {
        std::swap(order[i - 1], order[rng() % i]);
    }
}

std::vector<std::size_t> permutation(std::size_t size, std::mt19937_64& rng) {
    std::vector<std::size_t> order(size);
    std::iota(order.begin(), order.end(), 0);
    shuffle(order, rng);
    return order;
}

// Undoes joined() for the paths used here. Empty parts are kept, and a text without a slash gives
// one element.
std::vector<std::string> split(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', start)) {
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    parts.push_back(path.substr(start));
    return parts;
}

SimNodeId mixedId(std::size_t rank, std::mt19937_64& rng) {
    const auto id = static_cast<UA_UInt32>(firstCounterId + rank);
    // The rank picks the kind of id, so neighbouring ranks differ in kind: rank 7 gives 7 % 6 = 1
    // and the string counter.6007. Ranks do not repeat, which keeps the numeric, string and opaque
    // ids distinct.
    switch (rank % 6) {
    case 0:
        return SimNodeId::numeric(CounterTable::DeviceNamespace, id);
    case 1:
        return SimNodeId::string(CounterTable::DeviceNamespace, "counter." + std::to_string(id));
    case 2: {
        // Braces evaluate their elements from left to right, so the draws land in the same fields
        // on each run.
        UA_Guid guid{static_cast<UA_UInt32>(rng()),
                     static_cast<UA_UInt16>(rng()),
                     static_cast<UA_UInt16>(rng()),
                     {}};
        for (auto& byte : guid.data4) {
            byte = static_cast<UA_Byte>(rng());
        }
        return SimNodeId::guid(CounterTable::ExtraNamespace, guid);
    }
    case 3: {
        // Built from a list because the second byte is zero and would end a C string. Id 6003 is
        // 0x1773 and ends in the bytes 00 17 73.
        std::string bytes = {'C', '\0', static_cast<char>(id >> 16), static_cast<char>(id >> 8),
                             static_cast<char>(id)};
        return SimNodeId::opaque(CounterTable::DeviceNamespace, bytes);
    }
    case 4:
        return SimNodeId::numeric(CounterTable::ExtraNamespace, id);
    default:
        return SimNodeId::string(CounterTable::ExtraNamespace,
                                 std::string("c").append(std::to_string(id)));
    }
}

// Numbered units of four digits and four fillers each: escaped, over three times as long (one
// such line fills a pipe) and without a repeat, so that any piece of it has one place.
std::string longHostilePath(int number) {
    constexpr const char* filler = "\x01\x1b\x7f\xff";
    std::string path = "Device/Measurements/Long" + std::to_string(number) + "/";
    // A unit is 4 digits and 16 filler bytes. Long1 starts with 26 bytes and needs 999 units to
    // pass 20000, ending at 20006; the unit numbers must stay within four digits, or the padding
    // length below would wrap.
    for (int unit = 0; path.size() < CounterTable::HostileLongBytes; ++unit) {
        const std::string digits = std::to_string(unit);
        path += std::string(4 - digits.size(), '0') + digits;
        for (int i = 0; i < 4; ++i) {
            path += filler;
        }
    }
    return path;
}

} // namespace

CounterTable::CounterTable(unsigned modules, std::uint32_t seed, const FaultSet& faults) {
    addCounters(modules);
    // Values, ids and Lookup order each have a generator of their own: seed 7 gives 7, 15 and 16.
    // Turning on ids-mixed therefore changes neither the values nor the order of the Lookup list.
    std::mt19937_64 valueRng(seed);
    const bool counterFault = faults.has(Fault::CounterBadStatus) ||
                              faults.has(Fault::CounterArray) || faults.has(Fault::CounterFloat) ||
                              faults.has(Fault::CounterSpecialValues);
    for (std::size_t i = 0; i < counterNodes.size(); ++i) {
        counterNodes[i].value = counterValue(valueRng);
        counterNodes[i].faulty = counterFault && i % faultyEvery == 0;
    }
    if (faults.has(Fault::CounterSpecialValues)) {
        applySpecialValues();
    }
    // Runs before the shared addresses are appended, because it numbers each counter present and
    // would overwrite their fixed ids.
    assignIds(std::uint64_t{seed} * 2 + 1, faults.has(Fault::IdsMixed));
    if (faults.has(Fault::SharedAddresses)) {
        addSharedAddresses(valueRng);
    }
    if (faults.has(Fault::NoisePaths)) {
        addNoise();
    }
    if (faults.has(Fault::HostilePaths)) {
        addHostilePaths();
    }
    buildLookup(std::uint64_t{seed} * 2 + 2, faults.has(Fault::LookupDuplicates));
}

const CounterTable::Node& CounterTable::node(const Entry& entry) const {
    return entry.noise ? noiseNodes.at(entry.index) : counterNodes.at(entry.index);
}

void CounterTable::setValue(std::size_t counter, double value) {
    counterNodes.at(counter).value = value;
}

void CounterTable::setBadStatus(std::size_t counter) {
    counterNodes.at(counter).badStatus = true;
}

void CounterTable::drop(const std::set<std::size_t>& gone) {
    std::vector<std::size_t> newIndex(counterNodes.size());
    std::vector<Node> kept;
    kept.reserve(counterNodes.size());
    for (std::size_t i = 0; i < counterNodes.size(); ++i) {
        // A kept counter's new index is the number kept before it. Dropping 1 out of 0, 1, 2 gives
        // 0, 1, 1, so counter 2 moves to 1; the value noted for a dropped counter is not used.
        newIndex[i] = kept.size();
        if (gone.count(i) == 0) {
            kept.push_back(std::move(counterNodes[i]));
        }
    }
    counterNodes = std::move(kept);
    // Goes by index, not by the stated path, since a duplicate entry may carry another counter's
    // path. It has to come before the renumbering, while the entries still hold old indices.
    std::erase_if(lookupEntries, [&gone](const Entry& entry) {
        return !entry.noise && gone.count(entry.index) != 0;
    });
    for (auto& entry : lookupEntries) {
        if (!entry.noise) {
            entry.index = newIndex[entry.index];
        }
    }
}

std::string CounterTable::joined(const std::vector<std::string>& path) {
    std::string text;
    for (const auto& element : path) {
        if (!text.empty()) {
            text += '/';
        }
        text += element;
    }
    return text;
}

void CounterTable::addCounters(unsigned modules) {
    counterNodes.reserve(counterCount(modules));
    // The nesting fixes the index of each counter: IG2, I3, WS of the device sits at 45 + 3 * 9 +
    // 8 = 80, and module 1 starts at 135.
    auto addGroup = [this](const std::vector<std::string>& base, int groups) {
        for (int group = 1; group <= groups; ++group) {
            for (const char* phase : phases) {
                for (const char* energy : energies) {
                    std::vector<std::string> path = base;
                    path.push_back("IG" + std::to_string(group));
                    // The empty phase adds no path element, so its energies sit directly below the
                    // group.
                    if (*phase != '\0') {
                        path.emplace_back(phase);
                    }
                    path.insert(path.end(), {"Energies", "Base", energy});
                    // Id and value are placeholders until the constructor fills them in.
                    counterNodes.push_back({SimNodeId::numeric(0, 0), std::move(path), 0.0, false});
                }
            }
        }
    };
    addGroup({"Device", "Measurements"}, 3);
    for (unsigned module = 1; module <= modules; ++module) {
        addGroup({"Device", "Modules", "Module" + std::to_string(module), "Measurements"}, 2);
    }
}

void CounterTable::assignIds(std::uint64_t seed, bool mixed) {
    std::mt19937_64 rng(seed);
    // Without mixing, the ids run from 6000 upwards without a gap, but in an order that says
    // nothing about the catalogue.
    const std::vector<std::size_t> rank = permutation(counterNodes.size(), rng);
    for (std::size_t i = 0; i < counterNodes.size(); ++i) {
        counterNodes[i].id =
            mixed ? mixedId(rank[i], rng)
                  : SimNodeId::numeric(DeviceNamespace,
                                       static_cast<UA_UInt32>(firstCounterId + rank[i]));
    }
}

void CounterTable::applySpecialValues() {
    std::size_t next = 0;
    for (auto& counter : counterNodes) {
        if (counter.faulty) {
            // Counts flagged counters, not indices: counters 0, 101, 202, 303 and 404 get the five
            // values in turn, and 505 starts again with NaN.
            counter.value = specialValues[next++ % specialValues.size()];
        }
    }
}

void CounterTable::addSharedAddresses(std::mt19937_64& valueRng) {
    for (std::size_t i = 0; i < sharedAddresses.size(); ++i) {
        const SharedAddress& shared = sharedAddresses[i];
        // The path keeps its spelling for Lookup, while the name Shared1 to Shared3 moves the node
        // aside, as its path may be taken. Appending at the end leaves the indices of the
        // catalogue unchanged.
        counterNodes.push_back({SimNodeId::numeric(DeviceNamespace, shared.id), split(shared.path),
                                counterValue(valueRng), false, "Shared" + std::to_string(i + 1)});
    }
}

void CounterTable::addNoise() {
    // Near misses of catalogue paths: a padded, oversized or absent module number, an extra or
    // missing element, a group or energy that does not exist there, or other letter case.
    const std::vector<std::string> paths = {
        "Device/Modules/Module007/Measurements/IG1/Energies/Base/WP",
        "Device/Modules/Module70000/Measurements/IG1/Energies/Base/WP",
        "Device/Modules/Module99999999999/Measurements/IG1/Energies/Base/WP",
        "Device/Modules/Module/Measurements/IG1/Energies/Base/WP",
        "Device/Modules/Module0/Measurements/IG1/Energies/Base/WQ",
        "X/Device/Modules/Module2/Measurements/IG1/Energies/Base/WP",
        "Device/Modules/Module3/Status",
        "Device/Modules/Module1/Measurements/IG3/Energies/Base/WP",
        "Device/Measurements/IG4/Energies/Base/WP",
        "Device/Measurements/IG1/Energies/Base/WX",
        "device/measurements/ig1/energies/base/wp",
    };
    for (std::size_t i = 0; i < paths.size(); ++i) {
        noiseNodes.push_back(
            {SimNodeId::numeric(DeviceNamespace, static_cast<UA_UInt32>(firstNoiseId + i)),
             split(paths[i]), 1000.25 + static_cast<double>(i), false,
             "Noise" + std::to_string(i + 1)});
    }
}

void CounterTable::addHostilePaths() {
    using namespace std::string_literals;
    // The s suffix keeps the text behind a zero byte. Some literals are split because a hex escape
    // would swallow following letters such as the e of ete or the C of Control.
    std::vector<std::string> paths = {
        "Device/Measurements/IG1/Energies/Base/WP\nINFO: forged record"s,
        "Device/Measurements/\x1b[31mRed\x1b[0m"s,
        "Device/Measurements/Back\bspace"s,
        "Device/Measurements/Del\x7f"s + "ete",
        "Device/Measurements/Nul\0Byte"s,
        "Device/Measurements/Invalid\xff\xfe"s + "Utf8",
        "Device/Measurements/Truncated\xe2\x82"s,
        "Device/Measurements/C1\xc2\x85"s + "Control",
        "Device/Measurements/Z\xc3\xa4hler"s,
    };
    for (int i = 1; i <= HostileLongPaths; ++i) {
        paths.push_back(longHostilePath(i));
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        noiseNodes.push_back(
            {SimNodeId::numeric(DeviceNamespace, static_cast<UA_UInt32>(firstHostileId + i)),
             split(paths[i]), 3000.25 + static_cast<double>(i), false,
             "Hostile" + std::to_string(i + 1)});
    }
}

void CounterTable::buildLookup(std::uint64_t seed, bool duplicates) {
    for (std::size_t i = 0; i < counterNodes.size(); ++i) {
        lookupEntries.push_back({false, i, joined(counterNodes[i].path)});
    }
    for (std::size_t i = 0; i < noiseNodes.size(); ++i) {
        lookupEntries.push_back({true, i, joined(noiseNodes[i].path)});
    }
    std::mt19937_64 rng(seed);
    // Shuffles counters and decoys together, so the position of an entry does not tell which of
    // the two it is.
    std::vector<std::size_t> order = permutation(lookupEntries.size(), rng);
    std::vector<Entry> shuffled;
    shuffled.reserve(lookupEntries.size());
    for (std::size_t position : order) {
        shuffled.push_back(lookupEntries[position]);
    }
    lookupEntries = std::move(shuffled);
    if (duplicates && lookupEntries.size() >= 2) {
        // Later entries repeat a node under another counter's path, and once under its own.
        const std::size_t count = std::min<std::size_t>(5, lookupEntries.size() / 2);
        // Takes pairs from the front: with 135 entries, 0, 2, 4, 6 and 8 return under the paths of
        // 1, 3, 5, 7 and 9. With the plain repeat of the first entry that makes 141.
        for (std::size_t i = 0; i < count; ++i) {
            Entry repeat = lookupEntries[2 * i];
            repeat.path = lookupEntries[2 * i + 1].path;
            lookupEntries.push_back(repeat);
        }
        lookupEntries.push_back(lookupEntries.front());
    }
}

} // namespace sim
