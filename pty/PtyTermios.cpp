/*
 * Reads and sets a terminal's line settings through the kernel's termios2, which carries the rates
 * as plain numbers. Both functions work on a descriptor the caller has opened and leave it open.
 * SetLoggerLine() changes only the control flags and the rates, so raw mode set earlier stays.
 */
#include "pty/PtyTermios.h"

#include "link/Framing.h"

#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

TLineState ReadLineState(int fd)
{
    TLineState s;
    termios2 t {};
    // On failure the caller gets the defaults, with ok false; the other fields then say nothing
    // about the line.
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return s;
    s.ok = true;
    s.inputRate = t.c_ispeed;
    s.outputRate = t.c_ospeed;
    s.rateByValue = (t.c_cflag & CBAUD) == BOTHER;
    s.eightBits = (t.c_cflag & CSIZE) == CS8;
    s.twoStopBits = (t.c_cflag & CSTOPB) != 0;
    s.parity = (t.c_cflag & PARENB) != 0;
    s.hardwareFlow = (t.c_cflag & CRTSCTS) != 0;
    s.xonOutput = (t.c_iflag & IXON) != 0;
    s.xonInput = (t.c_iflag & IXOFF) != 0;
    s.canonical = (t.c_lflag & ICANON) != 0;
    s.echo = (t.c_lflag & ECHO) != 0;
    s.interruptKeys = (t.c_lflag & ISIG) != 0;
    s.crToNl = (t.c_iflag & ICRNL) != 0;
    s.outputProcessing = (t.c_oflag & OPOST) != 0;
    s.receiverOn = (t.c_cflag & CREAD) != 0;
    s.localLine = (t.c_cflag & CLOCAL) != 0;
    s.ignoreBreak = (t.c_iflag & IGNBRK) != 0;
    s.breakInterrupt = (t.c_iflag & BRKINT) != 0;
    s.ignoreLineErrors = (t.c_iflag & IGNPAR) != 0;
    s.markLineErrors = (t.c_iflag & PARMRK) != 0;
    s.checkInput = (t.c_iflag & INPCK) != 0;
    s.stripHighBit = (t.c_iflag & ISTRIP) != 0;
    return s;
}

bool SetLoggerLine(int fd, unsigned standardRate)
{
    // BOTHER tells the kernel to take the rate from c_ispeed and c_ospeed instead of a code in
    // c_cflag.
    unsigned rateBits = BOTHER;
    unsigned rate = kLoggerBaud;
    if (standardRate != 0) {
        switch (standardRate) {
        case 9600: rateBits = B9600; break;
        case 19200: rateBits = B19200; break;
        case 38400: rateBits = B38400; break;
        default: errno = EINVAL; return false;
        }
        rate = standardRate;
    }
    termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return false;
    // Rate and character size are fields of several bits, so the old value must be cleared first:
    // B9600 or-ed onto a leftover B38400 would still read as B38400.
    t.c_cflag &= ~(CBAUD | CSIZE | PARENB | CRTSCTS);
    t.c_cflag |= rateBits | CS8 | CSTOPB | CREAD | CLOCAL;
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    return ::ioctl(fd, TCSETS2, &t) == 0;
}
