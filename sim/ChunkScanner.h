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

    static constexpr std::size_t HeaderSize = 8;
    static constexpr std::size_t MaxChunkSize = 64u << 20;

private:
    std::size_t chunk(const UA_Byte* data, std::size_t available, std::vector<UA_UInt32>& found);

    std::vector<UA_Byte> pending_;
    bool inMessage_ = false;
    bool broken_ = false;
};

} // namespace sim
