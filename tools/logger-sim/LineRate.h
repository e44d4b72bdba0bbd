#pragma once

// Sets a terminal to 8 data bits, no parity, 2 stop bits and the given
// rate in bit/s, which need not be one of the standard rates (3200 is not).
// Kept apart from <termios.h>: the kernel's termios2 interface clashes with
// the C library's declarations. Returns false and leaves errno set on
// failure.
bool SetLineRate(int fd, unsigned rate);
