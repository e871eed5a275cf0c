#pragma once

#include <open62541/types.h>

#include <cstdint>
#include <vector>

namespace sim {

// Follows the client-to-server byte stream of one connection (security mode None) and
// reports the type of every service request that starts in it.
class ChunkScanner {
public:
    // Numeric ids (namespace 0) of the request encodings whose first chunk completed in
    // data; 0 for a request whose type id could not be read.
    std::vector<UA_UInt32> feed(const UA_Byte* data, std::size_t length);

    // The numeric id (namespace 0) of the encoding a MSG chunk that starts a message names; 0
    // for any other chunk or an id that cannot be read.
    static UA_UInt32 messageType(const UA_Byte* chunk, std::size_t size);

    static constexpr std::size_t HeaderSize = 8;
    static constexpr std::size_t MaxChunkSize = 64u << 20;

private:
    std::size_t chunk(const UA_Byte* data, std::size_t available, std::vector<UA_UInt32>& found);

    std::vector<UA_Byte> pending;
    bool inMessage = false;
    bool broken = false;
};

} // namespace sim
