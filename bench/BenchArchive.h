// Pieces the archive benchmarks share: the generator's options from the
// command line, with a line of progress twice a year of data, and a
// throwaway PostgreSQL server with a database for the benchmark.
#pragma once

#include "tools/archive-gen/ArchiveGenerator.h"
#include "BenchCommon.h"
#include "testing/PostgresCluster.h"

#include <cstdio>

namespace bench {

// Ten years of read-outs up to 15 December 2026 and a year of live samples,
// or as the options --years and --live-days say.
inline TArchiveGenOptions GeneratorOptions(const QStringList& args)
{
    TArchiveGenOptions gen;
    gen.LastDay = QDate(2026, 12, 15);
    // The same data whenever the benchmark runs: generated as if at the end
    // of the last day.
    gen.Now = QDateTime(gen.LastDay.addDays(1), QTime(0, 0)).addSecs(-1);
    gen.Years = IntOption(args, "--years", 10, 0);
    gen.LiveDays = IntOption(args, "--live-days", 365, 0);
    gen.Progress = [](const QString& line) {
        if (line.contains(QLatin1String("-01-01")) || line.contains(QLatin1String("-07-01")))
            std::printf("  ... %s\n", qPrintable(line)), std::fflush(stdout);
    };
    return gen;
}

// Starts the server and makes the database "bench"; false, with the reason
// printed, when that fails.
inline bool StartBenchDatabase(TPostgresCluster& cluster, TArchiveConfig& config)
{
    if (!cluster.Start() || !cluster.Admin(QStringLiteral("CREATE DATABASE bench"))) {
        std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(cluster.Error()));
        return false;
    }
    config = cluster.Config(QStringLiteral("bench"), QStringLiteral("bench"));
    return true;
}

// A goal's line for one database: "SQLite: <text>  MET".
inline void DriverVerdict(const QString& driver, bool met, const char* text)
{
    Verdict(met, (driver.toUtf8() + ": " + text).constData());
}

} // namespace bench
