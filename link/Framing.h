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

// The window's framing, for those who follow the line beside it: the pieces
// the link reads, handed over as they come, give the same messages as the
// window's data handler frames from the same pieces (its reads of at most
// the free room of the buffer and the queue's size, a quiet line or a new
// port giving up a collection, overlong collections dropped).
class TMessageFramer {
public:
    // Called for every complete message (coLiveValues with 6 bytes,
    // coEnergyDump with 255).
    template <typename F>
    void Push(const char* bytes, qsizetype size, bool quietBefore, F&& message)
    {
        pending_.append(bytes, size);
        if (quietBefore)
            count_ = 0;
        // One read as the data handler makes it; what does not fit waits
        // for the next piece, as it waits in the link for the next event.
        const qsizetype n = std::min<qsizetype>({pending_.size(), kInputQueueSize, kRxBufferSize - count_});
        std::copy_n(reinterpret_cast<const std::uint8_t*>(pending_.constData()), n, buffer_ + count_);
        pending_.remove(0, n);
        count_ += static_cast<int>(n);
        const TCollection kind = ClassifyCollection(count_, buffer_[0]);
        if (kind == coCollecting)
            return;
        count_ = 0;
        if (kind != coOverlong)
            message(kind, static_cast<const std::uint8_t*>(buffer_));
    }

    int Count() const { return count_; }

private:
    std::uint8_t buffer_[kRxBufferSize] = {};
    int count_ = 0;
    QByteArray pending_;
};
