// The automatic read-outs: the section [Schedule], the pure decision of
// what to send the logger and when (slots, start, silence, demand, retries,
// the logger's clock, daylight-saving changes), lost days and the archive's
// age, the PC clock's trust, and TScheduler driven through a week on a test
// clock with a logger model.

#include "schedule/ClockSync.h"
#include "schedule/Schedule.h"
#include "schedule/ScheduleSettings.h"
#include "schedule/Scheduler.h"
#include "testing/TestMain.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <stdexcept>

#if defined(Q_OS_LINUX)
#include <sys/timex.h>

#include <cerrno>
#endif

namespace {

// One step of a scenario for NextAction: at a local time (Europe/Berlin),
// what happens, and what NextAction must answer then.
struct TStep {
    // "2026-07-10 21:30:00[.500]" in Berlin's time (for an hour that
    // repeats, the first), or with its offset ("2026-10-25 02:30:00+01:00").
    QString At;
    // Events, separated by ";": start [newest=<at with T>] [day=yyyy-MM-dd],
    // heard, dump N, arrived LASTDAY [DAYS] (126 days by default), failed,
    // operator, demand, synced, unsynced, slept (the monotonic clock stood
    // still since the step before). Empty: only a look.
    QString Event;
    // "readout", "clock", "none", "left" (none, the clock left alone) or
    // "overdue", then ": " and a piece of the reason, then " @+S" for the
    // seconds to the next look.
    QString Expect;
};
using TSteps = QList<TStep>;

// The zone is built on the first call and then shared, so every scenario time reads the same
// whatever zone the test machine is set to.
const QTimeZone& Berlin()
{
    static const QTimeZone zone(QByteArrayLiteral("Europe/Berlin"));
    return zone;
}

// Turns a scenario's time text into a time in Berlin. A text that cannot be read comes back
// invalid instead of failing here, so that nextAction can name the step whose time is wrong.
QDateTime At(const QString& text)
{
    QString iso = text;
    iso.replace(QLatin1Char(' '), QLatin1Char('T'));
    const QDateTime parsed = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return parsed;
    // Without an offset in the text Qt marks the result as local time of the process. Its date and
    // time are taken over as they stand and bound to Berlin; a conversion would shift them by the
    // difference between the machine's zone and Berlin.
    if (parsed.timeSpec() == Qt::LocalTime)
        return QDateTime(parsed.date(), parsed.time(), Berlin());
    // With an offset the text names one instant, and only its zone is changed. "2026-10-25
    // 02:30:00+01:00" is 01:30 UTC, the second 02:30 of that night, an hour after the first one.
    return parsed.toTimeZone(Berlin());
}

QDate Day(const QString& text)
{
    return QDate::fromString(text, Qt::ISODate);
}

// A read-out of days days ending on last.
TReadoutSeen EndingOn(const QDate& last, int days = 126)
{
    // Both ends count, hence one less than days: 126 days ending on 2026-07-10 begin on
    // 2026-03-07. The result holds month, day and count but no year, so whoever reads it has to
    // work out the year from the PC's date.
    const QDate first = last.addDays(-(days - 1));
    return {first.month(), first.day(), days};
}

// Reduces a decision to the one word a step expects. An overdue read-out is asked about first and
// hides the action, the same order in which nextAction acts on the decision.
QString ActionName(const TScheduleDecision& d)
{
    if (d.ReadoutOverdue)
        return QStringLiteral("overdue");
    switch (d.Action) {
    case saReadout:
        return QStringLiteral("readout");
    case saSetClock:
        return QStringLiteral("clock");
    case saNone:
        break;
    }
    // "left" is reported just for a decision without an action. If a read-out or a clock setting
    // is due, that word wins and ClockLeftAlone does not show.
    return d.ClockLeftAlone ? QStringLiteral("left") : QStringLiteral("none");
}

// Puts the lines under the section header and parses them from memory. The path is the one that
// refusedSettings expects to find again in the error.
TScheduleSettings Settings(const QByteArray& lines)
{
    return ReadScheduleSettings("[Schedule]\r\n" + lines + "\r\n", QStringLiteral("/opt/ombrix/ombrix.INI"));
}

// A clock the test moves: the wall time in a time zone (or the process's
// local time), a monotonic counter, the PC clock's trust.
class TTestClock final : public TScheduleClock {
public:
    // With processLocalTime the times carry Qt::LocalTime and so follow the TZ of the process;
    // otherwise they carry Berlin's zone explicitly. simulatedWeek runs both ways, to show that
    // the schedule does not depend on how the zone is attached.
    explicit TTestClock(bool processLocalTime = false) : processLocalTime_(processLocalTime) {}

    QDateTime LocalNow() const override
    {
        // The clock counts plain UTC milliseconds and converts on each call. A change to or from
        // daylight-saving time therefore needs no step of its own: the local time jumps while both
        // counters run on evenly.
        return processLocalTime_ ? QDateTime::fromMSecsSinceEpoch(utcMs_, Qt::LocalTime)
                                 : QDateTime::fromMSecsSinceEpoch(utcMs_, Berlin());
    }
    qint64 MonotonicMs() const override { return monoMs_; }
    TClockSync Sync() const override { return sync_; }

    // Moves the wall time and leaves the monotonic counter alone. Set it before the scheduler
    // starts; later the same call would look like a jump of the wall clock.
    void SetAt(const QDateTime& at) { utcMs_ = at.toMSecsSinceEpoch(); }
    // Both clocks on by ms.
    void Advance(qint64 ms)
    {
        // The two counters move by the same amount, so their difference stays constant. That
        // constancy is what tells the passing of time from a wall clock that was set.
        utcMs_ += ms;
        monoMs_ += ms;
    }
    // The wall clock alone (set by hand, a sleep).
    void JumpWall(qint64 ms) { utcMs_ += ms; }
    qint64 UtcMs() const { return utcMs_; }
    void SetSync(TClockSyncState state) { sync_ = {state, QStringLiteral("test")}; }

private:
    bool processLocalTime_;
    qint64 utcMs_ = 0;
    // The start value has no relation to the wall time; just differences between two readings mean
    // anything.
    qint64 monoMs_ = 1000000;
    TClockSync sync_{csSynchronised, QStringLiteral("test")};
};

} // namespace

// Lets a list of steps travel as a data column, which QTest keeps by meta-type. The macro
// specialises a template of the global namespace, so it has to stand outside the unnamed
// namespaces.
Q_DECLARE_METATYPE(TSteps)

class TSchedule : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the private slots as tests and pairs them by name: settings_data() supplies the
    // rows for settings(). Renaming one without the other would leave the test without its data.
    void settings_data();
    void settings();
    void refusedSettings_data();
    void refusedSettings();

    void nextAction_data();
    void nextAction();

    void readoutDays_data();
    void readoutDays();
    void lostDaysAndWarning_data();
    void lostDaysAndWarning();

    void pcClockPlausible_data();
    void pcClockPlausible();
    void clockSyncFromAdjtime_data();
    void clockSyncFromAdjtime();
    void systemClockAsTheKernelSays();

    void schedulerSaysEachThingOnce();
    void schedulerCalledBackFromItsSignal();
    void schedulerWallClockJump();
    void schedulerTimerLooksByItself();
    void simulatedWeek_data();
    void simulatedWeek();
};

// Lists of times and delays are expected as one comma-joined text, and the clock mode as an int,
// so that a row stays on a few lines and a mismatch prints readably.
void TSchedule::settings_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QString>("readoutAt");
    QTest::addColumn<int>("olderThan");
    QTest::addColumn<QString>("delays");
    QTest::addColumn<int>("warnAfter");
    QTest::addColumn<int>("setClock");
    QTest::addColumn<bool>("inWindow");

    QTest::newRow("defaults") << QByteArray() << "21:30" << 20 << "30,120,600,1800" << 100 << int(scmWhenWrong) << false;
    // A key with nothing after the equals sign gives the same result as a key that is absent, and
    // is not refused.
    QTest::newRow("empty values take the defaults")
        << QByteArray("ReadoutAt=\r\nReadoutIfOlderThan=\r\nRetryDelays=\r\nWarnAfterDays=\r\nSetClock=\r\nInWindow=")
        << "21:30" << 20 << "30,120,600,1800" << 100 << int(scmWhenWrong) << false;
    // Times may come in any order and with a one-digit hour; they are kept sorted, so "21:30 ,
    // 7:05,12:00" becomes 07:05, 12:00, 21:30. Two equal delays in a row are accepted;
    // refusedSettings_data shows that a smaller one after a larger is not.
    QTest::newRow("every key, blanks, any case")
        << QByteArray("readoutat = 21:30 , 7:05,12:00\r\nReadoutIfOlderThan=6\r\nRetryDelays= 10, 10 ,60\r\n"
                      "WarnAfterDays=30\r\nSetClock=Daily\r\nInWindow=1")
        << "07:05,12:00,21:30" << 6 << "10,10,60" << 30 << int(scmDaily) << true;
    // The outermost values that are still accepted: 0 hours, a delay of 86400 s, which is one day,
    // and 126 days. The values one step beyond stand in refusedSettings_data.
    QTest::newRow("extremes") << QByteArray("ReadoutAt=00:00,23:59\r\nReadoutIfOlderThan=0\r\nRetryDelays=86400\r\n"
                                            "WarnAfterDays=126\r\nSetClock=off\r\nInWindow=0")
                              << "00:00,23:59" << 0 << "86400" << 126 << int(scmOff) << false;
    // 3024 hours are 126 days of 24 hours, the number of days the logger keeps.
    QTest::newRow("the longest age") << QByteArray("ReadoutIfOlderThan=3024") << "21:30" << 3024 << "30,120,600,1800"
                                     << 100 << int(scmWhenWrong) << false;
}

// Reads the row's lines twice, first alone and then between other sections, and expects the same
// settings from both.
void TSchedule::settings()
{
    QFETCH(QByteArray, lines);
    QFETCH(QString, readoutAt);
    QFETCH(int, olderThan);
    QFETCH(QString, delays);
    QFETCH(int, warnAfter);
    QFETCH(int, setClock);
    QFETCH(bool, inWindow);
    const TScheduleSettings s = Settings(lines);
    QStringList times;
    for (const QTime& t : s.ReadoutAt)
        times << t.toString(QStringLiteral("HH:mm"));
    QCOMPARE(times.join(QLatin1Char(',')), readoutAt);
    QCOMPARE(s.ReadoutIfOlderThanHours, olderThan);
    QStringList d;
    for (const int v : s.RetryDelaysSeconds)
        d << QString::number(v);
    QCOMPARE(d.join(QLatin1Char(',')), delays);
    QCOMPARE(s.WarnAfterDays, warnAfter);
    QCOMPARE(int(s.SetClock), setClock);
    QCOMPARE(s.InWindow, inWindow);
    // After the last delay, every last.
    QCOMPARE(s.RetryDelaySeconds(1), s.RetryDelaysSeconds.first());
    // The argument is the number of failures so far, counted from 1, not an index from 0. Numbers
    // past the end of the list stay on its last delay, so 99 must neither fail nor read beyond the
    // list.
    QCOMPARE(s.RetryDelaySeconds(99), s.RetryDelaysSeconds.last());
    // Nothing else of the file matters.
    const TScheduleSettings other =
        ReadScheduleSettings("[Archive]\r\nReadoutAt=99:99\r\n[Schedule]\r\n" + lines + "\r\n[Plant]\r\nSetClock=x\r\n",
                             QStringLiteral("/x.INI"));
    // ReadoutAt=99:99 under [Archive] and SetClock=x under [Plant] would be refused if they were
    // taken for this section. That the second reading throws nothing is thus part of the check,
    // besides the equal values.
    QCOMPARE(other.ReadoutAt, s.ReadoutAt);
    QCOMPARE(other.SetClock, s.SetClock);
}

// Each row is one unusable line and the full message for it. The message begins with the setting
// as it was typed, up to the words "in the section"; refusedSettings cuts it there to check the
// key and the value.
void TSchedule::refusedSettings_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("message");

    const auto row = [](const char* name, const char* line, const char* message) {
        QTest::newRow(name) << QByteArray(line) << QString::fromUtf8(message);
    };
    row("hour 24", "ReadoutAt=24:00",
        "ReadoutAt=24:00 in the section [Schedule]: \"24:00\" is no time of day HH:MM from 00:00 to 23:59.");
    row("minute 60", "ReadoutAt=21:30,12:60",
        "ReadoutAt=21:30,12:60 in the section [Schedule]: \"12:60\" is no time of day HH:MM from 00:00 to 23:59.");
    row("no minutes", "ReadoutAt=21",
        "ReadoutAt=21 in the section [Schedule]: \"21\" is no time of day HH:MM from 00:00 to 23:59.");
    row("seconds", "ReadoutAt=21:30:00",
        "ReadoutAt=21:30:00 in the section [Schedule]: \"21:30:00\" is no time of day HH:MM from 00:00 to 23:59.");
    row("a dot", "ReadoutAt=21.30",
        "ReadoutAt=21.30 in the section [Schedule]: \"21.30\" is no time of day HH:MM from 00:00 to 23:59.");
    // The comma is the one separator between times, so the whole text counts as a single item and
    // is quoted as such.
    row("semicolons", "ReadoutAt=12:00;21:30",
        "ReadoutAt=12:00;21:30 in the section [Schedule]: \"12:00;21:30\" is no time of day HH:MM from 00:00 to "
        "23:59.");
    // An empty item among the times has a message of its own, whereas an empty item among the
    // delays is reported as "" being no whole number.
    row("empty item", "ReadoutAt=12:00,,21:30",
        "ReadoutAt=12:00,,21:30 in the section [Schedule]: a time of day is missing between two commas or at an end.");
    row("trailing comma", "ReadoutAt=12:00,",
        "ReadoutAt=12:00, in the section [Schedule]: a time of day is missing between two commas or at an end.");
    row("twice", "ReadoutAt=21:30, 12:00, 21:30",
        "ReadoutAt=21:30, 12:00, 21:30 in the section [Schedule]: 21:30 is given twice.");
    // The byte 1 is part of the value, and the message must show it as the four visible characters
    // \x01. Letters after the escape could be read as further hex digits, so it stands at the end
    // of the literal.
    row("control character", "ReadoutAt=21:30\x01",
        "ReadoutAt=21:30\\x01 in the section [Schedule]: \"21:30\\x01\" is no time of day HH:MM from 00:00 to 23:59.");
    row("age negative", "ReadoutIfOlderThan=-1",
        "ReadoutIfOlderThan=-1 in the section [Schedule]: it is no whole number of hours from 0 to 3024.");
    row("age fraction", "ReadoutIfOlderThan=1.5",
        "ReadoutIfOlderThan=1.5 in the section [Schedule]: it is no whole number of hours from 0 to 3024.");
    // One hour more than 126 times 24.
    row("age beyond the logger's days", "ReadoutIfOlderThan=3025",
        "ReadoutIfOlderThan=3025 in the section [Schedule]: it is no whole number of hours from 0 to 3024.");
    row("age in words", "ReadoutIfOlderThan=twenty",
        "ReadoutIfOlderThan=twenty in the section [Schedule]: it is no whole number of hours from 0 to 3024.");
    // The value does not fit into 32 bits. It must be refused like any other wrong number and not
    // wrap round to one inside the range.
    row("age too long for a number", "ReadoutIfOlderThan=99999999999",
        "ReadoutIfOlderThan=99999999999 in the section [Schedule]: it is no whole number of hours from 0 to 3024.");
    row("delay zero", "RetryDelays=0,30",
        "RetryDelays=0,30 in the section [Schedule]: \"0\" is no whole number of seconds from 1 to 86400.");
    // Only a step downwards is refused: 30 to 120 passes, 120 to 60 does not. The message names
    // the two delays that clash.
    row("delay shrinking", "RetryDelays=30,120,60",
        "RetryDelays=30,120,60 in the section [Schedule]: the delays must grow, but 60 comes after 120.");
    row("delay empty item", "RetryDelays=30,,60",
        "RetryDelays=30,,60 in the section [Schedule]: \"\" is no whole number of seconds from 1 to 86400.");
    row("delay above a day", "RetryDelays=30,86401",
        "RetryDelays=30,86401 in the section [Schedule]: \"86401\" is no whole number of seconds from 1 to 86400.");
    row("delay with unit", "RetryDelays=30s",
        "RetryDelays=30s in the section [Schedule]: \"30s\" is no whole number of seconds from 1 to 86400.");
    row("warn zero", "WarnAfterDays=0",
        "WarnAfterDays=0 in the section [Schedule]: it is no whole number of days from 1 to 126.");
    row("warn beyond the logger's days", "WarnAfterDays=127",
        "WarnAfterDays=127 in the section [Schedule]: it is no whole number of days from 1 to 126.");
    row("clock mode", "SetClock=always",
        "SetClock=always in the section [Schedule]: it is none of off, when-wrong and daily.");
    row("clock mode with blank", "SetClock=when wrong",
        "SetClock=when wrong in the section [Schedule]: it is none of off, when-wrong and daily.");
    row("window yes", "InWindow=yes", "InWindow=yes in the section [Schedule]: it is neither 1 nor 0.");
}

// Each value that cannot be used is refused in the words of the section
// [Archive]: the setting, its value, why; the file and key go with it.
void TSchedule::refusedSettings()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, message);
    try {
        // A foreign section stands before [Schedule], so the reader has to find its section and
        // not take the text from the top.
        ReadScheduleSettings("[Comport]\r\nDeviceName=COM2\r\n[Schedule]\r\n" + line + "\r\n",
                             QStringLiteral("/opt/ombrix/ombrix.INI"));
        // Reached when nothing was thrown. QFAIL records the failure and leaves the function.
        QFAIL("accepted");
    } catch (const EScheduleError& e) {
        QCOMPARE(e.Message, message);
        // The part of the message before " in the section" must be exactly key, equals sign and
        // value, for example "InWindow=yes". For the control character this means that Value
        // already holds the readable form and not the raw byte.
        QCOMPARE(e.Key + QLatin1Char('=') + e.Value, message.section(QStringLiteral(" in the section"), 0, 0));
        QCOMPARE(e.SettingsPath, QStringLiteral("/opt/ombrix/ombrix.INI"));
    }
}

// Each row gives the settings and the steps of one scenario. At a step the events are noted first,
// then NextAction is asked, and then its answer is carried out, so a later step sees the effects
// of the earlier ones. The reason need only contain the given piece. Where nothing else is set,
// the slot is 21:30, a read-out is old after 20 hours, and the delays are 30, 120, 600 and 1800 s.
void TSchedule::nextAction_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<TSteps>("steps");

    // After the arrival the next slot is more than eleven hours away, yet the next look comes in
    // 30 s: that is the longest gap between two looks.
    QTest::newRow("start without a read-out")
        << QByteArray() << TSteps{
               {"2026-07-10 10:00:00", "start", "readout: at start: there is no read-out of this plant"},
               {"2026-07-10 10:00:01", "arrived 2026-07-10", "none: nothing to do; the next read-out at 10.07.2026 21:30 @+30"},
           };
    // From 09:30 on the 9th to 10:00 on the 10th it is 24 h 30 min. The reason gives whole hours,
    // rounded down.
    QTest::newRow("start with an old read-out")
        << QByteArray() << TSteps{
               {"2026-07-10 10:00:00", "start newest=2026-07-09T09:30:00",
                "readout: at start: the newest read-out is 24 h old (more than 20 h)"},
               {"2026-07-10 10:00:01", "arrived 2026-07-10", "none: nothing to do"},
           };
    // A date in the future gives no usable age, so the read-out is asked for at once. The future
    // date must not count as having served the evening's slot either, which the last step checks.
    QTest::newRow("start with a read-out dated later than now")
        << QByteArray() << TSteps{
               {"2026-07-10 10:00:00", "start newest=2026-07-11T21:30:00",
                "readout: at start: the newest read-out is dated later, 11.07.2026 21:30:00"},
               {"2026-07-10 10:00:01", "arrived 2026-07-10", "none: nothing to do; the next read-out at 10.07.2026 21:30"},
               {"2026-07-10 21:30:00", "", "readout: the 21:30 read-out of 10.07.2026"},
           };
    // The newest read-out lies one second after the slot of the 9th and is about 12 h old, so
    // neither a missed slot nor its age calls for another. Ten seconds before the slot the look is
    // set to the slot itself instead of 30 s on.
    QTest::newRow("start with a fresh read-out")
        << QByteArray() << TSteps{
               {"2026-07-10 10:00:00", "start newest=2026-07-09T21:30:01", "none: nothing to do"},
               {"2026-07-10 21:29:50", "", "none: nothing to do @+10"},
               {"2026-07-10 21:30:00", "", "readout: the 21:30 read-out of 10.07.2026"},
           };
    // The slots are given in reverse order and still come in the order of the day. Once the last
    // slot of a day is served, the next one named is the first of the following day.
    QTest::newRow("each slot once a day")
        << QByteArray("ReadoutAt=21:30,12:00") << TSteps{
               {"2026-07-10 10:00:00", "start newest=2026-07-10T09:00:00", "none: the next read-out at 10.07.2026 12:00 @+30"},
               {"2026-07-10 11:59:45", "", "none @+15"},
               {"2026-07-10 12:00:00", "", "readout: the 12:00 read-out of 10.07.2026"},
               {"2026-07-10 12:00:01", "arrived 2026-07-10", "none: nothing to do; the next read-out at 10.07.2026 21:30"},
               {"2026-07-10 12:00:30", "", "none: nothing to do"},
               {"2026-07-10 21:29:59", "", "none @+1"},
               {"2026-07-10 21:30:00", "", "readout: the 21:30 read-out of 10.07.2026"},
               {"2026-07-10 21:30:01", "arrived 2026-07-10", "none: the next read-out at 11.07.2026 12:00"},
               {"2026-07-10 23:00:00", "", "none: nothing to do"},
               {"2026-07-11 12:00:00", "", "readout: the 12:00 read-out of 11.07.2026"},
           };
    // The wall time moves on by 11 hours while the monotonic clock hardly moves. The missed slot
    // must therefore be found from the wall time, and the reason says that this is a late look.
    QTest::newRow("PC off over a slot: the first look after it")
        << QByteArray() << TSteps{
               {"2026-07-10 20:00:00", "start newest=2026-07-10T08:00:00", "none: nothing to do"},
               {"2026-07-11 07:00:00", "slept", "readout: the 21:30 read-out of 10.07.2026 (the first look after it)"},
               {"2026-07-11 07:00:01", "arrived 2026-07-11", "none: the next read-out at 11.07.2026 21:30"},
           };
    // The slots of the 10th, 11th and 12th have passed. The reason names the latest, and the one
    // read-out serves all three, as the looks after it show.
    QTest::newRow("PC off over three slots: one read-out")
        << QByteArray() << TSteps{
               {"2026-07-10 20:00:00", "start newest=2026-07-10T08:00:00", "none: nothing to do"},
               {"2026-07-13 09:00:00", "slept", "readout: the 21:30 read-out of 12.07.2026 (the first look after it)"},
               {"2026-07-13 09:00:01", "arrived 2026-07-13", "none: nothing to do"},
               {"2026-07-13 09:00:30", "", "none: nothing to do"},
           };
    // The operator's command holds the line for 5 s: given at 21:29:58, it frees it at 21:30:03.
    // The slot is put off, not dropped, and the look is set to the moment the line is free.
    QTest::newRow("operator's command under way")
        << QByteArray() << TSteps{
               {"2026-07-10 21:00:00", "start newest=2026-07-10T08:00:00", "none: nothing to do"},
               {"2026-07-10 21:29:58", "operator", "none @+2"},
               {"2026-07-10 21:30:00", "",
                "none: the 21:30 read-out of 10.07.2026, but the operator's own command is under way @+3"},
               {"2026-07-10 21:30:03", "", "readout: the 21:30 read-out of 10.07.2026"},
           };
    // Bytes of a dump keep the line busy for 2 s after the last of them, so those of 21:29:59.900
    // leave 1.9 s at 21:30:00, and new bytes start the 2 s afresh. The dump that then arrives
    // complete serves the slot although the schedule never asked for it.
    QTest::newRow("a dump arriving")
        << QByteArray() << TSteps{
               {"2026-07-10 21:00:00", "start newest=2026-07-10T08:00:00", "none"},
               {"2026-07-10 21:29:59.900", "dump 40", "none @+0.1"},
               {"2026-07-10 21:30:00", "", "none: the 21:30 read-out of 10.07.2026, but a dump is arriving (40 bytes so far) @+1.9"},
               {"2026-07-10 21:30:00.500", "dump 200", "none: a dump is arriving (200 bytes so far) @+2"},
               {"2026-07-10 21:30:00.800", "arrived 2026-07-10", "none: nothing to do"},
           };
    // Two seconds after the last byte, at 21:30:01, the dump counts as broken off and the slot
    // goes ahead. Without this limit a torn dump would block the read-outs for good.
    QTest::newRow("dump bytes that stopped are no dump arriving")
        << QByteArray() << TSteps{
               {"2026-07-10 21:00:00", "start newest=2026-07-10T08:00:00", "none"},
               {"2026-07-10 21:29:59", "dump 40", "none"},
               {"2026-07-10 21:30:00", "", "none: a dump is arriving (40 bytes so far) @+1"},
               {"2026-07-10 21:30:01", "", "readout: the 21:30 read-out of 10.07.2026"},
           };
    // A read-out has 5 s to arrive, and the delay runs from the failure, not from the asking:
    // asked 21:30:00, failed 21:30:05, tried again 21:30:35, failed 21:30:40, tried again
    // 21:32:40. The third failure takes the last delay, 120 s, once more. The arrival sets the
    // count back, so the failure at 22:00:02 is the first again and waits 30 s.
    QTest::newRow("a read-out that does not come; the retry delays in order, then every last, reset")
        << QByteArray("RetryDelays=30,120") << TSteps{
               {"2026-07-10 21:00:00", "start newest=2026-07-10T08:00:00", "none"},
               {"2026-07-10 21:30:00", "", "readout: the 21:30 read-out of 10.07.2026"},
               {"2026-07-10 21:30:00", "", "none: waiting for the read-out asked for at 10.07.2026 21:30:00 @+5"},
               {"2026-07-10 21:30:04.999", "", "none: waiting @+0.001"},
               {"2026-07-10 21:30:05", "",
                "overdue: the read-out asked for at 10.07.2026 21:30:00 did not come complete within 5 s"},
               {"2026-07-10 21:30:05", "",
                "none: the 21:30 read-out of 10.07.2026 waits: 1 read-out failed in a row, the next try in 30 s @+30"},
               {"2026-07-10 21:30:34", "", "none: the next try in 1 s @+1"},
               {"2026-07-10 21:30:35", "", "readout: the 21:30 read-out of 10.07.2026 (try 2)"},
               {"2026-07-10 21:30:40", "", "overdue"},
               {"2026-07-10 21:30:40", "", "none: 2 read-outs failed in a row, the next try in 120 s @+30"},
               {"2026-07-10 21:32:39", "", "none @+1"},
               {"2026-07-10 21:32:40", "", "readout: (try 3)"},
               {"2026-07-10 21:32:41", "failed", "none: 3 read-outs failed in a row, the next try in 120 s"},
               {"2026-07-10 21:34:41", "", "readout: (try 4)"},
               {"2026-07-10 21:34:42", "arrived 2026-07-10", "none: nothing to do; the next read-out at 11.07.2026 21:30"},
               {"2026-07-10 22:00:00", "demand", "readout: a read-out was asked for"},
               {"2026-07-10 22:00:02", "failed", "none: a read-out was asked for waits: 1 read-out failed in a row, the next try in 30 s"},
           };
    // The demand at 21:30:10 does not wait for the retry due at 21:30:35. Its read-out also serves
    // the slot, so nothing is left to send when the retry would have come.
    QTest::newRow("after failures the slot is served by the read-out that succeeds")
        << QByteArray() << TSteps{
               {"2026-07-10 21:00:00", "start newest=2026-07-10T08:00:00", "none"},
               {"2026-07-10 21:30:00", "", "readout: the 21:30 read-out"},
               {"2026-07-10 21:30:05", "", "overdue"},
               {"2026-07-10 21:30:05", "", "none: the next try in 30 s"},
               {"2026-07-10 21:30:10", "demand", "readout: a read-out was asked for"},
               {"2026-07-10 21:30:11", "arrived 2026-07-10", "none: nothing to do; the next read-out at 11.07.2026 21:30"},
               {"2026-07-10 21:31:00", "", "none: nothing to do"},
           };
    // Setting the clock keeps the line busy for 2 s: set at 21:30:01, it lets the demand through
    // at 21:30:03. The next read-out ends on the right date, and no second setting follows.
    QTest::newRow("clock a day behind, outside the midnight window")
        << QByteArray() << TSteps{
               {"2026-07-10 21:00:00", "start newest=2026-07-10T08:00:00", "none"},
               {"2026-07-10 21:30:00", "heard", "readout: the 21:30 read-out"},
               {"2026-07-10 21:30:01", "arrived 2026-07-09",
                "clock: the read-out of 10.07.2026 21:30:01 ends on 09.07.2026, not on the PC's date"},
               {"2026-07-10 21:30:01", "", "none: nothing to do"},
               {"2026-07-10 21:30:02", "demand", "none: a read-out was asked for, but the logger's clock has just been set @+1"},
               {"2026-07-10 21:30:03", "", "readout: a read-out was asked for"},
               {"2026-07-10 21:30:04", "arrived 2026-07-10", "none: nothing to do"},
           };
    QTest::newRow("clock a day ahead, outside the midnight window")
        << QByteArray() << TSteps{
               {"2026-07-10 09:00:00", "start", "readout: at start"},
               {"2026-07-10 09:00:01", "arrived 2026-07-11", "clock: ends on 11.07.2026, not on the PC's date"},
           };
    // Two days of difference are still put right; the rows with four days and more leave the
    // logger alone.
    QTest::newRow("clock two days off is set")
        << QByteArray() << TSteps{
               {"2026-07-10 09:00:00", "start", "readout: at start"},
               {"2026-07-10 09:00:01", "arrived 2026-07-08", "clock: ends on 08.07.2026"},
           };
    // Near midnight a logger a few minutes fast already writes the next date. Its read-out then
    // ends a day ahead of the PC without the clock being a day wrong, so nothing is set.
    QTest::newRow("inside the midnight window, before midnight: a day ahead is right")
        << QByteArray("ReadoutAt=23:55") << TSteps{
               {"2026-07-10 21:00:00", "start newest=2026-07-10T08:00:00", "none"},
               {"2026-07-10 23:55:00", "", "readout: the 23:55 read-out of 10.07.2026"},
               {"2026-07-10 23:55:01", "arrived 2026-07-11", "none: nothing to do"},
           };
    // The mirror image: a logger a few minutes slow still writes the day before, shortly after
    // midnight.
    QTest::newRow("inside the midnight window, after midnight: a day behind is right")
        << QByteArray("ReadoutAt=00:05") << TSteps{
               {"2026-07-10 21:00:00", "start newest=2026-07-10T08:00:00", "none"},
               {"2026-07-11 00:05:00", "", "readout: the 00:05 read-out of 11.07.2026"},
               {"2026-07-11 00:05:01", "arrived 2026-07-10", "none: nothing to do"},
           };
    // The window excuses a difference of a few minutes, and such a difference can move the date by
    // one day at most. Two days are wrong at any hour.
    QTest::newRow("inside the midnight window, two days off is wrong")
        << QByteArray("ReadoutAt=23:55") << TSteps{
               {"2026-07-10 21:00:00", "start newest=2026-07-10T08:00:00", "none"},
               {"2026-07-10 23:55:00", "", "readout"},
               {"2026-07-10 23:55:01", "arrived 2026-07-12", "clock: ends on 12.07.2026"},
           };
    // The time of arrival counts, not the time of asking. Asked for at 00:09:59 and complete at
    // 00:10:00, the read-out lies just outside the ten minutes after midnight and is judged.
    QTest::newRow("just outside the midnight window")
        << QByteArray("ReadoutAt=00:09") << TSteps{
               {"2026-07-10 21:00:00", "start newest=2026-07-10T08:00:00", "none"},
               {"2026-07-11 00:09:59", "", "readout"},
               {"2026-07-11 00:10:00", "arrived 2026-07-10", "clock: the read-out of 11.07.2026 00:10:00 ends on 10.07.2026"},
           };
    // The finding of the read-out stays open while the PC's clock cannot be relied on. As soon as
    // the PC is synchronised the same finding leads to the setting, without a new read-out, and
    // after that it is used up.
    QTest::newRow("the PC's clock not synchronised")
        << QByteArray() << TSteps{
               {"2026-07-10 09:00:00", "start; unsynced", "readout: at start"},
               {"2026-07-10 09:00:01", "arrived 2026-07-09",
                "left: the read-out of 10.07.2026 09:00:01 ends on 09.07.2026, not on the PC's date: the PC's clock is "
                "not synchronised; the logger's clock is left as it is"},
               {"2026-07-10 09:00:31", "", "left: not synchronised"},
               {"2026-07-10 09:01:00", "synced; heard", "clock: ends on 09.07.2026"},
               {"2026-07-10 09:01:00", "", "none: nothing to do"},
           };
    // With a difference this large the PC's clock is as likely to be wrong as the logger's, and a
    // setting could spoil a good clock. The second arrival, four days ahead, shows that the
    // direction makes no difference.
    QTest::newRow("the PC's clock far off")
        << QByteArray() << TSteps{
               {"2026-07-10 09:00:00", "start", "readout: at start"},
               {"2026-07-10 09:00:01", "arrived 2026-07-05",
                "left: ends on 05.07.2026, not on the PC's date: the PC's clock differs from the logger's by 5 days; "
                "the logger's clock is left as it is"},
               {"2026-07-10 09:00:02", "arrived 2026-07-14", "left: differs from the logger's by 4 days"},
           };
    QTest::newRow("SetClock=off")
        << QByteArray("SetClock=off") << TSteps{
               {"2026-07-10 09:00:00", "start", "readout: at start"},
               {"2026-07-10 09:00:01", "arrived 2026-07-09", "none: nothing to do"},
           };
    // At 02:00 the setting that is due is the one of 03:00 the day before, as nothing is known of
    // a setting since. It waits until the logger has been heard, then counts as done, and the one
    // of 03:00 today is a new one an hour later. A few seconds since the last message are recent
    // enough to send it.
    QTest::newRow("SetClock=daily: at 03:00, once a day")
        << QByteArray("SetClock=daily") << TSteps{
               {"2026-07-10 02:00:00", "start newest=2026-07-09T21:30:00",
                "none: the daily setting of the logger's clock (09.07.2026 03:00), but the logger has not been heard yet"},
               {"2026-07-10 02:00:01", "heard", "clock: the daily setting of the logger's clock (09.07.2026 03:00)"},
               {"2026-07-10 02:00:01", "", "none: nothing to do @+30"},
               {"2026-07-10 02:59:50", "heard", "none @+10"},
               {"2026-07-10 03:00:00", "", "clock: the daily setting of the logger's clock (10.07.2026 03:00)"},
               {"2026-07-10 03:00:02", "heard", "none: nothing to do"},
               {"2026-07-10 21:30:00", "", "readout: the 21:30 read-out of 10.07.2026"},
               {"2026-07-10 21:30:01", "arrived 2026-07-10", "none: nothing to do"},
               {"2026-07-11 02:59:55", "heard", "none @+5"},
               {"2026-07-11 03:00:00", "", "clock: (11.07.2026 03:00)"},
           };
    // From 02:45 to 07:00 it is 4 h 15 min by the wall clock, though the monotonic clock stood
    // still during the sleep. The setting would reach nobody, so it waits for the next message and
    // then goes out at once.
    QTest::newRow("SetClock=daily: the first look after 03:00, once the logger speaks")
        << QByteArray("SetClock=daily") << TSteps{
               {"2026-07-10 02:00:00", "start newest=2026-07-09T21:30:00; heard", "clock: (09.07.2026 03:00)"},
               {"2026-07-10 02:45:00", "heard", "none: nothing to do"},
               {"2026-07-10 07:00:00", "slept", "none: the daily setting of the logger's clock (10.07.2026 03:00), but the "
                                                "logger has been silent for 4 h"},
               {"2026-07-10 07:00:10", "heard", "clock: (10.07.2026 03:00)"},
           };
    // The start read-out comes before the daily setting although both are due and the logger has
    // been heard. The read-out then shows nine days of difference, which holds back the daily
    // setting as well.
    QTest::newRow("SetClock=daily: a far-off PC clock leaves it alone")
        << QByteArray("SetClock=daily") << TSteps{
               {"2026-07-10 02:00:00", "start; heard", "readout: at start"},
               {"2026-07-10 02:00:01", "arrived 2026-07-01", "left: differs from the logger's by 9 days"},
           };
    // Two conditions must meet. At 10:30 the silence was nearly 30 min, but the read-out just 19 h
    // 30 min old. At 11:05 the silence was 35 min and the age 20 h 5 min, so a read-out is asked
    // for without waiting for the 12:00 slot.
    QTest::newRow("the logger speaks again after a silence, the newest read-out old")
        << QByteArray("ReadoutAt=12:00") << TSteps{
               {"2026-07-10 10:00:00", "start newest=2026-07-09T15:00:00", "none: nothing to do"},
               {"2026-07-10 10:00:10", "heard", "none"},
               {"2026-07-10 10:30:00", "heard", "none: nothing to do"},
               {"2026-07-10 11:05:00", "heard",
                "readout: the logger speaks again after 35 min of silence, and the newest read-out is 20 h old (more than "
                "20 h)"},
               {"2026-07-10 11:05:01", "arrived 2026-07-10", "none: nothing to do"},
           };
    // The silence is measured on the wall clock, so a sleep of the PC counts towards it.
    QTest::newRow("the logger speaks again after a sleep of the PC")
        << QByteArray("ReadoutAt=12:00") << TSteps{
               {"2026-07-10 10:00:00", "start newest=2026-07-09T15:00:00; heard", "none: nothing to do"},
               {"2026-07-10 11:05:00", "slept; heard", "readout: the logger speaks again after 65 min of silence"},
           };
    // The read-out of 14:30 passes 20 h at 10:30, but the gaps between messages are 9 min 59 s
    // until then and once more after it. Age alone does not do it; the gap of 10 min 4 s before
    // 10:50:00 does.
    QTest::newRow("a short silence is none")
        << QByteArray("ReadoutAt=12:00") << TSteps{
               {"2026-07-10 10:00:00", "start newest=2026-07-09T14:30:00; heard", "none: nothing to do"},
               {"2026-07-10 10:09:59", "heard", "none: nothing to do"},
               {"2026-07-10 10:19:58", "heard", "none: nothing to do"},
               {"2026-07-10 10:29:57", "heard", "none: nothing to do"},
               {"2026-07-10 10:39:56", "heard", "none: nothing to do"},
               {"2026-07-10 10:50:00", "heard", "readout: the logger speaks again after 10 min of silence"},
           };
    QTest::newRow("a silence with a fresh read-out")
        << QByteArray() << TSteps{
               {"2026-07-10 10:00:00", "start newest=2026-07-10T08:00:00; heard", "none"},
               {"2026-07-10 11:00:00", "heard", "none: nothing to do"},
           };
    // After the third failure at 21:32:45 the next try would come at 21:42:45. The message at
    // 21:35:00 ends a silence of 35 min and the read-out of 01:30 is now 20 h 5 min old, so the
    // try is made at once. The look at the same instant waits and does not ask twice.
    QTest::newRow("the logger speaking again does not wait for the retry delay")
        << QByteArray() << TSteps{
               {"2026-07-10 21:00:00", "start newest=2026-07-10T01:30:00; heard", "none"},
               {"2026-07-10 21:30:00", "", "readout: the 21:30 read-out"},
               {"2026-07-10 21:30:05", "", "overdue"},
               {"2026-07-10 21:30:05", "", "none: the next try in 30 s"},
               {"2026-07-10 21:30:35", "", "readout: (try 2)"},
               {"2026-07-10 21:30:40", "", "overdue"},
               {"2026-07-10 21:32:40", "", "readout: (try 3)"},
               {"2026-07-10 21:32:45", "", "overdue"},
               {"2026-07-10 21:32:45", "", "none: the next try in 600 s"},
               {"2026-07-10 21:35:00", "heard", "readout: the logger speaks again after 35 min of silence, and the newest read-out is 20 h old"},
               {"2026-07-10 21:35:00", "", "none: waiting for the read-out"},
           };
    // A demand while a read-out is awaited sends nothing more, and the one that arrives answers
    // both. A demand after that is a new one, however fresh the archive is.
    QTest::newRow("on demand, again and again")
        << QByteArray() << TSteps{
               {"2026-07-10 10:00:00", "start newest=2026-07-10T08:00:00", "none"},
               {"2026-07-10 10:01:00", "demand", "readout: a read-out was asked for"},
               {"2026-07-10 10:01:01", "demand", "none: waiting for the read-out asked for at 10.07.2026 10:01:00"},
               {"2026-07-10 10:01:02", "arrived 2026-07-10", "none: nothing to do"},
               {"2026-07-10 10:02:00", "demand", "readout: a read-out was asked for"},
           };
    // A read-out of 0 days has no last day that could be compared with the PC's date.
    QTest::newRow("a day without days: the clock is not judged")
        << QByteArray() << TSteps{
               {"2026-07-10 09:00:00", "start", "readout"},
               {"2026-07-10 09:00:01", "arrived 2026-07-09 0", "none: nothing to do"},
           };
    // On 29.03.2026 the clock goes from 01:59:59+01:00 to 03:00:00+02:00, one second later. The
    // slot is served at that first moment after the gap and keeps the name 02:30; the next day it
    // comes at 02:30 again.
    QTest::newRow("daylight-saving starts: a slot in the hour that does not exist")
        << QByteArray("ReadoutAt=02:30") << TSteps{
               {"2026-03-29 01:00:00", "start newest=2026-03-28T21:00:00", "none: nothing to do"},
               {"2026-03-29 01:59:59+01:00", "", "none: nothing to do"},
               {"2026-03-29 03:00:00+02:00", "", "readout: the 02:30 read-out of 29.03.2026"},
               {"2026-03-29 03:00:01+02:00", "arrived 2026-03-29", "none: the next read-out at 30.03.2026 02:30"},
               {"2026-03-29 04:00:00+02:00", "", "none: nothing to do"},
               {"2026-03-30 02:30:00", "", "readout: the 02:30 read-out of 30.03.2026"},
           };
    // 02:30 comes first at +02:00 and an hour later at +01:00. The steps give the offset, as the
    // text alone would mean the first one. The slot belongs to the first, and when the same
    // reading returns the slot is already served.
    QTest::newRow("daylight-saving ends: a slot in the hour that repeats, once")
        << QByteArray("ReadoutAt=02:30") << TSteps{
               {"2026-10-25 01:00:00+02:00", "start newest=2026-10-24T21:00:00", "none"},
               {"2026-10-25 02:29:55+02:00", "", "none @+5"},
               {"2026-10-25 02:30:00+02:00", "", "readout: the 02:30 read-out of 25.10.2026"},
               {"2026-10-25 02:30:01+02:00", "arrived 2026-10-25", "none: nothing to do"},
               {"2026-10-25 02:29:59+01:00", "", "none: nothing to do"},
               {"2026-10-25 02:30:00+01:00", "", "none: nothing to do; the next read-out at 26.10.2026 02:30"},
               {"2026-10-25 02:45:00+01:00", "", "none: nothing to do"},
               {"2026-10-26 02:30:00", "", "readout: the 02:30 read-out of 26.10.2026"},
           };
    // 02:10+01:00 reads earlier than 02:30 but is 40 min after the first 02:30+02:00. A comparison
    // of the readings alone would put the slot off by 20 min; compared as instants, it is already
    // past.
    QTest::newRow("daylight-saving ends while the PC sleeps through the first 02:30")
        << QByteArray("ReadoutAt=02:30") << TSteps{
               {"2026-10-25 01:00:00+02:00", "start newest=2026-10-24T21:00:00", "none"},
               {"2026-10-25 02:10:00+01:00", "slept", "readout: the 02:30 read-out of 25.10.2026"},
               {"2026-10-25 02:10:01+01:00", "arrived 2026-10-25", "none: nothing to do"},
               {"2026-10-25 02:30:00+01:00", "", "none: nothing to do"},
           };
    // After 02:59:59+02:00 comes 02:00:00+01:00, so 03:00 occurs once, at +01:00. The hour before
    // it, run through twice, must not trigger the setting.
    QTest::newRow("daylight-saving ends: the daily clock at 03:00 once")
        << QByteArray("SetClock=daily") << TSteps{
               {"2026-10-25 01:00:00+02:00", "start newest=2026-10-24T21:30:00; heard", "clock: (24.10.2026 03:00)"},
               {"2026-10-25 02:59:59+02:00", "heard", "none"},
               {"2026-10-25 02:00:00+01:00", "heard", "none: nothing to do"},
               {"2026-10-25 03:00:00+01:00", "heard", "clock: (25.10.2026 03:00)"},
               {"2026-10-25 03:00:10+01:00", "heard", "none: nothing to do"},
           };
}

// NextAction step by step, with the Note functions as a caller uses them:
// an action chosen is taken as sent, an overdue read-out as failed.
void TSchedule::nextAction()
{
    QFETCH(QByteArray, lines);
    QFETCH(TSteps, steps);
    const TScheduleSettings settings = Settings(lines);
    TScheduleState state;
    // Kept beside the state and copied into it before each decision, as the event "start" replaces
    // the whole state and would lose the value.
    TClockSync sync{csSynchronised, QStringLiteral("test")};
    std::optional<QDateTime> before;
    qint64 mono = 5000000;
    int i = 0;
    for (const TStep& step : steps) {
        ++i;
        const QDateTime at = At(step.At);
        // A mistyped time in the table fails with its own text instead of going on with an invalid
        // time.
        QVERIFY2(at.isValid(), qPrintable(step.At));
        bool slept = false;
        const QStringList events = step.Event.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // The word is looked for before any event is handled: it decides how far the monotonic
        // clock moves for the whole step, wherever in the list it stands.
        for (const QString& e : events)
            slept = slept || e.trimmed() == QLatin1String("slept");
        // The first step has no step before it to count from. After that the time between two
        // instants is added, so from 01:59:59+01:00 to 03:00:00+02:00 it is 1000 ms; for a sleep a
        // single millisecond stands for the stopped clock.
        if (before)
            mono += slept ? 1 : before->msecsTo(at);
        before = at;
        const TNow now{at, mono};
        for (const QString& event : events) {
            const QStringList w = event.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const QString what = w.value(0);
            if (what == QLatin1String("start")) {
                QDateTime newest;
                QDate day;
                for (const QString& arg : w.mid(1)) {
                    if (arg.startsWith(QLatin1String("newest=")))
                        newest = At(arg.mid(7));
                    else if (arg.startsWith(QLatin1String("day=")))
                        day = Day(arg.mid(4));
                }
                // Builds a new state and drops the old one, so in a step like "start newest=...;
                // heard" the start has to come first.
                state = StartSchedule(now, newest, day);
            } else if (what == QLatin1String("heard")) {
                NoteMessageHeard(state, now);
            } else if (what == QLatin1String("dump")) {
                NoteDumpBytes(state, w.value(1).toInt(), now);
            } else if (what == QLatin1String("arrived")) {
                // Without a number of days it is a full read-out of 126 days, as the logger gives
                // it.
                NoteReadoutArrived(state, EndingOn(Day(w.value(1)), w.size() > 2 ? w[2].toInt() : 126), now);
            } else if (what == QLatin1String("failed")) {
                QVERIFY(NoteReadoutFailed(state, now));
            } else if (what == QLatin1String("operator")) {
                NoteOperatorCommand(state, now);
            } else if (what == QLatin1String("demand")) {
                NoteDemand(state, now);
            } else if (what == QLatin1String("synced")) {
                sync.State = csSynchronised;
            } else if (what == QLatin1String("unsynced")) {
                sync.State = csUnsynchronised;
            } else if (what != QLatin1String("slept")) {
                // A misspelt event must fail; passed over, it would leave the scenario testing
                // less than it says.
                QFAIL(qPrintable(QStringLiteral("unknown event %1").arg(event)));
            }
        }
        // Done after the events, so that "start; unsynced" and "synced; heard" take effect in the
        // decision of their own step.
        state.Sync = sync;
        const TScheduleDecision d = NextAction(state, settings, now);

        QString expect = step.Expect;
        std::optional<double> lookIn;
        // The look time is cut off first, as it may follow either the kind alone, as in "none
        // @+2", or a reason.
        if (const qsizetype a = expect.indexOf(QLatin1String(" @+")); a >= 0) {
            lookIn = expect.mid(a + 3).toDouble();
            expect = expect.left(a);
        }
        const QString kind = expect.section(QLatin1Char(':'), 0, 0).trimmed();
        // The kind ends at the first colon, and everything after it belongs to the reason,
        // including the colon in "21:30". Without a reason the piece is empty, and an empty piece
        // is contained in any text.
        const QString piece = expect.section(QLatin1Char(':'), 1).trimmed();
        const QString where = QStringLiteral("step %1 at %2: %3 \"%4\"").arg(i).arg(step.At, ActionName(d), d.Reason);
        QVERIFY2(ActionName(d) == kind, qPrintable(where));
        QVERIFY2(d.Reason.contains(piece), qPrintable(where));
        // Never later than 30 s, never in the past.
        QVERIFY2(d.LookAgainMs >= now.Ms && d.LookAgainMs <= now.Ms + kLookIntervalMs, qPrintable(where));
        // One millisecond of tolerance covers the rounding of seconds written as decimals, such as
        // 1.9.
        if (lookIn)
            QVERIFY2(std::llabs(d.LookAgainMs - now.Ms - std::llround(*lookIn * 1000)) <= 1,
                     qPrintable(where + QStringLiteral(", looks again in %1 ms").arg(d.LookAgainMs - now.Ms)));

        // Carries out the decision the way a sender would. Without this feedback the next look at
        // the same instant would give the same answer again, and the waiting, the retries and the
        // pause after a clock setting could not be tested.
        if (d.ReadoutOverdue)
            QVERIFY(NoteReadoutFailed(state, now));
        else if (d.Action == saReadout)
            NoteReadoutAsked(state, now);
        else if (d.Action == saSetClock)
            NoteClockSet(state, now);
    }
}

// The logger's read-out carries no year. The rows check that the year is chosen from today's date,
// also across a new year and with the logger's clock a little off, and that impossible dates give
// no days.
void TSchedule::readoutDays_data()
{
    QTest::addColumn<QString>("today");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("first"); // empty: no days
    QTest::addColumn<QString>("last");

    QTest::newRow("ten days ending today") << "2026-07-10" << 7 << 1 << 10 << "2026-07-01" << "2026-07-10";
    // From 30 August 2026 to 2 January 2027 there are 2 + 30 + 31 + 30 + 31 + 2 days, 126 in all.
    QTest::newRow("126 days across the new year") << "2027-01-02" << 8 << 30 << 126 << "2026-08-30" << "2027-01-02";
    QTest::newRow("the logger two days ahead") << "2026-07-10" << 7 << 3 << 10 << "2026-07-03" << "2026-07-12";
    // Seen on 31 December, a 1 January means tomorrow and not the one nearly a year ago; the next
    // row is the reverse case.
    QTest::newRow("the logger ahead into the new year") << "2026-12-31" << 1 << 1 << 1 << "2027-01-01" << "2027-01-01";
    QTest::newRow("the logger behind into the old year") << "2027-01-01" << 12 << 31 << 1 << "2026-12-31"
                                                         << "2026-12-31";
    QTest::newRow("29 February in the leap year") << "2028-03-05" << 2 << 29 << 6 << "2028-02-29" << "2028-03-05";
    // Neither 2026 nor the years on both sides of it have a 29 February. The answer is an empty
    // range, not a date moved to 1 March.
    QTest::newRow("29 February in no year near") << "2026-03-05" << 2 << 29 << 5 << "" << "";
    QTest::newRow("no days") << "2026-07-10" << 7 << 10 << 0 << "" << "";
    QTest::newRow("31 April") << "2026-07-10" << 4 << 31 << 10 << "" << "";
}

void TSchedule::readoutDays()
{
    QFETCH(QString, today);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(int, count);
    QFETCH(QString, first);
    QFETCH(QString, last);
    const TDayRange r = ReadoutDays({month, day, count}, Day(today));
    QCOMPARE(r.IsEmpty(), first.isEmpty());
    if (!first.isEmpty()) {
        QCOMPARE(r.First, Day(first));
        QCOMPARE(r.Last, Day(last));
        QCOMPARE(r.Count(), count);
    }
}

// The days left are 126 minus the age, so 101 days give 25 and 130 days give -4. A negative number
// is the count of days already overwritten, which is what the column for lost days expects.
void TSchedule::lostDaysAndWarning_data()
{
    QTest::addColumn<int>("age"); // days between the newest stored day and today
    QTest::addColumn<int>("daysLeft");
    QTest::addColumn<int>("lost"); // by a full read-out today
    QTest::addColumn<QString>("warning");

    // Today is 10.07.2026; the logger's 126 days are 06.03.2026 to it.
    QTest::newRow("yesterday") << 1 << 125 << 0 << "";
    // The limit of 100 must be exceeded, not just reached.
    QTest::newRow("100 days back: no warning yet") << 100 << 26 << 0 << "";
    QTest::newRow("101 days back")
        << 101 << 25 << 0
        << "The newest day in the archive, 31.03.2026, is 101 days old; the logger keeps 126 days: a read-out within "
           "25 days still gets every day since.";
    // The newest stored day is 06.03.2026 and a full read-out today starts on 07.03.2026. The two
    // join without a gap, but tomorrow the read-out would start a day later.
    QTest::newRow("126 days back: today is the last day")
        << 126 << 0 << 0
        << "The newest day in the archive, 06.03.2026, is 126 days old; the logger keeps 126 days: only a read-out "
           "today still gets every day since.";
    // Between 02.03.2026 in the archive and 07.03.2026 in the read-out lie the 3rd, 4th, 5th and
    // 6th of March.
    QTest::newRow("130 days back")
        << 130 << -4 << 4
        << "The newest day in the archive, 02.03.2026, is 130 days old; the logger keeps 126 days: the 4 days from "
           "03.03.2026 to 06.03.2026 are lost already; a read-out now keeps the others.";
}

void TSchedule::lostDaysAndWarning()
{
    QFETCH(int, age);
    QFETCH(int, daysLeft);
    QFETCH(int, lost);
    QFETCH(QString, warning);
    // A fixed date, so that the dates in the expected texts hold on whatever day the test runs.
    const QDate today(2026, 7, 10);
    const QDate newest = today.addDays(-age);
    QCOMPARE(DaysLeft(newest, today), daysLeft);
    QCOMPARE(ArchiveAgeWarning(newest, today, 100), warning);
    // A full read-out today starts 125 days back.
    const QDate start = ReadoutDays(EndingOn(today), today).First;
    // 125 days before 10.07.2026. The texts below name this date outright, so it is pinned here
    // first.
    QCOMPARE(start, QDate(2026, 3, 7));
    const TDayRange l = LostDays(newest, start);
    QCOMPARE(l.Count(), lost);
    if (lost > 0) {
        // The lost days are those strictly between the archive's newest day and the first day of
        // the read-out; neither end belongs to them.
        QCOMPARE(l.First, newest.addDays(1));
        QCOMPARE(l.Last, start.addDays(-1));
        QCOMPARE(LostDaysText(l, start),
                 QStringLiteral("%1 days are lost: the read-out starts on 07.03.2026, and the archive ends on %2; the "
                                "logger overwrote %3 to 06.03.2026 before they were read.")
                     .arg(lost)
                     .arg(newest.toString(QStringLiteral("dd.MM.yyyy")),
                          newest.addDays(1).toString(QStringLiteral("dd.MM.yyyy"))));
    } else {
        QVERIFY(l.IsEmpty());
        QVERIFY(LostDaysText(l, start).isEmpty());
    }
    // The same day or overlapping: nothing lost; nothing known: nothing said.
    QVERIFY(LostDays(start.addDays(-1), start).IsEmpty());
    // A read-out that starts well before the archive ends must give an empty range and not one
    // with its ends swapped.
    QVERIFY(LostDays(start.addDays(30), start).IsEmpty());
    QVERIFY(LostDays(QDate(), start).IsEmpty());
    QVERIFY(ArchiveAgeWarning(QDate(), today, 100).isEmpty());
    // A lower limit warns earlier.
    QCOMPARE(ArchiveAgeWarning(newest, today, age - 1).isEmpty(), false);
}

// Two things speak against a PC clock: it is earlier than a sample already stored, or earlier than
// the program's build date. The build date is a mere date without a zone, so one day of grace is
// given.
void TSchedule::pcClockPlausible_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QDateTime>("newestSample");
    QTest::addColumn<QDate>("built");
    QTest::addColumn<bool>("plausible");

    const QDateTime now = At(QStringLiteral("2026-07-10 12:00:00"));
    // A fixed build date keeps the rows independent of when the program was really built.
    const QDate built(2026, 5, 1);
    QTest::newRow("after both") << now << now.addSecs(-60) << built << true;
    QTest::newRow("no samples yet") << now << QDateTime() << built << true;
    // One second is enough, as a stored sample cannot lie in the future.
    QTest::newRow("before the newest sample") << now << now.addSecs(1) << built << false;
    // Five seconds after the epoch, which is 01:00:00 in Berlin: the time of a machine without a
    // clock of its own shortly after it was switched on.
    QTest::newRow("a Raspberry Pi's 1970") << At(QStringLiteral("1970-01-01 01:00:05")) << QDateTime() << built << false;
    QTest::newRow("two days before it was built") << QDateTime(built.addDays(-2), QTime(12, 0), Berlin()) << QDateTime()
                                                  << built << false;
    QTest::newRow("the day before it was built (time zones)")
        << QDateTime(built.addDays(-1), QTime(23, 0), Berlin()) << QDateTime() << built << true;
    QTest::newRow("invalid") << QDateTime() << QDateTime() << built << false;
}

void TSchedule::pcClockPlausible()
{
    QFETCH(QDateTime, now);
    QFETCH(QDateTime, newestSample);
    QFETCH(QDate, built);
    QFETCH(bool, plausible);
    QCOMPARE(PcClockPlausible(now, newestSample, built), plausible);
    // This build's own date is a real one, and today is after it.
    QVERIFY(ProgramBuildDate().isValid());
    // Uses the real clock of the machine, so the test needs a PC whose date is not before the
    // build.
    QVERIFY(PcClockPlausible(QDateTime::currentDateTime(), QDateTime(), ProgramBuildDate()));
}

// The columns are what ntp_adjtime leaves behind: its return value, the status bits and errno.
// Given as plain numbers, they let the judgement be tested without changing the machine's clock.
void TSchedule::clockSyncFromAdjtime_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("reason");
#if defined(Q_OS_LINUX)
    QTest::newRow("synchronised") << TIME_OK << 0 << 0 << int(csSynchronised) << "keeps the PC's clock synchronised";
    // A leap second announced for the end of the day is a return value other than TIME_OK but no
    // error, so not every such value may count as unsynchronised.
    QTest::newRow("leap second ahead, synchronised") << TIME_INS << STA_INS << 0 << int(csSynchronised) << "synchronised";
    QTest::newRow("TIME_ERROR") << TIME_ERROR << 0 << 0 << int(csUnsynchronised) << "not synchronised (ntp_adjtime: TIME_ERROR)";
    // The status bit is enough by itself, even when the call returns TIME_OK; the row above has
    // the return value without the bit.
    QTest::newRow("STA_UNSYNC") << TIME_OK << STA_UNSYNC << 0 << int(csUnsynchronised)
                                << "not synchronised (ntp_adjtime: STA_UNSYNC)";
    QTest::newRow("both, a Raspberry Pi at boot") << TIME_ERROR << (STA_UNSYNC | STA_PLL) << 0 << int(csUnsynchronised)
                                                  << "not synchronised";
    // When the kernel refuses to answer nothing is known, and the clock is trusted. Otherwise a
    // system that forbids the call would never get its logger's clock set.
    QTest::newRow("refused") << -1 << 0 << EPERM << int(csUnknown) << "the PC's clock is taken as synchronised";
#else
    QTest::newRow("no ntp_adjtime") << 0 << 0 << 0 << int(csUnknown) << "taken as synchronised";
#endif
}

void TSchedule::clockSyncFromAdjtime()
{
    QFETCH(int, result);
    QFETCH(int, status);
    QFETCH(int, error);
    QFETCH(int, state);
    QFETCH(QString, reason);
    const TClockSync s = ClockSyncFromAdjtime(result, status, error);
    QCOMPARE(int(s.State), state);
    QVERIFY2(s.Reason.contains(reason), qPrintable(s.Reason));
    // Unknown counts as trusted; just a clear "unsynchronised" does not.
    QCOMPARE(s.Trusted(), state != csUnsynchronised);
}

// The real call answers as the kernel does for the same question asked here.
void TSchedule::systemClockAsTheKernelSays()
{
    const TClockSync s = SystemClockSynchronised();
    QVERIFY(!s.Reason.isEmpty());
#if defined(Q_OS_LINUX)
    // With all fields zero, modes included, the call reads the state and changes nothing, so it
    // needs no special rights.
    timex tx{};
    const int result = ::ntp_adjtime(&tx);
    QVERIFY2(result != -1, strerror(errno));
    // The same rule as in the table: the return value or the status bit, either one is enough.
    const bool unsynchronised = result == TIME_ERROR || (tx.status & STA_UNSYNC) != 0;
    QCOMPARE(s.State, unsynchronised ? csUnsynchronised : csSynchronised);
#elif defined(Q_OS_WIN)
    QCOMPARE(s.State, csUnknown);
    QVERIFY(s.Trusted());
#endif
}

// Lost days when a read-out shows them, the archive's age once a day, a
// failure once, the clock left alone once for each read-out that shows it.
void TSchedule::schedulerSaysEachThingOnce()
{
    // The clock is declared before the scheduler that reads it, so it is destroyed after it.
    TTestClock clock;
    clock.SetAt(At(QStringLiteral("2026-07-10 10:00:00")));
    clock.SetSync(csUnsynchronised);
    TScheduler scheduler(Settings(QByteArray()), clock);
    // The spies are attached before Start, as Start looks at once and sends its first signal
    // before it returns.
    QSignalSpy said(&scheduler, &TScheduler::Said);
    QSignalSpy due(&scheduler, &TScheduler::ReadoutDue);
    QSignalSpy setClock(&scheduler, &TScheduler::SetClockDue);

    // 101 days since the newest stored day: a read-out at start, the
    // warning once it has failed, not again that day.
    scheduler.Start(At(QStringLiteral("2026-03-31 21:30:00")), QDate(2026, 3, 31));
    QCOMPARE(due.count(), 1);
    // The read-out's age runs from 21:30 on 31 March, 100 days and 12.5 hours, and is rounded
    // down. The warning further on counts calendar days and says 101.
    QVERIFY2(due[0][0].toString().startsWith(QLatin1String("at start: the newest read-out is 100 days old")),
             qPrintable(due[0][0].toString()));
    // No warning yet: the read-out just asked for may bring the archive up to date.
    QCOMPARE(said.count(), 0);
    clock.Advance(5000);
    scheduler.Look();
    QCOMPARE(said.count(), 2);
    QCOMPARE(said[0][0].toString(),
             QStringLiteral("The read-out asked for at 10.07.2026 10:00:00 did not come complete within 5 s; 1 read-out "
                            "failed in a row; the next try in 30 s."));
    QVERIFY2(said[1][0].toString().startsWith(QLatin1String("The newest day in the archive, 31.03.2026, is 101 days old")),
             qPrintable(said[1][0].toString()));
    // Looks when the scheduler asks: tries 30, 120 and 600 s after the
    // failures, each failing in turn, said once each.
    const qint64 until = clock.MonotonicMs() + 800 * 1000;
    // Counted from the start, the tries come at 35 s, 160 s and 765 s and fail 5 s later each. The
    // next delay is 1800 s, beyond the end at 805 s. This gives four read-outs in all and three
    // more messages.
    while (clock.MonotonicMs() < until) {
        // Goes straight to the moment the scheduler wants to look. At least 1 ms is added, so the
        // loop ends even when that moment is now.
        clock.Advance(std::max<qint64>(scheduler.LastDecision().LookAgainMs - clock.MonotonicMs(), 1));
        scheduler.Look();
    }
    QCOMPARE(due.count(), 4);
    QCOMPARE(said.count(), 5);
    for (int i = 2; i < said.count(); ++i)
        QVERIFY2(said[i][0].toString().startsWith(QLatin1String("The read-out asked for at")), qPrintable(said[i][0].toString()));
    // The next day: the warning again.
    said.clear();
    // Both clocks move by the distance to the next morning, so this is time passing and not a jump
    // of the wall clock.
    clock.Advance(At(QStringLiteral("2026-07-11 09:00:00")).toMSecsSinceEpoch() - clock.UtcMs());
    scheduler.Look();
    clock.Advance(5000);
    scheduler.Look();
    // The failures are said as well, and their place relative to the warning does not matter here,
    // so any message may be the one.
    QVERIFY(std::any_of(said.begin(), said.end(), [](const QList<QVariant>& a) {
        return a[0].toString().startsWith(QLatin1String("The newest day in the archive, 31.03.2026, is 102 days old"));
    }));

    // A read-out that starts before the archive's newest day loses nothing
    // (one of an archive 130 days old does: below).
    said.clear();
    due.clear();
    clock.Advance(1000);
    scheduler.Demand();
    QCOMPARE(due.count(), 1);
    clock.Advance(900);
    const QDate today = clock.LocalNow().date();
    // The read-out ends on the PC's yesterday, in the morning and so outside the midnight window.
    // It reaches back far beyond 31 March, hence no lost days are said.
    scheduler.ReadoutArrived(EndingOn(today.addDays(-1)));
    // Lost nothing; the logger's clock a day behind, left alone (said once).
    QCOMPARE(setClock.count(), 0);
    QCOMPARE(said.count(), 1);
    QVERIFY2(said[0][0].toString().contains(QLatin1String("the PC's clock is not synchronised; the logger's clock is left "
                                                          "as it is")),
             qPrintable(said[0][0].toString()));
    // Five looks within two and a half minutes, each finding the clock still left alone; none of
    // them may repeat the message.
    for (int i = 0; i < 5; ++i) {
        clock.Advance(29000);
        scheduler.Look();
    }
    QCOMPARE(said.count(), 1);
    // Synchronised now: the clock is set.
    clock.SetSync(csSynchronised);
    // A message heard makes the scheduler look at once, so the setting goes out without waiting
    // for its timer.
    scheduler.MessageHeard();
    QCOMPARE(setClock.count(), 1);

    TTestClock clock2;
    clock2.SetAt(At(QStringLiteral("2026-07-10 10:00:00")));
    TScheduler second(Settings(QByteArray()), clock2);
    QSignalSpy said2(&second, &TScheduler::Said);
    // The newest day is 130 days back, the case of four lost days from lostDaysAndWarning, here
    // driven through the scheduler.
    second.Start(At(QStringLiteral("2026-03-02 21:30:00")), QDate(2026, 3, 2));
    clock2.Advance(900);
    second.ReadoutArrived(EndingOn(QDate(2026, 7, 10)));
    QCOMPARE(said2.count(), 1);
    QCOMPARE(said2[0][0].toString(),
             QStringLiteral("4 days are lost: the read-out starts on 07.03.2026, and the archive ends on 02.03.2026; the "
                            "logger overwrote 03.03.2026 to 06.03.2026 before they were read."));
    // The archive is up to date now: no warning.
    clock2.Advance(60000);
    second.Look();
    QCOMPARE(said2.count(), 1);
    // The newest day in the state comes from the read-out that arrived, which is why the look
    // before this gave no warning about the archive's age.
    QCOMPARE(second.State().NewestStoredDay, QDate(2026, 7, 10));
}

// A receiver that reports at once that the command could not be sent, and
// one that throws: the scheduler notes the failure, says the fault, and
// nothing leaves it.
void TSchedule::schedulerCalledBackFromItsSignal()
{
    TTestClock clock;
    clock.SetAt(At(QStringLiteral("2026-07-10 10:00:00")));
    TScheduler scheduler(Settings(QByteArray()), clock);
    QSignalSpy said(&scheduler, &TScheduler::Said);
    int asked = 0;
    // Called directly from within the signal, so ReadoutFailed runs while Start is still at work
    // in the scheduler. The failure must be noted against the read-out that is just being asked
    // for.
    connect(&scheduler, &TScheduler::ReadoutDue, this, [&] {
        ++asked;
        scheduler.ReadoutFailed(QStringLiteral("the port is closed"));
    });
    // An invalid time and date stand for an archive without a read-out, which makes the start ask
    // for one at once.
    scheduler.Start(QDateTime(), QDate());
    // One request: the failure reported from inside must lead to the retry delay and not to a
    // second request within the same call.
    QCOMPARE(asked, 1);
    QCOMPARE(scheduler.State().Failures, 1);
    QVERIFY(!scheduler.State().AwaitedMs);
    QCOMPARE(said.count(), 1);
    QCOMPARE(said[0][0].toString(),
             QStringLiteral("The read-out asked for at 10.07.2026 10:00:00 failed: the port is closed; 1 read-out failed "
                            "in a row; the next try in 30 s."));
    QVERIFY2(scheduler.LastDecision().Reason.contains(QLatin1String("the next try in 30 s")),
             qPrintable(scheduler.LastDecision().Reason));
    // The timer must follow the retry delay from the nested call and not the 5 s wait that
    // belonged to the request.
    QCOMPARE(scheduler.TimerIntervalMs(), 30000);

    TScheduler throwing(Settings(QByteArray()), clock);
    QSignalSpy said2(&throwing, &TScheduler::Said);
    // The exception passes back through the signal into the scheduler. It has to be caught there,
    // or it would come out of Start.
    connect(&throwing, &TScheduler::ReadoutDue, this, [] { throw std::runtime_error("receiver fault"); });
    throwing.Start(QDateTime(), QDate());
    QCOMPARE(said2.count(), 1);
    QCOMPARE(said2[0][0].toString(), QStringLiteral("The automatic read-outs stopped a fault: receiver fault"));
    // The read-out counts as asked for: it is awaited, then retried.
    QVERIFY(throwing.State().AwaitedMs);
    // At most 5 s, the time a read-out has to arrive. When it runs out the request counts as
    // failed, and the usual retries follow.
    QVERIFY(throwing.TimerIntervalMs() >= 0 && throwing.TimerIntervalMs() <= 5000);
}

// The wall clock set forward past a slot between two looks: the look
// notices the jump and reads out at once; set back, nothing twice.
void TSchedule::schedulerWallClockJump()
{
    TTestClock clock;
    clock.SetAt(At(QStringLiteral("2026-07-10 20:00:00")));
    TScheduler scheduler(Settings(QByteArray()), clock);
    QSignalSpy due(&scheduler, &TScheduler::ReadoutDue);
    // The newest read-out is 12 h old and the slot lies 90 min ahead, so the start has nothing to
    // ask for.
    scheduler.Start(At(QStringLiteral("2026-07-10 08:00:00")), QDate(2026, 7, 10));
    QCOMPARE(due.count(), 0);
    QCOMPARE(scheduler.TimerIntervalMs(), 30000);
    clock.Advance(10000);
    // The wall clock now reads 22:00:10 while the monotonic clock has moved 10 s. The difference
    // of two hours is how the jump is noticed.
    clock.JumpWall(2LL * 60 * 60 * 1000);
    scheduler.Look();
    QCOMPARE(scheduler.WallJumps(), 1);
    QCOMPARE(due.count(), 1);
    QVERIFY2(due[0][0].toString().startsWith(QLatin1String("the 21:30 read-out of 10.07.2026")),
             qPrintable(due[0][0].toString()));
    clock.Advance(900);
    scheduler.ReadoutArrived(EndingOn(QDate(2026, 7, 10)));
    // Set back by the time service: the slot stays served.
    clock.JumpWall(-2LL * 60 * 60 * 1000);
    // The wall clock is back shortly after 20:00, before the slot that was already served.
    clock.Advance(1000);
    scheduler.Look();
    QCOMPARE(scheduler.WallJumps(), 2);
    // Time runs normally past 21:30 a second time. The slot of that date is served, so the count
    // of read-outs stays at one.
    clock.Advance(2LL * 60 * 60 * 1000);
    scheduler.Look();
    QCOMPARE(due.count(), 1);
    // Small steps of the wall clock are no jumps.
    clock.JumpWall(3000);
    // The wall clock is 3 s off against the monotonic one, as after a small correction, and the
    // count of jumps stays at two.
    scheduler.Look();
    QCOMPARE(scheduler.WallJumps(), 2);
}

// The scheduler's own timer looks again when NextAction asks, here after a
// retry delay of 1 s; the test clock is moved, the timer runs in real time.
void TSchedule::schedulerTimerLooksByItself()
{
    TTestClock clock;
    clock.SetAt(At(QStringLiteral("2026-07-10 10:00:00")));
    TScheduler scheduler(Settings("RetryDelays=1"), clock);
    QSignalSpy due(&scheduler, &TScheduler::ReadoutDue);
    scheduler.Start(QDateTime(), QDate());
    QCOMPARE(due.count(), 1);
    // While a read-out is awaited the timer is set to the end of the wait, not to the usual 30 s.
    QCOMPARE(scheduler.TimerIntervalMs(), int(kReadoutTimeoutMs));
    clock.Advance(kReadoutTimeoutMs);
    scheduler.Look(); // the read-out did not come
    QCOMPARE(scheduler.State().Failures, 1);
    QCOMPARE(scheduler.TimerIntervalMs(), 1000);
    // The test clock is moved before the real timer fires. When it does, the look finds the retry
    // due; with the clock left standing it would find that a second is still missing.
    clock.Advance(1000);
    // Runs the event loop until the second request or for 10 s of real time, which leaves room for
    // a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(due.count(), 2, 10000);
    QVERIFY(due[1][0].toString().endsWith(QLatin1String("(try 2)")));
}

void TSchedule::simulatedWeek_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("processLocalTime");
    // Seven days from a Wednesday noon: daylight-saving time begins (29
    // March) or ends (25 October) on day 4.
    QTest::newRow("March, Europe/Berlin") << "2026-03-25 12:00:00" << false;
    QTest::newRow("October, Europe/Berlin") << "2026-10-21 12:00:00" << false;
#if defined(Q_OS_LINUX)
    // The same weeks with times in the process's local zone. They run on Linux alone, where TZ
    // takes such a zone name and tzset makes it count.
    QTest::newRow("March, the process's local time TZ=Europe/Berlin") << "2026-03-25 12:00:00" << true;
    QTest::newRow("October, the process's local time TZ=Europe/Berlin") << "2026-10-21 12:00:00" << true;
#endif
}

namespace {

// The logger on the other end for the simulated week: live messages every
// 10 s, a read-out answered in 0.98 s (bytes from 0.1 s on), silent hours
// in which it neither sends nor answers, a clock of its own that the test
// moves and SetClockDue puts right.
class TLoggerModel {
public:
    enum TKind { ekLive, ekDumpBytes, ekDumpDone, ekStrayBytes, ekStrayEnd, ekOperator, ekDemand, ekClockOff };
    struct TEvent {
        qint64 UtcMs;
        TKind Kind;
        // The meaning depends on the kind: bytes so far for the two kinds of dump bytes, an offset
        // in milliseconds for ekClockOff, unused for the others.
        qint64 Value = 0;
    };
    struct TSent {
        QDateTime At;
        QString Reason;
    };

    TLoggerModel(TTestClock& clock, TScheduler& scheduler) : clock_(clock), scheduler_(scheduler)
    {
        // The lambdas hold this, so the model must stay where it is and must outlive the last
        // signal. In simulatedWeek the scheduler is driven by Run alone, which fulfils both.
        QObject::connect(&scheduler, &TScheduler::ReadoutDue, [this](const QString& reason) { OnReadout(reason); });
        QObject::connect(&scheduler, &TScheduler::SetClockDue, [this](const QString& reason) { OnClock(reason); });
    }

    // Events are sorted by time, and those of the same millisecond keep the order in which they
    // were queued. StrayDump relies on that for its end.
    void Queue(qint64 utcMs, TKind kind, qint64 value = 0) { events_.insert({utcMs, TEvent{utcMs, kind, value}}); }
    // A dump nobody asked for that breaks off after 0.8 s (200 bytes).
    void StrayDump(qint64 utcMs)
    {
        // Eight pieces 100 ms apart, counting up from 25 to 200 bytes. The last comes at 700 ms,
        // and the end queued for the same millisecond is delivered right after it.
        for (int i = 0; i < 8; ++i)
            Queue(utcMs + 100 * i, ekStrayBytes, 25 * (i + 1));
        Queue(utcMs + 700, ekStrayEnd);
    }
    void Silent(qint64 fromUtc, qint64 toUtc) { silences_.push_back({fromUtc, toUtc}); }

    bool IsSilent(qint64 utcMs) const
    {
        // The start belongs to the silence and the end does not, so at the end time itself the
        // logger speaks again.
        return std::any_of(silences_.begin(), silences_.end(),
                           [&](const auto& s) { return utcMs >= s.first && utcMs < s.second; });
    }
    // The logger's date now.
    QDate Today() const { return clock_.LocalNow().addMSecs(clockOffsetMs_).date(); }

    // Runs until endUtc: the next event or the scheduler's next look,
    // whichever comes first.
    void Run(qint64 endUtc)
    {
        // Takes the place of the scheduler's timer, as no event loop runs during the week. Time
        // leaps from one point of interest to the next, which makes seven days pass in a moment
        // and leaves the order exact.
        while (clock_.UtcMs() < endUtc) {
            // The look is given on the monotonic clock and the events in UTC. Both clocks advance
            // together, so the distance to the look can be added to the UTC time.
            const qint64 lookIn = scheduler_.LastDecision().LookAgainMs - clock_.MonotonicMs();
            maxLookGapMs_ = std::max(maxLookGapMs_, lookIn);
            const qint64 lookUtc = clock_.UtcMs() + std::max<qint64>(lookIn, 1);
            const qint64 eventUtc = events_.empty() ? endUtc : events_.begin()->first;
            const qint64 next = std::min({lookUtc, eventUtc, endUtc});
            clock_.Advance(next - clock_.UtcMs());
            // If an event and a look fall on the same millisecond the event goes first. The look
            // follows on the next turn if the scheduler still wants it.
            if (!events_.empty() && events_.begin()->first <= next) {
                // A copy, since erasing the entry would destroy it before Deliver reads it.
                const TEvent e = events_.begin()->second;
                events_.erase(events_.begin());
                Deliver(e);
            } else {
                scheduler_.Look();
            }
        }
    }

    QList<TSent> Readouts;   // asked for by the scheduler
    QList<TSent> ClockSets;
    QList<TSent> Arrivals;   // complete read-outs, with the logger's last day as reason
    // Collected and checked after the run: a QVERIFY inside a callback would leave just the
    // callback and not the test.
    QList<QString> Violations;
    qint64 maxLookGapMs_ = 0;
    qint64 clockOffsetMs_ = 0;

private:
    void Deliver(const TEvent& e)
    {
        const qint64 now = clock_.UtcMs();
        switch (e.Kind) {
        case ekLive:
            // Live messages are dropped during a silence or a dump, but the next one is queued
            // regardless, so the chain goes on when the logger may speak again.
            if (!IsSilent(now) && !dumping_)
                scheduler_.MessageHeard();
            Queue(now + 10000, ekLive);
            break;
        case ekDumpBytes:
            scheduler_.DumpBytesArriving(int(e.Value));
            break;
        case ekDumpDone: {
            // Cleared before the scheduler hears of the arrival, as it may set the clock within
            // that very call, and CheckLine would then see a dump that is already over.
            dumping_ = false;
            const QDate last = Today();
            // The last day is taken and noted before ReadoutArrived, because a clock setting from
            // within that call puts the offset to zero.
            Arrivals.push_back({clock_.LocalNow(), last.toString(Qt::ISODate)});
            scheduler_.ReadoutArrived(EndingOn(last));
            break;
        }
        case ekOperator:
            // Noted before the scheduler is told, so a command it sent in answer would already
            // count as a violation. The operator's command brings a dump like any other.
            operatorAt_ = now;
            scheduler_.OperatorCommand();
            StartDump(now);
            break;
        case ekDemand:
            scheduler_.Demand();
            break;
        case ekStrayBytes:
            dumping_ = true;
            scheduler_.DumpBytesArriving(int(e.Value));
            break;
        case ekStrayEnd:
            dumping_ = false;
            break;
        case ekClockOff:
            clockOffsetMs_ = e.Value;
            break;
        }
    }

    // The bytes so far rise from 30 to 200, and the dump is complete after 980 ms, well within the
    // 5 s the scheduler waits.
    void StartDump(qint64 now)
    {
        dumping_ = true;
        Queue(now + 100, ekDumpBytes, 30);
        Queue(now + 400, ekDumpBytes, 120);
        Queue(now + 700, ekDumpBytes, 200);
        Queue(now + 980, ekDumpDone);
    }

    // Run before each of the scheduler's commands. It checks the model's own record of the line
    // and not the scheduler's state, so an error in that state cannot hide itself.
    void CheckLine(const char* what)
    {
        const qint64 now = clock_.UtcMs();
        if (dumping_)
            Violations << QStringLiteral("%1 at %2 while a dump arrives").arg(QLatin1String(what), clock_.LocalNow().toString());
        if (operatorAt_ && now - *operatorAt_ < kOperatorCommandMs)
            Violations << QStringLiteral("%1 at %2 while the operator's command is under way")
                              .arg(QLatin1String(what), clock_.LocalNow().toString());
        if (awaitedUntil_ && now < *awaitedUntil_)
            Violations << QStringLiteral("%1 at %2 while a read-out is awaited").arg(QLatin1String(what), clock_.LocalNow().toString());
    }

    void OnReadout(const QString& reason)
    {
        // Checked before the dump is started; afterwards the command would be held against its own
        // dump.
        CheckLine("read-out");
        Readouts.push_back({clock_.LocalNow(), reason});
        const qint64 now = clock_.UtcMs();
        // A silent logger sends nothing, and the line stays reserved for the full wait. If it
        // answers, the wait ends with the dump at 980 ms, so a clock setting in that same
        // millisecond is allowed.
        awaitedUntil_ = now + kReadoutTimeoutMs;
        if (!IsSilent(now)) {
            StartDump(now);
            awaitedUntil_ = now + 980;
        }
    }

    void OnClock(const QString& reason)
    {
        CheckLine("clock");
        ClockSets.push_back({clock_.LocalNow(), reason});
        // The setting takes effect at once and removes any offset, whether ten minutes or a day.
        clockOffsetMs_ = 0;
    }

    TTestClock& clock_;
    TScheduler& scheduler_;
    std::multimap<qint64, TEvent> events_;
    std::vector<std::pair<qint64, qint64>> silences_;
    bool dumping_ = false;
    std::optional<qint64> operatorAt_;
    std::optional<qint64> awaitedUntil_;
};

// Restores TZ when the test ends.
class TTimeZoneEnvironment {
public:
    // Whether TZ was set is kept beside its value, as unset and empty are different things and
    // both read as an empty text. Both members are filled before the variable is overwritten.
    explicit TTimeZoneEnvironment(const QByteArray& tz) : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ"))
    {
        qputenv("TZ", tz);
        Apply();
    }
    // Runs also when a failed check leaves the test early, so later tests find the zone as it was.
    ~TTimeZoneEnvironment()
    {
        if (had_)
            qputenv("TZ", old_);
        else
            qunsetenv("TZ");
        Apply();
    }

private:
    static void Apply()
    {
#if defined(Q_OS_LINUX)
        // The C library keeps the zone it has read; without this call a changed TZ might not be
        // noticed.
        tzset();
#endif
    }

    bool had_;
    QByteArray old_;
};

} // namespace

// A week on a test clock: the start read-out, one read-out at 21:30 each
// day, retries as set while the logger is silent, the logger's clock set
// only when a read-out outside the midnight window shows a wrong day, and
// never a command while a dump arrives, the operator's command is under
// way or a read-out is awaited.
void TSchedule::simulatedWeek()
{
    QFETCH(QString, start);
    QFETCH(bool, processLocalTime);
    // Declared before the clock and the scheduler, so the old zone comes back after they are gone.
    // It stays empty for the rows that use Berlin's zone directly.
    std::optional<TTimeZoneEnvironment> tz;
    if (processLocalTime)
        tz.emplace("Europe/Berlin");

    const QDateTime begin = At(start);
    const QDate day0 = begin.date();
    // Gives the UTC time of a local time on a day of the week. The day is added to the date, not
    // as 24 hours: noon of day 4 is 95 hours after the start in March and 97 in October.
    const auto local = [&](int day, int h, int m, int s = 0, int ms = 0) {
        return QDateTime(day0.addDays(day), QTime(h, m, s, ms), Berlin()).toMSecsSinceEpoch();
    };
    TTestClock clock(processLocalTime);
    clock.SetAt(begin);
    TScheduler scheduler(Settings(QByteArray()), clock);
    TLoggerModel logger(clock, scheduler);
    QSignalSpy said(&scheduler, &TScheduler::Said);

    // The logger's clock a day behind at start; 10 min ahead from day 3
    // (a read-out at 23:55 ends on the next day), a day behind again on day
    // 4, 10 min behind from day 5 (a read-out at 00:05 ends on the day
    // before).
    constexpr qint64 kDay = 24LL * 60 * 60 * 1000;
    constexpr qint64 kTenMinutes = 10LL * 60 * 1000;
    // With the logger a day behind, the start read-out ends on the day before. It arrives about
    // noon, outside the midnight window, so the first setting must follow.
    logger.clockOffsetMs_ = -kDay;
    logger.Queue(local(3, 12, 0), TLoggerModel::ekClockOff, kTenMinutes);
    logger.Queue(local(3, 23, 55), TLoggerModel::ekDemand);
    logger.Queue(local(4, 12, 0), TLoggerModel::ekClockOff, -kDay);
    logger.Queue(local(5, 12, 0), TLoggerModel::ekClockOff, -kTenMinutes);
    logger.Queue(local(6, 0, 5), TLoggerModel::ekDemand);
    // The operator's Get Data half a second before the slot of day 1; a
    // dump nobody asked for, broken off, over the slot of day 5.
    logger.Queue(local(1, 21, 29, 59, 500), TLoggerModel::ekOperator);
    // The last bytes come at 21:30:00.300, after the slot has begun. With 2 s of quiet after them
    // the read-out can go out at 21:30:02.300.
    logger.StrayDump(local(5, 21, 29, 59, 600));
    // Silent over the slot of day 2, and on the night of day 3.
    logger.Silent(local(2, 21, 0), local(2, 22, 0));
    logger.Silent(local(3, 3, 0), local(3, 4, 0));
    // The first live message; each one queues the next 10 s later, so this one is enough for the
    // week.
    logger.Queue(begin.toMSecsSinceEpoch() + 3000, TLoggerModel::ekLive);

    // The archive's newest read-out two days old.
    scheduler.Start(begin.addDays(-2), day0.addDays(-2));
    // Seven calendar days, so the end is noon again; with the change of the hour that is 167 hours
    // in March and 169 in October.
    logger.Run(begin.addDays(7).toMSecsSinceEpoch());

    const auto describe = [](const QList<TLoggerModel::TSent>& list) {
        QStringList out;
        for (const auto& s : list)
            out << s.At.toString(QStringLiteral("dd.MM. HH:mm:ss.zzz t")) + QStringLiteral(" ") + s.Reason;
        return out.join(QLatin1Char('\n'));
    };
    const QString readouts = describe(logger.Readouts);
    const QString clockSets = describe(logger.ClockSets);
    // The rules of the line are checked first: if a command went out at a wrong moment, the
    // differences in the lists below are just its consequence.
    QVERIFY2(logger.Violations.isEmpty(), qPrintable(logger.Violations.join(QLatin1Char('\n'))));
    QVERIFY2(logger.maxLookGapMs_ <= kLookIntervalMs, qPrintable(QString::number(logger.maxLookGapMs_)));

    // The start read-out, once.
    QList<TLoggerModel::TSent> atStart, onTime, retries, resumed, demanded;
    // Sorts the read-outs by the start of their reason. "(try " is asked before the slot and the
    // silence, since a retry begins with the same words as the reason it repeats. A reason that
    // fits nowhere fails the test.
    for (const auto& r : logger.Readouts) {
        if (r.Reason.startsWith(QLatin1String("at start")))
            atStart << r;
        else if (r.Reason.contains(QLatin1String("(try ")))
            retries << r;
        else if (r.Reason.startsWith(QLatin1String("the 21:30 read-out of")))
            onTime << r;
        else if (r.Reason.startsWith(QLatin1String("the logger speaks again")))
            resumed << r;
        else if (r.Reason.startsWith(QLatin1String("a read-out was asked for")))
            demanded << r;
        else
            QFAIL(qPrintable(QStringLiteral("a read-out for no reason of the week: ") + r.Reason + QLatin1Char('\n') + readouts));
    }
    // The request goes out within Start, before the clock has moved, hence the exact equality.
    QVERIFY2(atStart.size() == 1 && atStart[0].At == begin, qPrintable(readouts));

    // One read-out at 21:30 a day, at the minute; day 1's slot was served by
    // the operator's read-out at 21:30:00.480; on day 5 it waited until 2 s
    // after the last byte of the broken dump.
    QList<int> slotDays;
    for (const auto& r : onTime) {
        const QTime expected = r.At.date() == day0.addDays(5) ? QTime(21, 30, 2, 300) : QTime(21, 30);
        QVERIFY2(r.At.time() == expected, qPrintable(readouts));
        // The full text is compared, so a read-out marked as the first look after the slot would
        // fail: the looks must hit the slot itself.
        QVERIFY2(r.Reason == QStringLiteral("the 21:30 read-out of %1").arg(r.At.toString(QStringLiteral("dd.MM.yyyy"))),
                 qPrintable(readouts));
        slotDays << int(day0.daysTo(r.At.date()));
    }
    // Day 1 is missing, as the operator's read-out served it, and the run ends at noon of day 7,
    // before that day's slot.
    QCOMPARE(slotDays, (QList<int>{0, 2, 3, 4, 5, 6}));
    QVERIFY2(std::any_of(logger.Arrivals.begin(), logger.Arrivals.end(),
                         [&](const TLoggerModel::TSent& a) {
                             // The operator's command at 21:29:59.500 plus the 980 ms of a dump.
                             return a.At == QDateTime(day0.addDays(1), QTime(21, 30, 0, 480), Berlin());
                         }),
             qPrintable(describe(logger.Arrivals)));

    // Day 2, silent from 21:00 to 22:00: the tries 5 s (the wait for the
    // read-out) plus 30, 120 and 600 s apart, then, when the logger speaks
    // again at 22:00, at once.
    QCOMPARE(retries.size(), 4);
    QList<qint64> gaps;
    // The second of the punctual read-outs is that of day 2, because day 1 has none.
    QDateTime previous = onTime[1].At;
    for (const auto& r : retries.mid(0, 3)) {
        gaps << previous.msecsTo(r.At) / 1000;
        previous = r.At;
    }
    // Tries at 21:30:35, 21:32:40 and 21:42:45. The third fails at 21:42:50, and the next delay of
    // 1800 s would lead to 22:12:50, so the logger's return at 22:00 comes first.
    QCOMPARE(gaps, (QList<qint64>{35, 125, 605}));
    QVERIFY2(retries[3].Reason.startsWith(QLatin1String("the logger speaks again after 60 min of silence")),
             qPrintable(readouts));
    QVERIFY2(retries[3].Reason.endsWith(QLatin1String(" (try 5)")), qPrintable(readouts));
    QCOMPARE(retries[3].At.date(), day0.addDays(2));
    // Live messages come every 10 s, so the first one after the silence is heard within ten
    // seconds of 22:00.
    QVERIFY2(retries[3].At.time() >= QTime(22, 0) && retries[3].At.time() < QTime(22, 0, 11), qPrintable(readouts));
    // The night's silence needs no read-out: the newest one is 6 h old.
    QVERIFY2(resumed.isEmpty(), qPrintable(readouts));
    QCOMPARE(demanded.size(), 2);

    // The clock: set after the start read-out and after day 4's slot, both
    // outside the midnight window; not after the read-outs at 23:55 and
    // 00:05 that ended a day off.
    QCOMPARE(logger.ClockSets.size(), 2);
    QVERIFY2(logger.ClockSets[0].At.date() == day0 && logger.ClockSets[0].At.time() < QTime(12, 0, 2), qPrintable(clockSets));
    // The slot's read-out takes 0.98 s and the setting follows on its arrival, so it falls between
    // 21:30:00 and 21:30:02.
    QVERIFY2(logger.ClockSets[1].At.date() == day0.addDays(4) && logger.ClockSets[1].At.time() < QTime(21, 30, 2)
                 && logger.ClockSets[1].At.time() > QTime(21, 30),
             qPrintable(clockSets));
    for (const auto& c : logger.ClockSets) {
        QVERIFY2(c.Reason.contains(QLatin1String("not on the PC's date")), qPrintable(clockSets));
        const int minute = c.At.time().hour() * 60 + c.At.time().minute();
        // In minutes of the day, from 00:10 up to but not including 23:50, the time in which a
        // wrong date may lead to a setting.
        QVERIFY2(minute >= 10 && minute < 23 * 60 + 50, qPrintable(clockSets));
    }
    // The read-outs around midnight did end a day off.
    int offByADay = 0;
    // Compares the day the logger wrote last with the PC's date at the arrival. Without this count
    // the test could pass although the read-outs near midnight never showed another date.
    for (const auto& a : logger.Arrivals)
        if (a.Reason != a.At.date().toString(Qt::ISODate))
            ++offByADay;
    QCOMPARE(offByADay, 4); // the start, 23:55 on day 3, day 4's slot, 00:05 on day 6

    // Said: the tries that failed, nothing else (no days lost, the archive
    // never old enough to warn).
    for (const auto& s : said)
        QVERIFY2(s[0].toString().startsWith(QLatin1String("The read-out asked for at")), qPrintable(s[0].toString()));
    // The request at the slot of day 2 and its three tries during the silence; the fifth request
    // was answered.
    QCOMPARE(said.count(), 4);
}

// The test class with Q_OBJECT is defined in this source file, so the output of moc is included
// after it; without that the class would have no meta-object and would not link.
OMBRIX_TEST_GUILESS_MAIN(TSchedule)
#include "tst_schedule.moc"
