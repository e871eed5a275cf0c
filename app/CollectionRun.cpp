#include "app/CollectionRun.h"

#include "app/AddressHolders.h"
#include "app/CounterAddress.h"
#include "catalogue/EnergiesMap.h"
#include "util/DeviceText.h"
#include "util/Log.h"
#include "util/RepeatedLine.h"

#include <cmath>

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

    const Collected collected = collect();
    store(collected.records, collected.answered);
    return true;
}

CollectionRun::Collected CollectionRun::collect() {
    // Holds the maps' nodes and paths, released all at once: a large device has some hundred
    // thousand of them.
    std::pmr::monotonic_buffer_resource memory;
    UA_Tag tag{};
    tag.value = LookupTagValue;
    const Ostrel::NodePaths nodes = device->lookup(tag, &memory);
    util::Log::info("Found ", nodes.size(), " Energy nodes");

    const std::pmr::map<NodeId, double> values = [&] {
        std::vector<NodeId> nodeList;
        nodeList.reserve(nodes.size());
        for (const auto& entry : nodes) {
            nodeList.push_back(entry.first);
        }
        return device->getValues<double>(nodeList, &memory);
    }();
    // A device that listed no counter, or listed counters but gave no value, has not answered: it
    // always has counters of its own, and an empty file would pass for its snapshot and block the
    // retry.
    return {assembleRecords(nodes, values),
            device->lookupAnswered() && !nodes.empty() && !values.empty()};
}

std::vector<EnergyDb::PersistenceData>
CollectionRun::assembleRecords(const Ostrel::NodePaths& nodes,
                               const std::pmr::map<NodeId, double>& values) {
    util::RepeatedLine missingKey("more counters not found in energiesMap");
    util::RepeatedLine noValue("more counters without a value read, not saved");
    util::RepeatedLine notANumber("more counters whose value is not a number, not saved");
    std::vector<EnergyDb::PersistenceData> records;
    std::vector<std::string_view> paths;
    records.reserve(nodes.size());
    paths.reserve(nodes.size());
    // Both maps are in node order: the value of a node is found by walking on from the last one.
    auto value = values.begin();
    for (const auto& [node, path] : nodes) {
        const std::optional<CounterAddress> address = CounterAddress::fromBrowsePath(path);
        if (!address) {
            continue;
        }
        const auto entry = energiesMap.find(address->key);
        if (entry == energiesMap.end()) {
            // The words of std::map::at's exception, which this line has always quoted.
            missingKey.error("Path '", util::DeviceText(address->key),
                             "' not found in energiesMap! Message: map::at");
            continue;
        }
        EnergyDb::PersistenceData record = entry->second;
        // A record without a value read from the device would overwrite the counter after
        // the update with a number the device never had.
        while (value != values.end() && value->first < node) {
            ++value;
        }
        if (value == values.end() || value->first != node) {
            noValue.error("No value read for '", util::DeviceText(path), "', counter not saved");
            continue;
        }
        // SQLite would store NaN as NULL: a counter without a number.
        if (std::isnan(value->second)) {
            notANumber.error("Value of '", util::DeviceText(path),
                             "' is not a number, counter not saved");
            continue;
        }
        record.root = address->root;
        record.data = value->second;
        records.push_back(record);
        paths.push_back(path);
    }
    missingKey.summarize();
    noValue.summarize();
    notANumber.summarize();
    reportSharedAddresses(records, paths);
    return records;
}

void CollectionRun::reportSharedAddresses(const std::vector<EnergyDb::PersistenceData>& records,
                                          const std::vector<std::string_view>& paths) {
    AddressHolders holders(records);
    util::RepeatedLine shared("more counters share an address with another one");
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (const std::optional<std::size_t> previous = holders.claim(i)) {
            // The store keeps the later record; the line says which one was overwritten.
            shared.error("Counters '", util::DeviceText(paths[*previous]), "' and '",
                         util::DeviceText(paths[i]), "' have the same address, '",
                         util::DeviceText(paths[i]), "' is stored");
        }
    }
    shared.summarize();
}

void CollectionRun::store(const std::vector<EnergyDb::PersistenceData>& records,
                          bool deviceAnswered) {
    // Each failure has written its line, and the run still ends with 0: whoever runs the tool
    // learns from the error line and the missing file that the counters are not saved.
    if (!deviceAnswered) {
        util::Log::error(NotAnsweredLine);
    } else if (!publish(records)) {
        util::Log::error(NotWrittenLine);
    }
    util::Log::info("Saved ", records.size(), " energy counters to DB");
}

bool CollectionRun::publish(const std::vector<EnergyDb::PersistenceData>& records) {
    database = std::make_unique<EnergyDb>(databasePath);
    // A store whose schema, version row or batch failed is refused by publish().
    return database->createDb() && database->saveData(records) && database->publish();
}

void CollectionRun::release() {
    database.reset();
    device.reset();
}

} // namespace app
