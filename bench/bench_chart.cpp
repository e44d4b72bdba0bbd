// Timing of the daily energy chart at the main window's size (649 x 281):
// one full redraw with 126 bars (full view, where the marks are chosen among
// all bars, and 5 days shown), one full redraw of ten years of days (a large
// energy log file), and one AddPoint with its redraw queued (the redraw itself
// not counted). Run with QT_QPA_PLATFORM=offscreen.

#include "BenchCommon.h"
#include "widgets/Chart.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double kStart = 37316; // 1 March 2002
constexpr int kDays = 126;
constexpr int kTenYears = 3650;

double DayValue(int i)
{
    return std::round(12000 + 20000 * std::sin(i * 3.14159 / kDays) + (i * 7919) % 11000);
}

struct TStats {
    double Median;
    double Min;
    double Max;
};

TStats Summarize(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    const double median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    return {median, samples.front(), samples.back()};
}

// Ten years of days: summers and winters with much change from day to day.
double YearsValue(int i)
{
    return std::round(14000 - 10000 * std::cos(i * 2 * 3.14159 / 365.25) + (i * 7919) % 11000);
}

void Fill(TChart& chart, int days = kDays, double (*value)(int) = DayValue)
{
    chart.Series1()->ClearPoints();
    for (int i = 0; i < days; ++i)
        chart.Series1()->AddPoint(kStart + i, value(i), QString(), clTeeColor);
}

// Microseconds of one immediate full redraw, over the given repeats.
std::vector<double> TimeReplots(TChart& chart, int repeats)
{
    for (int i = 0; i < 5; ++i) // warm up caches and paint buffers
        chart.replot(QCustomPlot::rpImmediateRefresh);
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(repeats));
    QElapsedTimer timer;
    for (int i = 0; i < repeats; ++i) {
        timer.start();
        chart.replot(QCustomPlot::rpImmediateRefresh);
        samples.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    }
    return samples;
}

void PrintRow(const char* what, size_t repeats, const TStats& s, const char* unit)
{
    std::printf("%-52s %8zu %10.2f %10.2f %10.2f  %s\n", what, repeats, s.Median, s.Min, s.Max, unit);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    TChart chart;
    chart.resize(649, 281);
    chart.show();
    QApplication::processEvents();

    constexpr int kReplots = 300;
    constexpr int kBatches = 200;

    std::printf("Daily energy chart, %d x %d, platform %s\n\n", chart.width(), chart.height(),
                qPrintable(QApplication::platformName()));
    std::printf("%-52s %8s %10s %10s %10s\n", "operation", "repeats", "median", "min", "max");
    std::printf("%s\n", std::string(96, '-').c_str());

    // Full redraws.
    const auto empty = TimeReplots(chart, kReplots);
    PrintRow("replot(rpImmediateRefresh), no bars", empty.size(), Summarize(empty), "us");

    Fill(chart);
    QApplication::processEvents();
    const auto full = TimeReplots(chart, kReplots);
    PrintRow("replot(rpImmediateRefresh), 126 bars, full view", full.size(), Summarize(full), "us");
    const size_t marksFull = chart.DrawnMarks().size();

    chart.xAxis->setRange(kStart + 9.5, kStart + 14.5);
    const auto zoomed = TimeReplots(chart, kReplots);
    PrintRow("replot(rpImmediateRefresh), 126 bars, 5 days shown", zoomed.size(), Summarize(zoomed), "us");
    const size_t marksZoomed = chart.DrawnMarks().size();

    Fill(chart, kTenYears, YearsValue);
    QApplication::processEvents();
    const auto tenYears = TimeReplots(chart, kReplots / 10);
    PrintRow("replot(rpImmediateRefresh), 3650 bars, full view", tenYears.size(), Summarize(tenYears), "us");
    const size_t marksTenYears = chart.DrawnMarks().size();

    // AddPoint: each call timed on its own; the one queued redraw of a batch
    // runs afterwards, outside the timing.
    std::vector<double> perCall;
    std::vector<double> perBatch;
    perCall.reserve(static_cast<size_t>(kBatches * kDays));
    int redrawsPerBatch = -1;
    QElapsedTimer timer;
    for (int b = 0; b < kBatches; ++b) {
        chart.Series1()->ClearPoints();
        QApplication::processEvents();
        int redraws = 0;
        const auto connection = QObject::connect(&chart, &QCustomPlot::afterReplot, [&redraws] { ++redraws; });
        double batch = 0;
        for (int i = 0; i < kDays; ++i) {
            timer.start();
            chart.Series1()->AddPoint(kStart + i, DayValue(i), QString(), clTeeColor);
            const double us = static_cast<double>(timer.nsecsElapsed()) / 1000.0;
            perCall.push_back(us);
            batch += us;
        }
        perBatch.push_back(batch);
        QApplication::processEvents();
        QObject::disconnect(connection);
        redrawsPerBatch = std::max(redrawsPerBatch, redraws);
    }
    PrintRow("AddPoint, one call (redraw queued, not counted)", perCall.size(), Summarize(perCall), "us");
    PrintRow("AddPoint, 126 calls after ClearPoints (no redraw)", perBatch.size(), Summarize(perBatch), "us");

    std::printf("\nmarks drawn: %zu of %d at full view, %zu with 5 days shown, %zu of %d at full view\n", marksFull,
                kDays, marksZoomed, marksTenYears, kTenYears);
    std::printf("redraws per batch of 126 AddPoint calls: %d\n\n", redrawsPerBatch);
    bench::Verdict(Summarize(full).Median < 16000, "replot of 126 bars at full view under 16 ms");
    return 0;
}
