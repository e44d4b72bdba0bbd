/*
 * Feeds bytes from the link through the framer and hands the finished messages to the consumers.
 * Arrivals and quiet periods both end in Dispatch, which also reports a changed noise total. The
 * callbacks run inside the link's own call, so what they throw is swallowed.
 */
#include "core/LoggerPipeline.h"

#include "link/CustomComm.h"

TLoggerPipeline::TLoggerPipeline(TCustomComm& link, TClock clock) : link_(&link), clock_(std::move(clock))
{
    link_->OnArrival = [this](const QByteArray& bytes, bool quietBefore) { Arrived(bytes, quietBefore); };
    link_->OnQuiet = [this] { Flush(); };
}

TLoggerPipeline::~TLoggerPipeline()
{
    // Held bytes are dropped here; call Detach first to have them decided. After Detach the link
    // is not touched and may already be gone.
    if (link_) {
        link_->OnArrival = nullptr;
        link_->OnQuiet = nullptr;
    }
}

void TLoggerPipeline::AddConsumer(TConsumer consumer)
{
    consumers_.push_back(std::move(consumer));
}

void TLoggerPipeline::OnNoise(TNoise noise)
{
    noise_ = std::move(noise);
}

void TLoggerPipeline::OnPiece(TPiece piece)
{
    piece_ = std::move(piece);
}

QDateTime TLoggerPipeline::Now() const
{
    return clock_();
}

void TLoggerPipeline::ReadoutRequested()
{
    framer_.Requested(Now().toMSecsSinceEpoch());
}

void TLoggerPipeline::Arrived(const QByteArray& bytes, bool quietBefore)
{
    lastPieceAt_ = Now();
    Dispatch(framer_.Push(bytes, lastPieceAt_.toMSecsSinceEpoch(), quietBefore));
    // Runs after Dispatch, so the count covers only bytes still undecided.
    if (piece_) {
        try {
            piece_(framer_.Held());
        } catch (...) {
            // As for the consumers.
        }
    }
}

void TLoggerPipeline::Flush()
{
    Dispatch(framer_.Quiet());
}

void TLoggerPipeline::Detach()
{
    if (!link_)
        return;
    // Must precede the unhooking, while consumers can still receive the last message.
    Flush();
    link_->OnArrival = nullptr;
    link_->OnQuiet = nullptr;
    link_ = nullptr;
}

void TLoggerPipeline::Dispatch(const std::vector<TLoggerMessage>& messages)
{
    // A consumer must not add another from within its call: growing the vector would invalidate
    // this loop.
    for (const TLoggerMessage& message : messages) {
        lastMessageAt_ = MessageTime(message);
        for (const TConsumer& consumer : consumers_) {
            try {
                consumer(message);
            } catch (...) {
                // A consumer keeps its errors to itself; the others and the
                // link go on.
            }
        }
    }
    if (noise_ && framer_.NoiseBytes() != noiseSaid_) {
        // Stored before the call, so a throwing callback is not told the same total again.
        noiseSaid_ = framer_.NoiseBytes();
        try {
            noise_(noiseSaid_);
        } catch (...) {
            // As above.
        }
    }
}

QDateTime MessageTime(const TLoggerMessage& message)
{
    return QDateTime::fromMSecsSinceEpoch(std::visit([](const auto& m) { return m.AtMSecs; }, message));
}
