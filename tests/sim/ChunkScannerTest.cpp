/*
 * Builds OPC UA chunks byte by byte and checks which request type ids the scanner reports for
 * them. chunk() frames the bodies, concat() joins the results into a stream, and feedInPieces()
 * hands it to a fresh scanner in slices. The scanner carries state from call to call: an
 * unfinished chunk, a message under way and whether the channel is secure. After a secure opening
 * feed() reports nothing, and requests are found by passing plaintext chunks to verified().
 */
#include "sim/ChunkScanner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<UA_Byte>;

// Lowest byte first, as the binary encoding has it: 42 becomes 2A 00 00 00.
void put32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<UA_Byte>(value >> (8 * i)));
    }
}

// One chunk as a client with security mode None sends it.
Bytes chunk(const std::string& type, char kind, const Bytes& body) {
    Bytes out(type.begin(), type.end());
    out.push_back(static_cast<UA_Byte>(kind));
    const bool msg = type == "MSG";
    // The size counts the whole chunk, its 8 header bytes included: a MSG with a 6-byte body says
    // 8 + 16 + 6 = 30, a HEL with 24 bytes says 32.
    put32(out, static_cast<std::uint32_t>(8 + (msg ? 16 : 0) + body.size()));
    if (msg) {
        for (std::uint32_t header : {7u, 1u, 42u, 9u}) { // channel, token, sequence, request
            put32(out, header);
        }
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

const std::string noneUri = "http://opcfoundation.org/UA/SecurityPolicy#None";
const std::string secureUri = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";

// The opening of a channel: its id, then the policy's URI and what follows it.
Bytes opening(const std::string& policyUri) {
    Bytes body(4, 0);
    put32(body, static_cast<std::uint32_t>(policyUri.size()));
    body.insert(body.end(), policyUri.begin(), policyUri.end());
    body.insert(body.end(), 12, 0xFF);
    return chunk("OPN", 'F', body);
}

// 631 is 0x0277, so it becomes 01 (the four-byte form), 00 (the namespace), 77 02, then two bytes
// of filler for the rest of the request.
Bytes fourByteId(std::uint16_t id) {
    return {0x01, 0x00, static_cast<UA_Byte>(id), static_cast<UA_Byte>(id >> 8), 0xAA, 0xBB};
}

Bytes concat(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The piece must not be 0, or the loop would never advance. The last slice is cut to what is left:
// 60 bytes in pieces of 25 go in as 25, 25 and 10.
std::vector<UA_UInt32> feedInPieces(const Bytes& stream, std::size_t piece) {
    sim::ChunkScanner scanner;
    std::vector<UA_UInt32> found;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const std::size_t length = std::min(piece, stream.size() - at);
        for (UA_UInt32 type : scanner.feed(stream.data() + at, length)) {
            found.push_back(type);
        }
    }
    return found;
}

struct ScanCase {
    std::string name;
    Bytes stream;
    std::vector<UA_UInt32> expected;
};

// Continuation chunks carry bytes that could pass for an id, so a scanner that read them would
// report too much. In the foreign namespace case 77 02 is 631 again, but under namespace 2 it has
// to come out as 0.
TEST(ChunkScannerTest, ReportsEachRequestOnceWhateverTheSplit) {
    const std::vector<ScanCase> cases = {
        {"HandshakeIsNoRequest",
         concat({chunk("HEL", 'F', Bytes(24, 0)), chunk("OPN", 'F', Bytes(40, 1))}),
         {}},
        {"SingleChunks",
         concat({chunk("MSG", 'F', fourByteId(631)), chunk("MSG", 'F', fourByteId(527))}),
         {631, 527}},
        {"ChunkedMessageCountsOnce",
         concat({chunk("MSG", 'C', fourByteId(712)), chunk("MSG", 'C', Bytes(30, 0x01)),
                 chunk("MSG", 'F', Bytes(5, 0x02)), chunk("MSG", 'F', fourByteId(631))}),
         {712, 631}},
        {"AbortEndsTheMessage",
         concat({chunk("MSG", 'C', fourByteId(631)), chunk("MSG", 'A', Bytes(8, 0)),
                 chunk("MSG", 'F', fourByteId(554))}),
         {631, 554}},
        {"TwoByteAndNumericIds",
         concat({chunk("MSG", 'F', {0x00, 0x7F, 0x00}),
                 chunk("MSG", 'F', {0x02, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12})}),
         {0x7F, 0x12345678}},
        {"ForeignNamespaceIsUnknown", chunk("MSG", 'F', {0x01, 0x02, 0x77, 0x02}), {0}},
        {"CloseIsNoRequest",
         concat({chunk("MSG", 'F', fourByteId(473)), chunk("CLO", 'F', Bytes(4, 0))}),
         {473}},
        {"ChannelWithoutSecurity",
         concat({opening(noneUri), chunk("MSG", 'F', fourByteId(631))}),
         {631}},
        {"SecureChannelIsNotRead",
         concat({opening(secureUri), chunk("MSG", 'F', fourByteId(631)),
                 chunk("MSG", 'F', fourByteId(527))}),
         {}},
    };
    for (const auto& c : cases) {
        // Pieces of 1 and 7 split the 8-byte header; 25 ends one byte into the body of a leading
        // MSG chunk, which splits the type id.
        for (std::size_t piece :
             {c.stream.size(), std::size_t{1}, std::size_t{7}, std::size_t{25}}) {
            SCOPED_TRACE(c.name + " in pieces of " + std::to_string(piece));
            EXPECT_EQ(feedInPieces(c.stream, piece), c.expected);
        }
    }
}

TEST(ChunkScannerTest, TellsASecureChannelByThePolicyItOpensWith) {
    Bytes truncated = opening(noneUri);
    // Of the 75 bytes this cuts the 12 of filler and the last 8 of the 47-byte URI. The size is
    // then set to 55, so the chunk is complete by its header while its URI runs past the end. Such
    // a policy cannot be recognised as None and counts as secure.
    truncated.resize(truncated.size() - 20);
    truncated[4] = static_cast<UA_Byte>(truncated.size());
    const std::vector<std::pair<Bytes, bool>> cases = {
        {opening(noneUri), false},
        {opening(secureUri), true},
        {opening(noneUri + "X"), true},
        {truncated, true},
        {chunk("HEL", 'F', Bytes(24, 0)), false},
    };
    for (const auto& [stream, secure] : cases) {
        sim::ChunkScanner scanner;
        scanner.feed(stream.data(), stream.size());
        EXPECT_EQ(scanner.secure(), secure) << stream.size();
    }
}

// What the server verified, in plaintext: a request counts at its first chunk.
TEST(ChunkScannerTest, VerifiedChunksReportEachRequestOnce) {
    const std::vector<std::pair<Bytes, std::optional<UA_UInt32>>> chunks = {
        {chunk("MSG", 'C', fourByteId(712)), 712},
        {chunk("MSG", 'F', fourByteId(631)), std::nullopt},
        {chunk("MSG", 'F', fourByteId(631)), 631},
        {chunk("MSG", 'C', fourByteId(527)), 527},
        {chunk("MSG", 'A', fourByteId(527)), std::nullopt},
        {chunk("CLO", 'F', fourByteId(473)), std::nullopt},
        {chunk("MSG", 'F', fourByteId(473)), 473},
    };
    // One scanner serves the whole list, so the order matters: the first 631 only ends the message
    // begun by 712, the second starts its own.
    sim::ChunkScanner scanner;
    const Bytes open = opening(secureUri);
    EXPECT_TRUE(scanner.feed(open.data(), open.size()).empty());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const Bytes& verified = chunks[i].first;
        EXPECT_TRUE(scanner.feed(verified.data(), verified.size()).empty()) << i;
        EXPECT_EQ(scanner.verified(verified.data(), verified.size()), chunks[i].second) << i;
    }
}

TEST(ChunkScannerTest, IncompleteChunkWaitsForTheRest) {
    const Bytes stream = chunk("MSG", 'F', fourByteId(631));
    sim::ChunkScanner scanner;
    // The id lies within these 29 of 30 bytes, yet nothing is reported before the chunk is whole.
    EXPECT_TRUE(scanner.feed(stream.data(), stream.size() - 1).empty());
    EXPECT_EQ(scanner.feed(stream.data() + stream.size() - 1, 1), std::vector<UA_UInt32>{631});
}

TEST(ChunkScannerTest, GivesUpOnAnImpossibleChunkSize) {
    // A size of 3 is less than the header itself, so the start of the next chunk is unknown and
    // even the valid one behind it goes unreported.
    Bytes garbage = {'M', 'S', 'G', 'F', 0x03, 0x00, 0x00, 0x00};
    const Bytes after = chunk("MSG", 'F', fourByteId(631));
    garbage.insert(garbage.end(), after.begin(), after.end());
    EXPECT_TRUE(feedInPieces(garbage, garbage.size()).empty());
}

} // namespace
