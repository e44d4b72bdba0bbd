// bench_archive_outage: what a long outage of the archive costs the tool.
//
// A TArchiveWriter on an SQLite file marked read-only (the archive cannot be
// written from the start) is handed N live samples, in bursts of 100 with
// the event loop running between them, as a window hands them over (far
// faster than a logger sends them: 100,000 samples at one a second are 28
// hours). Reported: VmRSS before, after a quarter, half and all of them,
// its highest; the journal's size and files; the time to hand a sample over; then,
// with the file writable again, how long the backlog takes to reach the
// archive and VmRSS meanwhile.
//
// Options: --samples N (100000), --memory-only (no journal: every waiting
// sample in memory, as the writer kept them before it had a journal).
#include "BenchCommon.h"

#include "archive/Archive.h"
#include "archive/ArchiveWriter.h"
#include "archive/Journal.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>

using namespace bench;

namespace {

qint64 JournalBytes(const TArchiveConfig& config)
{
    qint64 bytes = 0;
    for (const QString& f : JournalFiles(config.JournalStem))
        bytes += QFileInfo(f).size();
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const int total = IntOption(args, "--samples", 100000, 1000);
    const bool memoryOnly = args.contains(QStringLiteral("--memory-only"));

    QTemporaryDir dir;
    TArchiveConfig config = SqliteArchiveConfig(dir.filePath(QStringLiteral("outage.sqlite")), QStringLiteral("bench"));
    if (memoryOnly)
        config.JournalStem.clear();
    { TArchive create(config); }
    QFile::setPermissions(config.SqliteFile, QFile::ReadOwner | QFile::ReadGroup);

    // The times are kept in memory touched before VmRSS is first read, so
    // that they do not count.
    std::vector<double> handUs(static_cast<size_t>(total), 0.0);
    const long rssBefore = RssKb();
    const QDateTime start(QDate(2026, 6, 10), QTime(6, 0));
    TArchiveWriter writer(config, TArchiveWriter::TTiming(), [start] { return start; });
    long rssPeak = RssKb();
    long rssQuarter = 0, rssHalf = 0;
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer one;
    for (int i = 0; i < total; ++i) {
        one.start();
        writer.AddSample(start.toMSecsSinceEpoch() + i * 1000LL, {i % 3000, 300, 230, 20});
        handUs[static_cast<size_t>(i)] = one.nsecsElapsed() / 1000.0;
        if (i % 100 == 99) {
            QTest::qWait(1);
            rssPeak = std::max(rssPeak, RssKb());
        }
        if (i + 1 == total / 4)
            rssQuarter = RssKb();
        if (i + 1 == total / 2)
            rssHalf = RssKb();
    }
    // Everything handed over reaches the journal.
    QTest::qWait(1000);
    rssPeak = std::max(rssPeak, RssKb());
    const long rssHanded = RssKb();
    const qint64 journal = JournalBytes(config);
    const qsizetype journalFiles = JournalFiles(config.JournalStem).size();
    const double handSeconds = clock.elapsed() / 1000.0;

    // The archive can be written again: the backlog goes in.
    QFile::setPermissions(config.SqliteFile, QFile::ReadOwner | QFile::WriteOwner);
    clock.start();
    long rssDrainPeak = RssKb();
    while (writer.Unwritten() > 0 && clock.elapsed() < 600000) {
        QTest::qWait(50);
        rssDrainPeak = std::max(rssDrainPeak, RssKb());
    }
    const double drainSeconds = clock.elapsed() / 1000.0;
    const bool allWritten = writer.Shutdown(30000);
    const qint64 stored = TArchive(config, aaRead).RawSampleCount();

    std::printf("bench_archive_outage: %d samples, %s\n", total,
                memoryOnly ? "no journal (memory only)" : "journal beside the archive");
    Rule();
    std::printf("  VmRSS before the writer            %8.1f MB\n", rssBefore / 1024.0);
    std::printf("  VmRSS highest while handing over   %8.1f MB  (+%.1f MB)\n", rssPeak / 1024.0,
                (rssPeak - rssBefore) / 1024.0);
    std::printf("  VmRSS after a quarter / half / all  %.1f / %.1f / %.1f MB\n", rssQuarter / 1024.0, rssHalf / 1024.0,
                rssHanded / 1024.0);
    std::printf("  VmRSS with all of them waiting     %8.1f MB  (+%.1f MB, %.0f bytes a sample)\n", rssHanded / 1024.0,
                (rssHanded - rssBefore) / 1024.0, (rssHanded - rssBefore) * 1024.0 / total);
    std::printf("  of them, in the second half        %8.1f MB  (%.0f bytes a sample)\n", (rssHanded - rssHalf) / 1024.0,
                (rssHanded - rssHalf) * 1024.0 / (total - total / 2));
    std::printf("  journal                            %8.1f MB  (%.0f bytes a sample, %lld files)\n",
                journal / 1048576.0, static_cast<double>(journal) / total, static_cast<long long>(journalFiles));
    std::printf("  hand a sample over, median / p99 / mean  %.2f / %.2f / %.2f us (%.1f s in all, with the pauses)\n",
                Median(handUs), Percentile(handUs, 99), Mean(handUs), handSeconds);
    std::printf("  archive writable again: all in after %.1f s, VmRSS at most %.1f MB (+%.1f MB)\n", drainSeconds,
                rssDrainPeak / 1024.0, (rssDrainPeak - rssBefore) / 1024.0);
    std::printf("  samples in the archive             %lld of %d\n", static_cast<long long>(stored), total);
    Rule();
    if (!memoryOnly)
        Verdict((rssHanded - rssHalf) < 2 * 1024,
                "an outage costs disk, not memory: VmRSS grows by less than 2 MB over its second half");
    Verdict(Mean(handUs) < 20, "a sample handed over in under 20 us on average");
    Verdict(allWritten && stored == total, "every sample in the archive once it can be written");
    return 0;
}
