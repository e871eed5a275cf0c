#include "app/CounterAddress.h"

#include "util/Log.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace app {

namespace {

constexpr std::string_view ModulePrefix = "Device/Modules/Module";
// A leading zero and eleven significant digits: zero, or a number past the int range.
constexpr std::size_t MaxDigitRun = 12;

// The regular-expression engine matches a repetition recursively, one stack frame per character,
// so a module number of some ten thousand digits would overflow the stack. Surplus leading zeros
// and digits beyond the int range change neither the match nor the outcome of the conversion.
std::string withShortDigitRun(const std::string& path) {
    if (!path.starts_with(ModulePrefix)) {
        return path;
    }
    const std::size_t first = ModulePrefix.size();
    const std::size_t end = std::min(path.find_first_not_of("0123456789", first), path.size());
    if (end - first <= MaxDigitRun) {
        return path;
    }
    const std::size_t significant = std::min(path.find_first_not_of('0', first), end);
    const std::size_t keep = std::max(first, significant - 1);
    return std::string(ModulePrefix) + path.substr(keep, std::min(end - keep, MaxDigitRun)) +
           path.substr(end);
}

} // namespace

std::regex CounterAddress::compileModulePattern() {
    return std::regex(ModulePattern, std::regex::ECMAScript);
}

std::optional<CounterAddress> CounterAddress::fromBrowsePath(const std::string& path,
                                                             const std::regex& modulePattern) {
    if (path.find("Device/Modules") == std::string::npos) {
        return CounterAddress{0, path};
    }
    try {
        const std::string searched = withShortDigitRun(path);
        std::smatch match;
        if (!std::regex_search(searched, match, modulePattern)) {
            return std::nullopt;
        }
        const int module = std::stoi(match[1].str(), nullptr, 10);
        return CounterAddress{static_cast<std::uint16_t>(module),
                              path.substr(path.find("Measurements"))};
    } catch (const std::regex_error& e) {
        util::Log::error("std::regex_error::what(): ", e.what());
    } catch (const std::invalid_argument& e) {
        util::Log::error("std::invalid_argument::what(): ", e.what());
    } catch (const std::out_of_range& e) {
        util::Log::error("std::out_of_range::what(): ", e.what());
    }
    return std::nullopt;
}

} // namespace app
