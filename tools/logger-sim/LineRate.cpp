#include "LineRate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

// <sys/ioctl.h> would drag in the C library's termios types, which collide
// with the kernel's struct termios from <asm/termbits.h>.
extern "C" int ioctl(int fd, unsigned long request, ...);

bool SetLineRate(int fd, unsigned rate)
{
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    tio.c_cflag &= ~(CBAUD | CSIZE | PARENB | CRTSCTS);
    tio.c_cflag |= BOTHER | CS8 | CSTOPB | CREAD | CLOCAL;
    tio.c_ispeed = rate;
    tio.c_ospeed = rate;
    return ioctl(fd, TCSETS2, &tio) == 0;
}
