#pragma once

#include "logfile/Regional.h"
#include "widgets/ZoomPanPlot.h"

#include <QString>
#include <QVector>

#include <functional>
#include <vector>

class TFunctionTicker;
class TValueTicker;

// The chart of the history window: bars at arbitrary keys (days, months or
// years) or a curve (a day's power), with the mouse gestures of
// TZoomPanPlot. The window gives the data, the keys of the full view, how
// the key axis is labelled and what each bar or point's tooltip says; the
// chart draws, scales and zooms. Days without a value simply have no bar,
// so they show as gaps; where the window names them, they get a grey cross
// on the base line, and a value of 0 a dark dash, so the two are told
// apart at a glance. Values are in the unit the window chose (the value
// axis' title says which).
//
// Beside the shown period's own bars: bars of partial periods hatched
// lighter, earlier years as lines with points, bars split into stacked
// parts (a year's months), a marker of the expected value on bars, and a
// legend above the plot naming what is drawn. Beside a day's power: further
// curves on axes of their own at the right (volts, degrees).
class THistoryChart : public TZoomPanPlot {
    Q_OBJECT
public:
    // How the key axis is labelled: the step between two labels for a range
    // and the most labels that fit, the key a step starts from, and the text
    // of a label.
    struct TKeyAxis {
        std::function<double(double range, int maxTicks)> Step;
        std::function<QString(double key)> Label;
        double Origin = 0;
        QString WidestLabel = QStringLiteral("00.00"); // for how many labels fit
        // Where set, the ticks themselves with their labels, for the range
        // shown and the most labels that fit (calendar dates: the first days
        // of months or years); Step and Label are then not used.
        std::function<std::vector<std::pair<double, QString>>(double lower, double upper, int maxTicks)> Ticks;
    };
    // The tooltip of a bar or a curve point, by its index.
    using TToolTip = std::function<QString(int index)>;
    // The tooltip of a place on the key axis that has a bar or a point of an
    // earlier year, by its key.
    using TKeyToolTip = std::function<QString(double key)>;

    // Lines through points of other periods (earlier years), at the keys
    // of the shown period; NaN breaks a line.
    struct TLine {
        QString Name;
        QVector<double> Keys;
        QVector<double> Values;
        QColor Color;
        double Width = 1;
    };
    // A band from low to high values at keys (the range of further earlier
    // years) with a dashed line through their mean, drawn under the lines;
    // NaN breaks it.
    struct TBand {
        QString Name;
        QString MeanName;
        QVector<double> Keys;
        QVector<double> Low;
        QVector<double> High;
        QVector<double> Mean;
        QColor Color;
    };
    // Parts of bars stacked on each other from the base (a year's months),
    // at the keys of the bars; each part in the legend with its name.
    struct TStackPart {
        QString Name;
        QVector<double> Keys;
        QVector<double> Values;
        QColor Color;
    };
    // What the bars view shows beyond the shown period's bars.
    struct TBarExtras {
        QString BarsName;                 // the legend's name of the bars
        QVector<double> PartialKeys;      // bars of partial periods: hatched
        std::vector<TLine> Lines;         // earlier years
        std::vector<TBand> Bands;         // the range of further earlier years
        std::vector<TStackPart> Stack;    // parts of the bars; the bars then are outlines
        QVector<double> ExpectedKeys;     // a marker across the bar at the expected value
        QVector<double> ExpectedValues;
        QVector<double> ZeroKeys;         // values of 0
        QVector<double> MissingKeys;      // periods without a value
        QVector<double> LabelKeys;        // a short text over a bar ("96 %", "16/30 d"), in a row at the
                                          // top of the plot, clear of bars and lines
        QStringList LabelTexts;
        TKeyToolTip KeyToolTip;           // tooltips by key (also where only lines are)
    };
    // A further curve of the day view, on an axis of its own.
    enum TSideAxis { saVolts, saDegrees };
    struct TSideCurve {
        QString Name;
        QVector<double> Values; // at the keys of the main curve
        QColor Color;
        TSideAxis Axis = saVolts;
    };

    explicit THistoryChart(QWidget* parent = nullptr);
    ~THistoryChart() override;

    void SetRegional(const TRegionalSettings& regional);

    // Shows bars at keys with values (keys ascending, one unit apart or
    // more), over the full view fullKeys.
    void ShowBars(const QVector<double>& keys, const QVector<double>& values, const QCPRange& fullKeys,
                  const TKeyAxis& axis, const QString& valueTitle, TToolTip toolTip,
                  const TBarExtras& extras = TBarExtras());
    // Shows a curve through the points (keys ascending; a NaN value breaks
    // the line), over the full view fullKeys; side curves share its keys.
    void ShowCurve(const QVector<double>& keys, const QVector<double>& values, const QCPRange& fullKeys,
                   const TKeyAxis& axis, const QString& valueTitle, TToolTip toolTip,
                   const std::vector<TSideCurve>& side = {});
    // Keeps the view's ranges (a zoom) through the next ShowBars or
    // ShowCurve, when it is not the full view.
    void KeepZoomOnce() { keepZoom_ = true; }
    // A line of text in the middle of the plot area (no data, say); empty
    // for none.
    void SetMessage(const QString& text);
    QString Message() const;

    bool ShowsCurve() const { return curve_->visible(); }
    QCPBars* Bars() const { return bars_; }
    QCPGraph* Curve() const { return curve_; }
    // What else is drawn, for tests and pictures.
    const std::vector<QCPGraph*>& Lines() const { return lines_; }
    // The bands: each its upper edge, whose fill reaches down to its lower
    // one, and its mean.
    const std::vector<QCPGraph*>& Bands() const { return bands_; }
    const std::vector<QCPGraph*>& BandMeans() const { return bandMeans_; }
    // The texts over bars, with the area each takes in widget pixels.
    std::vector<std::pair<QString, QRect>> BarLabelAreas() const;
    const std::vector<QCPBars*>& StackParts() const { return stack_; }
    QCPBars* PartialBars() const { return partial_; }
    QCPGraph* ExpectedMarks() const { return expected_; }
    QCPGraph* ZeroMarks() const { return zeros_; }
    QCPGraph* MissingMarks() const { return missing_; }
    const std::vector<QCPGraph*>& SideCurves() const { return sideCurves_; }
    // The texts above bars, in the order of their keys.
    QStringList BarLabels() const;
    QStringList LegendNames() const;

    // The bar under a place in widget pixels (a bar too low to point at is
    // taken as a few pixels high), or -1.
    int BarAt(const QPoint& pos) const;
    // The curve point nearest to a place, within a few pixels of its time,
    // or -1. Points of a gap (NaN) are never found.
    int PointNear(const QPoint& pos) const;
    // The pixel at which a bar stands: the middle of its top (its end).
    QPoint BarPixel(int index) const;

    QString ToolTipAt(const QPoint& pos, QRect* area = nullptr) const override;

protected:
    QCPRange FullKeyRange() const override;
    QCPRange FullValueRange(double plotHeight) const override;
    void updateLayout() override;

private:
    void SetData(const QVector<double>& keys, const QVector<double>& values, const QCPRange& fullKeys,
                 const TKeyAxis& axis, const QString& valueTitle, TToolTip toolTip, bool curve,
                 const QVector<double>& further);
    void ClearExtras();
    void ShowLegend(bool show);
    void FitLegend();
    QCPGraph* AddMarks(const QCPScatterStyle& style);
    void Widen(double value);
    // The key of a place where something of the bars view is, or NaN.
    double KeyAt(const QPoint& pos) const;

    QCPBars* bars_;
    QCPBars* partial_;
    QCPGraph* curve_;
    QCPGraph* expected_;
    QCPGraph* zeros_;
    QCPGraph* missing_;
    std::vector<QCPBars*> stack_;
    std::vector<QCPGraph*> lines_;
    std::vector<QCPGraph*> bands_;      // the upper edges; the lower ones in bandEdges_
    std::vector<QCPGraph*> bandEdges_;
    std::vector<QCPGraph*> bandMeans_;
    std::vector<QCPGraph*> sideCurves_;
    std::vector<QCPItemText*> labels_;
    QCPAxis* voltAxis_;
    QCPAxis* degreeAxis_;
    QCPItemText* message_;
    QCPLayoutElement* legendCell_ = nullptr;
    QSharedPointer<TFunctionTicker> keyTicker_;
    QSharedPointer<TValueTicker> valueTicker_;
    QVector<double> keys_;
    QVector<double> values_;
    QVector<double> extraKeys_; // keys of lines, for tooltips
    QCPRange fullKeys_ = QCPRange(0, 1);
    double minValue_ = 0;
    double maxValue_ = 0;
    int labelLines_ = 0; // lines of the texts over bars, for the room they need at the top
    bool hasValues_ = false;
    bool keepZoom_ = false;
    TToolTip toolTip_;
    TKeyToolTip keyToolTip_;
};
