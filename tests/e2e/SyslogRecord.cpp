/*
 * Reads a syslog file line by line and cuts each line into facility, priority, tag and message.
 * The cuts run from left to right on one shrinking string, so their order is the order of the
 * fields. One line without the expected separators ends the whole read with an exception.
 */
#include "SyslogRecord.h"

#include <fstream>
#include <stdexcept>

namespace e2e {
namespace {

constexpr std::size_t TimestampLength = 15; // "Dec 17 00:12:21"

// Splits off the text up to the next occurrence of separator.
bool take(std::string& rest, const std::string& separator, std::string& piece) {
    const std::string::size_type end = rest.find(separator);
    if (end == std::string::npos) {
        return false;
    }
    piece = rest.substr(0, end);
    rest.erase(0, end + separator.size());
    return true;
}

SyslogRecord parse(const std::string& text) {
    // Drops the timestamp and the space after it, 16 characters; a shorter text leaves nothing, so
    // the first take fails.
    std::string rest = text.size() > TimestampLength ? text.substr(TimestampLength + 1) : "";
    std::string host;
    std::string selector;
    SyslogRecord record;
    if (!take(rest, " ", host) || !take(rest, " ", selector) ||
        !take(selector, ".", record.facility) || !take(rest, ": ", record.tag)) {
        throw std::runtime_error("unexpected syslog line: " + text);
    }
    record.priority = selector;
    // Cuts off a bracketed part: "cron[12]" becomes "cron". Without a bracket, find gives npos and
    // the tag stays whole.
    record.tag = record.tag.substr(0, record.tag.find('['));
    record.message = rest;
    return record;
}

} // namespace

std::vector<SyslogRecord> SyslogRecord::readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::vector<SyslogRecord> records;
    std::string text;
    while (std::getline(in, text)) {
        records.push_back(parse(text));
    }
    return records;
}

} // namespace e2e
