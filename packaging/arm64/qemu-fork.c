/*
 * Preloaded into the arm64 tests under qemu-aarch64-static (scripts/arm64.sh
 * test), never into a program for the Pi. It lets a test start child
 * processes as it does on the Pi itself:
 *
 * - Qt starts a child (QProcess) with clone(CLONE_VM | CLONE_VFORK |
 *   CLONE_PIDFD) once waitid(P_PIDFD, ...) says the kernel has process
 *   file descriptors. qemu 7.2's user mode (Debian 12) answers that clone
 *   with EINVAL, and Qt does not try again: no child starts. Answering the
 *   waitid probe with ENOSYS sends Qt the way of kernels without process
 *   file descriptors (fork and a SIGCHLD handler), which qemu runs.
 * - This machine runs no arm64 program by itself (no binfmt_misc entry for
 *   qemu): a child that is an arm64 program (the test itself, started
 *   again) is started under qemu, with the sysroot and this library
 *   (OMBRIX_QEMU_SYSROOT, OMBRIX_QEMU_PRELOAD, set by build-arm64/qemu-run.sh).
 *   A program of the build machine (mosquitto, PostgreSQL, sleep) runs as
 *   it is.
 *
 * LD_PRELOAD is taken out of the environment at once: programs of the
 * build machine do not inherit it.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

extern char** environ;

__attribute__((constructor)) static void forget_preload(void)
{
    unsetenv("LD_PRELOAD");
}

long syscall(long number, ...)
{
    static long (*next)(long, ...);
    va_list ap;
    long a[6];
    va_start(ap, number);
    for (int i = 0; i < 6; ++i)
        a[i] = va_arg(ap, long);
    va_end(ap);
    if (number == SYS_waitid && a[0] == P_PIDFD) {
        errno = ENOSYS;
        return -1;
    }
    if (!next)
        next = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

static int is_arm64_program(const char* path)
{
    Elf64_Ehdr h;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const ssize_t n = read(fd, &h, sizeof h);
    close(fd);
    return n == (ssize_t)sizeof h && memcmp(h.e_ident, ELFMAG, SELFMAG) == 0 && h.e_machine == EM_AARCH64;
}

int execve(const char* path, char* const argv[], char* const envp[])
{
    static int (*next)(const char*, char* const[], char* const[]);
    if (!next)
        next = (int (*)(const char*, char* const[], char* const[]))dlsym(RTLD_NEXT, "execve");
    const char* sysroot = getenv("OMBRIX_QEMU_SYSROOT");
    const char* preload = getenv("OMBRIX_QEMU_PRELOAD");
    if (!sysroot || !preload || !is_arm64_program(path))
        return next(path, argv, envp);
    int argc = 0;
    while (argv[argc])
        ++argc;
    /* A child's own memory after fork: nothing to give back. */
    char** args = calloc((size_t)argc + 8, sizeof *args);
    char* env = malloc(strlen(preload) + sizeof "LD_PRELOAD=");
    if (!args || !env) {
        errno = ENOMEM;
        return -1;
    }
    strcpy(env, "LD_PRELOAD=");
    strcat(env, preload);
    int i = 0;
    args[i++] = "qemu-aarch64-static";
    args[i++] = "-L";
    args[i++] = (char*)sysroot;
    args[i++] = "-E";
    args[i++] = env;
    args[i++] = "-0";
    args[i++] = argc > 0 ? argv[0] : (char*)path;
    args[i++] = (char*)path;
    for (int k = 1; k < argc; ++k)
        args[i++] = argv[k];
    args[i] = NULL;
    return next("/usr/bin/qemu-aarch64-static", args, envp);
}

int execv(const char* path, char* const argv[])
{
    return execve(path, argv, environ);
}
