#pragma once

#include "RunSettings.h"
#include "SandboxOptions.h"

#include <string>

namespace reliability {

// A setup command after which the tool under test runs under strace (pre-update-inject), which
// fails the calls that `inject` names in strace's terms (e.g. "flock:error=ENOLCK"); with a
// `path`, only the calls on that path.
inline std::string injectFault(const std::string& inject, const std::string& path = "") {
    std::string setup = e2e::wrapTool(RELIABILITY_INJECT_WRAPPER, toolUnderTest()) + " && echo '" +
                        inject + "' >/dev/shm/real/inject";
    if (!path.empty()) {
        setup += " && echo '" + path + "' >/dev/shm/real/inject-path";
    }
    return setup;
}

} // namespace reliability
