#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// A file's whole content, read or written in one call, for tests that plant or inspect files.
namespace testkit {

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

} // namespace testkit
