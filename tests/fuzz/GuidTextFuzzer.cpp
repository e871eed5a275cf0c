// Any text given to the Guid text constructor: the printed form always has the fixed shape, and
// a valid Guid prints to a text that reads back to an equal, valid Guid, in either letter case.

#include "FuzzCheck.h"

#include "types/Guid.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using fuzz::require;

bool hasPrintedShape(const std::string& text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        const bool lowerHex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (dash ? c != '-' : !lowerHex) {
            return false;
        }
    }
    return true;
}

std::string upperCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const types::Guid guid(text);
    const std::string printed = guid.toString();
    require(hasPrintedShape(printed), "the text form is 36 lower-case characters in five groups");
    if (!guid.isValid()) {
        return 0;
    }
    const types::Guid back(printed);
    require(back.isValid() && back == guid, "a valid Guid reads back from its text form");
    const types::Guid upper(upperCase(printed));
    require(upper.isValid() && upper == guid, "upper-case digits read back to the same Guid");
    return 0;
}
