// The archive on SQLite: a file in a temporary folder, and the faults of a
// file: marked read-only, and a full disk (a file size limit; POSIX only:
// Windows has no limit of a process's file size, and a small volume cannot
// be made in a test). Then what only a file has: locked by another
// connection, damaged, another program's, no database at all; its
// write-ahead log after a large fold; two programs opening a new file at once.
#include "base/ProcessEnd.h"
#include "testing/ArchiveTestCases.h"

#include "archive/ArchiveWriter.h"
#include "archive/Journal.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <csignal>
#ifdef Q_OS_UNIX
#include <sys/resource.h>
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
    QVERIFY(QFile::setPermissions(config.SqliteFile, QFile::ReadOwner));
    TArchiveWriter writer(config, Fast(), [] { return kNow; });
    QSignalSpy failed(&writer, &TArchiveWriter::Failed);
    QSignalSpy recovered(&writer, &TArchiveWriter::Recovered);
    for (int i = 0; i < 100; ++i)
        writer.AddSample(kNow.toMSecsSinceEpoch() + i * 1000, {i, 1, 2, 3});
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
    QCOMPARE(failed[0][1].toString(), QStringLiteral("the file is marked read-only"));

    // Writable again, but another connection holds the write lock.
    TRawConnection other(config);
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
    QCOMPARE(failed[0][0].toString(), config.SqliteFile);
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
                                    .arg(config.SqliteFile));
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

static int RunAll(int argc, char** argv)
{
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
