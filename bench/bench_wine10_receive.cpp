// The receive path on Windows against Linux: live-values messages over a
// real pseudo-terminal, the logger simulator sending each as soon as the
// reader has taken the one before (--paced-by-reader, the most the program
// can take, far above the line's 48.5 messages a second), to
//  - "windows": the zip's program under Wine 10 (the Debian 13 root that
//    packaging/windows/wine10-root.sh makes), its COM2 the simulator's pty,
//    pseudo-terminals given modem lines by tests/wine/modem-lines.c;
//  - "linux": the Linux program, COM2 the same kind of pty ([Ports]).
// Both are whole programs on the same Xvfb display, with their archive (a
// SQLite file beside the program) as it comes; Set Time's frame releases
// the messages. Figures: the simulator's messages a second (sent over its
// own elapsed time), the ratio to the line, and the messages the archive
// holds afterwards (none lost). Tool and system take turns.
//
//   sh packaging/windows/wine10-run.sh ROOT build/bench/bench_wine10_receive
//       --zip build-windows/ombrix-evaluation-win64.zip [--messages N] [--runs R]
// (one line; ROOT is the folder `sh scripts/windows.sh wine10` names, with
// /root appended). Without wine10-run.sh or --zip only the Linux program
// is measured.

#include "BenchCommon.h"

#include "archive/Archive.h"
#include "archive/ArchiveConfig.h"
#include "testing/Wine10.h"

#include <QElapsedTimer>
#include <QThread>

#include <X11/Xlib.h>

namespace {

constexpr double kLineMessagesPerSecond = 3200.0 / 11.0 / 6.0;
// The archive's plant, named so that it can be read afterwards.
const QByteArray kArchive = "[Archive]\r\nPlant=Bench\r\n";

struct TRun {
    QString System;
    long Sent = 0;
    double SimMs = 0;
    qint64 Stored = -1;
    QString Note;

    double Rate() const { return SimMs > 0 ? Sent / (SimMs / 1000.0) : 0; }
};

// An X display of its own (Xvfb).
class TDisplay {
public:
    TDisplay()
    {
        xvfb_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                             QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                             QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QElapsedTimer t;
        t.start();
        QByteArray out;
        while (!out.contains('\n') && t.elapsed() < 20000 && xvfb_.waitForReadyRead(1000))
            out += xvfb_.readAllStandardOutput();
        if (out.contains('\n'))
            Name = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
    }
    ~TDisplay()
    {
        xvfb_.terminate();
        xvfb_.waitForFinished(5000);
    }

    QString Run(const QStringList& args) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), Name);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), args);
        p.waitForFinished(10000);
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    }

    QString WaitForWindow(int limitMs) const
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < limitMs) {
            const QStringList found =
                Run({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                     QStringLiteral("^Ombrix_Evaluation$")})
                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            if (!found.isEmpty())
                return found.first();
            QThread::msleep(200);
        }
        return {};
    }

    void Click(const QString& window, int x, int y) const
    {
        Run({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x), QString::number(y),
             QStringLiteral("click"), QStringLiteral("1")});
    }

    // What the close box does: the window is asked to close itself.
    void Close(const QString& window) const
    {
        Display* dpy = XOpenDisplay(Name.toLocal8Bit().constData());
        if (!dpy)
            return;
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

    QString Name;

private:
    QProcess xvfb_;
};

QStringList SimArgs(int messages)
{
    return {QStringLiteral("--live-count"), QString::number(messages), QStringLiteral("--paced-by-reader"),
            QStringLiteral("--exit-after-live"), QStringLiteral("--wait-for-frame"), QStringLiteral("--pty-rate"),
            QStringLiteral("38400")};
}

// Set Time, clicked until the simulator has the frame (the port may not be
// open yet when the window shows), then the simulator's report.
void Measure(const TDisplay& display, const QString& window, TLoggerSimProcess& sim, int messages, TRun& r)
{
    bool released = false;
    for (int i = 0; i < 60 && !released; ++i) {
        display.Click(window, 541, 20);
        released = sim.WaitForLine(QStringLiteral("^rx "), 1000).has_value();
    }
    if (!released) {
        r.Note = QStringLiteral("no frame reached the simulator");
        return;
    }
    // Generous: at the line's own pace the messages would take 20 ms each.
    const std::optional<QString> done = sim.WaitForLine(QStringLiteral("^done live"), messages * 25 + 30000);
    if (!done) {
        r.Note = QStringLiteral("the simulator did not finish");
        return;
    }
    const bench::TDoneLine d = bench::ParseDone(*done);
    r.Sent = d.Sent;
    r.SimMs = d.ElapsedMs;
}

qint64 StoredSamples(const QString& sqlite)
{
    if (!QFileInfo::exists(sqlite))
        return -1;
    try {
        TArchive archive(SqliteArchiveConfig(sqlite, QStringLiteral("Bench")), aaRead);
        return archive.RawSampleCount();
    } catch (const EArchiveError&) {
        return -1;
    }
}

TRun RunLinux(const TDisplay& display, int messages)
{
    TRun r;
    r.System = QStringLiteral("linux");
    TLoggerSimProcess sim(SimArgs(messages));
    if (!sim.WaitReady()) {
        r.Note = QStringLiteral("simulator not ready");
        return r;
    }
    TProgramCopy program(bench::PortSettings(sim.Link) + kArchive);
    QProcessEnvironment env;
    env.insert(QStringLiteral("DISPLAY"), display.Name);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.Start(env);
    const QString window = display.WaitForWindow(60000);
    if (window.isEmpty()) {
        r.Note = QStringLiteral("no window");
        program.Process.kill();
        program.Process.waitForFinished(5000);
        return r;
    }
    Measure(display, window, sim, messages, r);
    display.Close(window);
    if (!program.Process.waitForFinished(60000)) {
        program.Process.kill();
        program.Process.waitForFinished(5000);
    }
    r.Stored = StoredSamples(program.Dir.filePath(QStringLiteral("ombrix-evaluation.sqlite")));
    return r;
}

TRun RunWindows(const TDisplay& display, const QString& root, const QString& zip, int messages)
{
    TRun r;
    r.System = QStringLiteral("windows");
    TWine10 wine(root);
    QString why;
    if (!wine.Prepare(why)) {
        r.Note = why;
        return r;
    }
    const QString folder = wine.Work + QStringLiteral("/app");
    QDir().mkpath(folder);
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-q"), zip, QStringLiteral("-d"), folder});
    if (!unzip.waitForFinished(60000) || unzip.exitCode() != 0) {
        r.Note = QStringLiteral("cannot unzip %1").arg(zip);
        return r;
    }
    const QString appDir = folder + QStringLiteral("/ombrix-evaluation");
    {
        QFile ini(appDir + QStringLiteral("/ombrix-evaluation.INI"));
        if (!ini.open(QIODevice::WriteOnly)) {
            r.Note = QStringLiteral("cannot write the settings file");
            return r;
        }
        ini.write("[Comport]\r\nDeviceName=COM2\r\n" + kArchive);
    }
    TLoggerSimProcess sim;
    sim.Link = wine.Prefix + QStringLiteral("/dosdevices/com2");
    QFile::remove(sim.Link);
    sim.Start(QStringList{QStringLiteral("--link"), sim.Link} + SimArgs(messages));
    if (!sim.WaitReady()) {
        r.Note = QStringLiteral("simulator not ready");
        return r;
    }
    QProcess app;
    app.setStandardErrorFile(wine.Work + QStringLiteral("/wine.log"));
    app.setStandardOutputFile(QProcess::nullDevice());
    wine.Start(app, TWine10::WindowsPath(wine.Inner(appDir + QStringLiteral("/ombrix-evaluation.exe"))), {}, appDir,
               display.Name);
    const QString window = display.WaitForWindow(120000);
    if (window.isEmpty()) {
        r.Note = QStringLiteral("no window");
    } else {
        Measure(display, window, sim, messages, r);
        display.Close(window);
    }
    if (!app.waitForFinished(60000)) {
        app.kill();
        app.waitForFinished(5000);
    }
    wine.EndAll();
    r.Stored = StoredSamples(appDir + QStringLiteral("/ombrix-evaluation.sqlite"));
    return r;
}

void Print(const TRun& r, int run)
{
    std::printf("%-8s %3d %8ld %10.0f %10.0f %9.1f x %8lld %s\n", qPrintable(r.System), run, r.Sent, r.SimMs, r.Rate(),
                r.Rate() / kLineMessagesPerSecond, static_cast<long long>(r.Stored), qPrintable(r.Note));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    bench::TBenchApp app(argc, argv);
    const int messages = bench::IntOption(app.Args, "--messages", 5000, 10);
    const int runs = bench::IntOption(app.Args, "--runs", 3, 1);
    const QString zip = bench::TextOption(app.Args, "--zip", QString());
    const QString root = TWine10::RootFromEnvironment();
    const bool windows = !zip.isEmpty() && !root.isEmpty();
    if (!windows)
        std::printf("Linux only: no --zip, or not under packaging/windows/wine10-run.sh\n");

    TDisplay display;
    if (display.Name.isEmpty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    std::printf("Live-values messages over a pty, simulator --paced-by-reader, %d messages a run\n", messages);
    std::printf("%-8s %3s %8s %10s %10s %11s %8s\n", "system", "run", "sent", "sim ms", "msg/s", "the line", "stored");
    std::vector<double> onLinux, onWindows;
    for (int run = 1; run <= runs; ++run) {
        const TRun l = RunLinux(display, messages);
        Print(l, run);
        if (l.Note.isEmpty())
            onLinux.push_back(l.Rate());
        if (windows) {
            const TRun w = RunWindows(display, root, QFileInfo(zip).absoluteFilePath(), messages);
            Print(w, run);
            if (w.Note.isEmpty())
                onWindows.push_back(w.Rate());
        }
    }
    if (!onLinux.empty())
        std::printf("linux median %.0f messages a second\n", bench::Median(onLinux));
    if (!onWindows.empty())
        std::printf("windows median %.0f messages a second\n", bench::Median(onWindows));
    if (!onLinux.empty() && !onWindows.empty())
        std::printf("windows / linux: %.2f\n", bench::Median(onWindows) / bench::Median(onLinux));
    return 0;
}
