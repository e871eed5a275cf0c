#pragma once

#include <cstdint>
#include <set>
#include <string>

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
};

class FaultSet {
public:
    FaultSet() = default;
    // Throws std::invalid_argument naming the first unknown fault.
    explicit FaultSet(const std::set<std::string>& names);

    bool has(Fault fault) const { return faults_.count(fault) != 0; }
    bool any() const { return !faults_.empty(); }

    static Fault parse(const std::string& name);
    static const std::set<std::string>& names();

private:
    std::set<Fault> faults_;
};
