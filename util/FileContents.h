#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace util {

// A small file read whole through one descriptor: the checks and the read see the same file.
class FileContents {
public:
    // Settings files point at certificates and keys, never at anything larger.
    static constexpr std::size_t MaxSize = 1 << 20;

    enum class Access {
        Public,
        // A password or a private key: a regular file owned by this process's user (root, on the
        // device) that nobody else may read or write.
        Secret,
    };

    // The bytes, or nothing and why (for a line: "<file> <problem>").
    struct Result {
        std::optional<std::string> bytes;
        std::string problem;
    };
    static Result read(const std::filesystem::path& file, Access access);
};

} // namespace util
