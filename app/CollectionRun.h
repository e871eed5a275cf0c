#pragma once

#include "db/EnergyDb.h"
#include "opcua/Ostrel.h"

#include <filesystem>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// One collection of the device's energy counters into a new database: connect, look the
// counters up, read them in one request, file each under its address and store them in one
// transaction.
class CollectionRun {
public:
    static constexpr const char* Host = "localhost";
    static constexpr int Port = 4840;
    static constexpr unsigned LookupTagValue = 1;
    static constexpr const char* NotAnsweredLine =
        "No counter read from the device, no database written";
    // After the store's own line on why, whatever it was.
    static constexpr const char* NotWrittenLine =
        "No database written, the counters read are not saved";

    static std::string defaultEndpoint();

    CollectionRun(std::string endpoint, std::filesystem::path databasePath);

    // False when the device could not be reached; nothing was stored then.
    bool execute();

    // Closes the database, then the connection.
    void release();

    // One record per node that has an address and a value, in node order; the others are
    // reported and left out.
    static std::vector<EnergyDb::PersistenceData>
    assembleRecords(const Ostrel::NodePaths& nodes, const std::pmr::map<NodeId, double>& values);

private:
    // What the device answered, as records; every map of the lookup and the read is released
    // before this returns.
    struct Collected {
        std::vector<EnergyDb::PersistenceData> records;
        bool answered = false;
    };
    Collected collect();
    // One line per pair of records that the store would file under the same address.
    static void reportSharedAddresses(const std::vector<EnergyDb::PersistenceData>& records,
                                      const std::vector<std::string_view>& paths);
    void store(const std::vector<EnergyDb::PersistenceData>& records, bool deviceAnswered);
    // True once the database is at its path.
    bool publish(const std::vector<EnergyDb::PersistenceData>& records);

    std::string endpoint;
    std::filesystem::path databasePath;
    // Declared in this order so that, released in reverse, the database is closed and published
    // (or removed) before the session to the device ends.
    std::unique_ptr<Ostrel> device;
    std::unique_ptr<EnergyDb> database;
};

} // namespace app
