// The serial link's pure parts: what a lock file names.

#include "serial/DeviceLock.h"
#include "testing/TestMain.h"

#include <QtTest>

#include <cstring>
#include <optional>

namespace {

// A lock file as minicom and cu write it: "%10d\n".
QByteArray Hdb(int pid)
{
    return QString::asprintf("%10d\n", pid).toLatin1();
}

QByteArray BinaryPid(qint32 pid)
{
    QByteArray out(4, '\0');
    std::memcpy(out.data(), &pid, 4);
    return out;
}



} // namespace

Q_DECLARE_METATYPE(std::optional<qint64>)

class TestSerialParts : public QObject {
    Q_OBJECT
private slots:
    // Lock files.
    void pidOfALockFile_data();
    void pidOfALockFile();
    void liveAndGoneProcesses();
    void lockFilesOfADevice();

};

void TestSerialParts::pidOfALockFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<std::optional<qint64>>("pid");
    const std::optional<qint64> none;
    // minicom, cu: ten columns and a newline.
    QTest::newRow("HDB") << Hdb(4321) << std::optional<qint64>(4321);
    QTest::newRow("HDB, ten digits") << QByteArray("1234567890\n") << std::optional<qint64>(1234567890);
    QTest::newRow("HDB without newline") << QByteArray("      4321") << std::optional<qint64>(4321);
    QTest::newRow("HDB, CR LF") << QByteArray("  4321\r\n") << std::optional<qint64>(4321);
    QTest::newRow("Qt's QLockFile") << QByteArray("4321\nminicom\nhost\nid\nboot\n") << std::optional<qint64>(4321);
    QTest::newRow("binary") << BinaryPid(4321) << std::optional<qint64>(4321);
    QTest::newRow("binary, a digit's byte first") << BinaryPid(0x31) << std::optional<qint64>(0x31);
    QTest::newRow("four bytes of text are text") << QByteArray("123\n") << std::optional<qint64>(123);
    QTest::newRow("empty") << QByteArray() << none;
    QTest::newRow("blank line") << QByteArray("          \n") << none;
    QTest::newRow("zero") << Hdb(0) << none;
    QTest::newRow("negative") << QByteArray("-42\n") << none;
    QTest::newRow("binary zero") << BinaryPid(0) << none;
    QTest::newRow("binary negative") << BinaryPid(-7) << none;
    QTest::newRow("text with more on the line") << QByteArray("4321 minicom\n") << none;
    QTest::newRow("not a number") << QByteArray("minicom\n") << none;
    QTest::newRow("too many digits") << QByteArray("12345678901234567890\n") << none;
    QTest::newRow("five binary bytes") << (BinaryPid(4321) + '\0') << none;
}

void TestSerialParts::pidOfALockFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(std::optional<qint64>, pid);
    QCOMPARE(LockFilePid(contents), pid);
}

void TestSerialParts::liveAndGoneProcesses()
{
#ifdef Q_OS_WIN
    QSKIP("no lock files on Windows");
#else
    QVERIFY(ProcessAlive(QCoreApplication::applicationPid()));
    QVERIFY(ProcessAlive(1)); // init: alive, and not ours to signal unless root
    QVERIFY(!ProcessAlive(0));
    QVERIFY(!ProcessAlive(-1));
    QVERIFY(!ProcessAlive(qint64{1} << 40));
    QProcess done;
    done.start(QStringLiteral("true"), {});
    QVERIFY(done.waitForStarted());
    const qint64 pid = done.processId();
    QVERIFY(done.waitForFinished());
    QVERIFY(!ProcessAlive(pid));
#endif
}

void TestSerialParts::lockFilesOfADevice()
{
#ifdef Q_OS_WIN
    QVERIFY(LockFilePaths(QStringLiteral("COM2")).isEmpty());
    QVERIFY(!ForeignLockHolder(QStringLiteral("COM2")));
#else
    const bool varLockApart = QFileInfo(QStringLiteral("/var/lock")).canonicalFilePath()
        != QFileInfo(QStringLiteral("/run/lock")).canonicalFilePath();
    const auto expect = [varLockApart](const QStringList& names) {
        QStringList paths;
        for (const QString& folder : {QStringLiteral("/run/lock"), QStringLiteral("/var/lock")}) {
            if (folder == QLatin1String("/var/lock") && !varLockApart)
                continue;
            for (const QString& name : names)
                paths << folder + QStringLiteral("/LCK..") + name;
        }
        return paths;
    };
    QCOMPARE(LockFilePaths(QStringLiteral("/dev/ombrix-no-tty")), expect({QStringLiteral("ombrix-no-tty")}));
    QCOMPARE(LockFilePaths(QStringLiteral("/dev/pts/ombrix-no-pts")),
             expect({QStringLiteral("pts_ombrix-no-pts"), QStringLiteral("ombrix-no-pts")}));
    // A symbolic link: its own names and those of the device behind it.
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyLink"));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), link));
    QString qtName = link;
    qtName.replace(QLatin1Char('/'), QLatin1Char('_'));
    QCOMPARE(LockFilePaths(link),
             expect({qtName, QStringLiteral("ttyLink"), QStringLiteral("null")}));
#endif
}

OMBRIX_TEST_GUILESS_MAIN(TestSerialParts)
#include "tst_serial_parts.moc"
