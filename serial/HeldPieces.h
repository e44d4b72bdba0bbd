#pragma once

#include <QtGlobal>

#include <deque>
#include <optional>
#include <vector>

// What the serial link has read from the device and a data handler has
// not read yet, piece by piece in order of arrival, kept compactly: one
// byte store (appended at the back, read at the front, moved up now and
// then) and for each piece a record of four bytes (its size and whether
// the line was quiet before it). The pieces that a data event has counted
// ("raised") are always the leading ones, so a count stands for their
// flags.
//
// The store takes no more than its limit of memory: its bytes' allocation
// and the records together (Memory()); a piece that does not fit is not
// kept (Append returns false). Once every byte has been read, a large
// allocation is given back.
class THeldPieces {
public:
    static constexpr qint64 kRecordBytes = sizeof(quint32);
    // The largest piece a record can hold.
    static constexpr qint64 kMaxPiece = 0x7FFFFFFF;

    explicit THeldPieces(qint64 limit) : limit_(limit) {}

    // Keeps a piece of n > 0 bytes; false, and nothing kept, when that
    // would take the store past its limit.
    bool Append(const char* data, qsizetype n, bool quietBefore);

    // Copies up to count bytes to dest, oldest first, and drops them.
    qsizetype Read(char* dest, qsizetype count);

    // A data event for the first piece that none has counted: Received is
    // that piece's unread bytes and those of the counted pieces ahead of it.
    struct TRaise {
        qint64 Received = 0;
        bool QuietBefore = false;
    };
    // Counts the next piece; none when every piece held is counted.
    std::optional<TRaise> RaiseNext();
    bool HasUnraised() const { return raised_ < static_cast<qsizetype>(pieces_.size()); }

    void Clear();

    qint64 Bytes() const { return unread_; }      // bytes not yet read
    qsizetype Pieces() const { return static_cast<qsizetype>(pieces_.size()); }
    // The byte store's allocation and the pieces' records (the record
    // container's own blocks add at most 512 bytes and its index).
    qint64 Memory() const;
    qint64 Limit() const { return limit_; }

    // An allocation of bytes kept once the store is empty; a larger one is
    // given back.
    static constexpr qsizetype kKeptCapacity = 64 * 1024;

private:
    static constexpr quint32 kQuietBit = 0x80000000u;
    // Records (of 4 bytes) whose blocks are kept likewise.
    static constexpr qsizetype kKeptRecords = 4096;

    static qsizetype SizeOf(quint32 record) { return static_cast<qsizetype>(record & ~kQuietBit); }
    void Compact();
    void Emptied();

    qint64 limit_;
    std::vector<char> bytes_; // [head_, size) not read yet
    qsizetype head_ = 0;
    std::deque<quint32> pieces_;
    qsizetype frontTaken_ = 0; // bytes of the front piece read already
    qsizetype raised_ = 0;     // leading pieces counted by a data event
    qint64 raisedBytes_ = 0;   // their unread bytes
    qint64 unread_ = 0;
    qsizetype piecesPeak_ = 0; // the most records since they were given back
};
