#include "filing/CounterFiling.h"

#include "catalogue/EnergiesMap.h"
#include "filing/AddressHolders.h"
#include "filing/CounterAddress.h"
#include "util/DeviceText.h"
#include "util/RepeatedLine.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

namespace filing {
namespace {

// One line per pair of records that the store would file under the same address.
void reportSharedAddresses(const std::vector<db::PersistenceData>& records,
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

} // namespace

std::vector<db::PersistenceData> assembleRecords(std::span<const types::CounterReading> readings) {
    util::RepeatedLine missingKey("more counters not found in energiesMap");
    util::RepeatedLine noValue("more counters without a value read, not saved");
    util::RepeatedLine notANumber("more counters whose value is not a number, not saved");
    std::vector<db::PersistenceData> records;
    std::vector<std::string_view> paths;
    records.reserve(readings.size());
    paths.reserve(readings.size());
    for (const types::CounterReading& reading : readings) {
        const std::string_view path = reading.path;
        const std::optional<CounterAddress> address = CounterAddress::fromBrowsePath(path);
        if (!address) {
            continue;
        }
        const auto entry = catalogue::energiesMap.find(address->key);
        if (entry == catalogue::energiesMap.end()) {
            // The words of std::map::at's exception, which this line has always quoted.
            missingKey.error("Path '", util::DeviceText(address->key),
                             "' not found in energiesMap! Message: map::at");
            continue;
        }
        db::PersistenceData record = entry->second;
        // A record without a value read from the device would overwrite the counter after
        // the update with a number the device never had.
        const std::optional<double> value = reading.value;
        if (!value) {
            noValue.error("No value read for '", util::DeviceText(path), "', counter not saved");
            continue;
        }
        // SQLite would store NaN as NULL: a counter without a number.
        if (std::isnan(*value)) {
            notANumber.error("Value of '", util::DeviceText(path),
                             "' is not a number, counter not saved");
            continue;
        }
        record.root = address->root;
        record.data = *value;
        records.push_back(record);
        paths.push_back(path);
    }
    missingKey.summarize();
    noValue.summarize();
    notANumber.summarize();
    reportSharedAddresses(records, paths);
    // Stable: of two records with one address the store keeps the later one.
    std::stable_sort(records.begin(), records.end(), db::keyLess);
    return records;
}

} // namespace filing
