#include "app/LogRouting.h"

#include "util/Log.h"

#include <csignal>
#include <syslog.h>
#include <unistd.h>

namespace app {

bool LogRouting::route() {
    openlog(Tag, LOG_CONS, LOG_DAEMON);
    const bool routed = redirect(InfoCommand, STDOUT_FILENO, stdout) &&
                        redirect(ErrorCommand, STDERR_FILENO, stderr);
    // A logger that cannot start or dies must not take the process down with it: its lines are
    // lost, the counters are not. Set after the children start, so they keep the default.
    std::signal(SIGPIPE, SIG_IGN);
    if (!routed) {
        util::Log::error("Failed to open syslog!");
    }
    return routed;
}

bool LogRouting::redirect(const char* command, int descriptor, FILE* stream) {
    FILE* pipe = popen(command, "w");
    if (pipe == nullptr) {
        return false;
    }
    const int pipeDescriptor = fileno(pipe);
    const bool redirected = pipeDescriptor != -1 && dup2(pipeDescriptor, descriptor) != -1;
    setbuf(stream, nullptr);
    // The pipe stays open for the life of the process; its end closes the logger's input.
    return redirected;
}

} // namespace app
