/*
 * Turns a tab-separated dump into counter records and interprets their ids on demand. Reading
 * keeps each id as plain text, so an id of any form is accepted there and judged only when
 * numericId parses it. A dump that cannot be opened, or a line with fewer than two tabs, throws,
 * so a caller gets the complete list or none.
 */
#include "DumpedCounter.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace e2e {

std::optional<std::pair<unsigned, std::uint64_t>> DumpedCounter::numericId() const {
    unsigned ns = 0;
    std::string::size_type at = 0;
    // Without the prefix the namespace stays 0 and parsing starts at offset 0: "i=85" gives {0,
    // 85}, "ns=4;i=17" gives {4, 17}.
    if (nodeId.rfind("ns=", 0) == 0) {
        const std::string::size_type semicolon = nodeId.find(';');
        if (semicolon == std::string::npos) {
            return std::nullopt;
        }
        ns = static_cast<unsigned>(std::stoul(nodeId.substr(3, semicolon - 3)));
        at = semicolon + 1;
    }
    if (nodeId.compare(at, 2, "i=") != 0) {
        return std::nullopt;
    }
    const std::string digits = nodeId.substr(at + 2);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::pair{ns, static_cast<std::uint64_t>(std::stoull(digits))};
}

std::vector<DumpedCounter> DumpedCounter::readAll(const std::filesystem::path& dump) {
    std::ifstream in(dump);
    if (!in) {
        throw std::runtime_error("cannot read " + dump.string());
    }
    std::vector<DumpedCounter> counters;
    std::string line;
    while (std::getline(in, line)) {
        const std::string::size_type firstTab = line.find('\t');
        const std::string::size_type lastTab = line.rfind('\t');
        // Equal positions mean a single tab. Splitting at the outer two leaves a tab inside the
        // path as part of the path.
        if (firstTab == std::string::npos || firstTab == lastTab) {
            throw std::runtime_error("malformed dump line: " + line);
        }
        DumpedCounter counter;
        counter.nodeId = line.substr(0, firstTab);
        counter.path = line.substr(firstTab + 1, lastTab - firstTab - 1);
        counter.value = std::strtod(line.c_str() + lastTab + 1, nullptr);
        counters.push_back(std::move(counter));
    }
    return counters;
}

} // namespace e2e
