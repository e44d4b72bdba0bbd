#pragma once

#include "history/Regional.h"
#include "widgets/ZoomPanPlot.h"

#include <QString>
#include <QVector>

#include <functional>

class TFunctionTicker;
class TValueTicker;

// The chart of the history window: bars at arbitrary keys (days, months or
// years) or a curve (a day's power), with the mouse gestures of
// TZoomPanPlot. The window gives the data, the keys of the full view, how
// the key axis is labelled and what each bar or point's tooltip says; the
// chart draws, scales and zooms. Days without a value simply have no bar,
// so they show as gaps. Values are labelled with the Wh format of the
// daily energy chart.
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
    };
    // The tooltip of a bar or a curve point, by its index.
    using TToolTip = std::function<QString(int index)>;

    explicit THistoryChart(QWidget* parent = nullptr);
    ~THistoryChart() override;

    void SetRegional(const TRegionalSettings& regional);

    // Shows bars at keys with values (keys ascending, one unit apart or
    // more), over the full view fullKeys.
    void ShowBars(const QVector<double>& keys, const QVector<double>& values, const QCPRange& fullKeys,
                  const TKeyAxis& axis, const QString& valueTitle, TToolTip toolTip);
    // Shows a curve through the points (keys ascending; a NaN value breaks
    // the line), over the full view fullKeys.
    void ShowCurve(const QVector<double>& keys, const QVector<double>& values, const QCPRange& fullKeys,
                   const TKeyAxis& axis, const QString& valueTitle, TToolTip toolTip);
    // A line of text in the middle of the plot area (no data, say); empty
    // for none.
    void SetMessage(const QString& text);
    QString Message() const;

    bool ShowsCurve() const { return curve_->visible(); }
    QCPBars* Bars() const { return bars_; }
    QCPGraph* Curve() const { return curve_; }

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
                 const TKeyAxis& axis, const QString& valueTitle, TToolTip toolTip, bool curve);

    QCPBars* bars_;
    QCPGraph* curve_;
    QCPItemText* message_;
    QSharedPointer<TFunctionTicker> keyTicker_;
    QSharedPointer<TValueTicker> valueTicker_;
    QVector<double> keys_;
    QVector<double> values_;
    QCPRange fullKeys_ = QCPRange(0, 1);
    double minValue_ = 0;
    double maxValue_ = 0;
    TToolTip toolTip_;
};
