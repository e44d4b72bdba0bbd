/*
 * Draws one series of keys and values as bars or as a curve, and finds the item under the mouse.
 * Both ways of showing data go through SetData, which keeps the vectors, takes the lowest and
 * highest value from them and redraws. The full ranges come from what was kept there, and the hit
 * tests search the kept keys, which must ascend. An index found that way is what the tooltip
 * callback receives, so it counts in the caller's own vectors.
 */
#include "widgets/HistoryChart.h"

#include "widgets/Chart.h"

#include <algorithm>
#include <cmath>

// Ticks of the key axis as the window describes them; no sub ticks.
class TFunctionTicker : public QCPAxisTicker {
public:
    void SetAxis(const THistoryChart::TKeyAxis& axis)
    {
        axis_ = axis;
        setTickOrigin(axis.Origin);
    }
    const QString& WidestLabel() const { return axis_.WidestLabel; }

protected:
    double getTickStep(const QCPRange& range) override
    {
        // A missing Step or Label function falls back to the library's own choice, so a default
        // TKeyAxis still works.
        return axis_.Step ? axis_.Step(range.size(), tickCount()) : QCPAxisTicker::getTickStep(range);
    }
    int getSubTickCount(double) override { return 0; }
    QString getTickLabel(double tick, const QLocale& locale, QChar formatChar, int precision) override
    {
        return axis_.Label ? axis_.Label(tick) : QCPAxisTicker::getTickLabel(tick, locale, formatChar, precision);
    }

private:
    THistoryChart::TKeyAxis axis_;
};

namespace {

// Room above the highest value (and below the lowest negative one), as a
// part of the values' span.
constexpr double kValuePad = 0.08;
// How far from a curve point, in pixels along the time axis, the mouse may
// rest to see it.
constexpr int kPointReach = 8;

} // namespace

THistoryChart::THistoryChart(QWidget* parent)
    : TZoomPanPlot(parent), keyTicker_(new TFunctionTicker), valueTicker_(new TValueTicker)
{
    xAxis->setTicker(keyTicker_);
    yAxis->setTicker(valueTicker_);

    bars_ = AddBars();

    curve_ = addGraph(xAxis, yAxis);
    curve_->removeFromLegend();
    // A cosmetic pen and a fill without antialiasing: a wider pen or a
    // smoothed fill costs the replot of a day's curve some 20 ms more.
    curve_->setPen(QPen(QColor(0, 70, 160), 0));
    curve_->setBrush(QColor(0, 110, 220, 50));
    curve_->setAntialiasedFill(false);
    curve_->setSelectable(QCP::stNone);
    curve_->setVisible(false); // bars until a curve is shown

    message_ = new QCPItemText(this);
    message_->setClipToAxisRect(false);
    message_->position->setType(QCPItemPosition::ptAxisRectRatio);
    // Ratios of the axis rect, so the text stays in the middle at every size.
    message_->position->setCoords(0.5, 0.5);
    message_->setPositionAlignment(Qt::AlignCenter);
    message_->setText(QString());
    message_->setVisible(false);

    ApplyFullView();
}

THistoryChart::~THistoryChart() = default;

void THistoryChart::SetRegional(const TRegionalSettings& regional)
{
    valueTicker_->SetRegional(regional);
    replot(rpQueuedReplot);
}

void THistoryChart::ShowBars(const QVector<double>& keys, const QVector<double>& values, const QCPRange& fullKeys,
                             const TKeyAxis& axis, const QString& valueTitle, TToolTip toolTip)
{
    SetData(keys, values, fullKeys, axis, valueTitle, std::move(toolTip), false);
}

void THistoryChart::ShowCurve(const QVector<double>& keys, const QVector<double>& values, const QCPRange& fullKeys,
                              const TKeyAxis& axis, const QString& valueTitle, TToolTip toolTip)
{
    SetData(keys, values, fullKeys, axis, valueTitle, std::move(toolTip), true);
}

void THistoryChart::SetData(const QVector<double>& keys, const QVector<double>& values, const QCPRange& fullKeys,
                            const TKeyAxis& axis, const QString& valueTitle, TToolTip toolTip, bool curve)
{
    keys_ = keys;
    values_ = values;
    fullKeys_ = fullKeys;
    toolTip_ = std::move(toolTip);
    keyTicker_->SetAxis(axis);
    yAxis->setLabel(valueTitle);

    // NaN values take no part in the extremes: NaN, 5, 3 gives 3 and 5. With no value at all both
    // become 0, so nothing of the previous data stays in the scale.
    bool first = true;
    for (const double v : values) {
        if (std::isnan(v))
            continue;
        minValue_ = first ? v : std::min(minValue_, v);
        maxValue_ = first ? v : std::max(maxValue_, v);
        first = false;
    }
    if (first)
        minValue_ = maxValue_ = 0;

    // Both are emptied, so the one that gets hidden keeps no old data. The true passed to setData
    // says that the keys are already sorted; the plot then does not sort them.
    bars_->data()->clear();
    curve_->data()->clear();
    if (curve)
        curve_->setData(keys, values, true);
    else
        bars_->setData(keys, values, true);
    bars_->setVisible(!curve);
    curve_->setVisible(curve);
    ResetView();
    UpdateTickDensity(keyTicker_->WidestLabel());
    replot(rpQueuedReplot);
}

void THistoryChart::SetMessage(const QString& text)
{
    message_->setText(text);
    message_->setVisible(!text.isEmpty());
    replot(rpQueuedReplot);
}

QString THistoryChart::Message() const
{
    return message_->text();
}

QCPRange THistoryChart::FullKeyRange() const
{
    return fullKeys_;
}

// Zero is part of the range even when no value is near it, and only an end away from zero is
// padded. Values from 4 to 10 give 0 to 10.8; values from -2 to 10 have a span of 12 and give
// -2.96 to 10.96. If all are 0, the span is taken as 1, which avoids an empty range.
QCPRange THistoryChart::FullValueRange(double) const
{
    const double low = std::min(0.0, minValue_);
    double high = std::max(0.0, maxValue_);
    if (high - low <= 0)
        high = low + 1;
    const double span = high - low;
    return QCPRange(low < 0 ? low - kValuePad * span : low, high > 0 ? high + kValuePad * span : high);
}

void THistoryChart::updateLayout()
{
    // Set before the base call, which works with the ticks when it computes the margins.
    UpdateTickDensity(keyTicker_->WidestLabel());
    QCustomPlot::updateLayout();
}

int THistoryChart::BarAt(const QPoint& pos) const
{
    if (ShowsCurve() || keys_.isEmpty() || !axisRect()->rect().contains(pos))
        return -1;
    // The whole column of a bar counts, so that low bars are easy to point at.
    const double key = xAxis->pixelToCoord(pos.x());
    const double half = kBarWidth / 2;
    // The first key not left of key - half is the only candidate. If the bars were 0.8 wide, a
    // mouse at 5.3 would search from 4.9 and find 5; at 5.5 it would search from 5.1, meet 6,
    // which lies beyond 5.9, and return -1.
    const auto it = std::lower_bound(keys_.begin(), keys_.end(), key - half);
    if (it == keys_.end() || *it > key + half)
        return -1;
    return static_cast<int>(it - keys_.begin());
}

int THistoryChart::PointNear(const QPoint& pos) const
{
    if (!ShowsCurve() || keys_.isEmpty() || !axisRect()->rect().contains(pos))
        return -1;
    const double key = xAxis->pixelToCoord(pos.x());
    // The first point at or right of the mouse; the loop walks left from the one before it, then
    // right from this one.
    const qsizetype at = std::lower_bound(keys_.begin(), keys_.end(), key) - keys_.begin();
    // The nearest point with a value on either side, within reach.
    int best = -1;
    for (const int direction : {-1, 1}) {
        for (qsizetype i = direction < 0 ? at - 1 : at; i >= 0 && i < keys_.size(); i += direction) {
            // Keys ascend, so points further on are only further away. The extra half pixel covers
            // the rounding in ToolTipAt: a point at 100.4 gets an area from 92 to 108, and pixel
            // 92 is 8.4 away.
            if (std::fabs(xAxis->coordToPixel(keys_[i]) - pos.x()) > kPointReach + 0.5)
                break;
            if (std::isnan(values_[i]))
                continue;
            // The left side is searched first, so at equal distance the left point stays.
            if (best < 0 || std::fabs(keys_[i] - key) < std::fabs(keys_[best] - key))
                best = static_cast<int>(i);
            break;
        }
    }
    return best;
}

QPoint THistoryChart::BarPixel(int index) const
{
    // An index outside the data gives the point 0, 0.
    if (index < 0 || index >= keys_.size())
        return {};
    return QPoint(qRound(xAxis->coordToPixel(keys_[index])), qRound(yAxis->coordToPixel(values_[index])));
}

// The area is written only when a bar or point is found; otherwise the caller's rectangle stays as
// it was.
QString THistoryChart::ToolTipAt(const QPoint& pos, QRect* area) const
{
    if (!toolTip_)
        return {};
    const int index = ShowsCurve() ? PointNear(pos) : BarAt(pos);
    if (index < 0)
        return {};
    if (area) {
        const QRect plot = axisRect()->rect();
        if (ShowsCurve()) {
            const int x = qRound(xAxis->coordToPixel(keys_[index]));
            *area = QRect(x - kPointReach, plot.top(), 2 * kPointReach + 1, plot.height());
        } else {
            // The area is the bar's whole column, as in BarAt, cut to the plot for a bar that is
            // partly out of view.
            const double left = xAxis->coordToPixel(keys_[index] - kBarWidth / 2);
            const double right = xAxis->coordToPixel(keys_[index] + kBarWidth / 2);
            *area = QRect(QPoint(qRound(left), plot.top()), QPoint(qRound(right), plot.bottom())) & plot;
        }
    }
    return toolTip_(index);
}
