#include "check/LineRouting.h"

#include "check/SystemLog.h"
#include "util/Log.h"

#include <string>
#include <vector>

namespace check::line_routing {
namespace {

const SystemLog& systemLog() {
    static const SystemLog log;
    return log;
}

// The sink that writes to standard output, as util::log had it first.
util::log::Sink standardOutput = nullptr;
// Where lines went before hold().
util::log::Sink beforeHold = nullptr;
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
}

void releaseHeld(bool write) {
    util::log::replaceSink(beforeHold);
    if (write) {
        for (const std::string& line : held()) {
            beforeHold(line);
        }
    }
    held().clear();
}

} // namespace check::line_routing
