// The archive on SQLite: a file in a temporary folder, and the faults of a
// file: marked read-only, and a full disk (a file size limit; POSIX only:
// Windows has no limit of a process's file size, and a small volume cannot
// be made in a test). Then what only a file has: locked by another
// connection, damaged, another program's, no database at all; its
// write-ahead log after a large fold; two programs opening a new file at
// once. And the journal's files: damaged ones a killed run left, segments
// of killed runs replayed in order, a writer killed with two segments (a
// child process; the program's next start writes them), and the count at
// the end while a write is still under way.
#include "base/ProcessEnd.h"
#include "testing/ArchiveTestCases.h"

#include "archive/ArchiveWriter.h"
#include "archive/Journal.h"
#include "testing/FileFaults.h"
#include "testing/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QProcess>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstring>
#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif
#ifdef Q_OS_LINUX
#include "pty/PtyPair.h"
#include "testing/ProgramRun.h"
#endif
#include <thread>

namespace {

class TSqliteBackend : public TArchiveBackend {
public:
    TSqliteBackend()
    {
#ifdef Q_OS_UNIX
        // Past the limit, write() fails with EFBIG instead of the signal
        // ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &limit_);
#endif
    }

    TArchiveConfig NewDatabase(const QString& plant) override
    {
        return SqliteArchiveConfig(dir_.filePath(QStringLiteral("archive-%1.sqlite").arg(++count_)), plant);
    }
    QString IdType() const override { return QStringLiteral("INTEGER PRIMARY KEY"); }
    QString BlobType() const override { return QStringLiteral("BLOB"); }
#ifdef Q_OS_UNIX
    QStringList Faults() const override { return {QStringLiteral("read-only file"), QStringLiteral("full disk")}; }
#else
    QStringList Faults() const override { return {QStringLiteral("read-only file")}; }
#endif

    bool Inject(const QString& fault, const TArchiveConfig& config) override
    {
        if (fault == QLatin1String("read-only file")) {
            // No write bit: read-only also for root, as for the settings file.
            return QFile::setPermissions(config.SqliteFile, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        }
#ifdef Q_OS_UNIX
        // The disk is full for every file this process writes beyond 1 kB.
        rlimit small = limit_;
        small.rlim_cur = 1024;
        return setrlimit(RLIMIT_FSIZE, &small) == 0;
#else
        return false;
#endif
    }

    bool Repair(const QString& fault, const TArchiveConfig& config) override
    {
        if (fault == QLatin1String("read-only file"))
            return QFile::setPermissions(config.SqliteFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                                | QFile::ReadOther);
#ifdef Q_OS_UNIX
        return setrlimit(RLIMIT_FSIZE, &limit_) == 0;
#else
        return false;
#endif
    }

#ifdef Q_OS_UNIX
    void Cleanup() override { setrlimit(RLIMIT_FSIZE, &limit_); }
#else
    void Cleanup() override {}
#endif

    bool RefuseReadoutsFrom(const TArchiveConfig& config, const QString& port) override
    {
        TRawConnection raw(config);
        return raw.Exec(QStringLiteral("CREATE TRIGGER refuse_port BEFORE INSERT ON readout WHEN NEW.source = '%1'"
                                       " BEGIN SELECT RAISE(ABORT, 'read-outs from %1 are not taken here'); END")
                            .arg(port));
    }

private:
    QTemporaryDir dir_;
    int count_ = 0;
#ifdef Q_OS_UNIX
    rlimit limit_{};
#endif
};

} // namespace

const QDateTime kNow(QDate(2026, 6, 10), QTime(12, 0));

TArchiveWriter::TTiming Fast()
{
    TArchiveWriter::TTiming timing{20, 60, 3600000};
    timing.MaxRetryMs = 500;
    return timing;
}

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class TSqliteFaults : public QObject {
    Q_OBJECT
private slots:
    void eachNewFaultSaidOnce();
    void filesThatAreNoArchive_data();
    void filesThatAreNoArchive();
    void writeAheadLogSmallAfterALargeFold();
    void twoProgramsOpenANewFile();
    void damagedJournalsWriteWhatCanBeRead_data();
    void damagedJournalsWriteWhatCanBeRead();
    void segmentsOfKilledRunsInOrder();
    void writerKilledWithTwoSegments_data();
    void writerKilledWithTwoSegments();
    void countAtTheEndWhileAWriteIsUnderWay();

private:
    TArchiveConfig NewFile(const QString& name)
    {
        return SqliteArchiveConfig(dir_.filePath(name), QStringLiteral("Plant A"));
    }
    QTemporaryDir dir_;
};

// A fault, then another one without a write that worked between them (the
// file marked read-only, then locked by another program's transaction):
// each is said, once; then writing works again and everything is written.
void TSqliteFaults::eachNewFaultSaidOnce()
{
    const TArchiveConfig config = NewFile(QStringLiteral("two-faults.sqlite"));
    { TArchive create(config); }
    // Another program's connection, open before the file is marked
    // read-only. (SQLite shares a process's -shm between its connections,
    // opened as the first one found the file: opened while it is writable,
    // as another program's would be.)
    TRawConnection other(config);
    QCOMPARE(other.Number(QStringLiteral("SELECT COUNT(*) FROM sample")), 0);
    QVERIFY(QFile::setPermissions(config.SqliteFile, QFile::ReadOwner));
    TArchiveWriter writer(config, Fast(), [] { return kNow; });
    QSignalSpy failed(&writer, &TArchiveWriter::Failed);
    QSignalSpy recovered(&writer, &TArchiveWriter::Recovered);
    for (int i = 0; i < 100; ++i)
        writer.AddSample(kNow.toMSecsSinceEpoch() + i * 1000, {i, 1, 2, 3});
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
    QCOMPARE(failed[0][1].toString(), QStringLiteral("the file is marked read-only"));

    // Writable again, but the other connection holds the write lock.
    QVERIFY(other.Exec(QStringLiteral("BEGIN EXCLUSIVE")));
    QVERIFY(QFile::setPermissions(config.SqliteFile, QFile::ReadOwner | QFile::WriteOwner));
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 2, 20000); // after SQLite's busy time-out
    QCOMPARE(failed[1][1].toString(), QStringLiteral("database is locked"));
    QTest::qWait(1000);
    QCOMPARE(failed.size(), 2);
    QCOMPARE(recovered.size(), 0);
    QCOMPARE(writer.Unwritten(), 100);

    QVERIFY(other.Exec(QStringLiteral("ROLLBACK")));
    QTRY_COMPARE_WITH_TIMEOUT(recovered.size(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(writer.Unwritten(), 0, 10000);
    QVERIFY(writer.Shutdown());
    QCOMPARE(failed.size(), 2);
    QCOMPARE(TArchive(config).RawSampleCount(), 100);
}

void TSqliteFaults::filesThatAreNoArchive_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a damaged archive") << "damaged" << "it is damaged (SQLite's check says: ";
    QTest::newRow("another program's database") << "foreign"
                                                << "it is no archive of this program: it holds the tables notes, people "
                                                   "of another one and is left as it is";
    QTest::newRow("no database at all") << "text" << "file is not a database";
}

// A file that is no archive of this program is refused, said once and left
// exactly as it is; what the writer was given waits in the journal.
void TSqliteFaults::filesThatAreNoArchive()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const TArchiveConfig config = NewFile(kind + QStringLiteral(".sqlite"));
    if (kind == QLatin1String("damaged")) {
        {
            TArchive archive(config);
            std::vector<TSample> samples;
            for (int i = 0; i < 20000; ++i)
                samples.push_back({kNow.toMSecsSinceEpoch() + i * 1000, {i, 1, 2, 3}});
            archive.StoreSamples(samples);
        }
        QFile f(config.SqliteFile);
        QVERIFY(f.open(QIODevice::ReadWrite) && f.size() > 20 * 4096);
        // The header of a page in the middle: no page of a b-tree any more.
        f.seek(12 * 4096);
        f.write(QByteArray(64, '\xA5'));
    } else if (kind == QLatin1String("foreign")) {
        TRawConnection raw(config);
        QVERIFY(raw.Exec(QStringLiteral("CREATE TABLE people (name TEXT)")));
        QVERIFY(raw.Exec(QStringLiteral("CREATE TABLE notes (text TEXT)")));
        QVERIFY(raw.Exec(QStringLiteral("INSERT INTO notes VALUES ('keep me')")));
    } else {
        QFile f(config.SqliteFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("Dear diary,\n").repeated(400));
    }
    const QByteArray before = FileBytes(config.SqliteFile);
    TArchiveWriter writer(config, Fast(), [] { return kNow; });
    QSignalSpy failed(&writer, &TArchiveWriter::Failed);
    writer.AddSample(kNow.toMSecsSinceEpoch(), {1, 2, 3, 4});
    writer.AddReadout(MakeDump(6, 1, {5, 6}), kNow, QStringLiteral("COM2"));
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
    const QString said = failed[0][1].toString();
    qInfo("%s", qPrintable(said));
    QVERIFY2(said.startsWith(reason), qPrintable(said));
    QCOMPARE(failed[0][0].toString(), config.DisplayName());
    QTest::qWait(300);
    QCOMPARE(failed.size(), 1);
    QVERIFY(writer.State().Unusable);
    QVERIFY(!writer.Shutdown());
    QCOMPARE(writer.Unwritten(), 2);
    QCOMPARE(TArchiveWriter::WaitingJournals(config).size(), 1);
    QCOMPARE(FileBytes(config.SqliteFile), before);
    QVERIFY(!QFileInfo::exists(config.SqliteFile + QStringLiteral("-wal")));
    // Read (a history window): said the same way, not as an empty archive.
    if (kind == QLatin1String("foreign")) {
        try {
            TArchive reading(config, aaRead);
            QFAIL("read as an archive");
        } catch (const EArchiveError& e) {
            QCOMPARE(e.Kind, afUnusable);
            QCOMPARE(e.Message, QStringLiteral("%1 is no archive of this program: it holds the tables notes, people of "
                                               "another one.")
                                    .arg(config.DisplayName()));
        }
        QCOMPARE(FileBytes(config.SqliteFile), before);
    }
}

// A fold of many samples leaves the write-ahead log small, not as large
// as the fold.
void TSqliteFaults::writeAheadLogSmallAfterALargeFold()
{
    const TArchiveConfig config = NewFile(QStringLiteral("large-fold.sqlite"));
    const qint64 t0 = QDateTime(QDate(2026, 3, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    constexpr int kSamples = 300000; // three and a half days at one a second
    {
        TArchive archive(config);
        std::vector<TSample> samples;
        samples.reserve(kSamples + 1);
        for (int i = 0; i < kSamples; ++i)
            samples.push_back({t0 + i * 1000LL, {i % 3000, 300, 230, 20}});
        samples.push_back({t0 + 40 * 86400000LL, {1, 2, 3, 4}}); // the newest, 40 days on
        archive.StoreSamples(samples);
    }
    QVERIFY(!QFileInfo::exists(config.SqliteFile + QStringLiteral("-wal"))); // checkpointed at the close
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(t0 + 40 * 86400000LL + 60000);
    TArchiveWriter writer(config, Fast(), [now] { return now; });
    writer.AddSample(now.toMSecsSinceEpoch(), {5, 6, 7, 8});
    TArchive check(config, aaRead);
    QTRY_COMPARE_WITH_TIMEOUT(check.RawSampleCount(), 2, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(writer.Unwritten() == 0, 10000);
    // A cut-back that met one of the reads above is tried again soon.
    const auto walSize = [&config] { return QFileInfo(config.SqliteFile + QStringLiteral("-wal")).size(); };
    QTRY_VERIFY2_WITH_TIMEOUT(walSize() <= 4 * 1024 * 1024, qPrintable(QString::number(walSize())), 10000);
    qInfo("write-ahead log after folding %d samples: %lld bytes; the file: %lld bytes", kSamples, walSize(),
          QFileInfo(config.SqliteFile).size());
    QVERIFY(writer.Shutdown());
}

// Two programs opening one new file at the same moment: the tables are set
// up once, both open it.
void TSqliteFaults::twoProgramsOpenANewFile()
{
    for (int round = 0; round < 20; ++round) {
        const TArchiveConfig config = NewFile(QStringLiteral("new-%1.sqlite").arg(round));
        std::atomic<int> ready{0};
        QString errors[2];
        const auto open = [&](int i) {
            ++ready;
            while (ready < 2) {
            }
            try {
                TArchive archive(config);
                if (archive.SchemaVersion() != TArchive::kSchemaVersion)
                    errors[i] = QStringLiteral("version %1").arg(archive.SchemaVersion());
            } catch (const std::exception& e) {
                errors[i] = ExceptionMessage(e);
            }
        };
        std::thread one(open, 0), two(open, 1);
        one.join();
        two.join();
        QVERIFY2(errors[0].isEmpty(), qPrintable(errors[0]));
        QVERIFY2(errors[1].isEmpty(), qPrintable(errors[1]));
    }
}

// ---------------------------------------------------------------- damaged journals

namespace {

// The numbers of the samples an archive holds (each sample's power is its
// number), in order, with repeats.
QList<int> StoredNumbers(const TArchiveConfig& config)
{
    QList<int> numbers;
    TRawConnection raw(config);
    QSqlQuery q(raw.Db());
    if (q.exec(QStringLiteral("SELECT p FROM sample ORDER BY p")))
        while (q.next())
            numbers << q.value(0).toInt();
    return numbers;
}

QList<int> Numbers(int from, int to, int except = 0)
{
    QList<int> numbers;
    for (int i = from; i <= to; ++i)
        if (i != except)
            numbers << i;
    return numbers;
}

// Where each record of a journal begins and ends, and the item's number.
struct TRecordAt {
    qint64 Begin = 0;
    qint64 End = 0;
    TJournalRecord Record;
};

std::vector<TRecordAt> RecordsOf(const QString& path)
{
    std::vector<TRecordAt> records;
    TJournalReader reader(path);
    TRecordAt at;
    at.Begin = reader.Offset();
    while (reader.Next(at.Record)) {
        at.End = reader.Offset();
        records.push_back(at);
        at.Begin = at.End;
    }
    return records;
}

} // namespace

void TSqliteFaults::damagedJournalsWriteWhatCanBeRead_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QList<int>>("stored");    // the numbers of the samples written from it
    QTest::addColumn<qint64>("skippedBytes");  // -1: not damaged; -2: the record of sample 400
    QTest::addColumn<qint64>("unknownRecords");
    QTest::addColumn<QString>("unreadable");   // the reason said, for one that cannot be read at all
    const QList<int> all = Numbers(1, 1000);
    QTest::newRow("whole, as the current format has it") << "none" << all << qint64(-1) << qint64(0) << "";
    QTest::newRow("a flipped byte in the middle") << "flip" << Numbers(1, 1000, 400) << qint64(-2) << qint64(0) << "";
    QTest::newRow("a flipped byte, a damaged journal kept before")
        << "flip, kept before" << Numbers(1, 1000, 400) << qint64(-2) << qint64(0) << "";
    QTest::newRow("cut in its last record") << "cut" << Numbers(1, 999) << qint64(23) << qint64(0) << "";
    QTest::newRow("a record of an unknown type in the middle") << "unknown type" << all << qint64(0) << qint64(1) << "";
    QTest::newRow("an item of an unknown kind in the middle") << "unknown kind" << all << qint64(0) << qint64(1) << "";
    QTest::newRow("a damaged header") << "header" << QList<int>() << qint64(-1) << qint64(0) << "its header is damaged";
    QTest::newRow("a damaged first line") << "magic" << QList<int>() << qint64(-1) << qint64(0)
                                          << "its first line is not that of a journal";
    QTest::newRow("no read permission") << "permission" << QList<int>() << qint64(-1) << qint64(0) << "Permission denied";
    QTest::newRow("a folder in its place") << "folder" << QList<int>() << qint64(-1) << qint64(0) << "it is a folder";
}

// A run that could not write its archive left its journal, which was then
// damaged: the next writer writes every whole record of it (stepping over
// the damaged stretch to the next whole one), says what it stepped over,
// and keeps the file beside it under a name of its own. One that cannot be
// read at all is said and left where it is.
void TSqliteFaults::damagedJournalsWriteWhatCanBeRead()
{
    QFETCH(QString, damage);
    QFETCH(QList<int>, stored);
    QFETCH(qint64, skippedBytes);
    QFETCH(qint64, unknownRecords);
    QFETCH(QString, unreadable);
    const TArchiveConfig config = NewFile(QStringLiteral("damaged-journal-%1.sqlite").arg(QTest::currentDataTag()));
    { TArchive create(config); }
    // 1000 samples, numbered by their power, wait in the journal: the
    // archive is marked read-only.
    QVERIFY(QFile::setPermissions(config.SqliteFile, QFile::ReadOwner));
    QString journal;
    {
        TArchiveWriter writer(config, Fast(), [] { return kNow; });
        for (int i = 1; i <= 1000; ++i)
            writer.AddSample(kNow.toMSecsSinceEpoch() + i * 1000, {i, 1, 2, 3});
        QTRY_COMPARE_WITH_TIMEOUT(writer.State().Failing, true, 10000);
        QVERIFY(!writer.Shutdown());
        journal = writer.JournalPath();
    }
    QCOMPARE(TArchiveWriter::WaitingJournals(config), QStringList{journal});
    QVERIFY(QFile::setPermissions(config.SqliteFile, QFile::ReadOwner | QFile::WriteOwner));
    const std::vector<TRecordAt> records = RecordsOf(journal);
    QCOMPARE(records.size(), size_t(1 + 1000 + 1)); // header, items, the done mark at the end
    const TRecordAt& item400 = records[400];
    QCOMPARE(item400.Record.Item.Number, 400);
    QByteArray bytes = ReadAll(journal);
    if (damage.startsWith(QLatin1String("flip"))) {
        bytes[item400.Begin + 20] = static_cast<char>(bytes[item400.Begin + 20] ^ 0x10);
        skippedBytes = item400.End - item400.Begin;
        if (damage.endsWith(QLatin1String("kept before")))
            WriteAll(journal + QStringLiteral(".damaged"), "an earlier one");
    } else if (damage == QLatin1String("cut")) {
        // The last item's record cut off (its done mark after it goes too).
        const TRecordAt& last = records[1000];
        QCOMPARE(last.Record.Item.Number, 1000);
        bytes.truncate(last.Begin + skippedBytes);
    } else if (damage == QLatin1String("unknown type")) {
        bytes.insert(item400.End, JournalRecordOfType('Z', "written by a later version"));
    } else if (damage == QLatin1String("unknown kind")) {
        QByteArray payload;
        payload.append(char(9)); // a kind of item this program does not know
        payload.append(QByteArray(8, '\0'));
        bytes.insert(item400.End, JournalRecordOfType('I', payload + "more of it"));
    } else if (damage == QLatin1String("header")) {
        bytes[records[0].Begin + 10] = static_cast<char>(bytes[records[0].Begin + 10] ^ 0x01);
    } else if (damage == QLatin1String("magic")) {
        bytes[3] = 'X';
    }
    if (damage != QLatin1String("none"))
        WriteAll(journal, bytes);
    if (QTest::currentTestFailed())
        return;
    std::optional<TPermissionBitsHold> hold;
    if (damage == QLatin1String("permission")) {
        QVERIFY(QFile::setPermissions(journal, QFileDevice::WriteOwner));
        // Also for root (CI): the writer's threads, made below, inherit it.
        hold.emplace();
        if (!hold->Holds())
            QSKIP("permission bits cannot be made to hold for this process");
    } else if (damage == QLatin1String("folder")) {
        QVERIFY(QFile::remove(journal));
        QVERIFY(QDir().mkdir(journal));
    }

    TArchiveWriter next(config, Fast(), [] { return kNow; });
    hold.reset();
    QSignalSpy damaged(&next, &TArchiveWriter::JournalDamaged);
    QSignalSpy cannotRead(&next, &TArchiveWriter::JournalUnreadable);
    if (!unreadable.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(cannotRead.size(), 1, 10000);
        QCOMPARE(cannotRead[0][0].toString(), journal);
        QCOMPARE(cannotRead[0][1].toString(), unreadable);
        QTest::qWait(300);
        QCOMPARE(cannotRead.size(), 1);
        QVERIFY(damaged.isEmpty());
        QCOMPARE(next.Unwritten(), 0);
        QVERIFY(next.Shutdown());
        // Left where it is, as it is, and said again at the next start.
        QVERIFY(QFileInfo::exists(journal));
        QCOMPARE(TArchiveWriter::WaitingJournals(config), QStringList{journal});
        if (damage != QLatin1String("folder") && damage != QLatin1String("permission"))
            QCOMPARE(ReadAll(journal), bytes);
        QCOMPARE(StoredNumbers(config), stored);
        QFile::setPermissions(journal, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(next.Unwritten(), 0, 15000);
    if (skippedBytes >= 0)
        QTRY_COMPARE_WITH_TIMEOUT(damaged.size(), 1, 10000);
    QVERIFY(next.Shutdown());
    QCOMPARE(StoredNumbers(config), stored);
    QVERIFY(cannotRead.isEmpty());
    QVERIFY(TArchiveWriter::WaitingJournals(config).isEmpty());
    if (skippedBytes < 0) {
        QVERIFY(damaged.isEmpty());
        QVERIFY(!QFileInfo::exists(journal));
        return;
    }
    QCOMPARE(damaged.size(), 1);
    const QString keptAs = journal + (damage.endsWith(QLatin1String("kept before")) ? QStringLiteral(".damaged-2")
                                                                                   : QStringLiteral(".damaged"));
    qInfo("%s: %lld values written, %lld bytes and %lld records stepped over, kept as %s", qPrintable(damage),
          damaged[0][1].toLongLong(), damaged[0][2].toLongLong(), damaged[0][3].toLongLong(),
          qPrintable(damaged[0][4].toString()));
    QCOMPARE(damaged[0][0].toString(), journal);
    QCOMPARE(damaged[0][1].toLongLong(), qint64(stored.size()));
    QCOMPARE(damaged[0][2].toLongLong(), skippedBytes);
    QCOMPARE(damaged[0][3].toLongLong(), unknownRecords);
    QCOMPARE(damaged[0][4].toString(), keptAs);
    QCOMPARE(ReadAll(keptAs), bytes);
    QVERIFY(!QFileInfo::exists(journal));
    if (damage.endsWith(QLatin1String("kept before")))
        QCOMPARE(ReadAll(journal + QStringLiteral(".damaged")), QByteArray("an earlier one"));
}

// Two runs were killed, each leaving segments: the older run's first, and
// within a run by their first item, not by the files' names ("-10" before
// "-2"); a run's done mark is the highest in any of its segments. Seen by
// a read-out of the same day in each segment: the one stored last wins.
void TSqliteFaults::segmentsOfKilledRunsInOrder()
{
    const TArchiveConfig config = NewFile(QStringLiteral("segments.sqlite"));
    const auto run = [&](qint64 started) {
        TJournalHeader header;
        header.Run = {config.Plant, NewRunKey(), QStringLiteral("pc"), 1, started};
        header.Database = config.DisplayName();
        return header;
    };
    qint64 number = 0;
    const auto readout = [&](int wh) {
        TJournalItem item;
        item.Kind = jkLoggerReadout;
        item.Number = ++number;
        item.Bytes = MakeDump(6, 1, {wh});
        item.SetAt(kNow.addSecs(wh));
        item.Source = QStringLiteral("COM2");
        return JournalItemRecord(item);
    };
    const auto sample = [&](int p) {
        TJournalItem item;
        item.Number = ++number;
        item.Sample = {kNow.toMSecsSinceEpoch() + p * 1000, {p, 1, 2, 3}};
        return JournalItemRecord(item);
    };
    {
        // The later run: ten segments, a read-out of 1 June in each (its
        // value the segment's number) and a sample; the last one's done
        // mark covers the first segment.
        TJournalFile later(config.JournalStem, run(kNow.toMSecsSinceEpoch()));
        for (int segment = 1; segment <= 10; ++segment) {
            if (segment > 1)
                QCOMPARE(later.NextSegment(), QString());
            QCOMPARE(later.Append(readout(segment) + sample(segment), true), QString());
        }
        QCOMPARE(later.Append(JournalDoneRecord(2), true), QString());
        // The earlier run: one segment, 1 June as 99.
        number = 0;
        TJournalFile earlier(config.JournalStem, run(kNow.toMSecsSinceEpoch() - 3600000));
        QCOMPARE(earlier.Append(readout(99) + sample(99), true), QString());
    }
    QCOMPARE(TArchiveWriter::WaitingJournals(config).size(), 11);
    {
        TArchiveWriter writer(config, Fast(), [] { return kNow; });
        QTRY_COMPARE_WITH_TIMEOUT(writer.Unwritten(), 0, 15000);
        QVERIFY(writer.Shutdown());
    }
    QVERIFY(TArchiveWriter::WaitingJournals(config).isEmpty());
    TArchive archive(config);
    const std::vector<TDayValue> day = archive.DailyValues(QDate(2026, 6, 1), QDate(2026, 6, 1));
    QCOMPARE(day.size(), size_t(1));
    QCOMPARE(day[0].Wh, 10);
    // The first segment's sample was written by its run already.
    QCOMPARE(StoredNumbers(config), (QList<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 99}));
    QCOMPARE(archive.ReadoutsCovering(QDate(2026, 6, 1)).size(), size_t(10));
}

void TSqliteFaults::writerKilledWithTwoSegments_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("the archive marked read-only: nothing durable") << true;
    QTest::newRow("the archive written meanwhile") << false;
}

// A writer as the program runs it (its timing, segments of 1 MiB), handed
// numbered samples without end (10,000 a second, as many as it keeps in
// memory), is killed (SIGKILL) once its journal has a second segment. The
// program's next start on that archive writes what both segments hold,
// each sample once: the run's done mark is the highest of its segments.
void TSqliteFaults::writerKilledWithTwoSegments()
{
#if !defined(Q_OS_LINUX)
    QSKIP("the program as a child process: Linux");
#elif !defined(OMBRIX_APP)
    QSKIP("the program with the window is not built (headless build)");
#else
    QFETCH(bool, readOnly);
    PtyPair pty;
    QVERIFY(pty.IsOpen());
    TProgramCopy program("[Comport]\r\nDeviceName=COM2\r\n[Ports]\r\nCOM2=" + pty.SlavePath().toLocal8Bit() + "\r\n");
    const TArchiveConfig config = SqliteArchiveConfig(program.Dir.filePath(QStringLiteral("ombrix-evaluation.sqlite")),
                                                      QSysInfo::machineHostName());
    const auto segments = [&] { return JournalFiles(config.JournalStem); };
    // A second segment with items in it.
    const auto secondWithItems = [&] {
        const QStringList files = segments();
        return std::any_of(files.cbegin(), files.cend(), [](const QString& f) {
            return f.endsWith(QLatin1String("-2")) && QFileInfo(f).size() > 4096;
        });
    };
    // Written meanwhile, the first segment goes once what it holds is
    // durable, which on a loaded machine can come before the second holds
    // items. The writer is stopped before the look, so the look sees what
    // the kill leaves; a run that lost its first segment so is begun again
    // on a new archive.
    constexpr int kAttempts = 5;
    bool bothLeft = false;
    for (int attempt = 1; attempt <= kAttempts && !bothLeft; ++attempt) {
        for (const QString& f : segments())
            QVERIFY(QFile::remove(f));
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(config.SqliteFile + suffix);
        if (readOnly) {
            { TArchive create(config); }
            QVERIFY(QFile::setPermissions(config.SqliteFile, QFile::ReadOwner));
        }
        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--writer"), config.SqliteFile, config.Plant});
        QVERIFY(writer.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(secondWithItems(), 30000);
        QCOMPARE(::kill(static_cast<pid_t>(writer.processId()), SIGSTOP), 0);
        bothLeft = segments().size() == 2;
        QCOMPARE(::kill(static_cast<pid_t>(writer.processId()), SIGKILL), 0);
        QVERIFY(writer.waitForFinished(10000));
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
        if (!bothLeft)
            qInfo("attempt %d: the first segment was durable and gone before the second held items", attempt);
    }
    QVERIFY2(bothLeft, "every attempt lost its first segment before the second held items");

    // What the killed run left: each segment as the next start reads it.
    const QStringList left = segments();
    QCOMPARE(left.size(), 2);
    qint64 last = 0, done = 0, items = 0;
    for (const QString& path : left) {
        TJournalReader reader(path);
        TJournalRecord record;
        qint64 inIt = 0, first = 0, doneIn = 0;
        while (reader.Next(record)) {
            if (record.Type == TJournalRecord::jrItem) {
                ++inIt;
                first = first ? first : record.Item.Number;
                last = std::max(last, record.Item.Number);
                QCOMPARE(record.Item.Sample.Values.Leistung, record.Item.Number);
            } else if (record.Type == TJournalRecord::jrDone) {
                doneIn = std::max(doneIn, record.DoneThrough);
            }
        }
        QCOMPARE(reader.SkippedBytes(), 0);
        qInfo("%s: %lld items from %lld, done mark %lld", qPrintable(QFileInfo(path).fileName()), inIt, first, doneIn);
        items += inIt;
        done = std::max(done, doneIn);
    }
    QCOMPARE(items, last); // 1 to the last one, all in its journal
    qint64 before = 0;
    if (QFileInfo::exists(config.SqliteFile))
        before = TRawConnection(config).Number(QStringLiteral("SELECT COUNT(*) FROM sample"));
    qInfo("%lld samples journaled, %lld in the archive, the run's done mark %lld", last, before, done);
    if (readOnly) {
        QCOMPARE(before, 0);
        QVERIFY(QFile::setPermissions(config.SqliteFile, QFile::ReadOwner | QFile::WriteOwner));
    } else {
        QVERIFY(done > 0);
    }

    // The program's next start writes what waits, before anything new.
    QProcessEnvironment offscreen;
    offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.CaptureErrorOutput = true;
    program.Start(offscreen);
    QVERIFY(program.Process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(segments().isEmpty(), 60000);
    QCOMPARE(::kill(static_cast<pid_t>(program.Process.processId()), SIGTERM), 0);
    QVERIFY(program.Process.waitForFinished(20000));
    qInfo("the program said: %s", program.Process.readAllStandardError().constData());
    QCOMPARE(program.Process.exitCode(), 0);
    TRawConnection raw(config);
    QCOMPARE(raw.Number(QStringLiteral("SELECT COUNT(*) FROM sample")), last);
    QCOMPARE(raw.Number(QStringLiteral("SELECT COUNT(DISTINCT p) FROM sample")), last);
    QCOMPARE(raw.Number(QStringLiteral("SELECT MIN(p) FROM sample")), 1);
    QCOMPARE(raw.Number(QStringLiteral("SELECT MAX(p) FROM sample")), last);
#endif
}

// At the end a write is still under way (another program holds the
// archive's write lock): the writer does not wait for it, and does not call
// its value unwritten either; it counts it apart. The write then ends and
// the value is in the archive, once, also after the next start.
void TSqliteFaults::countAtTheEndWhileAWriteIsUnderWay()
{
    const TArchiveConfig config = NewFile(QStringLiteral("under-way.sqlite"));
    {
        TArchiveWriter writer(config, Fast(), [] { return kNow; });
        for (int i = 1; i <= 10; ++i)
            writer.AddSample(kNow.toMSecsSinceEpoch() + i * 1000, {i, 1, 2, 3});
        QTRY_COMPARE_WITH_TIMEOUT(writer.Unwritten(), 0, 10000);
        TRawConnection other(config);
        QVERIFY(other.Exec(QStringLiteral("BEGIN EXCLUSIVE")));
        writer.AddSample(kNow.toMSecsSinceEpoch() + 11 * 1000, {11, 1, 2, 3});
        // In the call, waiting for the lock (SQLite's busy time-out is 5 s).
        QTRY_COMPARE_WITH_TIMEOUT(writer.Counts().InFlight, 1, 10000);
        QVERIFY(!writer.Shutdown(500));
        const TArchiveWriter::TCounts counts = writer.Counts();
        QCOMPARE(counts.Unwritten, 1);
        QCOMPARE(counts.InFlight, 1);
        QCOMPARE(counts.NotJournaled, 0);
        QCOMPARE(counts.InFlightNotJournaled, 0);
        QCOMPARE(TArchiveWriter::WaitingJournals(config).size(), 1);
        // The lock goes: the call the writer did not wait for writes it.
        QVERIFY(other.Exec(QStringLiteral("ROLLBACK")));
        QTRY_COMPARE_WITH_TIMEOUT(writer.Unwritten(), 0, 10000);
        QCOMPARE(writer.Counts().Unwritten, 1); // as it was at the end
    }
    QTRY_COMPARE_WITH_TIMEOUT(StoredNumbers(config), Numbers(1, 11), 10000);
    // The journal keeps it all the same: written again, changing nothing.
    TArchiveWriter next(config, Fast(), [] { return kNow; });
    QTRY_COMPARE_WITH_TIMEOUT(next.Unwritten(), 0, 10000);
    QVERIFY(next.Shutdown());
    QVERIFY(TArchiveWriter::WaitingJournals(config).isEmpty());
    QCOMPARE(StoredNumbers(config), Numbers(1, 11));
}

// The child of writerKilledWithTwoSegments: a writer with the program's
// timing, handed 100 numbered samples (their power is their number) every
// 10 ms until it is killed.
static int RunWriter(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TArchiveWriter writer(SqliteArchiveConfig(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3])));
    // A second apart from half a day ago on: none of them old enough to be
    // folded, by the PC's clock.
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch() - 12 * 3600000LL;
    int n = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (int k = 0; k < 100; ++k, ++n)
            writer.AddSample(t0 + n * 1000LL, {n + 1, 1, 2, 3});
    });
    timer.start(10);
    return app.exec();
}

static int RunAll(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--writer") == 0)
        return RunWriter(argc, argv);
    QCoreApplication app(argc, argv);
    TSqliteBackend backend;
    TArchiveTestCases cases(backend);
    int failures = QTest::qExec(&cases, argc, argv);
    TSqliteFaults faults;
    failures += QTest::qExec(&faults, argc, argv);
    return failures;
}

int main(int argc, char** argv)
{
    return FinishProcess(RunAll(argc, argv));
}

#include "tst_archive_sqlite.moc"
