/* Modem lines for pseudo-terminals, preloaded into Wine's processes
 * (LD_PRELOAD) by the receiving tests under Wine 10.
 *
 * A pseudo-terminal has no modem lines: TIOCMGET and its kin fail with
 * ENOTTY, and Wine then gives up its wait for received bytes at once (the
 * wait for EV_RXCHAR looks at the modem lines too). This library answers
 * TIOCMGET, TIOCMSET, TIOCMBIS and TIOCMBIC on pseudo-terminals (the
 * slaves, majors 136 to 143, and /dev/ptmx) as a UART does: DSR, CTS and
 * DCD up, DTR and RTS as last set (up after opening, as a UART's driver
 * raises them). Every other request goes to the C library.
 *
 * What the program set is written, one line a change, to the file that
 * OMBRIX_MODEM_LINES_LOG names (appended; none without it):
 *   TIOCMBIC DTR=0 RTS=1
 * the request, then DTR and RTS as they are after it. So a test can tell
 * that the program held DTR and RTS off.
 *
 * Built in the Wine 10 root with its gcc: cc -shared -fPIC -o X.so this.c -ldl
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

typedef int (*ioctl_fn)(int, unsigned long, ...);

static pthread_mutex_t lines_lock = PTHREAD_MUTEX_INITIALIZER;
/* One state for the process: the tests open one port at a time. */
static int lines = TIOCM_DTR | TIOCM_RTS;

static int is_pty(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return 0;
    const unsigned int maj = major(st.st_rdev);
    if (maj >= 136 && maj <= 143)
        return 1;
    return maj == 5 && minor(st.st_rdev) == 2; /* /dev/ptmx */
}

static void record(const char *request, int now)
{
    const char *path = getenv("OMBRIX_MODEM_LINES_LOG");
    if (!path || !*path)
        return;
    char line[64];
    const int n = snprintf(line, sizeof line, "%s DTR=%d RTS=%d\n", request, (now & TIOCM_DTR) ? 1 : 0,
                           (now & TIOCM_RTS) ? 1 : 0);
    const int saved = errno;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (write(fd, line, (size_t)n) < 0) {
            /* nothing to be done: the record is a test's aid */
        }
        close(fd);
    }
    errno = saved;
}

int ioctl(int fd, unsigned long request, ...)
{
    static ioctl_fn next;
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (!next)
        next = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
    if ((request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC) && is_pty(fd)) {
        int *bits = (int *)arg;
        if (!bits) {
            errno = EFAULT;
            return -1;
        }
        const int settable = TIOCM_DTR | TIOCM_RTS;
        pthread_mutex_lock(&lines_lock);
        const char *name = NULL;
        switch (request) {
        case TIOCMGET:
            *bits = lines | TIOCM_DSR | TIOCM_CTS | TIOCM_CAR;
            break;
        case TIOCMSET:
            lines = *bits & settable;
            name = "TIOCMSET";
            break;
        case TIOCMBIS:
            lines |= *bits & settable;
            name = "TIOCMBIS";
            break;
        default:
            lines &= ~(*bits & settable);
            name = "TIOCMBIC";
            break;
        }
        const int now = lines;
        pthread_mutex_unlock(&lines_lock);
        if (name)
            record(name, now);
        return 0;
    }
    return next ? next(fd, request, arg) : (errno = ENOSYS, -1);
}
