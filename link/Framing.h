#pragma once

#include <QByteArray>
#include <QString>

#include <algorithm>

#include <cstddef>
#include <cstdint>

// The logger's line rate in bit/s, a rate given by value; the line is 8N2,
// so a byte takes 11 bits.
inline constexpr int kLoggerBaud = 3200;

// Messages from the logger carry no length, end mark or checksum: they are
// told apart by the number of bytes collected and, for live values, their
// lead byte.
inline constexpr int kRxBufferSize = 2052;
inline constexpr int kLiveValuesSize = 6;
inline constexpr std::uint8_t kLiveValuesLead = 0x11;
inline constexpr int kEnergyDumpSize = 255;

// The link's input time-out: ReadData waits this long for bytes still
// missing. A message never pauses inside itself for that long, so a
// collection is given up when the line has been quiet for longer, before
// the next bytes are counted: one stray or lost byte then costs one
// message, not every message after it.
inline constexpr int kInputTimeoutMs = 500;

// The link's input queue: a data event counts at most this many bytes.
inline constexpr int kInputQueueSize = 2048;

enum TCollection {
    coCollecting,  // wait for more bytes
    coLiveValues,  // exactly 6 bytes starting with 0x11
    coEnergyDump,  // exactly 255 bytes, whatever they start with
    coOverlong,    // 256 or more: dropped without echo
};

// What a collection of count bytes starting with firstByte is.
TCollection ClassifyCollection(int count, std::uint8_t firstByte);

// The echo lines of count bytes, each two uppercase hex digits ("0A")
// followed by a line break, ready to be added to a memo in one insertion.
QString HexEchoBlock(const std::uint8_t* bytes, std::size_t count);
