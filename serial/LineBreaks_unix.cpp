#include "serial/LineBreaks.h"

// Linux and other Unix systems; serial/LineBreaks_win.cpp is Windows'
// counterpart.
#if defined(__linux__)
// The kernel's own termios2, kept apart from <termios.h>, whose definitions
// clash with it.
#include <asm/termbits.h>
#include <sys/ioctl.h>

bool SetReceivedLineConditions(TPortHandle fd)
{
    termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return false;
    t.c_iflag |= IGNBRK | PARMRK | INPCK;
    t.c_iflag &= ~static_cast<tcflag_t>(BRKINT | IGNPAR | ISTRIP);
    return ::ioctl(fd, TCSETS2, &t) == 0;
}
#else
bool SetReceivedLineConditions(TPortHandle)
{
    // Elsewhere the device driver keeps breaks out of the data.
    return true;
}
#endif
