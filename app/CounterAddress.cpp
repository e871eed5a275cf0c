#include "app/CounterAddress.h"

#include "util/Log.h"

#include <stdexcept>

namespace app {

std::regex CounterAddress::compileModulePattern() {
    return std::regex(ModulePattern, std::regex::ECMAScript);
}

std::optional<CounterAddress> CounterAddress::fromBrowsePath(const std::string& path,
                                                             const std::regex& modulePattern) {
    if (path.find("Device/Modules") == std::string::npos) {
        return CounterAddress{0, path};
    }
    try {
        std::smatch match;
        if (!std::regex_search(path, match, modulePattern)) {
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
