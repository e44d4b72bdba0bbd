#pragma once

#include "mqtt/HomeAssistant.h"

#include <QList>

#include <deque>
#include <utility>
#include <vector>

// What goes to a broker out of the archive, and what the broker has
// acknowledged. The archive is the outbox: its read-outs in the order of
// their ids, each as a few messages (its figures, one event for each day it
// made new or changed). Messages go out with QoS 1, at most MostInFlight
// unacknowledged at a time; the mark (the archive keeps it, per broker)
// moves past a read-out only once the broker has acknowledged every one of
// its messages. When a connection ends, whatever was not acknowledged goes
// out again from the oldest on, in order: after a crash, too (the mark
// then comes from the archive), so a message can come twice, never not at
// all; each carries its day and read-out id.
struct TOutboxEntry {
    qint64 ReadoutId = 0;
    QList<TMqttPublication> Messages;
};

class TOutbox {
public:
    explicit TOutbox(int mostInFlight = 20) : mostInFlight_(mostInFlight) {}

    // What the broker has acknowledged (the archive's mark); entries up to
    // it are dropped.
    void SetMark(qint64 mark);
    qint64 Mark() const { return mark_; }
    // The newest read-out id added (or the mark): the archive is asked for
    // read-outs after it.
    qint64 LastAdded() const { return entries_.empty() ? std::max(mark_, lastAdded_) : entries_.back().ReadoutId; }

    // A read-out after LastAdded(); older ones are ignored.
    void Add(TOutboxEntry entry);

    // The messages to publish now, in order, as many as the bound allows,
    // each with a token for Sent.
    std::vector<std::pair<qint64, TMqttPublication>> Next();
    // A message of Next was published with the broker's message id, or not
    // (mid -1: no connection; it goes out again).
    void Sent(qint64 token, int mid);
    // The broker acknowledged mid. True when the mark moved (keep it).
    bool Acknowledged(int mid);
    // The connection ended: every message not acknowledged goes out again.
    void ConnectionLost();

    // Messages not yet acknowledged, and of them those out now.
    int Waiting() const;
    int InFlight() const { return inFlight_; }

private:
    enum TState { osWaiting, osOut, osDone };
    struct TMessage {
        TMqttPublication Publication;
        TState State = osWaiting;
        int Mid = -1;
    };
    struct TEntry {
        qint64 ReadoutId = 0;
        std::vector<TMessage> Messages;
    };
    void Advance();

    int mostInFlight_;
    qint64 mark_ = 0;
    qint64 lastAdded_ = 0;
    qint64 firstToken_ = 0; // the token of the first message of the first entry
    std::deque<TEntry> entries_;
    int inFlight_ = 0;
};
