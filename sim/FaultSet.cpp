#include "sim/FaultSet.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace sim {

namespace {

// "Some counters" are every 101st of the table (SimCounter::faulty).
constexpr std::array<FaultSet::Entry, 25> table = {{
    {"no-device", Fault::NoDevice, "an empty address space: no Device, no Lookup, no counters"},
    {"device-other-ns", Fault::DeviceOtherNamespace,
     "the Device object's browse name is in another namespace"},
    {"device-other-ref", Fault::DeviceOtherReference,
     "Objects holds Device by HasComponent instead of Organizes"},
    {"lookup-variable", Fault::LookupVariable, "Device/Lookup is a string variable, not a method"},
    // DeviceAddressSpace::LookupFailure.
    {"lookup-bad-status", Fault::LookupBadStatus, "the Lookup call fails with BadDeviceFailure"},
    {"lookup-empty", Fault::LookupEmpty, "Lookup answers with an empty entry array"},
    {"lookup-no-output", Fault::LookupNoOutput, "Lookup declares and returns no output argument"},
    {"lookup-not-entries", Fault::LookupNotEntries,
     "Lookup answers with one string instead of entries"},
    // Identical on the wire, so an open62541 1.4 client still decodes a LookupEntry array.
    {"lookup-extension-objects", Fault::LookupExtensionObjects,
     "the entries are sent as an array of ExtensionObjects"},
    {"lookup-mixed-objects", Fault::LookupMixedObjects,
     "ExtensionObject array: every entry plus one Tag among them"},
    // Five later entries repeat a node under another counter's path, one repeats the first
    // entry exactly.
    {"lookup-duplicates", Fault::LookupDuplicates,
     "the answer lists some nodes twice, under the same or another path"},
    // The value is kept with the status.
    {"counter-bad-status", Fault::CounterBadStatus, "some counters read with BadSensorFailure"},
    {"counter-array", Fault::CounterArray, "some counters read as a Double[2]"},
    {"counter-float", Fault::CounterFloat, "some counters read as a Float"},
    {"counter-good-status", Fault::CounterGoodStatus,
     "every value is read with the status field present and Good (0)"},
    // The dump holds them too: nan, inf, -inf, -0.
    {"counter-special-values", Fault::CounterSpecialValues,
     "some counters hold NaN, +Inf, -Inf, 4.9e-324 and -0.0 in turn"},
    {"ids-mixed", Fault::IdsMixed,
     "counter ids numeric, string, GUID and opaque, in two namespaces"},
    {"noise-paths", Fault::NoisePaths,
     "Lookup also lists decoys with near-miss counter paths (no dump row)"},
    // A newline and forged line, ESC, BS, DEL, NUL, invalid and truncated UTF-8, U+0085, valid
    // "Zähler", then ten of over 20000 bytes, numbered units of control and invalid bytes, in
    // this order of node ids.
    {"hostile-paths", Fault::HostilePaths,
     "decoy paths with control bytes, bad UTF-8 and huge lengths (no dump row)"},
    // Module0001 (id below all), Module65537 and a device path listed twice (ids above all),
    // with module 1 present. The dump lists them as counters, so rows share an address; the
    // store keeps the one with the greater node id.
    {"shared-addresses", Fault::SharedAddresses,
     "three more counters, each filed where another one already is"},
    {"hang", Fault::Hang, "accepts connections and never answers on them"},
    {"exit-on-lookup", Fault::ExitOnLookup,
     "no answer to Lookup: the device stops listening (exit status 3)"},
    {"exit-after-lookup", Fault::ExitAfterLookup,
     "Lookup answers, then the device stops listening (exit status 3)"},
    {"freeze-after-session", Fault::FreezeAfterSession,
     "the session is activated, then no request gets an answer"},
    {"read-limit-unstated", Fault::ReadLimitUnstated,
     "MaxNodesPerRead reads 0 (no limit) even where --max-nodes-per-read sets one"},
}};

} // namespace

FaultSet::FaultSet(const std::set<std::string>& names) {
    for (const auto& name : names) {
        faults.insert(parse(name));
    }
}

Fault FaultSet::parse(const std::string& name) {
    const auto it = std::ranges::find(table, name, &Entry::name);
    if (it == table.end()) {
        throw std::invalid_argument("unknown fault: " + name);
    }
    return it->fault;
}

const std::set<std::string>& FaultSet::names() {
    static const std::set<std::string> all = [] {
        std::set<std::string> result;
        for (const Entry& entry : table) {
            result.emplace(entry.name);
        }
        return result;
    }();
    return all;
}

std::span<const FaultSet::Entry> FaultSet::entries() {
    return table;
}

} // namespace sim
