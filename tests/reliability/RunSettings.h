#pragma once

#include <cstdlib>
#include <string>

namespace reliability {

// A count the campaign raises through the environment; the fallback keeps the CI run short.
inline unsigned long environmentNumber(const char* name, unsigned long fallback) {
    const char* text = std::getenv(name);
    return text == nullptr || *text == '\0' ? fallback : std::strtoul(text, nullptr, 10);
}

// RELIABILITY_TOOL names another binary to run instead of this build's: an earlier build, to
// compare its figures with.
inline std::string toolUnderTest() {
    const char* other = std::getenv("RELIABILITY_TOOL");
    return other != nullptr && *other != '\0' ? other : PRE_UPDATE_E2E_TOOL;
}

} // namespace reliability
