#pragma once

#include "schedule/Schedule.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// The clocks the scheduler reads: the local date and time, a monotonic
// millisecond counter, and whether the PC's clock is synchronised. Tests
// give one of their own and move its time themselves.
class TScheduleClock {
public:
    virtual ~TScheduleClock() = default;
    virtual QDateTime LocalNow() const = 0;
    virtual qint64 MonotonicMs() const = 0;
    virtual TClockSync Sync() const = 0;

    TNow Now() const { return {LocalNow(), MonotonicMs()}; }
};

// The PC's clocks: QDateTime::currentDateTime, the system's monotonic clock
// (QElapsedTimer), SystemClockSynchronised.
class TSystemScheduleClock final : public TScheduleClock {
public:
    QDateTime LocalNow() const override;
    qint64 MonotonicMs() const override;
    TClockSync Sync() const override;
};

// Drives the automatic read-outs for a caller that owns the line (the
// collector, the window): it is told what happens, decides with NextAction
// and says what to send; it sends nothing itself. It looks at every event
// it is told of and when NextAction asks (a single-shot timer of at most
// kLookIntervalMs, so a wall clock that is set or a PC that slept is
// noticed within that); each look compares the wall clock with the
// monotonic one, and after a jump of more than kWallJumpMs plans from what
// the wall clock says now (WallJumps counts them).
//
// Before Start nothing is decided. Every signal comes from within a call
// of this object or its timer, after its state has taken the step: a
// receiver may call back in (a command that cannot be sent is reported as
// ReadoutFailed at once) and is looked at after it returns. No exception
// leaves it.
class TScheduler : public QObject {
    Q_OBJECT
public:
    TScheduler(const TScheduleSettings& settings, TScheduleClock& clock, QObject* parent = nullptr);

    // What the archive knows of this plant at start (invalid: none): the
    // time of its newest read-out and its newest day. Then the first look.
    void Start(const QDateTime& newestReadoutAt, const QDate& newestStoredDay);

    // Events on the line.
    void MessageHeard();
    void DumpBytesArriving(int bytesSoFar);
    // A read-out came complete: asked for or not, as long as the archive
    // keeps its days (one in doubt is no success).
    void ReadoutArrived(const TReadoutSeen& readout);
    // The read-out asked for came damaged or could not be sent.
    void ReadoutFailed(const QString& why);
    // The operator sent a command of their own (Get Data, the clock...).
    void OperatorCommand();
    // A read-out is asked for (a signal, a menu entry).
    void Demand();

    // Looks now; the timer calls it, and so may a test that moved its clock.
    void Look();

    const TScheduleState& State() const { return state_; }
    const TScheduleSettings& Settings() const { return settings_; }
    // The reason of the last look's decision, and its time to look again.
    const TScheduleDecision& LastDecision() const { return decision_; }
    // How often the wall clock jumped against the monotonic one.
    int WallJumps() const { return wallJumps_; }
    // The timer's interval, milliseconds; -1 while it is stopped.
    int TimerIntervalMs() const { return timer_.isActive() ? timer_.interval() : -1; }

signals:
    // Send the read-out command (00 01) now.
    void ReadoutDue(const QString& reason);
    // Send the clock (00 02 and the PC's local time) now.
    void SetClockDue(const QString& reason);
    // A warning or a fact for the user and the log, said once: a read-out
    // that failed, days lost, the archive's age (once a day), the logger's
    // clock left alone.
    void Said(const QString& text);

private:
    void LookOnce(const TNow& now);
    // Runs step; an exception it throws (a receiver's) is said, not passed on.
    template <class F>
    void Guarded(F&& step);
    void ReportFault(const QString& what);

    TScheduleSettings settings_;
    TScheduleClock& clock_;
    TScheduleState state_;
    TScheduleDecision decision_;
    QTimer timer_;
    bool looking_ = false;
    bool lookAgain_ = false;
    std::optional<qint64> skewMs_; // wall minus monotonic at the last look
    int wallJumps_ = 0;
    QDate warnedOn_;
    QString clockRefusalSaid_;
};
