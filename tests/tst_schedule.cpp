// The automatic read-outs: the section [Schedule] and the PC clock's trust.

#include "schedule/ClockSync.h"
#include "schedule/ScheduleSettings.h"
#include "testing/TestMain.h"

#include <QTest>
#include <QTimeZone>

#include <cstring>

#if defined(Q_OS_LINUX)
#include <sys/timex.h>

#include <cerrno>
#endif

namespace {

const QTimeZone& Berlin()
{
    static const QTimeZone zone(QByteArrayLiteral("Europe/Berlin"));
    return zone;
}

QDateTime At(const QString& text)
{
    QString iso = text;
    iso.replace(QLatin1Char(' '), QLatin1Char('T'));
    const QDateTime parsed = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return parsed;
    if (parsed.timeSpec() == Qt::LocalTime)
        return QDateTime(parsed.date(), parsed.time(), Berlin());
    return parsed.toTimeZone(Berlin());
}

TScheduleSettings Settings(const QByteArray& lines)
{
    return ReadScheduleSettings("[Schedule]\r\n" + lines + "\r\n", QStringLiteral("/opt/ombrix/ombrix.INI"));
}

} // namespace

class TSchedule : public QObject {
    Q_OBJECT
private slots:
    void settings_data();
    void settings();
    void refusedSettings_data();
    void refusedSettings();

    void pcClockPlausible_data();
    void pcClockPlausible();
    void clockSyncFromAdjtime_data();
    void clockSyncFromAdjtime();
    void systemClockAsTheKernelSays();
};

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
    QTest::newRow("empty values take the defaults")
        << QByteArray("ReadoutAt=\r\nReadoutIfOlderThan=\r\nRetryDelays=\r\nWarnAfterDays=\r\nSetClock=\r\nInWindow=")
        << "21:30" << 20 << "30,120,600,1800" << 100 << int(scmWhenWrong) << false;
    QTest::newRow("every key, blanks, any case")
        << QByteArray("readoutat = 21:30 , 7:05,12:00\r\nReadoutIfOlderThan=6\r\nRetryDelays= 10, 10 ,60\r\n"
                      "WarnAfterDays=30\r\nSetClock=Daily\r\nInWindow=1")
        << "07:05,12:00,21:30" << 6 << "10,10,60" << 30 << int(scmDaily) << true;
    QTest::newRow("extremes") << QByteArray("ReadoutAt=00:00,23:59\r\nReadoutIfOlderThan=0\r\nRetryDelays=86400\r\n"
                                            "WarnAfterDays=126\r\nSetClock=off\r\nInWindow=0")
                              << "00:00,23:59" << 0 << "86400" << 126 << int(scmOff) << false;
    QTest::newRow("the longest age") << QByteArray("ReadoutIfOlderThan=3024") << "21:30" << 3024 << "30,120,600,1800"
                                     << 100 << int(scmWhenWrong) << false;
}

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
    QCOMPARE(s.RetryDelaySeconds(99), s.RetryDelaysSeconds.last());
    // Nothing else of the file matters.
    const TScheduleSettings other =
        ReadScheduleSettings("[Archive]\r\nReadoutAt=99:99\r\n[Schedule]\r\n" + lines + "\r\n[Plant]\r\nSetClock=x\r\n",
                             QStringLiteral("/x.INI"));
    QCOMPARE(other.ReadoutAt, s.ReadoutAt);
    QCOMPARE(other.SetClock, s.SetClock);
}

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
    row("semicolons", "ReadoutAt=12:00;21:30",
        "ReadoutAt=12:00;21:30 in the section [Schedule]: \"12:00;21:30\" is no time of day HH:MM from 00:00 to "
        "23:59.");
    row("empty item", "ReadoutAt=12:00,,21:30",
        "ReadoutAt=12:00,,21:30 in the section [Schedule]: a time of day is missing between two commas or at an end.");
    row("trailing comma", "ReadoutAt=12:00,",
        "ReadoutAt=12:00, in the section [Schedule]: a time of day is missing between two commas or at an end.");
    row("twice", "ReadoutAt=21:30, 12:00, 21:30",
        "ReadoutAt=21:30, 12:00, 21:30 in the section [Schedule]: 21:30 is given twice.");
    row("control character", "ReadoutAt=21:30\x01",
        "ReadoutAt=21:30\\x01 in the section [Schedule]: \"21:30\\x01\" is no time of day HH:MM from 00:00 to 23:59.");
    row("age negative", "ReadoutIfOlderThan=-1",
        "ReadoutIfOlderThan=-1 in the section [Schedule]: it is no whole number of hours from 0 to 3024.");
    row("age fraction", "ReadoutIfOlderThan=1.5",
        "ReadoutIfOlderThan=1.5 in the section [Schedule]: it is no whole number of hours from 0 to 3024.");
    row("age beyond the logger's days", "ReadoutIfOlderThan=3025",
        "ReadoutIfOlderThan=3025 in the section [Schedule]: it is no whole number of hours from 0 to 3024.");
    row("age in words", "ReadoutIfOlderThan=twenty",
        "ReadoutIfOlderThan=twenty in the section [Schedule]: it is no whole number of hours from 0 to 3024.");
    row("age too long for a number", "ReadoutIfOlderThan=99999999999",
        "ReadoutIfOlderThan=99999999999 in the section [Schedule]: it is no whole number of hours from 0 to 3024.");
    row("delay zero", "RetryDelays=0,30",
        "RetryDelays=0,30 in the section [Schedule]: \"0\" is no whole number of seconds from 1 to 86400.");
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
        ReadScheduleSettings("[Comport]\r\nDeviceName=COM2\r\n[Schedule]\r\n" + line + "\r\n",
                             QStringLiteral("/opt/ombrix/ombrix.INI"));
        QFAIL("accepted");
    } catch (const EScheduleError& e) {
        QCOMPARE(e.Message, message);
        QCOMPARE(e.Key + QLatin1Char('=') + e.Value, message.section(QStringLiteral(" in the section"), 0, 0));
        QCOMPARE(e.SettingsPath, QStringLiteral("/opt/ombrix/ombrix.INI"));
    }
}

void TSchedule::pcClockPlausible_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QDateTime>("newestSample");
    QTest::addColumn<QDate>("built");
    QTest::addColumn<bool>("plausible");

    const QDateTime now = At(QStringLiteral("2026-07-10 12:00:00"));
    const QDate built(2026, 5, 1);
    QTest::newRow("after both") << now << now.addSecs(-60) << built << true;
    QTest::newRow("no samples yet") << now << QDateTime() << built << true;
    QTest::newRow("before the newest sample") << now << now.addSecs(1) << built << false;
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
    QVERIFY(PcClockPlausible(QDateTime::currentDateTime(), QDateTime(), ProgramBuildDate()));
}

void TSchedule::clockSyncFromAdjtime_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("reason");
#if defined(Q_OS_LINUX)
    QTest::newRow("synchronised") << TIME_OK << 0 << 0 << int(csSynchronised) << "keeps the PC's clock synchronised";
    QTest::newRow("leap second ahead, synchronised") << TIME_INS << STA_INS << 0 << int(csSynchronised) << "synchronised";
    QTest::newRow("TIME_ERROR") << TIME_ERROR << 0 << 0 << int(csUnsynchronised) << "not synchronised (ntp_adjtime: TIME_ERROR)";
    QTest::newRow("STA_UNSYNC") << TIME_OK << STA_UNSYNC << 0 << int(csUnsynchronised)
                                << "not synchronised (ntp_adjtime: STA_UNSYNC)";
    QTest::newRow("both, a Raspberry Pi at boot") << TIME_ERROR << (STA_UNSYNC | STA_PLL) << 0 << int(csUnsynchronised)
                                                  << "not synchronised";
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
    QCOMPARE(s.Trusted(), state != csUnsynchronised);
}

// The real call answers as the kernel does for the same question asked here.
void TSchedule::systemClockAsTheKernelSays()
{
    const TClockSync s = SystemClockSynchronised();
    QVERIFY(!s.Reason.isEmpty());
#if defined(Q_OS_LINUX)
    timex tx{};
    const int result = ::ntp_adjtime(&tx);
    QVERIFY2(result != -1, strerror(errno));
    const bool unsynchronised = result == TIME_ERROR || (tx.status & STA_UNSYNC) != 0;
    QCOMPARE(s.State, unsynchronised ? csUnsynchronised : csSynchronised);
#elif defined(Q_OS_WIN)
    QCOMPARE(s.State, csUnknown);
    QVERIFY(s.Trusted());
#endif
}

OMBRIX_TEST_GUILESS_MAIN(TSchedule)
#include "tst_schedule.moc"
