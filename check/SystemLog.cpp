/*
 * Sends lines to the system log as datagrams over a local socket that is connected once, in the
 * constructor. If that fails the socket is reset and send() does nothing. A full queue makes
 * send() wait, and the time comes out of budget, which all calls share; once it is spent, lines
 * that find no room are dropped.
 */
#include "check/SystemLog.h"

#include "util/Log.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>

namespace check {

SystemLog::SystemLog(const std::string& socketPath)
    : socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)),
      budget(util::log::StalledReaderBudget) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and one byte held back, so the path stays terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // Connected, so that poll waits for room in the system log's queue.
    if (socket.valid() &&
        connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        socket.reset();
    }
}

void SystemLog::send(std::string_view line) {
    if (!socket.valid()) {
        return;
    }
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
    }
    int priority = LOG_INFO;
    if (line.starts_with("ERROR: ")) {
        priority = LOG_ERR;
    } else if (line.starts_with("WARNING: ")) {
        priority = LOG_WARNING;
    }
    // For example "ERROR: x" becomes "<27>post-update-check: ERROR: x", 27 being daemon (24) plus
    // err (3).
    std::string message = "<" + std::to_string(LOG_DAEMON | priority) + ">" + Tag + ": ";
    message.append(line);
    using Clock = std::chrono::steady_clock;
    while (::send(socket.get(), message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
           -1) {
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN || budget.count() <= 0) {
            return;
        }
        pollfd ready{socket.get(), POLLOUT, 0};
        const auto start = Clock::now();
        const int polled = poll(&ready, 1, static_cast<int>(budget.count()));
        // Charged even when a signal cuts the wait short, so the next wait gets only what is left.
        budget -= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (polled == 0) {
            budget = std::chrono::milliseconds(0);
            return;
        }
        if (polled == -1 && errno != EINTR) {
            return;
        }
    }
}

} // namespace check
