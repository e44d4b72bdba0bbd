// Memo1 over weeks of live values: what a message adds to the resident
// memory, what a message costs with millions of lines in the memo against
// an empty one, how fast a full memo scrolls and repaints, and how a memo
// copes with one very long line.
//
// Every message is one data event of 6 bytes through TForm1::XComm1Data
// with the window shown. Two pacings:
//   frame   every message gets a frame of its own, as at the line's rate
//           (a message a second from the logger): its lines go into the
//           memo and the memo is painted before the next message comes
//           (done here without waiting for the frame clock);
//   packed  --per-frame messages (100) share a frame, as with a fast
//           device or a flood.
// Each pacing runs in a child process of its own (this program started
// again with --part), so that the memory of one does not hide the other's:
//   --part frame      VmRSS after --check-at (10,000) and --messages
//                     (600,000: 3.6 million lines, a week at one message a
//                     second) messages, one frame each; then, with Memo1
//                     that full, the cost of --measure (3000) messages
//                     against a second window whose Memo1 is (nearly) empty
//                     (messages go to both in turn, so both are measured
//                     under the same load of this shared machine), and the
//                     time to scroll the full memo to its top and its end
//                     and to repaint it;
//   --part packed     the same memory figures with messages packed;
//   --part long-line  Memo3 given one line of --long-line-kb (1024) kB of
//                     words, as from a loaded file: time to show it, to go
//                     to its end and type there, to go to its start and
//                     type there, to page down, each with the repaint;
//   --part long-word  the same with a line without blanks.
// Without --part all four run in turn. The archive is off (its memory is
// bench_archive_outage's; a flood of packed messages, far beyond the line's
// rate, is queued for its journal faster than the disk takes it); --archive
// turns it on. Run with QT_QPA_PLATFORM=offscreen (set when missing).

#include "BenchCommon.h"

#include "link/Framing.h"
#include "widgets/Controls.h"
#include "shell/Unit1.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWindow>

using namespace bench;

namespace {

struct TOptions {
    int Messages = 600000;
    int CheckAt = 10000;
    int PerFrame = 100;
    int Measure = 3000;
    int LongLineKb = 1024;
    bool Archive = false;
};

double Ms(const QElapsedTimer& t)
{
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// Paints the memo's viewport as a frame of the window does, into an image,
// so that what is timed is the memo's own painting.
void Paint(TMemo* memo)
{
    static QImage image;
    if (image.size() != memo->viewport()->size())
        image = QImage(memo->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    memo->viewport()->render(&image);
}

// The frame of the window for Memo1: it is painted.
void Frame(TForm1& form)
{
    Paint(form.Memo1);
    QApplication::processEvents();
}

void Key(QWidget* target, int key, Qt::KeyboardModifiers modifiers, const QString& text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
}

// A key and the repaint it brings, in ms.
double TimedKey(TMemo* memo, int key, Qt::KeyboardModifiers modifiers, const QString& text = QString())
{
    QElapsedTimer t;
    t.start();
    Key(memo, key, modifiers, text);
    Paint(memo);
    return Ms(t);
}

double TimedRepaint(TMemo* memo)
{
    QElapsedTimer t;
    t.start();
    Paint(memo);
    return Ms(t);
}

struct TSamples {
    std::vector<double> Event;
    std::vector<double> WithRepaint;
};

void MeasureOne(TFakeComm& comm, int index, TSamples& s)
{
    const QByteArray m = LiveMessage(index);
    QElapsedTimer t;
    t.start();
    comm.Deliver(m);
    const qint64 event = t.nsecsElapsed();
    QApplication::processEvents();
    const qint64 all = t.nsecsElapsed();
    s.Event.push_back(static_cast<double>(event) / 1000.0);
    s.WithRepaint.push_back(static_cast<double>(all) / 1000.0);
}

void PrintRow(const char* state, int lines, const char* what, const std::vector<double>& us)
{
    std::printf("%-22s %9d  %-18s %9.2f %9.2f %9.2f\n", state, lines, what, Median(us), Percentile(us, 99), Mean(us));
}

// Memory of messages at one pacing; with frames of their own, also the
// cost of a message and of scrolling with the memo full.
int RunPacing(const TOptions& o, bool packed)
{
    TReplayWindow emptyWindow(o.Archive);
    TReplayWindow window(o.Archive);
    TForm1& form = window.Form;
    TForm1& emptyForm = emptyWindow.Form;

    int index = 0;
    TSamples warm;
    for (int i = 0; i < 300; ++i) { // warm up
        MeasureOne(*emptyWindow.Comm, index++, warm);
        MeasureOne(*window.Comm, index++, warm);
    }
    emptyForm.Memo1->ClearLines();
    form.Memo1->ClearLines();
    Frame(form);
    Frame(emptyForm);

    const long rssStart = RssKb();
    long rssCheck = 0;
    double checkSeconds = 0;
    QElapsedTimer fill;
    fill.start();
    for (int i = 0; i < o.Messages; ++i) {
        window.Comm->Deliver(LiveMessage(index++));
        if (!packed || (i + 1) % o.PerFrame == 0 || i + 1 == o.Messages)
            Frame(form);
        if (i + 1 == o.CheckAt) {
            rssCheck = RssKb();
            checkSeconds = static_cast<double>(fill.elapsed()) / 1000.0;
        }
    }
    const double fillSeconds = static_cast<double>(fill.elapsed()) / 1000.0;
    const long rssFull = RssKb();
    const int fullLines = form.Memo1->LineCount();
    const bool linesOk = fullLines == 6 * o.Messages;
    const double perCheck = o.CheckAt > 0 ? (rssCheck - rssStart) * 1024.0 / o.CheckAt : 0;
    const double perAll = (rssFull - rssStart) * 1024.0 / o.Messages;

    std::printf("Memo1, %s: one live-values message through XComm1Data, window shown (platform %s)\n",
                packed ? "messages packed" : "one frame a message", qPrintable(QApplication::platformName()));
    if (packed)
        std::printf("%d messages a frame\n", o.PerFrame);
    std::printf("%-34s %12s %12s %14s %14s\n", "", "VmRSS kB", "growth kB", "bytes/message", "bytes/line");
    Rule(90);
    std::printf("%-34s %12ld\n", "start (window shown, memo empty)", rssStart);
    if (o.CheckAt > 0 && o.CheckAt <= o.Messages)
        std::printf("after %-28d %12ld %12ld %14.1f %14.1f   (%.1f s)\n", o.CheckAt, rssCheck, rssCheck - rssStart,
                    perCheck, perCheck / 6, checkSeconds);
    std::printf("after %-28d %12ld %12ld %14.1f %14.1f   (%.1f s)\n", o.Messages, rssFull, rssFull - rssStart, perAll,
                perAll / 6, fillSeconds);
    Rule(90);
    std::printf("Memo1 lines: %d (expected %d): %s\n\n", fullLines, 6 * o.Messages,
                linesOk ? "all decoded" : "LOST MESSAGES");
    const char* goalCheck = packed ? "at most 100 bytes a message over 10,000 (packed)"
                                   : "at most 100 bytes a message over 10,000 (one frame each)";
    const char* goalAll = packed ? "at most 100 bytes a message over all (packed)"
                                 : "at most 100 bytes a message over all (one frame each)";
    if (o.CheckAt > 0 && o.CheckAt <= o.Messages)
        Verdict(perCheck <= 100, goalCheck);
    Verdict(perAll <= 100, goalAll);
    std::printf("\n");
    if (packed)
        return linesOk ? 0 : 1;

    // A message with Memo1 full against one with Memo1 (nearly) empty.
    TSamples empty, full;
    int emptyLinesMax = 0;
    for (int i = 0; i < o.Measure; ++i) {
        if (i % 500 == 0) {
            emptyForm.Memo1->ClearLines();
            QApplication::processEvents();
        }
        emptyLinesMax = std::max(emptyLinesMax, emptyForm.Memo1->LineCount());
        MeasureOne(*emptyWindow.Comm, index++, empty);
        MeasureOne(*window.Comm, index++, full);
    }
    QApplication::processEvents();
    const int endLines = form.Memo1->LineCount();
    const bool endOk = endLines == fullLines + 6 * o.Measure;
    std::printf("A message with Memo1 full against Memo1 (nearly) empty, %d messages each; microseconds\n", o.Measure);
    std::printf("%-22s %9s  %-18s %9s %9s %9s\n", "Memo1 state", "lines", "timed", "median", "p99", "mean");
    Rule(84);
    PrintRow("empty (at most)", emptyLinesMax, "event", empty.Event);
    PrintRow("empty (at most)", emptyLinesMax, "event + repaint", empty.WithRepaint);
    PrintRow("full", fullLines, "event", full.Event);
    PrintRow("full", fullLines, "event + repaint", full.WithRepaint);
    Rule(84);
    const double ratioEvent = Median(full.Event) / Median(empty.Event);
    const double ratioAll = Median(full.WithRepaint) / Median(empty.WithRepaint);
    std::printf("ratio full / empty (medians): event %.2f, event + repaint %.2f\n", ratioEvent, ratioAll);
    std::printf("Memo1 lines after the measured messages: %d (expected %d): %s; VmRSS %ld kB\n\n", endLines,
                fullLines + 6 * o.Measure, endOk ? "all decoded" : "LOST MESSAGES", RssKb());

    // Scrolling the full memo: to the top and to the end by the keyboard
    // and by the scroll bar, and a repaint; each with the repaint, in ms.
    TMemo* memo = form.Memo1;
    QScrollBar* bar = memo->verticalScrollBar();
    std::vector<double> home, end, barTop, barEnd, repaint;
    for (int i = 0; i < 5; ++i) {
        home.push_back(TimedKey(memo, Qt::Key_Home, Qt::ControlModifier));
        end.push_back(TimedKey(memo, Qt::Key_End, Qt::ControlModifier));
        QElapsedTimer t;
        t.start();
        bar->setValue(bar->minimum());
        Paint(memo);
        barTop.push_back(Ms(t));
        t.start();
        bar->setValue(bar->maximum());
        Paint(memo);
        barEnd.push_back(Ms(t));
        repaint.push_back(TimedRepaint(memo));
    }
    std::printf("Scrolling Memo1 with %d lines, with the repaint; ms (median of 5, max)\n", memo->LineCount());
    Rule(60);
    std::printf("%-34s %9.2f %9.2f\n", "Ctrl+Home", Median(home), Percentile(home, 100));
    std::printf("%-34s %9.2f %9.2f\n", "Ctrl+End", Median(end), Percentile(end, 100));
    std::printf("%-34s %9.2f %9.2f\n", "scroll bar to the top", Median(barTop), Percentile(barTop, 100));
    std::printf("%-34s %9.2f %9.2f\n", "scroll bar to the end", Median(barEnd), Percentile(barEnd, 100));
    std::printf("%-34s %9.2f %9.2f\n", "repaint", Median(repaint), Percentile(repaint, 100));
    Rule(60);
    std::printf("\n");
    Verdict(ratioEvent <= 1.3, "data event with Memo1 full within 1.3 x of empty");
    const double worst = std::max({Percentile(home, 100), Percentile(end, 100), Percentile(barTop, 100),
                                   Percentile(barEnd, 100), Percentile(repaint, 100)});
    Verdict(worst < 16, "scrolling to the top and the end, and a repaint, under 16 ms");
    return linesOk && endOk ? 0 : 1;
}

// One very long line in Memo3, as Load Data may bring it: words, or one
// word without blanks.
int RunLongLine(const TOptions& o, bool words)
{
    TReplayWindow window(o.Archive);
    TMemo* memo = window.Form.Memo3;
    const qsizetype size = qsizetype(o.LongLineKb) * 1024;
    QString line;
    line.reserve(size);
    for (int i = 0; line.size() < size; ++i) {
        line += QString::number(i * 7919 % 100000);
        if (words)
            line += i % 9 == 8 ? QStringLiteral("; ") : QStringLiteral(" ");
    }
    line.truncate(size);

    QElapsedTimer t;
    t.start();
    memo->SetText(line);
    Paint(memo);
    const double show = Ms(t);
    const double end = TimedKey(memo, Qt::Key_End, Qt::ControlModifier);
    const double type = TimedKey(memo, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    const double home = TimedKey(memo, Qt::Key_Home, Qt::ControlModifier);
    const double typeHome = TimedKey(memo, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    const double pageDown = TimedKey(memo, Qt::Key_PageDown, Qt::NoModifier);
    const double repaint = TimedRepaint(memo);
    const bool ok = memo->LineCount() == 1 && memo->Line(0).size() == line.size() + 2;

    std::printf("Memo3 (%d x %d) with one line of %d kB (%lld characters, %s); ms, each with the repaint\n",
                memo->width(), memo->height(), o.LongLineKb, static_cast<long long>(line.size()),
                words ? "words" : "one word, no blanks");
    Rule(60);
    std::printf("%-34s %12.2f\n", "SetText and show", show);
    std::printf("%-34s %12.2f\n", "Ctrl+End", end);
    std::printf("%-34s %12.2f\n", "type a character at the end", type);
    std::printf("%-34s %12.2f\n", "Ctrl+Home", home);
    std::printf("%-34s %12.2f\n", "type a character at the start", typeHome);
    std::printf("%-34s %12.2f\n", "PageDown", pageDown);
    std::printf("%-34s %12.2f\n", "repaint", repaint);
    Rule(60);
    std::printf("the line holds what was set and typed: %s; VmRSS %ld kB\n\n", ok ? "yes" : "NO", RssKb());
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    TBenchApp bench(argc, argv);
    const QStringList& args = bench.Args;
    TOptions o;
    o.Messages = IntOption(args, "--messages", o.Messages, 1);
    o.CheckAt = IntOption(args, "--check-at", o.CheckAt, 0);
    o.PerFrame = IntOption(args, "--per-frame", o.PerFrame, 1);
    o.Measure = IntOption(args, "--measure", o.Measure, 100);
    o.LongLineKb = IntOption(args, "--long-line-kb", o.LongLineKb, 1);
    o.Archive = args.contains(QStringLiteral("--archive"));
    const QString part = TextOption(args, "--part", QString());
    if (part == QLatin1String("frame"))
        return RunPacing(o, false);
    if (part == QLatin1String("packed"))
        return RunPacing(o, true);
    if (part == QLatin1String("long-line"))
        return RunLongLine(o, true);
    if (part == QLatin1String("long-word"))
        return RunLongLine(o, false);

    // Each part in a process of its own, with the same options.
    int failed = 0;
    for (const char* each : {"frame", "packed", "long-line", "long-word"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QApplication::applicationFilePath(),
                    args.mid(1) + QStringList{QStringLiteral("--part"), QLatin1String(each)});
        std::fflush(stdout);
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            ++failed;
    }
    return failed == 0 ? 0 : 1;
}
