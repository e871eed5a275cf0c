/*
 * Puts a connection manager of its own in front of the TCP one, under the protocol name the server
 * looks for, so that traffic passes through it both ways. Incoming bytes go through onConnection
 * to receive, which counts or withholds them, and then to the server's callback. Outgoing chunks
 * go through the wrapper to RequestTap::send, which forwards or queues them until releaseDue. On
 * secure channels the message types come from verified and signing instead, called while the
 * server handles the bytes. A freeze that an activation asks for waits until that callback has
 * returned.
 */
#include "sim/RequestTap.h"

#include <open62541/types_generated.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace sim {

namespace {

// Writable and static, as UA_STRING takes a plain char pointer and refers to the characters
// without copying them.
char innerProtocol[] = "tcp-untapped";
char receiveBufferKey[] = "recv-bufsize";
// 1 << 20 is 1,048,576 bytes, or 1 MiB.
constexpr UA_UInt32 receiveBufferSize = 1u << 20;

// A message body starts with the numeric id of its binary encoding, so types are compared by that
// id and not by their index in UA_TYPES.
UA_UInt32 encodingOf(int typeIndex) {
    return UA_TYPES[typeIndex].binaryEncodingId.identifier.numeric;
}

UA_ConnectionManager* findTcp(UA_EventLoop& loop) {
    const UA_String tcp = UA_STRING_STATIC("tcp");
    for (UA_EventSource* es = loop.eventSources; es != nullptr; es = es->next) {
        auto* cm = reinterpret_cast<UA_ConnectionManager*>(es);
        // The type is tested before protocol is read, as only a connection manager has that field
        // behind the common event source part.
        if (es->eventSourceType == UA_EVENTSOURCETYPE_CONNECTIONMANAGER &&
            UA_String_equal(&cm->protocol, &tcp)) {
            return cm;
        }
    }
    return nullptr;
}

} // namespace

// The connection manager the server sees: forwards to the real TCP one, through the tap.
struct RequestTap::Wrapper {
    UA_ConnectionManager base; // first member: the event loop handles it as its own
    UA_ConnectionManager* inner;
    RequestTap* tap;
    UA_ConnectionManager_connectionCallback serverCallback;
    void* serverApplication;

    static Wrapper& of(UA_ConnectionManager* cm) { return *reinterpret_cast<Wrapper*>(cm); }

    // The wrapper has no socket, so starting and stopping only set its state; the TCP manager
    // stays in the loop as an event source of its own.
    static UA_StatusCode start(UA_EventSource* es) {
        es->state = UA_EVENTSOURCESTATE_STARTED;
        return UA_STATUSCODE_GOOD;
    }
    static void stop(UA_EventSource* es) { es->state = UA_EVENTSOURCESTATE_STOPPED; }
    // Frees the wrapper alone. The inner manager belongs to the event loop, and base.protocol is a
    // static string.
    static UA_StatusCode free(UA_EventSource* es) {
        auto* self = reinterpret_cast<Wrapper*>(es);
        UA_String_clear(&self->base.eventSource.name);
        delete self;
        return UA_STATUSCODE_GOOD;
    }
    static UA_StatusCode open(UA_ConnectionManager* cm, const UA_KeyValueMap* params,
                              void* application, void* context,
                              UA_ConnectionManager_connectionCallback callback) {
        Wrapper& self = of(cm);
        // The server's callback and application are kept here because the inner manager gets
        // onConnection and the wrapper in their place. There is one pair per wrapper, shared by
        // its connections.
        self.serverCallback = callback;
        self.serverApplication = application;
        return self.inner->openConnection(self.inner, params, &self, context,
                                          &RequestTap::onConnection);
    }
    static UA_StatusCode send(UA_ConnectionManager* cm, uintptr_t id, const UA_KeyValueMap* params,
                              UA_ByteString* buf) {
        Wrapper& self = of(cm);
        // Only death stops what goes out. A freeze acts on incoming bytes in receive, so answers
        // already held back are still sent after it.
        if (self.tap->dead()) {
            // Swallowed as if sent: the peer just never hears of it.
            self.inner->freeNetworkBuffer(self.inner, id, buf);
            return UA_STATUSCODE_GOOD;
        }
        return self.tap->send(id, params, buf);
    }
    static UA_StatusCode close(UA_ConnectionManager* cm, uintptr_t id) {
        return of(cm).inner->closeConnection(of(cm).inner, id);
    }
    static UA_StatusCode alloc(UA_ConnectionManager* cm, uintptr_t id, UA_ByteString* buf,
                               size_t size) {
        return of(cm).inner->allocNetworkBuffer(of(cm).inner, id, buf, size);
    }
    static void release(UA_ConnectionManager* cm, uintptr_t id, UA_ByteString* buf) {
        of(cm).inner->freeNetworkBuffer(of(cm).inner, id, buf);
    }
};

void RequestTap::install(UA_ServerConfig& config) {
    UA_ConnectionManager* tcp = config.eventLoop ? findTcp(*config.eventLoop) : nullptr;
    if (tcp == nullptr) {
        throw std::runtime_error("the server has no TCP connection manager");
    }
    UA_UInt32 bufferSize = receiveBufferSize;
    UA_KeyValueMap_setScalar(&tcp->eventSource.params, UA_QUALIFIEDNAME(0, receiveBufferKey),
                             &bufferSize, &UA_TYPES[UA_TYPES_UINT32]);
    // Renamed so that the server listens through the wrapper only.
    tcp->protocol = UA_STRING(innerProtocol);

    auto* wrapper = new Wrapper{};
    wrapper->inner = tcp;
    tcpManager = tcp;
    wrapper->tap = this;
    UA_EventSource& es = wrapper->base.eventSource;
    es.eventSourceType = UA_EVENTSOURCETYPE_CONNECTIONMANAGER;
    es.name = UA_String_fromChars("tapped tcp connection manager");
    es.start = &Wrapper::start;
    es.stop = &Wrapper::stop;
    es.free = &Wrapper::free;
    wrapper->base.protocol = UA_STRING_STATIC("tcp");
    wrapper->base.openConnection = &Wrapper::open;
    wrapper->base.sendWithConnection = &Wrapper::send;
    wrapper->base.closeConnection = &Wrapper::close;
    wrapper->base.allocNetworkBuffer = &Wrapper::alloc;
    wrapper->base.freeNetworkBuffer = &Wrapper::release;
    // Once registered, the wrapper belongs to the event loop, which frees it through es.free;
    // after a failure nobody else would.
    if (config.eventLoop->registerEventSource(config.eventLoop, &es) != UA_STATUSCODE_GOOD) {
        Wrapper::free(&es);
        throw std::runtime_error("cannot register the request tap");
    }
    PlaintextHook::install(config);
}

// count raises the total first and it is read last here, so a snapshot taken during a request
// never shows more requests of the single kinds than in all.
ServiceCounts RequestTap::counts() const {
    ServiceCounts counts;
    counts.browse = browseCount;
    counts.translateBrowsePaths = translateCount;
    counts.call = callCount;
    counts.read = readCount;
    counts.all = allCount;
    return counts;
}

RequestTap::~RequestTap() {
    // dropHeld erases the entry it is given, so the loop starts from begin again each time.
    while (!outgoing.empty()) {
        dropHeld(outgoing.begin()->first);
    }
}

void RequestTap::delayAnswers(int responseType, std::chrono::milliseconds delay) {
    // A delay of zero or less is not stored; while the map is empty, send passes chunks straight
    // on.
    if (delay.count() > 0) {
        delays[encodingOf(responseType)] = delay;
    }
}

UA_StatusCode RequestTap::send(uintptr_t connectionId, const UA_KeyValueMap* params,
                               UA_ByteString* buf) {
    if (delays.empty()) {
        return tcpManager->sendWithConnection(tcpManager, connectionId, params, buf);
    }
    Outgoing& out = outgoing[connectionId];
    const Clock::time_point now = Clock::now();
    // Starts from the due time of the last chunk held on this connection. With read answers
    // delayed by 500 ms, one sent at 0 is due at 500; another kind of answer at 100 is due at 500
    // as well, and a second read answer at 100 is due at 600.
    Clock::time_point due = out.held.empty() ? now : out.held.back().due;
    const bool message =
        buf->length >= ChunkScanner::HeaderSize && std::memcmp(buf->data, "MSG", 3) == 0;
    // Only the first chunk of a message names its type. Those that continue it are not looked up
    // and take the due time of the last chunk still held.
    if (message && !out.inMessage) {
        const auto delay = delays.find(typeSent(connectionId, *buf));
        if (delay != delays.end()) {
            due = std::max(due, now + delay->second);
        }
    }
    if (message) {
        // The fourth byte tells whether the message goes on: C announces further chunks, while F
        // (final) and A (abort) end it.
        out.inMessage = buf->data[3] == 'C';
    }
    if (due <= now) {
        return tcpManager->sendWithConnection(tcpManager, connectionId, params, buf);
    }
    out.held.push_back({due, *buf});
    // The queue now owns the bytes; emptying buf keeps the caller from freeing them.
    UA_ByteString_init(buf);
    return UA_STATUSCODE_GOOD;
}

void RequestTap::releaseDue() {
    const Clock::time_point now = Clock::now();
    for (auto& [connectionId, out] : outgoing) {
        // send never gives a chunk an earlier due time than the one queued before it, so looking
        // at the front is enough.
        while (!out.held.empty() && out.held.front().due <= now) {
            // Taken off the queue before it is sent: the connection manager takes the buffer over,
            // and dropHeld must not clear it again.
            UA_ByteString chunk = out.held.front().chunk;
            out.held.pop_front();
            tcpManager->sendWithConnection(tcpManager, connectionId, nullptr, &chunk);
        }
    }
}

void RequestTap::dropHeld(uintptr_t connectionId) {
    const auto out = outgoing.find(connectionId);
    if (out == outgoing.end()) {
        return;
    }
    for (HeldChunk& held : out->second.held) {
        UA_ByteString_clear(&held.chunk);
    }
    outgoing.erase(out);
}

void RequestTap::onConnection(UA_ConnectionManager*, uintptr_t connectionId, void* application,
                              void** connectionContext, UA_ConnectionState state,
                              const UA_KeyValueMap* params, UA_ByteString msg) {
    auto& wrapper = *static_cast<Wrapper*>(application);
    RequestTap& tap = *wrapper.tap;
    if (!tap.receive(connectionId, state, msg)) {
        return;
    }
    // The crypto wrappers hand over only the chunk, so verified needs this to know which
    // connection it came from.
    tap.forwarding = connectionId;
    {
        const PlaintextHook watch(tap);
        wrapper.serverCallback(&wrapper.base, connectionId, wrapper.serverApplication,
                               connectionContext, state, params, msg);
    }
    tap.applyPendingFreeze();
}

void RequestTap::applyPendingFreeze() {
    // freezePending stays set, as a freeze of the whole device is not lifted; connectionToFreeze
    // is reset so that the next activation can name another connection.
    if (freezePending) {
        frozen = true;
    }
    if (connectionToFreeze) {
        frozenConnections.insert(*connectionToFreeze);
        connectionToFreeze.reset();
    }
}

bool RequestTap::receive(uintptr_t connectionId, UA_ConnectionState state,
                         const UA_ByteString& msg) {
    // Comes before the checks for death and freeze, so that the server can clean up in either
    // state. The connection's own state goes too, or a later connection with the same id would
    // inherit it.
    if (state == UA_CONNECTIONSTATE_CLOSING) {
        // The server still hears of the close: the channel ends, the session stays until its
        // timeout, as after a client that was killed.
        scanners.erase(connectionId);
        frozenConnections.erase(connectionId);
        dropHeld(connectionId);
        return true;
    }
    // A call without bytes reports only a state, such as a new connection. It passes even when
    // frozen, so clients can still connect to a silent device.
    if (msg.length == 0) {
        return true;
    }
    // dieAfterReply takes effect here, when the next bytes arrive on any connection; the check
    // below already withholds these.
    if (deathAfterReply) {
        die();
    }
    if (died || frozen || frozenConnections.contains(connectionId)) {
        return false;
    }
    for (UA_UInt32 type : scanners[connectionId].feed(msg.data, msg.length)) {
        arrived(connectionId, type);
    }
    return true;
}

void RequestTap::verified(const UA_ByteString& chunk) {
    if (const auto type = scanners[forwarding].verified(chunk.data, chunk.length)) {
        arrived(forwarding, *type);
    }
}

// Noted before encryption, as the type can no longer be read from an encrypted chunk when send
// gets it.
void RequestTap::signing(const UA_ByteString& chunk) {
    signedType = ChunkScanner::messageType(chunk.data, chunk.length);
}

UA_UInt32 RequestTap::typeSent(uintptr_t connectionId, const UA_ByteString& chunk) {
    const auto scanner = scanners.find(connectionId);
    if (scanner != scanners.end() && scanner->second.secure()) {
        // Reset on reading, so that the type of one signed chunk is not used again for a later
        // one.
        return std::exchange(signedType, 0);
    }
    return ChunkScanner::messageType(chunk.data, chunk.length);
}

void RequestTap::arrived(uintptr_t connectionId, UA_UInt32 requestType) {
    count(requestType);
    if (requestType == encodingOf(UA_TYPES_ACTIVATESESSIONREQUEST)) {
        sessionActivated(connectionId);
    }
}

// The activation itself still gets its answer.
void RequestTap::sessionActivated(uintptr_t connectionId) {
    // Freezing the whole device takes precedence over the count. With frozenSessions at 2, the
    // first two activation requests silence their connections and the third is served; requests
    // are counted, not distinct sessions.
    if (freezeAfterSession) {
        freezePending = true;
    } else if (sessionsToFreeze > 0) {
        --sessionsToFreeze;
        connectionToFreeze = connectionId;
    }
}

void RequestTap::count(UA_UInt32 requestType) {
    // Requests of other types raise only this total.
    ++allCount;
    if (requestType == encodingOf(UA_TYPES_BROWSEREQUEST)) {
        ++browseCount;
    } else if (requestType == encodingOf(UA_TYPES_TRANSLATEBROWSEPATHSTONODEIDSREQUEST)) {
        ++translateCount;
    } else if (requestType == encodingOf(UA_TYPES_CALLREQUEST)) {
        ++callCount;
    } else if (requestType == encodingOf(UA_TYPES_READREQUEST)) {
        ++readCount;
    }
}

} // namespace sim
