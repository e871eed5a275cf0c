/*
 * Computes SHA-1 digests of data held wholly in memory, as raw bytes or hex text. Full blocks are
 * folded straight from the caller's buffer into a five-word state, then a padded copy of the
 * remainder goes through the same compression. Block order matters, since each result feeds the
 * next; nothing is kept between calls.
 */
#include "util/crypto/Sha1.h"

#include <bit>
#include <vector>

namespace util::crypto {
namespace {

// Reads exactly 64 bytes at block, so callers must pass whole blocks.
void compress(std::array<std::uint32_t, 5>& state, const std::uint8_t* block) {
    std::array<std::uint32_t, 80> w{};
    for (std::size_t i = 0; i < 16; ++i) {
        // Assembled by shifts as big-endian, whatever the host's byte order.
        w[i] = static_cast<std::uint32_t>(block[4 * i]) << 24 |
               static_cast<std::uint32_t>(block[4 * i + 1]) << 16 |
               static_cast<std::uint32_t>(block[4 * i + 2]) << 8 | block[4 * i + 3];
    }
    for (std::size_t i = 16; i < 80; ++i) {
        w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    // The rounds work on copies because the old state is added back at the end.
    auto [a, b, c, d, e] = state;
    for (std::size_t i = 0; i < 80; ++i) {
        std::uint32_t f = 0;
        std::uint32_t k = 0;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const std::uint32_t next = std::rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

} // namespace

Sha1::Digest Sha1::of(std::span<const std::uint8_t> data) {
    std::array<std::uint32_t, 5> state{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    // For 150 bytes this is 128, leaving a tail of 22; empty input goes entirely through the
    // padding.
    const std::size_t whole = data.size() / 64 * 64;
    for (std::size_t at = 0; at < whole; at += 64) {
        compress(state, data.data() + at);
    }
    // The tail, the 0x80 marker and the length in bits fill one or two last blocks.
    std::vector<std::uint8_t> tail(data.begin() + static_cast<std::ptrdiff_t>(whole), data.end());
    tail.push_back(0x80);
    // Stops 8 bytes short of a block to fit the length: 55 data bytes need no zeros, while 56
    // spill into a second block.
    while (tail.size() % 64 != 56) {
        tail.push_back(0);
    }
    const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    for (int shift = 56; shift >= 0; shift -= 8) {
        tail.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
    for (std::size_t at = 0; at < tail.size(); at += 64) {
        compress(state, tail.data() + at);
    }
    Digest digest{};
    for (std::size_t i = 0; i < 20; ++i) {
        // Most significant byte first: i = 5 takes state[1] >> 16.
        digest[i] = static_cast<std::uint8_t>(state[i / 4] >> (24 - 8 * (i % 4)));
    }
    return digest;
}

std::string Sha1::hexOf(std::span<const std::uint8_t> data) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : of(data)) {
        text += Digits[byte >> 4];
        text += Digits[byte & 0x0f];
    }
    return text;
}

} // namespace util::crypto
