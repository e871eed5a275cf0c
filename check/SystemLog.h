#pragma once

#include "util/FileDescriptor.h"

#include <chrono>
#include <string>
#include <string_view>

namespace check {

// Every line also goes to the system log under the check's tag, as one datagram straight to its
// socket. A system log that does not take them holds the check up for a bounded time in all
// (util::log::StalledReaderBudget), then loses the lines there, never the verdict.
class SystemLog {
public:
    static constexpr const char* Tag = "post-update-check";

    explicit SystemLog(const std::string& socketPath = "/dev/log");

    // The priority follows the line's prefix: ERROR: daemon.err, WARNING: daemon.warning, else
    // daemon.info. The line's end is left out.
    void send(std::string_view line);

private:
    util::FileDescriptor socket;
    std::chrono::milliseconds budget;
};

} // namespace check
