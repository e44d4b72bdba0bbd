// One energy dump of 126 days (255 bytes) decoded through TForm1::XComm1Data
// with the window shown, and the window redrawn with the new chart: the
// dump is handed over in one data event (as a pty usually delivers it), then
// the event loop runs until the chart's queued replot has happened and the
// window has been painted. Before each repeat Memo2 and Memo3 are emptied,
// as Get Data does, outside the timing.
//
// Figures per repeat: the data event alone (hex echo of 255 lines, log lines,
// 126 AddPoint calls), and the data event with the replot and repaint.
// Options: --repeats N (default 200). Run with QT_QPA_PLATFORM=offscreen.

#include "BenchCommon.h"

#include "widgets/Chart.h"
#include "widgets/Controls.h"
#include "shell/Unit1.h"

#include <QApplication>
#include <QWindow>

using namespace bench;

namespace {

void PrintRow(const char* what, const std::vector<double>& ms)
{
    std::printf("%-44s %8zu %9.3f %9.3f %9.3f %9.3f\n", what, ms.size(), Median(ms), Percentile(ms, 90),
                Percentile(ms, 99), Mean(ms));
}

} // namespace

int main(int argc, char** argv)
{
    TBenchApp bench(argc, argv);
    const QStringList& args = bench.Args;
    const int repeats = IntOption(args, "--repeats", 200, 5);

    TReplayWindow window;
    TFakeComm* comm = window.Comm;
    TForm1& form = window.Form;

    int replots = 0;
    QObject::connect(form.Chart1, &QCustomPlot::afterReplot, [&replots] { ++replots; });

    const QByteArray dump = EnergyDump(3, 1); // 126 days from 1 March
    std::vector<double> eventMs, allMs;
    bool ok = true;
    int maxReplots = 0;
    QElapsedTimer t;
    for (int r = 0; r < repeats + 5; ++r) {
        form.Memo2->ClearLines();
        form.Memo3->ClearLines();
        QApplication::processEvents();
        replots = 0;

        t.start();
        comm->Deliver(dump);
        const qint64 event = t.nsecsElapsed();
        QElapsedTimer limit;
        limit.start();
        while (replots == 0 && limit.elapsed() < 2000)
            QApplication::processEvents();
        QApplication::processEvents(); // the paint that the replot asked for
        const qint64 all = t.nsecsElapsed();

        ok = ok && replots > 0 && form.Series1->Count() == 126 && form.Memo2->LineCount() == 255
             && form.Memo3->LineCount() == 127 && window.Desktop->Boxes.isEmpty();
        maxReplots = std::max(maxReplots, replots);
        if (r >= 5) { // the first few warm up caches and paint buffers
            eventMs.push_back(static_cast<double>(event) / 1e6);
            allMs.push_back(static_cast<double>(all) / 1e6);
        }
    }

    std::printf("Energy dump of 126 days through TForm1::XComm1Data, window shown (platform %s)\n",
                qPrintable(QApplication::platformName()));
    std::printf("chart %d x %d; times in milliseconds\n\n", form.Chart1->width(), form.Chart1->height());
    std::printf("%-44s %8s %9s %9s %9s %9s\n", "timed", "repeats", "median", "p90", "p99", "mean");
    Rule(94);
    PrintRow("data event (decode, memos, 126 AddPoint)", eventMs);
    PrintRow("data event + chart replot + window repaint", allMs);
    Rule(94);
    std::printf("each repeat: Series1 126 bars, Memo2 255 lines, Memo3 127 lines, no box: %s; replots per dump: %d\n\n",
                ok ? "yes" : "NO", maxReplots);
    Verdict(Median(allMs) < 16.0, "dump with chart redrawn under 16 ms (median)");
    return ok ? 0 : 1;
}
