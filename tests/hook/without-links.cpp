// Runs a command in which every hard link fails as on a file system without them (vfat, exfat):
// link and linkat return EPERM. Exits with 77 when the filter cannot be installed (user-mode
// emulation keeps seccomp to itself), so that the case is skipped.
//
//   hook_without_links COMMAND [ARGUMENT...]

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <iterator>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: hook_without_links COMMAND [ARGUMENT...]\n", stderr);
        return 64;
    }
    constexpr auto Fail = SECCOMP_RET_ERRNO | static_cast<__u32>(EPERM);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(SYS_linkat), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, Fail),
#ifdef SYS_link
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(SYS_link), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, Fail),
#endif
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("hook_without_links: seccomp");
        return 77;
    }
    execvp(argv[1], argv + 1);
    std::perror("hook_without_links: exec");
    return 127;
}
