// Wake-ups of the idle program: the real ombrix-evaluation, started as a
// child process (QT_QPA_PLATFORM=offscreen) with its settings file opening
// "COM2" at start-up, its port open and no traffic. Once it has gone idle
// (its threads' run time flat for 300 ms), the voluntary and non-voluntary
// context switches of every thread (/proc/<pid>/task/*/status) are read,
// and again after 10 s; the difference is the number of times the program
// woke up. Nothing of the tool's own may wake it.
//
// Then, to tell where remaining wake-ups come from, the same in this
// process: TForm1 shown offscreen with its port open on the bare pty, the
// event loop running for the same time, once as started (keyboard focus on
// Memo1, whose text cursor blinks) and once with the cursor's blinking
// switched off (QApplication::setCursorFlashTime(0)).
//
// Options: --seconds N (default 10); --sim to put the logger simulator with
// --interval 0 (no live values) at the other end of the pty instead of a
// bare pty.

#include "BenchCommon.h"

#include "shell/Unit1.h"

#include <QApplication>
#include <QEventLoop>
#include <QMap>
#include <QThread>
#include <QTimer>
#include <QWindow>

using namespace bench;

namespace {

struct TThread {
    QString Name;
    long Switches = 0;
};

// Context switches of each thread, by thread id.
QMap<QString, TThread> Switches(qint64 pid)
{
    QMap<QString, TThread> result;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString status = tasks.filePath(tid + QStringLiteral("/status"));
        TThread t;
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            t.Name = QString::fromLocal8Bit(comm.readAll()).trimmed();
        t.Switches = StatusField(status, "voluntary_ctxt_switches") + StatusField(status, "nonvoluntary_ctxt_switches");
        result.insert(tid, t);
    }
    return result;
}

bool WaitIdle(qint64 pid, int flatMs, int limitMs)
{
    QElapsedTimer t;
    t.start();
    qint64 last = -1;
    qint64 since = 0;
    while (t.elapsed() < limitMs) {
        const qint64 run = ProcessRunNs(pid);
        if (run < 0)
            return false;
        if (run != last) {
            last = run;
            since = t.elapsed();
        }
        if (t.elapsed() - since >= flatMs)
            return true;
        QThread::usleep(5000);
    }
    return false;
}

long Total(const QMap<QString, TThread>& before, const QMap<QString, TThread>& after)
{
    long total = 0;
    for (auto it = after.constBegin(); it != after.constEnd(); ++it)
        total += it->Switches - before.value(it.key()).Switches;
    return total;
}

// Wake-ups of this process while its event loop runs for the given time
// (one of them is the timer that ends the wait).
long InProcessWakeUps(int seconds)
{
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    const QMap<QString, TThread> before = Switches(QCoreApplication::applicationPid());
    loop.exec();
    return Total(before, Switches(QCoreApplication::applicationPid()));
}

} // namespace

int main(int argc, char** argv)
{
    TBenchApp bench(argc, argv);
    const QStringList& args = bench.Args;
    const int seconds = IntOption(args, "--seconds", 10, 1);
    const bool useSim = args.contains(QStringLiteral("--sim"));

    std::unique_ptr<TBarePty> pty;
    std::unique_ptr<TLoggerSimProcess> sim;
    QString device;
    if (useSim) {
        sim = std::make_unique<TLoggerSimProcess>(QStringList{QStringLiteral("--interval"), QStringLiteral("0")}, true);
        if (!sim->WaitReady()) {
            std::fprintf(stderr, "simulator not ready\n");
            return 1;
        }
        device = sim->Link;
    } else {
        pty = std::make_unique<TBarePty>();
        if (!pty->Ok) {
            std::fprintf(stderr, "cannot make a pty\n");
            return 1;
        }
        device = pty->Link;
    }

    TProgramCopy program(PortSettings(device));
    QProcess& proc = program.Process;
    QProcessEnvironment env;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.Start(env);
    if (!proc.waitForStarted(5000)) {
        std::fprintf(stderr, "program did not start\n");
        return 1;
    }
    const qint64 pid = proc.processId();
    if (!WaitIdle(pid, 300, 20000)) {
        std::fprintf(stderr, "program did not go idle\n");
        return 1;
    }

    const QMap<QString, TThread> before = Switches(pid);
    const qint64 runBefore = ProcessRunNs(pid);
    QThread::sleep(static_cast<unsigned long>(seconds));
    const QMap<QString, TThread> after = Switches(pid);
    const qint64 runAfter = ProcessRunNs(pid);

    std::printf("Idle wake-ups of %s, port open on %s, no traffic, %d s\n\n", OMBRIX_APP,
                useSim ? "the logger simulator (--interval 0)" : "a bare pty", seconds);
    std::printf("%-10s %-18s %10s %10s %10s\n", "thread", "name", "before", "after", "wake-ups");
    Rule(64);
    long total = 0;
    for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
        const long b = before.value(it.key()).Switches;
        const long d = it->Switches - b;
        total += d;
        std::printf("%-10s %-18s %10ld %10ld %10ld%s\n", qPrintable(it.key()), qPrintable(it->Name), b, it->Switches, d,
                    before.contains(it.key()) ? "" : "  (new thread)");
    }
    Rule(64);
    std::printf("total wake-ups in %d s: %ld (%.1f a second); CPU used meanwhile: %.3f ms\n\n", seconds, total,
                static_cast<double>(total) / seconds, static_cast<double>(runAfter - runBefore) / 1e6);
    proc.terminate();
    if (!proc.waitForFinished(3000))
        proc.kill();
    proc.waitForFinished(1000);

    // Where they come from: the window in this process.
    const std::unique_ptr<TTestDesktop> measuring = MeasuringDesktop();
    TTestDesktop& desktop = *measuring;
    desktop.UsePort(device);
    TForm1 form(desktop);
    form.show();
    QElapsedTimer shown;
    shown.start();
    while ((!form.windowHandle() || !form.windowHandle()->isExposed()) && shown.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    InProcessWakeUps(1); // settle
    const QWidget* focus = QApplication::focusWidget();
    const QString focusName = focus ? focus->objectName() : QStringLiteral("(none)");
    const int flash = QApplication::cursorFlashTime();
    const long blinking = InProcessWakeUps(seconds);
    QApplication::setCursorFlashTime(0);
    InProcessWakeUps(2); // the blink timer notices and stops
    const long steady = InProcessWakeUps(seconds);
    QApplication::setCursorFlashTime(flash);
    std::printf("In this process, TForm1 shown, port open (%s), focus on %s, %d s each:\n",
                form.XComm1->GetOpened() ? "yes" : "NO", qPrintable(focusName), seconds);
    std::printf("  cursor flash time %d ms (blinking):   %ld wake-ups (one ends the wait)\n", flash, blinking);
    std::printf("  cursor flash time 0 (no blinking):   %ld wake-ups (one ends the wait)\n\n", steady);

    Verdict(steady <= 1, "no wake-up of the tool's own (blinking cursor aside)");
    Verdict(total <= 2L * seconds * 1000 / std::max(1, flash) + 1,
            "program's wake-ups no more than the cursor's blinking");
    return 0;
}
