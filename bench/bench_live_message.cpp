// Time to handle one live-values message in the main window: 100,000
// messages in a row, each brought by its own data event of 6 bytes, as the
// line delivers them, with the window shown. Each event is timed on its own
// (QElapsedTimer around the call of the data handler).
//
// A message's lines go into Memo1 at once; the repaints it asks for are
// merged by Qt until the event loop runs. Four runs, each starting from an
// empty Memo1:
//  - "repaint between": the event loop runs after every message, outside
//    the timing, so the window repaints between messages;
//  - "repaint included": the same, with the event loop's work counted;
//  - "no repaint": messages back to back, the event loop never runs;
//  - "own frame (line rate)": 2,000 messages 17 ms apart, so that every
//    message gets a frame of its own as at the line's rate (at most 48 a
//    second); timed: the event and its frame (memo lines laid out, window
//    repainted).
// Every message also goes to the archive, as in the tool: the window hands
// each sample to its archive writer (an SQLite file beside the benchmark's
// settings file), which writes on a thread of its own. At the end the
// benchmark waits until the writer has caught up, closes the window and
// counts the samples in the file: every message must be there.
// Options: --messages N per run (default 100000); --case K runs only the
// K-th of the four (1 to 4), for a profiler.
// Run with QT_QPA_PLATFORM=offscreen (set when missing).

#include "BenchCommon.h"

#include "archive/Archive.h"
#include "archive/ArchiveWriter.h"
#include "widgets/Controls.h"
#include "shell/Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSysInfo>
#include <QThread>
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

// Sends count messages; times the event alone, or the event and the repaint
// that follows, or the event without any event processing in between.
std::vector<double> Run(TFakeComm& comm, int count, bool processBetween, bool includeRepaint, int& firstIndex,
                        int spacingMs = 0)
{
    std::vector<double> us;
    us.reserve(static_cast<size_t>(count));
    QElapsedTimer timer;
    for (int i = 0; i < count; ++i) {
        if (spacingMs > 0) {
            QThread::msleep(static_cast<unsigned long>(spacingMs));
            QApplication::processEvents();
        }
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
    TBenchApp bench(argc, argv);
    const QStringList& args = bench.Args;
    kMessages = IntOption(args, "--messages", kMessages, 10);
    const int onlyCase = IntOption(args, "--case", 0, 0);

    TReplayWindow window;
    TFakeComm* comm = window.Comm;
    TForm1& form = window.Form;

    int index = 0;
    Run(*comm, kWarmUp, true, false, index);

    struct TCase {
        const char* Name;
        bool ProcessBetween;
        bool IncludeRepaint;
        int Messages;
        int SpacingMs;
    };
    const TCase cases[] = {
        {"event, repaint between", true, false, kMessages, 0},
        {"event + repaint", true, true, kMessages, 0},
        {"event, no repaint", false, false, kMessages, 0},
        {"event + own frame (line rate)", true, true, 2000, 17},
    };
    std::vector<TRun> runs;
    int decodedLines = 0;
    bool allDecoded = true;
    for (const TCase& c : cases) {
        if (onlyCase > 0 && &c != &cases[onlyCase - 1])
            continue;
        form.Memo1->ClearLines();
        QApplication::processEvents();
        runs.push_back({c.Name, Run(*comm, c.Messages, c.ProcessBetween, c.IncludeRepaint, index, c.SpacingMs)});
        QApplication::processEvents();
        decodedLines = form.Memo1->LineCount();
        allDecoded = allDecoded && decodedLines == 6 * c.Messages;
    }

    std::printf("Live-values message through TForm1::XComm1Data, window shown (platform %s)\n",
                qPrintable(QApplication::platformName()));
    std::printf("%d messages per run (2000 in the last), one 6-byte data event each; times in microseconds per "
                "message\n\n",
                kMessages);
    std::printf("%-30s %8s %9s %9s %9s %9s %11s %11s\n", "run", "messages", "median", "p99", "p99.9", "mean",
                "median 1st", "median last");
    std::printf("%-30s %8s %9s %9s %9s %9s %11s %11s\n", "", "", "", "", "", "", "10%", "10%");
    Rule(104);
    for (const TRun& r : runs)
        PrintRow(r.Name, r.Us);
    Rule(104);
    std::printf("Memo1 lines after each run: %s\n", allDecoded ? "6 per message, all decoded" : "LOST MESSAGES");
    std::printf("resident memory at the end: %ld kB\n", RssKb());

    // The archive: wait until the writer has written every sample, then
    // close the window and count them in the file.
    TArchiveWriter* writer = form.ArchiveWriter();
    QElapsedTimer catchUp;
    catchUp.start();
    while (writer && writer->Unwritten() > 0 && catchUp.elapsed() < 600000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    const double catchUpMs = static_cast<double>(catchUp.elapsed());
    form.Shutdown();
    qint64 stored = -1;
    QString file;
    if (form.ArchiveSettings()) {
        file = form.ArchiveSettings()->SqliteFile;
        try {
            stored = TArchive(SqliteArchiveConfig(file, QSysInfo::machineHostName())).RawSampleCount();
        } catch (const std::exception& e) {
            std::printf("archive: %s\n", qPrintable(ExceptionMessage(e)));
        }
    }
    const bool allStored = stored == index;
    std::printf("archive: %d samples handed over, %lld in %s after closing (%s); the writer caught up %.0f ms "
                "after the last message\n\n",
                index, static_cast<long long>(stored), qPrintable(file), allStored ? "all" : "SAMPLES LOST", catchUpMs);
    if (onlyCase == 0 || onlyCase == 1) {
        Verdict(Median(runs[0].Us) < 20.0, "median per message under 20 us (event, repaint between)");
        Verdict(Mean(runs[0].Us) < 20.0, "mean per message under 20 us, archive included (event, repaint between)");
    }
    Verdict(allStored, "every message stored in the archive");
    return allDecoded && allStored ? 0 : 1;
}
