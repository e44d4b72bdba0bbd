#pragma once

#include "schedule/ClockSync.h"
#include "schedule/ScheduleSettings.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

// The automatic read-outs, decided by pure functions: what the logger is to
// be sent now (nothing, the read-out command or the clock), why, and when
// to look again. A caller (TScheduler) keeps a TScheduleState, tells it
// what happens on the line with the Note functions, and asks NextAction at
// each event and at least every kLookIntervalMs. Nothing here sends a byte,
// reads a clock or keeps a timer.
//
// Two clocks: the local date and time (slots, the age of read-outs, the
// logger's date) and a monotonic one (waits of seconds and minutes, which a
// changed or corrected wall clock must not stretch or cut).

// The longest time between two looks.
inline constexpr qint64 kLookIntervalMs = 30 * 1000;
// A read-out asked for that is not complete this long after the request
// has failed (it takes 0.88 s at 3200 bit/s).
inline constexpr qint64 kReadoutTimeoutMs = 5 * 1000;
// How long an operator's own command is taken to be under way.
inline constexpr qint64 kOperatorCommandMs = 5 * 1000;
// Dump bytes that stopped coming this long ago are no dump arriving any
// more (at 3200 bit/s a byte comes every 3.4 ms).
inline constexpr qint64 kDumpQuietMs = 2 * 1000;
// After the clock frame the logger gets this long before the next command.
inline constexpr qint64 kClockSetGapMs = 2 * 1000;
// Without a valid message this long the logger has been silent.
inline constexpr qint64 kSilenceMs = 10 * 60 * 1000;
// Around midnight a read-out may end on the day before or after the PC's
// date without the logger's clock being wrong: from this many minutes
// before midnight to as many after it.
inline constexpr int kMidnightWindowMinutes = 10;
// SetClock=daily: the hour of the day (local) the clock is set at.
inline constexpr int kDailyClockHour = 3;
// The days the logger keeps.
inline constexpr int kLoggerDays = 126;
// A wall clock that moved this much against the monotonic one between two
// looks has jumped (set by hand, by a time service, a sleep of the PC).
inline constexpr qint64 kWallJumpMs = 5 * 1000;

// A moment on both clocks.
struct TNow {
    // The local date and time, with its time zone (Qt::LocalTime, or a
    // QTimeZone): what it says across a change of daylight-saving time.
    QDateTime Local;
    // A monotonic clock in milliseconds (any origin).
    qint64 Ms = 0;
};

// What a read-out that came holds: its start as the dump gives it (month
// and day, no year; TEnergyDump's, a 0 taken as 1) and its day count
// (DumpDays: -1 to 126).
struct TReadoutSeen {
    int StartMonth = 0;
    int StartDay = 0;
    int DayCount = 0;
};

// Days from First to Last, both included; empty when either is invalid.
struct TDayRange {
    QDate First;
    QDate Last;
    bool IsEmpty() const { return !First.isValid() || !Last.isValid() || Last < First; }
    int Count() const { return IsEmpty() ? 0 : static_cast<int>(First.daysTo(Last)) + 1; }
};

// The days of a read-out that came on today: its last day is the logger's
// today, so of the years around today's the one that puts the last day
// nearest to today (a logger whose clock is a few days ahead still gets the
// right year). Empty without days or when the start date exists in none.
TDayRange ReadoutDays(const TReadoutSeen& readout, const QDate& today);

// The days a read-out starting on readoutStart leaves out after the newest
// day the archive holds: the days the logger overwrote before they were
// read. Empty when none are lost or either date is invalid.
TDayRange LostDays(const QDate& newestStoredDay, const QDate& readoutStart);

// How many days can pass before the logger (kLoggerDays) overwrites a day
// not read yet: a read-out within that many days from today still gets
// every day after newestStoredDay. 0: the last day to read out; negative:
// that many days are lost already.
int DaysLeft(const QDate& newestStoredDay, const QDate& today);

// The warning said once a day while the newest day in the archive is older
// than warnAfterDays days; empty when it is not (or there is none).
QString ArchiveAgeWarning(const QDate& newestStoredDay, const QDate& today, int warnAfterDays);

// The sentence that says which days were lost; empty when lost is.
QString LostDaysText(const TDayRange& lost, const QDate& readoutStart);

// Everything the decision needs of what happened; built by StartSchedule,
// changed by the Note functions only.
struct TScheduleState {
    bool Started = false;
    TNow StartAt;
    // The newest read-out of this plant the archive knew at start (invalid:
    // none), and the newest known since: that one, then each that came.
    QDateTime NewestAtStart;
    QDateTime NewestReadoutAt;
    // The newest day in the archive (invalid: none); each read-out that came
    // moves it to its last day.
    QDate NewestStoredDay;
    // Every slot of ReadoutAt up to this wall time is served (milliseconds
    // of the local date and time read as if UTC); none when not set.
    std::optional<qint64> ServedThroughWall;
    // The same for the daily setting of the clock.
    std::optional<qint64> ClockServedThroughWall;

    // The line: the last valid message or dump byte (at start, the start),
    // and whether one has come since.
    TNow LastHeard;
    bool Heard = false;
    // The logger spoke again after a silence of SilenceMs: when, and the
    // newest read-out then.
    std::optional<TNow> ResumedAt;
    qint64 SilenceMs = 0;
    QDateTime NewestAtResume;
    // A read-out asked for (a signal of the collector, a menu entry).
    std::optional<qint64> DemandMs;
    // The operator's own command was sent.
    std::optional<qint64> OperatorMs;
    // A collection in progress: its bytes so far, and when the last came.
    int DumpBytes = 0;
    qint64 DumpBytesMs = 0;

    // The read-out asked for and not yet come.
    std::optional<qint64> AwaitedMs;
    QDateTime AwaitedAt;
    // The clock frame was sent.
    std::optional<qint64> ClockSetMs;

    // Outcome: the last read-out that came, the failures in a row since.
    std::optional<qint64> LastSuccessMs;
    int Failures = 0;
    qint64 LastFailureMs = 0;

    // The logger's date as the newest read-out with days showed it, and
    // when that read-out came.
    QDate LoggerLastDay;
    QDateTime LoggerDayReadAt;
    qint64 LoggerDayReadMs = 0;

    // The PC's clock, as the caller last found it.
    TClockSync Sync;
};

// The state at start: what the archive knows of this plant (its newest
// read-out and newest day, invalid for none). Slots up to the newest
// read-out count as served.
TScheduleState StartSchedule(const TNow& now, const QDateTime& newestReadoutAt, const QDate& newestStoredDay);

// A valid message came. After a silence of kSilenceMs (by either clock: a
// sleeping PC stops the monotonic one) the logger counts as speaking again.
void NoteMessageHeard(TScheduleState& state, const TNow& now);
// Bytes of a collection in progress: bytesSoFar of it have come.
void NoteDumpBytes(TScheduleState& state, int bytesSoFar, const TNow& now);
// The read-out command was sent.
void NoteReadoutAsked(TScheduleState& state, const TNow& now);
// A read-out came complete (asked for or not). Returns the days lost
// before it (LostDays), judged before it moves the newest stored day.
TDayRange NoteReadoutArrived(TScheduleState& state, const TReadoutSeen& readout, const TNow& now);
// The read-out asked for failed (did not come in time, came damaged, could
// not be sent). False, and nothing changed, when none was awaited.
bool NoteReadoutFailed(TScheduleState& state, const TNow& now);
void NoteOperatorCommand(TScheduleState& state, const TNow& now);
void NoteDemand(TScheduleState& state, const TNow& now);
// The clock frame was sent.
void NoteClockSet(TScheduleState& state, const TNow& now);

enum TScheduleAction { saNone, saReadout, saSetClock };

struct TScheduleDecision {
    TScheduleAction Action = saNone;
    // Why, in a short English text for the log.
    QString Reason;
    // The monotonic time to look again at the latest: never later than
    // kLookIntervalMs from now.
    qint64 LookAgainMs = 0;
    // The read-out asked for did not come within kReadoutTimeoutMs: note
    // the failure (NoteReadoutFailed) and look again at once.
    bool ReadoutOverdue = false;
    // The logger's clock is due to be set but is left as it is: the PC's
    // clock is not to be trusted (Reason says why; a log says it once).
    bool ClockLeftAlone = false;
};

// What to do now. Only the read-out and the clock are ever chosen, one
// command at a time: nothing while a read-out asked for is awaited, a dump
// is arriving, the operator's command is under way, or the clock frame has
// just gone out. A read-out is due at start when the archive has none of
// this plant or its newest is older than ReadoutIfOlderThan hours; at each
// time of ReadoutAt, once a day (also at the first look after it, when the
// PC was off); when the logger speaks again after a silence and the newest
// read-out is older than ReadoutIfOlderThan; on demand. After failures it
// waits RetryDelays (a demand and the logger speaking again do not wait).
// The clock is set (SetClock) when the newest read-out ended on a day that
// is not the PC's date (around midnight a day either way is no fault), or
// once a day at 03:00; never from a PC clock that is not synchronised or
// that differs from the logger's date by more than two days.
TScheduleDecision NextAction(const TScheduleState& state, const TScheduleSettings& settings, const TNow& now);

// The wall time of a local date and time: its date and time read as if UTC,
// in milliseconds. When the clock was turned back within the last hours
// (the end of daylight-saving time), the latest wall time it showed before.
qint64 HighestWallMs(const QDateTime& local);
