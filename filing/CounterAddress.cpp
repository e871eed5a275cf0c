#include "filing/CounterAddress.h"

#include "util/Log.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace filing {

namespace {

constexpr std::string_view ModulesTree = "Device/Modules";
constexpr std::string_view ModulePrefix = "Device/Modules/Module";
constexpr std::string_view Digits = "0123456789";
// What follows the module number; the key starts after its slash.
constexpr std::string_view MeasurementsSegment = "/Measurements";

// The module number as std::stoi would give it, and its out-of-range line, so that the log reads
// as it always did.
std::optional<int> moduleNumber(std::string_view digits) {
    int number = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (result.ec == std::errc::result_out_of_range) {
        util::log::error("std::out_of_range::what(): stoi");
        return std::nullopt;
    }
    return number;
}

} // namespace

std::optional<CounterAddress> CounterAddress::fromBrowsePath(std::string_view path) {
    if (path.find(ModulesTree) == std::string_view::npos) {
        return CounterAddress{0, path};
    }
    if (!path.starts_with(ModulePrefix)) {
        return std::nullopt;
    }
    const std::string_view rest = path.substr(ModulePrefix.size());
    const std::size_t digitCount = std::min(rest.find_first_not_of(Digits), rest.size());
    if (digitCount == 0 || !rest.substr(digitCount).starts_with(MeasurementsSegment)) {
        return std::nullopt;
    }
    const std::optional<int> module = moduleNumber(rest.substr(0, digitCount));
    if (!module) {
        return std::nullopt;
    }
    // Kept modulo 65536, as the store has always filed it.
    return CounterAddress{static_cast<std::uint16_t>(*module), rest.substr(digitCount + 1)};
}

} // namespace filing
