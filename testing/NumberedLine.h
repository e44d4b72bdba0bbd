#pragma once

#include "link/LiveValues.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <functional>
#include <thread>

class PtyPair;

// Live-values messages that carry their number, so that a test can count
// exactly what was sent, stored, lost or stored twice.

// Message number n (0 to kMostNumbered - 1): its power and solar voltage
// tell it apart from every other; its grid voltage and temperature stay as
// those of a real line do.
inline constexpr int kMostNumbered = 4096;
QByteArray NumberedLive(int number);
// The number of a message as decoded, or -1 for none of them.
int NumberOfLive(const TLiveValues& values);
// 0, 1, ..., count - 1 from first on.
QList<int> NumberRange(int first, int count);

// The far end of the cable on a thread of its own: writes the chunks given
// to a pty's master at the line's pace (a byte takes 3.4375 ms at 3200
// bit/s, 8N2), or at a given interval a chunk. With StopWhenHungUp it stops
// once the program has closed the port, and Sent() counts the chunks
// written while it was open.
class TLineSender {
public:
    explicit TLineSender(PtyPair& pty) : pty_(pty) {}
    ~TLineSender() { Join(); }

    bool StopWhenHungUp = false;
    int IntervalMs = 0; // 0: the line's pace

    void Send(QList<QByteArray> chunks);
    bool Done() const { return done_; }
    bool Failed() const { return failed_; }
    int Sent() const { return sent_; }
    void Join();

private:
    PtyPair& pty_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<bool> failed_{false};
    std::atomic<int> sent_{0};
};
