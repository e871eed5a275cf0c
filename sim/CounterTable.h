#pragma once

#include "sim/FaultSet.h"
#include "sim/SimNodeId.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace sim {

// The device's energy counters (and, with noise-paths or hostile-paths, decoy variables): their
// node ids, browse paths and values, plus the Lookup answer as the device sends it. Deterministic
// for a given module count, seed and fault set.
class CounterTable {
public:
    struct Node {
        SimNodeId id;
        std::vector<std::string> path; // browse names below the Objects folder
        double value;
        bool faulty; // a counter-* fault makes its Read misbehave
        // Empty: the node sits at its path. Otherwise its browse name below Device/Diagnostics,
        // where decoys and nodes whose path another node already holds are kept.
        std::string asideName = {};
        bool badStatus = false; // its Read answers with DeviceAddressSpace::CounterFailure
    };
    struct Entry {
        bool noise; // index into noise() instead of counters()
        std::size_t index;
        std::string path; // the path Lookup states for that node
    };

    static constexpr UA_UInt16 DeviceNamespace = 2;
    static constexpr UA_UInt16 ExtraNamespace = 3;
    // hostile-paths: after the short paths, this many of at least this many bytes each.
    static constexpr int HostileLongPaths = 10;
    static constexpr std::size_t HostileLongBytes = 20000;

    CounterTable(unsigned modules, std::uint32_t seed, const FaultSet& faults);

    // Catalogue order: the device's own counters, then module 1, 2, ..., then the extra ones of
    // shared-addresses.
    const std::vector<Node>& counters() const { return counterNodes; }
    const std::vector<Node>& noise() const { return noiseNodes; }
    const std::vector<Entry>& lookup() const { return lookupEntries; }
    const Node& node(const Entry& entry) const;

    // Edits after generation, by index into counters().
    void setValue(std::size_t counter, double value);
    void setBadStatus(std::size_t counter);
    // Removes the counters and every Lookup entry that names one of them; the others keep their
    // order, their indices close up.
    void drop(const std::set<std::size_t>& gone);

    static std::string joined(const std::vector<std::string>& path);
    static std::size_t counterCount(unsigned modules) { return 135 + 90 * std::size_t{modules}; }

private:
    void addCounters(unsigned modules);
    void assignIds(std::uint64_t seed, bool mixed);
    void applySpecialValues();
    void addSharedAddresses(std::mt19937_64& valueRng);
    void addNoise();
    void addHostilePaths();
    void buildLookup(std::uint64_t seed, bool duplicates);

    std::vector<Node> counterNodes;
    std::vector<Node> noiseNodes;
    std::vector<Entry> lookupEntries;
};

} // namespace sim
