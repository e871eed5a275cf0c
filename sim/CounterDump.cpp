/*
 * Writes the counters to a temporary file beside the target and renames it into place, so a
 * failure before the rename leaves an existing target untouched.
 */
#include "sim/CounterDump.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace sim {

void CounterDump::write(const std::string& file, const std::vector<SimCounter>& counters) {
    const std::string temporary = file + ".tmp." + std::to_string(::getpid());
    std::FILE* out = std::fopen(temporary.c_str(), "w");
    if (out == nullptr) {
        throw std::runtime_error("cannot write " + temporary);
    }
    bool ok = true;
    for (const auto& counter : counters) {
        ok = ok && std::fprintf(out, "%s\t%s\t%.17g\n", counter.nodeId.c_str(),
                                counter.browsePath.c_str(), counter.value) > 0;
    }
    // fclose flushes buffered output, so a full disk may show only here. It comes first so that it
    // also runs after a failed fprintf.
    ok = (std::fclose(out) == 0) && ok;
    if (!ok || std::rename(temporary.c_str(), file.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot write " + file);
    }
}

} // namespace sim
