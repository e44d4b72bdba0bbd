#include "serial/LineBreaks.h"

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
#elif defined(Q_OS_WIN)
#include <windows.h>

bool SetReceivedLineConditions(TPortHandle handle)
{
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(handle, &dcb))
        return false;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE; // no flow control: RTS stays off
    dcb.EvtChar = 0x0A;
    return ::SetCommState(handle, &dcb) && ::SetupComm(handle, 2048, 2048);
}
#else
bool SetReceivedLineConditions(TPortHandle)
{
    // Elsewhere the device driver keeps breaks out of the data.
    return true;
}
#endif
