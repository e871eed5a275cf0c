// bench-rusage: runs a command and records what it cost, its children included.
//
//   bench-rusage FILE COMMAND [ARGS...]
//
// Writes one tab-separated line to FILE: start and end on the monotonic clock (ns; the end is the
// command's exit), wall time, user and system CPU time (us) of the command and of every process
// it started, peak resident set of the command's own process (KiB), its exit status, and its own
// user and system CPU time (us). Children the command leaves running (the tool's `logger`
// children, which it never waits for) are counted too: this process is a child subreaper, so
// they become its children when the command exits, and it waits for them before it reads
// RUSAGE_CHILDREN. Exits with the command's status.

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// Every process left: the orphans handed to this subreaper end when their input closes.
void reapOrphans() {
    while (wait(nullptr) > 0 || errno == EINTR) {
    }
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
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("prctl");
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
    rusage own{};
    if (wait4(child, &status, 0, &own) != child) {
        std::perror("wait4");
        return 125;
    }
    const std::int64_t end = monotonicNs();
    reapOrphans();
    rusage all{};
    getrusage(RUSAGE_CHILDREN, &all);
    std::fprintf(
        out, "%lld\t%lld\t%lld\t%lld\t%lld\t%ld\t%d\t%lld\t%lld\n", static_cast<long long>(start),
        static_cast<long long>(end), static_cast<long long>((end - start) / 1000),
        static_cast<long long>(micros(all.ru_utime)), static_cast<long long>(micros(all.ru_stime)),
        own.ru_maxrss, exitStatus(status), static_cast<long long>(micros(own.ru_utime)),
        static_cast<long long>(micros(own.ru_stime)));
    std::fclose(out);
    return exitStatus(status);
}
