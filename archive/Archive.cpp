/*
 * Keeps read-outs, daily values and live samples in one SQL database through Qt SQL. The TArchive
 * constructor opens a named connection, brings the tables to the current schema or checks them,
 * and looks up the plant's id, which the later statements use to pick this plant's rows. Writing
 * methods ask CheckWritable first, then work inside a TTransaction that rolls back unless Commit
 * is reached. Statements are prepared once, cached by their SQL text and shared between calls, so
 * results are read and finished before the same text runs again. Samples enter as raw rows,
 * FoldSamples turns old ones into minute rows, and Samples reads both.
 */
#include "archive/Archive.h"

#include "shell/SettingsFile.h" // IsMarkedReadOnly: the same rule as the settings file

#include <QAtomicInt>
#include <QFileInfo>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>

#include <algorithm>
#include <functional>
#include <map>

// One set of statements serves SQLite (3.35 or later) and PostgreSQL (9.5 or
// later): upserts with ON CONFLICT, RETURNING, integer division, CASE
// instead of the two-argument MIN/MAX that only SQLite has. The table
// definitions differ in three words only (see Dialect).

namespace {

constexpr qint64 kMinute = 60000;
// Must equal the number of columns named in StoreSamples' INSERT and bound there: InsertRows uses
// it both to write the placeholders and to find where each row's parameters begin.
constexpr int kSampleColumns = 6;
constexpr size_t kSamplesPerStatement = 64;  // 384 parameters a statement
constexpr size_t kDaysPerStatement = 128;    // a whole read-out in one statement
// How long SQLite keeps retrying on a database locked by another connection before the statement
// fails.
constexpr int kSqliteBusyTimeoutMs = 5000;

// Numbers the connection names. Qt keeps connections by name for the whole process, and adding one
// under a name in use replaces the old one. Atomic, because archives may be constructed on several
// threads.
QAtomicInt connectionCounter;

// C++ division truncates towards zero, so a negative time is shifted down first to round towards
// the earlier minute: 60001 gives 1, -1 gives -60000 / 60000 = -1, and -60000 also gives -1.
qint64 FloorMinute(qint64 msecs)
{
    return (msecs >= 0 ? msecs : msecs - kMinute + 1) / kMinute;
}

// A time on a full minute stays there: 60000 gives FloorMinute(119999) = 1, while 60001 gives
// FloorMinute(120000) = 2.
qint64 CeilMinute(qint64 msecs)
{
    return FloorMinute(msecs + kMinute - 1);
}

// Prefers the database's own message; the driver's text serves when there is none, for example
// when the failure arose before the database answered.
QString Reason(const QSqlError& error)
{
    const QString text = error.databaseText().trimmed();
    return text.isEmpty() ? error.driverText().trimmed() : text;
}

// A null that still carries the type int, bound for a day column that has no value.
QVariant NullInt()
{
    return QVariant(QMetaType::fromType<int>());
}

// The steps from one schema version to the next, in order; step i brings
// version i to i + 1. Never change a step once released: add one.
const char* const kSchemaVersion1[] = {
    "CREATE TABLE archive_version (version INTEGER NOT NULL)",
    "INSERT INTO archive_version (version) VALUES (1)",
    "CREATE TABLE plant (id {id}, name TEXT NOT NULL UNIQUE)",
    "CREATE TABLE readout (id {id}, plant_id BIGINT NOT NULL, kind TEXT NOT NULL, read_at BIGINT NOT NULL,"
    " source TEXT NOT NULL, raw {blob} NOT NULL, start_day INTEGER, last_day INTEGER, day_count INTEGER NOT NULL)",
    "CREATE INDEX readout_by_day ON readout (plant_id, last_day, start_day)",
    "CREATE TABLE day_value (plant_id BIGINT NOT NULL, day INTEGER NOT NULL, wh INTEGER NOT NULL,"
    " readout_id BIGINT NOT NULL, read_at BIGINT NOT NULL, PRIMARY KEY (plant_id, day)){clustered}",
    "CREATE TABLE sample (plant_id BIGINT NOT NULL, t BIGINT NOT NULL, p INTEGER NOT NULL, us INTEGER NOT NULL,"
    " un INTEGER NOT NULL, temp INTEGER NOT NULL, PRIMARY KEY (plant_id, t)){clustered}",
};

// Version 2: read-outs carry a content hash (storing one again changes
// nothing; filled in for the read-outs there are), and samples older than
// the fold age are folded into minute rows.
const char* const kSchemaVersion2[] = {
    "ALTER TABLE readout ADD COLUMN content_hash TEXT",
    "#fill content_hash",
    "CREATE UNIQUE INDEX readout_by_content ON readout (plant_id, content_hash)",
    "CREATE TABLE sample_minute (plant_id BIGINT NOT NULL, minute BIGINT NOT NULL, n INTEGER NOT NULL,"
    " p_sum BIGINT NOT NULL, p_min INTEGER NOT NULL, p_max INTEGER NOT NULL,"
    " us_sum BIGINT NOT NULL, us_min INTEGER NOT NULL, us_max INTEGER NOT NULL,"
    " un_sum BIGINT NOT NULL, un_min INTEGER NOT NULL, un_max INTEGER NOT NULL,"
    " temp_sum BIGINT NOT NULL, temp_min INTEGER NOT NULL, temp_max INTEGER NOT NULL,"
    " PRIMARY KEY (plant_id, minute)){clustered}",
    "UPDATE archive_version SET version = 2",
};

// One upgrade step: a static array of statements, run in order inside Migrate's transaction.
struct TSchemaStep {
    const char* const* Statements;
    size_t Count;
};
// The index is the version a step starts from, so the order of the entries matters: entry 0 builds
// the first tables, entry 1 leads from version 1 to 2.
const TSchemaStep kSchemaSteps[] = {
    {kSchemaVersion1, std::size(kSchemaVersion1)},
    {kSchemaVersion2, std::size(kSchemaVersion2)},
};
// Raising kSchemaVersion without adding its step, or the reverse, does not compile.
static_assert(std::size(kSchemaSteps) == TArchive::kSchemaVersion);

// The samples a fold takes: one plant's, before the end, outside the pinned
// range. The fold's INSERT and its DELETE use this one selection, so that
// exactly the rows folded are removed.
#define OMBRIX_FOLDED_SAMPLES " FROM sample WHERE plant_id = ? AND t < ? AND (t < ? OR t >= ?)"
// A sample's minute: t / kMinute.
#define OMBRIX_SAMPLE_MINUTE "t / 60000"
static_assert(kMinute == 60000, "OMBRIX_SAMPLE_MINUTE divides by kMinute");

// Deliberately ends inside the DO UPDATE list: FoldStatement appends the assignments for the four
// values. The parameters are plant, end, start of the pinned range and end of the pinned range. In
// the update, sample_minute.n is the stored count and excluded.n the count just gathered.
const char kFoldStatement[] =
    "INSERT INTO sample_minute (plant_id, minute, n, p_sum, p_min, p_max, us_sum, us_min, us_max,"
    " un_sum, un_min, un_max, temp_sum, temp_min, temp_max)"
    " SELECT plant_id, " OMBRIX_SAMPLE_MINUTE ", COUNT(*), SUM(p), MIN(p), MAX(p), SUM(us), MIN(us), MAX(us),"
    " SUM(un), MIN(un), MAX(un), SUM(temp), MIN(temp), MAX(temp)"
    OMBRIX_FOLDED_SAMPLES " GROUP BY plant_id, " OMBRIX_SAMPLE_MINUTE
    " ON CONFLICT (plant_id, minute) DO UPDATE SET n = sample_minute.n + excluded.n";

// Takes the same four parameters in the same order as the INSERT, so FoldSamples passes one
// argument list to both.
const char kFoldDelete[] = "DELETE" OMBRIX_FOLDED_SAMPLES;

// Completes the upsert so that folding into an existing minute merges instead of replacing. A
// stored minute with n 40, p_sum 4000, p_min 90 and p_max 120, joined by 20 samples with sum 2400,
// minimum 80 and maximum 130, becomes n 60, p_sum 6400, p_min 80 and p_max 130. Sums are kept
// rather than means because sums can be added exactly.
QString FoldStatement()
{
    QString sql = QString::fromLatin1(kFoldStatement);
    for (const char* v : {"p", "us", "un", "temp"}) {
        const QString c = QString::fromLatin1(v);
        // One arg call replaces every %1 in the text, so the column prefix is given once.
        sql += QStringLiteral(", %1_sum = sample_minute.%1_sum + excluded.%1_sum"
                              ", %1_min = CASE WHEN excluded.%1_min < sample_minute.%1_min"
                              " THEN excluded.%1_min ELSE sample_minute.%1_min END"
                              ", %1_max = CASE WHEN excluded.%1_max > sample_minute.%1_max"
                              " THEN excluded.%1_max ELSE sample_minute.%1_max END")
                   .arg(c);
    }
    return sql;
}

// Expects sum, minimum and maximum in three successive columns beginning at first. The mean is
// worked out only here, from the sum and the minute's count; a count of 0 gives 0 instead of a
// division by zero.
TStats Stats(const QSqlQuery& q, int first, int count)
{
    TStats s;
    s.Mean = count > 0 ? q.value(first).toDouble() / count : 0;
    s.Min = q.value(first + 1).toInt();
    s.Max = q.value(first + 2).toInt();
    return s;
}

} // namespace

// 2024-03-09 gives 20240000 + 300 + 9 = 20240309. Keys sort as their dates do, so SQL can compare
// them for ranges, but their difference is no number of days: use QDate for that. An invalid date
// gives 0.
int DayKey(const QDate& date)
{
    return date.year() * 10000 + date.month() * 100 + date.day();
}

// The reverse of DayKey: 20240309 / 10000 is 2024, 20240309 / 100 % 100 is 3 and 20240309 % 100 is
// 9. A key that names no real date, such as 0, gives an invalid QDate.
QDate DateFromDayKey(qint64 key)
{
    return QDate(static_cast<int>(key / 10000), static_cast<int>(key / 100 % 100), static_cast<int>(key % 100));
}

// The connection's state and the helpers on which the public methods are built. The cached
// statements belong to the connection and have to be destroyed before it is removed.
struct TArchive::TPrivate {
    TArchiveConfig Config;
    // The connection's name, not a handle: a QSqlDatabase kept as a member would still refer to
    // the connection when removeDatabase is called.
    QString Connection;
    bool Reading = false;  // opened to read only: nothing is created or changed
    bool ReadOnly = false; // no write is possible (Reading, or a file marked read-only)
    // 0 means no archive tables. Set by Migrate; Samples looks at it to leave out a table that
    // version 1 does not have.
    int Version = 0;
    // Stays -1 when a file marked read-only, opened to write, does not hold the plant; queries by
    // plant then match no rows.
    qint64 PlantId = -1;
    // Keyed by the full SQL text. The map and the unique_ptr keep a query at its address while
    // others are added, so a reference from Prepared outlives later calls that prepare other
    // statements.
    std::map<QString, std::unique_ptr<QSqlQuery>> Statements;

    // The false keeps Qt from opening a closed connection on lookup; opening is left to Open,
    // which reports the failure.
    QSqlDatabase Db() const { return QSqlDatabase::database(Connection, false); }

    // Never returns. Thrown while a TTransaction is alive, the error also rolls that transaction
    // back as the stack unwinds.
    [[noreturn]] void Fail(const QString& what, const QSqlError& error) const
    {
        throw EArchiveError(QStringLiteral("%1: %2").arg(what, Reason(error)));
    }

    // The three words in which the table definitions of the two drivers differ.
    QString Dialect(const char* sql) const
    {
        QString text = QString::fromLatin1(sql);
        const bool sqlite = Config.Driver == adSqlite;
        // SQLite makes a column its own row id, filled in on insert, only for exactly INTEGER
        // PRIMARY KEY; BIGINT in its place would leave the id without a generated value.
        text.replace(QLatin1String("{id}"), sqlite ? QLatin1String("INTEGER PRIMARY KEY")
                                                   : QLatin1String("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"));
        text.replace(QLatin1String("{blob}"), sqlite ? QLatin1String("BLOB") : QLatin1String("BYTEA"));
        // SQLite keeps such a table in the order of its key, without a
        // second index: a third less space for the samples.
        text.replace(QLatin1String("{clustered}"), sqlite ? QLatin1String(" WITHOUT ROWID") : QLatin1String(""));
        return text;
    }

    // A prepared statement, kept for the next call.
    QSqlQuery& Prepared(const QString& sql)
    {
        auto& slot = Statements[sql];
        // The lookup above has already made an empty slot. It is filled only after prepare
        // succeeds, so a failed statement is tried afresh on the next call.
        if (!slot) {
            auto q = std::make_unique<QSqlQuery>(Db());
            q->setForwardOnly(true); // rows are read once, in order: no copy of them is kept
            if (!q->prepare(sql))
                Fail(QStringLiteral("The archive cannot prepare a statement"), q->lastError());
            slot = std::move(q);
        }
        return *slot;
    }

    // Binds the values by position, so their order must be that of the question marks. The query
    // returned stands before its first row and is the cached one: callers read what they need and
    // call finish, which releases the cursor but keeps the statement prepared.
    QSqlQuery& Run(const QString& sql, const QVariantList& values, const QString& what)
    {
        QSqlQuery& q = Prepared(sql);
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values[i]);
        if (!q.exec())
            Fail(what, q.lastError());
        return q;
    }

    void Direct(const QString& sql, const QString& what)
    {
        QSqlQuery q(Db());
        if (!q.exec(sql))
            Fail(what, q.lastError());
    }

    // Runs rows of `columns` values through "prefix VALUES (...),(...) suffix"
    // with at most perStatement rows a statement; bind(q, row, firstIndex)
    // binds one row.
    void InsertRows(const QString& prefix, const QString& suffix, int columns, size_t rows, size_t perStatement,
                    const std::function<void(QSqlQuery&, size_t, int)>& bind, const QString& what)
    {
        QString row = QStringLiteral("(?");
        for (int c = 1; c < columns; ++c)
            row += QStringLiteral(",?");
        row += QLatin1Char(')');
        // With 150 rows and 64 a statement this sends 64, 64 and 22 rows. The first two share one
        // SQL text and so one prepared statement; the remainder has a text of its own. No rows
        // means no statement at all.
        for (size_t first = 0; first < rows;) {
            const size_t n = std::min(perStatement, rows - first);
            QString sql = prefix + QStringLiteral(" VALUES ") + row;
            for (size_t i = 1; i < n; ++i)
                sql += QLatin1Char(',') + row;
            sql += QLatin1Char(' ') + suffix;
            QSqlQuery& q = Prepared(sql);
            // Row i of the statement starts at parameter i * columns: with 6 columns the third row
            // binds 12 to 17. Each parameter has to be bound anew, since a cached query still
            // holds the values of its last run.
            for (size_t i = 0; i < n; ++i)
                bind(q, first + i, static_cast<int>(i) * columns);
            if (!q.exec())
                Fail(what, q.lastError());
            first += n;
        }
    }

    // An SQLite file may be marked read-only while it is open: looked at
    // before every write, as the settings file is.
    void CheckWritable() const
    {
        // ReadOnly is settled at opening and stays: clearing the file's mark later does not make
        // this connection writable, as it was opened for reading. The second test catches a mark
        // set since then.
        if (ReadOnly || (Config.Driver == adSqlite && IsMarkedReadOnly(Config.SqliteFile)))
            throw EArchiveError(QStringLiteral("%1 is marked read-only.").arg(Config.DisplayName()));
    }

    // Begins a transaction; rolls it back unless committed.
    class TTransaction {
    public:
        // When the transaction cannot begin, the constructor throws and the destructor does not
        // run, so nothing is rolled back that was not started.
        TTransaction(const TPrivate& d, const QString& what) : db_(d.Db()), d_(d), what_(what)
        {
            if (!db_.transaction())
                d_.Fail(what_, db_.lastError());
        }
        // Reached without Commit when an error passes through. The result of the rollback is not
        // looked at, because a destructor must not throw here.
        ~TTransaction()
        {
            if (!done_)
                db_.rollback();
        }
        // done_ is set only after the commit succeeded, so a failed commit is still followed by a
        // rollback.
        void Commit()
        {
            if (!db_.commit())
                d_.Fail(what_, db_.lastError());
            done_ = true;
        }

    private:
        QSqlDatabase db_;
        const TPrivate& d_;
        QString what_;
        bool done_ = false;
    };

    // A table name cannot be a bound parameter, so it goes into the SQL text; pass only fixed
    // names, as the two callers do.
    qint64 CountRows(const QString& table)
    {
        QSqlQuery& q = Run(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE plant_id = ?").arg(table), {PlantId},
                           QStringLiteral("Live samples cannot be counted"));
        const qint64 n = q.next() ? q.value(0).toLongLong() : 0;
        q.finish();
        return n;
    }

    // The constructor calls Open, Migrate and FindPlant in this order: Migrate needs the open
    // connection, FindPlant the plant table. FillContentHashes runs only as a part of Migrate's
    // second step.
    void Open();
    void Migrate();
    void FillContentHashes();
    void FindPlant();
};

// Registers the connection before the checks that can throw; the constructor's catch block closes
// and removes it whichever of them fails.
void TArchive::TPrivate::Open()
{
    const bool sqlite = Config.Driver == adSqlite;
    QSqlDatabase db = QSqlDatabase::addDatabase(sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"),
                                                Connection);
    if (!db.isValid())
        throw EArchiveError(QStringLiteral("The Qt SQL driver %1 is not installed.").arg(db.driverName()));
    if (sqlite) {
        const QFileInfo info(Config.SqliteFile);
        if (info.isDir())
            throw EArchiveError(QStringLiteral("%1 is a folder.").arg(Config.SqliteFile), afUnusable);
        // Asked before opening, so that the caller gets afAbsent and can tell "nothing archived
        // yet" from a database that fails to open.
        if (Reading && !info.exists())
            throw EArchiveError(QStringLiteral("The archive %1 does not exist: nothing has been archived there yet.")
                                    .arg(Config.SqliteFile),
                                afAbsent);
        // SQLite takes a file of zero bytes for a valid empty database, so opening it would not
        // report anything.
        if (Reading && info.size() == 0)
            throw EArchiveError(
                QStringLiteral("The archive %1 is empty: nothing has been archived there yet.").arg(Config.SqliteFile),
                afAbsent);
        ReadOnly = Reading || IsMarkedReadOnly(Config.SqliteFile);
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kSqliteBusyTimeoutMs);
        // Besides refusing writes, this option keeps SQLite from creating a file that is not
        // there.
        if (ReadOnly)
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        db.setConnectOptions(options);
        db.setDatabaseName(Config.SqliteFile);
    } else {
        db.setHostName(Config.Host);
        // A negative port leaves the driver's default in place.
        if (Config.Port >= 0)
            db.setPort(Config.Port);
        db.setDatabaseName(Config.DatabaseName);
        db.setUserName(Config.UserName);
        db.setConnectOptions(Config.Options);
    }
    if (!db.open())
        Fail(QStringLiteral("%1 cannot be opened").arg(Config.DisplayName()), db.lastError());
    // Skipped for a read-only connection, because switching the journal mode writes to the file.
    if (sqlite && !ReadOnly) {
        // WAL: readers (a history window) never wait for the writer;
        // synchronous=NORMAL is safe with WAL and saves a sync per commit.
        Direct(QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("WAL mode"));
        // Unlike WAL mode, which the file remembers, this setting belongs to the connection and
        // has to be made at each opening.
        Direct(QStringLiteral("PRAGMA synchronous=NORMAL"), QStringLiteral("WAL mode"));
    }
    if (!sqlite)
        Direct(QStringLiteral("SET client_min_messages = WARNING"), QStringLiteral("Session settings"));
}

// Runs the steps from the version found up to kSchemaVersion in one transaction: a new database
// (0) runs both, one at version 1 only the second. SQLite and PostgreSQL both roll back table
// definitions, so a failure half way leaves the old version whole.
void TArchive::TPrivate::Migrate()
{
    const QString what = QStringLiteral("The archive's tables cannot be set up");
    auto readVersion = [&] {
        // The table is looked for first, since selecting from a missing one would be an error and
        // not a version.
        if (!Db().tables().contains(QStringLiteral("archive_version")))
            return 0;
        QSqlQuery q(Db());
        if (!q.exec(QStringLiteral("SELECT version FROM archive_version")))
            Fail(QStringLiteral("The archive's version cannot be read"), q.lastError());
        if (!q.next())
            throw EArchiveError(QStringLiteral("%1 has an empty version table (archive_version): it is no archive "
                                               "this program can use.")
                                    .arg(Config.DisplayName()),
                                afUnusable);
        return q.value(0).toInt();
    };
    Version = readVersion();
    if (Reading && Version == 0)
        throw EArchiveError(QStringLiteral("%1 holds no archive: nothing has been archived there yet.")
                                .arg(Config.DisplayName()),
                            afAbsent);
    if (Version > TArchive::kSchemaVersion)
        throw EArchiveError(QStringLiteral("%1 has the version %2 of the archive; this program knows up to %3.")
                                .arg(Config.DisplayName())
                                .arg(Version)
                                .arg(TArchive::kSchemaVersion),
                            afUnusable);
    // Reading takes the tables as they are; the writer brings them up to
    // date when it first writes.
    if (Version == TArchive::kSchemaVersion || Reading)
        return;
    CheckWritable();
    TTransaction transaction(*this, what);
    if (Config.Driver == adPostgres) {
        // Several PCs may open a new database at once: one sets it up, the
        // others wait here and then find it done.
        Direct(QStringLiteral("SELECT pg_advisory_xact_lock(7162530)"), what);
        // Read again under the lock: if another PC has finished meanwhile, Version is now
        // kSchemaVersion and the loop below does nothing. The lock ends with the transaction.
        Version = readVersion();
    }
    for (int step = Version; step < TArchive::kSchemaVersion; ++step) {
        for (size_t i = 0; i < kSchemaSteps[step].Count; ++i) {
            const char* statement = kSchemaSteps[step].Statements[i];
            // A marker, not SQL: the hashes are computed in C++. Its place in the list matters,
            // after the column is added and before the unique index, which needs the copies told
            // apart.
            if (qstrcmp(statement, "#fill content_hash") == 0)
                FillContentHashes();
            else
                Direct(Dialect(statement), what);
        }
    }
    transaction.Commit();
    Version = TArchive::kSchemaVersion;
}

// Collects ids and hashes first and updates afterwards, so that the table is not changed under the
// running SELECT. Only the hashes are held, not the raw bytes of all read-outs. ORDER BY id makes
// the earliest stored copy the one that keeps the plain hash.
void TArchive::TPrivate::FillContentHashes()
{
    const QString what = QStringLiteral("The read-outs cannot be updated");
    QSqlQuery select(Db());
    select.setForwardOnly(true);
    if (!select.exec(QStringLiteral("SELECT id, plant_id, kind, read_at, source, raw FROM readout ORDER BY id")))
        Fail(what, select.lastError());
    struct TRow {
        qint64 Id;
        QString Hash;
    };
    std::vector<TRow> rows;
    QSet<QString> seen;
    while (select.next()) {
        TReadoutKind kind = rkLogger;
        ReadoutKindFromName(select.value(2).toString(), kind);
        QString hash = QString::fromLatin1(ReadoutContentHash(kind, select.value(3).toLongLong(),
                                                              select.value(4).toString(), select.value(5).toByteArray()));
        const qint64 id = select.value(0).toLongLong();
        // The first of equal read-outs keeps the hash; later copies stay,
        // marked by their id, so that nothing disappears.
        if (seen.contains(select.value(1).toString() + QLatin1Char(' ') + hash))
            hash += QStringLiteral(":%1").arg(id);
        // The key includes the plant, as the unique index does: two plants may hold equal
        // read-outs. Within a plant, if ids 3 and 8 are equal with hash H, row 3 gets H and row 8
        // gets H:8; storing that content once more then conflicts with row 3.
        seen.insert(select.value(1).toString() + QLatin1Char(' ') + hash);
        rows.push_back({id, hash});
    }
    select.finish();
    QSqlQuery update(Db());
    if (!update.prepare(QStringLiteral("UPDATE readout SET content_hash = ? WHERE id = ?")))
        Fail(what, update.lastError());
    for (const TRow& row : rows) {
        update.bindValue(0, row.Hash);
        update.bindValue(1, row.Id);
        if (!update.exec())
            Fail(what, update.lastError());
    }
}

// Leaves the plant's id in PlantId, adding the plant when the archive may be written. When
// reading, a missing plant is an error whose text lists the plants there are.
void TArchive::TPrivate::FindPlant()
{
    const QString what = QStringLiteral("The plant cannot be found in the archive");
    auto find = [&] {
        QSqlQuery& q = Run(QStringLiteral("SELECT id FROM plant WHERE name = ?"), {Config.Plant}, what);
        const qint64 id = q.next() ? q.value(0).toLongLong() : -1;
        q.finish();
        return id;
    };
    PlantId = find();
    if (PlantId < 0 && Reading) {
        QSqlQuery q(Db());
        QStringList names;
        if (q.exec(QStringLiteral("SELECT name FROM plant ORDER BY name")))
            while (q.next())
                names << QLatin1Char('"') + q.value(0).toString() + QLatin1Char('"');
        throw EArchiveError(QStringLiteral("%1 holds nothing of the plant \"%2\" (%3).")
                                .arg(Config.DisplayName(), Config.Plant,
                                     names.isEmpty() ? QStringLiteral("it holds no plant yet")
                                                     : QStringLiteral("its plants: %1").arg(names.join(QLatin1String(", ")))),
                            afAbsent);
    }
    // A file marked read-only still opens without the plant; adding it is not possible.
    if (PlantId >= 0 || ReadOnly)
        return;
    // Another PC may add the same name between the lookup and this INSERT. DO NOTHING accepts
    // that, and the second lookup finds the id whichever of the two inserted it.
    Run(QStringLiteral("INSERT INTO plant (name) VALUES (?) ON CONFLICT (name) DO NOTHING"), {Config.Plant}, what);
    PlantId = find();
    if (PlantId < 0)
        throw EArchiveError(what);
}

TArchive::TArchive(const TArchiveConfig& config, TArchiveAccess access) : d(std::make_unique<TPrivate>())
{
    d->Config = config;
    d->Reading = access == aaRead;
    d->Connection = QStringLiteral("ombrix-archive-%1").arg(connectionCounter.fetchAndAddRelaxed(1));
    try {
        d->Open();
        d->Migrate();
        d->FindPlant();
    } catch (...) {
        // The destructor does not run when a constructor throws, so the clean-up is done here. The
        // order counts: statements first, then close, and the inner block ends the handle before
        // removeDatabase, which expects no use of the connection to be left. The rethrow keeps the
        // error's kind.
        d->Statements.clear();
        { QSqlDatabase db = d->Db(); db.close(); }
        QSqlDatabase::removeDatabase(d->Connection);
        throw;
    }
}

// Takes the connection down in the same order as the constructor's catch block.
TArchive::~TArchive()
{
    d->Statements.clear();
    {
        QSqlDatabase db = d->Db();
        db.close();
    }
    QSqlDatabase::removeDatabase(d->Connection);
}

QString TArchive::DisplayName() const
{
    return d->Config.DisplayName();
}

// kSchemaVersion after opening to write; after opening to read it can be an earlier version.
int TArchive::SchemaVersion() const
{
    return d->Version;
}

// Leaves the test for duplicates to the unique index on plant and content hash, in the INSERT
// itself, so two writers cannot both store the same read-out.
bool TArchive::StoreReadout(const TReadout& r)
{
    d->CheckWritable();
    const QString what = QStringLiteral("The read-out of %1 cannot be stored").arg(r.ReadAt.toString(Qt::ISODate));
    const qint64 readAt = r.ReadAt.toMSecsSinceEpoch();
    const bool hasStart = r.Start.isValid();
    // Without a valid start or without values last_day stays NULL, and ReadoutsCovering, which
    // compares it, passes over the row. Otherwise it is the day of the last value: a start of
    // 2024-02-27 with 4 values gives 20240301.
    const bool hasDays = hasStart && !r.Values.empty();
    TPrivate::TTransaction transaction(*d, what);
    QSqlQuery& insert = d->Run(
        QStringLiteral("INSERT INTO readout (plant_id, kind, read_at, source, raw, start_day, last_day, day_count,"
                       " content_hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"
                       " ON CONFLICT (plant_id, content_hash) DO NOTHING RETURNING id"),
        {d->PlantId, ReadoutKindName(r.Kind), readAt, r.Source, r.Raw,
         hasStart ? QVariant(DayKey(r.Start)) : NullInt(),
         hasDays ? QVariant(DayKey(r.Start.addDays(static_cast<qint64>(r.Values.size()) - 1))) : NullInt(),
         r.DayCount, QString::fromLatin1(ReadoutContentHash(r.Kind, readAt, r.Source, r.Raw))},
        what);
    // RETURNING gives a row only when one was inserted; after a conflict there is none, the days
    // are left alone and the method returns false.
    const bool added = insert.next();
    const qint64 id = added ? insert.value(0).toLongLong() : 0;
    // Only the first row was fetched, so the INSERT still counts as running; SQLite refuses to
    // commit while a writing statement is in progress.
    insert.finish();
    if (added && hasDays) {
        const QVariant plant = d->PlantId;
        // The WHERE keeps an older read-out from replacing a newer value: with a value read at
        // 5000 in place, one read at 4000 changes nothing, while one read at 5000 replaces it.
        // Each day occurs once per read-out, as PostgreSQL rejects an upsert that updates one row
        // twice in a statement.
        d->InsertRows(QStringLiteral("INSERT INTO day_value (plant_id, day, wh, readout_id, read_at)"),
                      QStringLiteral("ON CONFLICT (plant_id, day) DO UPDATE SET wh = excluded.wh,"
                                     " readout_id = excluded.readout_id, read_at = excluded.read_at"
                                     " WHERE excluded.read_at >= day_value.read_at"),
                      5, r.Values.size(), kDaysPerStatement,
                      [&](QSqlQuery& q, size_t i, int at) {
                          q.bindValue(at, plant);
                          q.bindValue(at + 1, DayKey(r.Start.addDays(static_cast<qint64>(i))));
                          q.bindValue(at + 2, r.Values[i]);
                          q.bindValue(at + 3, id);
                          q.bindValue(at + 4, readAt);
                      },
                      what);
    }
    transaction.Commit();
    return added;
}

// The file is read before any transaction begins, so a file that cannot be read leaves the
// database untouched.
bool TArchive::ImportFile(const QString& path, const QDate& today)
{
    const TLogFileBytes file = ReadLogFileForImport(path);
    return StoreReadout(FileReadout(file.Bytes, file.Modified, path, today));
}

void TArchive::StoreSamples(const TSample* samples, size_t count)
{
    d->CheckWritable();
    // Comes after the write check, so even an empty batch raises an error on a read-only file.
    if (count == 0)
        return;
    const QString what = QStringLiteral("%1 live samples cannot be stored").arg(count);
    TPrivate::TTransaction transaction(*d, what);
    const QVariant plant = d->PlantId;
    d->InsertRows(QStringLiteral("INSERT INTO sample (plant_id, t, p, us, un, temp)"),
                  QStringLiteral("ON CONFLICT DO NOTHING"), kSampleColumns, count, kSamplesPerStatement,
                  [&](QSqlQuery& q, size_t i, int at) {
                      // The binding order has to follow the column list above: plant, time, then
                      // the four values.
                      const TSample& s = samples[i];
                      q.bindValue(at, plant);
                      q.bindValue(at + 1, s.MSecs);
                      q.bindValue(at + 2, s.Values.Leistung);
                      q.bindValue(at + 3, s.Values.SolarU);
                      q.bindValue(at + 4, s.Values.NetzU);
                      q.bindValue(at + 5, s.Values.Temperatur);
                  },
                  what);
    transaction.Commit();
}

// Adds the chosen samples to their minute rows, then deletes them, with the same arguments in one
// transaction: a failure in between neither loses samples nor counts them twice.
qint64 TArchive::FoldSamples(qint64 before, const TTimeRange& pinned)
{
    d->CheckWritable();
    const QString what = QStringLiteral("Old live samples cannot be folded");
    // Whole minutes only: a minute is either all raw or all folded.
    const qint64 end = FloorMinute(before) * kMinute;
    // With nothing pinned both bounds equal end, and the condition t < end OR t >= end holds for
    // every row. For the cut-off itself, a before of 150000 gives end 120000, so a sample at
    // 130000 stays raw.
    qint64 pinFrom = end, pinTo = end;
    if (pinned.To > pinned.From) {
        // Widened outwards to whole minutes: a pinned range of 90000 to 130000 becomes 60000 to
        // 180000.
        pinFrom = FloorMinute(pinned.From) * kMinute;
        pinTo = CeilMinute(pinned.To) * kMinute;
    }
    const QVariantList args{d->PlantId, end, pinFrom, pinTo};
    TPrivate::TTransaction transaction(*d, what);
    d->Run(FoldStatement(), args, what);
    QSqlQuery& remove = d->Run(QString::fromLatin1(kFoldDelete), args, what);
    // Taken from the DELETE, whose rows are the raw samples; the INSERT would count minute rows.
    const qint64 folded = remove.numRowsAffected();
    transaction.Commit();
    return folded;
}

// The bounds are compared as day keys; a from later than to matches nothing and gives an empty
// list.
std::vector<TDayValue> TArchive::DailyValues(const QDate& from, const QDate& to)
{
    QSqlQuery& q = d->Run(QStringLiteral("SELECT day, wh, readout_id FROM day_value"
                                         " WHERE plant_id = ? AND day >= ? AND day <= ? ORDER BY day"),
                          {d->PlantId, DayKey(from), DayKey(to)}, QStringLiteral("Daily values cannot be read"));
    std::vector<TDayValue> values;
    while (q.next())
        values.push_back({DateFromDayKey(q.value(0).toLongLong()), q.value(1).toLongLong(), q.value(2).toLongLong()});
    q.finish();
    return values;
}

// The end is the next day's midnight rather than the start plus 24 hours, so neighbouring days
// meet without a gap or an overlap.
TTimeRange LocalDay(const QDate& day)
{
    return {QDateTime(day, QTime(0, 0)).toMSecsSinceEpoch(), QDateTime(day.addDays(1), QTime(0, 0)).toMSecsSinceEpoch()};
}

TDaySamples TArchive::DaySamples(const QDate& day)
{
    const TTimeRange range = LocalDay(day);
    return Samples(range.From, range.To);
}

// Raw samples and minute rows are returned in separate lists, each in order of time; joining them
// is left to the caller.
TDaySamples TArchive::Samples(qint64 from, qint64 to)
{
    const QString what = QStringLiteral("Live samples cannot be read");
    TDaySamples result;
    QSqlQuery& raw = d->Run(QStringLiteral("SELECT t, p, us, un, temp FROM sample"
                                           " WHERE plant_id = ? AND t >= ? AND t < ? ORDER BY t"),
                            {d->PlantId, from, to}, what);
    while (raw.next()) {
        TSample s;
        s.MSecs = raw.value(0).toLongLong();
        // Filled by position, so the order of the SELECT has to match TLiveValues.
        s.Values = {raw.value(1).toInt(), raw.value(2).toInt(), raw.value(3).toInt(), raw.value(4).toInt()};
        result.Raw.push_back(s);
    }
    raw.finish();
    if (d->Version < 2) // no minute rows before version 2
        return result;
    // A minute row belongs to the range in which its minute starts, so adjoining ranges share
    // none. From 90000 to 200000 this reads minutes 2 and 3, starting at 120000 and 180000; minute
    // 1 began before the range and is left out.
    QSqlQuery& minutes = d->Run(
        QStringLiteral("SELECT minute, n, p_sum, p_min, p_max, us_sum, us_min, us_max, un_sum, un_min, un_max,"
                       " temp_sum, temp_min, temp_max FROM sample_minute"
                       " WHERE plant_id = ? AND minute >= ? AND minute < ? ORDER BY minute"),
        {d->PlantId, CeilMinute(from), CeilMinute(to)}, what);
    while (minutes.next()) {
        TMinuteSample m;
        m.MSecs = minutes.value(0).toLongLong() * kMinute;
        m.Count = minutes.value(1).toInt();
        // The columns 2, 5, 8 and 11 each begin a group of sum, minimum and maximum; a change to
        // the SELECT has to keep these groups together.
        m.Leistung = Stats(minutes, 2, m.Count);
        m.SolarU = Stats(minutes, 5, m.Count);
        m.NetzU = Stats(minutes, 8, m.Count);
        m.Temperatur = Stats(minutes, 11, m.Count);
        result.Minutes.push_back(m);
    }
    minutes.finish();
    return result;
}

// Finds the read-outs whose span includes the day, then decodes each one's own value from its raw
// bytes, since day_value holds only the winning one.
std::vector<TReadoutCover> TArchive::ReadoutsCovering(const QDate& day)
{
    const QString what = QStringLiteral("The read-outs of a day cannot be read");
    const int key = DayKey(day);
    QSqlQuery& current = d->Run(QStringLiteral("SELECT readout_id FROM day_value WHERE plant_id = ? AND day = ?"),
                                {d->PlantId, key}, what);
    // Without a daily value the id is -1, which matches no read-out, so none is marked as current.
    const qint64 currentId = current.next() ? current.value(0).toLongLong() : -1;
    current.finish();
    // Rows with a NULL day drop out of the comparisons. For equal times the higher id comes first,
    // in line with StoreReadout, where the one stored later wins.
    QSqlQuery& q = d->Run(QStringLiteral("SELECT id, kind, read_at, source, raw, start_day, day_count FROM readout"
                                         " WHERE plant_id = ? AND last_day >= ? AND start_day <= ?"
                                         " ORDER BY read_at DESC, id DESC"),
                          {d->PlantId, key, key}, what);
    std::vector<TReadoutCover> covers;
    while (q.next()) {
        TReadoutCover c;
        c.Id = q.value(0).toLongLong();
        // The kind decides how the raw bytes are decoded, so a read-out with an unknown kind is
        // skipped.
        if (!ReadoutKindFromName(q.value(1).toString(), c.Kind))
            continue;
        c.ReadAt = QDateTime::fromMSecsSinceEpoch(q.value(2).toLongLong());
        c.Source = q.value(3).toString();
        c.Start = DateFromDayKey(q.value(5).toLongLong());
        c.DayCount = q.value(6).toInt();
        qint32 value = 0;
        // The position is the number of days since the read-out's start: 2024-02-27 to 2024-03-01
        // is 3. A read-out that yields no value there is left out.
        if (!ReadoutValueAt(c.Kind, q.value(4).toByteArray(), static_cast<int>(c.Start.daysTo(day)), value))
            continue;
        c.Wh = value;
        c.Current = c.Id == currentId;
        covers.push_back(c);
    }
    q.finish();
    return covers;
}

qint64 TArchive::RawSampleCount()
{
    return d->CountRows(QStringLiteral("sample"));
}

qint64 TArchive::MinuteSampleCount()
{
    return d->CountRows(QStringLiteral("sample_minute"));
}
