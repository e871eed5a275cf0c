#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

// One record as busybox syslogd writes it: "<date> <host> <facility>.<priority> <tag>: <message>".
struct SyslogRecord {
    std::string facility;
    std::string priority;
    std::string tag;
    std::string message;

    static std::vector<SyslogRecord> readAll(const std::filesystem::path& file);
};

} // namespace e2e
