// bench-stamp-logger: stands in for the system's `logger` during whole-run benchmarks. Keeps its
// arguments and every line it is sent, each line prefixed with the monotonic time (ns) at which
// its end arrived, in the directory named by PRE_UPDATE_E2E_LOGDIR:
// logger.<pid>.args and logger.<pid>.stamped. It asks for a real-time priority so that it wakes
// as soon as a line arrives, even on a busy machine; the .args file ends with "realtime" or
// "normal" accordingly.

#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

std::int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

FILE* openOutput(const std::string& dir, const char* suffix) {
    const std::string name = dir + "/logger." + std::to_string(getpid()) + suffix;
    FILE* file = std::fopen(name.c_str(), "w");
    if (file == nullptr) {
        std::perror(name.c_str());
        std::exit(1);
    }
    return file;
}

} // namespace

int main(int argc, char** argv) {
    const char* dir = std::getenv("PRE_UPDATE_E2E_LOGDIR");
    if (dir == nullptr) {
        std::fprintf(stderr, "bench-stamp-logger: PRE_UPDATE_E2E_LOGDIR is not set\n");
        return 1;
    }
    sched_param priority{};
    priority.sched_priority = 1;
    const bool realtime = sched_setscheduler(0, SCHED_FIFO, &priority) == 0;
    FILE* args = openOutput(dir, ".args");
    for (int i = 1; i < argc; ++i) {
        std::fprintf(args, "%s\n", argv[i]);
    }
    std::fprintf(args, "%s\n", realtime ? "realtime" : "normal");
    std::fclose(args);

    FILE* stamped = openOutput(dir, ".stamped");
    std::string pending;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
        const std::int64_t arrived = monotonicNs();
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t end = 0;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::fprintf(stamped, "%lld\t%s\n", static_cast<long long>(arrived),
                         pending.substr(0, end).c_str());
            pending.erase(0, end + 1);
        }
    }
    if (!pending.empty()) {
        std::fprintf(stamped, "%lld\t%s\n", static_cast<long long>(monotonicNs()), pending.c_str());
    }
    return std::fclose(stamped) == 0 ? 0 : 1;
}
