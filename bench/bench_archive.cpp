// bench_archive: the archive on SQLite and on PostgreSQL, side by side.
//
// For each driver: build an archive of Years years of daily read-outs (one a
// day, 126 days each) and LiveDays days of live samples at one a second,
// folded after 31 days (tools/archive-gen), and report its size; then open
// it as a history window would and time its queries (year view, a month of
// daily values, a day's samples raw and folded, totals, the read-outs of a
// day); time storing a 126-day read-out; and time handing live samples to
// TArchiveWriter on the calling (window's) thread.
//
// PostgreSQL runs in a throwaway cluster of this program (as the archive
// tests do), fsync off; SQLite in a temporary folder, as the tool runs it.
//
// Options: --driver sqlite|postgresql|both (both), --years N (10),
// --live-days N (365), --runs N (200, timed repetitions), --keep PATH (keep
// the SQLite file there).
#include "BenchArchive.h"

#include "archive/ArchiveWriter.h"
#include "testing/ArchiveTestCases.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

using namespace bench;

namespace {

struct TFigures {
    QString Driver;
    double BuildReadoutsS = 0, BuildSamplesS = 0;
    qint64 Readouts = 0, Samples = 0, RawRows = 0, MinuteRows = 0;
    double SizeMB = 0;
    double OpenMs = 0, OpenYearViewMs = 0;
    std::vector<double> YearView, Month, DayRaw, DayFolded, Covering, StoreReadout, Hand, HandDateTime;
    double WriterDrainMs = 0;
};

template <typename F>
std::vector<double> Time(int runs, F&& f)
{
    std::vector<double> ms;
    QElapsedTimer t;
    for (int i = 0; i < runs; ++i) {
        t.start();
        f(i);
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    return ms;
}

void Row(const char* what, const std::vector<double>& ms, const char* unit = "ms", double scale = 1)
{
    std::printf("  %-40s median %9.3f  p99 %9.3f  mean %9.3f %s\n", what, Median(ms) * scale, Percentile(ms, 99) * scale,
                Mean(ms) * scale, unit);
}

TFigures Measure(const TArchiveConfig& config, const QStringList& args, const std::function<double()>& sizeMB)
{
    TFigures f;
    f.Driver = config.Driver == adSqlite ? QStringLiteral("SQLite") : QStringLiteral("PostgreSQL");
    const int runs = IntOption(args, "--runs", 200, 10);
    const TArchiveGenOptions gen = GeneratorOptions(args);
    std::printf("%s: building %d years of read-outs and %d days of live samples\n", qPrintable(f.Driver), gen.Years,
                gen.LiveDays);
    std::fflush(stdout);
    {
        TArchive archive(config);
        const TArchiveGenResult r = GenerateArchive(archive, gen);
        f.BuildReadoutsS = r.ReadoutSeconds;
        f.BuildSamplesS = r.SampleSeconds;
        f.Readouts = r.Readouts;
        f.Samples = r.Samples;
        f.RawRows = archive.RawSampleCount();
        f.MinuteRows = archive.MinuteSampleCount();
    }
    f.SizeMB = sizeMB();

    // A history window opens: a connection, then the year view (the daily
    // values of the last year, which the window adds up by month).
    const QDate last = gen.LastDay;
    QElapsedTimer t;
    t.start();
    {
        TArchive window(config);
        f.OpenMs = t.nsecsElapsed() / 1e6;
        window.DailyValues(QDate(last.year(), 1, 1), QDate(last.year(), 12, 31));
        f.OpenYearViewMs = t.nsecsElapsed() / 1e6;

        f.YearView = Time(runs, [&](int i) {
            const int year = last.year() - i % std::max(1, gen.Years);
            window.DailyValues(QDate(year, 1, 1), QDate(year, 12, 31));
        });
        f.Month = Time(runs, [&](int i) {
            const QDate m = QDate(last.year(), last.month(), 1).addMonths(-(i % 120));
            window.DailyValues(m, m.addMonths(1).addDays(-1));
        });
        f.DayRaw = Time(runs, [&](int i) { window.DaySamples(last.addDays(-(i % 25))); });
        f.DayFolded = Time(runs, [&](int i) { window.DaySamples(last.addDays(-40 - i % 300)); });
        f.Covering = Time(runs, [&](int i) { window.ReadoutsCovering(last.addDays(-(i * 17) % 3000)); });
        const TDaySamples raw = window.DaySamples(last.addDays(-1));
        const TDaySamples folded = window.DaySamples(last.addDays(-100));
        std::printf("  a raw day: %zu samples; a folded day: %zu minute rows\n", raw.Raw.size(), folded.Minutes.size());

        // New read-outs after the last one, each of 126 days.
        f.StoreReadout = Time(runs, [&](int i) {
            const QDateTime at = QDateTime(last.addDays(1 + i / 24), QTime(i % 24, 30));
            window.StoreReadout(LoggerReadout(GeneratedDump(at.date()), at, QStringLiteral("COM2")));
        });
    }

    // The window hands over live samples; the writer's thread writes them.
    {
        TArchiveWriter writer(config);
        const qint64 t0 = QDateTime(last.addDays(10), QTime(0, 0)).toMSecsSinceEpoch();
        const int hand = 100000;
        f.Hand = Time(hand, [&](int i) { writer.AddSample(t0 + i * 1000LL, GeneratedLiveValues(last, i * 1000, t0)); });
        const QDateTime at0 = QDateTime::fromMSecsSinceEpoch(t0 + hand * 1000LL);
        f.HandDateTime = Time(hand / 10, [&](int i) { writer.AddSample(at0.addSecs(i), {100, 200, 230, 20}); });
        t.restart();
        while (writer.Unwritten() > 0 && t.elapsed() < 120000) {
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
        f.WriterDrainMs = t.nsecsElapsed() / 1e6;
        writer.Shutdown(30000);
    }
    return f;
}

void Report(const TFigures& f)
{
    std::printf("\n== %s\n", qPrintable(f.Driver));
    std::printf("  build: %lld read-outs in %.1f s, %lld samples stored and folded in %.1f s\n",
                static_cast<long long>(f.Readouts), f.BuildReadoutsS, static_cast<long long>(f.Samples), f.BuildSamplesS);
    std::printf("  rows: %lld raw samples, %lld minute rows; size %.1f MB\n", static_cast<long long>(f.RawRows),
                static_cast<long long>(f.MinuteRows), f.SizeMB);
    std::printf("  open: connection %.2f ms, connection + year view %.2f ms\n", f.OpenMs, f.OpenYearViewMs);
    Row("year view (a year of daily values)", f.YearView);
    Row("a month of daily values", f.Month);
    Row("a day's samples, raw (86,400)", f.DayRaw);
    Row("a day's samples, folded (1,440 minutes)", f.DayFolded);
    Row("read-outs that covered a day", f.Covering);
    Row("store a 126-day read-out", f.StoreReadout);
    Row("hand a sample to the writer (ms since 1970)", f.Hand, "us", 1000);
    Row("hand a sample to the writer (QDateTime)", f.HandDateTime, "us", 1000);
    std::printf("  writer: the last of %zu samples written %.0f ms after the hand-over\n",
                f.Hand.size() + f.HandDateTime.size(), f.WriterDrainMs);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString driver = TextOption(args, "--driver", QStringLiteral("both"));
    std::vector<TFigures> all;

    if (driver == QLatin1String("sqlite") || driver == QLatin1String("both")) {
        QTemporaryDir dir;
        const QString keep = TextOption(args, "--keep", QString());
        const QString path = keep.isEmpty() ? dir.filePath(QStringLiteral("ombrix-evaluation.sqlite")) : keep;
        QFile::remove(path);
        const TArchiveConfig config = SqliteArchiveConfig(path, QStringLiteral("bench"));
        all.push_back(Measure(config, args, [&] {
            // All connections are closed: the write-ahead log is checkpointed
            // into the file and removed.
            return (QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size()) / 1e6;
        }));
    }
    if (driver == QLatin1String("postgresql") || driver == QLatin1String("both")) {
        TPostgresCluster cluster;
        TArchiveConfig config;
        if (!StartBenchDatabase(cluster, config))
            return 1;
        all.push_back(Measure(config, args, [&] {
            TRawConnection raw(config);
            raw.Exec(QStringLiteral("VACUUM ANALYZE"));
            return raw.Number(QStringLiteral("SELECT pg_database_size('bench')")) / 1e6;
        }));
        cluster.Stop();
    }

    for (const TFigures& f : all)
        Report(f);
    std::printf("\n");
    for (const TFigures& f : all) {
        const auto goal = [&](bool met, const char* text) { DriverVerdict(f.Driver, met, text); };
        goal(Median(f.StoreReadout) < 5, "126-day read-out stored in under 5 ms (median)");
        goal(Mean(f.Hand) * 1000 < 20, "live sample handed over in under 20 us (mean)");
        goal(f.OpenYearViewMs < 200, "open + year view under 200 ms");
        goal(Percentile(f.Month, 99) < 16, "a month of daily values under 16 ms (p99)");
        if (f.Driver == QLatin1String("SQLite"))
            goal(f.SizeMB < 100, "10 years + 1 year of samples under 100 MB");
    }
    return 0;
}
