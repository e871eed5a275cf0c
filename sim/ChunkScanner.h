#pragma once

#include <open62541/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

// Follows the client-to-server byte stream of one connection and reports the type of every
// service request that starts in it. Once the channel opens with a secure policy, its messages
// are signed or encrypted on the wire: feed() then passes them by, and verified() takes each
// chunk as the server has checked (and decrypted) it.
class ChunkScanner {
public:
    // Numeric ids (namespace 0) of the request encodings whose first chunk completed in
    // data; 0 for a request whose type id could not be read.
    std::vector<UA_UInt32> feed(const UA_Byte* data, std::size_t length);
    // One MSG or CLO chunk of a secure channel in plaintext, in the order of the stream: the id
    // of the request it starts, as feed() reports it; nothing for any other chunk.
    std::optional<UA_UInt32> verified(const UA_Byte* chunk, std::size_t size);
    // The channel opened with a policy other than None.
    bool secure() const { return secured; }

    // The numeric id (namespace 0) of the encoding a MSG chunk that starts a message names; 0
    // for any other chunk or an id that cannot be read.
    static UA_UInt32 messageType(const UA_Byte* chunk, std::size_t size);

    static constexpr std::size_t HeaderSize = 8;
    static constexpr std::size_t MaxChunkSize = 64u << 20;

private:
    std::size_t chunk(const UA_Byte* data, std::size_t available, std::vector<UA_UInt32>& found);
    std::optional<UA_UInt32> message(const UA_Byte* chunk, std::size_t size);

    std::vector<UA_Byte> pending;
    bool inMessage = false;
    bool broken = false;
    bool secured = false;
};

} // namespace sim
