#include "SyslogRecord.h"

#include <fstream>
#include <regex>
#include <stdexcept>

namespace e2e {

std::vector<SyslogRecord> SyslogRecord::readAll(const std::filesystem::path& file) {
    static const std::regex line(
        R"(^\w{3} [ \d]\d \d\d:\d\d:\d\d \S+ (\w+)\.(\w+) ([^:\[]+)(?:\[\d+\])?: (.*)$)");
    std::ifstream in(file);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::vector<SyslogRecord> records;
    std::string text;
    while (std::getline(in, text)) {
        std::smatch match;
        if (!std::regex_match(text, match, line)) {
            throw std::runtime_error("unexpected syslog line: " + text);
        }
        records.push_back(SyslogRecord{match[1], match[2], match[3], match[4]});
    }
    return records;
}

} // namespace e2e
