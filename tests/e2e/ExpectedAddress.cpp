/*
 * Maps a counter's browse path to the root and the packed 64-bit ep expected for it. ofPath takes
 * the root from a module number, if there is one, and hands the rest to epOfKey, which splits it
 * at the slashes, chooses the carrier's code and lets measurementCodes translate the remaining
 * elements before pack joins the bytes. An element that is not recognised at any step gives no
 * value instead of a partial address.
 */
#include "ExpectedAddress.h"

#include <map>
#include <vector>

namespace e2e {
namespace {

// Keeps empty parts, so a doubled or trailing slash adds an element that changes the count or
// matches no name. Text without a slash comes back as one part.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (auto slash = text.find('/'); slash != std::string::npos; slash = text.find('/', start)) {
        parts.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// "<prefix><n>" with n in [1, last] gives 4 + n.
std::optional<std::uint8_t> numberedCode(const std::string& element, const std::string& prefix,
                                         int last) {
    // Exactly one character may follow the prefix, so "IG10" is refused while "IG2" gives 6.
    if (element.size() != prefix.size() + 1 || element.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    const int number = element.back() - '0';
    if (number < 1 || number > last) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(4 + number);
}

std::optional<std::uint8_t> energyCode(const std::string& element) {
    static const std::map<std::string, std::uint8_t> codes{
        {"WP", 0x04},         {"WP_Cons", 0x05},    {"WP_Supp", 0x06},
        {"WQ", 0x07},         {"WQ_ConsCap", 0x08}, {"WQ_ConsInd", 0x09},
        {"WQ_SuppCap", 0x0A}, {"WQ_SuppInd", 0x0B}, {"WS", 0x0C}};
    const auto code = codes.find(element);
    if (code == codes.end()) {
        return std::nullopt;
    }
    return code->second;
}

// Elements after "Measurements": <IG>[/<I>]/Energies/Base/<energy>.
std::optional<std::vector<std::uint8_t>> measurementCodes(const std::vector<std::string>& parts,
                                                          std::size_t first, int lastGroup) {
    // Both calls in epOfKey check that parts is longer than first, so this cannot wrap below zero.
    // Five elements mean that an input follows the group, four that it is left out.
    const std::size_t count = parts.size() - first;
    if (count != 4 && count != 5) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> codes;
    std::size_t at = first;
    const auto group = numberedCode(parts[at++], "IG", lastGroup);
    if (!group) {
        return std::nullopt;
    }
    codes.push_back(*group);
    if (count == 5) {
        const auto input = numberedCode(parts[at++], "I", 4);
        if (!input) {
            return std::nullopt;
        }
        codes.push_back(*input);
    }
    // The left side of || is evaluated first, so the two increments happen in order and leave at
    // on the energy element, the last one.
    if (parts[at++] != "Energies" || parts[at++] != "Base") {
        return std::nullopt;
    }
    codes.push_back(0x03);
    codes.push_back(0x01);
    const auto energy = energyCode(parts[at]);
    if (!energy) {
        return std::nullopt;
    }
    codes.push_back(*energy);
    return codes;
}

// The first code lands in the top byte and unused low bytes stay zero:
// "Measurements/IG1/Energies/Base/WP" has the codes 03 05 03 01 04 and packs to
// 0x0305030104000000. The longest key yields six codes, so shift stays positive.
std::int64_t pack(const std::vector<std::uint8_t>& codes) {
    std::uint64_t ep = 0;
    int shift = 56;
    for (const std::uint8_t code : codes) {
        ep |= static_cast<std::uint64_t>(code) << shift;
        shift -= 8;
    }
    return static_cast<std::int64_t>(ep);
}

} // namespace

std::optional<std::int64_t> ExpectedAddress::epOfKey(const std::string& key) {
    const std::vector<std::string> parts = split(key);
    std::vector<std::uint8_t> codes;
    std::optional<std::vector<std::uint8_t>> rest;
    // The device's carrier takes up two path elements but adds one code, and it allows groups up
    // to IG3; the other carrier stops at IG2.
    if (parts.size() > 2 && parts[0] == "Device" && parts[1] == "Measurements") {
        codes.push_back(0x08);
        rest = measurementCodes(parts, 2, 3);
    } else if (parts.size() > 1 && parts[0] == "Measurements") {
        codes.push_back(0x03);
        rest = measurementCodes(parts, 1, 2);
    }
    if (!rest) {
        return std::nullopt;
    }
    codes.insert(codes.end(), rest->begin(), rest->end());
    return pack(codes);
}

std::optional<ExpectedAddress> ExpectedAddress::ofPath(const std::string& path) {
    static const std::string modulePrefix = "Device/Modules/Module";
    if (path.compare(0, modulePrefix.size(), modulePrefix) != 0) {
        const auto ep = epOfKey(path);
        return ep ? std::optional(ExpectedAddress{0, *ep}) : std::nullopt;
    }
    const std::string::size_type slash = path.find('/', modulePrefix.size());
    const std::string digits = path.substr(modulePrefix.size(), slash - modulePrefix.size());
    // At most nine digits keep stoul below within range. Without a slash, digits holds the rest of
    // the path and is rejected here, before slash + 1 is used.
    if (slash == std::string::npos || digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const auto ep = epOfKey(path.substr(slash + 1));
    if (!ep) {
        return std::nullopt;
    }
    // The module number is reduced to 16 bits, so Module65537 gives root 1.
    return ExpectedAddress{static_cast<std::uint16_t>(std::stoul(digits) % 65536), *ep};
}

} // namespace e2e
