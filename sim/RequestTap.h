#pragma once

#include "sim/ChunkScanner.h"
#include "sim/PlaintextHook.h"
#include "sim/ServiceCounts.h"

#include <open62541/server.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>

namespace sim {

// Sits between the server and its TCP connection manager: counts the service requests
// that arrive, can silence the device (freeze), some of its sessions, or cut it off (die), and
// can hold back the answers of one service for a while. Under every security mode: what a secure
// channel signs or encrypts, the tap reads as the server verified or signed it, in plaintext.
// Apart from counts(), dead() and deathPending(), use it only from the server's thread.
class RequestTap final : private PlaintextHook::Watcher {
public:
    // freezeAfterSession silences the whole device after the first activation; frozenSessions
    // silences only the connections of that many first activations, so later clients are served.
    explicit RequestTap(bool freezeAfterSession, unsigned frozenSessions = 0)
        : freezeAfterSession(freezeAfterSession), sessionsToFreeze(frozenSessions) {}
    // Frees what is still held back.
    ~RequestTap();
    RequestTap(const RequestTap&) = delete;
    RequestTap& operator=(const RequestTap&) = delete;

    // Registers the tap in the config's event loop and on its security policies; once they are
    // all there, before the server starts.
    void install(UA_ServerConfig& config);

    ServiceCounts counts() const;

    // Every answer of the response type (an index into UA_TYPES) goes out delay late, and what
    // its connection sends after it waits behind it. Before the server starts.
    void delayAnswers(int responseType, std::chrono::milliseconds delay);
    // Sends what has been held back long enough; from the server loop.
    void releaseDue();

    // From now on nothing is received or sent; the owner then shuts the server down.
    void die() { died = true; }
    // Dies once the reply being processed has gone out.
    void dieAfterReply() { deathAfterReply = true; }
    bool dead() const { return died; }
    bool deathPending() const { return deathAfterReply; }

private:
    struct Wrapper;
    using Clock = std::chrono::steady_clock;
    struct HeldChunk {
        Clock::time_point due;
        UA_ByteString chunk;
    };
    // What the server sends on one connection.
    struct Outgoing {
        bool inMessage = false;
        std::deque<HeldChunk> held;
    };

    static void onConnection(UA_ConnectionManager* cm, uintptr_t connectionId, void* application,
                             void** connectionContext, UA_ConnectionState state,
                             const UA_KeyValueMap* params, UA_ByteString msg);
    // Returns whether the message must reach the server.
    bool receive(uintptr_t connectionId, UA_ConnectionState state, const UA_ByteString& msg);
    void verified(const UA_ByteString& chunk) override;
    void signing(const UA_ByteString& chunk) override;
    void arrived(uintptr_t connectionId, UA_UInt32 requestType);
    void count(UA_UInt32 requestType);
    // The encoding a chunk going out names, on a secure channel as it was signed.
    UA_UInt32 typeSent(uintptr_t connectionId, const UA_ByteString& chunk);
    // Takes buf over, as the connection manager would.
    UA_StatusCode send(uintptr_t connectionId, const UA_KeyValueMap* params, UA_ByteString* buf);
    void dropHeld(uintptr_t connectionId);
    void sessionActivated(uintptr_t connectionId);
    // Applies what an activation asked for once its answer has been sent.
    void applyPendingFreeze();

    const bool freezeAfterSession;
    bool freezePending = false;
    std::atomic<bool> frozen{false};
    unsigned sessionsToFreeze;
    std::optional<uintptr_t> connectionToFreeze;
    std::set<uintptr_t> frozenConnections;
    std::atomic<bool> died{false};
    std::atomic<bool> deathAfterReply{false};
    std::atomic<std::uint64_t> browseCount{0};
    std::atomic<std::uint64_t> translateCount{0};
    std::atomic<std::uint64_t> callCount{0};
    std::atomic<std::uint64_t> readCount{0};
    std::atomic<std::uint64_t> allCount{0};
    std::map<uintptr_t, ChunkScanner> scanners;
    uintptr_t forwarding = 0; // the connection whose bytes the server is reading
    UA_UInt32 signedType = 0; // of the chunk signed last, which is sent next
    UA_ConnectionManager* tcpManager = nullptr;
    std::map<UA_UInt32, std::chrono::milliseconds> delays;
    std::map<uintptr_t, Outgoing> outgoing;
};

} // namespace sim
