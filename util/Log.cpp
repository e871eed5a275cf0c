#include "util/Log.h"

#include "util/LineWriter.h"

#include <unistd.h>

#include <utility>

namespace util {
namespace {

LineWriter& standardOutput() {
    static LineWriter writer(STDOUT_FILENO, Log::StalledReaderBudget);
    return writer;
}

LineWriter& standardError() {
    static LineWriter writer(STDERR_FILENO, Log::StalledReaderBudget);
    return writer;
}

void writeToStandardOutput(const std::string& line) {
    // One write per line, so a line reaches the log pipe whole.
    standardOutput().write(line);
}

Log::Sink sink = &writeToStandardOutput;

} // namespace

void Log::emit(const std::string& line) {
    sink(line);
}

Log::Sink Log::replaceSink(Sink replacement) {
    return std::exchange(sink, replacement);
}

void Log::toStandardError(const std::string& line) {
    standardError().write(line);
}

std::size_t Log::droppedLines() {
    return standardOutput().dropped() + standardError().dropped();
}

} // namespace util
