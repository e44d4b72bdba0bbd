#pragma once

#include <QSerialPort>

#include <utility>

// The device handle of an open QSerialPort: a file descriptor on Linux, a
// HANDLE on Windows (Qt keeps its own name for the type private).
using TPortHandle = decltype(std::declval<QSerialPort&>().handle());

// What a disturbed line may put into the data, set after Qt's own line
// settings. True when the device took the settings.
//
// A received break (the line held low for longer than a character) must not
// become a 0x00 byte of a message. The logger never sends one on purpose; a
// cable plugged in or a logger switched on can.
//
// A byte received with a framing or parity error must not be dropped: a
// read-out of 255 bytes that lost one is taken for another message. It is
// passed in its place, with the value the device received, and counted.
//
// - Linux, through TCSETS2 (which keeps a rate given by value, 3200 bit/s):
//   IGNBRK set and BRKINT cleared (breaks ignored); IGNPAR cleared, PARMRK
//   and INPCK set, ISTRIP cleared: the kernel then passes an errored byte X
//   as \377 \0 X and a byte 0xFF as \377 \377, which TLineMarkDecoder
//   (serial/LineMarks) undoes. INPCK is what makes the error reported at
//   all: without it the UART drivers leave it out and the terminal layer
//   of current kernels neither drops nor marks such a byte, so it could
//   not be counted. With no parity bit on the line (PARENB off) no parity
//   is checked; only framing errors are reported. (Qt sets IGNPAR for no
//   parity, which drops such a byte wherever its error is reported.)
// - Windows: the serial driver puts no byte into the data for a break (it
//   is reported apart, as CE_BREAK), and passes a byte with a line error
//   as received unless told to replace it (fErrorChar) or to stop reading
//   (fAbortOnError); ClearCommError reports such errors (CE_FRAME,
//   CE_RXPARITY), not which bytes had them. What this sets are the device
//   control block's fields that Qt leaves as the driver had them, so that a
//   break, a line error or a modem line cannot stop or change the data: no
//   abort on error, no DSR sensitivity or DSR flow control, XOFF not holding
//   the output, no parity check, no null stripping, no error replacement,
//   event character 0x0A, DTR and RTS held off; and input and output queues
//   of 2048 bytes.
bool SetReceivedLineConditions(TPortHandle handle);
