#include "serial/HeldPieces.h"

#include <algorithm>
#include <cstring>

qint64 THeldPieces::Memory() const
{
    return static_cast<qint64>(bytes_.capacity()) + static_cast<qint64>(pieces_.size()) * kRecordBytes;
}

void THeldPieces::Compact()
{
    if (head_ == 0)
        return;
    const size_t unread = bytes_.size() - static_cast<size_t>(head_);
    std::memmove(bytes_.data(), bytes_.data() + head_, unread);
    bytes_.resize(unread);
    head_ = 0;
}

bool THeldPieces::Append(const char* data, qsizetype n, bool quietBefore)
{
    if (n <= 0)
        return true;
    if (n > kMaxPiece)
        return false;
    const qint64 records = (static_cast<qint64>(pieces_.size()) + 1) * kRecordBytes;
    const qint64 needed = unread_ + n;
    if (needed + records > limit_)
        return false;
    const qint64 capacity = static_cast<qint64>(bytes_.capacity());
    if (static_cast<qint64>(bytes_.size()) + n > capacity) {
        Compact();
        if (needed > capacity) {
            // Grown in steps that double it, but only to the bytes' share of
            // the limit at the present mix of bytes and records, so that the
            // records of the pieces to come find room beside them; and by an
            // eighth at least, so that a store near its limit is not copied
            // for every piece.
            const qint64 share = limit_ * needed / (needed + records);
            qint64 grown = std::min(std::max({needed, 2 * capacity, qint64{4096}}), share);
            grown = std::max(grown, std::min(needed + capacity / 8, limit_ - records));
            if (grown < needed || grown + records > limit_)
                return false;
            bytes_.reserve(static_cast<size_t>(grown));
        } else if (capacity + records > limit_) {
            return false;
        }
    } else if (capacity + records > limit_) {
        return false;
    } else if (head_ >= 4096 && head_ >= static_cast<qsizetype>(bytes_.size()) - head_) {
        // At least as much read as unread: moved up now and then, so that
        // the store never holds more than twice what is unread.
        Compact();
    }
    bytes_.insert(bytes_.end(), data, data + n);
    pieces_.push_back(static_cast<quint32>(n) | (quietBefore ? kQuietBit : 0u));
    piecesPeak_ = std::max(piecesPeak_, static_cast<qsizetype>(pieces_.size()));
    unread_ += n;
    return true;
}

qsizetype THeldPieces::Read(char* dest, qsizetype count)
{
    const qsizetype n = static_cast<qsizetype>(std::min<qint64>(count, unread_));
    if (n <= 0)
        return 0;
    std::memcpy(dest, bytes_.data() + head_, static_cast<size_t>(n));
    head_ += n;
    unread_ -= n;
    raisedBytes_ = std::max<qint64>(0, raisedBytes_ - n);
    qsizetype left = n;
    while (left > 0) {
        const qsizetype inFront = SizeOf(pieces_.front()) - frontTaken_;
        const qsizetype take = std::min(left, inFront);
        frontTaken_ += take;
        left -= take;
        if (frontTaken_ == SizeOf(pieces_.front())) {
            pieces_.pop_front();
            frontTaken_ = 0;
            if (raised_ > 0)
                --raised_;
        }
    }
    if (unread_ == 0)
        Emptied();
    return n;
}

std::optional<THeldPieces::TRaise> THeldPieces::RaiseNext()
{
    if (!HasUnraised())
        return std::nullopt;
    const quint32 record = pieces_[static_cast<size_t>(raised_)];
    const qint64 unreadOfIt = SizeOf(record) - (raised_ == 0 ? frontTaken_ : 0);
    ++raised_;
    raisedBytes_ += unreadOfIt;
    return TRaise{raisedBytes_, (record & kQuietBit) != 0};
}

void THeldPieces::Clear()
{
    pieces_.clear();
    frontTaken_ = 0;
    raised_ = 0;
    raisedBytes_ = 0;
    unread_ = 0;
    Emptied();
}

void THeldPieces::Emptied()
{
    bytes_.clear();
    head_ = 0;
    if (bytes_.capacity() > static_cast<size_t>(kKeptCapacity))
        std::vector<char>().swap(bytes_);
    // The records' blocks too, once there were many (an empty deque keeps
    // one block of its own).
    if (pieces_.empty() && piecesPeak_ > kKeptRecords) {
        std::deque<quint32>().swap(pieces_);
        piecesPeak_ = 0;
    }
}
