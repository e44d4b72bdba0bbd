#pragma once

#include "archive/ArchiveConfig.h"
#include "archive/Readout.h"
#include "link/LiveValues.h"

#include <QDate>
#include <QDateTime>
#include <QMap>
#include <QString>

#include <memory>
#include <vector>

// The archive: every read-out, the daily values they give, and the live
// samples, in a Qt SQL database (SQLite or PostgreSQL, same tables and same
// statements for both). TArchive is the synchronous store: one database
// connection, used on the thread that created the object. Every method
// either does all its work or, raising EArchiveError, none of it.
//
// How the window uses it:
// - Writing: not directly. The window owns a TArchiveWriter
//   (archive/ArchiveWriter.h), which writes on a thread of its own with a
//   TArchive of that thread.
// - Reading (a history window): a TArchive of its own, opened with the
//   same TArchiveConfig on a thread of its own (THistoryReader). It reads
//   daily values (months, years and totals are added up from them) and a
//   day's samples; on ten years of data a month of daily values takes well
//   under a millisecond, a folded day's samples a few, a raw day's 86,400
//   samples about 100 ms (bench/bench_archive.cpp). The window pins the day
//   it shows through TArchiveWriter::PinSamples so that those samples are
//   not folded.
//
// Tables (days are yyyymmdd integers, times milliseconds since 1970 UTC):
// - archive_version: the schema version, one row.
// - plant: the plants that share the database, by name (TArchiveConfig::Plant).
// - readout: one row per read-out: kind "logger" or "file", time read,
//   source (port or file path), the raw bytes, start day (NULL when the start
//   date does not exist), last day, day count as decoded, content hash. A
//   read-out's own value of each day stays in its raw bytes.
// - day_value: one row per plant and day: Wh, the read-out that gave it and
//   its time. The newest read-out (by time read) wins; older values stay
//   reachable through their read-out rows (ReadoutsCovering).
// - sample: live samples (time, P, Us, Un, T), until folded.
// - sample_minute: one row per minute of folded samples: count, and sum,
//   minimum and maximum of each value.

// A live-values sample at a time (milliseconds since 1970 UTC).
struct TSample {
    qint64 MSecs = 0;
    TLiveValues Values;
};

struct TStats {
    double Mean = 0;
    int Min = 0;
    int Max = 0;
};

// A minute of folded samples, starting at MSecs.
struct TMinuteSample {
    qint64 MSecs = 0;
    int Count = 0;
    TStats Leistung, SolarU, NetzU, Temperatur;
};

// The samples of one day: raw ones, and minute rows where they were folded.
struct TDaySamples {
    std::vector<TSample> Raw;
    std::vector<TMinuteSample> Minutes;
};

struct TDayValue {
    QDate Day;
    qint64 Wh = 0;
    qint64 ReadoutId = 0;
};

// A read-out that covered a day, with the value it gave for that day.
struct TReadoutCover {
    qint64 Id = 0;
    TReadoutKind Kind = rkLogger;
    QDateTime ReadAt;
    QString Source;
    QDate Start;
    int DayCount = 0;
    qint64 Wh = 0;
    bool Current = false; // the day's value in day_value is this read-out's
};

// Samples in [From, To) are not folded (milliseconds since 1970 UTC).
struct TTimeRange {
    qint64 From = 0;
    qint64 To = 0;
};

// A local calendar day as a time range (23 or 25 hours on a day the clocks
// change): what a day's samples are read from, drawn over and pinned by.
TTimeRange LocalDay(const QDate& day);

// How an archive is opened: to write (created on first use, its tables
// brought up to date, the plant added) or only to read (nothing is created
// or changed: a database, a table or a plant that is not there is an
// EArchiveError of the kind afAbsent).
enum TArchiveAccess { aaWrite, aaRead };

class TArchive {
public:
    static constexpr int kSchemaVersion = 2;

    // Opens the database. To write, it is created on first use (SQLite: the
    // file, in WAL mode) and its schema brought to kSchemaVersion; an
    // SQLite file without any write permission bit counts as marked
    // read-only, as the settings file does, also for root: it is opened for
    // reading, and every write raises EArchiveError. To read, tables of any
    // earlier version are read as they are. Raises EArchiveError when the
    // database cannot be opened or its schema is newer than this program's.
    explicit TArchive(const TArchiveConfig& config, TArchiveAccess access = aaWrite);
    ~TArchive();
    TArchive(const TArchive&) = delete;
    TArchive& operator=(const TArchive&) = delete;

    QString DisplayName() const;
    int SchemaVersion() const;

    // --- writing ------------------------------------------------------
    // Stores a read-out and its days in one transaction; false (and no
    // change) when the same read-out is stored already.
    bool StoreReadout(const TReadout& readout);

    // Reads and stores an energy log file (ReadLogFileForImport,
    // FileReadout); false when it is stored already.
    bool ImportFile(const QString& path, const QDate& today);

    // Stores samples in one transaction, with prepared statements of many
    // rows. A sample whose time is stored already for this plant is skipped,
    // so that a batch written again after a failed commit changes nothing.
    void StoreSamples(const TSample* samples, size_t count);
    void StoreSamples(const std::vector<TSample>& samples) { StoreSamples(samples.data(), samples.size()); }

    // Folds the raw samples older than `before` into minute rows (merging
    // into minute rows that exist), except those in the minutes of pinned;
    // one transaction. Returns the number of raw samples folded.
    qint64 FoldSamples(qint64 before, const TTimeRange& pinned = {});

    // --- queries ------------------------------------------------------
    // The daily values of from..to (both included), by day; a day without
    // a value has no entry.
    std::vector<TDayValue> DailyValues(const QDate& from, const QDate& to);
    // The samples of a calendar day in the PC's local time.
    TDaySamples DaySamples(const QDate& day);
    // The samples of [from, to) (milliseconds since 1970 UTC).
    TDaySamples Samples(qint64 from, qint64 to);
    // The read-outs that hold a value for day, newest first.
    std::vector<TReadoutCover> ReadoutsCovering(const QDate& day);
    // The number of raw samples and minute rows of this plant.
    qint64 RawSampleCount();
    qint64 MinuteSampleCount();

private:
    struct TPrivate;
    std::unique_ptr<TPrivate> d;
};

// yyyymmdd of a date, as the tables keep days.
int DayKey(const QDate& date);
QDate DateFromDayKey(qint64 key);
