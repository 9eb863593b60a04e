// The system-call filter (see sandbox_filter.h), as a classic BPF program
// over seccomp's view of each call.
#include "sandbox_filter.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <vector>

namespace validate {

const char* const kFilteredCalls =
    "sockets, ptrace, mounts, keys, bpf, perf events, userfaultfd, kernel modules, kexec and "
    "namespaces";

namespace {

#if defined(__i386__)
constexpr unsigned kArch = AUDIT_ARCH_I386;
#elif defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#endif

// The calls that fail with EPERM, by this architecture's numbers; a call the
// system's headers do not know does not exist here.
const long kRefused[] = {
#ifdef SYS_socketcall
    SYS_socketcall, // i386: every socket call goes through it on older kernels
#endif
    SYS_socket,          SYS_socketpair,  SYS_ptrace,       SYS_mount,         SYS_umount2,
#ifdef SYS_umount
    SYS_umount,
#endif
    SYS_pivot_root,
#ifdef SYS_open_tree
    SYS_open_tree,       SYS_move_mount,  SYS_fsopen,       SYS_fsconfig,      SYS_fsmount,
    SYS_fspick,
#endif
#ifdef SYS_mount_setattr
    SYS_mount_setattr,
#endif
    SYS_keyctl,          SYS_add_key,     SYS_request_key,  SYS_bpf,           SYS_perf_event_open,
    SYS_userfaultfd,     SYS_init_module, SYS_finit_module, SYS_delete_module, SYS_kexec_load,
#ifdef SYS_kexec_file_load
    SYS_kexec_file_load,
#endif
    SYS_unshare,         SYS_setns};

constexpr unsigned kNewNamespaces = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC |
                                    CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;

sock_filter Statement(unsigned short code, unsigned k) {
    return BPF_STMT(code, k);
}

sock_filter Jump(unsigned short code, unsigned k, unsigned char yes, unsigned char no) {
    return BPF_JUMP(code, k, yes, no);
}

std::vector<sock_filter> Program() {
    const unsigned refuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
    std::vector<sock_filter> p = {
        Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        Jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        Statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
#if defined(__x86_64__)
    // x32's calls: the same numbers with bit 30 set.
    p.push_back(Jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, 0, 1));
    p.push_back(Statement(BPF_RET | BPF_K, refuse));
#endif
    for (const long nr : kRefused) {
        p.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
        p.push_back(Statement(BPF_RET | BPF_K, refuse));
    }
#ifdef SYS_clone3
    p.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1));
    p.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
#endif
    // clone: refused when its flags (the first argument's low word) ask for
    // a namespace.
    p.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 3));
    p.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)));
    p.push_back(Jump(BPF_JMP | BPF_JSET | BPF_K, kNewNamespaces, 0, 1));
    p.push_back(Statement(BPF_RET | BPF_K, refuse));
    p.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return p;
}

} // namespace

bool FilterSystemCalls(std::string* why) {
    std::vector<sock_filter> program = Program();
    const sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog, 0, 0) != 0) {
        *why = std::string("the system refused it: ") + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace validate
