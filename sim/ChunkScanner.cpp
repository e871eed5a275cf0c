/*
 * Cuts a connection's byte stream into chunks and reports the request type at the start of each
 * message. feed() keeps an incomplete tail in pending and calls chunk() until no complete chunk is
 * left; message() tracks message boundaries through inMessage. Once an OPN chunk sets secured,
 * feed() stops calling message() and verified() takes over with plaintext chunks, in stream order,
 * using the same inMessage state. An impossible size sets broken, and feed() reports nothing more
 * after that.
 */
#include "sim/ChunkScanner.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace sim {

namespace {

constexpr std::size_t msgBodyOffset = 24; // header, channel id, token id, sequence header
constexpr std::size_t opnPolicyOffset = 12; // header, channel id
constexpr std::string_view nonePolicy = "http://opcfoundation.org/UA/SecurityPolicy#None";

// Starts at the last byte, the most significant one: 77 02 in hex gives 0x0277, which is 631.
UA_UInt32 little(const UA_Byte* p, int bytes) {
    UA_UInt32 value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | p[i];
    }
    return value;
}

// Reads the compact, four-byte and full numeric NodeId forms, each with its own minimum length.
// Another namespace, another form or a cut-off id gives 0.
UA_UInt32 requestType(const UA_Byte* body, std::size_t length) {
    if (length >= 2 && body[0] == 0x00) {
        return body[1];
    }
    if (length >= 4 && body[0] == 0x01 && body[1] == 0) {
        return little(body + 2, 2);
    }
    if (length >= 7 && body[0] == 0x02 && little(body + 1, 2) == 0) {
        return little(body + 3, 4);
    }
    return 0;
}

// Whether an OPN chunk names a policy other than None; one that cannot be read counts as secure.
bool opensSecurely(const UA_Byte* chunk, std::size_t size) {
    if (size < opnPolicyOffset + 4) {
        return true;
    }
    const std::size_t length = little(chunk + opnPolicyOffset, 4);
    const std::size_t start = opnPolicyOffset + 4;
    // The remaining size is compared before the view is built, so a length field larger than the
    // chunk cannot cause a read past its end.
    return length != nonePolicy.size() || size - start < length ||
           std::string_view(reinterpret_cast<const char*>(chunk + start), length) != nonePolicy;
}

} // namespace

UA_UInt32 ChunkScanner::messageType(const UA_Byte* chunk, std::size_t size) {
    if (size <= msgBodyOffset || std::memcmp(chunk, "MSG", 3) != 0) {
        return 0;
    }
    return requestType(chunk + msgBodyOffset, size - msgBodyOffset);
}

std::vector<UA_UInt32> ChunkScanner::feed(const UA_Byte* data, std::size_t length) {
    std::vector<UA_UInt32> found;
    if (broken) {
        return found;
    }
    const bool buffered = !pending.empty();
    if (buffered) {
        // Resized and copied: GCC 14 wrongly flags a range insert at the end as overflowing.
        const std::size_t kept = pending.size();
        pending.resize(kept + length);
        std::copy_n(data, length, pending.begin() + static_cast<std::ptrdiff_t>(kept));
        data = pending.data();
        length = pending.size();
    }
    // With a 100-byte chunk arriving as 60 and 40 bytes, the first call uses nothing and keeps 60;
    // the second joins them, uses 100 and leaves pending empty.
    std::size_t used = 0;
    while (!broken) {
        const std::size_t size = chunk(data + used, length - used, found);
        if (size == 0) {
            break;
        }
        used += size;
    }
    if (broken) {
        pending.clear();
    } else if (buffered) {
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    } else {
        pending.assign(data + used, data + length);
    }
    return found;
}

// Consumes one complete chunk at data; returns its size, or 0 when it is not complete yet.
std::size_t ChunkScanner::chunk(const UA_Byte* data, std::size_t available,
                                std::vector<UA_UInt32>& found) {
    if (available < HeaderSize) {
        return 0;
    }
    const std::size_t size = little(data + 4, 4);
    // Below HeaderSize the scan could not advance properly, and the upper limit bounds how much
    // pending has to hold while waiting for one chunk.
    if (size < HeaderSize || size > MaxChunkSize) {
        broken = true;
        return 0;
    }
    if (available < size) {
        return 0;
    }
    if (std::memcmp(data, "OPN", 3) == 0) {
        // Stays true once set, even if a later OPN names None.
        secured = secured || opensSecurely(data, size);
    } else if (!secured) {
        if (const auto type = message(data, size)) {
            found.push_back(*type);
        }
    }
    return size;
}

std::optional<UA_UInt32> ChunkScanner::verified(const UA_Byte* chunk, std::size_t size) {
    return size >= HeaderSize ? message(chunk, size) : std::nullopt;
}

std::optional<UA_UInt32> ChunkScanner::message(const UA_Byte* chunk, std::size_t size) {
    if (std::memcmp(chunk, "MSG", 3) != 0) {
        return std::nullopt;
    }
    const bool starts = !inMessage;
    // C marks a chunk with more to follow; anything else ends the message. For C, C, F only the
    // first chunk yields a type.
    inMessage = chunk[3] == 'C';
    return starts ? std::optional(messageType(chunk, size)) : std::nullopt;
}

} // namespace sim
