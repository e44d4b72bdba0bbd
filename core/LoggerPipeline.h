#pragma once

#include "link/LineFramer.h"

#include <QByteArray>
#include <QDateTime>

#include <functional>
#include <vector>

class TCustomComm;

// What the logger sends, taken off the link once and framed once, for
// every consumer: the archive, the scheduler, the publisher (the window
// shows the pieces its own way, by its data events). Each piece is stamped
// with the clock as the link reads it, so that every consumer sees the same
// time for the same message; a message's time is that of the piece that
// brought its last byte.
//
// The pipeline takes the link's OnArrival and OnQuiet; the link's data
// events stay the owner's. Qt Core only: the window and the headless
// collector run the same one.
class TLoggerPipeline {
public:
    using TClock = std::function<QDateTime()>;
    using TConsumer = std::function<void(const TLoggerMessage& message)>;
    using TNoise = std::function<void(qint64 noiseBytes)>;

    TLoggerPipeline(TCustomComm& link, TClock clock);
    // Detaches from the link.
    ~TLoggerPipeline();
    TLoggerPipeline(const TLoggerPipeline&) = delete;
    TLoggerPipeline& operator=(const TLoggerPipeline&) = delete;

    // Consumers get every message in the order it came, on the link's
    // thread; what one of them raises does not reach the others or the
    // link.
    void AddConsumer(TConsumer consumer);
    // Told whenever bytes were found to belong to no message, with the
    // bytes counted so far.
    void OnNoise(TNoise noise);
    // Told after every piece, with the bytes held then (a read-out on its
    // way holds up to 255): who sends must not send into a dump.
    using TPiece = std::function<void(qsizetype held)>;
    void OnPiece(TPiece piece);

    // A read-out was asked for now: the dump that answers it is one asked
    // for (TDumpMessage::Requested).
    void ReadoutRequested();

    // The line has gone quiet, or the port is closing: what is held is
    // decided now.
    void Flush();

    // Decides what is held and takes nothing more from the link (the end).
    void Detach();

    // The clock's time, as the pipeline stamps pieces.
    QDateTime Now() const;

    qint64 NoiseBytes() const { return framer_.NoiseBytes(); }
    // Bytes held that may still become a message: a read-out on its way
    // holds up to 255.
    qsizetype Held() const { return framer_.Held(); }
    // When the last piece came; invalid before the first.
    QDateTime LastPieceAt() const { return lastPieceAt_; }
    // When the last message was found; invalid before the first.
    QDateTime LastMessageAt() const { return lastMessageAt_; }

private:
    void Arrived(const QByteArray& bytes, bool quietBefore);
    void Dispatch(const std::vector<TLoggerMessage>& messages);

    TCustomComm* link_;
    TClock clock_;
    TLineFramer framer_;
    std::vector<TConsumer> consumers_;
    TNoise noise_;
    TPiece piece_;
    qint64 noiseSaid_ = 0;
    QDateTime lastPieceAt_;
    QDateTime lastMessageAt_;
};

// The local time of a message (its stamp, milliseconds since 1970 UTC).
QDateTime MessageTime(const TLoggerMessage& message);
