// bench_history_window: the history window on ten years of daily values and
// a year of live samples (tools/archive-gen's generator, as bench_archive
// builds it), on SQLite and on PostgreSQL.
//
// For each database:
// - opening: from constructing the window to its first view (the year of the
//   archive's last day, twelve month bars beside every earlier year's
//   months, with the expected yield of a plant of 5 kWp) read and painted;
//   the first window of the process, then the median of further windows;
// - the year view as a table (twelve months, the year before, expected
//   yield) read and painted, and stepping years with the table;
// - a month of daily bars: the chart redrawn (replot), and the next month
//   read and painted;
// - the year view redrawn, the total view read and painted;
// - a day's power curve: a raw day (86,400 samples) and a folded day (1,440
//   minutes) read and painted, and the raw curve redrawn;
// - while each of these runs, a 1 ms timer on the window's thread notes the
//   longest time the thread did not get to it (the window "stalls").
//
// Options: --driver sqlite|postgresql|both (sqlite); --archive FILE (an
// SQLite archive made by ombrix-archive-gen, instead of building one) with
// --plant NAME (demo) and --last-day yyyy-mm-dd (2026-12-15, the
// generator's --last-day); --runs N (20); --years N (10) and --live-days N
// (365) when building; --keep PATH (keep the built SQLite file).
#include "BenchArchive.h"

#include "shell/HistoryWindow.h"
#include "testing/ArchiveTestCases.h"
#include "widgets/HistoryChart.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <time.h>

using namespace bench;

namespace {

// A plant of 5 kWp: the expected yield is drawn and tabled too.
TPlantSettings BenchPlant()
{
    return ReadPlantSettings("[Plant]\r\nPeakPower=5\r\n");
}

// A desktop for measuring with the clock on the archive's last day, so
// that the window opens on the year that has values.
std::unique_ptr<TTestDesktop> HistoryBenchDesktop(const QDate& today)
{
    std::unique_ptr<TTestDesktop> desktop = MeasuringDesktop();
    desktop->RealClock = false;
    desktop->Clock = QDateTime(today, QTime(18, 30));
    return desktop;
}

// The longest time the window's thread did not get to a 1 ms timer while
// it was running.
class TStallWatch {
public:
    TStallWatch()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    }
    void Start()
    {
        longest_ = 0;
        last_.start();
        timer_.start();
    }
    double Stop()
    {
        Tick();
        timer_.stop();
        return longest_;
    }

private:
    void Tick()
    {
        longest_ = std::max(longest_, last_.nsecsElapsed() / 1e6);
        last_.restart();
    }
    QTimer timer_;
    QElapsedTimer last_;
    double longest_ = 0;
};

// CPU time of the calling thread (the window's), in ms: what the window
// itself spends, apart from waiting and from other threads and processes.
double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Runs the event loop until the window has read its view (at most 60 s).
bool WaitLoaded(THistoryWindow& window)
{
    if (!window.IsLoading())
        return true;
    QEventLoop loop;
    QObject::connect(&window, &THistoryWindow::ViewLoaded, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    return !window.IsLoading();
}

// What showing a view costs: the time until it is read and painted, the
// window thread's CPU time in it (without the 1 ms timer's own), and the
// longest stall of that thread.
struct TCost {
    std::vector<double> Ms, CpuMs, Stall;
};

class TCostTimer {
public:
    void Start()
    {
        cpu_ = ThreadCpuMs();
        watch_.Start();
        elapsed_.start();
    }
    double ElapsedMs() const { return elapsed_.nsecsElapsed() / 1e6; }
    void Stop(TCost& cost)
    {
        cost.Ms.push_back(ElapsedMs());
        cost.Stall.push_back(watch_.Stop());
        cost.CpuMs.push_back(ThreadCpuMs() - cpu_);
    }

private:
    TStallWatch watch_;
    QElapsedTimer elapsed_;
    double cpu_ = 0;
};

void ShowTimed(THistoryWindow& window, const THistoryView& view, TCostTimer& timer, TCost& cost)
{
    timer.Start();
    window.ShowView(view);
    if (!WaitLoaded(window))
        std::fprintf(stderr, "view not read in 60 s\n");
    window.repaint();
    timer.Stop(cost);
}

std::vector<double> Replots(QCustomPlot& plot, int runs)
{
    std::vector<double> ms;
    QElapsedTimer t;
    for (int i = 0; i < runs + 5; ++i) {
        t.start();
        plot.replot(QCustomPlot::rpImmediateRefresh);
        if (i >= 5)
            ms.push_back(t.nsecsElapsed() / 1e6);
    }
    return ms;
}

struct TFigures {
    QString Driver;
    double FirstDrawnMs = 0;
    std::vector<double> FirstConstruct, FirstRead, Construct, Read;
    TCost Open;
    QSize Chart;
    size_t YearBars = 0, MonthBars = 0, TotalBars = 0, RawPoints = 0, FoldedPoints = 0;
    std::vector<double> MonthReplot, YearReplot, CurveReplot, FoldedReplot;
    TCost NextMonth, Total, DayRaw, DayFolded, YearTable;
    size_t ComparedYears = 0;
};

void Row(const char* what, const std::vector<double>& ms)
{
    std::printf("  %-46s median %8.2f  p99 %8.2f  max %8.2f ms\n", what, Median(ms), Percentile(ms, 99),
                Percentile(ms, 100));
}

void Rows(const char* what, const TCost& cost)
{
    Row(what, cost.Ms);
    Row("  window thread's CPU time", cost.CpuMs);
    Row("  longest stall of the window thread", cost.Stall);
}

TFigures Measure(const QString& driver, const TArchiveConfig& config, const QDate& last, int runs)
{
    TFigures f;
    f.Driver = driver;
    const std::unique_ptr<TTestDesktop> measuring = HistoryBenchDesktop(last);
    TTestDesktop& desktop = *measuring;
    TCostTimer timer;

    // Opening: the first window of the process, then further ones.
    TCost first;
    for (int i = 0; i <= runs; ++i) {
        timer.Start();
        THistoryWindow window(config, nullptr, desktop);
        window.SetPlant(BenchPlant());
        window.resize(900, 600);
        const double construct = timer.ElapsedMs();
        window.show();
        if (!WaitLoaded(window))
            std::fprintf(stderr, "first view not read in 60 s\n");
        const double read = timer.ElapsedMs();
        window.repaint();
        timer.Stop(i == 0 ? first : f.Open);
        if (!window.ErrorText().isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(window.ErrorText()));
            return f;
        }
        f.YearBars = window.Bars().size();
        f.ComparedYears = window.EarlierYears().size();
        (i == 0 ? f.FirstConstruct : f.Construct).push_back(construct);
        (i == 0 ? f.FirstRead : f.Read).push_back(read);
    }
    f.FirstDrawnMs = first.Ms.front();

    THistoryWindow window(config, nullptr, desktop);
    window.SetPlant(BenchPlant());
    window.resize(900, 600);
    window.show();
    WaitExposed(window);
    WaitLoaded(window);
    THistoryChart& chart = *window.Chart();
    f.Chart = chart.size();
    f.YearReplot = Replots(chart, runs * 10);

    // The year as a table, stepping back over the years.
    window.ShowTable(true);
    THistoryView year = YearView(last);
    for (int i = 0; i < runs; ++i) {
        ShowTimed(window, year, timer, f.YearTable);
        year = StepView(year, -1);
        if (year.From < last.addYears(-9))
            year = YearView(last);
    }
    window.ShowTable(false);

    // A month of daily bars.
    TCost firstMonth;
    ShowTimed(window, MonthView(last), timer, firstMonth);
    f.MonthBars = window.Bars().size();
    f.MonthReplot = Replots(chart, runs * 10);
    THistoryView month = MonthView(last);
    for (int i = 0; i < runs * 5; ++i) {
        month = StepView(month, -1);
        if (month.From < last.addYears(-9))
            month = MonthView(last);
        ShowTimed(window, month, timer, f.NextMonth);
    }

    // The years.
    for (int i = 0; i < runs; ++i)
        ShowTimed(window, TotalView(last), timer, f.Total);
    f.TotalBars = window.Bars().size();

    // A day's curve: raw days of the last weeks, folded days before.
    for (int i = 0; i < runs; ++i)
        ShowTimed(window, DayView(last.addDays(-1 - i % 25)), timer, f.DayRaw);
    f.RawPoints = window.Curve().Points.size();
    f.CurveReplot = Replots(chart, runs * 5);
    for (int i = 0; i < runs; ++i)
        ShowTimed(window, DayView(last.addDays(-40 - (i * 7) % 300)), timer, f.DayFolded);
    f.FoldedPoints = window.Curve().Points.size();
    f.FoldedReplot = Replots(chart, runs * 5);
    return f;
}

void Report(const TFigures& f)
{
    std::printf("\n== %s (900 x 600 window, chart %d x %d)\n", qPrintable(f.Driver), f.Chart.width(), f.Chart.height());
    std::printf("  first window: constructed %.1f ms, year view read %.1f ms, drawn %.1f ms\n",
                f.FirstConstruct.front(), f.FirstRead.front(), f.FirstDrawnMs);
    Row("next windows: constructed", f.Construct);
    Row("next windows: year view read", f.Read);
    Rows("next windows: year view drawn", f.Open);
    std::printf("  bars: year %zu (beside %zu earlier years), month %zu, total %zu; curve points: raw day %zu, folded day %zu\n",
                f.YearBars, f.ComparedYears, f.MonthBars, f.TotalBars, f.RawPoints, f.FoldedPoints);
    Rows("a year as a table read and drawn", f.YearTable);
    Row("year view redrawn (replot)", f.YearReplot);
    Row("month of daily bars redrawn (replot)", f.MonthReplot);
    Rows("next month read and drawn", f.NextMonth);
    Rows("total view (all years) read and drawn", f.Total);
    Rows("a raw day's curve read and drawn", f.DayRaw);
    Row("a raw day's curve redrawn (replot)", f.CurveReplot);
    Rows("a folded day's curve read and drawn", f.DayFolded);
    Row("a folded day's curve redrawn (replot)", f.FoldedReplot);
}

} // namespace

int main(int argc, char** argv)
{
    PreferOffscreen();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString driver = TextOption(args, "--driver", QStringLiteral("sqlite"));
    const int runs = IntOption(args, "--runs", 20, 2);
    const QString archiveFile = TextOption(args, "--archive", QString());
    const TArchiveGenOptions gen = GeneratorOptions(args);
    const QDate last = archiveFile.isEmpty()
        ? gen.LastDay
        : QDate::fromString(TextOption(args, "--last-day", QStringLiteral("2026-12-15")), Qt::ISODate);
    const auto build = [&](const TArchiveConfig& config) {
        std::printf("building %d years of read-outs and %d days of live samples\n", gen.Years, gen.LiveDays);
        std::fflush(stdout);
        TArchive archive(config);
        GenerateArchive(archive, gen);
    };
    std::vector<TFigures> all;

    if (driver == QLatin1String("sqlite") || driver == QLatin1String("both")) {
        QTemporaryDir dir;
        TArchiveConfig config;
        if (!archiveFile.isEmpty()) {
            config = SqliteArchiveConfig(QFileInfo(archiveFile).absoluteFilePath(),
                                         TextOption(args, "--plant", QStringLiteral("demo")));
        } else {
            const QString keep = TextOption(args, "--keep", QString());
            const QString path = keep.isEmpty() ? dir.filePath(QStringLiteral("ombrix-evaluation.sqlite")) : keep;
            QFile::remove(path);
            config = SqliteArchiveConfig(path, QStringLiteral("bench"));
            build(config);
        }
        all.push_back(Measure(QStringLiteral("SQLite"), config, last, runs));
    }
    if (driver == QLatin1String("postgresql") || driver == QLatin1String("both")) {
        TPostgresCluster cluster;
        TArchiveConfig config;
        if (!StartBenchDatabase(cluster, config))
            return 1;
        build(config);
        {
            TRawConnection raw(config);
            raw.Exec(QStringLiteral("VACUUM ANALYZE"));
        }
        all.push_back(Measure(QStringLiteral("PostgreSQL"), config, last, runs));
        cluster.Stop();
    }

    for (const TFigures& f : all)
        Report(f);
    std::printf("\n");
    for (const TFigures& f : all) {
        DriverVerdict(f.Driver, f.FirstDrawnMs < 200 && Percentile(f.Open.Ms, 99) < 200,
                      "window opened, year view with the earlier years drawn, under 200 ms");
        DriverVerdict(f.Driver, Percentile(f.YearTable.Ms, 99) < 200, "a year as a table read and drawn in under 200 ms");
        DriverVerdict(f.Driver, Percentile(f.MonthReplot, 99) < 16, "a month of daily bars redrawn in under 16 ms (p99)");
    }
    return 0;
}
