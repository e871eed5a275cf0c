// Any browse path through the direct reading of the module segment and through the regular
// expression it replaced: both file the same paths under the same module and key and write the
// same lines.

#include "FuzzCheck.h"

#include "testkit/CapturedLog.h"
#include "util/Log.h"

#include "filing/CounterAddress.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using fuzz::require;

// The regular-expression derivation as the collection run used it, kept here as the reference.
namespace reference {

constexpr std::string_view ModulePrefix = "Device/Modules/Module";
// Longer than the ten digits of 2147483647, so a number cut to this length is still too large for
// stoi and throws as the full one would.
constexpr std::size_t MaxDigitRun = 12;

// Keeps a long module number from overflowing the engine's stack, see the unit tests.
std::string withShortDigitRun(const std::string& path) {
    if (!path.starts_with(ModulePrefix)) {
        return path;
    }
    const std::size_t first = ModulePrefix.size();
    // When the digits run to the end of the path, npos becomes the path's size, which keeps the
    // arithmetic below valid.
    const std::size_t end = std::min(path.find_first_not_of("0123456789", first), path.size());
    if (end - first <= MaxDigitRun) {
        return path;
    }
    const std::size_t significant = std::min(path.find_first_not_of('0', first), end);
    // One zero stays in front of the first significant digit, or is all that is left of a run of
    // zeros. Fifteen digits ending in 7 after fourteen zeros become "07", so the value is
    // unchanged.
    const std::size_t keep = std::max(first, significant - 1);
    return std::string(ModulePrefix) + path.substr(keep, std::min(end - keep, MaxDigitRun)) +
           path.substr(end);
}

std::optional<filing::CounterAddress> fromBrowsePath(const std::string& path,
                                                     const std::regex& modulePattern) {
    // Found anywhere in the path, not just at its start: "x/Device/Modules" goes on to the pattern
    // and is refused by its anchor.
    if (path.find("Device/Modules") == std::string::npos) {
        return filing::CounterAddress{0, path};
    }
    try {
        // A named string, because the match holds iterators into it until the number is read.
        const std::string searched = withShortDigitRun(path);
        std::smatch match;
        if (!std::regex_search(searched, match, modulePattern)) {
            return std::nullopt;
        }
        const int module = std::stoi(match[1].str(), nullptr, 10);
        // The key is cut from the caller's path, not from the shortened copy, which dies with this
        // block.
        const std::string_view whole = path;
        // The cast keeps the low 16 bits: module 70000 is filed as 4464.
        return filing::CounterAddress{static_cast<std::uint16_t>(module),
                                      whole.substr(whole.find("Measurements"))};
    } catch (const std::regex_error& e) {
        util::log::error("std::regex_error::what(): ", e.what());
    } catch (const std::invalid_argument& e) {
        util::log::error("std::invalid_argument::what(): ", e.what());
    } catch (const std::out_of_range& e) {
        util::log::error("std::out_of_range::what(): ", e.what());
    }
    return std::nullopt;
}

const std::regex& modulePattern() {
    // Compiled once, on the first call, and reused for all later inputs.
    static const std::regex pattern("^Device\\/Modules\\/Module([\\d]+)\\/Measurements",
                                    std::regex::ECMAScript);
    return pattern;
}

} // namespace reference

// The key is a view, so the path must outlive this.
struct Derivation {
    std::optional<filing::CounterAddress> address;
    std::string lines;
};

Derivation direct(const std::string& path) {
    // Set up before the call so that it catches the lines written during it.
    const testkit::CapturedLog log;
    auto address = filing::CounterAddress::fromBrowsePath(path);
    return {address, log.str()};
}

Derivation byPattern(const std::string& path) {
    const testkit::CapturedLog log;
    auto address = reference::fromBrowsePath(path, reference::modulePattern());
    return {address, log.str()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Both derivations get this same string, otherwise the key pointers compared below could not
    // agree.
    const std::string path(reinterpret_cast<const char*>(data), size);
    const Derivation parsed = direct(path);
    const Derivation matched = byPattern(path);

    require(parsed.address.has_value() == matched.address.has_value(),
            "a path is filed exactly when the pattern files it");
    require(parsed.lines == matched.lines, "the same lines, in text and number");
    // The first check has already aborted if just one side had an address, so both can be read
    // here.
    if (parsed.address) {
        require(parsed.address->root == matched.address->root, "the same module number");
        require(parsed.address->key == matched.address->key, "the same key");
        require(parsed.address->key.data() == matched.address->key.data(),
                "the key views the same place of the path");
    }
    return 0;
}
