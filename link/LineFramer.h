#pragma once

#include "link/Framing.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <variant>
#include <vector>

// The messages of the logger, as they came off the line.

// A live-values message: its six bytes, and when the piece that brought its
// last byte was read (milliseconds since 1970 UTC, by the caller's clock).
struct TLiveMessage {
    qint64 AtMSecs = 0;
    std::array<std::uint8_t, kLiveValuesSize> Bytes{};
};

// An energy dump: its 255 bytes as they came (a zero date not mended).
struct TDumpMessage {
    qint64 AtMSecs = 0;
    QByteArray Bytes;
    // Its first byte came within TLineFramer::kRequestWindowMs after a
    // read-out was asked for.
    bool Requested = false;
    // Its bounds are those of a message: the line was quiet, or another
    // message began, right before and right after it. False only for a
    // read-out that was asked for and came damaged (a byte too many or too
    // few): kept as it came, never trusted for its days.
    bool Framed = true;
};

using TLoggerMessage = std::variant<TLiveMessage, TDumpMessage>;

// The framing of the line for those who keep what the logger sends (the
// archive). The window frames by count alone, as a collection grows; that
// loses step for good when two messages come in one read (the PC was held
// up) or a byte of noise comes between them. This framer finds messages in
// the byte stream by what bounds them instead:
// - a message begins where the line was quiet before it (a strong start),
//   where the message before it ended, or, after bytes that are no
//   message, where messages begin again: a live-values message followed
//   by another that it reads like (grid voltage and temperature change
//   slowly), a dump followed by two, or either followed by the quiet line;
// - a message is taken when what follows it fits: the line quiet, the lead
//   byte of a live-values message, or the start of a dump (a month of 1 to
//   12 and a day of 1 to 31). Right after a quiet line, a message that
//   stands alone so far (six bytes with the lead byte, or 255 bytes that
//   begin like a dump) is taken at once;
// - while a read-out is awaited, a collection that could be either a
//   live-values message or a dump starting with 0x11 is taken as a dump
//   when its 255 bytes fit; a dump not asked for must not hold a run of
//   live-values messages.
// Bytes that are in no message are noise: counted, never made into one.
// So two live-values messages in one 12-byte read are two messages, a
// stray byte costs at most the message right before it, and random bytes
// make no read-out (or only one whose bounds fit by chance, which the
// archive checks for plausibility).
//
// Each call returns the messages it completed, in order. Pure: the caller
// tells it the time of each piece and when the line has been quiet.
class TLineFramer {
public:
    // A dump asked for arrives within this long (255 bytes take 0.88 s).
    static constexpr qint64 kRequestWindowMs = 3000;

    // A piece read from the line at atMSecs; quietBefore: the line was
    // quiet before it (or it is the first since the port opened).
    std::vector<TLoggerMessage> Push(const char* bytes, qsizetype size, qint64 atMSecs, bool quietBefore);
    std::vector<TLoggerMessage> Push(const QByteArray& bytes, qint64 atMSecs, bool quietBefore)
    {
        return Push(bytes.constData(), bytes.size(), atMSecs, quietBefore);
    }

    // The line has been quiet since the last piece (or the port closed):
    // what is held is decided now.
    std::vector<TLoggerMessage> Quiet();

    // A read-out was asked for at atMSecs (Get Data).
    void Requested(qint64 atMSecs);

    // Bytes found to belong to no message, since the framer was made.
    qint64 NoiseBytes() const { return noise_; }
    // Bytes held until what follows them decides.
    qsizetype Held() const { return buffer_.size() - start_; }

private:
    enum TAnchor { anNone, anWeak, anStrong };
    enum TAnswer { awNo, awYes, awWait };
    struct TPieceEnd {
        qint64 End = 0; // stream position after its last byte
        qint64 AtMSecs = 0;
    };
    struct TStep {
        enum TKind { skWait, skFail, skLive, skDump } Kind = skWait;
        bool Framed = true;
    };

    std::vector<TLoggerMessage> Decide(bool final);
    TStep AtAnchor(bool final) const;
    // From offset on, where messages begin again: the offset found and what
    // is there, or skWait at the offset where more bytes must be awaited,
    // or skFail when nothing in the bytes held is a message.
    TStep Resync(qsizetype from, bool final, qsizetype& at) const;
    TStep DumpAt(bool final) const;
    TAnswer EndFits(qsizetype end, bool final) const;
    // Whether the live-values message at i reads like the one at next.
    bool LikeNeighbour(qsizetype i, qsizetype next) const;
    // Whether bytes from..to hold a run of live-values messages.
    bool HoldsLiveRun(qsizetype from, qsizetype to) const;
    // Whether a dump may begin at i: a month of 0 to 12 and a day of 0 to
    // 31 where a message must begin anyway; strict, 1 to 12 and 1 to 31,
    // where it decides where a message ends (a dump's zeros after its last
    // day look like a zero date).
    bool DumpStart(qsizetype i, bool strict) const;
    bool RequestOpen(qsizetype i) const;
    qint64 TimeOf(qsizetype i) const;
    void Take(TStep step, std::vector<TLoggerMessage>& out);
    void Drop(qsizetype count);

    qsizetype Size() const { return buffer_.size() - start_; }
    std::uint8_t At(qsizetype i) const { return static_cast<std::uint8_t>(buffer_[start_ + i]); }

    QByteArray buffer_;       // bytes held from start_ on
    qsizetype start_ = 0;
    qint64 base_ = 0;         // stream position of the first byte held
    std::deque<TPieceEnd> pieces_;
    TAnchor anchor_ = anStrong;
    qint64 requestAt_ = 0;
    bool requestOpen_ = false;
    qint64 noise_ = 0;
};
