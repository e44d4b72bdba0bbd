// The archive on SQLite: a file in a temporary folder, and the faults of a
// file: marked read-only, and a full disk (a file size limit).
#include "testing/ArchiveTestCases.h"

#include <QFile>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

class TSqliteBackend : public TArchiveBackend {
public:
    TSqliteBackend()
    {
        // Past the limit, write() fails with EFBIG instead of the signal
        // ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &limit_);
    }

    TArchiveConfig NewDatabase(const QString& plant) override
    {
        return SqliteArchiveConfig(dir_.filePath(QStringLiteral("archive-%1.sqlite").arg(++count_)), plant);
    }
    QString IdType() const override { return QStringLiteral("INTEGER PRIMARY KEY"); }
    QString BlobType() const override { return QStringLiteral("BLOB"); }
    QStringList Faults() const override { return {QStringLiteral("read-only file"), QStringLiteral("full disk")}; }

    bool Inject(const QString& fault, const TArchiveConfig& config) override
    {
        if (fault == QLatin1String("read-only file")) {
            // No write bit: read-only also for root, as for the settings file.
            return QFile::setPermissions(config.SqliteFile, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        }
        // The disk is full for every file this process writes beyond 1 kB.
        rlimit small = limit_;
        small.rlim_cur = 1024;
        return setrlimit(RLIMIT_FSIZE, &small) == 0;
    }

    bool Repair(const QString& fault, const TArchiveConfig& config) override
    {
        if (fault == QLatin1String("read-only file"))
            return QFile::setPermissions(config.SqliteFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                                | QFile::ReadOther);
        return setrlimit(RLIMIT_FSIZE, &limit_) == 0;
    }

    void Cleanup() override { setrlimit(RLIMIT_FSIZE, &limit_); }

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
    rlimit limit_{};
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TSqliteBackend backend;
    TArchiveTestCases cases(backend);
    return QTest::qExec(&cases, argc, argv);
}
