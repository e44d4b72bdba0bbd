// The built program as a child process, ended by the signals that end a
// desktop program from outside: SIGTERM (logout, shutdown), SIGINT (Ctrl+C)
// and SIGHUP (its terminal gone). Each must end it as closing its window
// does: settings written, port closed, lock file gone, exit status 0.

#include "support/PtyPair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

class TestProgramSignals : public QObject {
    Q_OBJECT
private slots:
    void signalEndsLikeClosingTheWindow_data();
    void signalEndsLikeClosingTheWindow();
    void signalWhileAStartUpBoxIsOpen();
};

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Whether the process has the file open.
bool HasOpen(qint64 pid, const QString& path)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        if (QFile::symLinkTarget(fds.filePath(fd)) == path)
            return true;
    }
    return false;
}

// Lock files that Qt Serial Port keeps for a device, in whichever of the
// usual lock folders it uses.
QStringList LockFilesFor(const QString& device)
{
    QString name = device;
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    QStringList found;
    for (const char* folder : {"/run/lock", "/var/lock", "/tmp"}) {
        const QString path = QStringLiteral("%1/LCK..%2").arg(QLatin1String(folder), name);
        if (QFileInfo::exists(path))
            found << path;
    }
    return found;
}

// A copy of the program with its settings file beside it.
struct TProgram {
    explicit TProgram(const QByteArray& settings)
    {
        path = dir.filePath(QStringLiteral("ombrix-evaluation"));
        settingsPath = dir.filePath(QStringLiteral("ombrix-evaluation.INI"));
        QFile::copy(QStringLiteral(OMBRIX_APP), path);
        QFile::setPermissions(path, QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
        QFile file(settingsPath);
        if (file.open(QIODevice::WriteOnly))
            file.write(settings);
    }

    void Start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(path, {});
    }

    QTemporaryDir dir;
    QString path;
    QString settingsPath;
    QProcess process;
};

} // namespace

void TestProgramSignals::signalEndsLikeClosingTheWindow_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestProgramSignals::signalEndsLikeClosingTheWindow()
{
    QFETCH(int, signalNumber);
    PtyPair pty;
    QVERIFY(pty.IsOpen());
    // "com2" in lower case: written back as the item's text "COM2", which
    // shows that the settings were written.
    TProgram program("[Comport]\r\nDeviceName=com2\r\n[Ports]\r\nCOM2=" + pty.SlavePath().toLocal8Bit() + "\r\n");
    program.Start();
    QVERIFY(program.process.waitForStarted());
    const qint64 pid = program.process.processId();
    QTRY_VERIFY_WITH_TIMEOUT(HasOpen(pid, pty.SlavePath()), 10000);
    const QStringList locks = LockFilesFor(pty.SlavePath());
    QVERIFY2(!locks.isEmpty(), "no lock file for the open port");

    QCOMPARE(::kill(static_cast<pid_t>(pid), signalNumber), 0);
    QVERIFY(program.process.waitForFinished(10000));
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 0);
    QCOMPARE(ReadAll(program.settingsPath),
             "[Comport]\r\nDeviceName=COM2\r\n[Ports]\r\nCOM2=" + pty.SlavePath().toLocal8Bit() + "\r\n");
    for (const QString& lock : locks)
        QVERIFY2(!QFileInfo::exists(lock), qPrintable(lock));
}

void TestProgramSignals::signalWhileAStartUpBoxIsOpen()
{
    // COM3 stands for a device that is not there: "Could not open device"
    // waits for an answer while the window is being made.
    TProgram program("[Comport]\r\nDeviceName=COM3\r\n[Ports]\r\nCOM3=/nonexistent/ttyX\r\n");
    program.Start();
    QVERIFY(program.process.waitForStarted());
    QTest::qWait(1500);
    QCOMPARE(program.process.state(), QProcess::Running);
    QCOMPARE(::kill(static_cast<pid_t>(program.process.processId()), SIGTERM), 0);
    QVERIFY(program.process.waitForFinished(10000));
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 0);
    QCOMPARE(ReadAll(program.settingsPath), QByteArray("[Comport]\r\nDeviceName=COM3\r\n[Ports]\r\nCOM3=/nonexistent/ttyX\r\n"));
}

QTEST_GUILESS_MAIN(TestProgramSignals)
#include "tst_program_signals.moc"
