#pragma once

#include "collect/DeviceCounters.h"
#include "db/EnergyDb.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app {

// One collection of the device's energy counters into a new database: connect, look the
// counters up, read them in one request, file each under its address and store them in one
// transaction.
class CollectionRun {
public:
    static constexpr const char* Host = collect::DeviceCounters::Host;
    static constexpr int Port = collect::DeviceCounters::Port;
    static constexpr unsigned LookupTagValue = collect::DeviceCounters::LookupTagValue;
    static constexpr const char* NotAnsweredLine =
        "No counter read from the device, no database written";
    // After the store's own line on why, whatever it was.
    static constexpr const char* NotWrittenLine =
        "No database written, the counters read are not saved";

    static std::string defaultEndpoint();

    CollectionRun(std::string endpoint, std::filesystem::path databasePath,
                  std::optional<opcua::ClientSecurity> security = opcua::ClientSecurity());

    // False when the device could not be reached; nothing was stored then.
    bool execute();

    // Closes the database, then the connection.
    void release();

private:
    using Records = collect::DeviceCounters::Records;

    void store(const std::optional<Records>& records);
    // True once the database is at its path.
    bool publish(const Records& records);

    std::filesystem::path databasePath;
    // Declared in this order so that, released in reverse, the database is closed and published
    // (or removed) before the session to the device ends.
    collect::DeviceCounters device;
    std::unique_ptr<db::EnergyDb> database;
};

} // namespace app
