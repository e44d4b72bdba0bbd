// bench_collector: ombrix-collector as it runs for months, as a child
// process on the logger simulator's pty with a mosquitto broker of its own
// (testing/MosquittoBroker) and the SQLite archive.
//
//   bench_collector soak [--minutes 20] [--interval 1000] [--sample-s 60] [--live-interval 5]
//   bench_collector soak --paced 2600000 [--sample-s 30]
//       CPU and VmRSS of the collector, sampled every --sample-s seconds,
//       while live values come every --interval ms (the logger's second),
//       or --paced N messages back to back, each as soon as the collector
//       has taken the one before (the simulator's --paced-by-reader): a
//       month's 2.6 million at the speed the collector takes them. At the
//       end the samples in the archive are counted against those sent.
//       Back to back, the column "messages" is the samples the archive
//       holds so far, and memory's trend is per million messages.
//   bench_collector latency [--count 120]
//       From a live message's last byte (the simulator's "live" line) to
//       its arrival at a subscriber of the broker, LiveInterval=1.
//   bench_collector drain [--readouts 30] [--runs 3] [--down-s 0]
//       An archive of --readouts daily read-outs (126 days each) the broker
//       has none of; the collector starts while the broker is down, then
//       the broker comes (--down-s seconds after the collector found it
//       away): the time until the subscriber has every read-out and day
//       event.

#include "archive/Archive.h"
#include "archive/Readout.h"
#include "BenchCommon.h"
#include "base/ProcessEnd.h"
#include "link/EnergyDump.h"
#include "mqtt/MqttClient.h"
#include "mqtt/MqttSettings.h"
#include "testing/LoggerSimProcess.h"
#include "testing/MosquittoBroker.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <csignal>

namespace {

const QString kPlant = QStringLiteral("Roof Bench");
const QString kDevice = QStringLiteral("roof_bench");

QString Topic(const char* leaf)
{
    return QStringLiteral("ombrix/%1/%2").arg(kDevice, QLatin1String(leaf));
}

// The collector's settings: the port, the archive, and MQTT at port.
QByteArray Settings(const QString& device, const QString& archive, int port, int liveInterval)
{
    return QStringLiteral("[Comport]\nDeviceName=COM2\n[Ports]\nCOM2=%1\n[Archive]\nDatabase=%2\nPlant=%3\n"
                          "[MQTT]\nEnabled=1\nHost=127.0.0.1\nPort=%4\nLiveInterval=%5\n")
        .arg(device, archive, kPlant)
        .arg(port)
        .arg(liveInterval)
        .toUtf8();
}

// The collector as a child process; its log goes to a file.
struct TCollectorChild {
    explicit TCollectorChild(const QTemporaryDir& dir, const QByteArray& settings)
    {
        SettingsPath = dir.filePath(QStringLiteral("ombrix-collector.INI"));
        LogPath = dir.filePath(QStringLiteral("collector.log"));
        QFile f(SettingsPath);
        if (f.open(QIODevice::WriteOnly))
            f.write(settings);
    }
    ~TCollectorChild() { Stop(); }
    void Start()
    {
        Process.setStandardErrorFile(LogPath, QIODevice::Append);
        Process.setStandardOutputFile(QProcess::nullDevice());
        Process.start(QStringLiteral(OMBRIX_COLLECTOR), {QStringLiteral("--settings"), SettingsPath});
        Process.waitForStarted();
    }
    void Stop()
    {
        if (Process.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(Process.processId()), SIGTERM);
        if (!Process.waitForFinished(20000))
            Process.kill();
        Process.waitForFinished(5000);
    }
    QString Log() const
    {
        QFile f(LogPath);
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }
    qint64 Pid() const { return Process.processId(); }

    QString SettingsPath;
    QString LogPath;
    QProcess Process;
};

// Waits with the event loop running until done() or timeoutMs.
template <class F>
bool WaitFor(F done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

TMqttSettings SubscriberSettings(int port)
{
    TMqttSettings s;
    s.Enabled = true;
    s.Host = QStringLiteral("127.0.0.1");
    s.Port = port;
    s.DeviceId = QStringLiteral("bench-subscriber");
    s.DeviceName = s.DeviceId;
    s.ClientId = QStringLiteral("bench-subscriber-%1").arg(QCoreApplication::applicationPid());
    s.Announce = false;
    return s;
}

// utime + stime of a process, in ms (the clock ticks of /proc/PID/stat).
qint64 CpuMs(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    const long ticks = ::sysconf(_SC_CLK_TCK);
    return (fields.value(11).toLongLong() + fields.value(12).toLongLong()) * 1000 / ticks;
}

// Least-squares slope of y over x.
double Slope(const std::vector<double>& x, const std::vector<double>& y)
{
    if (x.size() < 2)
        return 0;
    const double mx = bench::Mean(x);
    const double my = bench::Mean(y);
    double sxy = 0;
    double sxx = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
    }
    return sxx > 0 ? sxy / sxx : 0;
}

// The samples the archive holds, read as another program reads it while
// the collector writes; -1 when it cannot be read (yet).
qint64 StoredSamples(const QString& path)
{
    try {
        TArchive a(SqliteArchiveConfig(path, kPlant), aaRead);
        return a.RawSampleCount() + a.MinuteSampleCount();
    } catch (const std::exception&) {
        return -1;
    }
}

// ---------------------------------------------------------------- soak

int Soak(const QStringList& args)
{
    const int minutes = bench::IntOption(args, "--minutes", 20, 1);
    const int interval = bench::IntOption(args, "--interval", 1000, 1);
    const int sampleS = bench::IntOption(args, "--sample-s", 60, 1);
    const int liveInterval = bench::IntOption(args, "--live-interval", 5, 1);
    const int paced = bench::IntOption(args, "--paced", 0, 0);

    TMosquittoBroker broker;
    if (!broker.Start()) {
        std::fprintf(stderr, "%s\n", qPrintable(broker.Error()));
        return 1;
    }
    QStringList simArgs;
    if (paced > 0)
        simArgs << QStringLiteral("--paced-by-reader") << QStringLiteral("--live-count") << QString::number(paced)
                << QStringLiteral("--wait-for-frame");
    else
        simArgs << QStringLiteral("--interval") << QString::number(interval);
    TLoggerSimProcess sim(simArgs);
    if (!sim.WaitReady())
        return 1;
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("archive.sqlite"));
    TCollectorChild collector(dir, Settings(sim.Link, archive, broker.Port(), liveInterval));
    TMqttClient subscriber(SubscriberSettings(broker.Port()));
    qint64 published = 0;
    QObject::connect(&subscriber, &TMqttClient::MessageReceived, [&](const QString& topic, const QByteArray&, bool) {
        if (topic.endsWith(QLatin1String("/live")))
            ++published;
    });
    subscriber.Subscribe(Topic("live"), 0);
    subscriber.Start();
    collector.Start();
    const qint64 pid = collector.Pid();

    // The simulator's output, counted and thrown away (2.6 million lines
    // would not fit a list).
    qint64 sent = 0;
    QByteArray partial;
    QString doneLine;
    const auto drainSim = [&] {
        partial += sim.Proc.readAllStandardOutput();
        qsizetype from = 0;
        qsizetype nl;
        while ((nl = partial.indexOf('\n', from)) >= 0) {
            const QByteArray line = partial.mid(from, nl - from);
            if (line.startsWith("tx live "))
                ++sent;
            else if (line.startsWith("done live "))
                doneLine = QString::fromLatin1(line);
            from = nl + 1;
        }
        partial.remove(0, from);
    };

    std::printf("bench_collector soak: %s, LiveInterval=%d, sampled every %d s\n",
                paced > 0 ? qPrintable(QStringLiteral("%1 messages back to back").arg(paced))
                          : qPrintable(QStringLiteral("a live message every %1 ms for %2 min").arg(interval).arg(minutes)),
                liveInterval, sampleS);
    bench::Rule();
    std::printf("%8s %10s %9s %8s %9s %9s %9s %9s %9s\n", "s", "messages", "published", "CPU %", "VmRSS kB",
                "VmHWM kB", "anon kB", "file kB", "shmem kB");
    QElapsedTimer wall;
    wall.start();
    qint64 lastCpu = CpuMs(pid);
    qint64 lastWall = 0;
    std::vector<double> xs, rss, cpu;
    const qint64 endMs = qint64(minutes) * 60000;
    for (;;) {
        QTest::qWait(std::min(sampleS * 1000, 1000));
        drainSim();
        const qint64 now = wall.elapsed();
        const bool over = paced > 0 ? !doneLine.isEmpty() : now >= endMs;
        if (now - lastWall < qint64(sampleS) * 1000 && !over)
            continue;
        const qint64 c = CpuMs(pid);
        if (c < 0) {
            std::printf("the collector ended\n");
            return 1;
        }
        const double percent = 100.0 * double(c - lastCpu) / double(std::max<qint64>(1, now - lastWall));
        const QString status = QStringLiteral("/proc/%1/status").arg(pid);
        const long r = bench::StatusField(status, "VmRSS");
        const long hwm = bench::StatusField(status, "VmHWM");
        // What grows, if anything: the heap (anon), mapped files (the
        // program, the libraries), shared memory (SQLite's -shm index).
        const long anon = bench::StatusField(status, "RssAnon");
        const long file = bench::StatusField(status, "RssFile");
        const long shmem = bench::StatusField(status, "RssShmem");
        // Back to back the simulator says nothing per message: what the
        // archive holds shows how far the run is.
        const qint64 messages = paced > 0 ? StoredSamples(archive) : sent;
        std::printf("%8lld %10lld %9lld %8.2f %9ld %9ld %9ld %9ld %9ld\n", static_cast<long long>(now / 1000),
                    static_cast<long long>(messages), static_cast<long long>(published), percent, r, hwm, anon, file,
                    shmem);
        std::fflush(stdout);
        xs.push_back(paced > 0 ? double(messages) / 1e6 : double(now) / 3600000.0);
        rss.push_back(double(r));
        cpu.push_back(percent);
        lastCpu = c;
        lastWall = now;
        if (over)
            break;
    }
    bench::Rule();
    const qint64 totalCpu = CpuMs(pid);
    const qint64 totalWall = wall.elapsed();
    collector.Stop();
    drainSim();
    if (paced > 0)
        sent = bench::ParseDone(doneLine).Sent;
    // The second half: does memory still grow?
    const size_t half = xs.size() / 2;
    const std::vector<double> x2(xs.begin() + static_cast<long>(half), xs.end());
    const std::vector<double> r2(rss.begin() + static_cast<long>(half), rss.end());
    const qint64 stored = StoredSamples(archive);
    std::printf("messages sent %lld, samples in the archive %lld, live values published %lld\n",
                static_cast<long long>(sent), static_cast<long long>(stored), static_cast<long long>(published));
    std::printf("CPU over the run: %.3f %% of a core (%lld ms in %lld s)\n", 100.0 * double(totalCpu) / double(totalWall),
                static_cast<long long>(totalCpu), static_cast<long long>(totalWall / 1000));
    std::printf("VmRSS: first sample %.0f kB, last %.0f kB, most %.0f kB; second half's slope %.1f kB %s\n",
                rss.empty() ? 0.0 : rss.front(), rss.empty() ? 0.0 : rss.back(),
                rss.empty() ? 0.0 : *std::max_element(rss.begin(), rss.end()), Slope(x2, r2),
                paced > 0 ? "per million messages" : "per hour");
    const QFileInfo archiveFile(archive);
    std::printf("archive file %.1f MB\n", double(archiveFile.size()) / 1e6);
    bench::Verdict(stored == sent, "every message sent is a sample in the archive");
    return 0;
}

// ---------------------------------------------------------------- latency

int Latency(const QStringList& args)
{
    const int count = bench::IntOption(args, "--count", 120, 5);
    TMosquittoBroker broker;
    if (!broker.Start()) {
        std::fprintf(stderr, "%s\n", qPrintable(broker.Error()));
        return 1;
    }
    TLoggerSimProcess sim({QStringLiteral("--interval"), QStringLiteral("1000")}, true);
    if (!sim.WaitReady())
        return 1;
    QTemporaryDir dir;
    TCollectorChild collector(dir, Settings(sim.Link, dir.filePath(QStringLiteral("archive.sqlite")), broker.Port(), 1));
    TMqttClient subscriber(SubscriberSettings(broker.Port()));
    struct TArrival {
        QJsonObject Values;
        qint64 AtMs;
    };
    std::vector<TArrival> arrivals;
    QObject::connect(&subscriber, &TMqttClient::MessageReceived,
                     [&](const QString&, const QByteArray& payload, bool retained) {
                         if (!retained)
                             arrivals.push_back({QJsonDocument::fromJson(payload).object(),
                                                 QDateTime::currentMSecsSinceEpoch()});
                     });
    subscriber.Subscribe(Topic("live"), 0);
    subscriber.Start();
    WaitFor([&] { return subscriber.Connected(); }, 10000);
    collector.Start();
    // The read-out at start first; then count messages.
    WaitFor([&] { return collector.Log().contains(QLatin1String("A read-out came")); }, 30000);
    const size_t skip = arrivals.size() + 1;
    WaitFor([&] { return arrivals.size() >= skip + static_cast<size_t>(count); }, (count + 30) * 1000);
    collector.Stop();

    // The simulator's lines: the time of each message's last byte.
    struct TSent {
        qint64 AtMs;
        int P, Us, Un, T;
    };
    std::vector<TSent> sent;
    const QDate today = QDate::currentDate();
    for (const QString& line : sim.LinesStarting(QStringLiteral("live "))) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^live (\\S+) .* P=(-?\\d+) Us=(-?\\d+) Un=(-?\\d+) T=(-?\\d+)$"))
                .match(line);
        if (m.hasMatch())
            sent.push_back({QDateTime(today, QTime::fromString(m.captured(1), QStringLiteral("HH:mm:ss.zzz")))
                                .toMSecsSinceEpoch(),
                            m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(), m.captured(5).toInt()});
    }
    std::vector<double> latencies;
    int unmatched = 0;
    for (size_t i = skip; i < arrivals.size(); ++i) {
        const TArrival& a = arrivals[i];
        const qint64 stamped =
            QDateTime::fromString(a.Values.value(QLatin1String("time")).toString(), Qt::ISODate).toMSecsSinceEpoch();
        const TSent* match = nullptr;
        for (const TSent& s : sent)
            if (s.AtMs <= a.AtMs && s.AtMs > stamped - 1000 && s.AtMs < stamped + 1000
                && s.P == a.Values.value(QLatin1String("power_w")).toInt()
                && s.Us == a.Values.value(QLatin1String("solar_v")).toInt()
                && s.Un == a.Values.value(QLatin1String("grid_v")).toInt()
                && s.T == a.Values.value(QLatin1String("temperature_c")).toInt())
                match = &s;
        if (match)
            latencies.push_back(double(a.AtMs - match->AtMs));
        else
            ++unmatched;
    }
    std::printf("bench_collector latency: last byte written to the pty -> delivered to a subscriber (ms)\n");
    bench::Rule();
    std::printf("messages %zu (not matched %d), median %.1f, p90 %.1f, p99 %.1f, max %.1f, min %.1f\n",
                latencies.size(), unmatched, bench::Median(latencies), bench::Percentile(latencies, 90),
                bench::Percentile(latencies, 99), bench::Percentile(latencies, 100), bench::Percentile(latencies, 0));
    bench::Verdict(!latencies.empty() && bench::Percentile(latencies, 99) < 100, "p99 below 100 ms");
    return 0;
}

// ---------------------------------------------------------------- drain

// readouts daily read-outs of 126 days, the last yesterday evening; each
// brings one day the one before did not have.
void FillArchive(const QString& path, int readouts)
{
    TArchive archive(SqliteArchiveConfig(path, kPlant), aaWrite);
    const QDate today = QDate::currentDate();
    for (int i = 0; i < readouts; ++i) {
        const QDate last = today.addDays(i - readouts);
        const QDate first = last.addDays(-125);
        std::vector<std::uint16_t> values;
        for (int d = 0; d < 126; ++d)
            values.push_back(static_cast<std::uint16_t>(500 + (first.addDays(d).toJulianDay() * 7919) % 9000));
        archive.StoreReadout(LoggerReadout(BuildEnergyDump(first.month(), first.day(), values),
                                           QDateTime(last, QTime(21, 30)), QStringLiteral("COM2")));
    }
}

int Drain(const QStringList& args)
{
    const int readouts = bench::IntOption(args, "--readouts", 30, 1);
    const int runs = bench::IntOption(args, "--runs", 3, 1);
    const int downS = bench::IntOption(args, "--down-s", 0, 0);
    std::printf("bench_collector drain: %d read-outs of 126 days waiting for a broker that comes back "
                "%d s after it was found away\n",
                readouts, downS);
    bench::Rule();
    std::printf("%4s %9s %14s %12s %12s %10s\n", "run", "messages", "reconnect ms", "drain ms", "msg/s", "duplicates");
    for (int run = 1; run <= runs; ++run) {
        QTemporaryDir dir;
        const QString archive = dir.filePath(QStringLiteral("archive.sqlite"));
        FillArchive(archive, readouts);
        const qint64 expected = readouts + 126 + (readouts - 1); // read-outs, then the day events
        TMosquittoBroker broker;
        if (!broker.Start())
            return 1;
        broker.Stop(); // its port stays its own; nobody listens now
        TCollectorChild collector(dir, Settings(dir.filePath(QStringLiteral("no-port")), archive, broker.Port(), 5));
        collector.Start();
        WaitFor([&] { return collector.Log().contains(QLatin1String("not reachable")); }, 20000);
        QElapsedTimer down;
        down.start();
        WaitFor([&] { return down.elapsed() >= qint64(downS) * 1000; }, downS * 1000 + 1000);
        QElapsedTimer since;
        broker.Start();
        since.start();
        TMqttClient subscriber(SubscriberSettings(broker.Port()));
        qint64 got = 0;
        qint64 firstMs = -1;
        qint64 lastMs = -1;
        QSet<QString> seen;
        qint64 duplicates = 0;
        QObject::connect(&subscriber, &TMqttClient::MessageReceived,
                         [&](const QString& topic, const QByteArray& payload, bool retained) {
                             if (retained || !(topic.endsWith(QLatin1String("/readout"))
                                               || topic.endsWith(QLatin1String("/day"))))
                                 return;
                             const QString key = topic + QString::fromUtf8(payload);
                             if (seen.contains(key)) {
                                 ++duplicates;
                                 return;
                             }
                             seen.insert(key);
                             if (firstMs < 0)
                                 firstMs = since.elapsed();
                             lastMs = since.elapsed();
                             ++got;
                         });
        subscriber.Subscribe(QStringLiteral("ombrix/%1/+").arg(kDevice), 1);
        subscriber.Start();
        WaitFor([&] { return got >= expected; }, 120000);
        collector.Stop();
        const double drainMs = double(lastMs - firstMs);
        std::printf("%4d %5lld/%-3lld %14lld %12.0f %12.0f %10lld\n", run, static_cast<long long>(got),
                    static_cast<long long>(expected), static_cast<long long>(firstMs), drainMs,
                    drainMs > 0 ? double(got) * 1000.0 / drainMs : 0.0, static_cast<long long>(duplicates));
        std::fflush(stdout);
        if (got < expected)
            std::printf("the subscriber did not get everything:\n%s\n", qPrintable(collector.Log().right(2000)));
    }
    return 0;
}

int Run(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode == QLatin1String("soak"))
        return Soak(args);
    if (mode == QLatin1String("latency"))
        return Latency(args);
    if (mode == QLatin1String("drain"))
        return Drain(args);
    std::fprintf(stderr, "usage: bench_collector soak|latency|drain [options] (see the source's head)\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    return FinishProcess(Run(argc, argv));
}
