#pragma once

#include "archive/Archive.h"

#include <QObject>
#include <QSqlDatabase>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// The archive's test cases, run once on SQLite (tst_archive_sqlite) and
// once on PostgreSQL (tst_archive_postgresql): the same bodies, a backend
// that makes the databases and the faults of its driver.
class TArchiveBackend {
public:
    virtual ~TArchiveBackend() = default;
    // A new, empty database for one test case. SQLite: a file name where no
    // file is yet; PostgreSQL: a database without tables.
    virtual TArchiveConfig NewDatabase(const QString& plant) = 0;
    // The column types of the first schema version, to build one by hand.
    virtual QString IdType() const = 0;
    virtual QString BlobType() const = 0;
    // Faults that stop writes, each one curable: names, then inject/repair.
    virtual QStringList Faults() const = 0;
    virtual bool Inject(const QString& fault, const TArchiveConfig& config) = 0;
    virtual bool Repair(const QString& fault, const TArchiveConfig& config) = 0;
    // After each test case, also a failed one: every fault repaired.
    virtual void Cleanup() = 0;
    // Makes the database refuse read-outs from port (a constraint of its
    // own, as a database administrator might add).
    virtual bool RefuseReadoutsFrom(const TArchiveConfig& config, const QString& port) = 0;
};

class TArchiveTestCases : public QObject {
    Q_OBJECT
public:
    explicit TArchiveTestCases(TArchiveBackend& backend) : backend_(backend) {}

private slots:
    void cleanup() { backend_.Cleanup(); }
    void newestReadoutWinsOlderStayReachable();
    void whatIsPublished();
    void importIsIdempotentAndOldFilesDoNotOverride();
    void dailyValuesLeaveGaps();
    void foldingKeepsPinnedAndMergesLateSamples();
    void migrationFromFirstSchema();
    void constraintsOfTheTables_data();
    void constraintsOfTheTables();
    void readingCreatesNothing();
    void writerKeepsEverythingThroughFaults_data();
    void writerKeepsEverythingThroughFaults();
    void writerShutdownWritesWhatIsLeft();
    void writerImportsAndFolds();
    void journalKeepsWhatCannotBeWritten_data();
    void journalKeepsWhatCannotBeWritten();
    void journalLeftByAKilledRun();
    void journalStartsAnewWhileTheDatabaseKeepsUp();
    void journalStaysSmallWhateverTheRate();
    void backlogReadBackAcrossSegments();
    void handingOverWhileTheJournalStartsAnew();
    void itemsTheDatabaseRefusesAreSetAside();
    void archiveThisProgramCannotUse_data();
    void archiveThisProgramCannotUse();
    void samplesKeepTheirTimeWhateverTheClock();
    void readoutsInTheOrderReceived();
    void foldingTrustsNoClockThatJumped();
    void twoWritersOnOnePlant();

private:
    TArchiveBackend& backend_;
    QTemporaryDir files_;
};

// A 255-byte energy dump of values from month/day on.
QByteArray MakeDump(int month, int day, const std::vector<int>& values);

// What a database holds, to tell whether something changed it: "no file"
// for an SQLite file that is not there, else its tables and the plants.
QString Footprint(const TArchiveConfig& config);

// A raw connection to the database of config, for building and inspecting
// tables by hand; closed and removed by the returned guard's destructor.
class TRawConnection {
public:
    explicit TRawConnection(const TArchiveConfig& config);
    ~TRawConnection();
    QSqlDatabase Db() const;
    bool Exec(const QString& sql, const QVariantList& values = {});
    qint64 Number(const QString& sql, const QVariantList& values = {});
    QString Error;

private:
    QString name_;
};
