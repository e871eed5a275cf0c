#include "sim/FaultSet.h"

#include <map>
#include <stdexcept>

namespace {

const std::map<std::string, Fault>& table() {
    static const std::map<std::string, Fault> faults = {
        {"no-device", Fault::NoDevice},
        {"device-other-ns", Fault::DeviceOtherNamespace},
        {"device-other-ref", Fault::DeviceOtherReference},
        {"lookup-variable", Fault::LookupVariable},
        {"lookup-bad-status", Fault::LookupBadStatus},
        {"lookup-empty", Fault::LookupEmpty},
        {"lookup-no-output", Fault::LookupNoOutput},
        {"lookup-not-entries", Fault::LookupNotEntries},
        {"lookup-extension-objects", Fault::LookupExtensionObjects},
        {"lookup-mixed-objects", Fault::LookupMixedObjects},
        {"lookup-duplicates", Fault::LookupDuplicates},
        {"counter-bad-status", Fault::CounterBadStatus},
        {"counter-array", Fault::CounterArray},
        {"counter-float", Fault::CounterFloat},
        {"counter-good-status", Fault::CounterGoodStatus},
        {"counter-special-values", Fault::CounterSpecialValues},
        {"ids-mixed", Fault::IdsMixed},
        {"noise-paths", Fault::NoisePaths},
        {"hostile-paths", Fault::HostilePaths},
        {"shared-addresses", Fault::SharedAddresses},
        {"hang", Fault::Hang},
        {"exit-on-lookup", Fault::ExitOnLookup},
        {"exit-after-lookup", Fault::ExitAfterLookup},
        {"freeze-after-session", Fault::FreezeAfterSession},
    };
    return faults;
}

} // namespace

FaultSet::FaultSet(const std::set<std::string>& names) {
    for (const auto& name : names) {
        faults_.insert(parse(name));
    }
}

Fault FaultSet::parse(const std::string& name) {
    auto it = table().find(name);
    if (it == table().end()) {
        throw std::invalid_argument("unknown fault: " + name);
    }
    return it->second;
}

const std::set<std::string>& FaultSet::names() {
    static const std::set<std::string> all = [] {
        std::set<std::string> result;
        for (const auto& entry : table()) {
            result.insert(entry.first);
        }
        return result;
    }();
    return all;
}
