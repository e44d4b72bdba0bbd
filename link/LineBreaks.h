#pragma once

// Linux serial devices: a received break (the line held low for longer than
// a character) is read as a 0x00 byte unless the device ignores breaks.
// The logger never sends one on purpose; a cable plugged in or a logger
// switched on can. Sets IGNBRK and clears BRKINT through TCSETS2, which
// keeps a rate given by value (3200 bit/s). True when the device took it.
bool IgnoreReceivedBreaks(int fd);
