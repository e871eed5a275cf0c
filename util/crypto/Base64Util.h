#pragma once

#include <string>

namespace util::crypto {

// Standard Base64 (RFC 4648, section 4) with a shape test for padded Base64 text.
class Base64Util {
public:
    // Length, padding and alphabet only; nothing is decoded.
    static bool isPossibleBase64(const std::string& in);

    // The codec's named interface that the run does not call: it only tests the shape of text.
    static const std::string B64Chars;
    static std::string encode(const std::string& in);
    // Stops silently at the first character outside the alphabet, padding included.
    static std::string decode(const std::string& in);
};

} // namespace util::crypto
