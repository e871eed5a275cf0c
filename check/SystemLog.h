#pragma once

#include "util/FileDescriptor.h"

#include <string>
#include <string_view>

namespace check {

// Every line also goes to the system log under the check's tag, straight to its socket and never
// waiting: a stalled or missing system log loses the line there, never the verdict.
class SystemLog {
public:
    static constexpr const char* Tag = "post-update-check";

    explicit SystemLog(std::string socketPath = "/dev/log");

    // The priority follows the line's prefix: ERROR: daemon.err, WARNING: daemon.warning, else
    // daemon.info. The line's end is left out.
    void send(std::string_view line) const;

private:
    std::string socketPath;
    util::FileDescriptor socket;
};

} // namespace check
