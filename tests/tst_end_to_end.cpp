// The built program as the operator uses it: started in a real X display
// (Xvfb) with a settings file naming the simulated logger's port, driven
// with mouse and keys, closed with the window's close box.

#include "archive/Archive.h"
#include "archive/Journal.h"
#include "link/EnergyDump.h"
#include "testing/LoggerSimProcess.h"
#include "testing/ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void readOutThroughTheWindow();
    void titlesFaultsAndSigterm();
    void readOutsAcrossADayChangeInTheArchive();
    void archiveThatFailsFromTheStart_data();
    void archiveThatFailsFromTheStart();

private:
    QString XDisplayName() const { return QStringLiteral(":%1").arg(display_); }
    QString Run(const QString& program, const QStringList& args, int timeoutMs = 10000);
    QString WaitForWindow(const QString& namePattern = QStringLiteral("^Ombrix_Evaluation$"));
    QStringList Windows(const QString& namePattern);
    void Click(const QString& window, int x, int y);
    QString CopyText(const QString& window, int x, int y);
    bool WaitForSimLine(const QString& start, int timeoutMs, QString* line = nullptr);
    template <typename Check> static bool WaitUntil(Check check, int timeoutMs);
    void CloseWindow(const QString& window);
    void StartProgram(TProgramCopy& program, const QString& slave, QString& window);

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
QString TestEndToEnd::WaitForWindow(const QString& namePattern)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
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
void TestEndToEnd::StartProgram(TProgramCopy& program, const QString& slave, QString& window)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("DISPLAY"), XDisplayName());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.Start(env);
    QVERIFY(program.Process.waitForStarted());
    window = WaitForWindow();
    QVERIFY2(!window.isEmpty(), "the window did not come up");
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
    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    Run(QStringLiteral("import"), {QStringLiteral("-display"), XDisplayName(), QStringLiteral("-window"),
                                   QStringLiteral("root"), shot});
    const QString geometry = Run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), window});
    const QRegularExpressionMatch at = QRegularExpression(QStringLiteral("Position: (\\d+),(\\d+)")).match(geometry);
    QVERIFY2(at.hasMatch(), qPrintable(geometry));
    const QImage image(shot);
    QVERIFY(!image.isNull());
    int red = 0;
    const QRect chart(at.captured(1).toInt() + 8, at.captured(2).toInt() + 192, 649, 281);
    for (int y = chart.top(); y <= chart.bottom(); ++y)
        for (int x = chart.left(); x <= chart.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            red += (c.red() > 180 && c.green() < 60 && c.blue() < 60) ? 1 : 0;
        }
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

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
