#include "archive/Archive.h"

#include "settings/SettingsFile.h" // IsMarkedReadOnly: the same rule as the settings file

#include <QAtomicInt>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimeZone>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>

#ifdef OMBRIX_HAVE_LIBPQ
#include <libpq-fe.h>
#endif
#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif
#ifdef Q_OS_WIN
#include <winsock2.h> // and windows.h
#endif

// One set of statements serves SQLite (3.35 or later) and PostgreSQL (9.5 or
// later): upserts with ON CONFLICT, RETURNING, integer division, CASE
// instead of the two-argument MIN/MAX that only SQLite has. The table
// definitions differ in three words only (see Dialect).

namespace {

constexpr qint64 kMinute = 60000;
constexpr int kSampleColumns = 8;
constexpr size_t kSamplesPerStatement = 64;  // 512 parameters a statement
constexpr size_t kDaysPerStatement = 128;    // a whole read-out in one statement
constexpr int kSqliteBusyTimeoutMs = 5000;
// The write-ahead log is cut back to this size whenever it is written into
// the file (it would otherwise stay as large as the largest transaction).
constexpr int kWalSizeLimitBytes = 4 * 1024 * 1024;

// Numbers the connection names. Qt keeps connections by name for the whole process, and adding one
// under a name in use replaces the old one. Atomic, because archives may be constructed on several
// threads.
QAtomicInt connectionCounter;

// Whole minutes, also for the ends of the range a time can have ("all
// samples": from the earliest to the latest time there is).
qint64 FloorMinute(qint64 msecs)
{
    const qint64 minutes = msecs / kMinute;
    return msecs % kMinute < 0 ? minutes - 1 : minutes;
}

qint64 CeilMinute(qint64 msecs)
{
    const qint64 minutes = msecs / kMinute;
    return msecs % kMinute > 0 ? minutes + 1 : minutes;
}

// The database's reason as one line of text: PostgreSQL's severity
// ("ERROR:  ", "FATAL:  "), the statement excerpt ("LINE 1: ...") and the
// SQLSTATE code that Qt appends in parentheses go; continuation lines join.
QString Reason(const QSqlError& error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    static const QRegularExpression code(QStringLiteral("\\(\\w{0,5}\\)\\s*$"));
    text.remove(code);
    // At a line's start, or after libpq's "connection to server ... failed: ".
    static const QRegularExpression severity(QStringLiteral("(^|(?<=: ))(ERROR|FATAL|PANIC|WARNING):\\s*"));
    QStringList parts;
    for (QString line : text.split(QLatin1Char('\n'))) {
        const bool continued = line.startsWith(QLatin1Char('\t'));
        line = line.trimmed();
        line.remove(severity);
        if (line.isEmpty() || line.startsWith(QLatin1String("LINE ")) || line.startsWith(QLatin1Char('^'))
            || line.startsWith(QLatin1String("DETAIL:")))
            continue;
        if (continued && !parts.isEmpty()) {
            // libpq's explanation of a reason: a sentence of its own where
            // it starts one.
            QString& previous = parts.last();
            if (line.at(0).isUpper() && !previous.endsWith(QLatin1Char('.')) && !previous.endsWith(QLatin1Char('?')))
                previous += QLatin1Char('.');
            previous += QLatin1Char(' ') + line;
        } else {
            parts << line;
        }
    }
    for (QString& part : parts)
        while (part.endsWith(QLatin1Char('.')))
            part.chop(1);
    return parts.isEmpty() ? QStringLiteral("no reason given") : parts.join(QLatin1String("; "));
}

// What retrying can do about a failed statement: a value the database
// refuses (a constraint, a value it cannot take) fails again; a damaged
// file or one that is no database fails whatever is written; the rest
// (no connection, locks, rights, a full disk, a statement that took too
// long) may go away.
TArchiveFault FaultOf(TArchiveDriver driver, const QSqlError& error)
{
    const QString code = error.nativeErrorCode();
    if (driver == adSqlite) {
        bool ok = false;
        const int primary = code.toInt(&ok) & 0xff;
        if (!ok)
            return afConnection;
        switch (primary) {
        case 18: // SQLITE_TOOBIG
        case 19: // SQLITE_CONSTRAINT
        case 20: // SQLITE_MISMATCH
        case 25: // SQLITE_RANGE
            return afItem;
        case 11: // SQLITE_CORRUPT
        case 26: // SQLITE_NOTADB
            return afUnusable;
        default:
            return afConnection;
        }
    }
    // PostgreSQL: the SQLSTATE's class.
    if (code.startsWith(QLatin1String("22")) || code.startsWith(QLatin1String("23")))
        return afItem;
    return afConnection;
}

// A null that still carries the type int, bound for a day column that has no value.
QVariant NullInt()
{
    return QVariant(QMetaType::fromType<int>());
}

// The tables of the first version.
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

// Version 2, after its content hashes are filled in: read-outs carry a
// content hash (storing one again changes nothing), and samples older than
// the fold age are folded into minute rows.
const char* const kSchemaVersion2[] = {
    "CREATE UNIQUE INDEX readout_by_content ON readout (plant_id, content_hash)",
    "CREATE TABLE sample_minute (plant_id BIGINT NOT NULL, minute BIGINT NOT NULL, n INTEGER NOT NULL,"
    " p_sum BIGINT NOT NULL, p_min INTEGER NOT NULL, p_max INTEGER NOT NULL,"
    " us_sum BIGINT NOT NULL, us_min INTEGER NOT NULL, us_max INTEGER NOT NULL,"
    " un_sum BIGINT NOT NULL, un_min INTEGER NOT NULL, un_max INTEGER NOT NULL,"
    " temp_sum BIGINT NOT NULL, temp_min INTEGER NOT NULL, temp_max INTEGER NOT NULL,"
    " PRIMARY KEY (plant_id, minute)){clustered}",
    "UPDATE archive_version SET version = 2",
};

// Version 3: the constraints the data obey (foreign keys to the plant and
// the read-out, the kind checked, the content hash always there), samples
// keyed by time, writer and sequence, and the writers. The tables are made
// anew and filled from the old ones (SQLite cannot add constraints to a
// table); the samples of earlier versions belong to writer 0.
const char* const kSchemaVersion3[] = {
    "ALTER TABLE plant RENAME TO plant_v2",
    "ALTER TABLE readout RENAME TO readout_v2",
    "ALTER TABLE day_value RENAME TO day_value_v2",
    "ALTER TABLE sample RENAME TO sample_v2",
    "ALTER TABLE sample_minute RENAME TO sample_minute_v2",
    "DROP INDEX readout_by_day",
    "DROP INDEX readout_by_content",
    "CREATE TABLE plant (id {id}, name TEXT NOT NULL UNIQUE)",
    "CREATE TABLE readout (id {id}, plant_id BIGINT NOT NULL REFERENCES plant (id),"
    " kind TEXT NOT NULL CHECK (kind IN ('logger', 'file')), read_at BIGINT NOT NULL, source TEXT NOT NULL,"
    " raw {blob} NOT NULL, start_day INTEGER, last_day INTEGER, day_count INTEGER NOT NULL,"
    " content_hash TEXT NOT NULL)",
    "CREATE INDEX readout_by_day ON readout (plant_id, last_day, start_day)",
    "CREATE UNIQUE INDEX readout_by_content ON readout (plant_id, content_hash)",
    "CREATE TABLE day_value (plant_id BIGINT NOT NULL REFERENCES plant (id), day INTEGER NOT NULL,"
    " wh INTEGER NOT NULL, readout_id BIGINT NOT NULL REFERENCES readout (id), read_at BIGINT NOT NULL,"
    " PRIMARY KEY (plant_id, day)){clustered}",
    "CREATE TABLE sample (plant_id BIGINT NOT NULL REFERENCES plant (id), t BIGINT NOT NULL,"
    " writer BIGINT NOT NULL, seq BIGINT NOT NULL, p INTEGER NOT NULL, us INTEGER NOT NULL, un INTEGER NOT NULL,"
    " temp INTEGER NOT NULL, PRIMARY KEY (plant_id, t, writer, seq)){clustered}",
    "CREATE TABLE sample_minute (plant_id BIGINT NOT NULL REFERENCES plant (id), minute BIGINT NOT NULL,"
    " n INTEGER NOT NULL, p_sum BIGINT NOT NULL, p_min INTEGER NOT NULL, p_max INTEGER NOT NULL,"
    " us_sum BIGINT NOT NULL, us_min INTEGER NOT NULL, us_max INTEGER NOT NULL,"
    " un_sum BIGINT NOT NULL, un_min INTEGER NOT NULL, un_max INTEGER NOT NULL,"
    " temp_sum BIGINT NOT NULL, temp_min INTEGER NOT NULL, temp_max INTEGER NOT NULL,"
    " PRIMARY KEY (plant_id, minute)){clustered}",
    "CREATE TABLE writer (id {id}, plant_id BIGINT NOT NULL REFERENCES plant (id), run_key TEXT NOT NULL UNIQUE,"
    " host TEXT NOT NULL, process BIGINT NOT NULL, started BIGINT NOT NULL, beat BIGINT NOT NULL)",
    "INSERT INTO plant (id, name) SELECT id, name FROM plant_v2",
    "INSERT INTO readout (id, plant_id, kind, read_at, source, raw, start_day, last_day, day_count, content_hash)"
    " SELECT id, plant_id, kind, read_at, source, raw, start_day, last_day, day_count, content_hash FROM readout_v2",
    "INSERT INTO day_value (plant_id, day, wh, readout_id, read_at)"
    " SELECT plant_id, day, wh, readout_id, read_at FROM day_value_v2",
    "INSERT INTO sample (plant_id, t, writer, seq, p, us, un, temp)"
    " SELECT plant_id, t, 0, 0, p, us, un, temp FROM sample_v2",
    "INSERT INTO sample_minute SELECT * FROM sample_minute_v2",
    "DROP TABLE day_value_v2",
    "DROP TABLE sample_v2",
    "DROP TABLE sample_minute_v2",
    "DROP TABLE readout_v2",
    "DROP TABLE plant_v2",
    "UPDATE archive_version SET version = 3",
};

// Version 4: a logger read-out that is not trusted for its days (nobody
// asked for it and it is not plausible, or it came damaged) is kept with
// the reason, and without days.
const char* const kSchemaVersion4[] = {
    "ALTER TABLE readout ADD COLUMN doubt TEXT",
    "UPDATE archive_version SET version = 4",
};

// Version 5: for each broker the tool publishes to, the newest read-out
// the broker has acknowledged every message of (the collector's outbox).
const char* const kSchemaVersion5[] = {
    "CREATE TABLE publish_mark (plant_id BIGINT NOT NULL REFERENCES plant (id), broker TEXT NOT NULL,"
    " readout_id BIGINT NOT NULL, PRIMARY KEY (plant_id, broker))",
    "UPDATE archive_version SET version = 5",
};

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

bool TArchiveInterrupter::Interrupt()
{
    QMutexLocker lock(&mutex_);
    if (socket_ < 0 || quiet_)
        return false;
#ifdef Q_OS_UNIX
    // The blocked call returns with an error; libpq then closes the socket
    // itself, on its own thread.
    return ::shutdown(static_cast<int>(socket_), SHUT_RDWR) == 0;
#elif defined(Q_OS_WIN) && defined(OMBRIX_HAVE_LIBPQ)
    // Winsock's shutdown() makes later reads and writes fail, but a
    // select() of libpq that already waits on the socket goes on waiting
    // (under Wine), and after a failed write libpq waits to read once more.
    // So every wait on the socket (an I/O request of its handle) is
    // cancelled, now and until the archive lets go of the connection: each
    // statement on it then fails at once, the ROLLBACK and DEALLOCATE that
    // follow too, and the socket stays libpq's to close.
    const bool shut = ::shutdown(static_cast<SOCKET>(socket_), SD_BOTH) == 0;
    CancelIoEx(reinterpret_cast<HANDLE>(socket_), nullptr);
    if (!cancelling_) {
        cancelling_ = true;
        std::thread([self = shared_from_this(), socket = socket_] { self->KeepCancelling(socket); }).detach();
    }
    return shut;
#else
    return false;
#endif
}

#if defined(Q_OS_WIN)
void TArchiveInterrupter::KeepCancelling(qintptr socket)
{
    // The lock is held while the handle is used: LetGo() takes it before
    // the socket is closed, so no handle of another is ever cancelled.
    QMutexLocker lock(&mutex_);
    while (socket_ == socket) {
        CancelIoEx(reinterpret_cast<HANDLE>(socket), nullptr);
        letGo_.wait(&mutex_, 20);
    }
    cancelling_ = false;
}
#endif

void TArchiveInterrupter::LetGo()
{
    QMutexLocker lock(&mutex_);
    socket_ = -1;
    quiet_ = false;
#ifdef Q_OS_WIN
    letGo_.wakeAll();
#endif
}

struct TArchive::TPrivate {
    TArchiveConfig Config;
    QString Connection;
    bool Reading = false;  // opened to read only: nothing is created or changed
    bool ReadOnly = false; // no write is possible (Reading, or a file marked read-only)
    int Version = 0;
    qint64 PlantId = -1;
    qint64 WriterId = 0;
    std::map<qint64, qint64> Beats; // the other writers' beats as last seen
    std::shared_ptr<TArchiveInterrupter> Interrupter;
    std::map<QString, std::unique_ptr<QSqlQuery>> Statements;
    TFileIdentity FileId; // SQLite, to write: the file opened

    QSqlDatabase Db() const { return QSqlDatabase::database(Connection, false); }
    bool Sqlite() const { return Config.Driver == adSqlite; }

    [[noreturn]] void Fail(const QString& what, const QSqlError& error) const
    {
        const QString reason = Reason(error);
        throw EArchiveError(QStringLiteral("%1: %2").arg(what, reason), FaultOf(Config.Driver, error), reason);
    }

    // The three words in which the table definitions of the two drivers differ.
    QString Dialect(const char* sql) const
    {
        QString text = QString::fromLatin1(sql);
        const bool sqlite = Sqlite();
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

    // The first value of a statement's first row; def when it has none.
    QVariant Value(const QString& sql, const QVariantList& values, const QString& what, const QVariant& def = {})
    {
        QSqlQuery& q = Run(sql, values, what);
        const QVariant v = q.next() ? q.value(0) : def;
        q.finish();
        return v;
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

    // SQLite makes the file's -wal and -shm with the file's own permissions.
    // Made while the file was marked read-only (opened then to read), they
    // stay read-only once the file is writable again, and SQLite would then
    // refuse every write ("attempt to write a readonly database") for good:
    // they take the file's permissions again.
    static void MendSideFiles(const QString& file)
    {
        const QFileDevice::Permissions mode = QFileInfo(file).permissions();
        if (!(mode & QFileDevice::WriteOwner))
            return;
        for (const char* suffix : {"-wal", "-shm"}) {
            const QString side = file + QLatin1String(suffix);
            const QFileInfo info(side);
            if (info.isFile() && !(info.permissions() & QFileDevice::WriteOwner))
                QFile::setPermissions(side, info.permissions() | (mode & (QFileDevice::WriteOwner | QFileDevice::WriteUser)));
        }
    }

    // An SQLite file may be marked read-only while it is open: looked at
    // before every write, as the settings file is.
    void CheckWritable() const
    {
        if (ReadOnly || (Sqlite() && IsMarkedReadOnly(Config.SqliteFile)))
            throw EArchiveError(QStringLiteral("%1 is marked read-only.").arg(Config.DisplayName()), afConnection,
                                QStringLiteral("the file is marked read-only"));
    }

    // SQLite, to write: the file at the path must still be the one open,
    // else nothing more is written (what would go into a deleted or
    // replaced file is not in the archive).
    void CheckFile(const QString& what)
    {
        if (!Sqlite() || Reading)
            return;
        if (!FileId.Valid) {
            FileId = IdentityOfPath(Config.SqliteFile); // a new file, made by its first write
            return;
        }
        const QString change = ArchiveFileChange(Config, FileId);
        if (!change.isEmpty())
            throw EArchiveError(QStringLiteral("%1: %2").arg(what, change), afConnection, change);
    }

    // Begins a transaction; rolls it back unless committed. SQLite takes
    // the write lock at once (BEGIN IMMEDIATE), so that what is read in it
    // (a schema version) cannot change before the transaction writes.
    class TTransaction {
    public:
        TTransaction(TPrivate& d, const QString& what) : d_(d), what_(what)
        {
            d_.Direct(d_.Sqlite() ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"), what_);
        }
        ~TTransaction()
        {
            if (!done_) {
                QSqlQuery q(d_.Db());
                q.exec(QStringLiteral("ROLLBACK"));
            }
        }
        void Commit()
        {
            d_.CheckFile(what_);
            d_.Direct(QStringLiteral("COMMIT"), what_);
            done_ = true;
        }

    private:
        TPrivate& d_;
        QString what_;
        bool done_ = false;
    };

    qint64 CountRows(const QString& table)
    {
        return Value(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE plant_id = ?").arg(table), {PlantId},
                     QStringLiteral("Live samples cannot be counted"), 0)
            .toLongLong();
    }

    // One step of bringing the tables up to date: a statement, or work of
    // its own.
    struct TStep {
        QString Sql;
        void (TPrivate::*Work)() = nullptr;
    };
    std::vector<TStep> StepsToVersion(int version) const;

    void Open();
    void CheckSqliteFile();
    int ReadVersion();
    void Migrate();
    void FillContentHashes();
    void RestartIdentities();
    qint64 FindOrAddPlant(const QString& name);
    void FindPlant();
};

std::vector<TArchive::TPrivate::TStep> TArchive::TPrivate::StepsToVersion(int version) const
{
    std::vector<TStep> steps;
    const auto add = [&](const auto& statements) {
        for (const char* sql : statements)
            steps.push_back({Dialect(sql), nullptr});
    };
    switch (version) {
    case 1:
        add(kSchemaVersion1);
        break;
    case 2:
        // The content hashes of the read-outs there are, then the rest.
        steps.push_back({QStringLiteral("ALTER TABLE readout ADD COLUMN content_hash TEXT"), nullptr});
        steps.push_back({QString(), &TPrivate::FillContentHashes});
        add(kSchemaVersion2);
        break;
    case 3:
        add(kSchemaVersion3);
        // Rows were copied with their ids: PostgreSQL's identities go on
        // after the highest.
        steps.push_back({QString(), &TPrivate::RestartIdentities});
        break;
    case 4:
        add(kSchemaVersion4);
        break;
    case 5:
        add(kSchemaVersion5);
        break;
    }
    return steps;
}

namespace {

// An archive that this program cannot use: "<name> <what>." as the message,
// "it <what>" as the cause (a box names the database itself).
[[noreturn]] void Unusable(const QString& name, const QString& what)
{
    throw EArchiveError(QStringLiteral("%1 %2.").arg(name, what), afUnusable, QStringLiteral("it ") + what);
}

// What is missing where Qt has no driver for the database, in words that
// say what brings it.
QString NoDriver(bool sqlite)
{
#ifdef Q_OS_WIN
    return sqlite ? QStringLiteral("this program has no driver for SQLite databases (Qt's sqldrivers\\qsqlite.dll "
                                   "beside the program)")
                  : QStringLiteral("this program has no driver for PostgreSQL databases (Qt's sqldrivers\\qsqlpsql.dll "
                                   "and PostgreSQL's libpq.dll beside the program)");
#else
    return sqlite ? QStringLiteral("this program has no driver for SQLite databases (Qt's driver QSQLITE, on Debian "
                                   "the package libqt6sql6-sqlite)")
                  : QStringLiteral("this program has no driver for PostgreSQL databases (Qt's driver QPSQL, on Debian "
                                   "the package libqt6sql6-psql)");
#endif
}

} // namespace

void TArchive::TPrivate::Open()
{
    const bool sqlite = Sqlite();
    QSqlDatabase db = QSqlDatabase::addDatabase(sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"),
                                                Connection);
    if (!db.isValid())
        throw EArchiveError(QStringLiteral("%1 cannot be opened: %2.").arg(Config.DisplayName(), NoDriver(sqlite)),
                            afNoDriver, NoDriver(sqlite));
    if (sqlite) {
        const QFileInfo info(Config.SqliteFile);
        if (info.isDir())
            Unusable(Config.DisplayName(), QStringLiteral("is a folder"));
        if (Reading && !info.exists())
            throw EArchiveError(QStringLiteral("The archive %1 does not exist: nothing has been archived there yet.")
                                    .arg(Config.DisplayName()),
                                afAbsent);
        if (Reading && info.size() == 0)
            throw EArchiveError(
                QStringLiteral("The archive %1 is empty: nothing has been archived there yet.").arg(Config.DisplayName()),
                afAbsent);
        ReadOnly = Reading || IsMarkedReadOnly(Config.SqliteFile);
        // Also before a reader opens it: SQLite shares one -shm between the
        // connections of a process, opened as the first one found it.
        if (!IsMarkedReadOnly(Config.SqliteFile))
            MendSideFiles(Config.SqliteFile);
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kSqliteBusyTimeoutMs);
        if (ReadOnly)
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        db.setConnectOptions(options);
        db.setDatabaseName(Config.SqliteFile);
    } else {
        db.setHostName(Config.Host);
        if (Config.Port >= 0)
            db.setPort(Config.Port);
        db.setDatabaseName(Config.DatabaseName);
        db.setUserName(Config.UserName);
        db.setConnectOptions(PostgresConnectOptions(Config.Options));
    }
    if (!db.open())
        Fail(QStringLiteral("%1 cannot be opened").arg(Config.DisplayName()), db.lastError());
#ifdef OMBRIX_HAVE_LIBPQ
    if (!sqlite && Interrupter) {
        const QVariant handle = db.driver()->handle();
        // Qt 6 names the type by its struct, pg_conn.
        if (qstrcmp(handle.typeName(), "PGconn*") == 0 || qstrcmp(handle.typeName(), "pg_conn*") == 0) {
            if (PGconn* conn = *static_cast<PGconn* const*>(handle.data())) {
                QMutexLocker lock(&Interrupter->mutex_);
                Interrupter->socket_ = PQsocket(conn);
            }
        }
    }
#endif
    if (sqlite && !ReadOnly) {
        CheckSqliteFile();
        // WAL: readers (a history window) never wait for the writer;
        // synchronous=NORMAL is safe with WAL and saves a sync per commit.
        // Another program switching a new file at the same moment makes
        // SQLite refuse at once, without its busy time-out: tried again.
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            QSqlQuery q(Db());
            if (q.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
                break;
            if ((q.lastError().nativeErrorCode().toInt() & 0xff) != 5 /* SQLITE_BUSY */
                || waited.elapsed() > kSqliteBusyTimeoutMs)
                Fail(QStringLiteral("WAL mode"), q.lastError());
            QThread::msleep(20);
        }
        Direct(QStringLiteral("PRAGMA synchronous=NORMAL"), QStringLiteral("WAL mode"));
        Direct(QStringLiteral("PRAGMA journal_size_limit=%1").arg(kWalSizeLimitBytes), QStringLiteral("WAL mode"));
    }
    if (sqlite && !Reading)
        FileId = IdentityOfPath(Config.SqliteFile);
    if (sqlite) {
        Direct(QStringLiteral("PRAGMA foreign_keys=ON"), QStringLiteral("Session settings"));
    } else {
        Direct(QStringLiteral("SET client_min_messages = WARNING"), QStringLiteral("Session settings"));
        // Opened to read: the server refuses any change as well.
        if (Reading)
            Direct(QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"),
                   QStringLiteral("Session settings"));
    }
}

// Before anything is written into an SQLite file that is there already:
// it must be an archive, or empty, and whole. Nothing is changed in a file
// that is refused.
void TArchive::TPrivate::CheckSqliteFile()
{
    const QString name = Config.DisplayName();
    QSqlQuery q(Db());
    if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'"))) {
        const QSqlError error = q.lastError();
        throw EArchiveError(QStringLiteral("%1 cannot be used: %2").arg(name, Reason(error)),
                            FaultOf(adSqlite, error), Reason(error));
    }
    QStringList tables;
    while (q.next())
        tables << q.value(0).toString();
    q.finish();
    if (tables.isEmpty())
        return; // new or empty: the tables are made below
    if (!tables.contains(QStringLiteral("archive_version"))) {
        tables.sort();
        Unusable(name, QStringLiteral("is no archive of this program: it holds the tables %1 of another one and is "
                                      "left as it is")
                           .arg(tables.join(QLatin1String(", "))));
    }
    if (!q.exec(QStringLiteral("PRAGMA quick_check"))) {
        const QSqlError error = q.lastError();
        throw EArchiveError(QStringLiteral("%1 is damaged and is left as it is: %2").arg(name, Reason(error)),
                            FaultOf(adSqlite, error) == afConnection ? afConnection : afUnusable, Reason(error));
    }
    QStringList problems;
    while (q.next()) {
        for (const QString& line : q.value(0).toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (!line.startsWith(QLatin1String("***"))) // "*** in database main ***"
                problems << line.trimmed();
    }
    q.finish();
    if (problems != QStringList{QStringLiteral("ok")})
        Unusable(name, QStringLiteral("is damaged (SQLite's check says: %1) and is left as it is")
                           .arg(problems.mid(0, 3).join(QLatin1String("; "))));
}

int TArchive::TPrivate::ReadVersion()
{
    if (!Db().tables().contains(QStringLiteral("archive_version")))
        return 0;
    QSqlQuery q(Db());
    if (!q.exec(QStringLiteral("SELECT version FROM archive_version")))
        Fail(QStringLiteral("The archive's version cannot be read"), q.lastError());
    if (!q.next())
        Unusable(Config.DisplayName(), QStringLiteral("has an empty version table (archive_version): it is no "
                                                      "archive this program can use"));
    return q.value(0).toInt();
}

void TArchive::TPrivate::Migrate()
{
    const QString what = QStringLiteral("The archive's tables cannot be set up");
    const auto checkVersion = [&] {
        if (Version > TArchive::kSchemaVersion)
            Unusable(Config.DisplayName(), QStringLiteral("has the version %1 of the archive; this program knows up to %2")
                                               .arg(QString::number(Version), QString::number(TArchive::kSchemaVersion)));
    };
    Version = ReadVersion();
    if (Reading && Version == 0) {
        // An SQLite file of another program is said as such.
        QStringList tables;
        if (Sqlite())
            for (const QString& table : Db().tables())
                if (!table.startsWith(QLatin1String("sqlite")))
                    tables << table;
        if (!tables.isEmpty()) {
            tables.sort();
            Unusable(Config.DisplayName(),
                     QStringLiteral("is no archive of this program: it holds the tables %1 of another one")
                         .arg(tables.join(QLatin1String(", "))));
        }
        throw EArchiveError(QStringLiteral("%1 holds no archive: nothing has been archived there yet.")
                                .arg(Config.DisplayName()),
                            afAbsent);
    }
    checkVersion();
    // Reading takes the tables as they are; the writer brings them up to
    // date when it first writes.
    if (Version == TArchive::kSchemaVersion || Reading)
        return;
    CheckWritable();
    TTransaction transaction(*this, what);
    // The version is read again under the write lock: another program may
    // have set the tables up meanwhile. On PostgreSQL several PCs may open a
    // new database at once: one sets it up, the others wait here.
    if (!Sqlite()) {
        Direct(QStringLiteral("SELECT pg_advisory_xact_lock(7162530)"), what);
        // Copying a large archive's samples takes longer than a statement
        // may; nothing else runs meanwhile.
        Direct(QStringLiteral("SET LOCAL statement_timeout = 0"), what);
    }
    Version = ReadVersion();
    checkVersion();
    if (Interrupter) {
        QMutexLocker lock(&Interrupter->mutex_);
        Interrupter->quiet_ = true;
    }
    for (int step = Version; step < TArchive::kSchemaVersion; ++step) {
        for (const TStep& s : StepsToVersion(step + 1)) {
            if (s.Work)
                (this->*s.Work)();
            else
                Direct(s.Sql, what);
        }
    }
    transaction.Commit();
    if (Interrupter) {
        QMutexLocker lock(&Interrupter->mutex_);
        Interrupter->quiet_ = false;
    }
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

void TArchive::TPrivate::RestartIdentities()
{
    if (Sqlite())
        return; // an INTEGER PRIMARY KEY goes on after the highest by itself
    for (const char* table : {"plant", "readout"})
        Direct(QStringLiteral("SELECT setval(pg_get_serial_sequence('%1', 'id'), COALESCE(MAX(id), 0) + 1, false)"
                              " FROM %1")
                   .arg(QLatin1String(table)),
               QStringLiteral("The archive's tables cannot be set up"));
}

qint64 TArchive::TPrivate::FindOrAddPlant(const QString& name)
{
    const QString what = QStringLiteral("The plant cannot be found in the archive");
    const QString select = QStringLiteral("SELECT id FROM plant WHERE name = ?");
    qint64 id = Value(select, {name}, what, -1).toLongLong();
    if (id >= 0 || ReadOnly || Reading)
        return id;
    Run(QStringLiteral("INSERT INTO plant (name) VALUES (?) ON CONFLICT (name) DO NOTHING"), {name}, what);
    id = Value(select, {name}, what, -1).toLongLong();
    if (id < 0)
        throw EArchiveError(what);
    return id;
}

void TArchive::TPrivate::FindPlant()
{
    PlantId = FindOrAddPlant(Config.Plant);
    if (PlantId >= 0 || !Reading)
        return;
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

TArchive::TArchive(const TArchiveConfig& config, TArchiveAccess access,
                   std::shared_ptr<TArchiveInterrupter> interrupter)
    : d(std::make_unique<TPrivate>())
{
    d->Config = config;
    d->Reading = access == aaRead;
    d->ReadOnly = d->Reading;
    d->Interrupter = std::move(interrupter);
    d->Connection = QStringLiteral("ombrix-archive-%1").arg(connectionCounter.fetchAndAddRelaxed(1));
    try {
        d->Open();
        d->Migrate();
        d->FindPlant();
    } catch (...) {
        // The statements go first (Qt frees them on the connection), then
        // the socket is let go of, then closed.
        d->Statements.clear();
        if (d->Interrupter)
            d->Interrupter->LetGo();
        { QSqlDatabase db = d->Db(); db.close(); }
        QSqlDatabase::removeDatabase(d->Connection);
        throw;
    }
}

TArchive::~TArchive()
{
    d->Statements.clear();
    if (d->Interrupter)
        d->Interrupter->LetGo();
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

QString TArchive::Plant() const
{
    return d->Config.Plant;
}

bool TArchive::StoreReadout(const TReadout& r)
{
    d->CheckWritable();
    const QString what = QStringLiteral("The read-out of %1 cannot be stored").arg(r.ReadAt.toString(Qt::ISODate));
    const qint64 readAt = r.ReadAt.toMSecsSinceEpoch();
    const bool hasStart = r.Start.isValid();
    const bool hasDays = hasStart && !r.Values.empty();
    TPrivate::TTransaction transaction(*d, what);
    QSqlQuery& insert = d->Run(
        QStringLiteral("INSERT INTO readout (plant_id, kind, read_at, source, raw, start_day, last_day, day_count,"
                       " content_hash, doubt) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                       " ON CONFLICT (plant_id, content_hash) DO NOTHING RETURNING id"),
        {d->PlantId, ReadoutKindName(r.Kind), readAt, r.Source, r.Raw,
         hasStart ? QVariant(DayKey(r.Start)) : NullInt(),
         hasDays ? QVariant(DayKey(r.Start.addDays(static_cast<qint64>(r.Values.size()) - 1))) : NullInt(),
         r.DayCount, QString::fromLatin1(ReadoutContentHash(r.Kind, readAt, r.Source, r.Raw)),
         r.Doubt.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(r.Doubt)},
        what);
    const bool added = insert.next();
    const qint64 id = added ? insert.value(0).toLongLong() : 0;
    insert.finish();
    if (added && hasDays) {
        const QVariant plant = d->PlantId;
        d->InsertRows(QStringLiteral("INSERT INTO day_value (plant_id, day, wh, readout_id, read_at)"),
                      r.Kind == rkLogger
                          // Stored later: received later. It wins over every logger
                          // read-out's value, and over a file saved before it was read.
                          ? QStringLiteral("ON CONFLICT (plant_id, day) DO UPDATE SET wh = excluded.wh,"
                                           " readout_id = excluded.readout_id, read_at = excluded.read_at"
                                           " WHERE excluded.read_at >= day_value.read_at"
                                           " OR (SELECT kind FROM readout WHERE id = day_value.readout_id) = 'logger'")
                          // A file wins only where it was saved after the value was read.
                          : QStringLiteral("ON CONFLICT (plant_id, day) DO UPDATE SET wh = excluded.wh,"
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
    if (count == 0)
        return;
    const QString what = QStringLiteral("%1 live samples cannot be stored").arg(count);
    TPrivate::TTransaction transaction(*d, what);
    const QVariant plant = d->PlantId;
    const QVariant writer = d->WriterId;
    d->InsertRows(QStringLiteral("INSERT INTO sample (plant_id, t, writer, seq, p, us, un, temp)"),
                  QStringLiteral("ON CONFLICT DO NOTHING"), kSampleColumns, count, kSamplesPerStatement,
                  [&](QSqlQuery& q, size_t i, int at) {
                      const TSample& s = samples[i];
                      q.bindValue(at, plant);
                      q.bindValue(at + 1, s.MSecs);
                      q.bindValue(at + 2, writer);
                      q.bindValue(at + 3, s.Seq);
                      q.bindValue(at + 4, s.Values.Leistung);
                      q.bindValue(at + 5, s.Values.SolarU);
                      q.bindValue(at + 6, s.Values.NetzU);
                      q.bindValue(at + 7, s.Values.Temperatur);
                  },
                  what);
    transaction.Commit();
}

void TArchive::UseWriter(const TWriterRun& run)
{
    d->CheckWritable();
    const QString what = QStringLiteral("The writer cannot be entered into the archive");
    TPrivate::TTransaction transaction(*d, what);
    const qint64 plant = d->FindOrAddPlant(run.Plant);
    d->Run(QStringLiteral("INSERT INTO writer (plant_id, run_key, host, process, started, beat)"
                          " VALUES (?, ?, ?, ?, ?, 0) ON CONFLICT (run_key) DO NOTHING"),
           {plant, run.RunKey, run.Host, run.Process, run.Started}, what);
    const qint64 writer = d->Value(QStringLiteral("SELECT id FROM writer WHERE run_key = ?"), {run.RunKey}, what, -1)
                              .toLongLong();
    if (writer < 0)
        throw EArchiveError(what);
    transaction.Commit();
    d->Config.Plant = run.Plant;
    d->PlantId = plant;
    d->WriterId = writer;
    d->Beats.clear();
}

std::vector<TWriterRun> TArchive::Beat()
{
    d->CheckWritable();
    const QString what = QStringLiteral("The writer's beat cannot be written");
    std::vector<TWriterRun> others;
    TPrivate::TTransaction transaction(*d, what);
    d->Run(QStringLiteral("UPDATE writer SET beat = beat + 1 WHERE id = ?"), {d->WriterId}, what);
    QSqlQuery& q = d->Run(QStringLiteral("SELECT id, beat, run_key, host, process, started FROM writer"
                                         " WHERE plant_id = ? AND id <> ?"),
                          {d->PlantId, d->WriterId}, what);
    std::map<qint64, qint64> beats;
    while (q.next()) {
        const qint64 id = q.value(0).toLongLong();
        const qint64 beat = q.value(1).toLongLong();
        beats[id] = beat;
        const auto seen = d->Beats.find(id);
        if (seen != d->Beats.end() && seen->second != beat)
            others.push_back({d->Config.Plant, q.value(2).toString(), q.value(3).toString(), q.value(4).toLongLong(),
                              q.value(5).toLongLong()});
    }
    q.finish();
    transaction.Commit();
    d->Beats = std::move(beats);
    return others;
}

qint64 TArchive::FoldSamples(qint64 before, const TTimeRange& pinned, qint64 maxSpanMs)
{
    d->CheckWritable();
    const QString what = QStringLiteral("Old live samples cannot be folded");
    // Whole minutes only: a minute is either all raw or all folded.
    qint64 end = FloorMinute(before) * kMinute;
    qint64 pinFrom = end, pinTo = end;
    if (pinned.To > pinned.From) {
        pinFrom = FloorMinute(pinned.From) * kMinute;
        pinTo = CeilMinute(pinned.To) * kMinute;
    }
    TPrivate::TTransaction transaction(*d, what);
    if (maxSpanMs > 0) {
        // From the oldest sample to fold on, a span at most.
        const QVariant oldest = d->Value(QStringLiteral("SELECT MIN(t)" OMBRIX_FOLDED_SAMPLES),
                                         {d->PlantId, end, pinFrom, pinTo}, what);
        if (oldest.isNull())
            return 0;
        end = std::min(end, FloorMinute(oldest.toLongLong() + maxSpanMs) * kMinute);
        if (end <= oldest.toLongLong())
            end = (FloorMinute(oldest.toLongLong()) + 1) * kMinute;
    }
    const QVariantList args{d->PlantId, end, pinFrom, pinTo};
    d->Run(FoldStatement(), args, what);
    QSqlQuery& remove = d->Run(QString::fromLatin1(kFoldDelete), args, what);
    const qint64 folded = remove.numRowsAffected();
    transaction.Commit();
    return folded;
}

std::optional<qint64> TArchive::NewestSampleMSecs()
{
    const QString what = QStringLiteral("Live samples cannot be read");
    const QVariant raw = d->Value(QStringLiteral("SELECT MAX(t) FROM sample WHERE plant_id = ?"), {d->PlantId}, what);
    QVariant folded;
    if (d->Version >= 2) {
        folded = d->Value(QStringLiteral("SELECT MAX(minute) FROM sample_minute WHERE plant_id = ?"), {d->PlantId},
                          what);
        if (!folded.isNull())
            folded = folded.toLongLong() * kMinute + kMinute - 1;
    }
    if (raw.isNull() && folded.isNull())
        return std::nullopt;
    if (raw.isNull())
        return folded.toLongLong();
    if (folded.isNull())
        return raw.toLongLong();
    return std::max(raw.toLongLong(), folded.toLongLong());
}

bool TArchive::CompactLog()
{
    if (!d->Sqlite() || d->ReadOnly)
        return true;
    // Its first column says whether a reader was in the way (1): then the
    // log was written into the file as far as it could be, and synced, but
    // not cut back.
    const QString what = QStringLiteral("The write-ahead log cannot be written");
    const bool cut = d->Value(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"), {}, what, 0).toInt() == 0;
    // Synced into the file it has open: what counts is whether that is
    // still the archive at its path.
    d->CheckFile(what);
    return cut;
}

TFileIdentity TArchive::FileIdentity() const
{
    return d->FileId;
}

QString ArchiveFileChange(const TArchiveConfig& config, const TFileIdentity& opened)
{
    if (config.Driver != adSqlite || !opened.Valid)
        return QString();
    const TFileIdentity now = IdentityOfPath(config.SqliteFile);
    if (now == opened)
        return QString();
    const QString folder = QFileInfo(config.SqliteFile).absolutePath();
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("its folder %1 was removed while the tool ran").arg(QDir::toNativeSeparators(folder));
    if (!now.Valid)
        return QStringLiteral("the file was deleted while the tool ran");
    return QStringLiteral("the file was replaced by another one while the tool ran");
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

TDaySamples TArchive::Samples(qint64 from, qint64 to)
{
    const QString what = QStringLiteral("Live samples cannot be read");
    TDaySamples result;
    // Samples at the same time in the order they came (by writer and
    // sequence, from version 3 on).
    QSqlQuery& raw = d->Run(d->Version >= 3 ? QStringLiteral("SELECT t, p, us, un, temp FROM sample"
                                                             " WHERE plant_id = ? AND t >= ? AND t < ?"
                                                             " ORDER BY t, writer, seq")
                                            : QStringLiteral("SELECT t, p, us, un, temp FROM sample"
                                                             " WHERE plant_id = ? AND t >= ? AND t < ? ORDER BY t"),
                            {d->PlantId, from, to}, what);
    while (raw.next()) {
        TSample s;
        s.MSecs = raw.value(0).toLongLong();
        s.Values = {raw.value(1).toInt(), raw.value(2).toInt(), raw.value(3).toInt(), raw.value(4).toInt()};
        result.Raw.push_back(s);
    }
    raw.finish();
    if (d->Version < 2) // no minute rows before version 2
        return result;
    QSqlQuery& minutes = d->Run(
        QStringLiteral("SELECT minute, n, p_sum, p_min, p_max, us_sum, us_min, us_max, un_sum, un_min, un_max,"
                       " temp_sum, temp_min, temp_max FROM sample_minute"
                       " WHERE plant_id = ? AND minute >= ? AND minute < ? ORDER BY minute"),
        {d->PlantId, CeilMinute(from), CeilMinute(to)}, what);
    while (minutes.next()) {
        TMinuteSample m;
        m.MSecs = minutes.value(0).toLongLong() * kMinute;
        m.Count = minutes.value(1).toInt();
        m.Leistung = Stats(minutes, 2, m.Count);
        m.SolarU = Stats(minutes, 5, m.Count);
        m.NetzU = Stats(minutes, 8, m.Count);
        m.Temperatur = Stats(minutes, 11, m.Count);
        result.Minutes.push_back(m);
    }
    minutes.finish();
    return result;
}

std::vector<TReadoutCover> TArchive::ReadoutsCovering(const QDate& day)
{
    const QString what = QStringLiteral("The read-outs of a day cannot be read");
    const int key = DayKey(day);
    QSqlQuery& current = d->Run(QStringLiteral("SELECT readout_id FROM day_value WHERE plant_id = ? AND day = ?"),
                                {d->PlantId, key}, what);
    const qint64 currentId = current.next() ? current.value(0).toLongLong() : -1;
    current.finish();
    QSqlQuery& q = d->Run(QStringLiteral("SELECT id, kind, read_at, source, raw, start_day, day_count FROM readout"
                                         " WHERE plant_id = ? AND last_day >= ? AND start_day <= ?"
                                         " ORDER BY id DESC"),
                          {d->PlantId, key, key}, what);
    std::vector<TReadoutCover> covers;
    while (q.next()) {
        TReadoutCover c;
        c.Id = q.value(0).toLongLong();
        if (!ReadoutKindFromName(q.value(1).toString(), c.Kind))
            continue;
        c.ReadAt = QDateTime::fromMSecsSinceEpoch(q.value(2).toLongLong());
        c.Source = q.value(3).toString();
        c.Start = DateFromDayKey(q.value(5).toLongLong());
        c.DayCount = q.value(6).toInt();
        qint32 value = 0;
        if (!ReadoutValueAt(c.Kind, q.value(4).toByteArray(), static_cast<int>(c.Start.daysTo(day)), value))
            continue;
        c.Wh = value;
        c.Current = c.Id == currentId;
        covers.push_back(c);
    }
    q.finish();
    std::stable_partition(covers.begin(), covers.end(), [](const TReadoutCover& c) { return c.Current; });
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

// ---------------------------------------------------------------- what is published

std::vector<TReadoutWithDays> TArchive::ReadoutsAfter(qint64 id, int most)
{
    const QString what = QStringLiteral("The read-outs after %1 cannot be read").arg(id);
    QSqlQuery& q = d->Run(QStringLiteral("SELECT id, kind, read_at, source, raw, start_day FROM readout"
                                         " WHERE plant_id = ? AND id > ? AND start_day IS NOT NULL"
                                         " ORDER BY id LIMIT ?"),
                          {d->PlantId, id, most}, what);
    struct TRow {
        qint64 Id;
        TReadoutKind Kind;
        QDateTime ReadAt;
        QString Source;
        QByteArray Raw;
        QDate Start;
    };
    std::vector<TRow> rows;
    while (q.next()) {
        TRow row{q.value(0).toLongLong(), rkLogger, QDateTime::fromMSecsSinceEpoch(q.value(2).toLongLong()),
                 q.value(3).toString(), q.value(4).toByteArray(), DateFromDayKey(q.value(5).toLongLong())};
        if (ReadoutKindFromName(q.value(1).toString(), row.Kind))
            rows.push_back(std::move(row));
    }
    q.finish();
    std::vector<TReadoutWithDays> readouts;
    for (const TRow& row : rows) {
        TReadoutWithDays r;
        r.Id = row.Id;
        r.Kind = row.Kind;
        r.ReadAt = row.ReadAt;
        r.Source = row.Source;
        for (int i = 0;; ++i) {
            qint32 value = 0;
            if (!ReadoutValueAt(row.Kind, row.Raw, i, value))
                break;
            const QDate day = row.Start.addDays(i);
            // What the newest read-out before it gave this day.
            QSqlQuery& before = d->Run(QStringLiteral("SELECT kind, raw, start_day FROM readout"
                                                      " WHERE plant_id = ? AND id < ? AND start_day <= ? AND last_day >= ?"
                                                      " ORDER BY id DESC LIMIT 1"),
                                       {d->PlantId, row.Id, DayKey(day), DayKey(day)}, what);
            std::optional<qint64> earlier;
            if (before.next()) {
                TReadoutKind kind = rkLogger;
                qint32 v = 0;
                if (ReadoutKindFromName(before.value(0).toString(), kind)
                    && ReadoutValueAt(kind, before.value(1).toByteArray(),
                                      static_cast<int>(DateFromDayKey(before.value(2).toLongLong()).daysTo(day)), v))
                    earlier = v;
            }
            before.finish();
            r.Days.push_back({day, value, earlier});
        }
        readouts.push_back(std::move(r));
    }
    return readouts;
}

QDateTime TArchive::NewestReadoutAt()
{
    const QVariant v = d->Value(QStringLiteral("SELECT MAX(read_at) FROM readout WHERE plant_id = ? AND kind = 'logger'"
                                               " AND start_day IS NOT NULL"),
                                {d->PlantId}, QStringLiteral("The newest read-out cannot be read"));
    return v.isNull() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(v.toLongLong());
}

QDate TArchive::NewestDay()
{
    const QVariant v = d->Value(QStringLiteral("SELECT MAX(day) FROM day_value WHERE plant_id = ?"), {d->PlantId},
                                QStringLiteral("The newest day cannot be read"));
    return v.isNull() ? QDate() : DateFromDayKey(v.toLongLong());
}

qint64 TArchive::TotalWh()
{
    const QVariant v = d->Value(QStringLiteral("SELECT SUM(wh) FROM day_value WHERE plant_id = ?"), {d->PlantId},
                                QStringLiteral("The total cannot be read"));
    return v.isNull() ? 0 : v.toLongLong();
}

std::optional<qint64> TArchive::EndDayWh(const QDate& day)
{
    const QString what = QStringLiteral("The read-outs of a day cannot be read");
    QSqlQuery& q = d->Run(QStringLiteral("SELECT kind, raw, start_day FROM readout WHERE plant_id = ? AND last_day = ?"),
                          {d->PlantId, DayKey(day)}, what);
    std::optional<qint64> most;
    while (q.next()) {
        TReadoutKind kind = rkLogger;
        qint32 v = 0;
        if (ReadoutKindFromName(q.value(0).toString(), kind)
            && ReadoutValueAt(kind, q.value(1).toByteArray(),
                              static_cast<int>(DateFromDayKey(q.value(2).toLongLong()).daysTo(day)), v))
            most = std::max<qint64>(most.value_or(v), v);
    }
    q.finish();
    return most;
}

qint64 TArchive::PublishMark(const QString& broker)
{
    if (d->Version < 5)
        return 0;
    return d->Value(QStringLiteral("SELECT readout_id FROM publish_mark WHERE plant_id = ? AND broker = ?"),
                    {d->PlantId, broker}, QStringLiteral("What the broker %1 has cannot be read").arg(broker),
                    QVariant(qint64(0)))
        .toLongLong();
}

void TArchive::SetPublishMark(const QString& broker, qint64 readoutId)
{
    d->CheckWritable();
    const QString what = QStringLiteral("What the broker %1 has cannot be noted").arg(broker);
    TPrivate::TTransaction transaction(*d, what);
    d->Run(QStringLiteral("INSERT INTO publish_mark (plant_id, broker, readout_id) VALUES (?, ?, ?)"
                          " ON CONFLICT (plant_id, broker) DO UPDATE SET readout_id = excluded.readout_id"
                          " WHERE excluded.readout_id > publish_mark.readout_id"),
           {d->PlantId, broker, readoutId}, what)
        .finish();
    transaction.Commit();
}
