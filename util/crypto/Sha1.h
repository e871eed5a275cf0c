#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace util::crypto {

// SHA-1, for the thumbprints OPC UA gives certificates (what trust lists are named by); never used
// where collisions would matter.
class Sha1 {
public:
    using Digest = std::array<std::uint8_t, 20>;

    static Digest of(std::span<const std::uint8_t> data);
    // Lower-case hexadecimal, 40 digits.
    static std::string hexOf(std::span<const std::uint8_t> data);
};

} // namespace util::crypto
