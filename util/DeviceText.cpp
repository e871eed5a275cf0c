/*
 * Makes arbitrary bytes printable on one log line. The escape loop takes one piece at a time, an
 * ASCII character, a whole UTF-8 sequence or a single undecodable byte, and appends it only if the
 * result stays within the limit.
 */
#include "util/DeviceText.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace util {
namespace {

// Length of the well-formed UTF-8 sequence at the start of text, 0 if there is none.
std::size_t utf8Length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    // Leads 0xC0 and 0xC1 could only start overlong forms, so two-byte sequences begin at 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80; // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return 0;
    }
    // The size test must come first, since it keeps byte(1) and the loop below inside text. Only
    // the second byte has a range that depends on the lead.
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    // C1 control characters (U+0080 to U+009F) are escaped like the C0 ones.
    return lead == 0xC2 && byte(1) <= 0x9F ? 0 : length;
}

void appendHex(std::string& out, std::uint8_t byte) {
    static constexpr char Digits[] = "0123456789abcdef";
    out += "\\x";
    out += Digits[byte >> 4];
    out += Digits[byte & 0x0F];
}

void appendAscii(std::string& out, char c) {
    switch (c) {
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    case '\\':
        out += "\\\\";
        return;
    default:
        break;
    }
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F) {
        appendHex(out, byte);
    } else {
        out += c;
    }
}

} // namespace

std::string DeviceText::escape(std::string_view text, std::size_t limit) {
    std::string out;
    out.reserve(std::min(text.size(), limit));
    std::string piece;
    for (std::size_t i = 0; i < text.size();) {
        piece.clear();
        if (static_cast<std::uint8_t>(text[i]) < 0x80) {
            appendAscii(piece, text[i]);
            ++i;
        } else if (const std::size_t length = utf8Length(text.substr(i))) {
            piece.append(text.substr(i, length));
            i += length;
        } else {
            // Only one byte is consumed, so decoding resumes at the next one. U+0085, the bytes C2
            // 85, comes out as \xc2\x85 in two rounds.
            appendHex(piece, static_cast<std::uint8_t>(text[i]));
            ++i;
        }
        // Whole escapes and characters only, so the cut text still reads back.
        if (out.size() + piece.size() > limit) {
            // The marker is added beyond the limit and gives the full unescaped size. With limit
            // 5, "abcd" plus a newline would need 6 characters, so the result is "abcd...(5
            // bytes)".
            return out + "...(" + std::to_string(text.size()) + " bytes)";
        }
        out += piece;
    }
    return out;
}

} // namespace util
