// The built program as a child process, ended by the signals that end a
// desktop program from outside: SIGTERM (logout, shutdown), SIGINT (Ctrl+C)
// and SIGHUP (its terminal gone). Each must end it as closing its window
// does: settings written, port closed, lock file gone, exit status 0.

#include "testing/ProgramRun.h"
#include "pty/PtyPair.h"
#include "testing/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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

OMBRIX_TEST_GUILESS_MAIN(TestProgramSignals)
#include "tst_program_signals.moc"
