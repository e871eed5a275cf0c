/*
 * Converts between bytes and Base64 text by shifting input into an accumulator and taking groups
 * off its upper end; bits is negative while the next group still needs input. A reverse table
 * built at compile time serves both decoding and the shape test.
 */
#include "util/crypto/Base64Util.h"

#include <array>
#include <string_view>

namespace util::crypto {

namespace {

// Constant-initialised, so callers running during static initialisation can use it.
constexpr std::string_view Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 marks each byte outside the alphabet, '=' included.
constexpr std::array<int, 256> makeReverseTable() {
    std::array<int, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < Alphabet.size(); ++i) {
        table[static_cast<unsigned char>(Alphabet[i])] = static_cast<int>(i);
    }
    return table;
}

constexpr std::array<int, 256> ReverseTable = makeReverseTable();

int sextet(char c) {
    return ReverseTable[static_cast<unsigned char>(c)];
}

} // namespace

const std::string Base64Util::B64Chars(Alphabet);

std::string Base64Util::encode(const std::string& in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    unsigned int acc = 0;
    int bits = -6;
    for (const char c : in) {
        acc = (acc << 8) + static_cast<unsigned char>(c);
        bits += 8;
        while (bits >= 0) {
            out.push_back(Alphabet[(acc >> bits) & 63]);
            bits -= 6;
        }
    }
    if (bits > -6) {
        // M (77) gives T in the loop; its two low bits are filled up with zeros to 16, Q, and
        // padding makes TQ==.
        out.push_back(Alphabet[((acc << 8) >> (bits + 8)) & 63]);
    }
    while (out.size() % 4 != 0) {
        out.push_back('=');
    }
    return out;
}

std::string Base64Util::decode(const std::string& in) {
    std::string out;
    out.reserve(in.size() / 4 * 3 + 2);
    unsigned int acc = 0;
    int bits = -8;
    for (const char c : in) {
        const int value = sextet(c);
        // For TQ==, 19 and 16 make 1232, which shifted right by 4 gives 77, M; the first '=' then
        // ends the loop.
        if (value == -1) {
            break;
        }
        acc = (acc << 6) + static_cast<unsigned int>(value);
        bits += 6;
        if (bits >= 0) {
            out.push_back(static_cast<char>((acc >> bits) & 255));
            bits -= 8;
        }
    }
    return out;
}

bool Base64Util::isPossibleBase64(const std::string& in) {
    if (in.empty() || in.size() % 4 != 0) {
        return false;
    }
    std::size_t end = in.size();
    // The length is at least 4 here, so both looks back stay in range. T=== fails, as at most two
    // '=' are stripped.
    if (in[end - 1] == '=') {
        --end;
        if (in[end - 1] == '=') {
            --end;
        }
    }
    for (std::size_t i = 0; i < end; ++i) {
        if (sextet(in[i]) == -1) {
            return false;
        }
    }
    return true;
}

} // namespace util::crypto
