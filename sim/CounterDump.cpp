/*
 * Saves counters as lines of tab-separated text and loads them back. Writing goes to a temporary
 * file that takes the target's name only once it is complete. Reading passes the lines one by one
 * to parseLine, and read adds the file and line number to the reason it throws, so a caller gets
 * the whole list or an exception.
 */
#include "sim/CounterDump.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace sim {

namespace {

// Three fields, none empty, the last a number as %.17g writes it; throws the reason otherwise.
SimCounter parseLine(const std::string& line) {
    const std::size_t first = line.find('\t');
    const std::size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second == std::string::npos || line.find('\t', second + 1) != std::string::npos ||
        first == 0 || second == first + 1) {
        throw std::runtime_error("needs a node id, a browse path and a value, separated by tabs");
    }
    SimCounter counter;
    counter.nodeId = line.substr(0, first);
    counter.browsePath = line.substr(first + 1, second - first - 1);
    const std::string value = line.substr(second + 1);
    const char* end = value.data() + value.size();
    auto [ptr, error] = std::from_chars(value.data(), end, counter.value);
    // ptr must reach the end of the text: 12abc fails although from_chars reads 12 from it.
    if (value.empty() || error != std::errc() || ptr != end) {
        throw std::runtime_error("the value '" + value + "' is no number");
    }
    return counter;
}

} // namespace

void CounterDump::write(const std::string& file, const std::vector<SimCounter>& counters) {
    // In the target's own directory, so that rename can replace an old file in one step; the
    // process id keeps two writing processes apart.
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
    // Buffered text may fail to reach the file only here. fclose stands first so that the file is
    // closed even after a failed write.
    ok = (std::fclose(out) == 0) && ok;
    if (!ok || std::rename(temporary.c_str(), file.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot write " + file);
    }
}

std::vector<SimCounter> CounterDump::read(const std::string& file) {
    std::ifstream in(file);
    if (!in) {
        throw std::runtime_error("cannot read " + file);
    }
    std::vector<SimCounter> counters;
    for (std::string line; std::getline(in, line);) {
        try {
            counters.push_back(parseLine(line));
        } catch (const std::runtime_error& error) {
            throw std::runtime_error(file + ", line " + std::to_string(counters.size() + 1) + ": " +
                                     error.what());
        }
    }
    if (in.bad()) {
        throw std::runtime_error("cannot read " + file);
    }
    return counters;
}

} // namespace sim
