// Any bytes through the Base64 codec: encoding gives padded alphabet text that decodes back to
// the input; decoding arbitrary text stays within it (ASan watches) and yields exactly the bytes
// of the alphabet characters before the first other character.

#include "FuzzCheck.h"

#include "types/NodeId.h"
#include "util/crypto/Base64Util.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using fuzz::require;
using util::crypto::Base64Util;

std::size_t leadingAlphabetChars(const std::string& text) {
    const std::size_t stop = text.find_first_not_of(Base64Util::B64Chars);
    return stop == std::string::npos ? text.size() : stop;
}

void checkEncoding(const std::string& bytes) {
    const std::string encoded = Base64Util::encode(bytes);
    require(encoded.size() == (bytes.size() + 2) / 3 * 4, "encoding has 4 characters per 3 bytes");
    require(Base64Util::decode(encoded) == bytes, "decode(encode(x)) == x");
    require(bytes.empty() || Base64Util::isPossibleBase64(encoded),
            "an encoding passes the plausibility test");
    const std::size_t padding = encoded.size() - leadingAlphabetChars(encoded);
    require(padding <= 2 &&
                encoded.find_first_not_of('=', encoded.size() - padding) == std::string::npos,
            "only up to two '=' at the end");
}

void checkDecoding(const std::string& text) {
    const std::string decoded = Base64Util::decode(text);
    require(decoded.size() == leadingAlphabetChars(text) * 6 / 8,
            "decoding stops at the first character outside the alphabet");
    if (Base64Util::isPossibleBase64(text)) {
        require(text.size() % 4 == 0, "plausible text comes in groups of four");
        require(types::NodeId(0, text, true).isValid(),
                "plausible text makes a valid byte-string id");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    checkEncoding(input);
    checkDecoding(input);
    return 0;
}
