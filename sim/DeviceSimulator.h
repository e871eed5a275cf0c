#pragma once

#include "sim/CounterTable.h"
#include "sim/FaultSet.h"
#include "sim/ListenAddress.h"
#include "sim/RequestTap.h"
#include "sim/SecurityOptions.h"
#include "sim/ServiceCounts.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace sim {

struct SimulatorOptions {
    std::uint16_t port = 4840; // 0: any free port, see DeviceSimulator::port()
    unsigned modules = 2;
    std::uint32_t seed = 1;
    // Names as FaultSet knows them; device-sim --help says what each one does.
    std::set<std::string> faults;
    // Sessions open at once, counting those of vanished clients until they time out; 0 keeps
    // the library's limit.
    unsigned maxSessions = 0;
    // The first this many sessions are activated and then get no answer to anything; later
    // ones are served.
    unsigned frozenSessions = 0;
    // Stated in the OperationLimits and enforced; 0: no limit.
    std::uint32_t maxNodesPerRead = 0;
    // Every Read or Call answer is sent this late; later traffic of its connection waits behind it.
    unsigned readDelayMs = 0;
    unsigned callDelayMs = 0;
    // The device after an update. A file as --dump writes it: each line's browse path names a
    // counter, which takes the line's value (the node id is not used); the others keep theirs.
    std::string valuesFile;
    // Then each change in turn, as device-sim --change takes it (see CounterChange).
    std::vector<std::string> changes;
    // A numeric IPv4 or IPv6 address to listen on alone; empty: every address.
    std::string listenAddress;

    // OPC UA security. With SecurityModes::None, the device as it always was, and none of the
    // others below may differ from their defaults.
    SecurityModes security = SecurityModes::None;
    // Of the secure endpoints, one each.
    std::set<SecurityPolicy> policies = {SecurityPolicy::Basic256Sha256,
                                         SecurityPolicy::Aes128Sha256RsaOaep,
                                         SecurityPolicy::Aes256Sha256RsaPss};
    // The device's certificate and private key (DER or PEM), both or neither; made and written
    // there (DER) when neither file exists. Empty: a pair made afresh at each start.
    std::string certificateFile;
    std::string privateKeyFile;
    // User-name tokens accepted; anonymous sessions too unless allowAnonymous is false.
    std::vector<UserLogin> users;
    bool allowAnonymous = true;
    // Only the client certificates in this folder (DER or PEM files) are accepted; empty: any.
    std::string trustFolder;
};

struct SimCounter {
    std::string nodeId; // the library's text form, e.g. "ns=2;i=1007"
    std::string browsePath;
    double value = 0.0;
    bool faulty = false; // a counter-* fault makes its Read misbehave
    bool badStatus = false; // a bad-status change: its Read answers with a Bad status
};

class DeviceServer;
class HangListener;
class ServerSecurity;

// The measurement device as an OPC UA server on localhost, for tests and benchmarks.
class DeviceSimulator {
public:
    // Throws std::invalid_argument for an unknown fault name, a malformed change or listen
    // address, or security options that do not fit together, and std::runtime_error, saying
    // where, for a values file it cannot read or a path or module the device does not have.
    explicit DeviceSimulator(SimulatorOptions chosen);
    ~DeviceSimulator();
    DeviceSimulator(const DeviceSimulator&) = delete;
    DeviceSimulator& operator=(const DeviceSimulator&) = delete;

    // Serves from a background thread; returns once connections are accepted. Throws
    // std::runtime_error when the port is taken, the server cannot start, or a certificate, key
    // or trusted certificate cannot be read or written.
    void start();
    // Stops serving and closes every socket; idempotent.
    void stop();

    // The two halves of start() for a caller that serves from its own thread:
    // listen() binds and loads the model, serveUntil() runs until stopRequested turns true
    // or an exit-* fault ends the device.
    void listen();
    void serveUntil(const std::atomic<bool>& stopRequested);

    // An exit-* fault has ended the device: it no longer listens.
    bool died() const;
    std::uint16_t port() const { return boundPort; }

    // The energy counters, in the order of the device's Lookup answer, one per node (the extra
    // ones of shared-addresses too, each with the path Lookup states for it).
    std::vector<SimCounter> counters() const;
    // The Lookup answer as sent, entry by entry (noise and duplicate entries included).
    std::vector<SimCounter> lookupEntries() const;
    ServiceCounts requestCounts() const { return tap.counts(); }
    // The timeout the device granted each session it holds, in ms; one entry per session.
    std::vector<double> sessionTimeouts() const;

    // A port nobody listens on right now.
    static std::uint16_t freePort();

private:
    void listenOn(std::uint16_t port, const ServerSecurity* security);

    SimulatorOptions options;
    FaultSet faults;
    CounterTable table;
    RequestTap tap;
    ListenAddress address;
    std::uint16_t boundPort;
    std::unique_ptr<DeviceServer> server;
    std::unique_ptr<HangListener> hang;
    std::atomic<bool> stopping{false};
    std::thread serveThread;
};

} // namespace sim
