// TCollector in the test's own process, on a clock the test moves (a week
// in a minute, across a change of daylight-saving time in Europe/Berlin),
// with real parts: the logger simulator on a pty, a mosquitto broker of its
// own, the SQLite archive. The schedule's read-outs and the logger's clock,
// days lost and the archive's age, a logger that falls silent, a PC clock
// far from the logger's, and the end of --once.

#include "archive/Archive.h"
#include "archive/Readout.h"
#include "collector/Collector.h"
#include "collector/CollectorLog.h"
#include "collector/SystemNotify.h"
#include "link/CommandFrames.h"
#include "link/EnergyDump.h"
#include "mqtt/HomeAssistant.h"
#include "schedule/Scheduler.h"
#include "serial/XComm.h"
#include "testing/LoggerSimProcess.h"
#include "testing/MosquittoBroker.h"
#include "testing/TestMain.h"
#include "tests/CollectorTesting.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>

using namespace collector_testing;

namespace {

constexpr int kConnectMs = 15000;

// A step of a test made in a lambda: a failure in it ends the test.
#define STEP(call) \
    do { \
        call; \
        if (QTest::currentTestFailed()) \
            return; \
    } while (false)
// A read-out at 3200 bit/s takes 0.88 s; with its way to the archive and
// the broker, a few seconds.
constexpr int kReadoutMs = 20000;

// The collector's clocks as the test sets them: they stand still until the
// test moves them (both by the same step, as a PC that runs), and the PC's
// clock counts as synchronised unless the test says otherwise.
class TTestClock final : public TScheduleClock {
public:
    explicit TTestClock(const QDateTime& start) : utcMs_(start.toMSecsSinceEpoch()) {}

    QDateTime LocalNow() const override { return QDateTime::fromMSecsSinceEpoch(utcMs_, Qt::LocalTime); }
    qint64 MonotonicMs() const override { return monotonicMs_; }
    TClockSync Sync() const override { return sync_; }

    void Advance(qint64 ms)
    {
        utcMs_ += ms;
        monotonicMs_ += ms;
    }
    // Forward to an instant (never back).
    void AdvanceTo(const QDateTime& at)
    {
        const qint64 step = at.toMSecsSinceEpoch() - utcMs_;
        QVERIFY2(step >= 0, qPrintable(at.toString(Qt::ISODateWithMs)));
        Advance(step);
    }
    void SetSync(TClockSyncState state)
    {
        sync_.State = state;
        sync_.Reason = state == csUnsynchronised ? QStringLiteral("the test says so") : QString();
    }

private:
    qint64 utcMs_;
    qint64 monotonicMs_ = 1000000;
    TClockSync sync_{csSynchronised, QString()};
};

// A TCollector with its log in a file, on the test's clock.
class TRig {
public:
    explicit TRig(const QDateTime& start) : Clock(start)
    {
        LogPath = Dir.filePath(QStringLiteral("collector.log"));
        file_ = std::fopen(QFile::encodeName(LogPath).constData(), "w");
        Log = std::make_unique<TCollectorLog>(file_);
        Collector = std::make_unique<TCollector>(*Log, Notify, Clock);
    }
    ~TRig()
    {
        Collector.reset();
        Log.reset();
        if (file_)
            std::fclose(file_);
    }

    QString ArchivePath() const { return Dir.filePath(QStringLiteral("archive.sqlite")); }
    QString SettingsPath() const { return Dir.filePath(QStringLiteral("ombrix-collector.INI")); }
    bool Start(const TCollectorIni& ini, bool once = false)
    {
        QFile f(SettingsPath());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(ini.Bytes()) < 0)
            return false;
        f.close();
        return Collector->Start(SettingsPath(), once);
    }
    QString LogText() const
    {
        QFile f(LogPath);
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }
    int LogCount(const QString& text) const { return static_cast<int>(LogText().count(text)); }
    // Lets the schedule look now, as its timer would after the clock moved.
    void Look() { Collector->Scheduler()->Look(); }

    QTemporaryDir Dir;
    TTestClock Clock;
    TSystemNotify Notify;
    QString LogPath;
    std::unique_ptr<TCollectorLog> Log;
    std::unique_ptr<TCollector> Collector;

private:
    std::FILE* file_ = nullptr;
};

std::unique_ptr<TLoggerSimProcess> StartSim(const QStringList& args = {})
{
    auto sim = std::make_unique<TLoggerSimProcess>(args, true);
    if (!sim->WaitReady())
        return nullptr;
    return sim;
}

// Stops a simulator (it answers nothing, sends nothing) until the object
// goes, then lets it go on, so that it can end.
class TStopped {
public:
    explicit TStopped(TLoggerSimProcess& sim) : sim_(sim) { sim_.Signal(SIGSTOP); }
    ~TStopped() { sim_.Signal(SIGCONT); }

private:
    TLoggerSimProcess& sim_;
};

// Sets the simulator's clock as its "restart" command (00 04) does, from a
// link of the test's own, before the collector takes the port.
bool SetSimClock(TLoggerSimProcess& sim, const QDateTime& local)
{
    TXComm link;
    link.SetDeviceName(sim.Link);
    link.ReopenLostDevice = false;
    try {
        link.OpenDevice();
        for (const char byte : BuildFrame(lcRestart, ClockPayload(local)))
            if (!link.SendByte(static_cast<quint8>(byte)))
                return false;
        const bool said = sim.WaitForLine(QStringLiteral("^rx 00 04 "), 5000).has_value();
        link.CloseDevice();
        return said;
    } catch (const std::exception&) {
        return false;
    }
}

// The time of a live message as published.
QDateTime LiveTime(const TReceived& m)
{
    return QDateTime::fromString(m.Json().value(QLatin1String("time")).toString(), Qt::ISODate);
}

// An archive whose newest day is newest, from one logger read-out of 30
// days read on that day's evening.
void StoreReadoutEnding(const QString& path, const QDate& newest)
{
    TArchive archive(SqliteArchiveConfig(path, QString::fromLatin1(kPlant)), aaWrite);
    std::vector<std::uint16_t> values;
    for (int i = 0; i < 30; ++i)
        values.push_back(static_cast<std::uint16_t>(1000 + 37 * i));
    const QDate first = newest.addDays(-29);
    const QByteArray dump = BuildEnergyDump(first.month(), first.day(), values);
    QVERIFY(archive.StoreReadout(LoggerReadout(dump, QDateTime(newest, QTime(21, 30)), QStringLiteral("COM2"))));
    QCOMPARE(archive.NewestDay(), newest);
}

} // namespace

class TestCollector : public QObject {
    Q_OBJECT
public:
    // The whole process, and the simulator it starts, in the zone whose
    // clocks change: the week's local times, the archive's days and the
    // logger's clock all in Europe/Berlin.
    static void initMain()
    {
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }

private slots:
    void weekInMinutes_data();
    void weekInMinutes();
    void lostDaysAndTheArchiveAge_data();
    void lostDaysAndTheArchiveAge();
    void diagnosticsFollowWhatFails();
    void silentLoggerRetriesAtTheDelays();
    void pcClockFarFromTheLogger_data();
    void pcClockFarFromTheLogger();
    void plainlyWrongClockArchivesNothing();
    void onceEnds_data();
    void onceEnds();
};

// ---------------------------------------------------------------- a week

void TestCollector::weekInMinutes_data()
{
    QTest::addColumn<QDate>("first");
    // Both weeks have the change on their fifth day (index 4): 02:30 does
    // not exist in spring and comes twice in autumn.
    QTest::newRow("summer time begins") << QDate(2027, 3, 24);
    QTest::newRow("summer time ends") << QDate(2027, 10, 27);
}

// Read-outs at 02:30 and 23:55, a week long on the test's clock: one
// read-out for each time of each day (and the one at start), whatever the
// change of the clocks does to 02:30; every day archived and announced
// once; today's energy never falling within a day, the total never
// falling; the logger's clock set when a read-out ends on another day than
// the PC's, but not around midnight.
void TestCollector::weekInMinutes()
{
    QFETCH(QDate, first);
    constexpr int kDays = 8;   // the day of the start and seven more
    constexpr int kEarly = 2;  // the logger's day moves on at 23:50 of this day, before the 23:55 read-out
    constexpr int kLate = 5;   // ... and on this day only after its 02:30 read-out
    const QDateTime start(first, QTime(12, 0));
    TRig rig(start);
    TMosquittoBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    const auto sim = StartSim({QStringLiteral("--interval"), QStringLiteral("200")});
    QVERIFY(sim);
    QVERIFY(SetSimClock(*sim, start));
    TObserver all(broker.Port(), {QStringLiteral("ombrix/#")}, [&rig] { return rig.Clock.LocalNow(); });
    QTRY_VERIFY_WITH_TIMEOUT(all.Client.Connected(), kConnectMs);

    TCollectorIni ini;
    ini.Device = sim->Link;
    ini.ArchiveFile = rig.ArchivePath();
    ini.BrokerPort = broker.Port();
    // The test's clock jumps: each jump is a silence of the logger by the
    // PC's clocks; the newest read-out is never 24 h old, so the logger
    // speaking again asks for none.
    ini.Schedule << QStringLiteral("ReadoutAt=02:30,23:55") << QStringLiteral("ReadoutIfOlderThan=24")
                 << QStringLiteral("SetClock=when-wrong");
    QVERIFY(rig.Start(ini));
    const qsizetype simLinesBefore = sim->Lines.size();

    // What the schedule asked for, in order (the log's reasons).
    const auto asked = [&] {
        QStringList reasons;
        for (const QString& line : rig.LogText().split(QLatin1Char('\n')))
            if (const qsizetype at = line.indexOf(QLatin1String("A read-out is asked for: ")); at >= 0)
                reasons << line.mid(at + 25).chopped(1); // without the full stop
        return reasons;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(all.On(Topic("readout")).size() == 1, qPrintable(Tail(rig.LogText())), kReadoutMs);
    QVERIFY2(asked().size() == 1 && asked().first().startsWith(QLatin1String("at start")), qPrintable(Tail(rig.LogText())));

    // The clock jumps to at; the collector has heard the logger since (a
    // live value of that time is published), so it has looked.
    const auto jump = [&](const QDateTime& at) {
        rig.Clock.AdvanceTo(at);
        QTRY_VERIFY2_WITH_TIMEOUT(all.Last(Topic("live")) && LiveTime(*all.Last(Topic("live"))) >= at.addSecs(-1),
                                  qPrintable(at.toString(Qt::ISODate)), kConnectMs);
    };
    QStringList expectedReasons{asked().first()};
    // A slot at at: exactly one read-out more, asked for with reason,
    // archived and published.
    const auto slot = [&](const QDateTime& at, const QString& reason) {
        const int before = static_cast<int>(all.On(Topic("readout")).size());
        jump(at);
        QTRY_VERIFY2_WITH_TIMEOUT(all.On(Topic("readout")).size() == before + 1,
                                  qPrintable(at.toString(Qt::ISODate) + QLatin1Char('\n') + rig.LogText()), kReadoutMs);
        expectedReasons << reason;
        QCOMPARE(asked(), expectedReasons);
    };
    const auto nextDay = [&] { QCOMPARE(sim->Ask("next-day").left(2), QStringLiteral("ok")); };
    const auto local = [](const QDate& d, int h, int m, int s = 0) { return QDateTime(d, QTime(h, m, s)); };
    const auto reason = [](const char* time, const QDate& d) {
        return QStringLiteral("the %1 read-out of %2").arg(QLatin1String(time), d.toString(QStringLiteral("dd.MM.yyyy")));
    };

    for (int i = 0; i < kDays; ++i) {
        const QDate day = first.addDays(i);
        if (i > 0) {
            jump(local(day, 0, 0, 1));
            // Not on the day after kEarly (the logger's day has moved on
            // already) nor on kLate (its 02:30 read-out ends on the day
            // before, and the clock is set to the PC's).
            if (i != kEarly + 1 && i != kLate)
                STEP(nextDay());
            const QDateTime early = local(day, 2, 29, 50);
            if (!early.isValid()) {
                // 02:00 to 03:00 does not exist: 02:30 passes with the jump,
                // and is read out at the first look after it.
                STEP(jump(local(day, 1, 59, 50)));
                STEP(slot(local(day, 1, 59, 50).addSecs(10),
                          reason("02:30", day) + QStringLiteral(" (the first look after it)")));
            } else {
                STEP(jump(early));
                STEP(slot(local(day, 2, 30), reason("02:30", day)));
                const QDateTime again = early.addSecs(3600);
                if (again.time() == early.time()) {
                    // The hour from 02:00 on comes twice: its 02:30 is
                    // served already.
                    STEP(jump(again));
                    const int readouts = static_cast<int>(all.On(Topic("readout")).size());
                    STEP(jump(again.addSecs(10)));
                    STEP(jump(again.addSecs(20)));
                    QCOMPARE(all.On(Topic("readout")).size(), readouts);
                    QCOMPARE(asked(), expectedReasons);
                }
            }
            STEP(jump(local(day, 12, 0)));
        }
        if (i == kEarly) {
            STEP(jump(local(day, 23, 50)));
            STEP(nextDay());
        }
        STEP(jump(local(day, 23, 54, 50)));
        STEP(slot(local(day, 23, 55), reason("23:55", day)));
        STEP(jump(local(day, 23, 59, 50)));
    }
    const QDate last = first.addDays(kDays - 1);

    // One read-out at start, then one for each time of each day.
    QCOMPARE(asked().size(), 1 + 2 * kDays - 1);
    sim->Collect();
    const QStringList simLines = sim->Lines.mid(simLinesBefore);
    QCOMPARE(simLines.filter(QRegularExpression(QStringLiteral("^rx 00 01 "))).size(), asked().size());

    // The logger's clock: set once, at the 02:30 read-out that ended on the
    // day before, to the PC's time; not at the 23:55 one that ended on the
    // day after (around midnight a day either way is no fault).
    const QStringList clockSet = simLines.filter(QRegularExpression(QStringLiteral("^rx 00 02 ")));
    QCOMPARE(clockSet.size(), 1);
    QVERIFY2(clockSet.first().endsWith(QStringLiteral(" SetTime 02:30:00 ")
                                       + first.addDays(kLate).toString(QStringLiteral("dd.MM"))),
             qPrintable(clockSet.first()));
    QCOMPARE(rig.LogCount(QStringLiteral("The logger's clock is set to")), 1);

    // Every day archived, and announced once.
    TArchive archive(SqliteArchiveConfig(rig.ArchivePath(), QString::fromLatin1(kPlant)), aaRead);
    const QDate firstDay = first.addDays(-29);
    const std::vector<TDayValue> values = archive.DailyValues(firstDay.addDays(-10), last.addDays(10));
    QCOMPARE(values.size(), size_t(firstDay.daysTo(last) + 1));
    QMap<QString, int> announced;
    for (const TReceived& m : all.On(Topic("day")))
        ++announced[m.Json().value(QLatin1String("date")).toString()];
    QCOMPARE(announced.size(), static_cast<int>(values.size()));
    for (const TDayValue& v : values) {
        QCOMPARE(v.Day, firstDay.addDays(&v - values.data()));
        QCOMPARE(announced.value(v.Day.toString(Qt::ISODate)), 1);
    }

    // Today's energy: never lower within a day, and each day ends with the
    // day's value; the total never lower, in the end the archive's sum.
    QMap<QDate, QList<qint64>> today;
    for (const TReceived& m : all.On(Topic("energy_today")))
        today[m.At.date()] << m.Payload.toLongLong();
    for (auto it = today.cbegin(); it != today.cend(); ++it)
        for (qsizetype k = 1; k < it.value().size(); ++k)
            QVERIFY2(it.value()[k] >= it.value()[k - 1], qPrintable(it.key().toString(Qt::ISODate)));
    QMap<QDate, qint64> archived;
    for (const TDayValue& v : values)
        archived.insert(v.Day, v.Wh);
    for (int i = 0; i < kDays; ++i) {
        const QDate day = first.addDays(i);
        QVERIFY2(today.contains(day), qPrintable(day.toString(Qt::ISODate)));
        QCOMPARE(today.value(day).last(), archived.value(day));
    }
    qint64 previous = -1;
    for (const TReceived& m : all.On(Topic("energy_total"))) {
        QVERIFY2(m.Payload.toLongLong() >= previous, m.Payload.constData());
        previous = m.Payload.toLongLong();
    }
    QCOMPARE(previous, archive.TotalWh());
    QVERIFY2(!rig.LogText().contains(QLatin1String("lost")), qPrintable(Tail(rig.LogText())));
}

// ---------------------------------------------------------------- lost days, the archive's age

void TestCollector::lostDaysAndTheArchiveAge_data()
{
    QTest::addColumn<int>("daysBack");
    QTest::addColumn<bool>("answers");
    QTest::addColumn<int>("lostDays");
    QTest::addColumn<QString>("said");
    // The logger keeps 126 days: a read-out of 126 days ending today
    // starts 125 days back.
    QTest::newRow("130 days back, read out") << 130 << true << 4
                                             << QStringLiteral("4 days are lost: the read-out starts on %1");
    QTest::newRow("101 days back, no answer") << 101 << false << 0
                                              << QStringLiteral("is 101 days old; the logger keeps 126 days: a "
                                                                "read-out within 25 days still gets every day since.");
}

void TestCollector::lostDaysAndTheArchiveAge()
{
    QFETCH(int, daysBack);
    QFETCH(bool, answers);
    QFETCH(int, lostDays);
    QFETCH(QString, said);
    const QDate today = QDate::currentDate();
    TRig rig(QDateTime(today, QTime(12, 0)));
    StoreReadoutEnding(rig.ArchivePath(), today.addDays(-daysBack));
    TMosquittoBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    const auto sim = StartSim({QStringLiteral("--days"), QStringLiteral("126")});
    QVERIFY(sim);
    std::unique_ptr<TStopped> stopped;
    if (!answers)
        stopped = std::make_unique<TStopped>(*sim);
    TObserver all(broker.Port(), {QStringLiteral("ombrix/#")});
    TCollectorIni ini;
    ini.Device = sim->Link;
    ini.ArchiveFile = rig.ArchivePath();
    ini.BrokerPort = broker.Port();
    QVERIFY(rig.Start(ini));
    const QString text = said.contains(QLatin1String("%1"))
                             ? said.arg(today.addDays(-125).toString(QStringLiteral("dd.MM.yyyy")))
                             : said;
    if (answers) {
        QTRY_VERIFY2_WITH_TIMEOUT(rig.LogText().contains(text), qPrintable(Tail(rig.LogText())), kReadoutMs);
        QVERIFY2(rig.LogText().contains(QStringLiteral("the logger overwrote %1 to %2 before they were read.")
                                            .arg(today.addDays(-daysBack + 1).toString(QStringLiteral("dd.MM.yyyy")),
                                                 today.addDays(-126).toString(QStringLiteral("dd.MM.yyyy")))),
                 qPrintable(Tail(rig.LogText())));
        QTRY_VERIFY_WITH_TIMEOUT(all.Last(Topic("diagnostics"))
                                     && all.Last(Topic("diagnostics"))->Json().value(QLatin1String("lost_days")).toInt()
                                            == lostDays,
                                 kConnectMs);
        const QJsonObject d = all.Last(Topic("diagnostics"))->Json();
        QCOMPARE(d.value(QLatin1String("problem")).toBool(), true);
        QCOMPARE(d.value(QLatin1String("unread_days")).toInt(), 0);
        // The archive now has every day the logger had.
        const auto newest = [&] {
            return TArchive(SqliteArchiveConfig(rig.ArchivePath(), QString::fromLatin1(kPlant)), aaRead).NewestDay();
        };
        QTRY_COMPARE_WITH_TIMEOUT(newest(), today, kConnectMs);
    } else {
        // The read-out asked for at start does not come: once it has failed
        // the archive's age is said.
        QTRY_VERIFY2_WITH_TIMEOUT(rig.LogCount(QStringLiteral("A read-out is asked for")) == 1,
                                  qPrintable(Tail(rig.LogText())), kConnectMs);
        QVERIFY2(!rig.LogText().contains(QLatin1String("days old; the logger keeps")), qPrintable(Tail(rig.LogText())));
        rig.Clock.Advance(kReadoutTimeoutMs);
        rig.Look();
        QTRY_VERIFY2_WITH_TIMEOUT(rig.LogText().contains(text), qPrintable(Tail(rig.LogText())), kConnectMs);
        QCOMPARE(rig.LogCount(QStringLiteral("days old; the logger keeps")), 1);
        // Once a day: a look later the same day says nothing more.
        rig.Clock.Advance(60000);
        rig.Look();
        QCOMPARE(rig.LogCount(QStringLiteral("days old; the logger keeps")), 1);
        QVERIFY2(!rig.LogText().contains(QLatin1String("lost")), qPrintable(Tail(rig.LogText())));
    }
}

// ---------------------------------------------------------------- diagnostics

// The diagnostics say what fails now and what the archive holds from the
// start on, not only once a read-out came: a port that is not there, the
// archive's last read-out and the days not read since; then the port comes
// and the read-out at start mends both.
void TestCollector::diagnosticsFollowWhatFails()
{
    const QDate today = QDate::currentDate();
    TRig rig(QDateTime(today, QTime(12, 0)));
    StoreReadoutEnding(rig.ArchivePath(), today.addDays(-3));
    TMosquittoBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    TObserver all(broker.Port(), {QStringLiteral("ombrix/#")});
    TLoggerSimProcess sim; // not there yet
    TCollectorIni ini;
    ini.Device = sim.Link;
    ini.ArchiveFile = rig.ArchivePath();
    ini.BrokerPort = broker.Port();
    QVERIFY(rig.Start(ini));
    const auto diagnostics = [&] {
        const std::optional<TReceived> d = all.Last(Topic("diagnostics"));
        return d ? d->Json() : QJsonObject();
    };
    const QString archived = MqttTime(QDateTime(today.addDays(-3), QTime(21, 30)));
    QTRY_VERIFY2_WITH_TIMEOUT(diagnostics().value(QLatin1String("failures")).toInt() == 1
                                  && diagnostics().value(QLatin1String("last_readout")).toString() == archived,
                              qPrintable(QJsonDocument(diagnostics()).toJson()), kConnectMs);
    QCOMPARE(diagnostics().value(QLatin1String("problem")).toBool(), true);
    QCOMPARE(diagnostics().value(QLatin1String("unread_days")).toInt(), 3);

    rig.Clock.Advance(2000);
    sim.Start({QStringLiteral("--link"), sim.Link});
    sim.PumpEvents = true;
    QVERIFY(sim.WaitReady());
    // The port is tried every 5 s; the read-out that failed without it
    // follows at once.
    QTRY_VERIFY2_WITH_TIMEOUT(diagnostics().value(QLatin1String("unread_days")).toInt() == 0,
                              qPrintable(Tail(rig.LogText())), kReadoutMs);
    QVERIFY2(rig.LogText().contains(QLatin1String("A read-out is asked for: a read-out was asked for (try 2).")),
             qPrintable(Tail(rig.LogText())));
    QTRY_COMPARE_WITH_TIMEOUT(diagnostics().value(QLatin1String("failures")).toInt(), 0, kConnectMs);
    QCOMPARE(diagnostics().value(QLatin1String("problem")).toBool(), false);
    QCOMPARE(diagnostics().value(QLatin1String("last_readout")).toString(), MqttTime(rig.Clock.LocalNow()));
}

// ---------------------------------------------------------------- a silent logger

// The logger stops talking and answering: the logger topic says "silent",
// and a read-out asked for is tried again after each of RetryDelays, the
// last again and again.
void TestCollector::silentLoggerRetriesAtTheDelays()
{
    TRig rig(QDateTime(QDate::currentDate(), QTime(12, 0)));
    TMosquittoBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    const auto sim = StartSim({QStringLiteral("--interval"), QStringLiteral("200")});
    QVERIFY(sim);
    TObserver all(broker.Port(), {QStringLiteral("ombrix/#")});
    TCollectorIni ini;
    ini.Device = sim->Link;
    ini.ArchiveFile = rig.ArchivePath();
    ini.BrokerPort = broker.Port();
    ini.Schedule << QStringLiteral("RetryDelays=30,120,600");
    QVERIFY(rig.Start(ini));
    QTRY_VERIFY2_WITH_TIMEOUT(all.Last(Topic("logger")) && all.Last(Topic("logger"))->Payload == "online"
                                  && all.Last(Topic("readout")),
                              qPrintable(Tail(rig.LogText())), kReadoutMs);

    QVERIFY(sim->Ask("live off").startsWith(QLatin1String("ok")));
    TStopped stopped(*sim);
    rig.Clock.Advance(16000);
    QTRY_VERIFY2_WITH_TIMEOUT(all.Last(Topic("logger"))->Payload == "silent", qPrintable(Tail(rig.LogText())), kConnectMs);
    QTRY_VERIFY(rig.LogText().contains(QLatin1String("has sent nothing valid for 15 s")));
    // Retained, for Home Assistant when it comes later.
    TObserver later(broker.Port(), {Topic("logger")});
    QTRY_VERIFY_WITH_TIMEOUT(!later.Messages.isEmpty(), kConnectMs);
    QCOMPARE(later.Messages.last().Payload, QByteArray("silent"));
    QVERIFY(later.Messages.last().Retained);

    const QString asked = QStringLiteral("A read-out is asked for");
    int asks = rig.LogCount(asked);
    QCOMPARE(asks, 1);
    rig.Collector->ReadOutNow();
    QCOMPARE(rig.LogCount(asked), ++asks);
    for (const int delay : {30, 120, 600, 600}) {
        rig.Clock.Advance(kReadoutTimeoutMs);
        rig.Look();
        QVERIFY2(rig.LogText().contains(QStringLiteral("the next try in %1 s.").arg(delay)), qPrintable(Tail(rig.LogText())));
        rig.Clock.Advance(delay * 1000 - 1000);
        rig.Look();
        QCOMPARE(rig.LogCount(asked), asks);
        rig.Clock.Advance(1000);
        rig.Look();
        QCOMPARE(rig.LogCount(asked), ++asks);
    }
    QVERIFY2(rig.LogText().contains(QLatin1String("(try 5)")), qPrintable(Tail(rig.LogText())));
    QCOMPARE(all.Last(Topic("logger"))->Payload, QByteArray("silent"));
}

// ---------------------------------------------------------------- the PC's clock

void TestCollector::pcClockFarFromTheLogger_data()
{
    QTest::addColumn<int>("daysAhead");
    QTest::addColumn<bool>("synchronised");
    QTest::addColumn<QString>("said"); // empty: the clock is set
    QTest::newRow("2 days ahead: set") << 2 << true << QString();
    QTest::newRow("3 days ahead") << 3 << true
                                  << QStringLiteral("the PC's clock differs from the logger's by 3 days; the "
                                                    "logger's clock is left as it is");
    QTest::newRow("40 days back") << -40 << true
                                  << QStringLiteral("the PC's clock differs from the logger's by 40 days; the "
                                                    "logger's clock is left as it is");
    QTest::newRow("a day ahead, not synchronised")
        << 1 << false << QStringLiteral("the PC's clock is not synchronised; the logger's clock is left as it is");
}

// The logger's read-out ends on its own today; the PC's date is days away.
void TestCollector::pcClockFarFromTheLogger()
{
    QFETCH(int, daysAhead);
    QFETCH(bool, synchronised);
    QFETCH(QString, said);
    TRig rig(QDateTime(QDate::currentDate().addDays(daysAhead), QTime(12, 0)));
    rig.Clock.SetSync(synchronised ? csSynchronised : csUnsynchronised);
    // Only the distance to the logger's date is asked about here, not a
    // clock before the program's build (plainlyWrongClockArchivesNothing).
    rig.Collector->SetEarliestPlausibleDay(QDate());
    const auto sim = StartSim();
    QVERIFY(sim);
    TCollectorIni ini;
    ini.Device = sim->Link;
    ini.ArchiveFile = rig.ArchivePath();
    QVERIFY(rig.Start(ini));
    QTRY_VERIFY2_WITH_TIMEOUT(rig.LogText().contains(QLatin1String("A read-out came")), qPrintable(Tail(rig.LogText())),
                              kReadoutMs);
    if (said.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(!sim->LinesStarting(QStringLiteral("rx 00 02 ")).isEmpty(), kConnectMs);
        QVERIFY2(sim->LinesStarting(QStringLiteral("rx 00 02 ")).first().contains(
                     QDate::currentDate().addDays(daysAhead).toString(QStringLiteral(" SetTime 12:00:00 dd.MM"))),
                 qPrintable(sim->LinesStarting(QStringLiteral("rx 00 02 ")).first()));
        QCOMPARE(rig.LogCount(QStringLiteral("The logger's clock is set to")), 1);
        return;
    }
    QTRY_VERIFY2_WITH_TIMEOUT(rig.LogText().contains(said), qPrintable(Tail(rig.LogText())), kConnectMs);
    // Said once, however often the schedule looks.
    for (int i = 0; i < 5; ++i) {
        rig.Clock.Advance(30000);
        rig.Look();
    }
    QCOMPARE(rig.LogCount(said), 1);
    QCOMPARE(rig.LogCount(QStringLiteral("The logger's clock is set")), 0);
    QVERIFY(sim->LinesStarting(QStringLiteral("rx 00 02 ")).isEmpty());
}

// A PC that starts with its clock a month behind (a board without a clock
// chip, before its time is set): nothing that comes is archived with those
// times and nothing is read out; once the clock is right, both go on and
// the log says how many messages were not archived.
void TestCollector::plainlyWrongClockArchivesNothing()
{
    const QDate today = QDate::currentDate();
    const QDate wrongDay = today.addDays(-30);
    TRig rig(QDateTime(wrongDay, QTime(12, 0)));
    rig.Collector->SetEarliestPlausibleDay(today);
    const auto sim = StartSim();
    QVERIFY(sim);
    TCollectorIni ini;
    ini.Device = sim->Link;
    ini.ArchiveFile = rig.ArchivePath();
    QVERIFY(rig.Start(ini));
    const QString waiting = QStringLiteral("waiting for the system clock");
    QTRY_VERIFY2_WITH_TIMEOUT(rig.LogText().contains(waiting), qPrintable(Tail(rig.LogText())), kConnectMs);
    // Live messages come and go by; the read-out asked for at the start is
    // not sent.
    const qsizetype liveBefore = sim->LinesStarting(QStringLiteral("live ")).size();
    QTRY_VERIFY_WITH_TIMEOUT(sim->LinesStarting(QStringLiteral("live ")).size() >= liveBefore + 3, kConnectMs);
    QVERIFY(sim->LinesStarting(QStringLiteral("rx 00 01")).isEmpty());
    QCOMPARE(rig.LogCount(QStringLiteral("The system clock says")), 1);

    rig.Clock.AdvanceTo(QDateTime(today, QTime(12, 0)));
    rig.Look();
    QTRY_VERIFY2_WITH_TIMEOUT(rig.LogText().contains(QLatin1String("The system clock is plausible again")),
                              qPrintable(Tail(rig.LogText())), kConnectMs);
    QTRY_VERIFY2_WITH_TIMEOUT(rig.LogText().contains(QLatin1String("A read-out came")), qPrintable(Tail(rig.LogText())),
                              kReadoutMs);
    QVERIFY(!sim->LinesStarting(QStringLiteral("rx 00 01")).isEmpty());
    const QRegularExpression count(QStringLiteral("; (\\d+) messages that came while it was not are not archived"));
    const QRegularExpressionMatch m = count.match(rig.LogText());
    QVERIFY2(m.hasMatch(), qPrintable(Tail(rig.LogText())));
    QVERIFY(m.captured(1).toInt() >= 3);
    rig.Collector.reset();

    TArchive archive(SqliteArchiveConfig(rig.ArchivePath(), QString::fromLatin1(kPlant)), aaRead);
    QVERIFY(archive.DaySamples(wrongDay).Raw.empty());
    QVERIFY(archive.DaySamples(wrongDay).Minutes.empty());
    QCOMPARE(archive.NewestReadoutAt().date(), today);
}

// ---------------------------------------------------------------- --once

void TestCollector::onceEnds_data()
{
    QTest::addColumn<bool>("answers");
    QTest::addColumn<bool>("brokerUp");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::newRow("archived and published") << true << true << int(ceOk)
                                            << QStringLiteral("The read-out is archived and published.");
    QTest::newRow("the logger never answers") << false << true << int(ceFailure)
                                              << QStringLiteral("No read-out came within 4 s: the logger did not "
                                                                "answer.");
    QTest::newRow("the broker is away") << true << false << int(ceFailure)
                                        << QStringLiteral("The read-out is archived, but the broker did not take it "
                                                          "within 4 s.");
}

void TestCollector::onceEnds()
{
    QFETCH(bool, answers);
    QFETCH(bool, brokerUp);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    TRig rig(QDateTime::currentDateTime());
    TMosquittoBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    if (!brokerUp)
        broker.Stop();
    const auto sim = StartSim();
    QVERIFY(sim);
    std::unique_ptr<TStopped> stopped;
    if (!answers)
        stopped = std::make_unique<TStopped>(*sim);
    TCollectorIni ini;
    ini.Device = sim->Link;
    ini.ArchiveFile = rig.ArchivePath();
    ini.BrokerPort = broker.Port();
    rig.Collector->SetOnceLimitMs(4000);
    QSignalSpy finished(rig.Collector.get(), &TCollector::Finished);
    QVERIFY(rig.Start(ini, true));
    QTRY_VERIFY2_WITH_TIMEOUT(finished.size() == 1, qPrintable(Tail(rig.LogText())), 20000);
    QCOMPARE(finished.first().first().toInt(), exitCode);
    QVERIFY2(rig.LogText().contains(said), qPrintable(Tail(rig.LogText())));
    TArchive archive(SqliteArchiveConfig(rig.ArchivePath(), QString::fromLatin1(kPlant)), aaRead);
    QCOMPARE(archive.NewestReadoutAt().isValid(), answers);
}

OMBRIX_TEST_GUILESS_MAIN(TestCollector)
#include "tst_collector.moc"
