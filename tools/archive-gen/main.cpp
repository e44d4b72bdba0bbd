// ombrix-archive-gen: fills an archive with ten years of daily read-outs and
// a year of live samples (see ArchiveGenerator.h), to try a history window
// or measure queries on realistic data.
//
//   ombrix-archive-gen --database /tmp/archive.sqlite
//   ombrix-archive-gen --database postgresql://ombrix@%2Ftmp%2Fpg/archive --years 2 --live-days 31
//   ombrix-archive-gen --database /tmp/archive.sqlite --gap 2026-06-10:2026-06-15
#include "ArchiveGenerator.h"

#include "archive/ArchiveConfig.h"
#include "tools/ArchiveOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

// Turns the command line into a TArchiveGenOptions, has GenerateArchive fill the archive and
// prints the totals. The exit status is 0 when done, 2 for a missing --database or a malformed
// --gap or --last-day, and 1 for an EArchiveError.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Fills an Ombrix_Evaluation archive with generated history."));
    parser.addHelpOption();
    const TArchiveOptions archiveOptions;
    const QCommandLineOption years(QStringLiteral("years"), QStringLiteral("Years of daily read-outs (10)."),
                                   QStringLiteral("n"), QStringLiteral("10"));
    const QCommandLineOption liveDays(QStringLiteral("live-days"), QStringLiteral("Days of live samples (365)."),
                                      QStringLiteral("n"), QStringLiteral("365"));
    const QCommandLineOption interval(QStringLiteral("interval"), QStringLiteral("Milliseconds between samples (1000)."),
                                      QStringLiteral("ms"), QStringLiteral("1000"));
    const QCommandLineOption fold(QStringLiteral("fold-after"), QStringLiteral("Fold samples older than n days (31)."),
                                  QStringLiteral("n"), QStringLiteral("31"));
    const QCommandLineOption last(QStringLiteral("last-day"), QStringLiteral("Last day, yyyy-mm-dd (today)."),
                                  QStringLiteral("date"));
    const QCommandLineOption gap(QStringLiteral("gap"),
                                 QStringLiteral("Days without a value, yyyy-mm-dd:yyyy-mm-dd (both included; may be "
                                                "given more than once)."),
                                 QStringLiteral("from:to"));
    parser.addOptions({archiveOptions.Database, archiveOptions.Plant, years, liveDays, interval, fold, last, gap});
    // Ends the program itself on --help or an unknown option, so the code below sees only a
    // command line that could be parsed.
    parser.process(app);
    TArchiveConfig config;
    // 0 means that config is filled, and the program goes on; any other value is already the exit
    // status, its reason printed by Read.
    if (const int status = archiveOptions.Read(parser, config))
        return status;
    try {
        TArchive archive(config);
        TArchiveGenOptions options;
        // Text that is not a number gives 0 here and for the live days; the generator's loop then
        // starts a day after the last one and stores nothing.
        options.Years = parser.value(years).toInt();
        options.LiveDays = parser.value(liveDays).toInt();
        // The generator steps through the day by this interval, so at 0 its loop would never end.
        options.SampleIntervalMs = std::max(1, parser.value(interval).toInt());
        // With 1, the folding limit lies a day before the end of the day just stored, which so
        // keeps its single samples.
        options.FoldAfterDays = std::max(1, parser.value(fold).toInt());
        if (parser.isSet(last))
            options.LastDay = QDate::fromString(parser.value(last), Qt::ISODate);
        // 2026-06-10:2026-06-15 leaves out six read-outs, and later ones begin at 06-16. Without a
        // colon the second part is empty, hence no valid date, and is refused; the same day twice
        // is a gap of one day.
        for (const QString& text : parser.values(gap)) {
            const QDate from = QDate::fromString(text.section(QLatin1Char(':'), 0, 0), Qt::ISODate);
            const QDate to = QDate::fromString(text.section(QLatin1Char(':'), 1, 1), Qt::ISODate);
            if (!from.isValid() || !to.isValid() || to < from) {
                std::fprintf(stderr, "--gap: yyyy-mm-dd:yyyy-mm-dd, the first day not after the last, not '%s'\n",
                             qPrintable(text));
                return 2;
            }
            options.Gaps.emplace_back(from, to);
        }
        if (!options.LastDay.isValid()) {
            std::fprintf(stderr, "--last-day: yyyy-mm-dd\n");
            return 2;
        }
        // Flushed line by line, so that progress shows during a long run even when stdout is a
        // pipe or a file.
        options.Progress = [](const QString& line) { std::printf("%s\n", qPrintable(line)); std::fflush(stdout); };
        const TArchiveGenResult r = GenerateArchive(archive, options);
        // The samples are counted as they were stored, before folding turns older ones into minute
        // rows.
        std::printf("%s: %lld read-outs in %.1f s, %lld samples in %.1f s\n", qPrintable(archive.DisplayName()),
                    static_cast<long long>(r.Readouts), r.ReadoutSeconds, static_cast<long long>(r.Samples),
                    r.SampleSeconds);
    } catch (const EArchiveError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message));
        return 1;
    }
    return 0;
}
