// Memory while the data handler is held in a box: the serial link goes on
// taking the line's bytes as pieces (each shown to OnArrival at once) and
// keeps them for the handler, which gets them one event a piece once the
// box is closed. Figures: VmRSS when the box opens, when it closes and
// once every held piece has been delivered, and what that is a piece.
//  - "link, messages": TXComm on a real pty, a writer thread sending a
//    6-byte live-values message every 1/48.5 s (the line's full rate of
//    messages), each written at once, so each is a piece of its own;
//  - "link, noise": the same with single bytes at the line's byte rate
//    (290.9 a second, 11 bits a byte at 3200 bit/s), each a piece: the
//    most pieces the line can make;
//  - "window": the main window (offscreen) with its real link, on the
//    logger simulator (paced at the line rate, a live-values message every
//    20 ms): a read-out with a zero start date opens "Datum ist nicht
//    OK!!!" inside the data event, and the box stays open while the live
//    values come; the archive is on. Its figures are a message's, six
//    pieces on the paced line;
//  - "window alone": the same with the archive off ([Archive] Enabled=0),
//    which tells the link's and the window's share from the archive's.
// Options: --seconds N (how long the box stays open, default 60),
// --case messages|noise|window|alone|all (default all).
// Run with QT_QPA_PLATFORM=offscreen (set when missing).

#include "BenchCommon.h"

#include "serial/XComm.h"
#include "widgets/Controls.h"
#include "widgets/Memo.h"

#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

using namespace bench;

namespace {

constexpr double kLineBytesPerSecond = 3200.0 / 11.0;

struct TResult {
    bool Ok = false;
    qint64 Pieces = 0;      // pieces written (link) or live messages sent (window: six pieces each)
    qint64 Bytes = 0;       // bytes written
    long RssOpenKb = -1;    // when the box opened
    long RssClosedKb = -1;  // when it closed
    long RssDoneKb = -1;    // once everything held was delivered
    double CatchUpMs = 0;   // from the box's close to the last held piece delivered
    qint64 HeldPeak = -1;   // the link's own figure of held memory at the close, -1 where it has none
    qint64 Dropped = 0;     // bytes the link did not keep for the handler
    QString Note;

    double BytesPerPiece() const
    {
        return Pieces > 0 ? (RssClosedKb - RssOpenKb) * 1024.0 / static_cast<double>(Pieces) : 0;
    }
};

// The link's figure of the memory its held pieces take, where it has one.
template <typename T>
auto HeldMemoryOf(const T& comm, int) -> decltype(comm.HeldMemory(), qint64())
{
    return comm.HeldMemory();
}
template <typename T>
qint64 HeldMemoryOf(const T&, long)
{
    return -1;
}

// The bytes it did not keep for the handler, where it counts them.
template <typename T>
auto HeldDroppedOf(const T& comm, int) -> decltype(comm.HeldDropped(), qint64())
{
    return comm.HeldDropped();
}
template <typename T>
qint64 HeldDroppedOf(const T&, long)
{
    return 0;
}

// Runs the event loop until done() holds (looked at every 20 ms) or the
// time limit; true when it held.
template <typename F>
bool RunUntil(F done, int limitMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

TResult RunLink(int seconds, bool noise)
{
    TResult r;
    PtyPair pty;
    if (!pty.IsOpen()) {
        r.Note = QStringLiteral("no pty: %1").arg(pty.Error());
        return r;
    }
    TXComm comm;
    comm.PortDevices.insert(QStringLiteral("COM2"), pty.SlavePath());
    comm.SetDeviceName(QStringLiteral("COM2"));
    try {
        comm.OpenDevice();
    } catch (const EDeviceError& e) {
        r.Note = e.Message;
        return r;
    }
    qint64 arrived = 0;
    comm.OnArrival = [&](const QByteArray& bytes, bool) { arrived += bytes.size(); };
    qint64 delivered = 0;
    qint64 events = 0;
    bool boxShown = false;
    bool boxClosed = false;
    QElapsedTimer sinceClose;
    comm.OnData = [&](QObject*, quint32 received) {
        ++events;
        QByteArray chunk(static_cast<qsizetype>(received), '\0');
        delivered += comm.ReadData(chunk.data(), received);
        if (boxShown)
            return;
        boxShown = true;
        r.RssOpenKb = RssKb();
        QEventLoop box;
        QTimer::singleShot(seconds * 1000, &box, &QEventLoop::quit);
        box.exec();
        r.RssClosedKb = RssKb();
        r.HeldPeak = HeldMemoryOf(comm, 0);
        boxClosed = true;
        sinceClose.start();
    };

    // The far end: pieces on a steady schedule from a thread of its own,
    // the first one to open the box.
    const double perSecond = noise ? kLineBytesPerSecond : kLineBytesPerSecond / 6.0;
    const auto period = std::chrono::nanoseconds(static_cast<qint64>(1e9 / perSecond));
    std::atomic<bool> stop = false;
    std::atomic<qint64> written = 0;
    std::atomic<qint64> pieces = 0;
    std::thread writer([&] {
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; !stop; ++i) {
            const QByteArray piece = noise ? QByteArray(1, static_cast<char>(i & 0xFF)) : LiveMessage(i);
            if (!pty.Write(piece))
                break;
            written += piece.size();
            ++pieces;
            next += period;
            std::this_thread::sleep_until(next);
        }
    });
    const bool closed = RunUntil([&] { return boxClosed; }, (seconds + 10) * 1000);
    stop = true;
    writer.join();
    r.Pieces = pieces;
    r.Bytes = written;
    const bool caughtUp =
        RunUntil([&] { return delivered + HeldDroppedOf(comm, 0) == written && arrived == written; }, 600000);
    r.CatchUpMs = closed ? static_cast<double>(sinceClose.nsecsElapsed()) / 1e6 : 0;
    r.RssDoneKb = RssKb();
    r.Dropped = HeldDroppedOf(comm, 0);
    r.Ok = closed && caughtUp;
    if (!r.Ok)
        r.Note = QStringLiteral("written %1, delivered %2, arrived %3, %4 events")
                     .arg(written.load()).arg(delivered).arg(arrived).arg(events);
    comm.OnData = nullptr;
    return r;
}

TResult RunWindow(int seconds, bool archive)
{
    TResult r;
    TLoggerSimProcess sim({QStringLiteral("--start"), QStringLiteral("00.04"), QStringLiteral("--values"),
                           QStringLiteral("1000,2000,3000"), QStringLiteral("--interval"), QStringLiteral("20")},
                          true);
    if (!sim.WaitReady() || sim.Ask("live off") != QStringLiteral("ok live off")) {
        r.Note = QStringLiteral("simulator not ready");
        return r;
    }
    const std::unique_ptr<TTestDesktop> measuring = MeasuringDesktop(archive);
    TTestDesktop& desktop = *measuring;
    desktop.UsePort(sim.Link);
    bool boxClosed = false;
    QElapsedTimer sinceClose;
    TForm1 form(desktop);
    desktop.WhileBoxOpen = [&](const TTestDesktop::TBox&) {
        r.RssOpenKb = RssKb();
        sim.Ask("live on");
        QEventLoop box;
        QTimer::singleShot(seconds * 1000, &box, &QEventLoop::quit);
        box.exec();
        sim.Ask("live off");
        r.RssClosedKb = RssKb();
        if (const auto* link = qobject_cast<TXComm*>(form.XComm1))
            r.HeldPeak = HeldMemoryOf(*link, 0);
        boxClosed = true;
        sinceClose.start();
    };
    form.show();
    WaitExposed(form);
    if (!form.XComm1->GetOpened()) {
        r.Note = QStringLiteral("port not opened: %1").arg(desktop.LastBoxText());
        return r;
    }
    form.Button2->click();
    const bool closed = RunUntil([&] { return boxClosed; }, (seconds + 20) * 1000);
    // "live off" was answered when the box closed: every message sent is
    // printed by then.
    const QStringList sent = sim.LinesStarting(QStringLiteral("live "));
    r.Pieces = sent.size();
    r.Bytes = 6 * sent.size();
    // Caught up once every message is shown, or once the link has had no
    // byte waiting for half a second: on a line without pauses between
    // messages a read can take the end of one and the start of the next,
    // and the window's framing then gives up that collection (a busy
    // machine makes that likelier), which is no matter of the link's.
    const int wantedLines = 1 + 6 * static_cast<int>(sent.size());
    QElapsedTimer idle;
    qint64 idleFromNs = 0;
    const bool caughtUp = RunUntil(
        [&] {
            if (form.Memo1->LineCount() >= wantedLines) {
                idleFromNs = sinceClose.nsecsElapsed();
                return true;
            }
            if (form.XComm1->GetOpened() && qobject_cast<TXComm*>(form.XComm1)->Waiting() > 0) {
                idle.invalidate();
            } else if (!idle.isValid()) {
                idle.start();
                idleFromNs = sinceClose.nsecsElapsed();
            }
            return idle.isValid() && idle.elapsed() >= 500;
        },
        600000);
    r.CatchUpMs = closed ? static_cast<double>(idleFromNs) / 1e6 : 0;
    r.RssDoneKb = RssKb();
    r.Ok = closed && caughtUp && desktop.BoxTexts() == QStringList{QStringLiteral("Datum ist nicht OK!!!")};
    const int shownMessages = (form.Memo1->LineCount() - 1) / 6;
    if (!r.Ok)
        r.Note = QStringLiteral("box closed %1, Memo1 %2 lines for %3 messages, boxes %4")
                     .arg(closed).arg(form.Memo1->LineCount()).arg(sent.size()).arg(desktop.BoxTexts().join(QLatin1Char('|')));
    else if (shownMessages < sent.size())
        r.Note = QStringLiteral("(%1 of %2 messages shown)").arg(shownMessages).arg(sent.size());
    return r;
}

void PrintRow(const char* what, const TResult& r)
{
    std::printf("%-16s %8lld %9lld %9.1f %9.1f %9.1f %9.0f %10.0f %9lld %9lld  %s\n", what,
                static_cast<long long>(r.Pieces), static_cast<long long>(r.Bytes), r.RssOpenKb / 1024.0,
                r.RssClosedKb / 1024.0, r.RssDoneKb / 1024.0, r.BytesPerPiece(), r.CatchUpMs,
                static_cast<long long>(r.HeldPeak), static_cast<long long>(r.Dropped),
                qPrintable(r.Ok ? QStringLiteral("ok ") + r.Note : QStringLiteral("FAILED: ") + r.Note));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    TBenchApp bench(argc, argv);
    const QStringList& args = bench.Args;
    const int seconds = IntOption(args, "--seconds", 60, 1);
    const QString which = TextOption(args, "--case", QStringLiteral("all"));
    const auto wants = [&which](const char* name) {
        return which == QLatin1String("all") || which == QLatin1String(name);
    };

    std::printf("The data handler held in a box for %d s while the line brings pieces\n\n", seconds);
    std::printf("%-16s %8s %9s %9s %9s %9s %9s %10s %9s %9s\n", "case", "pieces", "bytes", "RSS open", "closed", "done",
                "B/piece", "catch-up ms", "held B", "dropped");
    Rule(114);
    bool allOk = true;
    std::vector<TResult> results;
    if (wants("messages")) {
        results.push_back(RunLink(seconds, false));
        PrintRow("link, messages", results.back());
    }
    if (wants("noise")) {
        results.push_back(RunLink(seconds, true));
        PrintRow("link, noise", results.back());
    }
    const size_t linkCases = results.size();
    if (wants("window")) {
        results.push_back(RunWindow(seconds, true));
        PrintRow("window (msg)", results.back());
    }
    if (wants("alone")) {
        results.push_back(RunWindow(seconds, false));
        PrintRow("alone (msg)", results.back());
    }
    Rule(114);
    double worst = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        allOk = allOk && results[i].Ok;
        if (i < linkCases)
            worst = std::max(worst, results[i].BytesPerPiece());
    }
    std::printf("RSS in MB; B/piece: the growth of VmRSS while the box was open over the pieces that came;\n"
                "held B: the link's own figure of its held pieces' memory at the close (-1: none);\n"
                "dropped: bytes not kept for the handler (the store full)\n\n");
    Verdict(allOk, "every byte seen at once and every held piece delivered");
    if (linkCases > 0)
        Verdict(worst < 64, "the link: under 64 bytes of memory a held piece");
    return allOk ? 0 : 1;
}
