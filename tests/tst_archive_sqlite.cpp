// The archive on SQLite: a file in a temporary folder, and the faults of a
// file: marked read-only, and a full disk (a file size limit; POSIX only:
// Windows has no limit of a process's file size, and a small volume cannot
// be made in a test).
#include "testing/ArchiveTestCases.h"

#include <QFile>
#include <QTest>

#include <csignal>
#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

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

private:
    QTemporaryDir dir_;
    int count_ = 0;
#ifdef Q_OS_UNIX
    rlimit limit_{};
#endif
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TSqliteBackend backend;
    TArchiveTestCases cases(backend);
    return QTest::qExec(&cases, argc, argv);
}
