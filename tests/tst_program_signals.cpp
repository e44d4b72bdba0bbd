// The built program as a child process, ended by the signals that end a
// desktop program from outside: SIGTERM (logout, shutdown), SIGINT (Ctrl+C)
// and SIGHUP (its terminal gone). Each must end it as closing its window
// does: settings written, port closed, lock file gone, exit status 0.

#include "archive/Archive.h"
#include "testing/NumberedLine.h"
#include "testing/ProgramRun.h"
#include "pty/PtyPair.h"
#include "testing/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

QProcessEnvironment Offscreen()
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

} // namespace

class TestProgramSignals : public QObject {
    Q_OBJECT
private slots:
    void signalEndsLikeClosingTheWindow_data();
    void signalEndsLikeClosingTheWindow();
    void signalWhileAStartUpBoxIsOpen();
    void signalKeepsWhatCameUntilThePortClosed();
};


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
    TProgramCopy program("[Comport]\r\nDeviceName=com2\r\n[Ports]\r\nCOM2=" + pty.SlavePath().toLocal8Bit() + "\r\n");
    program.Start(Offscreen());
    QVERIFY(program.Process.waitForStarted());
    const qint64 pid = program.Process.processId();
    QTRY_VERIFY_WITH_TIMEOUT(ProcessHasOpen(pid, pty.SlavePath()), 10000);
    const QStringList locks = LockFilesFor(pty.SlavePath());
    QVERIFY2(!locks.isEmpty(), "no lock file for the open port");

    QCOMPARE(::kill(static_cast<pid_t>(pid), signalNumber), 0);
    QVERIFY(program.Process.waitForFinished(10000));
    QCOMPARE(program.Process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.Process.exitCode(), 0);
    QCOMPARE(program.Settings(),
             "[Comport]\r\nDeviceName=COM2\r\n[Ports]\r\nCOM2=" + pty.SlavePath().toLocal8Bit() + "\r\n");
    for (const QString& lock : locks)
        QVERIFY2(!QFileInfo::exists(lock), qPrintable(lock));
}

void TestProgramSignals::signalWhileAStartUpBoxIsOpen()
{
    // COM3 stands for a device that is not there: "Could not open device"
    // waits for an answer while the window is being made.
    TProgramCopy program("[Comport]\r\nDeviceName=COM3\r\n[Ports]\r\nCOM3=/nonexistent/ttyX\r\n");
    program.Start(Offscreen());
    QVERIFY(program.Process.waitForStarted());
    QTest::qWait(1500);
    QCOMPARE(program.Process.state(), QProcess::Running);
    QCOMPARE(::kill(static_cast<pid_t>(program.Process.processId()), SIGTERM), 0);
    QVERIFY(program.Process.waitForFinished(10000));
    QCOMPARE(program.Process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.Process.exitCode(), 0);
    QCOMPARE(program.Settings(), QByteArray("[Comport]\r\nDeviceName=COM3\r\n[Ports]\r\nCOM3=/nonexistent/ttyX\r\n"));
}

// Live values come at 20 a second when SIGTERM comes: the archive keeps
// every message that came until the program closed the port, in order,
// once; the logger's messages after that reach no program.
void TestProgramSignals::signalKeepsWhatCameUntilThePortClosed()
{
    PtyPair pty;
    QVERIFY(pty.IsOpen());
    TProgramCopy program("[Comport]\r\nDeviceName=COM2\r\n[Ports]\r\nCOM2=" + pty.SlavePath().toLocal8Bit() + "\r\n");
    program.CaptureErrorOutput = true;
    program.Start(Offscreen());
    QVERIFY(program.Process.waitForStarted());
    const qint64 pid = program.Process.processId();
    QTRY_VERIFY_WITH_TIMEOUT(ProcessHasOpen(pid, pty.SlavePath()), 10000);

    QList<QByteArray> messages;
    for (int i = 0; i < 1000; ++i)
        messages << NumberedLive(i);
    TLineSender sender(pty);
    sender.StopWhenHungUp = true;
    sender.IntervalMs = 0;
    sender.Send(messages);
    QTRY_VERIFY_WITH_TIMEOUT(sender.Sent() >= 100, 10000);
    QCOMPARE(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
    QVERIFY(program.Process.waitForFinished(15000));
    QCOMPARE(program.Process.exitCode(), 0);
    sender.Join();
    QVERIFY(!sender.Failed());
    const int sent = sender.Sent();
    QVERIFY2(sent < 1000, "the port was never closed");
    const QByteArray errors = program.Process.readAllStandardError();
    QVERIFY2(!errors.contains("could not be written") && !errors.contains("lost"), errors.constData());

    TArchive archive(SqliteArchiveConfig(QDir(program.Dir.path()).filePath(QStringLiteral("ombrix-evaluation.sqlite")),
                                         QSysInfo::machineHostName()),
                     aaRead);
    QList<int> stored;
    for (const TSample& s : archive.Samples(0, std::numeric_limits<qint64>::max()).Raw)
        stored << NumberOfLive(s.Values);
    qInfo("%d messages sent while the port was open, %lld stored", sent, static_cast<qint64>(stored.size()));
    // The message written as the port closed may have come too late.
    QVERIFY2(stored.size() == sent || stored.size() == sent - 1, qPrintable(QString::number(stored.size())));
    QCOMPARE(stored, NumberRange(0, static_cast<int>(stored.size())));
}

OMBRIX_TEST_GUILESS_MAIN(TestProgramSignals)
#include "tst_program_signals.moc"
