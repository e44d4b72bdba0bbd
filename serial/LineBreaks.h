#pragma once

#include <QSerialPort>

#include <utility>

// The device handle of an open QSerialPort: a file descriptor on Linux, a
// HANDLE on Windows (Qt keeps its own name for the type private).
using TPortHandle = decltype(std::declval<QSerialPort&>().handle());

// A received break (the line held low for longer than a character) must not
// become a 0x00 byte of a message. The logger never sends one on purpose; a
// cable plugged in or a logger switched on can. True when the device took
// the settings.
// - Linux: sets IGNBRK and clears BRKINT through TCSETS2, which keeps a rate
//   given by value (3200 bit/s).
// - Windows: the serial driver puts no byte into the data for a break (it
//   is reported apart, as CE_BREAK); what this sets are the device control
//   block's fields that Qt leaves as the driver had them, so that a break,
//   a line error or a modem line cannot stop or change the data: no abort
//   on error, no DSR sensitivity or DSR flow control, XOFF not holding the
//   output, no parity check, no null stripping, no error replacement, event
//   character 0x0A, DTR and RTS held off; and input and output queues of
//   2048 bytes.
bool IgnoreReceivedBreaks(TPortHandle handle);
