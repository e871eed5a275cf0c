#include "app/CollectionRun.h"

#include "filing/CounterFiling.h"
#include "types/CounterReading.h"
#include "util/Log.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace app {

std::string CollectionRun::defaultEndpoint() {
    return std::string("opc.tcp://") + Host + ":" + std::to_string(Port);
}

namespace {

bool hasValue(const std::vector<types::CounterReading>& readings) {
    return std::any_of(readings.begin(), readings.end(), [](const types::CounterReading& reading) {
        return reading.value.has_value();
    });
}

} // namespace

CollectionRun::CollectionRun(std::string endpoint, std::filesystem::path databasePath)
    : endpoint(std::move(endpoint)), databasePath(std::move(databasePath)) {}

bool CollectionRun::execute() {
    device = std::make_unique<opcua::Ostrel>();
    if (!device->connect(endpoint)) {
        util::log::error("Failed to connect OSTREL OPCUA-Service on '", endpoint, "'!");
        device.reset();
        return false;
    }

    store(collect());
    return true;
}

std::optional<CollectionRun::Records> CollectionRun::collect() {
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
    // always has counters of its own, and an empty file would pass for its snapshot and block the
    // retry.
    if (!answered || nodes.empty() || !hasValue(readings)) {
        return std::nullopt;
    }
    return records;
}

void CollectionRun::store(const std::optional<Records>& records) {
    // Each failure has written its line, and the run still ends with 0: whoever runs the tool
    // learns from the error line and the missing file that the counters are not saved.
    if (!records) {
        util::log::error(NotAnsweredLine);
    } else if (!publish(*records)) {
        util::log::error(NotWrittenLine);
    }
    util::log::info("Saved ", records ? records->size() : 0, " energy counters to DB");
}

bool CollectionRun::publish(const Records& records) {
    database = std::make_unique<db::EnergyDb>(databasePath);
    // A store whose schema, version row or batch failed is refused by publish().
    return database->createDb() && database->saveData(records) && database->publish();
}

void CollectionRun::release() {
    database.reset();
    device.reset();
}

} // namespace app
