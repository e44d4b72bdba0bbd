// Throughput of live-values messages over a real pseudo-terminal: the logger
// simulator sends each message as soon as the reader has taken the one
// before (--paced-by-reader), and
//  - "tool": the main window (offscreen) with its real serial link TXComm,
//    opened at start-up from its settings file, decodes them: every message
//    is counted through Memo1's lines (six a message);
//  - "tool alone": the same window with the archive turned off
//    ([Archive] Enabled=0): the receive path by itself;
//  - "plain reader": a bare QSerialPort that reads and discards, counting
//    6-byte chunks: what the pty round trip itself allows.
// Each run starts a simulator of its own; tool and plain reader take turns.
// Figures: messages a second, the ratio to the 48.5 messages a second that
// the line carries (3200 bit/s, 11 bits a byte: 290.9 bytes/s, 6 bytes a
// message), and the CPU time of this process per message (getrusage).
//
// Options: --messages N (default 20000), --runs R (default 3),
// --reader tool|alone|plain|all (default all).
// Run with QT_QPA_PLATFORM=offscreen (set when missing).

#include "BenchCommon.h"

#include "link/CommandFrames.h"
#include "link/CustomComm.h"
#include "widgets/Controls.h"
#include "shell/Unit1.h"

#include <QApplication>
#include <QSerialPort>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>

#include <sys/resource.h>

using namespace bench;

namespace {

constexpr double kLineMessagesPerSecond = 3200.0 / 11.0 / 6.0;

// CPU time of this process (all threads), or of the calling thread alone:
// the window's thread, apart from the archive's writer thread.
double CpuSeconds(int who = RUSAGE_SELF)
{
    rusage u {};
    ::getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
        + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct TResult {
    bool Ok = false;
    long Messages = 0;      // decoded (tool) or 6-byte chunks read (plain)
    double WallMs = 0;      // from the frame that releases the messages to the last one handled
    double SimMs = 0;       // the simulator's own elapsed_ms
    long Unseen = 0;
    double CpuUs = 0;       // CPU of this process over WallMs
    double ThreadCpuUs = 0; // CPU of the window's (the main) thread over WallMs
    QString Note;

    double Rate() const { return WallMs > 0 ? Messages / (WallMs / 1000.0) : 0; }
};

QStringList SimArgs(int messages)
{
    return {QStringLiteral("--live-count"), QString::number(messages), QStringLiteral("--paced-by-reader"),
            QStringLiteral("--exit-after-live"), QStringLiteral("--wait-for-frame")};
}

// Runs the event loop, sleeping while nothing happens, until done() holds
// (checked whenever check is signalled, and every 100 ms) or the time limit.
template <typename Sender, typename Signal, typename F>
bool RunUntil(Sender* sender, Signal check, F done, int limitMs)
{
    if (done())
        return true;
    QEventLoop loop;
    bool reached = false;
    const auto test = [&] {
        if (!reached && done()) {
            reached = true;
            loop.quit();
        }
    };
    const QMetaObject::Connection c = QObject::connect(sender, check, &loop, test, Qt::DirectConnection);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, test);
    poll.start(100);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(c);
    return reached || done();
}

TResult RunTool(int messages, bool archive)
{
    TResult r;
    TLoggerSimProcess sim(SimArgs(messages), true);
    if (!sim.WaitReady()) {
        r.Note = QStringLiteral("simulator not ready");
        return r;
    }
    const std::unique_ptr<TTestDesktop> measuring = MeasuringDesktop();
    TTestDesktop& desktop = *measuring;
    desktop.UsePort(sim.Link);
    if (!archive) {
        QFile f(desktop.SettingsPath);
        if (!f.open(QIODevice::Append) || f.write("[Archive]\r\nEnabled=0\r\n") <= 0) {
            r.Note = QStringLiteral("settings file not written");
            return r;
        }
    }
    TForm1 form(desktop);
    form.show();
    WaitExposed(form);
    if (!form.XComm1->GetOpened()) {
        r.Note = QStringLiteral("port not opened: %1").arg(desktop.LastBoxText());
        return r;
    }
    const int linesBefore = form.Memo1->LineCount();
    const long wanted = static_cast<long>(messages) * 6;

    QElapsedTimer wall;
    const double cpu0 = CpuSeconds();
    const double threadCpu0 = CpuSeconds(RUSAGE_THREAD);
    wall.start();
    form.Button1Click(nullptr); // Set Time: the frame that releases the messages
    const bool finished = RunUntil(form.Memo1, &TMemo::TextChanged,
                                   [&] { return form.Memo1->LineCount() - linesBefore >= wanted; }, 120000);
    r.WallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    r.CpuUs = (CpuSeconds() - cpu0) * 1e6;
    r.ThreadCpuUs = (CpuSeconds(RUSAGE_THREAD) - threadCpu0) * 1e6;
    r.Messages = (form.Memo1->LineCount() - linesBefore) / 6;

    const std::optional<QString> done = sim.WaitForLine(QStringLiteral("^done live"), 5000);
    const TDoneLine d = done ? ParseDone(*done) : TDoneLine{};
    r.SimMs = d.ElapsedMs;
    r.Unseen = d.Unseen;
    r.Ok = finished && d.Sent == messages && r.Messages == messages && desktop.Boxes.isEmpty();
    if (!r.Ok)
        r.Note = QStringLiteral("decoded %1 of %2, sim sent %3, boxes %4 %5")
                     .arg(r.Messages).arg(messages).arg(d.Sent).arg(desktop.Boxes.size()).arg(desktop.LastBoxText());
    return r;
}

TResult RunPlain(int messages)
{
    TResult r;
    TLoggerSimProcess sim(SimArgs(messages), true);
    if (!sim.WaitReady()) {
        r.Note = QStringLiteral("simulator not ready");
        return r;
    }
    QSerialPort port;
    port.setPortName(sim.Link);
    if (!port.open(QIODevice::ReadWrite)) {
        r.Note = QStringLiteral("cannot open %1: %2").arg(sim.Link, port.errorString());
        return r;
    }
    port.setBaudRate(3200);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::TwoStop);
    port.setFlowControl(QSerialPort::NoFlowControl);

    qint64 bytes = 0;
    char buffer[4096];
    QObject::connect(&port, &QSerialPort::readyRead, [&] {
        for (;;) {
            const qint64 n = port.read(buffer, sizeof buffer);
            if (n <= 0)
                break;
            bytes += n;
        }
    });
    const qint64 wanted = static_cast<qint64>(messages) * 6;

    QElapsedTimer wall;
    const double cpu0 = CpuSeconds();
    const double threadCpu0 = CpuSeconds(RUSAGE_THREAD);
    wall.start();
    const QByteArray frame = BuildFrame(lcSetTime, TClockPayload{12, 0, 0, 6, 15});
    port.write(frame);
    const bool finished = RunUntil(&port, &QSerialPort::readyRead, [&] { return bytes >= wanted; }, 120000);
    r.WallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    r.CpuUs = (CpuSeconds() - cpu0) * 1e6;
    r.ThreadCpuUs = (CpuSeconds(RUSAGE_THREAD) - threadCpu0) * 1e6;
    r.Messages = static_cast<long>(bytes / 6);

    const std::optional<QString> done = sim.WaitForLine(QStringLiteral("^done live"), 5000);
    const TDoneLine d = done ? ParseDone(*done) : TDoneLine{};
    r.SimMs = d.ElapsedMs;
    r.Unseen = d.Unseen;
    r.Ok = finished && d.Sent == messages && bytes == wanted;
    if (!r.Ok)
        r.Note = QStringLiteral("read %1 bytes of %2, sim sent %3").arg(bytes).arg(wanted).arg(d.Sent);
    return r;
}

void PrintRow(const char* what, int run, const TResult& r)
{
    std::printf("%-13s %3d %8ld %10.1f %10.1f %10.0f %8.0f x %9.2f %9.2f %6ld  %s\n", what, run, r.Messages, r.WallMs,
                r.SimMs, r.Rate(), r.Rate() / kLineMessagesPerSecond, r.Messages ? r.CpuUs / r.Messages : 0.0,
                r.Messages ? r.ThreadCpuUs / r.Messages : 0.0, r.Unseen,
                r.Ok ? "ok" : qPrintable(QStringLiteral("FAILED: ") + r.Note));
    std::fflush(stdout);
}

double MedianOf(const std::vector<TResult>& rs, double (*f)(const TResult&))
{
    std::vector<double> v;
    for (const TResult& r : rs)
        if (r.Ok)
            v.push_back(f(r));
    return Median(v);
}

} // namespace

int main(int argc, char** argv)
{
    TBenchApp bench(argc, argv);
    const QStringList& args = bench.Args;
    const int messages = IntOption(args, "--messages", 20000, 1);
    const int runs = IntOption(args, "--runs", 3, 1);
    const QString reader = TextOption(args, "--reader", QStringLiteral("all"));
    const auto wants = [&reader](const char* which) {
        return reader == QLatin1String("all") || reader == QLatin1String(which);
    };

    std::printf("Live-values messages over a pty, simulator --paced-by-reader, %d messages a run\n", messages);
    std::printf("line capacity: %.2f messages/s (3200 bit/s, 11 bits a byte, 6 bytes a message)\n\n",
                kLineMessagesPerSecond);
    std::printf("%-13s %3s %8s %10s %10s %10s %10s %9s %9s %6s\n", "reader", "run", "messages", "wall ms", "sim ms",
                "msg/s", "x line", "CPU us/msg", "thread", "unseen");
    Rule(110);
    std::vector<TResult> tool, alone, plain;
    bool allOk = true;
    for (int run = 1; run <= runs; ++run) {
        if (wants("tool")) {
            tool.push_back(RunTool(messages, true));
            PrintRow("tool", run, tool.back());
            allOk = allOk && tool.back().Ok;
        }
        if (wants("alone")) {
            alone.push_back(RunTool(messages, false));
            PrintRow("tool alone", run, alone.back());
            allOk = allOk && alone.back().Ok;
        }
        if (wants("plain")) {
            plain.push_back(RunPlain(messages));
            PrintRow("plain reader", run, plain.back());
            allOk = allOk && plain.back().Ok;
        }
    }
    Rule(110);
    const auto rate = [](const TResult& r) { return r.Rate(); };
    const auto cpu = [](const TResult& r) { return r.Messages ? r.CpuUs / r.Messages : 0.0; };
    const auto threadCpu = [](const TResult& r) { return r.Messages ? r.ThreadCpuUs / r.Messages : 0.0; };
    const double toolRate = MedianOf(tool, rate);
    const double plainRate = MedianOf(plain, rate);
    const double toolCpu = MedianOf(tool, cpu);
    const double toolThreadCpu = MedianOf(tool, threadCpu);
    const double aloneCpu = MedianOf(alone, cpu);
    const double aloneThreadCpu = MedianOf(alone, threadCpu);
    const double plainCpu = MedianOf(plain, cpu);
    std::printf("median tool:         %8.0f msg/s = %6.0f x line, %7.2f us CPU a message (%.2f the window's thread)\n",
                toolRate, toolRate / kLineMessagesPerSecond, toolCpu, toolThreadCpu);
    std::printf("median tool alone:   %8.0f msg/s = %6.0f x line, %7.2f us CPU a message (%.2f the window's thread)\n",
                MedianOf(alone, rate), MedianOf(alone, rate) / kLineMessagesPerSecond, aloneCpu, aloneThreadCpu);
    std::printf("median plain reader: %8.0f msg/s = %6.0f x line, %7.2f us CPU a message\n", plainRate,
                plainRate / kLineMessagesPerSecond, plainCpu);
    std::printf("tool / plain reader: %.2f messages a second, %.2f CPU a message (%.2f the window's thread)\n\n",
                plainRate > 0 ? toolRate / plainRate : 0.0, plainCpu > 0 ? toolCpu / plainCpu : 0.0,
                plainCpu > 0 ? toolThreadCpu / plainCpu : 0.0);
    std::printf("tool alone / plain reader: %.2f CPU a message; the archive's share of the tool's: %.2f us a message "
                "(%.2f on the window's thread)\n\n",
                plainCpu > 0 ? aloneCpu / plainCpu : 0.0, toolCpu - aloneCpu, toolThreadCpu - aloneThreadCpu);
    Verdict(allOk, "every message decoded, none lost");
    Verdict(plainRate > 0 && toolRate / plainRate >= 0.9, "tool at 0.9 x the plain reader or better");
    Verdict(plainCpu > 0 && aloneCpu / plainCpu <= 1.5,
            "the receive path's CPU a message (tool alone) within 1.5 x the plain reader's");
    return allOk ? 0 : 1;
}
