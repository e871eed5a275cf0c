// bench-rusage: runs a command and records what its process alone cost.
//
//   bench-rusage FILE COMMAND [ARGS...]
//
// Writes one tab-separated line to FILE: start and end on the monotonic clock (ns), wall time,
// user and system CPU time (us), peak resident set (KiB) and the exit status. Children that the
// command leaves running (the tool's loggers) are not counted: only waited-for descendants are.
// Exits with the command's status.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace {

std::int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::int64_t micros(const timeval& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000 + time.tv_usec;
}

int exitStatus(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 125;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench-rusage FILE COMMAND [ARGS...]\n");
        return 125;
    }
    FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 125;
    }
    const std::int64_t start = monotonicNs();
    const pid_t child = fork();
    if (child == 0) {
        std::fclose(out);
        execv(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }
    if (child < 0) {
        std::perror("fork");
        return 125;
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        std::perror("wait4");
        return 125;
    }
    const std::int64_t end = monotonicNs();
    std::fprintf(out, "%lld\t%lld\t%lld\t%lld\t%lld\t%ld\t%d\n", static_cast<long long>(start),
                 static_cast<long long>(end), static_cast<long long>((end - start) / 1000),
                 static_cast<long long>(micros(usage.ru_utime)),
                 static_cast<long long>(micros(usage.ru_stime)), usage.ru_maxrss,
                 exitStatus(status));
    std::fclose(out);
    return exitStatus(status);
}
