#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

// A broken property: says which, and aborts so that libFuzzer keeps the input as a crash.
inline void require(bool holds, std::string_view property) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(property.size()),
                     property.data());
        std::abort();
    }
}

// The code under test reports misuse as log lines on standard output; a fuzz run would drown
// in them.
inline void silenceLog() {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
}

} // namespace fuzz
