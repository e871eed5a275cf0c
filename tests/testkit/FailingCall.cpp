/*
 * Forks a child that puts a seccomp filter on itself, runs body and sends its text back through a
 * pipe, so the parent's own calls go on working. Exit status 2 stands for a filter that could not
 * be installed.
 */
#include "testkit/FailingCall.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <iterator>

namespace testkit {

std::optional<std::string> withFailingCall(long call, int error,
                                           const std::function<std::string()>& body) {
    int report[2];
    if (pipe(report) != 0) {
        return "no pipe";
    }
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        // A call with the given number goes on to the errno return; any other skips one
        // instruction to the allow.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(call), 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<__u32>(error)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        // Without extra privileges the kernel takes a filter only after PR_SET_NO_NEW_PRIVS.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            _exit(2);
        }
        const std::string failures = body();
        const bool written =
            write(report[1], failures.data(), failures.size()) == ssize_t(failures.size());
        _exit(written ? 0 : 1);
    }
    // While the parent held this end open, read() would never report the end of the text.
    close(report[1]);
    std::string failures;
    char buffer[512];
    // Read before waitpid(): a child with more text than the pipe holds would otherwise block for
    // good.
    for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;) {
        failures.append(buffer, std::size_t(got));
    }
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2) {
        return std::nullopt;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? failures : "the child failed";
}

} // namespace testkit
