#include "link/LineFramer.h"

#include <algorithm>
#include <cstdlib>

namespace {

// A dump's byte 1 is its start month, byte 2 its start day (0 stands for
// a date the logger does not know).
constexpr std::uint8_t kMaxDumpMonth = 12;
constexpr std::uint8_t kMaxDumpDay = 31;

// How far two live-values messages in a row may differ at most in the
// raw grid voltage (volts) and the raw temperature (1.5 degrees a step).
constexpr int kGridVoltageByte = 3;
constexpr int kGridVoltageStep = 20;
constexpr int kTemperatureByte = 4;
constexpr int kTemperatureStep = 8;

// Bytes consumed before the buffer is compacted.
constexpr qsizetype kCompactAfter = 4096;

} // namespace

std::vector<TLoggerMessage> TLineFramer::Push(const char* bytes, qsizetype size, qint64 atMSecs, bool quietBefore)
{
    std::vector<TLoggerMessage> out;
    if (quietBefore)
        out = Decide(true);
    if (size <= 0)
        return out;
    buffer_.append(bytes, size);
    pieces_.push_back({base_ + Size(), atMSecs});
    std::vector<TLoggerMessage> more = Decide(false);
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    return out;
}

std::vector<TLoggerMessage> TLineFramer::Quiet()
{
    return Decide(true);
}

void TLineFramer::Requested(qint64 atMSecs)
{
    requestAt_ = atMSecs;
    requestOpen_ = true;
}

qint64 TLineFramer::TimeOf(qsizetype i) const
{
    const qint64 position = base_ + i;
    for (const TPieceEnd& piece : pieces_)
        if (piece.End > position)
            return piece.AtMSecs;
    return pieces_.empty() ? 0 : pieces_.back().AtMSecs;
}

bool TLineFramer::RequestOpen(qsizetype i) const
{
    if (!requestOpen_)
        return false;
    const qint64 at = TimeOf(i);
    return at >= requestAt_ && at - requestAt_ <= kRequestWindowMs;
}

bool TLineFramer::DumpStart(qsizetype i, bool strict) const
{
    if (i + 2 >= Size())
        return false;
    const std::uint8_t month = At(i + 1);
    const std::uint8_t day = At(i + 2);
    if (strict)
        return month >= 1 && month <= kMaxDumpMonth && day >= 1 && day <= kMaxDumpDay;
    return month <= kMaxDumpMonth && day <= kMaxDumpDay;
}

TLineFramer::TAnswer TLineFramer::EndFits(qsizetype end, bool final) const
{
    const qsizetype n = Size();
    if (end == n)
        return final ? awYes : awWait;
    if (At(end) == kLiveValuesLead)
        return awYes;
    if (end + 2 >= n)
        return final ? awNo : awWait;
    // A dump's zeros after its last day look like a zero date: only while a
    // read-out is awaited may one with a zero date begin here.
    return DumpStart(end, !RequestOpen(end)) ? awYes : awNo;
}

TLineFramer::TStep TLineFramer::DumpAt(bool final) const
{
    const qsizetype n = Size();
    if (n < 3)
        return {final ? TStep::skFail : TStep::skWait};
    if (!DumpStart(0, false))
        return {TStep::skFail};
    if (n < kEnergyDumpSize)
        return {final ? TStep::skFail : TStep::skWait};
    // Not asked for, a dump must not hold what reads as live values.
    if (!RequestOpen(0) && HoldsLiveRun(0, kEnergyDumpSize))
        return {TStep::skFail};
    switch (EndFits(kEnergyDumpSize, final)) {
    case awYes:
        return {TStep::skDump};
    case awWait:
        // Alone so far right after a quiet line: taken now.
        if (anchor_ == anStrong && n == kEnergyDumpSize)
            return {TStep::skDump};
        return {TStep::skWait};
    case awNo:
        break;
    }
    // A read-out asked for that came damaged is kept as it came.
    if (RequestOpen(0))
        return {TStep::skDump, false};
    return {TStep::skFail};
}

TLineFramer::TStep TLineFramer::AtAnchor(bool final) const
{
    const qsizetype n = Size();
    if (At(0) != kLiveValuesLead)
        return DumpAt(final);
    const auto live = [&](bool mayBeDump) -> TStep {
        if (n < kLiveValuesSize)
            return {final ? TStep::skFail : TStep::skWait};
        switch (EndFits(kLiveValuesSize, final)) {
        case awYes:
            return {TStep::skLive};
        case awWait:
            if (anchor_ == anStrong && n == kLiveValuesSize && !mayBeDump)
                return {TStep::skLive};
            return {TStep::skWait};
        case awNo:
            break;
        }
        return {TStep::skFail};
    };
    // While a read-out is awaited, 0x11 may be a dump's fill level (7 days),
    // unless what follows is a run of live-values messages.
    if (RequestOpen(0)) {
        if (n < 3 && !final)
            return {TStep::skWait};
        const bool run = n > 2 * kLiveValuesSize && At(kLiveValuesSize) == kLiveValuesLead
                         && At(2 * kLiveValuesSize) == kLiveValuesLead;
        if (!run && DumpStart(0, true)) {
            const TStep dump = DumpAt(final);
            if (dump.Kind == TStep::skWait || (dump.Kind == TStep::skDump && dump.Framed))
                return dump;
            const TStep asLive = live(true);
            if (asLive.Kind != TStep::skFail)
                return asLive;
            return dump;
        }
    }
    const TStep asLive = live(false);
    if (asLive.Kind != TStep::skFail)
        return asLive;
    return DumpAt(final);
}

bool TLineFramer::LikeNeighbour(qsizetype i, qsizetype next) const
{
    const auto near = [&](int byte, int most) { return std::abs(int(At(i + byte)) - int(At(next + byte))) <= most; };
    return near(kGridVoltageByte, kGridVoltageStep) && near(kTemperatureByte, kTemperatureStep);
}

bool TLineFramer::HoldsLiveRun(qsizetype from, qsizetype to) const
{
    // Three lead bytes six apart, twice: a stream of live-values messages.
    int runs = 0;
    for (qsizetype p = from; p + 2 * kLiveValuesSize < to; ++p) {
        if (At(p) == kLiveValuesLead && At(p + kLiveValuesSize) == kLiveValuesLead
            && At(p + 2 * kLiveValuesSize) == kLiveValuesLead && ++runs >= 2)
            return true;
    }
    return false;
}

TLineFramer::TStep TLineFramer::Resync(qsizetype from, bool final, qsizetype& at) const
{
    const qsizetype n = Size();
    // Whether a message found at q ends at end: the line quiet there, or a
    // live-values message beginning there that the one at q reads like
    // (grid voltage and temperature change slowly; random bytes do not),
    // or, after a dump, a run of two. awWait: more bytes must come first.
    const auto endsAt = [&](qsizetype q, qsizetype end, bool dump) -> TAnswer {
        if (end > n)
            return final ? awNo : awWait;
        if (end == n)
            return final ? awYes : awWait;
        if (At(end) != kLiveValuesLead)
            return awNo;
        const qsizetype next = end + kLiveValuesSize;
        if (next > n)
            return final ? awNo : awWait;
        if (!dump)
            return LikeNeighbour(q, end) ? awYes : awNo;
        if (next == n)
            return final ? awYes : awWait;
        return At(next) == kLiveValuesLead ? awYes : awNo;
    };
    for (qsizetype q = from; q < n; ++q) {
        if (At(q) == kLiveValuesLead) {
            const TAnswer a = endsAt(q, q + kLiveValuesSize, false);
            if (a != awNo) {
                at = q;
                return {a == awYes ? TStep::skLive : TStep::skWait};
            }
        }
        if (q + 2 >= n) {
            if (!final) {
                at = q;
                return {TStep::skWait};
            }
            continue;
        }
        if (!DumpStart(q, true))
            continue;
        TAnswer a = endsAt(q, q + kEnergyDumpSize, true);
        if (a == awYes && HoldsLiveRun(q, q + kEnergyDumpSize))
            a = awNo;
        if (a != awNo) {
            at = q;
            return {a == awYes ? TStep::skDump : TStep::skWait};
        }
    }
    at = n;
    return {TStep::skFail};
}

void TLineFramer::Take(TStep step, std::vector<TLoggerMessage>& out)
{
    if (step.Kind == TStep::skLive) {
        TLiveMessage live;
        live.AtMSecs = TimeOf(kLiveValuesSize - 1);
        for (int i = 0; i < kLiveValuesSize; ++i)
            live.Bytes[static_cast<size_t>(i)] = At(i);
        out.emplace_back(live);
        Drop(kLiveValuesSize);
        return;
    }
    TDumpMessage dump;
    dump.AtMSecs = TimeOf(kEnergyDumpSize - 1);
    dump.Bytes = buffer_.mid(start_, kEnergyDumpSize);
    dump.Requested = RequestOpen(0);
    dump.Framed = step.Framed;
    if (dump.Requested)
        requestOpen_ = false; // one request, one read-out
    out.emplace_back(std::move(dump));
    Drop(kEnergyDumpSize);
}

void TLineFramer::Drop(qsizetype count)
{
    start_ += count;
    base_ += count;
    while (!pieces_.empty() && pieces_.front().End <= base_)
        pieces_.pop_front();
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ >= kCompactAfter) {
        buffer_.remove(0, start_);
        start_ = 0;
    }
}

std::vector<TLoggerMessage> TLineFramer::Decide(bool final)
{
    std::vector<TLoggerMessage> out;
    while (Size() > 0) {
        qsizetype from = 0;
        if (anchor_ != anNone) {
            const TStep step = AtAnchor(final);
            if (step.Kind == TStep::skWait)
                break;
            if (step.Kind != TStep::skFail) {
                Take(step, out);
                anchor_ = step.Framed ? anWeak : anNone;
                continue;
            }
            // Where the message before ended, a lead byte begins a message:
            // whatever made it fail came after it, and no message begins
            // inside it. Elsewhere the next one may begin at the next byte.
            from = anchor_ == anWeak && At(0) == kLiveValuesLead ? kLiveValuesSize : 1;
            anchor_ = anNone;
        }
        qsizetype at = 0;
        const TStep step = Resync(from, final, at);
        noise_ += at;
        Drop(at);
        if (step.Kind == TStep::skWait)
            break;
        if (step.Kind == TStep::skFail)
            continue; // everything held was noise
        Take(step, out);
        anchor_ = anWeak;
    }
    if (final)
        anchor_ = anStrong;
    return out;
}
