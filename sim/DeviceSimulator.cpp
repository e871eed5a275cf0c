/*
 * Turns the options into a simulated device that listens and serves. The constructor prepares the
 * counter table and the tap, listen() opens either a DeviceServer or, under the hang fault, a
 * HangListener, and serveUntil() drives whichever was opened until a stop is requested or the tap
 * reports the device dead. start() and stop() wrap these in a background thread, with an atomic
 * flag to end it. At most one of server and hang is set, and both are null while nothing listens.
 */
#include "sim/DeviceSimulator.h"

#include "sim/CounterDump.h"
#include "sim/CounterEditor.h"
#include "sim/DeviceServer.h"
#include "sim/HangListener.h"
#include "sim/ServerSecurity.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace sim {

namespace {

constexpr int portAttempts = 20;
constexpr int hangPollMs = 50;

// On every address the server listens on both wildcard addresses and starts when it gets either
// one, so a foreign listener on the other would go unnoticed without this check.
bool canBind(std::uint16_t port, const ListenAddress& where) {
    bool free = true;
    for (int family : {AF_INET, AF_INET6}) {
        // With one given address only its own family is probed; otherwise both are.
        if (!where.everyAddress() && family != where.addressFamily()) {
            continue;
        }
        int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A host without this family cannot open the socket, which does not count as a taken port.
        if (fd < 0) {
            continue;
        }
        // On Linux this lets the bind pass over old connections in TIME_WAIT, while a socket still
        // listening on the port makes it fail.
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Without this the IPv6 wildcard would claim the IPv4 side as well, and the two families
        // could not be judged apart.
        if (family == AF_INET6) {
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        }
        const sockaddr_storage address = where.socketAddress(port, family);
        const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        const int result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length);
        // A port in use counts for either family, any other error only for the IPv4 wildcard.
        // EACCES there makes the port unavailable, but on a single given address it leaves the
        // result true and the server's own start has to report it. errno is read before close()
        // can change it.
        const bool unavailable =
            result != 0 && (errno == EADDRINUSE || (family == AF_INET && where.everyAddress()));
        free = free && !unavailable;
        ::close(fd);
    }
    return free;
}

// The path is passed in because a Lookup entry may state another one than the node's own.
SimCounter describe(const CounterTable::Node& node, const std::string& path) {
    return {node.id.text(), path, node.value, node.faulty, node.badStatus};
}

// The file is applied before the changes, so a change works on the values the file has set.
void edit(CounterTable& table, const SimulatorOptions& options) {
    if (options.valuesFile.empty() && options.changes.empty()) {
        return;
    }
    CounterEditor editor(table);
    if (!options.valuesFile.empty()) {
        const std::vector<SimCounter> values = CounterDump::read(options.valuesFile);
        for (std::size_t line = 0; line < values.size(); ++line) {
            CounterChange change;
            change.kind = CounterChange::Kind::Set;
            change.path = values[line].browsePath;
            change.number = values[line].value;
            try {
                editor.apply(change);
            } catch (const std::runtime_error& error) {
                throw std::runtime_error(options.valuesFile + ", line " + std::to_string(line + 1) +
                                         ": " + error.what());
            }
        }
    }
    for (const std::string& text : options.changes) {
        // Parsed outside the try block, so a malformed change keeps the parser's own message and
        // gets no prefix.
        const CounterChange change = CounterChange::parse(text);
        try {
            editor.apply(change);
        } catch (const std::runtime_error& error) {
            throw std::runtime_error("--change " + text + ": " + error.what());
        }
    }
}

} // namespace

// The members are initialised from options, not from chosen, which has been moved from by then.
// That relies on options being declared first in the class.
DeviceSimulator::DeviceSimulator(SimulatorOptions chosen)
    : options(std::move(chosen)), faults(options.faults),
      table(options.modules, options.seed, faults),
      tap(faults.has(Fault::FreezeAfterSession), options.frozenSessions),
      address(options.listenAddress), boundPort(options.port) {
    ServerSecurity::check(options);
    edit(table, options);
    tap.delayAnswers(UA_TYPES_READRESPONSE, std::chrono::milliseconds(options.readDelayMs));
    tap.delayAnswers(UA_TYPES_CALLRESPONSE, std::chrono::milliseconds(options.callDelayMs));
}

DeviceSimulator::~DeviceSimulator() {
    // Needed even if the owner never called stop(): destroying a thread that is still joinable
    // terminates the program.
    stop();
}

void DeviceSimulator::start() {
    // A thread that has ended by itself, as after an exit fault, is still joinable, so stop() has
    // to come before another start().
    if (serveThread.joinable()) {
        throw std::logic_error("the simulator is already running");
    }
    // Runs on the caller's thread, so its exceptions reach the caller and the port is known when
    // start() returns.
    listen();
    // Cleared before the thread exists; a flag left over from stop() would end the loop at once.
    stopping = false;
    serveThread = std::thread([this] { serveUntil(stopping); });
}

// The thread is joined before the objects it uses are destroyed. A caller that runs serveUntil()
// with its own flag must end that loop first, since only the internal flag is set here.
void DeviceSimulator::stop() {
    stopping = true;
    if (serveThread.joinable()) {
        serveThread.join();
    }
    server.reset();
    hang.reset();
}

void DeviceSimulator::listen() {
    if (server || hang) {
        throw std::logic_error("the simulator is already listening");
    }
    // Made once for all port attempts, and not at all under the hang fault. It may end with this
    // function because DeviceServer uses it only while being constructed.
    std::optional<ServerSecurity> security;
    if (!faults.has(Fault::Hang)) {
        security.emplace(options);
    }
    const ServerSecurity* secured = security ? &*security : nullptr;
    if (options.port != 0) {
        listenOn(options.port, secured);
        return;
    }
    // freePort() gives its port up before returning, so another process may take it before
    // listenOn() binds. Each runtime_error therefore leads to a new port, and the twentieth is
    // passed on.
    for (int attempt = 1;; ++attempt) {
        try {
            listenOn(freePort(), secured);
            return;
        } catch (const std::runtime_error&) {
            if (attempt == portAttempts) {
                throw;
            }
        }
    }
}

// A server with its security, or without one the listener of the hang fault.
void DeviceSimulator::listenOn(std::uint16_t port, const ServerSecurity* security) {
    if (security == nullptr) {
        hang = std::make_unique<HangListener>(port, address);
    } else {
        if (!canBind(port, address)) {
            throw std::runtime_error("port " + std::to_string(port) + " is already in use");
        }
        server = std::make_unique<DeviceServer>(
            DeviceServer::Limits{options.maxSessions, options.maxNodesPerRead}, address, port,
            *security, table, faults, tap);
    }
    // Reached only on success, so a port chosen here replaces the requested 0 once it is really in
    // use.
    boundPort = port;
}

void DeviceSimulator::serveUntil(const std::atomic<bool>& stopRequested) {
    if (!server && !hang) {
        throw std::logic_error("the simulator does not listen");
    }
    while (!stopRequested && !tap.dead()) {
        if (hang) {
            hang->acceptPending(hangPollMs);
            continue;
        }
        server->iterate();
        tap.releaseDue();
        if (tap.deathPending()) {
            tap.die();
        }
    }
    // The dead device closes its connections but keeps the server object until stop(). After a
    // plain stop request nothing is closed here; stop() does that.
    if (server && tap.dead()) {
        server->shutdown();
    }
}

bool DeviceSimulator::died() const {
    return tap.dead();
}

std::vector<double> DeviceSimulator::sessionTimeouts() const {
    // There is no server under the hang fault or before listening, hence the empty list.
    return server ? server->sessionTimeouts() : std::vector<double>();
}

std::vector<SimCounter> DeviceSimulator::counters() const {
    std::vector<SimCounter> result;
    std::set<std::size_t> seen;
    for (const auto& entry : table.lookup()) {
        // The first entry of a node decides its place: indexes 4, 7, 4 give two counters. Noise is
        // tested first so that its index never enters seen and cannot hide a real counter.
        if (!entry.noise && seen.insert(entry.index).second) {
            const auto& node = table.counters()[entry.index];
            result.push_back(describe(node, CounterTable::joined(node.path)));
        }
    }
    return result;
}

std::vector<SimCounter> DeviceSimulator::lookupEntries() const {
    std::vector<SimCounter> result;
    for (const auto& entry : table.lookup()) {
        // Takes the path from the entry, so a node listed twice under two paths appears with both.
        result.push_back(describe(table.node(entry), entry.path));
    }
    return result;
}

std::uint16_t DeviceSimulator::freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("cannot open a socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    // Binding to port 0 makes the system pick a free port, and getsockname() reads back which one,
    // in network byte order.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    if (!ok) {
        throw std::runtime_error("cannot find a free port");
    }
    return ntohs(address.sin_port);
}

} // namespace sim
