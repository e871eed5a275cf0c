/*
 * Hands each finished line to a replaceable function, by default one that writes to standard
 * output. Standard output and standard error each have a writer with its own budget and drop
 * count.
 */
#include "util/Log.h"

#include "util/LineWriter.h"

#include <unistd.h>

#include <utility>

namespace util::log {
namespace {

LineWriter& standardOutput() {
    // Built on first use, so it is ready even for lines logged during static initialisation.
    static LineWriter writer(STDOUT_FILENO, StalledReaderBudget);
    return writer;
}

LineWriter& standardError() {
    static LineWriter writer(STDERR_FILENO, StalledReaderBudget);
    return writer;
}

void writeToStandardOutput(const std::string& line) {
    // One write per line, so a line reaches the log pipe whole.
    standardOutput().write(line);
}

Sink sink = &writeToStandardOutput;

} // namespace

void detail::emit(const std::string& line) {
    sink(line);
}

Sink replaceSink(Sink replacement) {
    return std::exchange(sink, replacement);
}

void toStandardError(const std::string& line) {
    standardError().write(line);
}

std::size_t droppedLines() {
    return standardOutput().dropped() + standardError().dropped();
}

} // namespace util::log
