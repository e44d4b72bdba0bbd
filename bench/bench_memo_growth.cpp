// The cost of one live-values message when Memo1 already holds a day of
// them (500,000 lines; at one message a second a day brings 518,400), against
// the cost when it is (nearly) empty, and the resident memory then.
//
// Each message is one data event of 6 bytes through TForm1::XComm1Data with
// the window shown; the event loop runs after every message, so the window
// is repainted between messages as in the tool. Two figures per message:
// the data event alone, and the data event with the repaint that follows.
// Two windows are shown: one whose Memo1 is kept (nearly) empty, emptied
// every 500 messages outside the timing, and one whose Memo1 holds the
// 500,000 lines. Messages go to them in turn, so that both are measured
// under the same load of this shared machine.
//
// Filling Memo1:
//   --fill tool  (default) 83,334 messages through XComm1Data, each flushed
//                into Memo1 and painted before the next, as the tool fills
//                it at the line's rate (one frame a message);
//   --fill fast  one insertion of the same 500,004 hex lines (fast, but the
//                lines were never shown, so none of them has been laid out).
// Other options: --messages N measured in each state (default 3000).
// Run with QT_QPA_PLATFORM=offscreen (set when missing).

#include "BenchCommon.h"

#include "link/Framing.h"
#include "shell/Controls.h"
#include "shell/Unit1.h"

#include <QApplication>
#include <QWindow>

using namespace bench;

namespace {

constexpr int kFillLines = 500000;

struct TSamples {
    std::vector<double> Event;
    std::vector<double> WithRepaint;
};

void MeasureOne(TReplayComm& comm, int index, TSamples& s)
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

} // namespace

int main(int argc, char** argv)
{
    PreferOffscreen();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = QApplication::arguments();
    const bool fastFill = TextOption(args, "--fill", QStringLiteral("tool")) == QLatin1String("fast");
    const int count = IntOption(args, "--messages", 3000, 100);

    TBenchDesktop desktop;
    TReplayWindow emptyWindow(desktop);
    TReplayComm* emptyComm = emptyWindow.Comm;
    TForm1& emptyForm = emptyWindow.Form;
    TReplayWindow window(desktop);
    TReplayComm* comm = window.Comm;
    TForm1& form = window.Form;
    const long rssStart = RssKb();

    int index = 0;
    TSamples warm;
    for (int i = 0; i < 300; ++i) { // warm up
        MeasureOne(*emptyComm, index++, warm);
        MeasureOne(*comm, index++, warm);
    }
    emptyForm.Memo1->ClearLines();
    form.Memo1->ClearLines();
    QApplication::processEvents();

    // Fill the second window's Memo1 up to 500,000 lines (whole messages).
    QElapsedTimer fillTimer;
    fillTimer.start();
    const int fillMessages = (kFillLines + 5) / 6;
    if (fastFill) {
        QString text;
        text.reserve(fillMessages * 18);
        for (int i = 0; i < fillMessages; ++i) {
            const QByteArray m = LiveMessage(i);
            text += HexEchoBlock(reinterpret_cast<const std::uint8_t*>(m.constData()), 6);
        }
        form.Memo1->AddLines(text);
        QApplication::processEvents();
    } else {
        // At the line's rate every message gets a frame of its own: its
        // lines go into the memo and are laid out and shown before the next
        // one comes. Do that here without waiting for the frame clock.
        for (int i = 0; i < fillMessages; ++i) {
            comm->Deliver(LiveMessage(i));
            form.Memo1->Flush();
            form.Memo1->viewport()->repaint();
            QApplication::processEvents();
        }
    }
    const double fillSeconds = static_cast<double>(fillTimer.elapsed()) / 1000.0;
    const int fullLines = form.Memo1->LineCount();
    const long rssFull = RssKb();

    TSamples empty, full;
    int emptyLinesMax = 0;
    for (int i = 0; i < count; ++i) {
        if (i % 500 == 0) {
            emptyForm.Memo1->ClearLines();
            QApplication::processEvents();
        }
        emptyLinesMax = std::max(emptyLinesMax, emptyForm.Memo1->LineCount());
        MeasureOne(*emptyComm, index++, empty);
        MeasureOne(*comm, index++, full);
    }
    const long rssEnd = RssKb();
    const int endLines = form.Memo1->LineCount();
    const bool linesOk = endLines == fullLines + 6 * count;
    const int emptyLines = emptyLinesMax;

    std::printf("Memo1 growth: one live-values message through XComm1Data, window shown (platform %s)\n",
                qPrintable(QApplication::platformName()));
    std::printf("fill: %s, %d lines in %.1f s; %d messages measured in each state; times in microseconds\n\n",
                fastFill ? "one insertion of the hex lines (never laid out)" : "messages through XComm1Data, as the tool",
                fullLines, fillSeconds, count);
    std::printf("%-22s %9s  %-18s %9s %9s %9s\n", "Memo1 state", "lines", "timed", "median", "p99", "mean");
    Rule(84);
    PrintRow("empty (at most)", emptyLines, "event", empty.Event);
    PrintRow("empty (at most)", emptyLines, "event + repaint", empty.WithRepaint);
    PrintRow("500,000 lines", fullLines, "event", full.Event);
    PrintRow("500,000 lines", fullLines, "event + repaint", full.WithRepaint);
    Rule(84);
    const double ratioEvent = Median(full.Event) / Median(empty.Event);
    const double ratioAll = Median(full.WithRepaint) / Median(empty.WithRepaint);
    std::printf("ratio full / empty (medians): event %.2f, event + repaint %.2f\n", ratioEvent, ratioAll);
    std::printf("VmRSS (both windows): %ld kB at start, %ld kB with %d lines, %ld kB after the measured messages\n",
                rssStart, rssFull, fullLines, rssEnd);
    std::printf("Memo1 lines after the measured messages: %d (expected %d): %s\n\n", endLines, fullLines + 6 * count,
                linesOk ? "all decoded" : "LOST MESSAGES");
    Verdict(ratioEvent <= 2.0 && ratioAll <= 2.0, "cost with 500,000 lines within 2 x of empty");
    Verdict(rssEnd < 150 * 1024, "VmRSS under 150 MB with 500,000 lines");
    return linesOk ? 0 : 1;
}
