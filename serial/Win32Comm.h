#pragma once

#include "serial/LineBreaks.h"

#include <QString>

// What the serial link does on Windows beside Qt Serial Port: a look at
// whether a device is still there (with its line errors and input queue),
// and one byte written straight to the device with a bounded wait.
// Windows only.
#ifdef Q_OS_WIN

// What ClearCommError tells of the device. Failed is 0 while the device
// answers, else the Win32 error that tells it is gone (a USB adapter
// pulled: ERROR_BAD_COMMAND and the like). LineError: the call reported a
// byte received with a framing or parity error (CE_FRAME, CE_RXPARITY)
// since the call before; each call clears those flags, so every caller
// counts what it is told. InQueue: the bytes in the driver's input queue.
struct TWin32CommStatus {
    unsigned long Failed = 0;
    bool LineError = false;
    qint64 InQueue = 0;
};
TWin32CommStatus Win32CommStatus(TPortHandle handle);

// One byte out through its own overlapped write, beside the read Qt keeps
// pending on the same handle. Sent is true when the device took the byte
// within timeoutMs; Error is the Win32 error of a write the device failed
// (0 otherwise). A write that did not finish in time is cancelled, so that
// the byte cannot go out later.
struct TWin32Write {
    bool Sent = false;
    unsigned long Error = 0;
};
TWin32Write Win32WriteByte(TPortHandle handle, quint8 value, int timeoutMs);

// RTS and DTR held off now (SetReceivedLineConditions keeps them off in the
// device control block): the Windows counterpart of Qt's
// setRequestToSend(false) and setDataTerminalReady(false), without Qt's
// read of the modem lines first (a failed read is reported as a fault of
// the port). A device without modem lines refuses the requests as not
// supported (ERROR_NOT_SUPPORTED, ERROR_INVALID_FUNCTION): nothing to hold
// off, so that is no failure. Returns 0, or the Win32 error of what failed.
unsigned long Win32HoldOffModemLines(TPortHandle handle);

#endif
