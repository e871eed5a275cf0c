#include "app/CollectionRun.h"

#include "app/CounterAddress.h"
#include "catalogue/EnergiesMap.h"
#include "util/Log.h"

#include <stdexcept>

namespace app {

std::string CollectionRun::defaultEndpoint() {
    return std::string("opc.tcp://") + Host + ":" + std::to_string(Port);
}

CollectionRun::CollectionRun(std::string endpoint, std::filesystem::path databasePath)
    : endpoint(std::move(endpoint)), databasePath(std::move(databasePath)) {}

bool CollectionRun::execute() {
    device = std::make_unique<Ostrel>();
    if (!device->connect(endpoint)) {
        util::Log::error("Failed to connect OSTREL OPCUA-Service on '", endpoint, "'!");
        device.reset();
        return false;
    }

    UA_Tag tag{};
    tag.value = LookupTagValue;
    const std::map<NodeId, std::string> nodes = device->lookup(tag);
    std::vector<NodeId> nodeList;
    nodeList.reserve(nodes.size());
    for (const auto& entry : nodes) {
        nodeList.push_back(entry.first);
    }
    util::Log::info("Found ", nodes.size(), " Energy nodes");

    const std::map<NodeId, double> values = device->getValues<double>(nodeList);
    const std::vector<EnergyDb::PersistenceData> records = assembleRecords(nodes, values);
    // A device that listed counters but gave no value, or gave no list at all, has not answered:
    // an empty file would pass for its snapshot and block the retry.
    const bool answered = device->lookupAnswered() && (nodes.empty() || !values.empty());
    store(records, answered);
    return true;
}

std::vector<EnergyDb::PersistenceData>
CollectionRun::assembleRecords(const std::map<NodeId, std::string>& nodes,
                               const std::map<NodeId, double>& values) {
    const std::regex modulePattern = CounterAddress::compileModulePattern();
    std::vector<EnergyDb::PersistenceData> records;
    records.reserve(nodes.size());
    for (const auto& [node, path] : nodes) {
        const std::optional<CounterAddress> address =
            CounterAddress::fromBrowsePath(path, modulePattern);
        if (!address) {
            continue;
        }
        EnergyDb::PersistenceData record;
        try {
            record = energiesMap.at(address->key);
        } catch (const std::out_of_range& e) {
            util::Log::error("Path '", address->key,
                             "' not found in energiesMap! Message: ", e.what());
            continue;
        }
        // A record without a value read from the device would overwrite the counter after
        // the update with a number the device never had.
        const auto value = values.find(node);
        if (value == values.end()) {
            util::Log::error("No value read for '", path, "', counter not saved");
            continue;
        }
        record.root = address->root;
        record.data = value->second;
        records.push_back(record);
    }
    return records;
}

void CollectionRun::store(const std::vector<EnergyDb::PersistenceData>& records,
                          bool deviceAnswered) {
    if (!deviceAnswered) {
        util::Log::error(NotAnsweredLine);
    } else {
        database = std::make_unique<EnergyDb>(databasePath);
        if (database->createDb()) {
            database->saveData(records);
            database->publish();
        }
    }
    util::Log::info("Saved ", records.size(), " energy counters to DB");
}

void CollectionRun::release() {
    database.reset();
    device.reset();
}

} // namespace app
