/*
 * Decides whether the logger is due a read-out or a clock setting, from a TScheduleState that the
 * caller owns. StartSchedule builds that state, the Note functions record events in it, and
 * NextAction takes it as const, so a decision has no effect on the next one until the caller notes
 * what was done. Slots are compared as wall times, while time-outs and retry delays run on the
 * monotonic milliseconds of TNow. ReadoutDays gives a dump's yearless start its year, and the
 * resulting dates move the newest stored day and show whether the logger's clock is wrong.
 */
#include "schedule/Schedule.h"

#include <QTimeZone>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;
// How far back a turn of the clock is looked for: more than any change of
// daylight-saving time moves it.
constexpr qint64 kTurnBackLookMs = 3LL * 60 * 60 * 1000;

QString DateText(const QDate& date)
{
    return date.toString(QStringLiteral("dd.MM.yyyy"));
}

QString TimeText(const QDateTime& local)
{
    return local.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

// An age as a log says it.
QString AgeText(qint64 ms)
{
    // Each unit is cut down, not rounded: 119 minutes stay "119 min", 120 become "2 h", and 72
    // hours become "3 days".
    const qint64 minutes = ms / 60000;
    if (minutes < 120)
        return QStringLiteral("%1 min").arg(minutes);
    const qint64 hours = minutes / 60;
    if (hours < 72)
        return QStringLiteral("%1 h").arg(hours);
    return QStringLiteral("%1 days").arg(hours / 24);
}

// Rounds up, so that a wait with 1 ms left reads "1 s" and not "0 s"; 4001 ms read "5 s".
QString SecondsText(qint64 ms)
{
    return QStringLiteral("%1 s").arg((ms + 999) / 1000);
}

// Adding the UTC offset makes the number follow the face of the clock: 12:00 at +02:00 is the
// instant 10:00 UTC, and the result is that of 12:00 UTC. Such numbers compare with KeyMs, but not
// with plain epoch milliseconds.
qint64 WallMs(const QDateTime& local)
{
    return local.toMSecsSinceEpoch() + qint64(local.offsetFromUtc()) * 1000;
}

// The way back from a wall time. The result is marked UTC only so that no zone shifts it again; it
// is for reading date and time off, not for use as an instant.
QDateTime WallDateTime(qint64 wallMs)
{
    return QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC);
}

// A slot on the same scale as WallMs. Taking it as UTC also gives a slot in the hour skipped in
// spring a definite value.
qint64 KeyMs(const QDate& date, const QTime& time)
{
    return QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
}

// instant in the time zone of like.
QDateTime InZoneOf(const QDateTime& instant, const QDateTime& like)
{
    switch (like.timeSpec()) {
    case Qt::TimeZone:
        return instant.toTimeZone(like.timeZone());
    case Qt::LocalTime:
        return instant.toLocalTime();
    case Qt::OffsetFromUTC:
        return instant.toOffsetFromUtc(like.offsetFromUtc());
    case Qt::UTC:
        return instant.toUTC();
    }
    return instant;
}

// Of the times of day (ascending, at least one), the latest slot at or
// before a wall time and the earliest after it, as wall times.
struct TSlots {
    qint64 LatestMs = 0;
    QDate LatestDate;
    QTime LatestTime;
    qint64 NextMs = 0;
};

TSlots SlotsAround(const QList<QTime>& times, qint64 wallMs)
{
    // With 06:00 and 18:00, a wall time of 05:00 leaves i at 0: the latest slot is yesterday's
    // 18:00, the next today's 06:00. At exactly 18:00 i is 2: the latest is today's 18:00, the
    // next tomorrow's 06:00. An empty list would make last() and first() invalid, so callers check
    // for it.
    TSlots s;
    const QDateTime wall = WallDateTime(wallMs);
    const QDate today = wall.date();
    const QTime now = wall.time();
    qsizetype i = 0;
    while (i < times.size() && times[i] <= now)
        ++i;
    if (i > 0) {
        s.LatestDate = today;
        s.LatestTime = times[i - 1];
    } else {
        s.LatestDate = today.addDays(-1);
        s.LatestTime = times.last();
    }
    s.LatestMs = KeyMs(s.LatestDate, s.LatestTime);
    s.NextMs = i < times.size() ? KeyMs(today, times[i]) : KeyMs(today.addDays(1), times.first());
    return s;
}

// Whether the newest read-out at at is older than hours, or none, or
// dated later (a clock that was wrong then or is now).
bool Stale(const QDateTime& newest, const QDateTime& at, int hours)
{
    // An age of exactly hours is not stale yet. The product is taken in qint64 because from 597
    // hours on the milliseconds no longer fit an int.
    return !newest.isValid() || newest > at || newest.msecsTo(at) > qint64(hours) * 60 * 60 * 1000;
}

// Tests in the same order as Stale and is meant for a case where Stale was true: the last sentence
// claims an age above the limit without checking it.
QString StalenessText(const QDateTime& newest, const QDateTime& at, int hours)
{
    if (!newest.isValid())
        return QStringLiteral("there is no read-out of this plant");
    if (newest > at)
        return QStringLiteral("the newest read-out is dated later, %1").arg(TimeText(InZoneOf(newest, at)));
    return QStringLiteral("the newest read-out is %1 old (more than %2 h)").arg(AgeText(newest.msecsTo(at))).arg(hours);
}

bool InMidnightWindow(const QTime& time)
{
    // With a window of 10 minutes this is true from 23:50 (minute 1430) up to and including 00:09;
    // 00:10 is outside.
    const int minute = time.hour() * 60 + time.minute();
    return minute >= 24 * 60 - kMidnightWindowMinutes || minute < kMidnightWindowMinutes;
}

// What keeps any command back now, and until when; empty when nothing.
QString Busy(const TScheduleState& state, const TNow& now, qint64& until)
{
    // until is a monotonic time and is written only when a text is returned. The first hold found
    // wins even if a later one lasts longer; the caller then looks again at until and meets the
    // next one.
    if (state.DumpBytes > 0 && now.Ms - state.DumpBytesMs < kDumpQuietMs) {
        until = state.DumpBytesMs + kDumpQuietMs;
        return QStringLiteral("a dump is arriving (%1 bytes so far)").arg(state.DumpBytes);
    }
    if (state.OperatorMs && now.Ms - *state.OperatorMs < kOperatorCommandMs) {
        until = *state.OperatorMs + kOperatorCommandMs;
        return QStringLiteral("the operator's own command is under way");
    }
    if (state.ClockSetMs && now.Ms - *state.ClockSetMs < kClockSetGapMs) {
        until = *state.ClockSetMs + kClockSetGapMs;
        return QStringLiteral("the logger's clock has just been set");
    }
    return QString();
}

// How long the logger has been silent by either clock.
qint64 SilentMs(const TScheduleState& state, const TNow& now)
{
    // A wall clock set back makes this negative, and the monotonic difference wins below. One set
    // forward by ten minutes or more counts as silence.
    const qint64 byWall = state.LastHeard.Local.isValid() && now.Local.isValid()
                              ? state.LastHeard.Local.msecsTo(now.Local)
                              : 0;
    return std::max(now.Ms - state.LastHeard.Ms, byWall);
}

} // namespace

// Keeps a slot from coming twice when an hour repeats. If 03:00 is turned back to 02:00, then at
// the second 02:10 the plain wall time is 02:10, but the result is 02:59:59.999, so a slot at
// 02:30 served in the first pass stays served. From 03:00 on the plain wall time is the higher one
// again.
qint64 HighestWallMs(const QDateTime& local)
{
    qint64 wall = WallMs(local);
    if (local.timeSpec() != Qt::LocalTime && local.timeSpec() != Qt::TimeZone)
        return wall;
    const QTimeZone zone = local.timeZone();
    if (!zone.isValid() || !zone.hasTransitions())
        return wall;
    // previousTransition looks strictly before the time it is given; the added millisecond lets it
    // find a turn that happens at this very instant.
    const QTimeZone::OffsetData turn = zone.previousTransition(local.addMSecs(1));
    if (!turn.atUtc.isValid())
        return wall;
    const qint64 at = turn.atUtc.toMSecsSinceEpoch();
    if (local.toMSecsSinceEpoch() - at > kTurnBackLookMs)
        return wall;
    const qint64 before = at - 1;
    const int offsetBefore = zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(before, Qt::UTC));
    // When the clock went forward, the wall time before the turn is the lower one, so the maximum
    // leaves wall as it was.
    return std::max(wall, before + qint64(offsetBefore) * 1000);
}

TDayRange ReadoutDays(const TReadoutSeen& readout, const QDate& today)
{
    TDayRange best;
    if (readout.DayCount <= 0 || !today.isValid())
        return best;
    qint64 bestDistance = 0;
    // The years on both sides are tried because a read-out can cross New Year. A start of 30
    // December with 5 days, seen on 3 January 2025, ends on that very day if begun in 2024
    // (distance 0), but 365 days off if begun in 2025.
    for (int year = today.year() - 1; year <= today.year() + 1; ++year) {
        const QDate first(year, readout.StartMonth, readout.StartDay);
        // 29 February exists in leap years only; the other years drop out here. A month or day of
        // 0 drops out in all three, and the range stays empty.
        if (!first.isValid())
            continue;
        const QDate last = first.addDays(readout.DayCount - 1);
        const qint64 distance = std::abs(last.daysTo(today));
        if (best.IsEmpty() || distance < bestDistance) {
            best = {first, last};
            bestDistance = distance;
        }
    }
    return best;
}

TDayRange LostDays(const QDate& newestStoredDay, const QDate& readoutStart)
{
    if (!newestStoredDay.isValid() || !readoutStart.isValid())
        return {};
    // A read-out that starts on the very next day or overlaps the archive loses nothing. With the
    // newest day 10 March, a start on 11 March gives an empty range and a start on 14 March gives
    // 11 to 13 March.
    const QDate firstMissing = newestStoredDay.addDays(1);
    if (readoutStart <= firstMissing)
        return {};
    return {firstMissing, readoutStart.addDays(-1)};
}

// An age of 120 days leaves 6, 126 leaves 0 and 130 gives -4. Both dates must be valid: daysTo
// returns 0 for an invalid one, and the answer would be the full 126.
int DaysLeft(const QDate& newestStoredDay, const QDate& today)
{
    return kLoggerDays - static_cast<int>(newestStoredDay.daysTo(today));
}

QString ArchiveAgeWarning(const QDate& newestStoredDay, const QDate& today, int warnAfterDays)
{
    if (!newestStoredDay.isValid() || !today.isValid())
        return QString();
    const qint64 age = newestStoredDay.daysTo(today);
    // A newest day later than today gives a negative age and so no warning.
    if (age <= warnAfterDays)
        return QString();
    const int left = DaysLeft(newestStoredDay, today);
    const QString head = QStringLiteral("The newest day in the archive, %1, is %2 days old; the logger keeps %3 days")
                             .arg(DateText(newestStoredDay))
                             .arg(age)
                             .arg(kLoggerDays);
    if (left > 0)
        return head + QStringLiteral(": a read-out within %1 days still gets every day since.").arg(left);
    if (left == 0)
        return head + QStringLiteral(": only a read-out today still gets every day since.");
    // At an age of 130 days left is -4: the four days after the newest stored one are gone, and a
    // read-out today starts on the fifth.
    return head + QStringLiteral(": the %1 days from %2 to %3 are lost already; a read-out now keeps the others.")
                      .arg(-left)
                      .arg(DateText(newestStoredDay.addDays(1)), DateText(newestStoredDay.addDays(-left)));
}

QString LostDaysText(const TDayRange& lost, const QDate& readoutStart)
{
    if (lost.IsEmpty())
        return QString();
    // The end of the archive is worked out as the day before lost.First, which holds for a range
    // made by LostDays.
    return QStringLiteral("%1 %2 lost: the read-out starts on %3, and the archive ends on %4; the logger overwrote "
                          "%5 to %6 before they were read.")
        .arg(lost.Count())
        .arg(lost.Count() == 1 ? QStringLiteral("day is") : QStringLiteral("days are"))
        .arg(DateText(readoutStart), DateText(lost.First.addDays(-1)), DateText(lost.First), DateText(lost.Last));
}

TScheduleState StartSchedule(const TNow& now, const QDateTime& newestReadoutAt, const QDate& newestStoredDay)
{
    // ClockServedThroughWall stays unset, so in daily mode the most recent 03:00 counts as due
    // from the start. NewestAtStart is kept apart from NewestReadoutAt because the latter moves
    // with each read-out, while the check at start needs the old value.
    TScheduleState s;
    s.Started = true;
    s.StartAt = now;
    s.NewestAtStart = newestReadoutAt;
    s.NewestReadoutAt = newestReadoutAt;
    s.NewestStoredDay = newestStoredDay;
    // Slots up to the newest read-out are served; one dated later than now
    // serves none.
    if (newestReadoutAt.isValid() && now.Local.isValid() && newestReadoutAt <= now.Local)
        s.ServedThroughWall = HighestWallMs(InZoneOf(newestReadoutAt, now.Local));
    // Silence is counted from the start, although Heard stays false until something really comes.
    // A first message ten minutes or more after the start therefore counts as the logger speaking
    // again.
    s.LastHeard = now;
    return s;
}

void NoteMessageHeard(TScheduleState& state, const TNow& now)
{
    // Must be taken before LastHeard is moved below, or the silence would come out as 0.
    const qint64 silent = SilentMs(state, now);
    if (silent >= kSilenceMs) {
        state.ResumedAt = now;
        state.SilenceMs = silent;
        // The newest read-out is frozen here, so that NextAction judges its age at the moment the
        // logger came back.
        state.NewestAtResume = state.NewestReadoutAt;
    }
    state.LastHeard = now;
    state.Heard = true;
}

void NoteDumpBytes(TScheduleState& state, int bytesSoFar, const TNow& now)
{
    // Busy takes 0 as no dump at all, so a negative count is stored as 0.
    state.DumpBytes = std::max(bytesSoFar, 0);
    state.DumpBytesMs = now.Ms;
    state.LastHeard = now;
    state.Heard = true;
}

void NoteReadoutAsked(TScheduleState& state, const TNow& now)
{
    // The monotonic time runs the time-out; the local one is only for the text of the reason.
    state.AwaitedMs = now.Ms;
    state.AwaitedAt = now.Local;
}

// A read-out without usable days still counts as a success: it ends the wait, clears the failures
// and serves the slots. LastSuccessMs also settles an earlier demand, start or resumption, since
// NextAction compares their times with it.
TDayRange NoteReadoutArrived(TScheduleState& state, const TReadoutSeen& readout, const TNow& now)
{
    const TDayRange days = ReadoutDays(readout, now.Local.date());
    const TDayRange lost = LostDays(state.NewestStoredDay, days.First);
    state.AwaitedMs.reset();
    state.DumpBytes = 0;
    state.LastHeard = now;
    state.Heard = true;
    state.LastSuccessMs = now.Ms;
    state.Failures = 0;
    state.NewestReadoutAt = now.Local;
    // Every slot up to now is served, and none after it (also when an
    // earlier read-out was dated by a clock that was ahead).
    state.ServedThroughWall = HighestWallMs(now.Local);
    if (days.IsEmpty()) {
        // Without days nothing is known of the logger's date, and an older reading must not go on
        // asking for the clock to be set.
        state.LoggerLastDay = QDate();
    } else {
        state.LoggerLastDay = days.Last;
        state.LoggerDayReadAt = now.Local;
        state.LoggerDayReadMs = now.Ms;
        // The stored day only moves forward; a read-out that ends earlier than the archive leaves
        // it alone.
        if (!state.NewestStoredDay.isValid() || state.NewestStoredDay < days.Last)
            state.NewestStoredDay = days.Last;
    }
    return lost;
}

bool NoteReadoutFailed(TScheduleState& state, const TNow& now)
{
    // Makes a second report of the same failure harmless: Failures grows once per request, and so
    // does the retry delay.
    if (!state.AwaitedMs)
        return false;
    state.AwaitedMs.reset();
    // Bytes of a broken dump must not hold the next command back as a dump still arriving. A
    // demand is not cleared, so it stays wanted until a read-out succeeds.
    state.DumpBytes = 0;
    ++state.Failures;
    state.LastFailureMs = now.Ms;
    return true;
}

void NoteOperatorCommand(TScheduleState& state, const TNow& now)
{
    state.OperatorMs = now.Ms;
}

// The demand is kept as a time, not a flag: a new one after a failure is later than LastFailureMs
// and so skips the retry delay.
void NoteDemand(TScheduleState& state, const TNow& now)
{
    state.DemandMs = now.Ms;
}

// Does three things in NextAction: holds commands for kClockSetGapMs, serves the daily slot, and
// makes the logger's date from any earlier read-out count as outdated.
void NoteClockSet(TScheduleState& state, const TNow& now)
{
    state.ClockSetMs = now.Ms;
    state.ClockServedThroughWall = HighestWallMs(now.Local);
}

TScheduleDecision NextAction(const TScheduleState& state, const TScheduleSettings& settings, const TNow& now)
{
    TScheduleDecision d;
    d.LookAgainMs = now.Ms + kLookIntervalMs;
    // A proposal can only bring the next look forward. One already past becomes now, which also
    // keeps the lower bound of the clamp from exceeding the upper.
    const auto lookBy = [&](qint64 at) { d.LookAgainMs = std::clamp(at, now.Ms, d.LookAgainMs); };
    if (!state.Started || !now.Local.isValid()) {
        d.Reason = QStringLiteral("not started");
        return d;
    }

    // The slots: looked at again when the next one comes.
    const qint64 wall = HighestWallMs(now.Local);
    std::optional<TSlots> readoutSlots;
    if (!settings.ReadoutAt.isEmpty()) {
        readoutSlots = SlotsAround(settings.ReadoutAt, wall);
        lookBy(now.Ms + (readoutSlots->NextMs - wall));
    }
    std::optional<TSlots> clockSlot;
    if (settings.SetClock == scmDaily) {
        clockSlot = SlotsAround({QTime(kDailyClockHour, 0)}, wall);
        lookBy(now.Ms + (clockSlot->NextMs - wall));
    }

    if (state.AwaitedMs) {
        const qint64 due = *state.AwaitedMs + kReadoutTimeoutMs;
        // The state is const here, so the overdue answer repeats at each call until the caller
        // notes the failure and AwaitedMs is reset.
        if (now.Ms >= due) {
            d.ReadoutOverdue = true;
            d.Reason = QStringLiteral("the read-out asked for at %1 did not come complete within %2")
                           .arg(TimeText(state.AwaitedAt), SecondsText(kReadoutTimeoutMs));
            d.LookAgainMs = now.Ms;
            return d;
        }
        d.Reason = QStringLiteral("waiting for the read-out asked for at %1").arg(TimeText(state.AwaitedAt));
        lookBy(due);
        return d;
    }

    qint64 busyUntil = 0;
    const QString busy = Busy(state, now, busyUntil);

    // What wants a read-out, the first of: a demand, the start, the logger
    // speaking again, a slot.
    const auto since = [&](qint64 ms) { return !state.LastSuccessMs || *state.LastSuccessMs < ms; };
    QString want;
    bool atOnce = false; // not held back by the retry delay
    if (state.DemandMs && since(*state.DemandMs)) {
        want = QStringLiteral("a read-out was asked for");
        // A demand tried once and failed is older than LastFailureMs and waits like the others.
        // Failures == 0 is tested too because LastFailureMs is then no bound: it may still be its
        // initial 0, and the monotonic clock may have any origin.
        atOnce = *state.DemandMs > state.LastFailureMs || state.Failures == 0;
    } else if (since(state.StartAt.Ms)
               && Stale(state.NewestAtStart, state.StartAt.Local, settings.ReadoutIfOlderThanHours)) {
        want = QStringLiteral("at start: ")
               + StalenessText(state.NewestAtStart, state.StartAt.Local, settings.ReadoutIfOlderThanHours);
    } else if (state.ResumedAt && since(state.ResumedAt->Ms)
               && Stale(state.NewestAtResume, state.ResumedAt->Local, settings.ReadoutIfOlderThanHours)) {
        want = QStringLiteral("the logger speaks again after %1 of silence, and %2")
                   .arg(AgeText(state.SilenceMs),
                        StalenessText(state.NewestAtResume, state.ResumedAt->Local, settings.ReadoutIfOlderThanHours));
        atOnce = state.ResumedAt->Ms > state.LastFailureMs || state.Failures == 0;
    } else if (readoutSlots && (!state.ServedThroughWall || readoutSlots->LatestMs > *state.ServedThroughWall)) {
        want = QStringLiteral("the %1 read-out of %2")
                   .arg(readoutSlots->LatestTime.toString(QStringLiteral("HH:mm")), DateText(readoutSlots->LatestDate));
        if (state.Failures == 0 && wall - readoutSlots->LatestMs > kLookIntervalMs)
            want += QStringLiteral(" (the first look after it)");
    }

    QString held; // why a wanted read-out waits
    if (!want.isEmpty()) {
        if (!busy.isEmpty()) {
            d.Reason = QStringLiteral("%1, but %2").arg(want, busy);
            lookBy(busyUntil);
            return d;
        }
        // With delays of 60 and 300 seconds, the first failure puts the next try 60 s after it,
        // the second and later ones 300 s.
        const qint64 retryAt =
            state.LastFailureMs + qint64(settings.RetryDelaySeconds(state.Failures)) * 1000;
        if (state.Failures > 0 && !atOnce && now.Ms < retryAt) {
            // No return here: while the read-out waits, the line is free and the clock may still
            // be set below.
            held = QStringLiteral("%1 waits: %2 read-out%3 failed in a row, the next try in %4")
                       .arg(want)
                       .arg(state.Failures)
                       .arg(state.Failures == 1 ? QString() : QStringLiteral("s"))
                       .arg(SecondsText(retryAt - now.Ms));
            lookBy(retryAt);
        } else {
            d.Action = saReadout;
            d.Reason = want;
            if (state.Failures > 0)
                d.Reason += QStringLiteral(" (try %1)").arg(state.Failures + 1);
            return d;
        }
    }

    // The logger's clock.
    QString clockWant;
    qint64 daysOff = 0; // the PC's date minus the logger's, when a read-out shows it
    // A read-out from before the last setting says nothing of the clock as it is now. Until a
    // newer one comes, this stays false and the logger is not set again for the same difference.
    const bool readSinceSet = state.LoggerLastDay.isValid()
                              && (!state.ClockSetMs || *state.ClockSetMs < state.LoggerDayReadMs);
    // Positive when the logger is behind: a read-out on 5 March that ends on 3 March gives 2.
    if (readSinceSet)
        daysOff = state.LoggerLastDay.daysTo(state.LoggerDayReadAt.date());
    if (settings.SetClock != scmOff && readSinceSet && daysOff != 0
        && !(std::abs(daysOff) == 1 && InMidnightWindow(state.LoggerDayReadAt.time()))) {
        clockWant = QStringLiteral("the read-out of %1 ends on %2, not on the PC's date")
                        .arg(TimeText(state.LoggerDayReadAt), DateText(state.LoggerLastDay));
    } else if (clockSlot && (!state.ClockServedThroughWall || clockSlot->LatestMs > *state.ClockServedThroughWall)) {
        clockWant = QStringLiteral("the daily setting of the logger's clock (%1 %2)")
                        .arg(DateText(clockSlot->LatestDate), clockSlot->LatestTime.toString(QStringLiteral("HH:mm")));
    }

    if (!clockWant.isEmpty()) {
        const auto withHeld = [&](const QString& text) { return held.isEmpty() ? text : held + QStringLiteral("; ") + text; };
        if (!busy.isEmpty()) {
            d.Reason = withHeld(QStringLiteral("%1, but %2").arg(clockWant, busy));
            lookBy(busyUntil);
            return d;
        }
        const qint64 silent = SilentMs(state, now);
        // These checks come before the two that set ClockLeftAlone, so that flag is raised only
        // when the logger could be set and the PC's clock is the sole obstacle.
        if (!state.Heard) {
            d.Reason = withHeld(QStringLiteral("%1, but the logger has not been heard yet; its clock is set once it "
                                               "speaks")
                                    .arg(clockWant));
            return d;
        }
        if (silent >= kSilenceMs) {
            d.Reason = withHeld(QStringLiteral("%1, but the logger has been silent for %2; its clock is set once it "
                                               "speaks")
                                    .arg(clockWant, AgeText(silent)));
            return d;
        }
        if (!state.Sync.Trusted()) {
            d.ClockLeftAlone = true;
            d.Reason = withHeld(QStringLiteral("%1: the PC's clock is not synchronised; the logger's clock is left as "
                                               "it is")
                                    .arg(clockWant));
            return d;
        }
        // Two days off are still corrected, three are not: with so large a difference it is open
        // which of the two clocks is wrong.
        if (readSinceSet && std::abs(daysOff) > 2) {
            d.ClockLeftAlone = true;
            d.Reason = withHeld(QStringLiteral("%1: the PC's clock differs from the logger's by %2 days; the logger's "
                                               "clock is left as it is")
                                    .arg(clockWant)
                                    .arg(std::abs(daysOff)));
            return d;
        }
        // A read-out held back by the retry delay leaves the line to the clock.
        d.Action = saSetClock;
        d.Reason = held.isEmpty() ? clockWant : clockWant + QStringLiteral(" (meanwhile ") + held + QLatin1Char(')');
        return d;
    }

    if (!held.isEmpty()) {
        d.Reason = held;
        return d;
    }
    d.Reason = QStringLiteral("nothing to do");
    // NextMs is a wall time already, so it is printed through WallDateTime with no zone applied.
    if (readoutSlots)
        d.Reason += QStringLiteral("; the next read-out at %1")
                        .arg(WallDateTime(readoutSlots->NextMs).toString(QStringLiteral("dd.MM.yyyy HH:mm")));
    return d;
}
