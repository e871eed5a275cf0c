#include "filing/CounterPath.h"

#include "catalogue/EnergiesMap.h"

#include <string_view>

namespace filing {
namespace {

constexpr std::string_view DevicePrefix = "Device/";
constexpr std::string_view ModulePrefix = "Device/Modules/Module";

} // namespace

std::optional<std::string> browsePathOf(const db::PersistenceData& record) {
    const std::optional<std::string_view> key = catalogue::energiesMap.pathOf(record.ep);
    if (!key || record.idx != 0) {
        return std::nullopt;
    }
    // The device's own counters carry their whole path and are filed under root 0.
    if (key->starts_with(DevicePrefix)) {
        if (record.root != 0) {
            return std::nullopt;
        }
        return std::string(*key);
    }
    return std::string(ModulePrefix).append(std::to_string(record.root)).append("/").append(*key);
}

} // namespace filing
