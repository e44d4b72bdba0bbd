// ombrix-collector as a child process, with real parts: the logger
// simulator on a pty, a mosquitto broker of the test's own, the SQLite
// archive, a datagram socket standing for systemd's notify socket, and a
// pipe standing for the journal's stream. What Home Assistant is told
// (discovery, availability, values, day events across an outage), how the
// program ends on signals, its command line, TLS and passwords, sd_notify
// and the journal's priorities.

#include "archive/Archive.h"
#include "base/Version.h"
#include "testing/LoggerSimProcess.h"
#include "testing/MosquittoBroker.h"
#include "testing/ProgramRun.h"
#include "testing/TestFiles.h"
#include "testing/TestMain.h"
#include "tests/CollectorTesting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace collector_testing;

namespace {

// An upper limit, not a delay: the QTRY macros poll and go on as soon as the condition holds, so a
// larger value costs time in failing runs alone.
constexpr int kConnectMs = 15000;
// The collector tries the broker again 1 s after a failure, doubling up to
// 60 s (a fifth less at random): after an outage of 30 s the next try
// comes at most about 32 s later.
constexpr int kReconnectMs = 90000;

// One run after another of the built collector on a settings file of a
// folder of its own; its error output (the log) is kept.
class TCollectorRun {
public:
    // Most tests make the run without settings, because the settings need a path inside its
    // folder. The order is: construct, put ArchivePath(run) into the ini, WriteSettings(), then
    // Start().
    explicit TCollectorRun(const QByteArray& ini = QByteArray())
    {
        SettingsPath = Dir.filePath(QStringLiteral("ombrix-collector.INI"));
        WriteSettings(ini);
    }
    ~TCollectorRun()
    {
        // A failed QVERIFY or QCOMPARE returns from the test function at once, with the collector
        // perhaps still running. It is ended here so that it does not outlive the test and keep
        // the port, the archive or the broker's connection.
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished(5000);
        }
    }

    void WriteSettings(const QByteArray& ini)
    {
        // Truncating matters when settings are written twice: a shorter text would otherwise keep
        // the tail of the longer one. The file is closed when f goes out of scope, so its content
        // is there before Start() can launch the program.
        QFile f(SettingsPath);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(ini);
    }

    // Starts it with --settings and args; the environment is the test's
    // with extra added.
    void Start(const QStringList& args = {}, const QProcessEnvironment& extra = {})
    {
        // The test's own arguments follow the settings file: Start({"--check"}) runs the program
        // with "--settings <path> --check".
        StartProgram(QStringLiteral(OMBRIX_COLLECTOR),
                     QStringList{QStringLiteral("--settings"), SettingsPath} + args, extra);
    }
    // May be called again once WaitEnd() has returned true, since one QProcess holds one child at
    // a time. Folder, settings and archive stay the same from run to run, which the restart and
    // outage tests build on.
    void StartProgram(const QString& program, const QStringList& args, const QProcessEnvironment& extra)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Entries can be added or replaced this way but not taken out. A test that must be sure a
        // variable is absent has to build the environment itself, as systemdNotify() does.
        for (const QString& key : extra.keys())
            env.insert(key, extra.value(key));
        Process.setProcessEnvironment(env);
        // Cleared so that a wait for a line of the new run cannot be met by one of the run before.
        // After the kill in the outage test, "is open" has to come from the second start.
        log_.clear();
        out_.clear();
        Process.start(program, args);
    }

    QString Log()
    {
        // QProcess hands out each byte once, so the pieces are collected and the whole text is
        // returned at every call; callers may poll it as often as they like. Converting the
        // collected bytes anew also keeps a multi-byte character whole that arrived in two pieces.
        log_ += Process.readAllStandardError();
        return QString::fromLocal8Bit(log_);
    }
    QString Out()
    {
        // Collected in the same way as Log(), and kept apart from it because several tests check
        // which of the two outputs a text went to.
        out_ += Process.readAllStandardOutput();
        return QString::fromLocal8Bit(out_);
    }
    bool Running() const { return Process.state() == QProcess::Running; }
    // Call it only while the program runs: without a child processId() is 0, and kill() with pid 0
    // signals the caller's whole process group, the test included.
    void Signal(int signo) { ::kill(static_cast<pid_t>(Process.processId()), signo); }

    // Waits (the event loop running) for the end; false when it does not
    // come in time.
    bool WaitEnd(int timeoutMs)
    {
        // A blocking wait would stop the observers' MQTT clients and the reading of the child's
        // pipes for as long as it lasts. Polling every 20 ms with qWait() keeps both going and
        // bounds the wait by the clock.
        QElapsedTimer t;
        t.start();
        while (Process.state() != QProcess::NotRunning && t.elapsed() < timeoutMs)
            QTest::qWait(20);
        // What the child wrote just before its end may still be unread. Both outputs are fetched
        // here, before another Start() can reuse the QProcess and drop them.
        Log();
        Out();
        return Process.state() == QProcess::NotRunning;
    }

    // Declared before Process and therefore destroyed after it: the child is gone before the
    // folder with its settings and archive is removed.
    QTemporaryDir Dir;
    QString SettingsPath;
    QProcess Process;

private:
    QByteArray log_;
    QByteArray out_;
};

// The simulator on a pty of its own, waiting with the event loop running.
std::unique_ptr<TLoggerSimProcess> StartSim(const QStringList& args = {})
{
    // A simulator that does not become ready gives a null pointer, so callers check it with
    // QVERIFY before they use its Link or Slave.
    auto sim = std::make_unique<TLoggerSimProcess>(args, true);
    if (!sim->WaitReady())
        return nullptr;
    return sim;
}

// The archive lies in the run's own folder: two tests never share one, while a second Start() of
// the same run finds what the first one archived.
QString ArchivePath(const TCollectorRun& run)
{
    return run.Dir.filePath(QStringLiteral("archive.sqlite"));
}

// The read-outs with days the archive holds, read as another program reads
// it while the collector writes it; empty when it cannot be read (yet).
std::vector<TReadoutWithDays> ArchivedReadouts(const QString& path)
{
    // Until the collector has created the file and its tables, opening or reading can throw. An
    // empty result makes that look like "no read-outs yet", so a QTRY on the size simply polls
    // again. The archive is opened for the one call and closed on return.
    try {
        TArchive archive(SqliteArchiveConfig(path, QString::fromLatin1(kPlant)), aaRead);
        return archive.ReadoutsAfter(0, 1000);
    } catch (const std::exception&) {
        return {};
    }
}

qint64 ArchivedTotal(const QString& path)
{
    // Unlike in ArchivedReadouts() an exception is let through: an archive that cannot be read
    // must fail the test and not pass for a sum of 0 Wh. The date range is wide enough to take in
    // all the days a simulator run produces.
    TArchive archive(SqliteArchiveConfig(path, QString::fromLatin1(kPlant)), aaRead);
    qint64 sum = 0;
    for (const TDayValue& d : archive.DailyValues(QDate(2000, 1, 1), QDate(2100, 1, 1)))
        sum += d.Wh;
    return sum;
}

// A day event: its date and read-out id, the key by which a duplicate is
// told from a new one.
using TDayKey = QPair<QString, qint64>;

// Works out from the archive which day events must have been published: one for a day the archive
// did not have before the read-out, and one for a day whose value changed. A first read-out of 30
// days gives 30 events; a next one that repeats 29 of them unchanged and brings one new day adds a
// single event.
QMap<TDayKey, qint64> ExpectedDayEvents(const std::vector<TReadoutWithDays>& readouts)
{
    QMap<TDayKey, qint64> events;
    for (const TReadoutWithDays& r : readouts)
        for (const TReadoutDayChange& d : r.Days)
            if (!d.Before || *d.Before != d.Wh)
                events.insert({d.Day.toString(Qt::ISODate), r.Id}, d.Wh);
    return events;
}

// A later config on the same topic replaces the earlier one, so the size of the map is the number
// of different topics. ConfigCount() counts the messages instead, repeats included; the tests need
// both to tell "all there" from "sent twice".
QMap<QString, QJsonObject> LastConfigs(const QList<TReceived>& messages)
{
    QMap<QString, QJsonObject> configs;
    for (const TReceived& m : messages)
        if (m.Topic.startsWith(QLatin1String("homeassistant/")) && m.Topic.endsWith(QLatin1String("/config")))
            configs.insert(m.Topic, m.Json());
    return configs;
}

// Uses the same test for a config topic as LastConfigs(); the two must be changed together, or the
// counts and the maps compared in the discovery test no longer speak of the same messages.
int ConfigCount(const QList<TReceived>& messages)
{
    int n = 0;
    for (const TReceived& m : messages)
        n += m.Topic.startsWith(QLatin1String("homeassistant/")) && m.Topic.endsWith(QLatin1String("/config")) ? 1 : 0;
    return n;
}

// Holds the given pairs and nothing of the test's own environment. It is meant as the "extra" of
// Start() or to be merged by the caller; used alone it would leave the child without PATH or HOME.
QProcessEnvironment Env(std::initializer_list<std::pair<const char*, QString>> pairs)
{
    QProcessEnvironment env;
    for (const auto& [key, value] : pairs)
        env.insert(QLatin1String(key), value);
    return env;
}

QString WritePasswordFile(const QTemporaryDir& dir, const QByteArray& password)
{
    // The name is fixed, so a second call in the same folder replaces the password, and tls() can
    // work out the path again for the log line it looks for.
    const QString path = dir.filePath(QStringLiteral("mqtt-password"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(password + '\n');
    // Closing writes out what QFile still buffers before the path is handed on. After that the
    // mode is narrowed to the owner, as befits a file with a password in it.
    f.close();
    ::chmod(QFile::encodeName(path).constData(), 0600);
    return path;
}

// A datagram socket at a path of a temporary folder, as systemd's
// NOTIFY_SOCKET is; what comes is kept with the time it was read.
class TNotifySocket {
public:
    // Bound in the constructor, so that the socket is there before a child is started: a datagram
    // sent to a path nobody has bound is lost. Non-blocking lets Read() stop when nothing is
    // waiting, and close-on-exec keeps the descriptor out of the child. After a failure fd_ is -1
    // and IsOpen() says so.
    TNotifySocket()
    {
        Path = dir_.filePath(QStringLiteral("notify"));
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(Path);
        // Strictly less than the size of sun_path: at least one byte of the zeroed address stays 0
        // and ends the path. A temporary folder with a very long name therefore shows as a socket
        // that is not open, not as a cut-off path.
        if (fd_ >= 0 && static_cast<size_t>(p.size()) < sizeof a.sun_path) {
            std::memcpy(a.sun_path, p.constData(), static_cast<size_t>(p.size()));
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(fd_);
                fd_ = -1;
            }
        }
    }
    ~TNotifySocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool IsOpen() const { return fd_ >= 0; }

    struct TDatagram {
        QByteArray Text;
        // Milliseconds since the socket object was made, taken when the datagram is read and not
        // when it was sent. Gaps between datagrams are therefore only as exact as the polling is
        // frequent.
        qint64 AtMs = 0;
    };
    // Takes in all that is waiting and returns everything received since the start, not just the
    // new part. Because nothing is used up, With() and Values() can look at the same datagrams
    // again and again.
    const QList<TDatagram>& Read()
    {
        char buffer[4096];
        for (;;) {
            // One recv() gives one datagram. An empty one returns 0 and is kept with an empty
            // text; just a negative result, normally "nothing waiting", ends the loop.
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0)
                break;
            got_.append({QByteArray(buffer, static_cast<qsizetype>(n)), timer_.elapsed()});
        }
        return got_;
    }
    // The datagrams that hold the line (each datagram is lines of
    // KEY=value).
    QList<TDatagram> With(const QByteArray& line)
    {
        // Whole lines are compared, so asking for "WATCHDOG=1" does not find "WATCHDOG=10", and it
        // does not matter which other lines share the datagram.
        QList<TDatagram> out;
        for (const TDatagram& d : Read())
            if (d.Text.split('\n').contains(line))
                out << d;
        return out;
    }
    QList<QByteArray> Values(const QByteArray& key)
    {
        // The values in the order they came, each the rest of its line after the first "=". A
        // value may itself hold "=" signs; a longer key that merely begins with this one does not
        // match, since "=" must follow directly.
        QList<QByteArray> out;
        for (const TDatagram& d : Read())
            for (const QByteArray& l : d.Text.split('\n'))
                if (l.startsWith(key + '='))
                    out << l.mid(key.size() + 1);
        return out;
    }

    QString Path;

private:
    QTemporaryDir dir_;
    int fd_ = -1;
    QList<TDatagram> got_;
    // Started with the object, so the times of all datagrams of one socket have the same zero and
    // can be subtracted from each other.
    QElapsedTimer timer_ = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
};

} // namespace

// The class has no data members: each test makes its broker, simulator, observers and run as
// locals, and a test with a _data slot does so again for every row. The run is declared after the
// simulator and the broker, so it is destroyed first and the collector ends while the parts it
// talks to are still there.
class TestCollectorProgram : public QObject {
    Q_OBJECT
private slots:
    void discoveryExactKeptAndSentAgain();
    void availability_data();
    void availability();
    void liveAndReadoutFiguresAsSent_data();
    void liveAndReadoutFiguresAsSent();
    void dayEventsSurviveABrokerOutageAndAKill();
    void tls_data();
    void tls();
    void passwordInTheSettingsRefused_data();
    void passwordInTheSettingsRefused();
    void systemdNotify_data();
    void systemdNotify();
    void unitVerifies();
    void commandLine_data();
    void commandLine();
    void check_data();
    void check();
    void onceReadsOutArchivesAndPublishes();
    void journalPriorities_data();
    void journalPriorities();
};

// ---------------------------------------------------------------- discovery

void TestCollectorProgram::discoveryExactKeptAndSentAgain()
{
    TMosquittoBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    const auto sim = StartSim();
    QVERIFY(sim);
    // Connected before the collector starts, so that it can follow the messages from the first one
    // on. Later checks cut its list with an index taken from Count(), which tells what came after
    // a given moment.
    TObserver all(broker.Port());
    QTRY_VERIFY_WITH_TIMEOUT(all.Client.Connected(), kConnectMs);
    TCollectorIni ini;
    ini.Device = sim->Link;
    TCollectorRun run;
    ini.ArchiveFile = ArchivePath(run);
    ini.BrokerPort = broker.Port();
    run.WriteSettings(ini.Bytes());
    run.Start();
    QTRY_VERIFY2_WITH_TIMEOUT(ConfigCount(all.Messages) >= 10, qPrintable(Tail(run.Log())), kConnectMs);

    // A subscriber that comes later gets them from the broker, retained.
    TObserver later(broker.Port(), {QStringLiteral("homeassistant/#")});
    QTRY_VERIFY_WITH_TIMEOUT(ConfigCount(later.Messages) >= 10, kConnectMs);
    // An MQTT broker sets the retain flag on stored messages it hands to a new subscription, while
    // a message passed on live to an existing one normally comes without it. That is why the check
    // needs a subscriber that joins after the configs were sent.
    for (const TReceived& m : later.Messages)
        QVERIFY2(m.Retained, qPrintable(m.Topic));
    const QMap<QString, QJsonObject> configs = LastConfigs(later.Messages);

    // One expected Home Assistant entity. Component and Key form the discovery topic, State is the
    // short name Topic() turns into the state topic, and a null pointer means that the config must
    // not have the field at all.
    struct TEntity {
        const char* Key;
        const char* Component;
        const char* State;
        const char* DeviceClass;
        const char* StateClass;
        const char* Unit;
    };
    // Several entities may name the same state topic: the four live figures come in one JSON
    // message, and so do the three diagnostic ones. The ten rows are also the number the waits for
    // ConfigCount() count on, so a new row changes those too.
    const TEntity entities[] = {
        {"power", "sensor", "live", "power", "measurement", "W"},
        {"solar_voltage", "sensor", "live", "voltage", "measurement", "V"},
        {"grid_voltage", "sensor", "live", "voltage", "measurement", "V"},
        {"temperature", "sensor", "live", "temperature", "measurement", "\u00b0C"},
        {"energy_today", "sensor", "energy_today", "energy", "total_increasing", "Wh"},
        {"energy_total", "sensor", "energy_total", "energy", "total", "Wh"},
        {"logger", "sensor", "logger", "enum", nullptr, nullptr},
        {"last_readout", "sensor", "diagnostics", "timestamp", nullptr, nullptr},
        {"unread_days", "sensor", "diagnostics", nullptr, "measurement", nullptr},
        {"problem", "binary_sensor", "diagnostics", "problem", nullptr, nullptr},
    };
    QStringList expectedTopics;
    for (const TEntity& e : entities)
        expectedTopics << QStringLiteral("homeassistant/%1/%2_%3/config")
                              .arg(QLatin1String(e.Component), QLatin1String(kDevice), QLatin1String(e.Key));
    QStringList topics = configs.keys();
    topics.sort();
    expectedTopics.sort();
    // The wait above is content with ten or more messages; comparing the full sorted lists also
    // fails on a topic too many or a misspelt one.
    QCOMPARE(topics, expectedTopics);

    const auto optional = [](const QJsonObject& c, const char* key) {
        return c.contains(QLatin1String(key)) ? c.value(QLatin1String(key)).toString() : QStringLiteral("<none>");
    };
    const auto text = [](const char* t) { return t ? QString::fromUtf8(t) : QStringLiteral("<none>"); };
    for (const TEntity& e : entities) {
        const QString topic = QStringLiteral("homeassistant/%1/%2_%3/config")
                                  .arg(QLatin1String(e.Component), QLatin1String(kDevice), QLatin1String(e.Key));
        const QJsonObject c = configs.value(topic);
        // Home Assistant knows an entity again by its unique_id. A changed id would appear there
        // as a new entity, with the history left at the old one.
        QCOMPARE(c.value(QLatin1String("unique_id")).toString(),
                 QStringLiteral("ombrix_%1_%2").arg(QLatin1String(kDevice), QLatin1String(e.Key)));
        QCOMPARE(c.value(QLatin1String("state_topic")).toString(), Topic(e.State));
        const QJsonObject device = c.value(QLatin1String("device")).toObject();
        // The same identifier in every config makes Home Assistant show the ten entities as one
        // device.
        QCOMPARE(device.value(QLatin1String("identifiers")).toArray(),
                 QJsonArray{QStringLiteral("ombrix_%1").arg(QLatin1String(kDevice))});
        QCOMPARE(device.value(QLatin1String("name")).toString(), QString::fromLatin1(kPlant));
        QCOMPARE(device.value(QLatin1String("sw_version")).toString(), ProgramVersion());
        QCOMPARE(optional(c, "device_class"), text(e.DeviceClass));
        QCOMPARE(optional(c, "state_class"), text(e.StateClass));
        QCOMPARE(optional(c, "unit_of_measurement"), text(e.Unit));
        // Just the first entry is compared, and it must be the collector's own availability topic.
        // An entity may list further conditions after it without failing here.
        const QJsonArray availability = c.value(QLatin1String("availability")).toArray();
        QVERIFY2(!availability.isEmpty(), qPrintable(topic));
        QCOMPARE(availability.at(0).toObject().value(QLatin1String("topic")).toString(), Topic("availability"));
        QCOMPARE(availability.at(0).toObject().value(QLatin1String("payload_not_available")).toString(),
                 QStringLiteral("offline"));
        // A value read late still counts; a lifetime total has no reset.
        QVERIFY2(!c.contains(QLatin1String("expire_after")), qPrintable(topic));
        QVERIFY2(!c.contains(QLatin1String("last_reset")), qPrintable(topic));
    }

    // A restart: the same configs again, the same ids.
    run.Signal(SIGTERM);
    QVERIFY(run.WaitEnd(15000));
    QCOMPARE(run.Process.exitCode(), 0);
    // Taken between the end of the first run and the start of the second, so mid(before) holds the
    // second run's messages alone and the exact count of ten is not mixed up with the first run's
    // configs.
    int before = all.Count();
    run.Start();
    QTRY_VERIFY2_WITH_TIMEOUT(ConfigCount(all.Messages.mid(before)) >= 10, qPrintable(Tail(run.Log())), kConnectMs);
    QCOMPARE(ConfigCount(all.Messages.mid(before)), 10);
    QCOMPARE(LastConfigs(all.Messages.mid(before)), configs);

    // Home Assistant is back: every config again, and the states.
    QTRY_VERIFY_WITH_TIMEOUT(all.Last(Topic("logger")) && all.Last(Topic("logger"))->Payload == "online", 20000);
    // By now the logger's state is "online", so the states of the start have begun to arrive. The
    // index separates them from those sent in answer to the status message below.
    before = all.Count();
    QVERIFY(all.Client.Publish(QStringLiteral("homeassistant/status"), "online", 1, false) > 0);
    QTRY_VERIFY_WITH_TIMEOUT(ConfigCount(all.Messages.mid(before)) >= 10, kConnectMs);
    QCOMPARE(LastConfigs(all.Messages.mid(before)), configs);
    QTRY_VERIFY_WITH_TIMEOUT(!all.On(Topic("logger"), before).isEmpty() && !all.On(Topic("diagnostics"), before).isEmpty()
                                 && !all.On(Topic("energy_total"), before).isEmpty(),
                             kConnectMs);
    // Another status says nothing.
    before = all.Count();
    QVERIFY(all.Client.Publish(QStringLiteral("homeassistant/status"), "offline", 1, false) > 0);
    // That something does not come cannot be waited for. The probe is published after the
    // "offline" status, and its return marks the moment at which the configs are counted, without
    // a fixed pause.
    QVERIFY(all.Client.Publish(QStringLiteral("ombrix/probe"), "p", 1, false) > 0);
    QTRY_VERIFY_WITH_TIMEOUT(all.Has(QStringLiteral("ombrix/probe"), "p", before), kConnectMs);
    QCOMPARE(ConfigCount(all.Messages.mid(before)), 0);
}

// ---------------------------------------------------------------- availability

void TestCollectorProgram::availability_data()
{
    // SIGKILL cannot be caught, so the program gets no chance to publish anything and "offline"
    // can come from the broker alone. SIGTERM can be handled, so there the program has to say it
    // itself.
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGKILL: the broker's will") << int(SIGKILL);
    QTest::newRow("SIGTERM: its own offline") << int(SIGTERM);
}

void TestCollectorProgram::availability()
{
    QFETCH(int, signalNumber);
    TMosquittoBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    const auto sim = StartSim();
    QVERIFY(sim);
    TObserver all(broker.Port());
    QTRY_VERIFY_WITH_TIMEOUT(all.Client.Connected(), kConnectMs);
    TCollectorRun run;
    TCollectorIni ini;
    ini.Device = sim->Link;
    ini.ArchiveFile = ArchivePath(run);
    ini.BrokerPort = broker.Port();
    run.WriteSettings(ini.Bytes());
    run.Start();
    QTRY_VERIFY2_WITH_TIMEOUT(all.Has(Topic("availability"), "online") && all.Has(Topic("logger"), "online"),
                              qPrintable(Tail(run.Log())), kConnectMs);
    // "online" is told over MQTT; this looks at the process itself and makes sure that it holds
    // the port's device before the lock files are looked for.
    QTRY_VERIFY_WITH_TIMEOUT(ProcessHasOpen(run.Process.processId(), sim->Slave), 5000);
    // A lock file can be named after the link in the settings or after the device behind it, so
    // both names are looked up. The list is taken while the program runs, because after a clean
    // end there must be nothing left to find.
    const QStringList locks = LockFilesFor(sim->Link) + LockFilesFor(sim->Slave);
    QVERIFY2(!locks.isEmpty(), "no lock file for the open port");
    const int before = all.Count();

    run.Signal(signalNumber);
    QVERIFY(run.WaitEnd(15000));
    QTRY_VERIFY2_WITH_TIMEOUT(all.Has(Topic("availability"), "offline", before), qPrintable(broker.Log()), 10000);
    // A subscriber that joins after the end, as a Home Assistant started later would, must learn
    // "offline" from the retained message and not the old "online".
    TObserver later(broker.Port(), {Topic("availability")});
    QTRY_VERIFY_WITH_TIMEOUT(!later.Messages.isEmpty(), kConnectMs);
    QCOMPARE(later.Messages.last().Payload, QByteArray("offline"));
    QVERIFY(later.Messages.last().Retained);

    // The broker's log, complete once it has ended.
    broker.Stop();
    // The blank at the end closes the client's name, so a client whose name merely begins the same
    // is not taken for it, and "disconnected." can be added directly to form the broker's line for
    // a clean goodbye.
    const QString clientLine = QStringLiteral("Client ombrix-%1 ").arg(QLatin1String(kDevice));
    QVERIFY2(broker.Log().contains(clientLine), qPrintable(broker.Log()));
    if (signalNumber == SIGKILL) {
        QCOMPARE(run.Process.exitStatus(), QProcess::CrashExit);
        // The connection ended without a word: the broker sent the will.
        QVERIFY2(!broker.Log().contains(clientLine + QStringLiteral("disconnected.")), qPrintable(broker.Log()));
        return;
    }
    // QProcess reports an end by an unhandled signal as CrashExit. NormalExit with code 0
    // therefore shows that the program caught SIGTERM and left by its own way out.
    QCOMPARE(run.Process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.Process.exitCode(), 0);
    // The program published "offline" itself and ended the connection
    // cleanly (no will); the logger's state went with it.
    QVERIFY2(run.Log().contains(QLatin1String("it took \"offline\"")), qPrintable(Tail(run.Log())));
    QVERIFY2(broker.Log().contains(clientLine + QStringLiteral("disconnected.")), qPrintable(broker.Log()));
    QVERIFY2(all.Has(Topic("logger"), "silent", before), "the logger's state was left as online");
    // Its own goodbye must not be taken for a lost broker: a connection closed on purpose may not
    // leave the line that reports an outage.
    QVERIFY2(!run.Log().contains(QLatin1String("not reachable")), qPrintable(Tail(run.Log())));
    for (const QString& lock : locks)
        QVERIFY2(!QFileInfo::exists(lock), qPrintable(lock));
}

// ---------------------------------------------------------------- values

void TestCollectorProgram::liveAndReadoutFiguresAsSent_data()
{
    QTest::addColumn<bool>("endsToday");
    QTest::newRow("the read-out ends today") << true;
    QTest::newRow("the read-out ends yesterday") << false;
}

void TestCollectorProgram::liveAndReadoutFiguresAsSent()
{
    QFETCH(bool, endsToday);
    // Read once and used for the simulator's start, for parsing its dump and for the expected last
    // day, so all three work from the same date.
    const QDate today = QDate::currentDate();
    TMosquittoBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    // With no arguments the simulator's days end today. For the other row it gets five days from
    // five days ago: on 10 June that is start 05.06 and the days 5 to 9 June, so the last one is
    // yesterday.
    QStringList simArgs;
    if (!endsToday)
        simArgs << QStringLiteral("--days") << QStringLiteral("5") << QStringLiteral("--start")
                << today.addDays(-5).toString(QStringLiteral("dd.MM"));
    const auto sim = StartSim(simArgs);
    QVERIFY(sim);
    TObserver all(broker.Port());
    QTRY_VERIFY_WITH_TIMEOUT(all.Client.Connected(), kConnectMs);
    TCollectorRun run;
    TCollectorIni ini;
    ini.Device = sim->Link;
    ini.ArchiveFile = ArchivePath(run);
    ini.BrokerPort = broker.Port();
    ini.Schedule << QStringLiteral("SetClock=off");
    run.WriteSettings(ini.Bytes());
    run.Start();

    // The read-out at start, then live values each second.
    QTRY_VERIFY2_WITH_TIMEOUT(!all.On(Topic("readout")).isEmpty(), qPrintable(Tail(run.Log())), 20000);
    // Live messages from this index on are later checked for being consecutive. The ones before it
    // are checked for their values but may have gaps around the read-out.
    const int afterReadout = all.Count();
    QTRY_VERIFY_WITH_TIMEOUT(all.On(Topic("live"), afterReadout).size() >= 6, 20000);
    // The collector is ended before anything is compared, so neither the published messages nor
    // the archive change during the checks.
    run.Signal(SIGTERM);
    QVERIFY(run.WaitEnd(15000));
    QCOMPARE(run.Process.exitCode(), 0);

    // The live values: each one published is one the simulator sent, and
    // with LiveInterval=1 every message after the read-out is published.
    QList<TSimLive> sent;
    for (const QString& line : sim->LinesStarting(QStringLiteral("live ")))
        if (const auto l = ParseSimLive(line))
            sent << *l;
    QVERIFY(sent.size() >= 6);
    // Holds for each published live message, in order, the index of the sent one it was found to
    // be. The check for gaps further down works on these indexes alone.
    QList<int> matched;
    for (const TReceived& m : all.On(Topic("live"))) {
        const QJsonObject o = m.Json();
        const QDateTime time = QDateTime::fromString(o.value(QLatin1String("time")).toString(), Qt::ISODate);
        QVERIFY2(time.isValid(), m.Payload.constData());
        const QTime at = time.toLocalTime().time();
        int found = -1;
        for (int i = 0; i < sent.size(); ++i) {
            // Stamped on arrival, to the second: the message's last byte
            // went out within the second before.
            const int ms = sent[i].Time.msecsTo(at);
            if (ms > -1100 && ms < 100 && sent[i].P == o.value(QLatin1String("power_w")).toInt()
                && sent[i].Us == o.value(QLatin1String("solar_v")).toInt()
                && sent[i].Un == o.value(QLatin1String("grid_v")).toInt()
                && sent[i].T == o.value(QLatin1String("temperature_c")).toInt())
                found = i;
        }
        QVERIFY2(found >= 0, m.Payload.constData());
        matched << found;
    }
    const QList<TReceived> afterLive = all.On(Topic("live"), afterReadout);
    // The messages after the read-out are the tail of all live messages, so they are found by
    // counting from the end. With 9 in all and 6 after the read-out, index 3 is the first of them
    // and the loop starts at 4, comparing it with 3.
    const int firstAfter = matched[static_cast<int>(matched.size() - afterLive.size())];
    // Each index must be exactly one more than the one before: a larger step means that a message
    // was left out, an equal one that a message was published twice.
    for (qsizetype i = matched.size() - afterLive.size() + 1; i < matched.size(); ++i)
        QVERIFY2(matched[i] == matched[i - 1] + 1,
                 qPrintable(QStringLiteral("message %1 followed by %2 (first after the read-out %3)")
                                .arg(matched[i - 1])
                                .arg(matched[i])
                                .arg(firstAfter)));

    // The read-out: its days and values as the simulator sent them.
    const QStringList dumps = sim->LinesStarting(QStringLiteral("tx dump "));
    // One dump means that the read-out at the start was the only one, so the first dump, the
    // single archive entry and the single "readout" message can be compared with each other.
    QCOMPARE(dumps.size(), 1);
    const std::optional<TSimDump> dump = ParseSimDump(dumps.first(), today);
    QVERIFY(dump);
    QCOMPARE(dump->Last(), endsToday ? today : today.addDays(-1));
    const std::vector<TReadoutWithDays> archived = ArchivedReadouts(ArchivePath(run));
    QCOMPARE(archived.size(), size_t(1));
    const QList<TReceived> readouts = all.On(Topic("readout"));
    QCOMPARE(readouts.size(), 1);
    const QJsonObject readout = readouts.first().Json();
    QCOMPARE(readout.value(QLatin1String("id")).toInteger(), archived.front().Id);
    const QJsonArray days = readout.value(QLatin1String("days")).toArray();
    QCOMPARE(days.size(), dump->Values.size());
    // Position i must be the start date plus i days, so the loop checks the order and that no date
    // is skipped along with the values. Every day is "new" because the archive was empty before
    // this read-out.
    for (qsizetype i = 0; i < days.size(); ++i) {
        const QJsonObject d = days.at(i).toObject();
        QCOMPARE(d.value(QLatin1String("date")).toString(), dump->Start.addDays(i).toString(Qt::ISODate));
        QCOMPARE(d.value(QLatin1String("wh")).toInt(), dump->Values.at(i));
        QCOMPARE(d.value(QLatin1String("status")).toString(), QStringLiteral("new"));
    }
    // A day event for each day, with the read-out's id.
    const QList<TReceived> events = all.On(Topic("day"));
    // Expected in the same order as the days of the read-out, oldest first, since event i is
    // compared with day i.
    QCOMPARE(events.size(), dump->Values.size());
    for (qsizetype i = 0; i < events.size(); ++i) {
        const QJsonObject e = events.at(i).Json();
        QCOMPARE(e.value(QLatin1String("date")).toString(), dump->Start.addDays(i).toString(Qt::ISODate));
        QCOMPARE(e.value(QLatin1String("wh")).toInt(), dump->Values.at(i));
        QCOMPARE(e.value(QLatin1String("readout_id")).toInteger(), archived.front().Id);
        QVERIFY(!events.at(i).Retained);
    }

    // Today's energy is the last day's when that is today, else none at
    // all; the total is the sum of the archive's days.
    const QList<TReceived> energyToday = all.On(Topic("energy_today"));
    if (endsToday) {
        QVERIFY(!energyToday.isEmpty());
        QCOMPARE(energyToday.last().Payload, QByteArray::number(dump->Values.last()));
    } else {
        QVERIFY2(energyToday.isEmpty(), energyToday.isEmpty() ? "" : energyToday.first().Payload.constData());
    }
    const std::optional<TReceived> total = all.Last(Topic("energy_total"));
    QVERIFY(total);
    // Compared with two sources: the archive's own sum, and the sum of what the simulator sent.
    // They agree here because the archive holds this one read-out and nothing older.
    QCOMPARE(total->Payload, QByteArray::number(ArchivedTotal(ArchivePath(run))));
    QCOMPARE(total->Payload, QByteArray::number(dump->Sum()));
}

// ---------------------------------------------------------------- outage

// The broker is stopped for 30 s across two read-outs, and the collector is
// killed while it is down and started again: a subscriber that kept its
// session all along gets every day's event, none lost.
void TestCollectorProgram::dayEventsSurviveABrokerOutageAndAKill()
{
    const QString mosquittoSub = QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub"));
    if (mosquittoSub.isEmpty())
        QSKIP("mosquitto_sub is not installed (package mosquitto-clients)");
    TMosquittoBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    const auto sim = StartSim();
    QVERIFY(sim);

    // The subscriber: a persistent session (clean session off, QoS 1) that
    // connects again by itself; it prints "topic payload" lines.
    QProcess keeper;
    // The broker keeps a persistent session under the client's id, so the id must stay the same
    // when the subscriber connects again; the test's pid makes it differ between test runs.
    keeper.start(mosquittoSub, {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                QString::number(broker.Port()), QStringLiteral("-c"), QStringLiteral("-i"),
                                QStringLiteral("keeper-%1").arg(QCoreApplication::applicationPid()),
                                QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-v"), QStringLiteral("-t"),
                                Topic("day")});
    QVERIFY(keeper.waitForStarted());
    QByteArray kept;
    // Parses all the output so far at every call. A last line that is not complete yet is no valid
    // JSON, gives an empty object and is skipped until its rest has come; the "{}" of the probe is
    // dropped the same way. Values are kept in a list because delivery at QoS 1 may repeat an
    // event.
    const auto keptEvents = [&] {
        kept += keeper.readAllStandardOutput();
        QMap<TDayKey, QList<qint64>> events;
        for (const QByteArray& line : kept.split('\n')) {
            // The topic holds no blank, so the first one in the line ends it and all after it is
            // the payload, whatever blanks that has.
            const qsizetype blank = line.indexOf(' ');
            if (blank < 0)
                continue;
            const QJsonObject o = QJsonDocument::fromJson(line.mid(blank + 1)).object();
            if (o.isEmpty())
                continue;
            events[{o.value(QLatin1String("date")).toString(), o.value(QLatin1String("readout_id")).toInteger()}]
                << o.value(QLatin1String("wh")).toInteger();
        }
        return events;
    };
    TObserver probe(broker.Port(), {});
    QTRY_VERIFY_WITH_TIMEOUT(probe.Client.Connected(), kConnectMs);
    // A started process has not necessarily subscribed yet. The probe is therefore published again
    // at every poll until the subscriber prints one; from then on its session exists and events
    // can be held for it while it is away.
    QTRY_VERIFY_WITH_TIMEOUT(
        (probe.Client.Publish(Topic("day"), "{}", 1, false), (kept += keeper.readAllStandardOutput()).contains("{}")),
        kConnectMs);

    TCollectorRun run;
    TCollectorIni ini;
    ini.Device = sim->Link;
    ini.ArchiveFile = ArchivePath(run);
    ini.BrokerPort = broker.Port();
    // The simulator's days move on ahead of the PC's date; its clock is
    // left alone.
    ini.Schedule << QStringLiteral("SetClock=off");
    run.WriteSettings(ini.Bytes());
    run.Start();
    QTRY_VERIFY2_WITH_TIMEOUT(keptEvents().size() == 30, qPrintable(Tail(run.Log())), 30000);

    // The broker goes; a read-out of a new day comes meanwhile.
    QCOMPARE(sim->Ask("next-day").left(2), QStringLiteral("ok"));
    broker.Stop();
    QElapsedTimer outage;
    outage.start();
    // Waits until the collector itself has noticed the loss, so that the read-out asked for next
    // falls clearly into the outage.
    QTRY_VERIFY2_WITH_TIMEOUT(run.Log().contains(QLatin1String("not reachable")), qPrintable(Tail(run.Log())), 10000);
    run.Signal(SIGUSR1);
    // With the broker away nothing can be seen over MQTT. The archive's second entry is the sign
    // that the read-out on SIGUSR1 is done and its new day stored.
    QTRY_VERIFY2_WITH_TIMEOUT(ArchivedReadouts(ArchivePath(run)).size() == 2, qPrintable(Tail(run.Log())), 20000);

    // Killed while the broker is away, then started again; another day.
    QCOMPARE(sim->Ask("next-day").left(2), QStringLiteral("ok"));
    // The events of the second read-out have not been delivered yet. After a SIGKILL nothing kept
    // in memory is left, so they can reach the subscriber only if the next run finds them on disk.
    run.Signal(SIGKILL);
    QVERIFY(run.WaitEnd(10000));
    // The port's last close ends a killed program's exclusive hold; the
    // simulator keeps the pty open, so it ends it (else only root could
    // open the port again).
    QCOMPARE(sim->Ask("release"), QStringLiteral("ok release"));
    run.Start();
    // The log was emptied by Start(), so the line belongs to the new run. Waiting for it matters:
    // a SIGUSR1 that came before the program handles that signal would end it, which is the
    // signal's default action.
    QTRY_VERIFY2_WITH_TIMEOUT(run.Log().contains(QLatin1String("is open")), qPrintable(Tail(run.Log())), 10000);
    run.Signal(SIGUSR1);
    QTRY_VERIFY2_WITH_TIMEOUT(ArchivedReadouts(ArchivePath(run)).size() == 3, qPrintable(Tail(run.Log())), 20000);
    QVERIFY(run.Running());

    // The outage lasts 30 s in all.
    QTRY_VERIFY_WITH_TIMEOUT(outage.elapsed() >= 30000, 40000);
    // The settings still name the port of the first start, so the collector and the subscriber
    // find the broker again only if it comes back there.
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    const QMap<TDayKey, qint64> expected = ExpectedDayEvents(ArchivedReadouts(ArchivePath(run)));
    // The first read-out gives 30 new days, and each "next-day" adds one day to the read-out that
    // follows: 30 + 1 + 1 = 32. Days repeated without a change count for nothing.
    QCOMPARE(expected.size(), 32);
    const auto allThere = [&] {
        const QMap<TDayKey, QList<qint64>> got = keptEvents();
        // Asks just whether every expected event has come, so duplicates or strangers do not hold
        // up the wait. The loop after it goes the other way, from what was received to what is
        // expected.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            if (!got.contains(it.key()))
                return false;
        return true;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(allThere(), qPrintable(Tail(run.Log())), kReconnectMs);
    // Nothing else, and each as the archive has it (a duplicate allowed).
    const QMap<TDayKey, QList<qint64>> got = keptEvents();
    for (auto it = got.cbegin(); it != got.cend(); ++it) {
        QVERIFY2(expected.contains(it.key()), qPrintable(it.key().first));
        for (qint64 wh : it.value())
            QCOMPARE(wh, expected.value(it.key()));
    }
    keeper.kill();
    keeper.waitForFinished();
}

// ---------------------------------------------------------------- TLS and passwords

void TestCollectorProgram::tls_data()
{
    // The third column serves twice: a text that begins with "Connected" says that the connection
    // must succeed, any other names the setting the error line has to mention.
    QTest::addColumn<bool>("otherCa");
    QTest::addColumn<QByteArray>("password"); // empty: the broker takes anyone
    QTest::addColumn<QString>("expected");
    QTest::newRow("the broker's authority") << false << QByteArray() << "Connected to the broker";
    QTest::newRow("another authority") << true << QByteArray() << "CAFile=";
    QTest::newRow("the right password") << false << QByteArray("right-s3cret") << "Connected to the broker";
    QTest::newRow("a wrong password") << false << QByteArray("wrong-s3cret") << "PasswordFile=";
}

void TestCollectorProgram::tls()
{
    QFETCH(bool, otherCa);
    QFETCH(QByteArray, password);
    QFETCH(QString, expected);
    TMosquittoBroker::TOptions options;
    options.Tls = true;
    // The broker knows the right password in both password rows, while the file gets the one of
    // the row. The wrong one thus fails at the login and not for want of a user.
    if (!password.isEmpty()) {
        options.User = QStringLiteral("ombrix");
        options.Password = QStringLiteral("right-s3cret");
    }
    TMosquittoBroker broker(options);
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    TCollectorRun run;
    TCollectorIni ini;
    // No logger is needed here. A port that does not exist leaves the collector running and
    // trying, so the connection to the broker can be looked at alone.
    ini.Device = run.Dir.filePath(QStringLiteral("no-such-port"));
    ini.BrokerPort = broker.Port();
    ini.Mqtt << QStringLiteral("TLS=1") << QStringLiteral("CAFile=") + (otherCa ? broker.OtherCaFile() : broker.CaFile());
    if (!password.isEmpty())
        ini.Mqtt << QStringLiteral("Username=ombrix")
                 << QStringLiteral("PasswordFile=") + WritePasswordFile(run.Dir, password);
    run.WriteSettings(ini.Bytes());
    run.Start();
    const bool connects = expected.startsWith(QLatin1String("Connected"));
    // The lines that name it, besides the settings in effect at the start.
    const auto named = [&] {
        // Counts lines and not just whether there is one, since an error repeated at every new try
        // would also contain the text. Lines with "[MQTT]" are the settings listed at the start,
        // which name CAFile= and PasswordFile= in any case.
        const QStringList lines = run.Log().split(QLatin1Char('\n'));
        return std::count_if(lines.cbegin(), lines.cend(), [&](const QString& l) {
            return l.contains(expected) && !l.contains(QLatin1String("[MQTT]"));
        });
    };
    QTRY_VERIFY2_WITH_TIMEOUT(named() > 0, qPrintable(Tail(run.Log())), kConnectMs);
    if (!connects) {
        // A plain error that names the setting: one line, said once while
        // the collector keeps trying.
        QCOMPARE(named(), 1);
        QVERIFY2(!run.Log().contains(QLatin1String("Connected to the broker")), qPrintable(Tail(run.Log())));
    }
    run.Signal(SIGTERM);
    QVERIFY(run.WaitEnd(15000));
    QCOMPARE(run.Process.exitCode(), 0);
    // Both the right and the wrong password contain "s3cret", so one search covers the two. It is
    // done after the end, when the log is complete.
    QVERIFY2(!run.Log().contains(QLatin1String("s3cret")), qPrintable(Tail(run.Log())));
    // Where the password comes from is said, as written.
    if (!password.isEmpty())
        QVERIFY2(run.Log().contains(QStringLiteral("[MQTT] Password: (from PasswordFile=%1)")
                                        .arg(run.Dir.filePath(QStringLiteral("mqtt-password")))),
                 qPrintable(Tail(run.Log())));
}

void TestCollectorProgram::passwordInTheSettingsRefused_data()
{
    // The refusal has to be the same in all three modes, so the row consists of the mode's
    // argument alone.
    QTest::addColumn<QStringList>("args");
    QTest::newRow("run") << QStringList();
    QTest::newRow("--check") << QStringList{QStringLiteral("--check")};
    QTest::newRow("--once") << QStringList{QStringLiteral("--once")};
}

void TestCollectorProgram::passwordInTheSettingsRefused()
{
    QFETCH(QStringList, args);
    TCollectorRun run;
    TCollectorIni ini;
    ini.Device = run.Dir.filePath(QStringLiteral("no-such-port"));
    ini.BrokerPort = 1883;
    ini.Mqtt << QStringLiteral("Username=ombrix") << QStringLiteral("Password=plain-s3cret");
    run.WriteSettings(ini.Bytes());
    run.Start(args);
    QVERIFY(run.WaitEnd(15000));
    QCOMPARE(run.Process.exitStatus(), QProcess::NormalExit);
    // Code 2 is also what the command line's errors end with; a check that finds something it
    // cannot use ends with 1.
    QCOMPARE(run.Process.exitCode(), 2);
    // Joined because the modes need not report on the same output, and because the password may
    // appear on neither.
    const QString all = run.Log() + run.Out();
    QVERIFY2(all.contains(QLatin1String("PasswordFile=")), qPrintable(all));
    // Not implied by the check before it: "PasswordFile=" does not contain "Password=". The
    // message must name the refused setting as well as the one to use instead.
    QVERIFY2(all.contains(QLatin1String("Password=")), qPrintable(all));
    QVERIFY2(!all.contains(QLatin1String("s3cret")), qPrintable(all));
}

// ---------------------------------------------------------------- systemd

void TestCollectorProgram::systemdNotify_data()
{
    // Three cases of whom the watchdog is meant for. Pid 1 stands for another process, since the
    // collector started here can never have it.
    QTest::addColumn<QString>("watchdogPid"); // "self": the child's own; empty: not set
    QTest::addColumn<bool>("beats");
    QTest::newRow("WATCHDOG_PID the collector's") << QStringLiteral("self") << true;
    QTest::newRow("no WATCHDOG_PID") << QString() << true;
    QTest::newRow("WATCHDOG_PID another process's") << QStringLiteral("1") << false;
}

void TestCollectorProgram::systemdNotify()
{
    QFETCH(QString, watchdogPid);
    QFETCH(bool, beats);
    // WATCHDOG_USEC is in microseconds: 6000 ms times 1000 gives 6000000, which the log must show
    // as "6 s". A new value here needs that text changed too.
    constexpr qint64 kWatchdogMs = 6000;
    TNotifySocket notify;
    QVERIFY(notify.IsOpen());
    const auto sim = StartSim();
    QVERIFY(sim);
    TCollectorRun run;
    TCollectorIni ini;
    ini.Device = sim->Link;
    ini.ArchiveFile = ArchivePath(run);
    run.WriteSettings(ini.Bytes());
    QProcessEnvironment env = Env({{"NOTIFY_SOCKET", notify.Path},
                                   {"WATCHDOG_USEC", QString::number(kWatchdogMs * 1000)}});
    // The pid is the child's only once it runs: a shell sets it to its own
    // and becomes the collector (exec keeps the pid).
    QString script = QStringLiteral("exec \"$0\" \"$@\"");
    if (watchdogPid == QLatin1String("self"))
        script = QStringLiteral("WATCHDOG_PID=$$; export WATCHDOG_PID; ") + script;
    else if (!watchdogPid.isEmpty())
        env.insert(QStringLiteral("WATCHDOG_PID"), watchdogPid);
    QProcessEnvironment inherited = QProcessEnvironment::systemEnvironment();
    // The test may itself run under a service manager and have inherited the variable, which would
    // spoil the row that needs it unset. It is removed first and comes back only if the row asks
    // for it.
    inherited.remove(QStringLiteral("WATCHDOG_PID"));
    for (const QString& key : env.keys())
        inherited.insert(key, env.value(key));
    run.Process.setProcessEnvironment(inherited);
    run.Process.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), script, QStringLiteral(OMBRIX_COLLECTOR), QStringLiteral("--settings"),
                       run.SettingsPath});

    QTRY_VERIFY2_WITH_TIMEOUT(!notify.With("READY=1").isEmpty(), qPrintable(Tail(run.Log())), 10000);
    // The line break before STATUS= shows that it stands in the same datagram, after READY=1, and
    // was not sent separately.
    QVERIFY2(notify.With("READY=1").first().Text.contains("\nSTATUS="), notify.With("READY=1").first().Text.constData());
    // The read-out at start shows in the status.
    const auto readoutStatus = [&] {
        const QList<QByteArray> statuses = notify.Values("STATUS");
        return std::any_of(statuses.cbegin(), statuses.cend(),
                           [](const QByteArray& s) { return s.startsWith("Last read-out "); });
    };
    QTRY_VERIFY2_WITH_TIMEOUT(readoutStatus(), qPrintable(Tail(run.Log())), 20000);
    if (beats) {
        QTRY_VERIFY_WITH_TIMEOUT(notify.With("WATCHDOG=1").size() >= 4, 4 * kWatchdogMs);
        // Never a gap as long as the interval asked for, from READY=1 on.
        qint64 last = notify.With("READY=1").first().AtMs;
        for (const auto& d : notify.With("WATCHDOG=1")) {
            QVERIFY2(d.AtMs - last < kWatchdogMs, qPrintable(QStringLiteral("%1 ms without a beat").arg(d.AtMs - last)));
            last = d.AtMs;
        }
        QVERIFY2(run.Log().contains(QLatin1String("its watchdog wants a sign every 6 s.")), qPrintable(Tail(run.Log())));
    } else {
        // Another process's watchdog: the collector has none (it would beat
        // at its first look, a second after the start).
        QVERIFY2(run.Log().contains(QLatin1String("it keeps no watchdog.")), qPrintable(Tail(run.Log())));
        QCOMPARE(notify.With("WATCHDOG=1").size(), 0);
    }
    run.Signal(SIGTERM);
    QVERIFY(run.WaitEnd(15000));
    QCOMPARE(run.Process.exitCode(), 0);
    // Exactly one, and by the next line the last datagram of all: once the collector has said that
    // it is stopping, no status or beat may follow.
    QCOMPARE(notify.With("STOPPING=1").size(), 1);
    QVERIFY(notify.Read().last().Text.contains("STOPPING=1"));
    if (!beats)
        QCOMPARE(notify.With("WATCHDOG=1").size(), 0);
}

void TestCollectorProgram::unitVerifies()
{
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed (package systemd)");
    QByteArray unit = ReadAll(QStringLiteral(OMBRIX_COLLECTOR_UNIT));
    QVERIFY2(unit.contains("\nExecStart="), unit.constData());
    // The unit names the installed program; the copy names the built one.
    const qsizetype at = unit.indexOf("\nExecStart=") + 11;
    const qsizetype end = unit.indexOf(' ', at);
    const QByteArray installed = unit.mid(at, end - at);
    // Makes sure that the right piece was cut out before it is replaced everywhere in the copy.
    QVERIFY2(installed.endsWith("/ombrix-collector"), installed.constData());
    unit.replace(installed, QFile::encodeName(QStringLiteral(OMBRIX_COLLECTOR)));
    QTemporaryDir dir;
    // systemd tells the kind of a unit by the suffix, so the copy must end in ".service". Its file
    // name is also what the last check searches the output for.
    const QString path = dir.filePath(QStringLiteral("ombrix-collector.service"));
    WriteAll(path, unit);
    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start(analyze, {QStringLiteral("verify"), path});
    QVERIFY(verify.waitForFinished(60000));
    const QByteArray out = verify.readAll();
    QVERIFY2(verify.exitStatus() == QProcess::NormalExit && verify.exitCode() == 0, out.constData());
    // systemd-analyze can print a complaint and still end with 0, and it may complain about other
    // units of the machine. Just lines that name this unit count.
    QVERIFY2(!out.contains("ombrix-collector.service"), out.constData());
}

// ---------------------------------------------------------------- command line

void TestCollectorProgram::commandLine_data()
{
    // An empty text in "out" or "err" demands that the output is empty, any other that it contains
    // the text. Help and version therefore may not touch the error output, and usage errors may
    // not touch the standard output.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0 << "Usage: ombrix-collector" << "";
    QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << 0 << "--settings FILE" << "";
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0
                               << QStringLiteral("ombrix-collector %1\n").arg(ProgramVersion()) << "";
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")} << 2 << ""
                                    << "unknown option '--bogus'";
    QTest::newRow("--settings without a path") << QStringList{QStringLiteral("--settings")} << 2 << ""
                                               << "--settings needs";
    QTest::newRow("--once with --check") << QStringList{QStringLiteral("--once"), QStringLiteral("--check")} << 2
                                         << "" << "exclude each other";
}

void TestCollectorProgram::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcess p;
    p.start(QStringLiteral(OMBRIX_COLLECTOR), args);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), exitCode);
    const QString stdOut = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(p.readAllStandardError());
    if (out.isEmpty())
        QCOMPARE(stdOut, QString());
    else
        QVERIFY2(stdOut.contains(out), qPrintable(stdOut));
    if (err.isEmpty())
        QCOMPARE(stdErr, QString());
    else
        QVERIFY2(stdErr.contains(err), qPrintable(stdErr));
}

void TestCollectorProgram::check_data()
{
    QTest::addColumn<bool>("portThere");
    QTest::newRow("a port that is there") << true;
    QTest::newRow("a port that is not") << false;
}

void TestCollectorProgram::check()
{
    QFETCH(bool, portThere);
    // The broker and the password file get the same password, so the broker's part of the check
    // succeeds in both rows and the port alone decides the result.
    const QByteArray password = "check-s3cret";
    TMosquittoBroker::TOptions options;
    options.User = QStringLiteral("ombrix");
    options.Password = QString::fromLatin1(password);
    TMosquittoBroker broker(options);
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    const auto sim = StartSim();
    QVERIFY(sim);
    TCollectorRun run;
    TCollectorIni ini;
    ini.Device = portThere ? sim->Link : run.Dir.filePath(QStringLiteral("no-such-port"));
    ini.ArchiveFile = ArchivePath(run);
    ini.BrokerPort = broker.Port();
    ini.Mqtt << QStringLiteral("Username=ombrix") << QStringLiteral("PasswordFile=") + WritePasswordFile(run.Dir, password);
    run.WriteSettings(ini.Bytes());
    run.Start({QStringLiteral("--check")});
    QVERIFY(run.WaitEnd(30000));
    QCOMPARE(run.Process.exitStatus(), QProcess::NormalExit);
    const QString out = run.Out();
    QCOMPARE(run.Process.exitCode(), portThere ? 0 : 1);
    QVERIFY2(out.contains(portThere ? QStringLiteral("Port: COM2 opens.") : QStringLiteral("Port: COM2 cannot be opened")),
             qPrintable(out));
    // Expected in both rows: a port that cannot be opened must not keep the check from going on to
    // the broker.
    QVERIFY2(out.contains(QLatin1String("Broker: 127.0.0.1:") + QString::number(broker.Port())
                          + QLatin1String(" takes the connection.")),
             qPrintable(out));
    QVERIFY2(out.contains(QLatin1String("is not there yet")), qPrintable(out));
    QVERIFY2(out.contains(QLatin1String("PasswordFile=")), qPrintable(out));
    // The verdict has to be the very last line, and it must agree with the exit code tested above.
    QVERIFY2(out.endsWith(portThere ? QStringLiteral("Everything can be used.\n")
                                    : QStringLiteral("Not everything can be used.\n")),
             qPrintable(out));
    QVERIFY2(!(out + run.Log()).contains(QLatin1String("s3cret")), qPrintable(out + run.Log()));
    // A check creates nothing and leaves the port to others.
    QVERIFY(!QFileInfo::exists(ArchivePath(run)));
    if (portThere) {
        QVERIFY(LockFilesFor(sim->Link).isEmpty());
        // The simulator logs what it receives in lines that begin with "rx ". None at all means
        // that the check opened the port without sending the logger anything.
        QVERIFY(sim->LinesStarting(QStringLiteral("rx ")).isEmpty());
    }
}

void TestCollectorProgram::onceReadsOutArchivesAndPublishes()
{
    TMosquittoBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    const auto sim = StartSim();
    QVERIFY(sim);
    TObserver all(broker.Port());
    QTRY_VERIFY_WITH_TIMEOUT(all.Client.Connected(), kConnectMs);
    TCollectorRun run;
    TCollectorIni ini;
    ini.Device = sim->Link;
    ini.ArchiveFile = ArchivePath(run);
    ini.BrokerPort = broker.Port();
    run.WriteSettings(ini.Bytes());
    run.Start({QStringLiteral("--once")});
    QVERIFY(run.WaitEnd(60000));
    QCOMPARE(run.Process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.Process.exitCode() == 0, qPrintable(Tail(run.Log())));
    QVERIFY2(run.Log().contains(QLatin1String("archived and published")), qPrintable(Tail(run.Log())));
    QCOMPARE(sim->LinesStarting(QStringLiteral("rx 00 01")).size(), 1);
    const std::vector<TReadoutWithDays> archived = ArchivedReadouts(ArchivePath(run));
    QCOMPARE(archived.size(), size_t(1));
    // The program has ended, but its last messages may still be on their way from the broker to
    // the observer, so this is polled. The number wanted comes from the archive, which is complete
    // by now.
    QTRY_VERIFY_WITH_TIMEOUT(all.On(Topic("day")).size() == static_cast<int>(archived.front().Days.size()), kConnectMs);
    QCOMPARE(all.On(Topic("readout")).size(), 1);
    // The id ties the published read-out to the archived one; equal counts alone would not show
    // that they are the same.
    QCOMPARE(all.On(Topic("readout")).first().Json().value(QLatin1String("id")).toInteger(), archived.front().Id);
    // And it said goodbye: "offline", no will.
    QTRY_VERIFY_WITH_TIMEOUT(all.Last(Topic("availability")) && all.Last(Topic("availability"))->Payload == "offline",
                             kConnectMs);
}

// ---------------------------------------------------------------- journald

void TestCollectorProgram::journalPriorities_data()
{
    QTest::addColumn<bool>("matching");
    QTest::newRow("JOURNAL_STREAM names the error output") << true;
    QTest::newRow("JOURNAL_STREAM names another file") << false;
}

void TestCollectorProgram::journalPriorities()
{
    QFETCH(bool, matching);
    // The error output is a pipe of the test's own: its device and inode
    // are known before the child starts.
    int fds[2];
    // Close-on-exec keeps both ends of the pipe out of the child. The copy that dup2() puts on its
    // error output does not carry that flag and stays open.
    QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
    struct stat st {};
    QCOMPARE(::fstat(fds[1], &st), 0);
    // JOURNAL_STREAM has the form "device:inode" in decimal, and a program compares it with its
    // own error output. Adding 1 to the inode names another file on the same device, which a
    // careless comparison of the device alone would take for a match.
    const QString stream = QStringLiteral("%1:%2")
                               .arg(static_cast<qulonglong>(st.st_dev))
                               .arg(static_cast<qulonglong>(st.st_ino) + (matching ? 0 : 1));
    TCollectorRun run;
    TCollectorIni ini;
    ini.Device = run.Dir.filePath(QStringLiteral("no-such-port"));
    run.WriteSettings(ini.Bytes());
    const int writeEnd = fds[1];
    // Forwarding keeps QProcess from collecting the error output itself, and the modifier, run in
    // the child before the program starts, puts the test's pipe there. run.Log() stays empty in
    // consequence; read() below takes its place.
    run.Process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    run.Process.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDERR_FILENO); });
    run.Start({}, Env({{"JOURNAL_STREAM", stream}}));
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    QByteArray got;
    // Reads what is there and returns everything so far. The loop ends at -1, when the
    // non-blocking pipe is empty for now, and at 0, when the child has ended; the test's own write
    // end was closed above, since the pipe would otherwise never report its end.
    const auto read = [&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
            got.append(buffer, static_cast<qsizetype>(n));
        return got;
    };
    QTRY_VERIFY_WITH_TIMEOUT(read().contains("cannot be opened"), 10000);
    run.Signal(SIGTERM);
    QVERIFY(run.WaitEnd(15000));
    QTRY_VERIFY_WITH_TIMEOUT(read().contains("Ended."), 5000);
    ::close(fds[0]);
    // Trimmed first, because the line break at the end would otherwise yield an empty last line
    // that matches neither pattern.
    const QList<QByteArray> lines = got.trimmed().split('\n');
    // Keeps the loop below from passing on an almost empty output.
    QVERIFY(lines.size() >= 5);
    // For the journal a line starts with its priority and goes straight on with the text, as in
    // "<6>Settings: ", without a time of its own. The digits 3 to 7 are syslog's levels from error
    // to debug.
    const QRegularExpression priority(QStringLiteral("^<[3-7]>\\S"));
    // For any other output the line begins with a time to the millisecond, such as "12:34:56.789
    // ", and has no priority before it. Checking every line finds one that was written past the
    // log.
    const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d \\S"));
    for (const QByteArray& line : lines)
        QVERIFY2((matching ? priority : time).match(QString::fromLocal8Bit(line)).hasMatch(), line.constData());
    if (matching) {
        // The port that cannot be opened is a warning, the settings are
        // information, the end a notice.
        QVERIFY(got.contains("<4>The port COM2"));
        QVERIFY(got.contains("<6>Settings: "));
        QVERIFY(got.contains("<5>Ended."));
    }
}

OMBRIX_TEST_GUILESS_MAIN(TestCollectorProgram)
#include "tst_collector_program.moc"
