/*
 * Turns what the caller reports and the passing of time into signals: a read-out is due, the clock
 * is to be set, or something is to be said. The event methods note their event in state_ and then
 * call Look, which repeats LookOnce while a step asks for it and sets the timer for the next look.
 * LookOnce lets NextAction decide from state_, settings_ and the present time, and carries out at
 * most one action per round. Start must come first, since events are dropped until state_ is
 * started.
 */
#include "schedule/Scheduler.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

QDateTime TSystemScheduleClock::LocalNow() const
{
    return QDateTime::currentDateTime();
}

qint64 TSystemScheduleClock::MonotonicMs() const
{
    // A timer just started has the present monotonic time as its reference. Only differences
    // between such readings mean anything.
    QElapsedTimer timer;
    timer.start();
    return timer.msecsSinceReference();
}

TClockSync TSystemScheduleClock::Sync() const
{
    return SystemClockSynchronised();
}

namespace {

// The most looks in a row that one call makes (each after a step of the
// state: a command asked for, a failure noted); more would be a fault.
constexpr int kMaxRounds = 8;

// Needs the failure already counted in state. With the default delays, Failures = 2 gives "2
// read-outs failed in a row; the next try in 120 s."
QString NextTryText(const TScheduleState& state, const TScheduleSettings& settings)
{
    return QStringLiteral("%1 read-out%2 failed in a row; the next try in %3 s.")
        .arg(state.Failures)
        .arg(state.Failures == 1 ? QString() : QStringLiteral("s"))
        .arg(settings.RetryDelaySeconds(state.Failures));
}

} // namespace

TScheduler::TScheduler(const TScheduleSettings& settings, TScheduleClock& clock, QObject* parent)
    : QObject(parent), settings_(settings), clock_(clock)
{
    timer_.setSingleShot(true);
    // A coarse timer may fire some percent early, before the time NextAction named.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &TScheduler::Look);
}

// What step changed before it threw stays changed, and the caller carries on, so the Look after an
// event still sets the timer.
template <class F>
void TScheduler::Guarded(F&& step)
{
    try {
        step();
    } catch (const std::exception& e) {
        ReportFault(QString::fromUtf8(e.what()));
    } catch (...) {
        ReportFault(QStringLiteral("an unknown exception"));
    }
}

void TScheduler::ReportFault(const QString& what)
{
    try {
        emit Said(QStringLiteral("The automatic read-outs stopped a fault: %1").arg(what));
    } catch (...) {
        // A receiver that throws again: nothing more can be said.
    }
}

void TScheduler::Start(const QDateTime& newestReadoutAt, const QDate& newestStoredDay)
{
    Guarded([&] { state_ = StartSchedule(clock_.Now(), newestReadoutAt, newestStoredDay); });
    Look();
}

void TScheduler::MessageHeard()
{
    if (!state_.Started)
        return;
    Guarded([&] { NoteMessageHeard(state_, clock_.Now()); });
    Look();
}

void TScheduler::DumpBytesArriving(int bytesSoFar)
{
    if (!state_.Started)
        return;
    Guarded([&] { NoteDumpBytes(state_, bytesSoFar, clock_.Now()); });
    Look();
}

void TScheduler::ReadoutArrived(const TReadoutSeen& readout)
{
    if (!state_.Started)
        return;
    Guarded([&] {
        const TDayRange lost = NoteReadoutArrived(state_, readout, clock_.Now());
        if (!lost.IsEmpty())
            emit Said(LostDaysText(lost, lost.Last.addDays(1)));
    });
    Look();
}

void TScheduler::ReadoutFailed(const QString& why)
{
    if (!state_.Started)
        return;
    Guarded([&] {
        // Copied first, because NoteReadoutFailed is handed state_ to change and the text needs
        // the time of the request that failed.
        const QDateTime askedAt = state_.AwaitedAt;
        if (NoteReadoutFailed(state_, clock_.Now()))
            emit Said(QStringLiteral("The read-out asked for at %1 failed: %2; %3")
                          .arg(askedAt.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")), why,
                               NextTryText(state_, settings_)));
    });
    Look();
}

void TScheduler::OperatorCommand()
{
    if (!state_.Started)
        return;
    Guarded([&] { NoteOperatorCommand(state_, clock_.Now()); });
    Look();
}

void TScheduler::Demand()
{
    if (!state_.Started)
        return;
    Guarded([&] { NoteDemand(state_, clock_.Now()); });
    Look();
}

// A receiver that calls back in during a signal ends up here with looking_ set. That inner call
// only asks for another round, so LookOnce never runs nested.
void TScheduler::Look()
{
    if (!state_.Started)
        return;
    if (looking_) {
        lookAgain_ = true;
        return;
    }
    looking_ = true;
    int rounds = 0;
    do {
        // Cleared before the step, so that a request made during it counts for the next round.
        lookAgain_ = false;
        Guarded([&] { LookOnce(clock_.Now()); });
    } while (lookAgain_ && ++rounds < kMaxRounds);
    looking_ = false;
    // LookAgainMs is on the monotonic scale. A time already past gives 1 ms; if the rounds ran out
    // with a look still wanted, 0 ms continues from the event loop.
    const qint64 wait = lookAgain_ ? 0 : std::max<qint64>(decision_.LookAgainMs - clock_.MonotonicMs(), 1);
    timer_.start(static_cast<int>(std::clamp<qint64>(wait, 0, kLookIntervalMs)));
}

void TScheduler::LookOnce(const TNow& now)
{
    state_.Sync = clock_.Sync();
    // A wall clock that jumped (set, corrected, a sleep): this look plans
    // anew from what it says now, and so does the timer after it.
    const qint64 skew = now.Local.toMSecsSinceEpoch() - now.Ms;
    // The first look has no earlier skew and counts no jump. Taking the new skew at each look
    // keeps slow drift from adding up to one.
    if (skewMs_ && std::abs(skew - *skewMs_) > kWallJumpMs)
        ++wallJumps_;
    skewMs_ = skew;

    decision_ = NextAction(state_, settings_, now);
    // Comes before the action: the overdue read-out is noted as failed, and the next round decides
    // from that state.
    if (decision_.ReadoutOverdue) {
        NoteReadoutFailed(state_, now);
        lookAgain_ = true;
        QString text = decision_.Reason;
        text[0] = text[0].toUpper();
        emit Said(QStringLiteral("%1; %2").arg(text, NextTryText(state_, settings_)));
        return;
    }
    switch (decision_.Action) {
    case saReadout:
        NoteReadoutAsked(state_, now);
        lookAgain_ = true;
        // The reference to decision_.Reason holds while receivers run, since a nested Look leaves
        // decision_ alone.
        emit ReadoutDue(decision_.Reason);
        return;
    case saSetClock:
        NoteClockSet(state_, now);
        // After a setting, the same refusal is news again and may be said once more.
        clockRefusalSaid_.clear();
        lookAgain_ = true;
        emit SetClockDue(decision_.Reason);
        return;
    case saNone:
        break;
    }
    if (decision_.ClockLeftAlone && decision_.Reason != clockRefusalSaid_) {
        clockRefusalSaid_ = decision_.Reason;
        emit Said(QStringLiteral("The logger's clock is due to be set (%1).").arg(decision_.Reason));
    }
    // The archive's age, once a day, judged when no read-out is on its way.
    if (!state_.AwaitedMs && warnedOn_ != now.Local.date()) {
        const QString warning = ArchiveAgeWarning(state_.NewestStoredDay, now.Local.date(), settings_.WarnAfterDays);
        if (!warning.isEmpty()) {
            // Marked only when there was something to say, so a day without a warning is judged
            // again at later looks.
            warnedOn_ = now.Local.date();
            emit Said(warning);
        }
    }
}
