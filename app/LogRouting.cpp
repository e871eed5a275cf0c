#include "app/LogRouting.h"

#include "util/FileDescriptor.h"
#include "util/Log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace app::log_routing {
namespace {

bool redirect(const char* command, int descriptor, FILE* stream) {
    FILE* pipe = popen(command, "w");
    if (pipe == nullptr) {
        return false;
    }
    const int pipeDescriptor = fileno(pipe);
    const bool redirected = pipeDescriptor != -1 && dup2(pipeDescriptor, descriptor) != -1;
    setbuf(stream, nullptr);
    // A logger that stops reading must not block the run for good: writes wait a bounded time
    // (util::LineWriter).
    if (redirected) {
        fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    }
    // The pipe stays open for the life of the process; its end closes the logger's input.
    return redirected;
}

// Straight to the system log's socket, without waiting: the loggers' pipes are what stalled.
void reportDroppedLines(std::size_t count) {
    const std::string message = std::string("<").append(std::to_string(LOG_DAEMON | LOG_ERR)) +
                                ">" + Tag + ": ERROR: " + std::to_string(count) +
                                " log lines dropped, the logger did not take them";
    const util::FileDescriptor socket(
        ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) {
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, "/dev/log", sizeof address.sun_path - 1);
    sendto(socket.get(), message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

} // namespace

bool route() {
    openlog(Tag, LOG_CONS, LOG_DAEMON);
    const bool routed = redirect(InfoCommand, STDOUT_FILENO, stdout) &&
                        redirect(ErrorCommand, STDERR_FILENO, stderr);
    // A logger that cannot start or dies must not take the process down with it: its lines are
    // lost, the counters are not. Set after the children start, so they keep the default.
    std::signal(SIGPIPE, SIG_IGN);
    if (!routed) {
        util::log::error("Failed to open syslog!");
    }
    return routed;
}

void finish() {
    if (const std::size_t dropped = util::log::droppedLines()) {
        reportDroppedLines(dropped);
    }
    closelog();
}

} // namespace app::log_routing
