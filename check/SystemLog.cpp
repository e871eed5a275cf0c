#include "check/SystemLog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>

#include <cstring>
#include <utility>

namespace check {

SystemLog::SystemLog(std::string socketPath)
    : socketPath(std::move(socketPath)),
      socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}

void SystemLog::send(std::string_view line) const {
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
    std::string message = "<" + std::to_string(LOG_DAEMON | priority) + ">" + Tag + ": ";
    message.append(line);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    sendto(socket.get(), message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

} // namespace check
