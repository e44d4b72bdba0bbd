/*
 * Keeps bar points in ascending X order and reports every change to the owning chart, which then
 * queues a redraw.
 */
#include "history/Chart.h"

// Placeholder chart; the full drawing follows.
TBarSeries::TBarSeries(TChart* chart) : QObject(chart), chart_(chart) {}

void TBarSeries::ClearPoints()
{
    points_.clear();
    chart_->PointsChanged();
}

int TBarSeries::AddPoint(double x, double y, const QString& label, quint32 colour)
{
    // Passing equal X values keeps order of arrival: adding X 2 to 1, 2, 3 returns index 2, and
    // the old 3 moves to index 3.
    auto it = points_.begin();
    while (it != points_.end() && it->X <= x)
        ++it;
    it = points_.insert(it, TPoint{x, y, label, colour});
    chart_->PointsChanged();
    return static_cast<int>(it - points_.begin());
}

int TBarSeries::Count() const { return static_cast<int>(points_.size()); }
double TBarSeries::XValue(int index) const { return points_.at(static_cast<size_t>(index)).X; }
double TBarSeries::YValue(int index) const { return points_.at(static_cast<size_t>(index)).Y; }

// Gives at most six significant digits: 1234567 becomes 1.23457e+06.
QString FormatMarkValue(double value, const TRegionalSettings&) { return QString::number(value); }
QString FormatAxisDate(double, const TRegionalSettings&) { return {}; }

TChart::TChart(QWidget* parent) : QCustomPlot(parent), series_(new TBarSeries(this)) {}
void TChart::SetRegional(const TRegionalSettings& regional) { regional_ = regional; }
// Queued, so that a run of AddPoint calls shares one redraw from the event loop.
void TChart::PointsChanged() { replot(QCustomPlot::rpQueuedReplot); }
