#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace sim {

// Misbehaviours the simulated device can be told to show; several may combine.
enum class Fault : std::uint8_t {
    NoDevice,
    DeviceOtherNamespace,
    DeviceOtherReference,
    LookupVariable,
    LookupBadStatus,
    LookupEmpty,
    LookupNoOutput,
    LookupNotEntries,
    LookupExtensionObjects,
    LookupMixedObjects,
    LookupDuplicates,
    CounterBadStatus,
    CounterArray,
    CounterFloat,
    CounterGoodStatus,
    CounterSpecialValues,
    IdsMixed,
    NoisePaths,
    HostilePaths,
    SharedAddresses,
    Hang,
    ExitOnLookup,
    ExitAfterLookup,
    FreezeAfterSession,
    ReadLimitUnstated,
};

class FaultSet {
public:
    // A fault as the command line names it, and what a client then sees, in one line.
    struct Entry {
        std::string_view name;
        Fault fault;
        std::string_view effect;
    };

    FaultSet() = default;
    // Throws std::invalid_argument naming the first unknown fault.
    explicit FaultSet(const std::set<std::string>& names);

    bool has(Fault fault) const { return faults.count(fault) != 0; }
    bool any() const { return !faults.empty(); }

    static Fault parse(const std::string& name);
    static const std::set<std::string>& names();
    // Every fault, in the order of the help text.
    static std::span<const Entry> entries();

private:
    std::set<Fault> faults;
};

} // namespace sim
