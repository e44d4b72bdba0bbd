// The built program as the operator uses it: started in a real X display
// (Xvfb) with a settings file naming the simulated logger's port, driven
// with mouse and keys, closed with the window's close box.

#include "archive/Archive.h"
#include "archive/Journal.h"
#include "link/EnergyDump.h"
#include "testing/LoggerSimProcess.h"
#include "testing/ProgramRun.h"
#include "testing/Wine10.h"
#include "pty/PtyTermios.h"
#include "testing/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// The keys of a registry file of Wine's (user.reg): "[Software\\Wine] 1700000000" lines.
QSet<QByteArray> RegistryKeys(const QString& path)
{
    QSet<QByteArray> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith('[') && line.indexOf(']') > 0)
            keys.insert(line.mid(1, line.indexOf(']') - 1));
    return keys;
}

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void readOutThroughTheWindow();
    void titlesFaultsAndSigterm();
    void readOutsAcrossADayChangeInTheArchive();
    void screenReaderReadsTheMemos();
    void windowsBuildUnderWine();
    void receivingUnderWine10();
    void windowsSetupUnderWine();
    void archiveThatFailsFromTheStart_data();
    void archiveThatFailsFromTheStart();

private:
    QString XDisplayName() const { return QStringLiteral(":%1").arg(display_); }
    QString Run(const QString& program, const QStringList& args, int timeoutMs = 10000);
    QString WaitForWindow(const QString& namePattern = QStringLiteral("^Ombrix_Evaluation$"), int timeoutMs = 20000);
    int RedPixelsInChart(const QString& window, const QString& shot);
    QImage Region(const QString& window, const QRect& client);
    QStringList Windows(const QString& namePattern);
    void Click(const QString& window, int x, int y);
    QString CopyText(const QString& window, int x, int y);
    bool WaitForSimLine(const QString& start, int timeoutMs, QString* line = nullptr);
    template <typename Check> static bool WaitUntil(Check check, int timeoutMs);
    void CloseWindow(const QString& window);
    void StartProgram(TProgramCopy& program, const QString& slave, QString& window,
                      const QProcessEnvironment& extra = QProcessEnvironment());

    QProcess xvfb_;
    int display_ = -1;
    QProcess sim_;
    QString simOutput_;
};

void TestEndToEnd::initTestCase()
{
    for (const char* tool : {"Xvfb", "xdotool", "xclip", "import"})
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing: run scripts/install-deps.sh").arg(tool)));
}

// Each test has an X server of its own.
void TestEndToEnd::init()
{
    // Xvfb's own messages are not read: a full pipe would stop the server.
    xvfb_.setStandardErrorFile(QProcess::nullDevice());
    xvfb_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                         QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                         QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QVERIFY(xvfb_.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(xvfb_.canReadLine(), 15000);
    bool ok = false;
    display_ = xvfb_.readLine().trimmed().toInt(&ok);
    QVERIFY(ok && display_ >= 0);
}

void TestEndToEnd::cleanup()
{
    if (sim_.state() != QProcess::NotRunning) {
        sim_.terminate();
        sim_.waitForFinished(3000);
    }
    xvfb_.terminate();
    xvfb_.waitForFinished(3000);
}

// Polls until check() holds, by the clock: each check may itself take seconds
// (it runs helper programs), so a count of polls would not bound the wait.
template <typename Check> bool TestEndToEnd::WaitUntil(Check check, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!check()) {
        if (timer.elapsed() >= timeoutMs)
            return false;
        QTest::qWait(100);
    }
    return true;
}

QString TestEndToEnd::Run(const QString& program, const QStringList& args, int timeoutMs)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), XDisplayName());
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs))
        qWarning("%s did not finish within %d ms", qPrintable(program), timeoutMs);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// Visible windows whose title, as the window system has it, matches.
QStringList TestEndToEnd::Windows(const QString& namePattern)
{
    const QString found = Run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                          QStringLiteral("--name"), namePattern})
                              .trimmed();
    return found.isEmpty() ? QStringList() : found.split(QLatin1Char('\n'));
}

// The first visible window with a matching title.
QString TestEndToEnd::WaitForWindow(const QString& namePattern, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        const QStringList found = Windows(namePattern);
        if (!found.isEmpty())
            return found.first();
        QTest::qWait(200);
    }
    return {};
}

void TestEndToEnd::Click(const QString& window, int x, int y)
{
    Run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                    QString::number(x), QString::number(y), QStringLiteral("click"),
                                    QStringLiteral("1")});
    QTest::qWait(150);
}

// A screenshot of the display saved to shot; the red pixels in the chart's
// place in the window (-1 when the window or the shot cannot be had).
int TestEndToEnd::RedPixelsInChart(const QString& window, const QString& shot)
{
    Run(QStringLiteral("import"), {QStringLiteral("-display"), XDisplayName(), QStringLiteral("-window"),
                                   QStringLiteral("root"), shot});
    const QString geometry = Run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), window});
    const QRegularExpressionMatch at = QRegularExpression(QStringLiteral("Position: (\\d+),(\\d+)")).match(geometry);
    const QImage image(shot);
    if (!at.hasMatch() || image.isNull())
        return -1;
    int red = 0;
    const QRect chart(at.captured(1).toInt() + 8, at.captured(2).toInt() + 192, 649, 281);
    for (int y = chart.top(); y <= chart.bottom(); ++y)
        for (int x = chart.left(); x <= chart.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            red += (c.red() > 180 && c.green() < 60 && c.blue() < 60) ? 1 : 0;
        }
    return red;
}

// A part of the window as the display shows it (client coordinates); a
// null image when the window or the shot cannot be had.
QImage TestEndToEnd::Region(const QString& window, const QRect& client)
{
    const QString geometry = Run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), window});
    const QRegularExpressionMatch at = QRegularExpression(QStringLiteral("Position: (\\d+),(\\d+)")).match(geometry);
    if (!at.hasMatch())
        return {};
    QTemporaryDir dir;
    const QString shot = dir.filePath(QStringLiteral("region.png"));
    Run(QStringLiteral("import"), {QStringLiteral("-display"), XDisplayName(), QStringLiteral("-window"),
                                   QStringLiteral("root"), shot});
    const QImage image(shot);
    if (image.isNull())
        return {};
    return image.copy(client.translated(at.captured(1).toInt(), at.captured(2).toInt()));
}

QString TestEndToEnd::CopyText(const QString& window, int x, int y)
{
    Click(window, x, y);
    Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});
    QTest::qWait(200);
    return Run(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                         QStringLiteral("clipboard")}, 3000);
}

bool TestEndToEnd::WaitForSimLine(const QString& start, int timeoutMs, QString* line)
{
    QElapsedTimer timer;
    timer.start();
    do {
        simOutput_ += QString::fromLocal8Bit(sim_.readAllStandardOutput());
        for (const QString& l : simOutput_.split(QLatin1Char('\n'))) {
            if (l.startsWith(start)) {
                if (line)
                    *line = l;
                return true;
            }
        }
        QTest::qWait(50);
    } while (timer.elapsed() < timeoutMs);
    return false;
}

void TestEndToEnd::CloseWindow(const QString& window)
{
    // What the close box does: ask the window to close itself.
    Display* dpy = XOpenDisplay(XDisplayName().toLocal8Bit().constData());
    QVERIFY(dpy);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window.toULong();
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, event.xclient.window, False, NoEventMask, &event);
    XFlush(dpy);
    XCloseDisplay(dpy);
}

// Starts the program copy in this test's X display and waits until its
// window is up and it has opened its port, the simulator's pty.
void TestEndToEnd::StartProgram(TProgramCopy& program, const QString& slave, QString& window,
                                const QProcessEnvironment& extra)
{
    QProcessEnvironment env = extra;
    env.insert(QStringLiteral("DISPLAY"), XDisplayName());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.Start(env);
    QVERIFY(program.Process.waitForStarted());
    // Generous: a start after a kill first finds what the killed run left.
    window = WaitForWindow(QStringLiteral("^Ombrix_Evaluation$"), 60000);
    if (window.isEmpty()) {
        // Why: ended (and what it said), or running without a window.
        const bool running = program.Process.state() == QProcess::Running;
        QString why = running ? QStringLiteral("the program runs") : QStringLiteral("the program ended, exit code %1, %2")
                                                                         .arg(program.Process.exitCode())
                                                                         .arg(program.Process.exitStatus() == QProcess::CrashExit
                                                                                  ? QStringLiteral("crashed")
                                                                                  : QStringLiteral("normally"));
        if (program.CaptureErrorOutput)
            why += QStringLiteral("; its error output: ") + QString::fromLocal8Bit(program.Process.readAllStandardError());
        why += QStringLiteral("; windows now: ") + Run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral(".")}).simplified();
        QFAIL(qPrintable(QStringLiteral("the window did not come up: ") + why));
    }
    const qint64 pid = program.Process.processId();
    QVERIFY(WaitUntil([&] { return ProcessHasOpen(pid, slave); }, 5000));
}

void TestEndToEnd::readOutThroughTheWindow()
{
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("ombrix-evaluation"));
    QVERIFY(QFile::copy(QStringLiteral(OMBRIX_APP), program));
    QVERIFY(QFile::setPermissions(program, QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner));
    const QString link = dir.filePath(QStringLiteral("ttyLOGGER"));
    const QString settingsPath = dir.filePath(QStringLiteral("ombrix-evaluation.INI"));
    const QByteArray settings = "[Comport]\r\nDeviceName=COM2\r\n[Ports]\r\nCOM2=" + link.toLocal8Bit() + "\r\n";
    {
        QFile file(settingsPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings);
    }

    sim_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim_.start(QStringLiteral(OMBRIX_LOGGER_SIM),
               {QStringLiteral("--link"), link, QStringLiteral("--interval"), QStringLiteral("200"),
                QStringLiteral("--wait-for-frame"),
                QStringLiteral("--start"), QStringLiteral("10.12"), QStringLiteral("--values"),
                QStringLiteral("1000,2000,65535,0,845")});
    QVERIFY(sim_.waitForStarted());
    QVERIFY2(WaitForSimLine(QStringLiteral("ready "), 10000), qPrintable(simOutput_));

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), XDisplayName());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(program, {});
    QVERIFY(app.waitForStarted());
    const QString window = WaitForWindow();
    QVERIFY2(!window.isEmpty(), "the window did not come up");

    // Set Time: the simulator receives the PC's clock. It holds its live
    // values until this first frame, so that none pile up while the program
    // starts (two messages read together would be taken for the start of a
    // read-out, as on a real line).
    Click(window, 541, 20);
    QString setTime;
    QVERIFY2(WaitForSimLine(QStringLiteral("rx 00 02"), 5000, &setTime), qPrintable(simOutput_));
    const QDate today = QDate::currentDate();
    QVERIFY2(setTime.contains(QStringLiteral("%1.%2").arg(today.day(), 2, 10, QLatin1Char('0'))
                                  .arg(today.month(), 2, 10, QLatin1Char('0'))),
             qPrintable(setTime));

    // The port was opened at start-up: live values arrive and are echoed.
    QVERIFY2(WaitForSimLine(QStringLiteral("tx live"), 5000), qPrintable(simOutput_));
    QString memo1;
    QVERIFY2(WaitUntil([&] { return (memo1 = CopyText(window, 100, 30)).contains(QStringLiteral("\n11\n")); },
                       15000),
             qPrintable(QStringLiteral("Memo1: [%1]").arg(memo1)));

    // Get Data: the simulator receives 00 01 and answers with its read-out.
    Click(window, 541, 52);
    QVERIFY2(WaitForSimLine(QStringLiteral("rx 00 01 GetData"), 5000), qPrintable(simOutput_));
    QVERIFY(WaitForSimLine(QStringLiteral("tx dump"), 5000));
    const int year = DumpStartYear(12, 10, QDate::currentDate());
    const QString expected = QStringLiteral("10.12.%1\n1000\n2000\n65535\n0\n845\n").arg(year);
    QString memo3;
    QVERIFY2(WaitUntil([&] { return (memo3 = CopyText(window, 150, 120)) == expected; }, 15000),
             qPrintable(QStringLiteral("Memo3: [%1]").arg(memo3)));

    // The chart shows red bars.
    const int red = RedPixelsInChart(window, dir.filePath(QStringLiteral("shot.png")));
    QVERIFY2(red > 500, qPrintable(QStringLiteral("%1 red pixels").arg(red)));

    // Closing writes the port name; other lines stay as they were.
    CloseWindow(window);
    QVERIFY(app.waitForFinished(10000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QFile file(settingsPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), settings);
}

// What a user meets beyond the read-out, in a real X display: the titles of
// the boxes as the window system shows them, live values found again after a
// stray byte, a logger pulled and plugged in again, and the end of a session
// (SIGTERM).
void TestEndToEnd::titlesFaultsAndSigterm()
{
    TLoggerSimProcess sim({QStringLiteral("--interval"), QStringLiteral("0")});
    QVERIFY(sim.WaitReady());
    const QByteArray ports = "[Ports]\r\nCOM2=" + sim.Link.toLocal8Bit() + "\r\nCOM3=/nonexistent/ttyNONE\r\n";
    TProgramCopy program("[Comport]\r\nDeviceName=COM2\r\n" + ports);
    QString window;
    StartProgram(program, sim.Slave, window);
    if (QTest::currentTestFailed())
        return;
    const qint64 pid = program.Process.processId();

    // RESTART asks in a box titled exactly "Achtung!!"; No sends nothing.
    Click(window, 621, 52);
    const QString restart = WaitForWindow(QStringLiteral("^Achtung!!$"));
    QVERIFY2(!restart.isEmpty(), qPrintable(Windows(QStringLiteral("Achtung")).join(QLatin1Char(' '))));
    QCOMPARE(Run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), restart}).trimmed(),
             QStringLiteral("Achtung!!"));
    Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("n")});
    QVERIFY(WaitUntil([&] { return Windows(QStringLiteral("^Achtung!!$")).isEmpty(); }, 5000));

    // A stray byte, then live values after a pause: they are shown. Clear
    // first, so that Memo1 holds only what comes now.
    Click(window, 36, 20);
    QCOMPARE(sim.Ask("stray 5A"), QStringLiteral("ok stray 5A"));
    QTest::qWait(700);
    QCOMPARE(sim.Ask("send-live"), QStringLiteral("ok send-live"));
    std::optional<QString> sent = sim.WaitForLine(QStringLiteral("^tx live "), 3000);
    QVERIFY(sent);
    const auto echo = [](const QString& txLine) {
        return txLine.mid(8).split(QLatin1Char(' ')).join(QLatin1Char('\n')) + QLatin1Char('\n');
    };
    QString memo1;
    QVERIFY2(WaitUntil([&] { return (memo1 = CopyText(window, 100, 30)) == echo(*sent); }, 10000),
             qPrintable(QStringLiteral("Memo1: [%1], sent %2").arg(memo1, *sent)));

    // The logger goes away (its pty closes) and comes back under the same
    // name: the port is opened again by itself, and live values come on.
    const QString link = sim.Link;
    sim.Signal(SIGTERM);
    QVERIFY(sim.WaitExit());
    QVERIFY(WaitUntil([&] { return !ProcessHasOpen(pid, sim.Slave); }, 5000));
    TLoggerSimProcess back;
    back.Link = link;
    back.Start({QStringLiteral("--interval"), QStringLiteral("0"), QStringLiteral("--link"), link});
    QVERIFY(back.WaitReady());
    QVERIFY2(WaitUntil([&] { return ProcessHasOpen(pid, back.Slave); }, 5000), "the port was not opened again");
    Click(window, 36, 20);
    QCOMPARE(back.Ask("send-live"), QStringLiteral("ok send-live"));
    sent = back.WaitForLine(QStringLiteral("^tx live "), 3000);
    QVERIFY(sent);
    QVERIFY2(WaitUntil([&] { return (memo1 = CopyText(window, 100, 30)) == echo(*sent); }, 10000),
             qPrintable(QStringLiteral("Memo1: [%1], sent %2").arg(memo1, *sent)));

    // A port that cannot be opened: its box has an empty caption, for
    // which X11 shows the application's name and nothing appended.
    // The radio items stand in two columns: COM1 and COM2 on the left,
    // COM3 and COM4 on the right.
    // Qt leaves the old-style WM_NAME empty and puts that name into
    // _NET_WM_NAME, which window managers show: the new window is found by
    // the latter.
    const QStringList before = Windows(QStringLiteral(".*"));
    Click(window, 400, 117);
    QString noDevice;
    QVERIFY(WaitUntil([&] {
        for (const QString& w : Windows(QStringLiteral(".*"))) {
            if (!before.contains(w)
                && Run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), w}).trimmed()
                       == QLatin1String("Ombrix_Evaluation"))
                noDevice = w;
        }
        return !noDevice.isEmpty();
    }, 10000));
    Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    QVERIFY(WaitUntil([&] { return !Windows(QStringLiteral(".*")).contains(noDevice); }, 5000));
    // Back to COM2, which opens.
    Click(window, 320, 148);
    QVERIFY(WaitUntil([&] { return ProcessHasOpen(pid, back.Slave); }, 5000));
    const QStringList locks = LockFilesFor(link);
    QVERIFY2(!locks.isEmpty(), "no lock file for the open port");

    // Logout: SIGTERM ends the program as closing its window does.
    QCOMPARE(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
    QVERIFY(program.Process.waitForFinished(10000));
    QCOMPARE(program.Process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.Process.exitCode(), 0);
    QCOMPARE(program.Settings(), "[Comport]\r\nDeviceName=COM2\r\n" + ports);
    for (const QString& lock : locks)
        QVERIFY2(!QFileInfo::exists(lock), qPrintable(lock));
}

// Get Data twice with a day change of the logger in between: after the
// program has ended, its archive holds both read-outs and the merged days
// (the newer read-out's values on the days both cover, the older one's
// first day kept), and the live values that came.
void TestEndToEnd::readOutsAcrossADayChangeInTheArchive()
{
    const QList<qint64> values = {1000, 2000, 3000, 4000, 5000};
    TLoggerSimProcess sim({QStringLiteral("--interval"), QStringLiteral("0"), QStringLiteral("--values"),
                           QStringLiteral("1000,2000,3000,4000,5000")});
    QVERIFY(sim.WaitReady());
    const QByteArray settings = "[Comport]\r\nDeviceName=COM2\r\n[Ports]\r\nCOM2=" + sim.Link.toLocal8Bit()
                                + "\r\n[Archive]\r\nPlant=Dach Nord\r\n";
    TProgramCopy program(settings);
    QString window;
    StartProgram(program, sim.Slave, window);
    if (QTest::currentTestFailed())
        return;

    // A live-values message before the read-outs.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(sim.Ask("send-live"), QStringLiteral("ok send-live"));
    const std::optional<QString> live = sim.WaitForLine(QStringLiteral("^live "), 3000);
    QVERIFY(live);

    // The read-out ends on the logger's today; after the day change a day
    // later.
    const QDate today = QDate::currentDate();
    const auto readOut = [&](const QDate& start) {
        Click(window, 541, 52);
        QVERIFY(sim.WaitForLine(QStringLiteral("^rx 00 01 GetData"), 5000));
        const std::optional<QString> sent = sim.WaitForLine(QStringLiteral("^tx dump "), 5000);
        QVERIFY(sent);
        QVERIFY2(sent->contains(QStringLiteral("start=%1.%2 ")
                                    .arg(start.day(), 2, 10, QLatin1Char('0'))
                                    .arg(start.month(), 2, 10, QLatin1Char('0'))),
                 qPrintable(*sent));
        QString expected = FormatDumpDate(start.day(), start.month(), start.year()) + QLatin1Char('\n');
        for (qint64 v : values)
            expected += QString::number(v) + QLatin1Char('\n');
        QString memo3;
        QVERIFY2(WaitUntil([&] { return (memo3 = CopyText(window, 150, 120)) == expected; }, 15000),
                 qPrintable(QStringLiteral("Memo3: [%1]").arg(memo3)));
    };
    const QDate first = today.addDays(-4);
    readOut(first);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(sim.Ask("next-day"), QStringLiteral("ok next-day"));
    readOut(first.addDays(1));
    if (QTest::currentTestFailed())
        return;

    // Ctrl+H opens the history window beside the main window; closing the
    // main window ends the program all the same.
    const QStringList shown = Windows(QStringLiteral(".*"));
    Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+h")});
    QVERIFY2(WaitUntil([&] {
                 const QStringList now = Windows(QStringLiteral(".*"));
                 return std::any_of(now.begin(), now.end(), [&](const QString& w) { return !shown.contains(w); });
             }, 10000),
             "no history window");
    CloseWindow(window);
    QVERIFY(program.Process.waitForFinished(10000));
    QCOMPARE(program.Process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.Process.exitCode(), 0);
    QCOMPARE(program.Settings(), settings);

    // The program's archive, beside its settings file.
    TArchive archive(SqliteArchiveConfig(program.Dir.filePath(QStringLiteral("ombrix-evaluation.sqlite")),
                                         QStringLiteral("Dach Nord")));
    const std::vector<TDayValue> days = archive.DailyValues(first.addDays(-10), first.addDays(10));
    QList<QDate> dates;
    QList<qint64> wh;
    for (const TDayValue& d : days) {
        dates << d.Day;
        wh << d.Wh;
    }
    QList<QDate> expectedDates;
    for (int i = 0; i < 6; ++i)
        expectedDates << first.addDays(i);
    QCOMPARE(dates, expectedDates);
    QCOMPARE(wh, (QList<qint64>{1000, 1000, 2000, 3000, 4000, 5000}));

    // Both read-outs cover the second day, the newer one gives its value;
    // the first day has the older one alone.
    const std::vector<TReadoutCover> both = archive.ReadoutsCovering(first.addDays(1));
    QCOMPARE(both.size(), size_t(2));
    QCOMPARE(both[0].Start, first.addDays(1));
    QCOMPARE(both[0].Wh, 1000);
    QVERIFY(both[0].Current);
    QCOMPARE(both[1].Start, first);
    QCOMPARE(both[1].Wh, 2000);
    QVERIFY(!both[1].Current);
    QVERIFY(both[0].ReadAt > both[1].ReadAt);
    for (const TReadoutCover& r : both) {
        QCOMPARE(r.Kind, rkLogger);
        QCOMPARE(r.Source, QStringLiteral("COM2"));
        QCOMPARE(r.DayCount, 5);
    }
    const std::vector<TReadoutCover> older = archive.ReadoutsCovering(first);
    QCOMPARE(older.size(), size_t(1));
    QCOMPARE(older[0].Id, both[1].Id);
    QCOMPARE(days.front().ReadoutId, both[1].Id);
    QCOMPARE(days.back().ReadoutId, both[0].Id);

    // The live-values message is there as a sample, as the program read it.
    const TDaySamples samples = archive.Samples(before, QDateTime::currentMSecsSinceEpoch());
    QCOMPARE(samples.Raw.size(), size_t(1));
    const TLiveValues& v = samples.Raw.front().Values;
    QVERIFY2(live->endsWith(QStringLiteral("P=%1 Us=%2 Un=%3 T=%4").arg(v.Leistung).arg(v.SolarU).arg(v.NetzU)
                                .arg(v.Temperatur)),
             qPrintable(*live));
}

// The Windows build (scripts/windows.sh test sets OMBRIX_WINDOWS_ZIP), as a
// user of a Windows PC gets it: the zip unpacked into a folder whose name is
// not ASCII, the program run by Wine in a fresh prefix, its COM2 the
// simulator's pty (Wine's dosdevices/com2 is the simulator's link).
// Wine 8 turns a rate that is none of the standard ones into 38400 on a pty
// (it sets a custom divisor, which a pty ignores, and B38400): the line is
// checked for 8 data bits, no parity and 2 stop bits, and the rate for what
// the program asked of the system, which Wine's serial code logs.
// What the logger sends does not reach the program under Wine 8: Qt Serial
// Port waits for received bytes with an overlapped WaitCommEvent whose end
// it learns from an I/O completion port, and Wine 8 serves that wait on a
// thread of its own that tells only the OVERLAPPED's event (none, as Qt
// gives it: Wine then waits inside the call), never the completion port
// (dlls/ntdll/unix/serial.c, wait_for_event and serial_DeviceIoControl); on
// a pty that thread also gives up at once, the modem lines being unknown
// there (TIOCMGET). So the program's frames are checked going out, and a
// read-out comes in through Load Data; receiving stays for a real PC.
void TestEndToEnd::windowsBuildUnderWine()
{
    const QString zip = qEnvironmentVariable("OMBRIX_WINDOWS_ZIP");
    if (zip.isEmpty())
        QSKIP("no Windows build given (sh scripts/windows.sh test runs this)");
    for (const char* tool : {"wine", "wineboot", "wineserver", "unzip"})
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing: run sh scripts/windows.sh").arg(tool)));
    QVERIFY2(QFileInfo(zip).isFile(), qPrintable(zip));

    QTemporaryDir dir;
    const QString prefix = dir.filePath(QStringLiteral("prefix"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), prefix);
    env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // A US locale for Wine; the German regional settings come from the
    // user's own choices in the registry, where Windows keeps them.
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    const auto runWine = [&](const QString& program, const QStringList& args, int timeoutMs) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(program, args);
        return p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    // A new prefix takes a while on a busy machine.
    QVERIFY2(runWine(QStringLiteral("wineboot"), {QStringLiteral("-i")}, 300000), "wineboot -i failed");
    for (const auto& [name, value] : {std::pair{"sShortDate", "dd.MM.yyyy"}, std::pair{"sThousand", "."},
                                      std::pair{"sDecimal", ","}})
        QVERIFY(runWine(QStringLiteral("wine"),
                        {QStringLiteral("reg"), QStringLiteral("add"), QStringLiteral("HKCU\\Control Panel\\International"),
                         QStringLiteral("/v"), QLatin1String(name), QStringLiteral("/t"), QStringLiteral("REG_SZ"),
                         QStringLiteral("/d"), QLatin1String(value), QStringLiteral("/f")},
                        60000));
    runWine(QStringLiteral("wineserver"), {QStringLiteral("-w")}, 120000);
    // The user's part of the registry as Wine keeps it, before the tool ran.
    const QString userReg = prefix + QStringLiteral("/user.reg");
    const QSet<QByteArray> keysBefore = RegistryKeys(userReg);
    QVERIFY(!keysBefore.isEmpty());

    // Unpacked into a folder with non-ASCII characters, as a German user's
    // "Prüfstand" would be.
    const QString folder = dir.filePath(QStringLiteral("Pr\u00fcfstand \u00e4"));
    QVERIFY(QDir().mkpath(folder));
    {
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-q"), zip, QStringLiteral("-d"), folder});
        QVERIFY(unzip.waitForFinished(60000) && unzip.exitCode() == 0);
    }
    const QString appDir = folder + QStringLiteral("/ombrix-evaluation");
    const QString exe = appDir + QStringLiteral("/ombrix-evaluation.exe");
    QVERIFY2(QFileInfo(exe).isFile(), qPrintable(exe));
    // The settings file: COM2, and a line in Windows-1252 ("Zähler €") that
    // must come back byte for byte.
    const QString settingsPath = appDir + QStringLiteral("/ombrix-evaluation.INI");
    const QByteArray settings = "[Comport]\r\nDeviceName=COM2\r\n; Z\xe4hler \x80\r\n";
    // The dialogs start in the folder chosen last, not in the program's.
    const QString data = folder + QStringLiteral("/Daten");
    QVERIFY(QDir().mkpath(data));
    const QByteArray dialogs = "[Dialogs]\r\nLastFolder=" + QDir::toNativeSeparators(QStringLiteral("Z:") + data).toLatin1()
                               + "\r\n";
    {
        QFile file(settingsPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings + dialogs);
    }

    // COM2 of the prefix is the simulator's pty.
    TLoggerSimProcess sim;
    sim.Link = prefix + QStringLiteral("/dosdevices/com2");
    QFile::remove(sim.Link);
    // Its line at a standard rate: Wine 8's GetCommState refuses a line
    // whose rate is given by value (BOTHER, "unknown speed"), and Qt opens
    // no port whose state it cannot read. The program then sets 3200 bit/s
    // itself.
    sim.Start({QStringLiteral("--link"), sim.Link, QStringLiteral("--pty-rate"), QStringLiteral("38400"),
               QStringLiteral("--interval"), QStringLiteral("300"),
               QStringLiteral("--wait-for-frame"), QStringLiteral("--start"), QStringLiteral("10.12"),
               QStringLiteral("--values"), QStringLiteral("1000,2000,65535,0,845")});
    QVERIFY(sim.WaitReady());

    QProcess app;
    env.insert(QStringLiteral("DISPLAY"), XDisplayName());
    // Wine's serial code tells at warning level what rate was asked for.
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("warn+comm"));
    app.setProcessEnvironment(env);
    const QString wineLog = dir.filePath(QStringLiteral("wine.log"));
    app.setStandardErrorFile(wineLog);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setWorkingDirectory(appDir);
    app.start(QStringLiteral("wine"), {exe});
    QVERIFY(app.waitForStarted());
    struct TStop {
        QProcess& app;
        QProcessEnvironment env;
        ~TStop()
        {
            if (app.state() != QProcess::NotRunning) {
                app.kill();
                app.waitForFinished(5000);
            }
            QProcess kill;
            kill.setProcessEnvironment(env);
            kill.start(QStringLiteral("wineserver"), {QStringLiteral("-k")});
            kill.waitForFinished(20000);
        }
    } stop { app, env };
    const QString window = WaitForWindow(QStringLiteral("^Ombrix_Evaluation$"), 120000);
    QVERIFY2(!window.isEmpty(), "the window did not come up under Wine");
    QTest::qWait(1500);
    // The main window, not a box of the same title ("Could not open device"
    // has none of its own).
    const QString geometry = Run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), window});
    const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("Geometry: (\\d+)x")).match(geometry);
    QVERIFY2(Windows(QStringLiteral("^Ombrix_Evaluation$")).size() == 1 && size.hasMatch()
                 && size.captured(1).toInt() >= 650,
             qPrintable(geometry));

    // Opened at start-up as 8N2 (the pty's own settings).
    QVERIFY2(WaitUntil([&] { return QFile(wineLog).size() > 0 && QFile::exists(sim.Slave); }, 10000), "no Wine log");
    {
        const int fd = ::open(sim.Slave.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        const TLineState line = ReadLineState(fd);
        ::close(fd);
        QVERIFY(line.ok);
        QVERIFY(line.eightBits);
        QVERIFY(line.twoStopBits);
        QVERIFY(!line.parity);
        QVERIFY(!line.hardwareFlow);
        QVERIFY(!line.xonOutput && !line.xonInput);
        // A break on the line is Wine's to map (a device control block has
        // no such flag): IGNBRK is not looked at here.
    }
    // The rate the program asked for.
    QByteArray logText;
    const bool rateSet = WaitUntil([&] {
        QFile log(wineLog);
        logText = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        return logText.contains("non-standard baud rate 3200");
    }, 20000);
    QVERIFY2(rateSet, logText.right(2000).constData());

    // The program's frames go out: Set Time (00 02 and the PC's clock) and
    // Get Data (00 01). What the logger answers does not come in under
    // Wine 8 (see above): its bytes stay in the pty.
    Click(window, 541, 20);
    QVERIFY2(sim.WaitForLine(QStringLiteral("^rx 00 02"), 10000), qPrintable(sim.Lines.join(QLatin1Char('\n'))));
    Click(window, 541, 52);
    QVERIFY2(sim.WaitForLine(QStringLiteral("^rx 00 01"), 10000), qPrintable(sim.Lines.join(QLatin1Char('\n'))));
    QVERIFY(sim.WaitForLine(QStringLiteral("^tx dump"), 10000));

    // A file through the system's file dialog: the name typed, Return.
    const auto throughDialog = [&](int x, int y, const QString& typed) {
        const QStringList before = Windows(QStringLiteral(".*"));
        Click(window, x, y);
        QString dialog;
        const bool opened = WaitUntil([&] {
            for (const QString& w : Windows(QStringLiteral(".*")))
                if (!before.contains(w))
                    dialog = w;
            return !dialog.isEmpty();
        }, 20000);
        QTest::qWait(1000);
        // The name proposed is replaced (Ctrl+A selects nothing in the
        // system's edit box).
        Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("End"), QStringLiteral("shift+Home")});
        Run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("50"), typed});
        Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
        return opened;
    };

    // Load Data: a read-out saved on an earlier day (CR LF, 8-bit) fills
    // Memo3 and the chart.
    const int year = DumpStartYear(12, 10, QDate::currentDate());
    const QString expected = QStringLiteral("10.12.%1\n1000\n2000\n65535\n0\n845\n").arg(year);
    const QByteArray fileBytes = QString(expected).replace(QStringLiteral("\n"), QStringLiteral("\r\n")).toLatin1();
    const QString loaded = data + QStringLiteral("/ertrag-dezember.txt");
    {
        QFile file(loaded);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fileBytes);
    }
    // The name alone: the dialog is in LastFolder.
    QVERIFY2(throughDialog(36, 148, QStringLiteral("ertrag-dezember.txt")), "no open dialog");
    QString memo3;
    QVERIFY2(WaitUntil([&] { return (memo3 = CopyText(window, 150, 120)) == expected; }, 20000),
             qPrintable(QStringLiteral("Memo3: [%1]").arg(memo3)));
    QTest::qWait(1000);
    const int red = RedPixelsInChart(
        window, qEnvironmentVariable("OMBRIX_WINDOWS_SHOT", dir.filePath(QStringLiteral("wine.png"))));
    QVERIFY2(red > 500, qPrintable(QStringLiteral("%1 red pixels").arg(red)));

    // Save Data: the same bytes, CR LF lines, 8-bit.
    const QString saved = data + QStringLiteral("/ertrag.txt");
    QVERIFY2(throughDialog(36, 108, QStringLiteral("ertrag.txt")), "no save dialog");
    QVERIFY2(WaitUntil([&] { return QFileInfo(saved).size() > 0; }, 20000), qPrintable(saved));
    QFile savedFile(saved);
    QVERIFY(savedFile.open(QIODevice::ReadOnly));
    QCOMPARE(savedFile.readAll(), fileBytes);
    QVERIFY(!QFileInfo::exists(appDir + QStringLiteral("/ertrag.txt")));

    // Closing writes the settings: the port name, the dialogs' folder in
    // Windows-1252, and the other lines byte for byte.
    CloseWindow(window);
    QVERIFY(app.waitForFinished(30000));
    QCOMPARE(app.exitCode(), 0);
    QFile file(settingsPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    QVERIFY2(written.startsWith(settings), written.constData());
    QVERIFY2(written.contains("Pr\xfc" "fstand \xe4"), written.constData());
    QVERIFY2(!written.contains('\n') || written.count('\n') == written.count("\r\n"), written.constData());

    // Nothing of the tool, nor of Qt's file dialogs, in the registry.
    runWine(QStringLiteral("wineserver"), {QStringLiteral("-w")}, 120000);
    const QSet<QByteArray> keysAfter = RegistryKeys(userReg);
    QStringList added;
    for (const QByteArray& key : keysAfter)
        if (!keysBefore.contains(key))
            added << QString::fromLatin1(key);
    added.sort();
    qInfo("keys Wine's user.reg gained while the tool ran: %s", qPrintable(added.join(QStringLiteral(", "))));
    for (const QString& key : std::as_const(added))
        QVERIFY2(!key.contains(QLatin1String("QtProject"), Qt::CaseInsensitive)
                     && !key.contains(QLatin1String("Ombrix"), Qt::CaseInsensitive),
                 qPrintable(key));

    // Logging off while a box is open (COM3 is no device here): Windows
    // asks the program to end (WM_QUERYENDSESSION, WM_ENDSESSION) and ends
    // the process once it has answered; the settings are written first.
    QVERIFY(file.remove());
    {
        QFile again(settingsPath);
        QVERIFY(again.open(QIODevice::WriteOnly));
        again.write(settings);
    }
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    app.setProcessEnvironment(env);
    app.start(QStringLiteral("wine"), {exe});
    QVERIFY(app.waitForStarted());
    const QString second = WaitForWindow(QStringLiteral("^Ombrix_Evaluation$"), 120000);
    QVERIFY2(!second.isEmpty(), "the window did not come up again");
    QTest::qWait(1500);
    const QStringList shown = Windows(QStringLiteral(".*"));
    Click(second, 400, 117);
    QVERIFY(WaitUntil([&] {
        for (const QString& w : Windows(QStringLiteral(".*")))
            if (!shown.contains(w))
                return true;
        return false;
    }, 20000));
    QVERIFY(runWine(QStringLiteral("wineboot"), {QStringLiteral("--end-session")}, 120000));
    QVERIFY(app.waitForFinished(60000));
    QFile ended(settingsPath);
    QVERIFY(ended.open(QIODevice::ReadOnly));
    const QByteArray endedText = ended.readAll();
    QVERIFY2(endedText.startsWith("[Comport]\r\nDeviceName=COM3\r\n; Z\xe4hler \x80\r\n"), endedText.constData());
}

// The Windows build receiving, under Wine 10 (scripts/windows.sh test runs
// this under packaging/windows/wine10-run.sh where the Wine 10 root is
// cached, with OMBRIX_WINDOWS_ZIP): the zip unpacked into a folder whose
// name is not ASCII, its COM2 the simulator's pty, pseudo-terminals given
// modem lines by tests/wine/modem-lines.c (Wine gives up its wait for
// received bytes on a device whose modem lines cannot be read). What the
// logger sends reaches the window as on a Windows PC: live values at the
// logger's pace and back to back at the line's full rate, a read-out asked
// for (in pieces, with a pause inside it), a stray byte before a message,
// a read-out while a box is open, the logger pulled and plugged in again;
// the line as 3200 bit/s 8N2 on the device, DTR and RTS held off, and the
// archive with every message.
void TestEndToEnd::receivingUnderWine10()
{
    const QString zip = qEnvironmentVariable("OMBRIX_WINDOWS_ZIP");
    const QString root = TWine10::RootFromEnvironment();
    if (zip.isEmpty() || root.isEmpty())
        QSKIP("no Windows build under Wine 10 given (sh scripts/windows.sh test runs this where the Wine 10 root "
              "is cached)");
    QVERIFY2(QFileInfo(zip).isFile(), qPrintable(zip));
    TWine10 wine(root);
    QString why;
    QVERIFY2(wine.Prepare(why), qPrintable(why));

    const QString folder = wine.Work + QStringLiteral("/Pr\u00fcfstand \u00e4");
    QVERIFY(QDir().mkpath(folder));
    {
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-q"), zip, QStringLiteral("-d"), folder});
        QVERIFY(unzip.waitForFinished(60000) && unzip.exitCode() == 0);
    }
    const QString appDir = folder + QStringLiteral("/ombrix-evaluation");
    const QString exe = appDir + QStringLiteral("/ombrix-evaluation.exe");
    QVERIFY2(QFileInfo(exe).isFile(), qPrintable(exe));
    {
        QFile file(appDir + QStringLiteral("/ombrix-evaluation.INI"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Comport]\r\nDeviceName=COM2\r\n[Archive]\r\nPlant=Dach Nord\r\n");
    }

    // COM2 of the prefix is the simulator's pty, at a standard rate until
    // the program sets the logger's. Live values only when the test asks.
    TLoggerSimProcess sim;
    sim.Link = wine.Prefix + QStringLiteral("/dosdevices/com2");
    QFile::remove(sim.Link);
    sim.Start({QStringLiteral("--link"), sim.Link, QStringLiteral("--pty-rate"), QStringLiteral("38400"),
               QStringLiteral("--interval"), QStringLiteral("1000"), QStringLiteral("--wait-for-frame"),
               QStringLiteral("--start"), QStringLiteral("10.12"), QStringLiteral("--values"),
               QStringLiteral("1000,2000,65535,0,845")});
    QVERIFY(sim.WaitReady());
    QCOMPARE(sim.Ask("live off"), QStringLiteral("ok live off"));
    qint64 liveSent = 0;

    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    QProcess app;
    app.setStandardErrorFile(wine.Work + QStringLiteral("/wine.log"));
    app.setStandardOutputFile(QProcess::nullDevice());
    wine.Start(app, TWine10::WindowsPath(wine.Inner(exe)), {}, appDir, XDisplayName());
    QVERIFY(app.waitForStarted());
    struct TStop {
        QProcess& app;
        const TWine10& wine;
        ~TStop()
        {
            if (app.state() != QProcess::NotRunning) {
                app.kill();
                app.waitForFinished(5000);
            }
            wine.EndAll();
        }
    } stop{app, wine};
    const QString window = WaitForWindow(QStringLiteral("^Ombrix_Evaluation$"), 120000);
    QVERIFY2(!window.isEmpty(), "the window did not come up under Wine 10");

    // The line as the device holds it: the logger's rate (given by value,
    // none of the standard ones), 8 data bits, no parity, 2 stop bits.
    const auto lineState = [&](const QString& slave) {
        const int fd = ::open(slave.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        const TLineState line = fd >= 0 ? ReadLineState(fd) : TLineState();
        if (fd >= 0)
            ::close(fd);
        return line;
    };
    const auto loggerLine = [&](const QString& slave) {
        const TLineState line = lineState(slave);
        return line.ok && line.inputRate == 3200 && line.outputRate == 3200 && line.rateByValue && line.eightBits
               && line.twoStopBits && !line.parity && !line.hardwareFlow && !line.xonInput && !line.xonOutput;
    };
    QVERIFY2(WaitUntil([&] { return loggerLine(sim.Slave); }, 20000),
             qPrintable(QStringLiteral("the line at %1 bit/s").arg(lineState(sim.Slave).inputRate)));
    // DTR and RTS held off (what the program set, as the library recorded it).
    const auto linesOff = [&] {
        const QStringList changes = wine.ModemLineChanges();
        return !changes.isEmpty() && changes.last().endsWith(QLatin1String(" DTR=0 RTS=0"));
    };
    QVERIFY2(WaitUntil(linesOff, 10000), qPrintable(wine.ModemLineChanges().join(QLatin1Char('\n'))));
    const qsizetype linesSet = wine.ModemLineChanges().size();

    const auto echo = [](const QString& txLine) {
        return txLine.mid(8).split(QLatin1Char(' ')).join(QLatin1Char('\n')) + QLatin1Char('\n');
    };
    const QRect valueLabels(544, 80, 64, 61); // Leistung, SolarU, NetzU, Temperatur
    const QImage valuesBefore = Region(window, valueLabels);
    QVERIFY(!valuesBefore.isNull());

    // Set Time goes out; then live values at the logger's pace, one a
    // second: Memo1 echoes each, the labels show them.
    Click(window, 541, 20);
    QVERIFY2(sim.WaitForLine(QStringLiteral("^rx 00 02"), 10000), qPrintable(sim.Lines.join(QLatin1Char('\n'))));
    Click(window, 36, 20);
    QCOMPARE(sim.Ask("live on"), QStringLiteral("ok live on"));
    const QStringList paced = sim.WaitForLines(QStringLiteral("tx live "), 3, 10000);
    QCOMPARE(sim.Ask("live off"), QStringLiteral("ok live off"));
    QCOMPARE(paced.size(), qsizetype(3));
    liveSent = sim.LinesStarting(QStringLiteral("tx live ")).size();
    QString memo1;
    QString expectedMemo1;
    for (const QString& line : sim.LinesStarting(QStringLiteral("tx live ")))
        expectedMemo1 += echo(line);
    QVERIFY2(WaitUntil([&] { return (memo1 = CopyText(window, 100, 30)) == expectedMemo1; }, 15000),
             qPrintable(QStringLiteral("Memo1: [%1], sent [%2]").arg(memo1, expectedMemo1)));
    QVERIFY2(Region(window, valueLabels) != valuesBefore, "the value labels show nothing new");

    // At the line's full rate: 100 messages back to back (each 20.6 ms
    // long at 3200 bit/s). Every one is echoed.
    Click(window, 36, 20);
    const qsizetype before = sim.LinesStarting(QStringLiteral("tx live ")).size();
    sim.Proc.write(QByteArray("send-live\n").repeated(100));
    // Each command is answered; the answers are taken here, so that the
    // next question finds its own.
    for (int i = 0; i < 100; ++i)
        QVERIFY2(sim.WaitForLine(QStringLiteral("^ok send-live$"), 10000), qPrintable(QString::number(i)));
    const QStringList burst = sim.WaitForLines(QStringLiteral("tx live "), before + 100, 20000);
    QCOMPARE(burst.size(), before + 100);
    liveSent = burst.size();
    QString expectedBurst;
    for (qsizetype i = before; i < burst.size(); ++i)
        expectedBurst += echo(burst[i]);
    QVERIFY2(WaitUntil([&] { return (memo1 = CopyText(window, 100, 30)) == expectedBurst; }, 15000),
             qPrintable(QStringLiteral("Memo1 after the burst: %1 lines, %2 expected")
                            .arg(memo1.count(QLatin1Char('\n')))
                            .arg(expectedBurst.count(QLatin1Char('\n')))));

    // Get Data: the read-out comes in pieces (a pause of 200 ms after its
    // first 100 bytes, shorter than what ends a message): Memo2 echoes its
    // 255 bytes, Memo3 and the chart show its days, Tage and Datum change.
    const int year = DumpStartYear(12, 10, QDate::currentDate());
    const QString expected = QStringLiteral("10.12.%1\n1000\n2000\n65535\n0\n845\n").arg(year);
    const QRect dumpLabels(608, 144, 56, 29); // Tage, Datum
    const QImage dumpBefore = Region(window, dumpLabels);
    QCOMPARE(sim.Ask("pause-next-dump 100 200"), QStringLiteral("ok pause-next-dump 100 200"));
    Click(window, 541, 52);
    QVERIFY2(sim.WaitForLine(QStringLiteral("^rx 00 01"), 10000), qPrintable(sim.Lines.join(QLatin1Char('\n'))));
    QVERIFY(sim.WaitForLine(QStringLiteral("^fault pause after=100 ms=200"), 10000));
    QVERIFY(sim.WaitForLine(QStringLiteral("^tx dump"), 10000));
    QString memo3;
    QVERIFY2(WaitUntil([&] { return (memo3 = CopyText(window, 150, 120)) == expected; }, 20000),
             qPrintable(QStringLiteral("Memo3: [%1]").arg(memo3)));
    QString memo2 = CopyText(window, 230, 30);
    QCOMPARE(memo2.count(QLatin1Char('\n')), 255);
    QVERIFY2(memo2.startsWith(QStringLiteral("0C\n0C\n0A\nE8\n03\n")), qPrintable(memo2.left(40)));
    QVERIFY2(Region(window, dumpLabels) != dumpBefore, "Tage and Datum show nothing new");
    const int red = RedPixelsInChart(
        window, qEnvironmentVariable("OMBRIX_WINDOWS_SHOT", wine.Work + QStringLiteral("/receiving.png")));
    QVERIFY2(red > 500, qPrintable(QStringLiteral("%1 red pixels").arg(red)));

    // A stray byte, then a live-values message after a pause: the message
    // is shown as it came.
    Click(window, 36, 20);
    QCOMPARE(sim.Ask("stray 5A"), QStringLiteral("ok stray 5A"));
    QVERIFY(sim.WaitForLine(QStringLiteral("^fault stray byte=5A"), 5000));
    // The case itself is a quiet line after the byte, longer than a message
    // ever pauses (500 ms): time has to pass, there is nothing to wait for.
    QTest::qWait(700);
    QCOMPARE(sim.Ask("send-live"), QStringLiteral("ok send-live"));
    std::optional<QString> sent = sim.WaitForLine(QStringLiteral("^tx live "), 5000);
    QVERIFY(sent);
    ++liveSent;
    QVERIFY2(WaitUntil([&] { return (memo1 = CopyText(window, 100, 30)) == echo(*sent); }, 15000),
             qPrintable(QStringLiteral("Memo1: [%1], sent %2").arg(memo1, *sent)));

    // A read-out that comes while a box is open (RESTART asks "Achtung!!",
    // right after Get Data): the window takes it all the same, and the
    // box's No sends nothing.
    Run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                    QStringLiteral("541"), QStringLiteral("52"), QStringLiteral("click"),
                                    QStringLiteral("1"), QStringLiteral("mousemove"), QStringLiteral("--window"),
                                    window, QStringLiteral("621"), QStringLiteral("52"), QStringLiteral("click"),
                                    QStringLiteral("1")});
    const QString box = WaitForWindow(QStringLiteral("^Achtung!!$"), 20000);
    QVERIFY2(!box.isEmpty(), "RESTART's box did not come up");
    QVERIFY(sim.WaitForLine(QStringLiteral("^rx 00 01"), 10000));
    QVERIFY(sim.WaitForLine(QStringLiteral("^tx dump"), 10000));
    QVERIFY2(Windows(QStringLiteral("^Achtung!!$")).contains(box), "the box was gone before the read-out had come");
    Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("n")});
    QVERIFY2(WaitUntil([&] { return Windows(QStringLiteral("^Achtung!!$")).isEmpty(); }, 10000),
             "RESTART's box was not answered");
    QVERIFY2(!sim.WaitForLine(QStringLiteral("^rx 00 04"), 500), "RESTART was sent after all");
    // Get Data emptied Memo2 and Memo3: what they hold now is this read-out.
    QVERIFY2(WaitUntil([&] { return (memo3 = CopyText(window, 150, 120)) == expected; }, 20000),
             qPrintable(QStringLiteral("Memo3: [%1]").arg(memo3)));
    QCOMPARE(CopyText(window, 230, 30), memo2);
    // The modem lines stayed off all the while.
    for (const QString& change : wine.ModemLineChanges().mid(linesSet))
        QVERIFY2(change.endsWith(QLatin1String(" DTR=0 RTS=0")), qPrintable(change));

    // The logger goes away (its pty closes) and comes back under the same
    // name: the port is opened again by itself, live values come on.
    sim.Signal(SIGTERM);
    QVERIFY(sim.WaitExit());
    liveSent = sim.LinesStarting(QStringLiteral("tx live ")).size();
    TLoggerSimProcess back;
    back.Link = sim.Link;
    back.Start({QStringLiteral("--link"), back.Link, QStringLiteral("--pty-rate"), QStringLiteral("38400"),
                QStringLiteral("--interval"), QStringLiteral("0")});
    QVERIFY(back.WaitReady());
    QVERIFY2(WaitUntil([&] { return loggerLine(back.Slave); }, 20000), "the port was not opened again");
    Click(window, 36, 20);
    QCOMPARE(back.Ask("send-live"), QStringLiteral("ok send-live"));
    sent = back.WaitForLine(QStringLiteral("^tx live "), 5000);
    QVERIFY(sent);
    QVERIFY2(WaitUntil([&] { return (memo1 = CopyText(window, 100, 30)) == echo(*sent); }, 15000),
             qPrintable(QStringLiteral("Memo1: [%1], sent %2").arg(memo1, *sent)));
    QVERIFY2(linesOff(), qPrintable(wine.ModemLineChanges().join(QLatin1Char('\n'))));
    liveSent += 1;

    // Closed: the archive beside the program holds every message sent, each
    // as a sample, and both read-outs.
    CloseWindow(window);
    if (!app.waitForFinished(60000)) {
        QFile log(wine.Work + QStringLiteral("/wine.log"));
        log.open(QIODevice::ReadOnly);
        QFAIL(qPrintable(QStringLiteral("still running 60 s after the close; window there: %1; Wine said: %2")
                             .arg(Windows(QStringLiteral("^Ombrix_Evaluation$")).contains(window))
                             .arg(QString::fromLocal8Bit(log.readAll().right(3000)))));
    }
    QCOMPARE(app.exitCode(), 0);
    TArchive archive(SqliteArchiveConfig(appDir + QStringLiteral("/ombrix-evaluation.sqlite"), QStringLiteral("Dach Nord")),
                     aaRead);
    const TDaySamples samples = archive.Samples(started - 60000, QDateTime::currentMSecsSinceEpoch() + 60000);
    QCOMPARE(qint64(samples.Raw.size()), liveSent);
    QCOMPARE(archive.ReadoutsCovering(QDate(year, 12, 10)).size(), size_t(2));
}

// The per-user setup under Wine: installed silently without administrator
// into the user's own programs folder with the zip's files and the
// Start-menu entries; the installed program comes up; the silent uninstall
// takes the program and its entries and leaves the settings file.
void TestEndToEnd::windowsSetupUnderWine()
{
    const QString setup = qEnvironmentVariable("OMBRIX_WINDOWS_SETUP");
    const QString zip = qEnvironmentVariable("OMBRIX_WINDOWS_ZIP");
    if (setup.isEmpty() || zip.isEmpty())
        QSKIP("no Windows setup given (sh scripts/windows.sh test runs this)");
    QVERIFY2(QFileInfo(setup).isFile(), qPrintable(setup));
    QTemporaryDir dir;
    const QString prefix = dir.filePath(QStringLiteral("prefix"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), prefix);
    // Wine's menu builder would put the Start-menu entries into this
    // machine's own desktop menus.
    env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml=;winemenubuilder.exe=d"));
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    const auto runWine = [&](const QString& program, const QStringList& args, int timeoutMs) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(program, args);
        return p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    struct TStop {
        QProcessEnvironment env;
        ~TStop()
        {
            QProcess kill;
            kill.setProcessEnvironment(env);
            kill.start(QStringLiteral("wineserver"), {QStringLiteral("-k")});
            kill.waitForFinished(20000);
        }
    } stop{env};
    QVERIFY2(runWine(QStringLiteral("wineboot"), {QStringLiteral("-i")}, 300000), "wineboot -i failed");
    runWine(QStringLiteral("wineserver"), {QStringLiteral("-w")}, 120000);

    // Installed silently; no administrator is asked for.
    QVERIFY2(runWine(QStringLiteral("wine"), {setup, QStringLiteral("/S")}, 120000), "the setup failed");
    runWine(QStringLiteral("wineserver"), {QStringLiteral("-w")}, 120000);
    const QStringList users = QDir(prefix + QStringLiteral("/drive_c/users"))
                                  .entryList({QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    QString installed, menu;
    for (const QString& user : users) {
        const QString home = prefix + QStringLiteral("/drive_c/users/") + user;
        if (QFileInfo(home + QStringLiteral("/AppData/Local/Programs/Ombrix_Evaluation")).isDir()) {
            installed = home + QStringLiteral("/AppData/Local/Programs/Ombrix_Evaluation");
            menu = home + QStringLiteral("/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Ombrix_Evaluation");
        }
    }
    QVERIFY2(!installed.isEmpty(), "nothing in %LOCALAPPDATA%\\Programs\\Ombrix_Evaluation");
    // The zip's files, every one.
    QProcess list;
    list.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zip});
    QVERIFY(list.waitForFinished(60000) && list.exitCode() == 0);
    int files = 0;
    for (const QByteArray& line : list.readAllStandardOutput().split('\n')) {
        if (line.isEmpty() || line.endsWith('/'))
            continue;
        const QString name = QString::fromUtf8(line).section(QLatin1Char('/'), 1);
        QVERIFY2(QFileInfo(installed + QLatin1Char('/') + name).isFile(), qPrintable(name));
        ++files;
    }
    QVERIFY(files > 20);
    QVERIFY(QFileInfo(installed + QStringLiteral("/uninstall.exe")).isFile());
    for (const char* entry : {"Ombrix_Evaluation.lnk", "Ombrix_Evaluation history.lnk", "Uninstall Ombrix_Evaluation.lnk"})
        QVERIFY2(QFileInfo(menu + QLatin1Char('/') + QLatin1String(entry)).isFile(), entry);

    // The installed program comes up (COM1 is not opened at start-up) and
    // writes its settings beside itself.
    const QString settingsPath = installed + QStringLiteral("/ombrix-evaluation.INI");
    const QByteArray settings = "[Comport]\r\nDeviceName=COM1\r\n; installed\r\n";
    {
        QFile file(settingsPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings);
    }
    QProcess app;
    env.insert(QStringLiteral("DISPLAY"), XDisplayName());
    app.setProcessEnvironment(env);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setStandardErrorFile(QProcess::nullDevice());
    app.start(QStringLiteral("wine"), {installed + QStringLiteral("/ombrix-evaluation.exe")});
    QVERIFY(app.waitForStarted());
    const QString window = WaitForWindow(QStringLiteral("^Ombrix_Evaluation$"), 120000);
    QVERIFY2(!window.isEmpty(), "the installed program did not come up");
    CloseWindow(window);
    QVERIFY(app.waitForFinished(60000));
    QCOMPARE(app.exitCode(), 0);

    // Uninstalled silently: the program and its entries go, the settings stay.
    QVERIFY2(runWine(QStringLiteral("wine"), {installed + QStringLiteral("/uninstall.exe"), QStringLiteral("/S")}, 120000),
             "the uninstaller failed");
    runWine(QStringLiteral("wineserver"), {QStringLiteral("-w")}, 120000);
    QVERIFY(!QFileInfo::exists(installed + QStringLiteral("/ombrix-evaluation.exe")));
    QVERIFY(!QFileInfo::exists(installed + QStringLiteral("/Qt6Core.dll")));
    QVERIFY(!QFileInfo::exists(installed + QStringLiteral("/platforms")));
    QVERIFY(!QFileInfo::exists(installed + QStringLiteral("/uninstall.exe")));
    QVERIFY(!QFileInfo::exists(menu));
    QFile kept(settingsPath);
    QVERIFY2(kept.open(QIODevice::ReadOnly), "the uninstaller took the settings file");
    QVERIFY(kept.readAll().startsWith(settings));
}

void TestEndToEnd::archiveThatFailsFromTheStart_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("closed with the window") << "close";
    QTest::newRow("SIGTERM") << "SIGTERM";
    QTest::newRow("SIGKILL") << "SIGKILL";
}

// A run whose archive cannot be written from its start (the file marked
// read-only), with live values five times a second and two read-outs, ended
// by its window, SIGTERM or SIGKILL; then a start with the archive mended:
// every live value and read-out of the failed run is in the archive, counted
// against what the logger sent. Killed, at most the last second is missing.
void TestEndToEnd::archiveThatFailsFromTheStart()
{
    QFETCH(QString, end);
    TLoggerSimProcess sim({QStringLiteral("--interval"), QStringLiteral("200"), QStringLiteral("--values"),
                           QStringLiteral("100,200,300")});
    QVERIFY(sim.WaitReady());
    // Live values only once the program has the port open: every one sent
    // is then one the program gets.
    QCOMPARE(sim.Ask("live off"), QStringLiteral("ok live off"));
    const QByteArray settings = "[Comport]\r\nDeviceName=COM2\r\n[Ports]\r\nCOM2=" + sim.Link.toLocal8Bit()
                                + "\r\n[Archive]\r\nPlant=Dach Nord\r\n";
    TProgramCopy program(settings);
    program.CaptureErrorOutput = true;
    const TArchiveConfig config =
        SqliteArchiveConfig(program.Dir.filePath(QStringLiteral("ombrix-evaluation.sqlite")), QStringLiteral("Dach Nord"));
    { TArchive create(config); }
    QVERIFY(QFile::setPermissions(config.SqliteFile, QFile::ReadOwner | QFile::ReadGroup));

    QString window;
    StartProgram(program, sim.Slave, window);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(sim.Ask("live on"), QStringLiteral("ok live on"));
    QElapsedTimer run;
    run.start();
    for (int readOut = 0; readOut < 2; ++readOut) {
        QTest::qWait(1500);
        Click(window, 541, 52); // Get Data
        QVERIFY(sim.WaitForLine(QStringLiteral("^tx dump "), 5000));
    }
    QTest::qWait(2000);
    const qint64 pid = program.Process.processId();
    QTime killedAt;
    if (end == QLatin1String("SIGKILL")) {
        // Live values go on to the moment of the kill.
        killedAt = QTime::currentTime();
        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        QVERIFY(program.Process.waitForFinished(10000));
        QCOMPARE(program.Process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(sim.Ask("live off"), QStringLiteral("ok live off"));
        // The port's last close ends a killed program's exclusive hold; the
        // simulator keeps the pty open, so it ends it (else only root could
        // open the port again).
        QCOMPARE(sim.Ask("release"), QStringLiteral("ok release"));
    } else {
        QCOMPARE(sim.Ask("live off"), QStringLiteral("ok live off"));
        QTest::qWait(500); // the last one on its way
        if (end == QLatin1String("SIGTERM")) {
            QCOMPARE(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
        } else {
            CloseWindow(window);
            // The box that says what waits stays until it is closed.
            const QString box = WaitForWindow();
            QVERIFY2(!box.isEmpty() && box != window, "no box at the end");
            QTest::qWait(500);
            QCOMPARE(program.Process.state(), QProcess::Running);
            CloseWindow(box);
        }
        QVERIFY(program.Process.waitForFinished(10000));
        QCOMPARE(program.Process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.Process.exitCode(), 0);
    }
    // The logger's own account: a line for each live message, with the
    // time it was sent.
    int sent = 0, sentSecondBefore = 0;
    for (const QString& line : sim.LinesStarting(QStringLiteral("live "))) {
        const QTime at = QTime::fromString(line.section(QLatin1Char(' '), 1, 1), QStringLiteral("HH:mm:ss.zzz"));
        if (killedAt.isValid() && at > killedAt)
            continue;
        ++sent;
        if (killedAt.isValid() && at.msecsTo(killedAt) >= 1000)
            ++sentSecondBefore;
    }
    QCOMPARE(sim.LinesStarting(QStringLiteral("tx dump ")).size(), 2);
    const QString said = QString::fromLocal8Bit(program.Process.readAllStandardError()).trimmed().section(QLatin1Char('\n'), -1);
    const QStringList journals = JournalFiles(config.JournalStem);
    QCOMPARE(journals.size(), 1);
    qInfo("%s: %d live values sent in %.1f s, 2 read-outs; the program said: %s", qPrintable(end), sent,
          run.elapsed() / 1000.0, qPrintable(said));
    if (end != QLatin1String("SIGKILL"))
        QCOMPARE(said, QStringLiteral("%1 values could not be written into the archive %2. They wait in %3 and are "
                                      "written into the archive when the tool starts next.")
                           .arg(QString::number(sent + 2), config.SqliteFile, journals.first()));

    // Mended; the next start writes what waits before anything new (no live
    // values now), and removes the journal.
    QVERIFY(QFile::setPermissions(config.SqliteFile, QFile::ReadOwner | QFile::WriteOwner));
    program.Process.close();
    StartProgram(program, sim.Slave, window);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(WaitUntil([&] { return JournalFiles(config.JournalStem).isEmpty(); }, 20000), "the journal stays");
    CloseWindow(window);
    QVERIFY(program.Process.waitForFinished(10000));
    QCOMPARE(program.Process.exitCode(), 0);

    TArchive archive(config, aaRead);
    const qint64 stored = archive.RawSampleCount();
    qInfo("%s: %lld of %d live values in the archive", qPrintable(end), stored, sent);
    if (killedAt.isValid()) {
        // Sent a second or more before the kill: all there.
        QVERIFY2(stored >= sentSecondBefore && stored <= sent,
                 qPrintable(QStringLiteral("%1 stored, %2 sent, %3 a second before the kill")
                                .arg(stored)
                                .arg(sent)
                                .arg(sentSecondBefore)));
    } else {
        QCOMPARE(stored, static_cast<qint64>(sent));
    }
    QCOMPARE(archive.ReadoutsCovering(QDate::currentDate().addDays(-1)).size(), size_t(2));
}

OMBRIX_TEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"

namespace {

// Reads the accessibility tree of the program through AT-SPI (pyatspi):
// prints every object of its window as "role | name" (text objects with
// their text), then prints the text changes and caret moves of the object
// named by the first argument for the seconds given by the second.
const char* const kReadTree = R"PY(
import sys
import pyatspi
from gi.repository import GLib

watched, seconds = sys.argv[1], float(sys.argv[2])

def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == 'Ombrix_Evaluation':
            return app
    return None

def show(obj, depth):
    try:
        role = obj.getRoleName()
        name = obj.name
    except Exception:
        return
    line = '%s%s | %s' % ('  ' * depth, role, name)
    try:
        text = obj.queryText()
        line += ' | text: %r' % text.getText(0, -1)
        line += ' | caret %d' % text.caretOffset
    except NotImplementedError:
        pass
    print(line, flush=True)
    for child in obj:
        if child is not None:
            show(child, depth + 1)

app = find_app()
if app is None or app.childCount == 0:
    print('no application on the bus', flush=True)
    sys.exit(2)
show(app, 0)

def changed(event):
    if event.source is not None and event.source.name == watched:
        print('event %s %d %d %r' % (event.type, event.detail1, event.detail2, event.any_data), flush=True)

pyatspi.Registry.registerEventListener(changed, 'object:text-changed:insert', 'object:text-changed:delete',
                                       'object:text-caret-moved')
GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop())
print('listening', flush=True)
pyatspi.Registry.start()
show(find_app(), 0)
)PY";

} // namespace

// A screen reader reads the memos of the running program through the
// desktop's accessibility bus (AT-SPI, a private session bus of this test):
// each memo is editable text with a name of its own, Memo3's text is read as
// the window holds it, and typing into Memo3 is told as it happens.
void TestEndToEnd::screenReaderReadsTheMemos()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty())
        QSKIP("dbus-daemon is missing: no accessibility bus can be started");
    QString python = QStringLiteral("/usr/bin/python3");
    if (!QFileInfo(python).isExecutable())
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    QVERIFY2(!python.isEmpty(), "python3 is missing: run scripts/install-deps.sh");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcess bus;
    bus.setStandardErrorFile(QProcess::nullDevice());
    bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!bus.waitForStarted(10000))
        QSKIP(qPrintable(QStringLiteral("the session bus did not start: %1").arg(bus.errorString())));
    QElapsedTimer waited;
    waited.start();
    while (!bus.canReadLine() && bus.state() == QProcess::Running && waited.elapsed() < 15000)
        bus.waitForReadyRead(200);
    const QString address = QString::fromLocal8Bit(bus.readLine()).trimmed();
    if (address.isEmpty()) {
        bus.kill();
        bus.waitForFinished(3000);
        QSKIP("the session bus did not give its address");
    }
    QProcessEnvironment env;
    env.insert(QStringLiteral("DISPLAY"), XDisplayName());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("0"));

    TLoggerSimProcess sim({QStringLiteral("--interval"), QStringLiteral("0")});
    QVERIFY(sim.WaitReady());
    TProgramCopy program("[Comport]\r\nDeviceName=COM2\r\n[Ports]\r\nCOM2=" + sim.Link.toLocal8Bit() + "\r\n");
    QString window;
    StartProgram(program, sim.Slave, window, env);
    const auto stop = [&] {
        if (program.Process.state() != QProcess::NotRunning) {
            CloseWindow(window);
            if (!program.Process.waitForFinished(10000))
                program.Process.kill();
        }
        bus.terminate();
        if (!bus.waitForFinished(3000))
            bus.kill();
    };
    if (QTest::currentTestFailed()) {
        stop();
        return;
    }
    // Memo3 holds a read-out's first lines, typed by the user.
    Click(window, 150, 120);
    Run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                                    QStringLiteral("10.12.2026")});
    Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    Run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                                    QStringLiteral("1375")});

    const QString script = dir.filePath(QStringLiteral("read-tree.py"));
    {
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kReadTree);
    }
    QProcess reader;
    QProcessEnvironment readerEnv = QProcessEnvironment::systemEnvironment();
    for (const QString& key : env.keys())
        readerEnv.insert(key, env.value(key));
    reader.setProcessEnvironment(readerEnv);
    reader.setProcessChannelMode(QProcess::MergedChannels);
    // The program registers on the bus a little after its window shows: the
    // reader looks again until it finds it.
    QString output;
    bool listening = false;
    for (int attempt = 0; attempt < 20 && !listening; ++attempt) {
        output.clear();
        reader.start(python, {script, QStringLiteral("Energy log"), QStringLiteral("6")});
        QVERIFY(reader.waitForStarted());
        WaitUntil([&] {
            output += QString::fromLocal8Bit(reader.readAll());
            return output.contains(QLatin1String("listening")) || reader.state() == QProcess::NotRunning;
        }, 30000);
        listening = output.contains(QLatin1String("listening"));
        if (!listening) {
            reader.waitForFinished(5000);
            QTest::qWait(1000);
        }
    }
    // Typing goes on while the screen reader listens.
    if (listening) {
        QTest::qWait(500);
        Run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                                        QStringLiteral("xy")});
    }
    reader.waitForFinished(30000);
    output += QString::fromLocal8Bit(reader.readAll());
    qInfo("%s", qPrintable(QStringLiteral("pyatspi:\n") + output));
    stop();

    QVERIFY2(listening, qPrintable(output));
    const QStringList lines = output.split(QLatin1Char('\n'));
    const auto memoLine = [&](const QString& name) {
        for (const QString& line : lines)
            if (line.contains(QStringLiteral("text | %1 | text: ").arg(name)))
                return line;
        return QString();
    };
    QVERIFY2(!memoLine(QStringLiteral("Live values received, in hex")).isEmpty(), qPrintable(output));
    QVERIFY2(!memoLine(QStringLiteral("Energy dump received, in hex")).isEmpty(), qPrintable(output));
    QVERIFY2(memoLine(QStringLiteral("Energy log")).contains(QLatin1String("text: '10.12.2026\\n1375'")),
             qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("event object:text-changed:insert 15 1 'x'")), qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("event object:text-changed:insert 16 1 'y'")), qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("event object:text-caret-moved 17")), qPrintable(output));
    // Read again afterwards: the typed characters are in the text.
    QVERIFY2(output.contains(QLatin1String("Energy log | text: '10.12.2026\\n1375xy'")), qPrintable(output));
}
