#include "widgets/Chart.h"

#include "base/DateTime.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------------------
// Axis ticks

namespace {

// The widest label of the date axis, for how many labels fit.
const QString kWidestDate = QStringLiteral("00.00");

} // namespace

TDayTicker::TDayTicker()
{
    // Day 2 is a Monday, so weekly steps fall on Mondays.
    setTickOrigin(2);
}

double TDayTicker::getTickStep(const QCPRange& range)
{
    return DayTickStep(range.size(), tickCount());
}

int TDayTicker::getSubTickCount(double tickStep)
{
    // In days as a double: a view over millennia has steps beyond any int
    // (and Windows' long, which std::lround returns, has 32 bits).
    const double step = std::round(tickStep);
    if (!(step >= 1.0))
        return 0;
    if (step <= 7)
        return static_cast<int>(step) - 1; // one sub tick per day
    if (std::fmod(step, 7.0) == 0.0 && step / 7 <= 8)
        return static_cast<int>(step / 7) - 1; // one sub tick per week
    return 0;
}

QString TDayTicker::getTickLabel(double tick, const QLocale&, QChar, int)
{
    return FormatAxisDate(tick, regional_);
}

QString TValueTicker::getTickLabel(double tick, const QLocale&, QChar, int)
{
    return FormatMarkValue(tick, regional_);
}

// ---------------------------------------------------------------------------
// The bar series

TBarSeries::TBarSeries(TChart* chart) : QObject(chart), chart_(chart) {}

void TBarSeries::ClearPoints()
{
    points_.clear();
    minY_ = maxY_ = 0.0;
    chart_->PointsCleared();
}

int TBarSeries::AddPoint(double x, double y, const QString& label, quint32 colour)
{
    // After the last point whose X is not greater: equal X keep their order.
    const auto it = std::upper_bound(points_.begin(), points_.end(), x,
                                     [](double value, const TPoint& p) { return value < p.X; });
    const auto inserted = points_.insert(it, TPoint{x, y, label, colour});
    if (points_.size() == 1) {
        minY_ = maxY_ = y;
    } else {
        minY_ = std::min(minY_, y);
        maxY_ = std::max(maxY_, y);
    }
    chart_->PointAdded(x, y);
    return static_cast<int>(inserted - points_.begin());
}

int TBarSeries::Count() const { return static_cast<int>(points_.size()); }
double TBarSeries::XValue(int index) const { return points_.at(static_cast<size_t>(index)).X; }
double TBarSeries::YValue(int index) const { return points_.at(static_cast<size_t>(index)).Y; }
QString TBarSeries::Label(int index) const { return points_.at(static_cast<size_t>(index)).Label; }
quint32 TBarSeries::Colour(int index) const { return points_.at(static_cast<size_t>(index)).Colour; }

// ---------------------------------------------------------------------------
// Marks: a framed box with the value above each bar's end (below for
// negative bars), joined to it by a line of kMarkArrowLength pixels.
//
// A mark is drawn where it fits:
// - the middle of its bar's end lies in the plot area, and the box lies in
//   the plot area whole;
// - its box and its line touch no other bar and no mark already kept (box or
//   line), with a gap of kGap pixels between boxes; its own bar is touched
//   only by its own line.
// The box stands centred over its bar; where it does not fit there, it moves
// sideways so that the line meets it near its right end, or else near its
// left end (on a slope of bars the box leans to the lower side).
// Marks are tried in descending magnitude of their values, equal values from
// left to right, so the largest value in view is always marked where the plot
// area has room for its box (the full view keeps that room above and below
// the bars). Where bars crowd, the smaller values give way; zooming in makes
// room for them.

namespace {

// A pixel coordinate limited to a band around the plot area, so that points
// far outside a narrow view give finite, small numbers; NaN goes to the
// lower end.
double ClampPixel(double value, double low, double high)
{
    return std::isnan(value) ? low : std::clamp(value, low, high);
}

// The pixels of a vertical or horizontal line, ends included.
QRectF LineRect(const QLine& line)
{
    return QRectF(QPointF(line.p1()), QPointF(line.p2())).normalized().adjusted(0, 0, 1, 1);
}

} // namespace

class TBarMarks : public QCPLayerable {
public:
    TBarMarks(TChart* chart, const QString& layerName) : QCPLayerable(chart, layerName), chart_(chart) {}

    const std::vector<TChart::TDrawnMark>& Drawn() const { return drawn_; }

    QFont Font() const { return chart_->font(); }

    // Height of a mark's box in pixels.
    int BoxHeight() const { return static_cast<int>(std::ceil(QFontMetricsF(Font()).height())) + 2 * kPadY + 2; }

    // Room a mark needs beyond its bar's end.
    int Reach() const { return TChart::kMarkArrowLength + BoxHeight() + 2; }

protected:
    void applyDefaultAntialiasingHint(QCPPainter* painter) const override
    {
        applyAntialiasingHint(painter, mAntialiased, QCP::aeOther);
    }

    QRect clipRect() const override { return chart_->axisRect()->rect(); }

    void draw(QCPPainter* painter) override;

private:
    static constexpr int kPadX = 3;
    static constexpr int kPadY = 1;
    static constexpr int kGap = 2;

    // A bar in view: its point's index and its body in pixels, one pixel
    // wider all round for the outline.
    struct TBarBody {
        int Index;
        QRectF Body;
    };

    void ChooseMarks(const std::vector<TBarBody>& bars, const QFontMetricsF& metrics);
    // Whether the rectangle touches the body of a bar other than the given one.
    bool TouchesOtherBar(const std::vector<TBarBody>& bars, int index, const QRectF& rect) const;
    // Whether a box or its line touches a mark already kept.
    bool TouchesKeptMark(const QRectF& box, const QRectF& line) const;

    TChart* chart_;
    std::vector<TChart::TDrawnMark> drawn_;
};

void TBarMarks::draw(QCPPainter* painter)
{
    drawn_.clear();
    const TBarSeries* series = chart_->Series1();
    const int count = series->Count();
    if (count == 0)
        return;

    const QCPAxis* keyAxis = chart_->xAxis;
    const QCPAxis* valueAxis = chart_->yAxis;
    const QCPRange keys = keyAxis->range();
    const QRectF band = QRectF(chart_->axisRect()->rect()).adjusted(-2, -2, 2, 2);
    const double halfBar = chart_->Bars()->width() / 2;
    const double zeroPixel = ClampPixel(valueAxis->coordToPixel(0), band.top(), band.bottom());

    // The bars in view, in ascending X and so ascending pixels.
    std::vector<TBarBody> bars;
    for (int i = 0; i < count; ++i) {
        const double x = series->XValue(i);
        const double y = series->YValue(i);
        if (!(x + halfBar >= keys.lower && x - halfBar <= keys.upper) || std::isnan(y))
            continue;
        const QPointF end(ClampPixel(keyAxis->coordToPixel(x - halfBar), band.left(), band.right()),
                          ClampPixel(valueAxis->coordToPixel(y), band.top(), band.bottom()));
        const QPointF base(ClampPixel(keyAxis->coordToPixel(x + halfBar), band.left(), band.right()), zeroPixel);
        bars.push_back(TBarBody{i, QRectF(end, base).normalized().adjusted(-1, -1, 1, 1)});
    }

    const QFont font = Font();
    const QFontMetricsF metrics(font);
    ChooseMarks(bars, metrics);

    painter->setFont(font);
    painter->setAntialiasing(false);
    const QPen framePen(Qt::black, 0);
    const QPen arrowPen(QColor(64, 64, 64), 0);
    const QBrush boxBrush(QColor(255, 255, 225));
    for (const TChart::TDrawnMark& mark : drawn_) {
        const QRect box = mark.Rect.toRect();
        painter->setPen(arrowPen);
        painter->drawLine(mark.Line);
        painter->setPen(framePen);
        painter->setBrush(boxBrush);
        painter->drawRect(box.adjusted(0, 0, -1, -1));
        painter->setPen(Qt::black);
        painter->drawText(box, Qt::AlignCenter, mark.Text);
    }
}

void TBarMarks::ChooseMarks(const std::vector<TBarBody>& bars, const QFontMetricsF& metrics)
{
    const TBarSeries* series = chart_->Series1();
    const QCPAxis* keyAxis = chart_->xAxis;
    const QCPAxis* valueAxis = chart_->yAxis;
    const QRect area = chart_->axisRect()->rect();
    const int boxHeight = BoxHeight();

    // Largest magnitude first; the stable sort keeps equal values left to right.
    std::vector<size_t> order(bars.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::fabs(series->YValue(bars[a].Index)) > std::fabs(series->YValue(bars[b].Index));
    });

    for (const size_t b : order) {
        const int index = bars[b].Index;
        const double y = series->YValue(index);
        // The middle of the bar's end must lie in the plot area; checked
        // before rounding, so that far-off points are never turned into int.
        const double pxExact = keyAxis->coordToPixel(series->XValue(index));
        const double pyExact = valueAxis->coordToPixel(y);
        if (!(pxExact >= area.left() && pxExact <= area.right() + 1 && pyExact >= area.top()
              && pyExact <= area.bottom()))
            continue;
        const int px = std::min(qRound(pxExact), area.right());
        const int py = qRound(pyExact);
        const bool up = y >= 0;
        const int arrowEnd = up ? py - TChart::kMarkArrowLength : py + TChart::kMarkArrowLength;
        const int top = up ? arrowEnd - boxHeight : arrowEnd;

        // The line goes wherever the box goes: where bars crowd, most marks
        // end here, before their text is laid out.
        const QLine line(px, py, px, up ? top + boxHeight - 1 : top);
        const QRectF lineF = LineRect(line);
        if (TouchesOtherBar(bars, index, lineF))
            continue;

        const QString text = FormatMarkValue(y, chart_->Regional());
        const int boxWidth = static_cast<int>(std::ceil(metrics.horizontalAdvance(text))) + 2 * kPadX + 2;
        // Centred over the line, then leaning left of it, then right of it.
        const int inset = kPadX + 1;
        for (const int left : {px - boxWidth / 2, px - boxWidth + 1 + inset, px - inset}) {
            QRect box(left, top, boxWidth, boxHeight);
            // Moved into the plot area sideways, so the marks of the outermost
            // bars are not cut off; it still covers its line.
            if (box.left() < area.left())
                box.moveLeft(area.left());
            if (box.right() > area.right())
                box.moveRight(area.right());
            if (!area.contains(box))
                break;
            const QRectF boxF(box);
            if (!TouchesKeptMark(boxF, lineF) && !TouchesOtherBar(bars, index, boxF)) {
                drawn_.push_back(TChart::TDrawnMark{index, boxF, text, line});
                break;
            }
        }
    }

    std::sort(drawn_.begin(), drawn_.end(),
              [](const TChart::TDrawnMark& a, const TChart::TDrawnMark& b) { return a.Index < b.Index; });
}

bool TBarMarks::TouchesOtherBar(const std::vector<TBarBody>& bars, int index, const QRectF& rect) const
{
    // Bars are in ascending pixels: start at the first whose right edge
    // reaches the rectangle, stop at the first that begins beyond it.
    auto it = std::lower_bound(bars.begin(), bars.end(), rect.left(),
                               [](const TBarBody& bar, double left) { return bar.Body.right() <= left; });
    for (; it != bars.end() && it->Body.left() < rect.right(); ++it) {
        if (it->Index != index && it->Body.intersects(rect))
            return true;
    }
    return false;
}

bool TBarMarks::TouchesKeptMark(const QRectF& box, const QRectF& line) const
{
    const QRectF spaced = box.adjusted(-kGap, -kGap, kGap, kGap);
    return std::any_of(drawn_.begin(), drawn_.end(), [&](const TChart::TDrawnMark& kept) {
        return kept.Rect.intersects(spaced) || LineRect(kept.Line).intersects(box) || kept.Rect.intersects(line);
    });
}

// ---------------------------------------------------------------------------
// The chart

TChart::TChart(QWidget* parent)
    : TZoomPanPlot(parent),
      series_(new TBarSeries(this)),
      dayTicker_(new TDayTicker),
      valueTicker_(new TValueTicker)
{
    plotLayout()->insertRow(0);
    plotLayout()->addElement(0, 0, new QCPTextElement(this, QStringLiteral("TChart"), font()));

    xAxis->setTicker(dayTicker_);
    yAxis->setTicker(valueTicker_);
    yAxis->setLabel(QStringLiteral("Eingespeiste Energie [Wh]"));

    bars_ = AddBars();
    bars_->setName(QStringLiteral("Series1"));

    addLayer(QStringLiteral("marks"), layer(QStringLiteral("axes")), QCustomPlot::limAbove);
    marks_ = new TBarMarks(this, QStringLiteral("marks"));

    ApplyFullView();
}

TChart::~TChart() = default;

void TChart::SetRegional(const TRegionalSettings& regional)
{
    regional_ = regional;
    dayTicker_->SetRegional(regional);
    valueTicker_->SetRegional(regional);
    replot(rpQueuedReplot);
}

const std::vector<TChart::TDrawnMark>& TChart::DrawnMarks() const { return marks_->Drawn(); }

void TChart::PointAdded(double x, double y)
{
    bars_->addData(x, y);
    ResetView();
    replot(rpQueuedReplot);
}

void TChart::PointsCleared()
{
    bars_->data()->clear();
    ResetView();
    replot(rpQueuedReplot);
}

QCPRange TChart::FullKeyRange() const
{
    if (series_->Count() == 0)
        return QCPRange(0, 1);
    // Half a day of room beyond the outer bars.
    return QCPRange(series_->points_.front().X - 0.5, series_->points_.back().X + 0.5);
}

QCPRange TChart::FullValueRange(double plotHeight) const
{
    if (series_->Count() == 0)
        return QCPRange(0, 1);
    double low = std::min(0.0, series_->MinY());
    double high = std::max(0.0, series_->MaxY());
    if (high - low <= 0)
        high = low + 1;
    // Leave room for the marks beyond the highest and the lowest bar.
    const double reach = marks_->Reach();
    const double padTop = series_->MaxY() >= 0 ? reach : 0;
    const double padBottom = series_->MinY() < 0 ? reach : 0;
    if (plotHeight <= 0)
        plotHeight = PlotSize().height();
    const double usable = std::max(plotHeight - padTop - padBottom, plotHeight / 4);
    const double perPixel = (high - low) / usable;
    return QCPRange(low - padBottom * perPixel, high + padTop * perPixel);
}

void TChart::ApplyFullView()
{
    ShowEmptyAxes(series_->Count() == 0);
    TZoomPanPlot::ApplyFullView();
}

void TChart::ShowEmptyAxes(bool empty)
{
    if (empty == emptyAxes_)
        return;
    emptyAxes_ = empty;
    for (QCPAxis* axis : {xAxis, yAxis}) {
        axis->setTicks(!empty);
        axis->setTickLabels(!empty);
        axis->grid()->setVisible(!empty);
    }
}

void TChart::updateLayout()
{
    // The value axis keeps room for the marks in pixels, so its range follows
    // the height of the plot area; that height is known only after layout.
    UpdateTickDensity(kWidestDate);
    const int fittedHeight = axisRect()->height();
    if (IsFullView())
        yAxis->setRange(FullValueRange(fittedHeight));
    QCustomPlot::updateLayout();
    if (IsFullView() && axisRect()->height() != fittedHeight) {
        yAxis->setRange(FullValueRange(axisRect()->height()));
        UpdateTickDensity(kWidestDate);
        QCustomPlot::updateLayout();
    }
}

QString TChart::ToolTipAt(const QPoint& pos, QRect* area) const
{
    const QRect plot = axisRect()->rect();
    if (!plot.contains(pos) || series_->Count() == 0)
        return {};
    const double key = xAxis->pixelToCoord(pos.x());
    const double half = bars_->width() / 2;
    const double zero = yAxis->coordToPixel(0);
    // A bar too short to point at is taken as a few pixels high.
    constexpr double kMinHeight = 4;
    auto it = std::lower_bound(series_->points_.begin(), series_->points_.end(), key - half,
                               [](const TBarSeries::TPoint& p, double x) { return p.X < x; });
    QStringList lines;
    QRect covered;
    for (; it != series_->points_.end() && it->X <= key + half; ++it) {
        if (std::isnan(it->Y))
            continue;
        const double end = yAxis->coordToPixel(it->Y);
        const double top = std::min({end, zero, zero - kMinHeight});
        const double bottom = std::max(end, zero);
        const QRectF bar(QPointF(xAxis->coordToPixel(it->X - half), top),
                         QPointF(xAxis->coordToPixel(it->X + half), bottom));
        if (!bar.normalized().adjusted(0, -1, 0, 1).contains(pos))
            continue;
        lines << DayEnergyText(QDateFromDateTime(it->X), it->Y, regional_);
        covered |= bar.normalized().toAlignedRect();
    }
    if (area)
        *area = covered & plot;
    return lines.join(QLatin1Char('\n'));
}
