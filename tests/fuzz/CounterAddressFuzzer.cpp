// Any browse path through the key derivation of the collection run, against a plain reading of
// the rule: outside Device/Modules the key is the whole path and the module 0; a module path
// must start with Device/Modules/Module, digits and /Measurements, its number must fit a signed
// 32-bit int (else one out-of-range line) and is kept modulo 65536, and its key starts at the
// first "Measurements". Nothing else is logged and nothing escapes.

#include "FuzzCheck.h"

#include "testkit/CapturedLog.h"

#include "filing/CounterAddress.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using fuzz::require;

struct Filed {
    std::uint16_t root;
    std::string key;
};

struct Expected {
    std::optional<Filed> address;
    std::string log;
};

constexpr std::string_view ModulePrefix = "Device/Modules/Module";
constexpr std::string_view AfterDigits = "/Measurements";
constexpr const char* OutOfRangeLine = "ERROR: std::out_of_range::what(): stoi\n";

Expected expectedFor(const std::string& path) {
    if (path.find("Device/Modules") == std::string::npos) {
        return {Filed{0, path}, ""};
    }
    if (!std::string_view(path).starts_with(ModulePrefix)) {
        return {};
    }
    const std::size_t first = ModulePrefix.size();
    const std::size_t end = path.find_first_not_of("0123456789", first);
    if (end == first || end == std::string::npos ||
        !std::string_view(path).substr(end).starts_with(AfterDigits)) {
        return {};
    }
    std::uint64_t number = 0;
    for (std::size_t i = first; i < end; ++i) {
        number = number * 10 + static_cast<std::uint64_t>(path[i] - '0');
        if (number > 2147483647u) {
            return {std::nullopt, OutOfRangeLine};
        }
    }
    return {Filed{static_cast<std::uint16_t>(number), path.substr(path.find("Measurements"))}, ""};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path(reinterpret_cast<const char*>(data), size);
    const testkit::CapturedLog log;
    const auto address = filing::CounterAddress::fromBrowsePath(path);

    const Expected expected = expectedFor(path);
    require(address.has_value() == expected.address.has_value(),
            "a path is filed exactly when the rule files it");
    require(log.str() == expected.log, "only an out-of-range module number writes a line");
    if (address) {
        require(address->root == expected.address->root, "module number modulo 65536");
        require(address->key == expected.address->key, "key from the first Measurements");
    }
    return 0;
}
