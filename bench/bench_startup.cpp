// Start-up to the window shown, and the resident memory then. The settings
// file opens "COM2" on a bare pseudo-terminal at start-up, so the port is
// opened as the tool does when it starts with a stored port.
//
// 1. In-process: time to create QApplication (once), then to construct
//    TForm1 (layout, settings file, port opened through the real TXComm),
//    and to show it until it is exposed and its first paint is done
//    (offscreen). Ten windows one after another; the first is cold.
// 2. The real program, ombrix-evaluation, copied with its settings file into
//    a folder of its own and started as a child process with
//    QT_QPA_PLATFORM=offscreen. It prints nothing and must not be changed,
//    so its start-up is taken to end when its threads stop running: the
//    moment of the last growth of their run time (/proc/<pid>/task/*/
//    schedstat, polled every 2 ms) after which it stayed flat for 300 ms
//    with the main thread asleep. Also shown: when the pty was first seen
//    among its open files (the port opened, before the window is shown), and
//    VmRSS once idle. Five starts.
// Run with QT_QPA_PLATFORM=offscreen (set when missing).

#include "BenchCommon.h"

#include "shell/Unit1.h"

#include <QApplication>
#include <QFileInfo>
#include <QThread>
#include <QWindow>

using namespace bench;

namespace {

// Counts paint events of one widget.
class TPaintCounter : public QObject {
public:
    int Paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++Paints;
        return QObject::eventFilter(watched, event);
    }
};

struct TInProcess {
    double ConstructMs = 0;
    double ShownMs = 0; // construct + show + exposed + first paint
    long RssKb = 0;
    bool PortOpen = false;
};

TInProcess StartWindow(const QString& device)
{
    TInProcess r;
    const std::unique_ptr<TTestDesktop> measuring = MeasuringDesktop();
    TTestDesktop& desktop = *measuring;
    desktop.UsePort(device);
    QElapsedTimer t;
    t.start();
    auto form = std::make_unique<TForm1>(desktop);
    r.ConstructMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    TPaintCounter counter;
    form->installEventFilter(&counter);
    form->show();
    while ((!form->windowHandle() || !form->windowHandle()->isExposed() || counter.Paints == 0)
           && t.elapsed() < 10000)
        QApplication::processEvents();
    r.ShownMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    r.RssKb = RssKb();
    r.PortOpen = form->XComm1->GetOpened();
    form->removeEventFilter(&counter);
    return r;
}

struct TChild {
    bool Ok = false;
    double IdleAtMs = 0;      // last growth of run time
    double PortSeenMs = -1;   // pty first seen among the open files
    double CpuMs = 0;         // run time of all threads until idle
    long RssKb = 0;
    QString Note;
};

TChild StartChild(const TBarePty& pty)
{
    TChild r;
    TProgramCopy program(PortSettings(pty.Link));
    QProcess& proc = program.Process;
    QProcessEnvironment env;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QElapsedTimer t;
    t.start();
    program.Start(env);
    if (!proc.waitForStarted(5000)) {
        r.Note = QStringLiteral("did not start");
        return r;
    }
    const qint64 pid = proc.processId();
    qint64 lastRun = -1;
    qint64 lastChangeNs = 0;
    for (;;) {
        const qint64 now = t.nsecsElapsed();
        const qint64 run = ProcessRunNs(pid);
        if (run < 0) {
            r.Note = QStringLiteral("exited during start-up");
            return r;
        }
        if (run != lastRun) {
            lastRun = run;
            lastChangeNs = now;
        }
        if (r.PortSeenMs < 0 && ProcessHasOpen(pid, pty.Slave))
            r.PortSeenMs = static_cast<double>(now) / 1e6;
        if (now - lastChangeNs > 300'000'000 && ProcessState(pid) == 'S')
            break;
        if (now > 20'000'000'000LL) {
            r.Note = QStringLiteral("never went idle");
            break;
        }
        QThread::usleep(2000);
    }
    r.IdleAtMs = static_cast<double>(lastChangeNs) / 1e6;
    r.CpuMs = static_cast<double>(lastRun) / 1e6;
    r.RssKb = RssKb(QString::number(pid));
    r.Ok = r.Note.isEmpty() && r.PortSeenMs >= 0;
    if (r.PortSeenMs < 0 && r.Note.isEmpty())
        r.Note = QStringLiteral("port never opened");
    proc.terminate();
    if (!proc.waitForFinished(3000))
        proc.kill();
    proc.waitForFinished(1000);
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    PreferOffscreen();
    QElapsedTimer appTimer;
    appTimer.start();
    QApplication app(argc, argv);
    const double appMs = static_cast<double>(appTimer.nsecsElapsed()) / 1e6;
    QApplication::setQuitOnLastWindowClosed(false);

    TBarePty pty;
    if (!pty.Ok) {
        std::fprintf(stderr, "cannot make a pty\n");
        return 1;
    }

    std::printf("Start-up to the window shown (platform %s), port COM2 on a bare pty\n\n",
                qPrintable(QApplication::platformName()));

    std::printf("1. In-process: QApplication created in %.2f ms (once)\n", appMs);
    std::vector<double> construct, shown;
    long rssFirst = 0;
    bool portsOk = true;
    for (int i = 0; i < 10; ++i) {
        const TInProcess r = StartWindow(pty.Link);
        if (i == 0) {
            rssFirst = r.RssKb;
            std::printf("   first window (cold): construct %.2f ms, shown and painted %.2f ms, VmRSS then %ld kB\n",
                        r.ConstructMs, r.ShownMs, r.RssKb);
        } else {
            construct.push_back(r.ConstructMs);
            shown.push_back(r.ShownMs);
        }
        portsOk = portsOk && r.PortOpen;
        QApplication::processEvents();
    }
    std::printf("   next 9 windows (median): construct %.2f ms, shown and painted %.2f ms\n", Median(construct),
                Median(shown));
    std::printf("   port opened at start-up every time: %s\n\n", portsOk ? "yes" : "NO");

    std::printf("2. The program as a child process (%s)\n", OMBRIX_APP);
    std::printf("   %-5s %12s %12s %12s %10s  %s\n", "start", "port open", "idle at", "CPU", "VmRSS", "");
    std::vector<double> idle, cpu;
    std::vector<double> rss;
    bool childOk = true;
    for (int i = 1; i <= 5; ++i) {
        const TChild r = StartChild(pty);
        std::printf("   %-5d %9.1f ms %9.1f ms %9.1f ms %7ld kB  %s\n", i, r.PortSeenMs, r.IdleAtMs, r.CpuMs, r.RssKb,
                    r.Ok ? "" : qPrintable(QStringLiteral("FAILED: ") + r.Note));
        std::fflush(stdout);
        childOk = childOk && r.Ok;
        if (r.Ok) {
            idle.push_back(r.IdleAtMs);
            cpu.push_back(r.CpuMs);
            rss.push_back(static_cast<double>(r.RssKb));
        }
    }
    std::printf("   median: idle at %.1f ms, CPU %.1f ms, VmRSS %.0f kB\n\n", Median(idle), Median(cpu), Median(rss));
    std::printf("in-process first window VmRSS %ld kB (includes this bench's own QApplication)\n", rssFirst);
    return portsOk && childOk ? 0 : 1;
}
