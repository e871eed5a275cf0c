/*
 * Swaps the sink behind util::log so that a line reaches two places: a standard stream and the one
 * SystemLog both routes share. hold() puts a buffering sink in its place and points standard error
 * at /dev/null; releaseHeld() undoes both and can replay the buffer. The two must alternate, as
 * there is room for one earlier sink.
 */
#include "check/LineRouting.h"

#include "check/SystemLog.h"
#include "util/FileDescriptor.h"
#include "util/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace check::line_routing {
namespace {

SystemLog& systemLog() {
    static SystemLog log;
    return log;
}

// The sink that writes to standard output, as util::log had it first.
util::log::Sink standardOutput = nullptr;
// Where lines went before hold().
util::log::Sink beforeHold = nullptr;
// Standard error while held: the client library's records of a failed connect go there.
util::FileDescriptor& heldStandardError() {
    static util::FileDescriptor descriptor;
    return descriptor;
}
std::vector<std::string>& held() {
    static std::vector<std::string> lines;
    return lines;
}

void bothToStandardOutput(const std::string& line) {
    standardOutput(line);
    systemLog().send(line);
}

void bothToStandardError(const std::string& line) {
    util::log::toStandardError(line);
    systemLog().send(line);
}

void keep(const std::string& line) {
    held().push_back(line);
}

void install(util::log::Sink sink) {
    const util::log::Sink previous = util::log::replaceSink(sink);
    // Only the first call is sure to find the original sink; later, previous may be a sink from
    // here, and keeping that could make bothToStandardOutput call itself.
    if (standardOutput == nullptr) {
        standardOutput = previous;
    }
}

} // namespace

void toStandardOutput() {
    install(&bothToStandardOutput);
}

void toStandardError() {
    install(&bothToStandardError);
}

void hold() {
    beforeHold = util::log::replaceSink(&keep);
    const util::FileDescriptor discard(open("/dev/null", O_WRONLY | O_CLOEXEC));
    util::FileDescriptor saved(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0));
    // dup2 comes last: without a saved copy standard error could not be restored, so a failure
    // leaves it as it was.
    if (discard.valid() && saved.valid() && dup2(discard.get(), STDERR_FILENO) != -1) {
        heldStandardError() = std::move(saved);
    }
}

void releaseHeld(bool write) {
    if (heldStandardError().valid()) {
        dup2(heldStandardError().get(), STDERR_FILENO);
        heldStandardError().reset();
    }
    util::log::replaceSink(beforeHold);
    if (write) {
        for (const std::string& line : held()) {
            beforeHold(line);
        }
    }
    held().clear();
}

} // namespace check::line_routing
