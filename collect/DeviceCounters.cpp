#include "collect/DeviceCounters.h"

#include "filing/CounterFiling.h"
#include "types/CounterReading.h"
#include "util/Log.h"

#include <algorithm>
#include <utility>

namespace collect {
namespace {

bool hasValue(const std::vector<types::CounterReading>& readings) {
    return std::any_of(readings.begin(), readings.end(), [](const types::CounterReading& reading) {
        return reading.value.has_value();
    });
}

} // namespace

std::string DeviceCounters::defaultEndpoint() {
    return std::string("opc.tcp://") + Host + ":" + std::to_string(Port);
}

DeviceCounters::DeviceCounters(std::string endpoint, std::optional<opcua::ClientSecurity> security)
    : address(std::move(endpoint)), security(std::move(security)) {}

bool DeviceCounters::connect() {
    if (!security) {
        return false;
    }
    device = std::make_unique<opcua::Ostrel>(*security);
    if (!device->connect(address)) {
        device.reset();
        return false;
    }
    return true;
}

std::optional<DeviceCounters::Records> DeviceCounters::collect() {
    UA_Tag tag{};
    tag.value = LookupTagValue;
    std::optional<opcua::NodePaths> listed = device->tryLookup(tag);
    const bool answered = listed.has_value();
    // The answer itself, indexed by node: read in place by the Read, and its paths by the filing.
    const opcua::NodePaths nodes = answered ? std::move(*listed) : opcua::NodePaths();
    util::log::info("Found ", nodes.size(), " Energy nodes");

    const std::vector<types::CounterReading> readings = device->readCounters(nodes);
    Records records = filing::assembleRecords(readings);
    // A device that listed no counter, or listed counters but gave no value, has not answered: it
    // always has counters of its own.
    if (!answered || nodes.empty() || !hasValue(readings)) {
        return std::nullopt;
    }
    return records;
}

void DeviceCounters::release() {
    device.reset();
}

} // namespace collect
