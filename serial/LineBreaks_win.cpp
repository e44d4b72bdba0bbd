/*
 * Overwrites selected fields of the port's current device control block, then requests driver
 * queue sizes; any refused call returns false.
 */
#include "serial/LineBreaks.h"

// Windows; serial/LineBreaks_unix.cpp is the Linux counterpart.
#include <windows.h>

bool SetReceivedLineConditions(TPortHandle handle)
{
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    // Reading first preserves the rate and stop bits already set through Qt.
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
    // If the block is refused, the queues stay untouched.
    return ::SetCommState(handle, &dcb) && ::SetupComm(handle, 2048, 2048);
}
