// Time to handle one live-values message in the main window: 100,000
// messages in a row, each brought by its own data event of 6 bytes, as the
// line delivers them, with the window shown. Each event is timed on its own
// (QElapsedTimer around the call of the data handler).
//
// Three runs, each starting from an empty Memo1:
//  - "repaint between": the event loop runs after every message, outside
//    the timing, so the window is repainted between messages as in the tool;
//  - "repaint included": the same, with the repaint counted;
//  - "no repaint": messages back to back, the event loop never runs.
// Option: --messages N per run (default 100000).
// Run with QT_QPA_PLATFORM=offscreen (set when missing).

#include "BenchCommon.h"

#include "shell/Controls.h"
#include "shell/Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>

#include <cstdio>

using namespace bench;

namespace {

int kMessages = 100000;
constexpr int kWarmUp = 1000;

struct TRun {
    const char* Name;
    std::vector<double> Us; // one sample per message
};

void WaitExposed(QWidget& w)
{
    QElapsedTimer t;
    t.start();
    while ((!w.windowHandle() || !w.windowHandle()->isExposed()) && t.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    QApplication::processEvents();
}

// Sends count messages; times the event alone, or the event and the repaint
// that follows, or the event without any event processing in between.
std::vector<double> Run(TBenchComm& comm, int count, bool processBetween, bool includeRepaint, int& firstIndex)
{
    std::vector<double> us;
    us.reserve(static_cast<size_t>(count));
    QElapsedTimer timer;
    for (int i = 0; i < count; ++i) {
        const QByteArray m = LiveMessage(firstIndex++);
        timer.start();
        comm.Deliver(m);
        if (includeRepaint)
            QApplication::processEvents();
        us.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
        if (processBetween && !includeRepaint)
            QApplication::processEvents();
    }
    return us;
}

void PrintRow(const char* name, const std::vector<double>& us)
{
    const size_t tenth = us.size() / 10;
    const std::vector<double> first(us.begin(), us.begin() + static_cast<long>(tenth));
    const std::vector<double> last(us.end() - static_cast<long>(tenth), us.end());
    std::printf("%-30s %8zu %9.2f %9.2f %9.2f %9.2f %11.2f %11.2f\n", name, us.size(), Median(us),
                Percentile(us, 99), Percentile(us, 99.9), Mean(us), Median(first), Median(last));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = QApplication::arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--messages")); at > 0 && at + 1 < args.size())
        kMessages = std::max(10, args.at(at + 1).toInt());

    TBenchDesktop desktop;
    auto* comm = new TBenchComm;
    TForm1 form(desktop, comm);
    comm->OpenDevice();
    form.show();
    WaitExposed(form);

    int index = 0;
    Run(*comm, kWarmUp, true, false, index);

    struct TCase {
        const char* Name;
        bool ProcessBetween;
        bool IncludeRepaint;
    };
    const TCase cases[] = {
        {"event, repaint between", true, false},
        {"event + repaint", true, true},
        {"event, no repaint", false, false},
    };
    std::vector<TRun> runs;
    int decodedLines = 0;
    bool allDecoded = true;
    for (const TCase& c : cases) {
        form.Memo1->ClearLines();
        QApplication::processEvents();
        runs.push_back({c.Name, Run(*comm, kMessages, c.ProcessBetween, c.IncludeRepaint, index)});
        QApplication::processEvents();
        decodedLines = form.Memo1->LineCount();
        allDecoded = allDecoded && decodedLines == 6 * kMessages;
    }

    std::printf("Live-values message through TForm1::XComm1Data, window shown (platform %s)\n",
                qPrintable(QApplication::platformName()));
    std::printf("%d messages per run, one 6-byte data event each; times in microseconds per message\n\n",
                kMessages);
    std::printf("%-30s %8s %9s %9s %9s %9s %11s %11s\n", "run", "messages", "median", "p99", "p99.9", "mean",
                "median 1st", "median last");
    std::printf("%-30s %8s %9s %9s %9s %9s %11s %11s\n", "", "", "", "", "", "", "10%", "10%");
    Rule(104);
    for (const TRun& r : runs)
        PrintRow(r.Name, r.Us);
    Rule(104);
    std::printf("Memo1 lines after each run: %d (expected %d): %s\n", decodedLines, 6 * kMessages,
                allDecoded ? "all decoded" : "LOST MESSAGES");
    std::printf("resident memory at the end: %ld kB\n\n", RssKb());
    Verdict(Median(runs[0].Us) < 20.0, "median per message under 20 us (event, repaint between)");
    return allDecoded ? 0 : 1;
}
