/*
 * Opens a non-blocking listening socket and keeps each connection it accepts open without reading
 * or writing, so that a client connects and then waits for an answer that does not come. The
 * constructor binds the port, acceptPending moves waiting connections into the list, and the
 * destructor closes them together with the listener.
 */
#include "sim/HangListener.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

// On every address dual-stack, so that "localhost" reaches it whichever address it resolves to.
int bindTo(std::uint16_t port, const ListenAddress& where) {
    const int family = where.everyAddress() ? AF_INET6 : where.addressFamily();
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    int off = 0;
    int on = 1;
    if (where.everyAddress()) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_storage address = where.socketAddress(port, AF_INET6);
    const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(fd, 16) != 0) {
        // close may overwrite errno, and the constructor builds its message from the errno that
        // bind or listen left.
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

HangListener::HangListener(std::uint16_t port, const ListenAddress& where)
    : listener(bindTo(port, where)) {
    if (listener < 0) {
        throw std::runtime_error("cannot listen on port " + std::to_string(port) + ": " +
                                 std::strerror(errno));
    }
}

HangListener::~HangListener() {
    for (int fd : accepted) {
        ::close(fd);
    }
    ::close(listener);
}

void HangListener::acceptPending(int timeoutMs) {
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, timeoutMs) <= 0) {
        return;
    }
    // The listener is non-blocking, so accept4 returns -1 once nobody is waiting and the loop
    // ends; on a blocking one it would hang after the last connection.
    for (int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0;
         fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) {
        accepted.push_back(fd);
    }
}

} // namespace sim
