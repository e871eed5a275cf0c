#pragma once

#include <open62541/server.h>

namespace sim {

// Shows the chunks of secure channels in plaintext: wraps the symmetric signature check and the
// signing of each secure policy of a server config, so that the watcher of the thread that runs
// the server sees every chunk the server verified (decrypted first under SignAndEncrypt) and
// every chunk it is about to sign (and then encrypt), header included.
class PlaintextHook {
public:
    class Watcher {
    public:
        virtual void verified(const UA_ByteString& chunk) = 0;
        virtual void signing(const UA_ByteString& chunk) = 0;

    protected:
        ~Watcher() = default;
    };

    // Wraps the policies the simulator knows; before the server is made from config.
    static void install(UA_ServerConfig& config);

    // The watcher of this thread while the hook lives; the previous one after it.
    explicit PlaintextHook(Watcher& watcher);
    ~PlaintextHook();
    PlaintextHook(const PlaintextHook&) = delete;
    PlaintextHook& operator=(const PlaintextHook&) = delete;

private:
    Watcher* previous;
};

} // namespace sim
