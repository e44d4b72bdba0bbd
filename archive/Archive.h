#pragma once

#include "archive/ArchiveConfig.h"
#include "archive/Readout.h"
#include "base/FileIdentity.h"
#include "link/LiveValues.h"

#include <QDate>
#include <QDateTime>
#include <QMap>
#include <QString>

#include <QMutex>
#include <QWaitCondition>

#include <memory>
#include <optional>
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
//   date does not exist), last day, day count as decoded, content hash, and
//   for a logger read-out not trusted for its days the reason (doubt; it
//   then has no start day and gives no day values). A read-out's own value
//   of each day stays in its raw bytes. Its id grows with the order in
//   which the archive stored the read-outs.
// - day_value: one row per plant and day: Wh, the read-out that gave it and
//   its time. A logger read-out wins over the values of every logger
//   read-out stored before it (the order the archive received them in, not
//   the PC's clock, which may have been wrong); a file wins only where it
//   was modified after the value's read-out was read, so an old file never
//   overrides. Older values stay reachable through their read-out rows
//   (ReadoutsCovering).
// - sample: live samples (time, writer, sequence, P, Us, Un, T), until
//   folded. The key is plant, time, writer and sequence: samples keep the
//   time they came at, also when it repeats (a clock set back, two programs
//   writing the same plant).
// - sample_minute: one row per minute of folded samples: count, and sum,
//   minimum and maximum of each value.
// - writer: one row per run of a program that wrote samples: host, process,
//   start, and a beat counted up while it writes, by which another program
//   writing the same plant at the same time is noticed.
// - publish_mark: for each broker the collector publishes to, the newest
//   read-out whose every message the broker has acknowledged.
// Foreign keys tie every row to its plant and a day's value to its read-out;
// the kind is checked, the content hash is never missing.

// A live-values sample at a time (milliseconds since 1970 UTC).
struct TSample {
    qint64 MSecs = 0;
    TLiveValues Values;
    // Tells apart samples of one writer at the same time: 0 while its clock
    // runs forward, else a number of its own (after the clock was set back).
    qint64 Seq = 0;
};

// One run of a program that writes samples into the archive.
struct TWriterRun {
    QString Plant;
    QString RunKey;      // unique to the run: 16 hexadecimal digits
    QString Host;
    qint64 Process = 0;
    qint64 Started = 0;  // milliseconds since 1970 UTC, by the run's clock
};

// Ends a statement of a TArchive from another thread. A statement that does
// not return (a PostgreSQL server process that stopped, which neither its
// own statement_timeout nor TCP keep-alives notice) then fails at once, as
// a connection that broke. PostgreSQL only (its socket is shut down); on
// SQLite the busy time-out limits every wait for a lock.
class TArchiveInterrupter : public std::enable_shared_from_this<TArchiveInterrupter> {
public:
    // True when a statement's connection was there to end (not while a
    // connection is being made: connect_timeout limits that).
    bool Interrupt();

private:
    friend class TArchive;
    // The connection's socket is no longer the archive's to end (it is
    // about to be closed).
    void LetGo();
#ifdef Q_OS_WIN
    void KeepCancelling(qintptr socket);
    QWaitCondition letGo_;
    bool cancelling_ = false;
#endif
    QMutex mutex_;
    qintptr socket_ = -1;
    bool quiet_ = false; // while tables are brought up to date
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

// A day of a read-out, and what the newest read-out before it gave that day
// (none: the day was new).
struct TReadoutDayChange {
    QDate Day;
    qint64 Wh = 0;
    std::optional<qint64> Before;
};

// A read-out with days, as it is published.
struct TReadoutWithDays {
    qint64 Id = 0;
    TReadoutKind Kind = rkLogger;
    QDateTime ReadAt;
    QString Source;
    std::vector<TReadoutDayChange> Days;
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
    static constexpr int kSchemaVersion = 5;

    // Opens the database. To write, it is created on first use (SQLite: the
    // file, in WAL mode) and its schema brought to kSchemaVersion; an
    // SQLite file without any write permission bit counts as marked
    // read-only, as the settings file does, also for root: it is opened for
    // reading, and every write raises EArchiveError. To read, tables of any
    // earlier version are read as they are. Raises EArchiveError when the
    // database cannot be opened or its schema is newer than this program's.
    //
    // An SQLite file is opened to write only when it is new, empty or an
    // archive that passes SQLite's quick check; a damaged file, or one of
    // another program (tables, but no archive_version), is refused (kind
    // afUnusable) and left as it is. Its tables are set up and brought up
    // to date under a write lock taken at the start (BEGIN IMMEDIATE), so
    // that two programs opening a new file do it once. interrupter, when
    // given, can end the archive's statements from another thread.
    explicit TArchive(const TArchiveConfig& config, TArchiveAccess access = aaWrite,
                      std::shared_ptr<TArchiveInterrupter> interrupter = {});
    ~TArchive();
    TArchive(const TArchive&) = delete;
    TArchive& operator=(const TArchive&) = delete;

    QString DisplayName() const;
    int SchemaVersion() const;
    QString Plant() const;

    // --- writing ------------------------------------------------------
    // Stores a read-out and its days in one transaction; false (and no
    // change) when the same read-out is stored already.
    bool StoreReadout(const TReadout& readout);

    // Reads and stores an energy log file (ReadLogFileForImport,
    // FileReadout); false when it is stored already.
    bool ImportFile(const QString& path, const QDate& today);

    // Stores samples in one transaction, with prepared statements of many
    // rows, under the writer of UseWriter (writer 0 without one). A sample
    // stored already (same time, writer and sequence) is skipped, so that a
    // batch written again (after a failed commit, from a journal) changes
    // nothing.
    void StoreSamples(const TSample* samples, size_t count);
    void StoreSamples(const std::vector<TSample>& samples) { StoreSamples(samples.data(), samples.size()); }

    // From now on, writes go to run's plant (added when missing) and samples
    // under run's writer row (added when missing).
    void UseWriter(const TWriterRun& run);
    // The beat of the writer of UseWriter counted up; returns the other
    // writers of its plant whose beat moved since the last call: programs
    // that write the same plant now.
    std::vector<TWriterRun> Beat();

    // Folds the raw samples older than `before` into minute rows (merging
    // into minute rows that exist), except those in the minutes of pinned;
    // one transaction. With maxSpanMs, only the samples of that span from
    // the oldest one to fold on (call again for the next). Returns the
    // number of raw samples folded.
    qint64 FoldSamples(qint64 before, const TTimeRange& pinned = {}, qint64 maxSpanMs = 0);

    // The time of this plant's newest sample, raw or folded; none when it
    // has none.
    std::optional<qint64> NewestSampleMSecs();

    // SQLite: the write-ahead log is written into the file and cut back to
    // nothing (after a large write, so that it does not stay large). False
    // when a reader kept it from being cut back: everything in it is on the
    // disk all the same, and a later call cuts it. Raises EArchiveError
    // (afConnection) when the file at the archive's path is no longer the
    // one written (see FileIdentity): what was written is then not in it.
    bool CompactLog();

    // SQLite, opened to write: the file the archive has open, as it was
    // when it was opened (or first written, for a new one). Before each
    // commit the file at the archive's path is compared with it: one that
    // was deleted, replaced by another file or taken away with its folder
    // meanwhile is not written into (the commit raises EArchiveError of the
    // kind afConnection, and nothing of the transaction stays). Invalid
    // for PostgreSQL.
    TFileIdentity FileIdentity() const;

    // --- queries ------------------------------------------------------
    // The daily values of from..to (both included), by day; a day without
    // a value has no entry.
    std::vector<TDayValue> DailyValues(const QDate& from, const QDate& to);
    // The samples of a calendar day in the PC's local time.
    TDaySamples DaySamples(const QDate& day);
    // The samples of [from, to) (milliseconds since 1970 UTC).
    TDaySamples Samples(qint64 from, qint64 to);
    // The read-outs that hold a value for day: the one whose value the day
    // shows, then the others, the one stored last first.
    std::vector<TReadoutCover> ReadoutsCovering(const QDate& day);
    // --- what is published (the collector) ------------------------------
    // The read-outs with days stored after id, oldest first, at most most.
    std::vector<TReadoutWithDays> ReadoutsAfter(qint64 id, int most);
    // When the newest logger read-out with days was read; invalid: none.
    QDateTime NewestReadoutAt();
    // The newest day with a value; invalid: none.
    QDate NewestDay();
    // The sum of the daily values.
    qint64 TotalWh();
    // The most that a read-out ending on day gave for it (today's energy so
    // far, never less than before); none when no read-out ends on it.
    std::optional<qint64> EndDayWh(const QDate& day);
    // The newest read-out a broker has acknowledged every message of (0:
    // none), and its mark moved on (never back).
    qint64 PublishMark(const QString& broker);
    void SetPublishMark(const QString& broker, qint64 readoutId);

    // The number of raw samples and minute rows of this plant.
    qint64 RawSampleCount();
    qint64 MinuteSampleCount();

private:
    struct TPrivate;
    std::unique_ptr<TPrivate> d;
};

// Why the SQLite file at config's path is no longer the file `opened`:
// "the file was deleted while the tool ran", "the file was replaced by
// another one while the tool ran", "its folder F was removed while the tool
// ran"; empty while it is the same one (and for PostgreSQL, or an invalid
// identity).
QString ArchiveFileChange(const TArchiveConfig& config, const TFileIdentity& opened);

// yyyymmdd of a date, as the tables keep days.
int DayKey(const QDate& date);
QDate DateFromDayKey(qint64 key);
