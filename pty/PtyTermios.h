#pragma once

// The line settings of an open terminal device as the kernel holds them,
// read with TCGETS2, which also gives rates that are none of the standard
// ones. Kept apart from <termios.h>, whose definitions clash with the
// kernel's own.
struct TLineState {
    bool ok = false;         // the device answered
    unsigned inputRate = 0;  // bit/s
    unsigned outputRate = 0; // bit/s
    bool rateByValue = false; // BOTHER: the rate is given as a number
    bool eightBits = false;   // CS8
    bool twoStopBits = false; // CSTOPB
    bool parity = false;      // PARENB
    bool hardwareFlow = false; // CRTSCTS
    bool xonOutput = false;   // IXON
    bool xonInput = false;    // IXOFF
    bool canonical = false;   // ICANON
    bool echo = false;        // ECHO
    bool interruptKeys = false; // ISIG
    bool crToNl = false;      // ICRNL
    bool outputProcessing = false; // OPOST
    bool receiverOn = false;  // CREAD
    bool localLine = false;   // CLOCAL
    bool ignoreBreak = false; // IGNBRK
    bool breakInterrupt = false; // BRKINT
    bool ignoreLineErrors = false; // IGNPAR: bytes with framing or parity errors dropped
    bool markLineErrors = false;   // PARMRK
    bool checkInput = false;       // INPCK: line errors reported
    bool stripHighBit = false;     // ISTRIP
};

TLineState ReadLineState(int fd);

// Sets a terminal to the logger's line: 3200 bit/s (a rate given by value,
// none of the standard ones), 8 data bits, no parity, 2 stop bits. False,
// with errno set, when the device refuses. With standardRate (9600, 19200
// or 38400) the rate is that standard one instead, as a reader that knows
// only those (Wine's serial code) can read it; another value fails.
bool SetLoggerLine(int fd, unsigned standardRate = 0);
