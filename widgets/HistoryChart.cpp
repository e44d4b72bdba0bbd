#include "widgets/HistoryChart.h"

#include "widgets/Chart.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <limits>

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
        if (axis_.Ticks)
            return 1;
        return axis_.Step ? axis_.Step(range.size(), tickCount()) : QCPAxisTicker::getTickStep(range);
    }
    int getSubTickCount(double) override { return 0; }
    QVector<double> createTickVector(double tickStep, const QCPRange& range) override
    {
        if (!axis_.Ticks)
            return QCPAxisTicker::createTickVector(tickStep, range);
        labels_.clear();
        QVector<double> keys;
        for (const auto& [key, label] : axis_.Ticks(range.lower, range.upper, tickCount())) {
            keys.append(key);
            labels_.insert(key, label);
        }
        return keys;
    }
    QString getTickLabel(double tick, const QLocale& locale, QChar formatChar, int precision) override
    {
        if (axis_.Ticks)
            return labels_.value(tick);
        return axis_.Label ? axis_.Label(tick) : QCPAxisTicker::getTickLabel(tick, locale, formatChar, precision);
    }

private:
    THistoryChart::TKeyAxis axis_;
    QMap<double, QString> labels_; // of the ticks made last
};

namespace {

// Room above the highest value (and below the lowest negative one), as a
// part of the values' span.
constexpr double kValuePad = 0.08;
// How far from a curve point, in pixels along the time axis, the mouse may
// rest to see it.
constexpr int kPointReach = 8;
// The texts over bars: their size against the chart's font, and the room
// around them.
constexpr double kLabelScale = 0.8;
constexpr int kLabelPadding = 2;
// The most names of the legend in a row.
constexpr int kLegendMostColumns = 6;

// A dash across a bar: the custom scatter path is drawn at size / 6 scale.
QPainterPath Dash()
{
    QPainterPath path;
    path.moveTo(-3, 0);
    path.lineTo(3, 0);
    return path;
}

QPen CosmeticPen(const QColor& color, double width, Qt::PenStyle style = Qt::SolidLine)
{
    QPen pen(color, width, style);
    pen.setCosmetic(true);
    return pen;
}

QCPRange RangeOf(const QVector<double>& values)
{
    bool first = true;
    QCPRange range(0, 1);
    for (const double v : values) {
        if (std::isnan(v))
            continue;
        range = first ? QCPRange(v, v) : QCPRange(std::min(range.lower, v), std::max(range.upper, v));
        first = false;
    }
    if (first)
        return QCPRange(0, 1);
    const double span = std::max(1.0, range.size());
    return QCPRange(range.lower - span * kValuePad, range.upper + span * kValuePad);
}

// The texts of this file, for the translation tools.
class TChartText {
    Q_DECLARE_TR_FUNCTIONS(THistoryChart)
};

} // namespace

THistoryChart::THistoryChart(QWidget* parent)
    : TZoomPanPlot(parent), keyTicker_(new TFunctionTicker), valueTicker_(new TValueTicker)
{
    xAxis->setTicker(keyTicker_);
    yAxis->setTicker(valueTicker_);
    // The legend names only what the chart puts into it.
    setAutoAddPlottableToLegend(false);

    // Drawn in the order made: stacked parts under the bars' outlines, the
    // hatching of partial bars over them, then lines and marks.
    bars_ = AddBars();
    partial_ = AddBars();
    // White hatching over the bar; the outline makes its legend icon show.
    partial_->setPen(QPen(QColor(128, 0, 0), 0));
    partial_->setBrush(QBrush(QColor(255, 255, 255, 190), Qt::BDiagPattern));
    partial_->setName(TChartText::tr("partial period (not every day has a value)"));

    curve_ = addGraph(xAxis, yAxis);
    curve_->removeFromLegend();
    // A cosmetic pen and a fill without antialiasing: a wider pen or a
    // smoothed fill costs the replot of a day's curve some 20 ms more.
    curve_->setPen(QPen(QColor(0, 70, 160), 0));
    curve_->setBrush(QColor(0, 110, 220, 50));
    curve_->setAntialiasedFill(false);
    curve_->setSelectable(QCP::stNone);
    curve_->setVisible(false); // bars until a curve is shown

    expected_ = AddMarks(QCPScatterStyle(Dash(), CosmeticPen(Qt::black, 2), Qt::NoBrush, 12));
    expected_->setName(TChartText::tr("expected yield"));
    zeros_ = AddMarks(QCPScatterStyle(Dash(), CosmeticPen(QColor(90, 0, 0), 3), Qt::NoBrush, 12));
    zeros_->setName(TChartText::tr("0 (a value)"));
    missing_ = AddMarks(QCPScatterStyle(QCPScatterStyle::ssCross, CosmeticPen(QColor(130, 130, 130), 1.5),
                                        Qt::NoBrush, 7));
    missing_->setName(TChartText::tr("no value"));
    addLayer(QStringLiteral("front"), layer(QStringLiteral("main")), limAbove);

    voltAxis_ = axisRect()->addAxis(QCPAxis::atRight);
    voltAxis_->setLabel(TChartText::tr("Voltage [V]"));
    voltAxis_->setVisible(false);
    degreeAxis_ = axisRect()->addAxis(QCPAxis::atRight);
    degreeAxis_->setLabel(TChartText::tr("Temperature [°C]"));
    degreeAxis_->setVisible(false);

    message_ = new QCPItemText(this);
    message_->setClipToAxisRect(false);
    message_->position->setType(QCPItemPosition::ptAxisRectRatio);
    message_->position->setCoords(0.5, 0.5);
    message_->setPositionAlignment(Qt::AlignCenter);
    message_->setText(QString());
    message_->setVisible(false);

    // The legend sits in a row of its own above the plot, when there is
    // something to name.
    legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    legend->setWrap(kLegendMostColumns);
    legend->setBorderPen(Qt::NoPen);
    legend->setBrush(Qt::NoBrush);
    legend->setIconSize(22, 10);
    legend->setRowSpacing(0);
    legend->setColumnSpacing(12);
    legend->setMargins(QMargins(4, 2, 4, 0));

    ApplyFullView();
}

THistoryChart::~THistoryChart() = default;

QCPGraph* THistoryChart::AddMarks(const QCPScatterStyle& style)
{
    QCPGraph* marks = addGraph(xAxis, yAxis);
    marks->setLineStyle(QCPGraph::lsNone);
    marks->setScatterStyle(style);
    marks->setPen(style.pen());
    marks->setSelectable(QCP::stNone);
    marks->removeFromLegend();
    return marks;
}

void THistoryChart::SetRegional(const TRegionalSettings& regional)
{
    valueTicker_->SetRegional(regional);
    replot(rpQueuedReplot);
}

void THistoryChart::ClearExtras()
{
    for (QCPGraph* line : lines_)
        removeGraph(line);
    lines_.clear();
    for (QCPGraph* band : bands_)
        removeGraph(band);
    bands_.clear();
    for (QCPGraph* edge : bandEdges_)
        removeGraph(edge);
    bandEdges_.clear();
    for (QCPGraph* mean : bandMeans_)
        removeGraph(mean);
    bandMeans_.clear();
    labelLines_ = 0;
    for (QCPBars* part : stack_)
        removePlottable(part);
    stack_.clear();
    for (QCPGraph* side : sideCurves_)
        removeGraph(side);
    sideCurves_.clear();
    for (QCPItemText* label : labels_)
        removeItem(label);
    labels_.clear();
    partial_->data()->clear();
    expected_->data()->clear();
    zeros_->data()->clear();
    missing_->data()->clear();
    for (QCPAbstractPlottable* p : {static_cast<QCPAbstractPlottable*>(bars_), static_cast<QCPAbstractPlottable*>(partial_),
                                    static_cast<QCPAbstractPlottable*>(expected_), static_cast<QCPAbstractPlottable*>(zeros_),
                                    static_cast<QCPAbstractPlottable*>(missing_)})
        p->removeFromLegend();
    bars_->setBrush(QColor(Qt::red));
    bars_->setPen(QPen(QColor(128, 0, 0), 0));
    voltAxis_->setVisible(false);
    degreeAxis_->setVisible(false);
    extraKeys_.clear();
    keyToolTip_ = nullptr;
}

void THistoryChart::ShowBars(const QVector<double>& keys, const QVector<double>& values, const QCPRange& fullKeys,
                             const TKeyAxis& axis, const QString& valueTitle, TToolTip toolTip,
                             const TBarExtras& extras)
{
    ClearExtras();
    keyToolTip_ = extras.KeyToolTip;

    // Stacked parts first, so that the bars' outlines stand over them.
    QCPBars* below = nullptr;
    for (const TStackPart& part : extras.Stack) {
        QCPBars* bars = AddBars();
        bars->setName(part.Name);
        bars->setBrush(part.Color);
        bars->setPen(QPen(part.Color.darker(130), 0));
        bars->setData(part.Keys, part.Values, true);
        if (below)
            bars->moveAbove(below);
        below = bars;
        stack_.push_back(bars);
    }
    if (!extras.Stack.empty()) {
        bars_->setBrush(Qt::NoBrush);
        bars_->setPen(QPen(QColor(60, 0, 0), 0));
    }
    // Over the stacked parts: the bars' outlines, the hatching, the marks;
    // otherwise the bars under the lines of earlier years.
    bars_->setLayer(extras.Stack.empty() ? QStringLiteral("main") : QStringLiteral("front"));
    for (QCPLayerable* front : std::initializer_list<QCPLayerable*>{partial_, expected_, zeros_, missing_})
        front->setLayer(QStringLiteral("front"));

    QVector<double> partialValues;
    for (const double key : extras.PartialKeys) {
        const auto it = std::lower_bound(keys.begin(), keys.end(), key);
        partialValues.append(it != keys.end() && *it == key ? values[it - keys.begin()] : 0);
    }
    partial_->setData(extras.PartialKeys, partialValues, true);

    // Bands under the lines: a lower edge without a pen, and the upper edge
    // filled down to it.
    for (const TBand& band : extras.Bands) {
        QCPGraph* low = addGraph(xAxis, yAxis);
        low->setPen(Qt::NoPen);
        low->setSelectable(QCP::stNone);
        low->removeFromLegend();
        low->setData(band.Keys, band.Low, true);
        QCPGraph* high = addGraph(xAxis, yAxis);
        high->setName(band.Name);
        QColor edge = band.Color;
        edge.setAlpha(160);
        high->setPen(CosmeticPen(edge, 1));
        QColor fill = band.Color;
        fill.setAlpha(60);
        high->setBrush(fill);
        high->setChannelFillGraph(low);
        high->setSelectable(QCP::stNone);
        high->setData(band.Keys, band.High, true);
        QCPGraph* mean = addGraph(xAxis, yAxis);
        mean->setName(band.MeanName);
        mean->setPen(CosmeticPen(band.Color.darker(140), 1, Qt::DashLine));
        mean->setSelectable(QCP::stNone);
        mean->setData(band.Keys, band.Mean, true);
        bandEdges_.push_back(low);
        bands_.push_back(high);
        bandMeans_.push_back(mean);
        for (int i = 0; i < band.Keys.size(); ++i) {
            if (!std::isnan(band.High[i]))
                extraKeys_.append(band.Keys[i]);
        }
    }
    for (const TLine& line : extras.Lines) {
        QCPGraph* graph = addGraph(xAxis, yAxis);
        graph->setName(line.Name);
        graph->setPen(CosmeticPen(line.Color, line.Width));
        graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, line.Color, line.Color, 4 + line.Width));
        graph->setSelectable(QCP::stNone);
        graph->setData(line.Keys, line.Values, true);
        lines_.push_back(graph);
        for (int i = 0; i < line.Keys.size(); ++i) {
            if (!std::isnan(line.Values[i]))
                extraKeys_.append(line.Keys[i]);
        }
    }
    std::sort(extraKeys_.begin(), extraKeys_.end());
    extraKeys_.erase(std::unique(extraKeys_.begin(), extraKeys_.end()), extraKeys_.end());

    expected_->setData(extras.ExpectedKeys, extras.ExpectedValues, true);
    zeros_->setData(extras.ZeroKeys, QVector<double>(extras.ZeroKeys.size(), 0.0), true);
    missing_->setData(extras.MissingKeys, QVector<double>(extras.MissingKeys.size(), 0.0), true);

    // Texts over the bars, in a row at the top of the plot, so that no line
    // crosses them and a low bar's text stands with the others; the value
    // axis leaves room for them (FullValueRange). A light ground keeps
    // them readable where a zoom brings something under them.
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * kLabelScale);
    for (qsizetype i = 0; i < extras.LabelKeys.size() && i < extras.LabelTexts.size(); ++i) {
        auto* label = new QCPItemText(this);
        label->setLayer(QStringLiteral("front"));
        label->setFont(small);
        label->setColor(QColor(60, 60, 60));
        label->setText(extras.LabelTexts[i]);
        label->setPositionAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->position->setTypeX(QCPItemPosition::ptPlotCoords);
        label->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        label->position->setCoords(extras.LabelKeys[i], 0);
        label->setPadding(QMargins(kLabelPadding, kLabelPadding, kLabelPadding, kLabelPadding));
        QColor ground = palette().color(QPalette::Window);
        ground.setAlpha(210);
        label->setBrush(ground);
        label->setPen(Qt::NoPen);
        label->setClipToAxisRect(true);
        labels_.push_back(label);
        labelLines_ = std::max(labelLines_, static_cast<int>(extras.LabelTexts[i].count(QLatin1Char('\n'))) + 1);
    }

    // The full view takes in the lines and the expected values too.
    QVector<double> further = extras.ExpectedValues;
    for (const TLine& line : extras.Lines)
        further += line.Values;
    for (const TBand& band : extras.Bands)
        further += band.High;
    SetData(keys, values, fullKeys, axis, valueTitle, std::move(toolTip), false, further);

    // The legend names what is there to tell apart.
    const bool named = !extras.Lines.empty() || !extras.Bands.empty() || !extras.Stack.empty() || !extras.ExpectedKeys.isEmpty()
        || !extras.PartialKeys.isEmpty() || !extras.ZeroKeys.isEmpty() || !extras.MissingKeys.isEmpty();
    if (named) {
        if (extras.Stack.empty() && !extras.BarsName.isEmpty() && !keys.isEmpty()) {
            bars_->setName(extras.BarsName);
            bars_->addToLegend();
        }
        for (QCPBars* part : stack_)
            part->addToLegend();
        for (QCPGraph* line : lines_)
            line->addToLegend();
        for (size_t i = 0; i < bands_.size(); ++i) {
            bands_[i]->addToLegend();
            bandMeans_[i]->addToLegend();
        }
        if (!extras.PartialKeys.isEmpty())
            partial_->addToLegend();
        if (!extras.ExpectedKeys.isEmpty())
            expected_->addToLegend();
        if (!extras.ZeroKeys.isEmpty())
            zeros_->addToLegend();
        if (!extras.MissingKeys.isEmpty())
            missing_->addToLegend();
    }
    ShowLegend(named && legend->itemCount() > 0);
    replot(rpQueuedReplot);
}

void THistoryChart::ShowCurve(const QVector<double>& keys, const QVector<double>& values, const QCPRange& fullKeys,
                              const TKeyAxis& axis, const QString& valueTitle, TToolTip toolTip,
                              const std::vector<TSideCurve>& side)
{
    ClearExtras();
    for (const TSideCurve& s : side) {
        QCPAxis* axisOf = s.Axis == saVolts ? voltAxis_ : degreeAxis_;
        QCPGraph* graph = addGraph(xAxis, axisOf);
        graph->setName(s.Name);
        graph->setPen(CosmeticPen(s.Color, 0));
        graph->setSelectable(QCP::stNone);
        graph->setData(keys, s.Values, true);
        sideCurves_.push_back(graph);
        axisOf->setVisible(true);
    }
    // Each side axis over the values of its curves.
    for (QCPAxis* axisOf : {voltAxis_, degreeAxis_}) {
        QVector<double> all;
        for (size_t i = 0; i < side.size(); ++i) {
            if ((side[i].Axis == saVolts) == (axisOf == voltAxis_))
                all += side[i].Values;
        }
        if (!all.isEmpty())
            axisOf->setRange(RangeOf(all));
    }
    SetData(keys, values, fullKeys, axis, valueTitle, std::move(toolTip), true, {});
    if (!side.empty()) {
        curve_->setName(valueTitle);
        curve_->addToLegend();
        for (QCPGraph* graph : sideCurves_)
            graph->addToLegend();
    }
    ShowLegend(!side.empty());
    replot(rpQueuedReplot);
}

void THistoryChart::ShowLegend(bool show)
{
    QCPLayoutGrid* layout = plotLayout();
    const bool shown = legendCell_ != nullptr;
    if (show == shown) {
        legend->setVisible(show);
        return;
    }
    if (show) {
        // A row above the plot; the legend takes the space it needs.
        layout->insertRow(0);
        layout->addElement(0, 0, legend);
        layout->setRowStretchFactor(0, 0.001);
        legend->setVisible(true);
        legendCell_ = legend;
    } else {
        layout->take(legend);
        layout->simplify();
        legend->setVisible(false);
        legendCell_ = nullptr;
    }
}

std::vector<std::pair<QString, QRect>> THistoryChart::BarLabelAreas() const
{
    std::vector<std::pair<QString, QRect>> areas;
    for (const QCPItemText* label : labels_) {
        const QPointF at = label->position->pixelPosition();
        const QFontMetrics metrics(label->font());
        const QRect text = metrics.boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignHCenter | Qt::AlignTop, label->text());
        const QMargins pad = label->padding();
        QRect area(0, 0, text.width() + pad.left() + pad.right(), text.height() + pad.top() + pad.bottom());
        area.moveTopLeft(QPoint(qRound(at.x() - area.width() / 2.0), qRound(at.y())));
        areas.emplace_back(label->text(), area);
    }
    return areas;
}

QStringList THistoryChart::BarLabels() const
{
    QStringList texts;
    for (const QCPItemText* label : labels_)
        texts << label->text();
    return texts;
}

void THistoryChart::FitLegend()
{
    // As many names a row as fit the width, so that none is cut.
    if (!legendCell_ || legend->itemCount() == 0)
        return;
    const int room = width() - legend->margins().left() - legend->margins().right() - 8;
    std::vector<int> widths;
    for (int i = 0; i < legend->itemCount(); ++i) {
        if (QCPAbstractLegendItem* item = legend->item(i)) // cells of a row may be empty
            widths.push_back(item->minimumOuterSizeHint().width());
    }
    if (widths.empty())
        return;
    int wrap = std::min<int>(kLegendMostColumns, static_cast<int>(widths.size()));
    for (; wrap > 1; --wrap) {
        std::vector<int> columns(static_cast<size_t>(wrap), 0);
        for (size_t i = 0; i < widths.size(); ++i)
            columns[i % static_cast<size_t>(wrap)] = std::max(columns[i % static_cast<size_t>(wrap)], widths[i]);
        int total = legend->columnSpacing() * (wrap - 1);
        for (const int w : columns)
            total += w;
        if (total <= room)
            break;
    }
    if (legend->wrap() != wrap) {
        legend->setWrap(wrap);
        legend->setFillOrder(QCPLayoutGrid::foColumnsFirst, true);
    }
}

QStringList THistoryChart::LegendNames() const
{
    QStringList names;
    if (!legend->visible())
        return names;
    for (int i = 0; i < legend->itemCount(); ++i) {
        if (auto* item = qobject_cast<QCPPlottableLegendItem*>(legend->item(i)))
            names << item->plottable()->name();
    }
    return names;
}

void THistoryChart::Widen(double value)
{
    if (std::isnan(value))
        return;
    if (!hasValues_) {
        minValue_ = maxValue_ = value;
        hasValues_ = true;
        return;
    }
    minValue_ = std::min(minValue_, value);
    maxValue_ = std::max(maxValue_, value);
}

void THistoryChart::SetData(const QVector<double>& keys, const QVector<double>& values, const QCPRange& fullKeys,
                            const TKeyAxis& axis, const QString& valueTitle, TToolTip toolTip, bool curve,
                            const QVector<double>& further)
{
    if (keepZoom_)
        SettleView(); // a zoom under way is kept where it goes
    const bool keep = keepZoom_ && !IsFullView();
    keepZoom_ = false;
    const QCPRange keptKeys = xAxis->range();
    const QCPRange keptValues = yAxis->range();

    keys_ = keys;
    values_ = values;
    fullKeys_ = fullKeys;
    toolTip_ = std::move(toolTip);
    keyTicker_->SetAxis(axis);
    yAxis->setLabel(valueTitle);

    hasValues_ = false;
    minValue_ = maxValue_ = 0;
    for (const double v : values)
        Widen(v);
    for (const double v : further)
        Widen(v);

    bars_->data()->clear();
    curve_->data()->clear();
    if (curve)
        curve_->setData(keys, values, true);
    else
        bars_->setData(keys, values, true);
    bars_->setVisible(!curve);
    curve_->setVisible(curve);
    if (keep)
        ResetViewTo(keptKeys, keptValues);
    else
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

QCPRange THistoryChart::FullValueRange(double plotHeight) const
{
    const double low = std::min(0.0, minValue_);
    double high = std::max(0.0, maxValue_);
    if (high - low <= 0)
        high = low + 1;
    const double span = high - low;
    const double lower = low < 0 ? low - kValuePad * span : low;
    double upper = high > 0 ? high + kValuePad * span : high;
    if (labelLines_ > 0 && plotHeight > 0) {
        // Room for the row of texts at the top: the highest value stays below it.
        QFont small = font();
        small.setPointSizeF(small.pointSizeF() * kLabelScale);
        const double strip = labelLines_ * QFontMetricsF(small).lineSpacing() + 2 * kLabelPadding + 4;
        const double share = std::min(0.6, strip / plotHeight + kValuePad);
        upper = std::max(upper, (high - share * lower) / (1 - share));
    }
    return QCPRange(lower, upper);
}

void THistoryChart::updateLayout()
{
    // No values: no numbers on the value axis (an axis of 0 to 1 in steps
    // of 0.1 would tell nothing).
    yAxis->setTickLabels(hasValues_);
    yAxis->grid()->setVisible(hasValues_);
    // The dashes across bars are as wide as the bars.
    const double perKey = std::fabs(xAxis->coordToPixel(1) - xAxis->coordToPixel(0));
    const double dash = std::clamp(perKey * kBarWidth, 4.0, 60.0);
    for (QCPGraph* marks : {expected_, zeros_}) {
        QCPScatterStyle style = marks->scatterStyle();
        if (style.size() != dash) {
            style.setSize(dash);
            marks->setScatterStyle(style);
        }
    }
    FitLegend();
    // How many ticks fit depends on the plot area, which the layout makes:
    // after a resize, lay out again with the ticks of the new size, so the
    // axes never lag one resize behind.
    UpdateTickDensity(keyTicker_->WidestLabel());
    const QSize before = axisRect()->rect().size();
    QCustomPlot::updateLayout();
    if (axisRect()->rect().size() != before) {
        UpdateTickDensity(keyTicker_->WidestLabel());
        QCustomPlot::updateLayout();
    }
}

double THistoryChart::KeyAt(const QPoint& pos) const
{
    if (ShowsCurve() || !axisRect()->rect().contains(pos))
        return std::numeric_limits<double>::quiet_NaN();
    const double key = xAxis->pixelToCoord(pos.x());
    const double half = kBarWidth / 2;
    for (const QVector<double>* keys : {&keys_, &extraKeys_}) {
        const auto it = std::lower_bound(keys->begin(), keys->end(), key - half);
        if (it != keys->end() && *it <= key + half)
            return *it;
    }
    return std::numeric_limits<double>::quiet_NaN();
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

QString THistoryChart::ToolTipAt(const QPoint& pos, QRect* area) const
{
    const QRect plot = axisRect()->rect();
    if (ShowsCurve()) {
        const int index = toolTip_ ? PointNear(pos) : -1;
        if (index < 0)
            return {};
        if (area) {
            const int x = qRound(xAxis->coordToPixel(keys_[index]));
            *area = QRect(x - kPointReach, plot.top(), 2 * kPointReach + 1, plot.height());
        }
        return toolTip_(index);
    }
    const double key = KeyAt(pos);
    if (std::isnan(key))
        return {};
    if (area) {
        const double left = xAxis->coordToPixel(key - kBarWidth / 2);
        const double right = xAxis->coordToPixel(key + kBarWidth / 2);
        *area = QRect(QPoint(qRound(left), plot.top()), QPoint(qRound(right), plot.bottom())) & plot;
    }
    if (keyToolTip_)
        return keyToolTip_(key);
    const int index = BarAt(pos);
    return index >= 0 && toolTip_ ? toolTip_(index) : QString();
}
