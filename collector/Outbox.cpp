/*
 * Queues read-outs in id order, takes their messages from waiting to out to done, and works out
 * from this how far the mark may move. Next only offers messages; Sent counts them as out,
 * Acknowledged finishes them, and Advance drops finished read-outs from the front. A lost
 * connection sets unacknowledged messages back to waiting, so Next offers them again.
 */
#include "collector/Outbox.h"

#include <algorithm>

// A token is a message's place: the first entry's first message has
// firstToken_, and they count on through the entries in order.

void TOutbox::SetMark(qint64 mark)
{
    // The mark never goes back, even when the one handed in is lower than what was acknowledged
    // here.
    mark_ = std::max(mark_, mark);
    while (!entries_.empty() && entries_.front().ReadoutId <= mark_) {
        // Messages still out leave the count with their entry; otherwise they would go on taking
        // up places of mostInFlight_.
        for (const TMessage& m : entries_.front().Messages)
            if (m.State == osOut)
                --inFlight_;
        firstToken_ += static_cast<qint64>(entries_.front().Messages.size());
        entries_.pop_front();
    }
}

void TOutbox::Add(TOutboxEntry entry)
{
    if (entry.ReadoutId <= LastAdded())
        return;
    lastAdded_ = entry.ReadoutId;
    TEntry e;
    e.ReadoutId = entry.ReadoutId;
    for (TMqttPublication& p : entry.Messages) {
        p.Qos = 1; // acknowledged, or it goes again
        e.Messages.push_back({std::move(p)});
    }
    entries_.push_back(std::move(e));
    // A read-out without messages (nothing new in it) is done at once.
    Advance();
}

std::vector<std::pair<qint64, TMqttPublication>> TOutbox::Next()
{
    std::vector<std::pair<qint64, TMqttPublication>> out;
    qint64 token = firstToken_;
    for (TEntry& e : entries_) {
        for (TMessage& m : e.Messages) {
            // With mostInFlight_ 20 and 18 out, at most two are offered.
            if (inFlight_ + static_cast<int>(out.size()) >= mostInFlight_)
                return out;
            if (m.State == osWaiting)
                out.emplace_back(token, m.Publication);
            // Counts the messages passed over too, since Sent finds a message by its position.
            ++token;
        }
    }
    return out;
}

void TOutbox::Sent(qint64 token, int mid)
{
    qint64 at = firstToken_;
    for (TEntry& e : entries_) {
        const qint64 size = static_cast<qint64>(e.Messages.size());
        if (token < at + size) {
            // An index into this entry, so the token must not lie before firstToken_.
            TMessage& m = e.Messages[static_cast<size_t>(token - at)];
            if (m.State == osWaiting && mid >= 0) {
                m.State = osOut;
                m.Mid = mid;
                ++inFlight_;
            }
            return;
        }
        at += size;
    }
}

bool TOutbox::Acknowledged(int mid)
{
    // State is compared as well, because a done message keeps its Mid and MQTT ids are used again.
    for (TEntry& e : entries_)
        for (TMessage& m : e.Messages)
            if (m.State == osOut && m.Mid == mid) {
                m.State = osDone;
                --inFlight_;
                const qint64 before = mark_;
                Advance();
                return mark_ != before;
            }
    return false;
}

void TOutbox::ConnectionLost()
{
    for (TEntry& e : entries_)
        for (TMessage& m : e.Messages)
            if (m.State == osOut) {
                m.State = osWaiting;
                m.Mid = -1;
            }
    inFlight_ = 0;
}

int TOutbox::Waiting() const
{
    int n = 0;
    for (const TEntry& e : entries_)
        for (const TMessage& m : e.Messages)
            n += m.State != osDone ? 1 : 0;
    return n;
}

void TOutbox::Advance()
{
    // Acknowledgements can come out of order: with 7 and 8 queued and 8 done first, mark_ stays
    // where it is until 7 is done, then goes to 8 in one call.
    while (!entries_.empty()
           && std::all_of(entries_.front().Messages.begin(), entries_.front().Messages.end(),
                          [](const TMessage& m) { return m.State == osDone; })) {
        mark_ = std::max(mark_, entries_.front().ReadoutId);
        firstToken_ += static_cast<qint64>(entries_.front().Messages.size());
        entries_.pop_front();
    }
}
