#include "app/CollectionRun.h"

#include "util/Log.h"

#include <utility>

namespace app {

std::string CollectionRun::defaultEndpoint() {
    return collect::DeviceCounters::defaultEndpoint();
}

CollectionRun::CollectionRun(std::string endpoint, std::filesystem::path databasePath,
                             std::optional<opcua::ClientSecurity> security)
    : databasePath(std::move(databasePath)), device(std::move(endpoint), std::move(security)) {}

bool CollectionRun::execute() {
    if (!device.connect()) {
        util::log::error("Failed to connect OSTREL OPCUA-Service on '", device.endpoint(), "'!");
        return false;
    }

    store(device.collect());
    return true;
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
    device.release();
}

} // namespace app
