#pragma once

#include "logfile/EnergyFormat.h"
#include "logfile/Regional.h"
#include "widgets/ZoomPanPlot.h"

#include <QLine>
#include <QObject>
#include <QRectF>
#include <QString>

#include <qcustomplot.h>

#include <vector>

// The colour value that draws a point in its series' own colour.
inline constexpr quint32 clTeeColor = 0x80000000u;

class TChart;
class TBarMarks;

// The bar series of the daily energy chart: points kept in ascending X,
// X a day number, drawn as red bars with a mark showing each value.
class TBarSeries : public QObject {
    Q_OBJECT
public:
    explicit TBarSeries(TChart* chart);

    // Removes all points; the chart redraws without bars.
    void ClearPoints();

    // Inserts a point after the last point whose X is not greater, so equal
    // X keep the order in which they were added, and redraws. Returns the
    // index of the new point.
    int AddPoint(double x, double y, const QString& label, quint32 colour);

    int Count() const;
    double XValue(int index) const;
    double YValue(int index) const;
    QString Label(int index) const;
    quint32 Colour(int index) const;

    // Smallest and largest Y of all points; meaningful only when Count() > 0.
    double MinY() const { return minY_; }
    double MaxY() const { return maxY_; }

private:
    friend class TChart;
    struct TPoint {
        double X;
        double Y;
        QString Label;
        quint32 Colour;
    };
    std::vector<TPoint> points_;
    double minY_ = 0.0;
    double maxY_ = 0.0;
    TChart* chart_;
};

// Ticks of the date axis: whole days only, labelled with FormatAxisDate.
class TDayTicker : public QCPAxisTicker {
public:
    TDayTicker();
    void SetRegional(const TRegionalSettings& regional) { regional_ = regional; }

protected:
    double getTickStep(const QCPRange& range) override;
    int getSubTickCount(double tickStep) override;
    QString getTickLabel(double tick, const QLocale& locale, QChar formatChar, int precision) override;

private:
    TRegionalSettings regional_;
};

// Ticks of the value axis, labelled like the marks.
class TValueTicker : public QCPAxisTicker {
public:
    void SetRegional(const TRegionalSettings& regional) { regional_ = regional; }

protected:
    QString getTickLabel(double tick, const QLocale& locale, QChar formatChar, int precision) override;

private:
    TRegionalSettings regional_;
};

// The daily energy chart on QCustomPlot, with the mouse gestures of
// TZoomPanPlot: dragging a rectangle down and to the right with the left
// button zooms into it, dragging the other way returns to the full view
// (all points); dragging with the right button pans. Zooming moves to the
// new view in eight steps. Resting the mouse on a bar shows its date and
// value.
class TChart : public TZoomPanPlot {
    Q_OBJECT
public:
    explicit TChart(QWidget* parent = nullptr);
    ~TChart() override;

    TBarSeries* Series1() const { return series_; }

    // The regional settings used for marks and date labels.
    void SetRegional(const TRegionalSettings& regional);
    const TRegionalSettings& Regional() const { return regional_; }

    QCPBars* Bars() const { return bars_; }

    // The date and value of the bars under a place ("14.04.2026: 12.345 Wh",
    // one line each where bars share a day), and the rectangle they cover.
    QString ToolTipAt(const QPoint& pos, QRect* area = nullptr) const override;

    // A mark as drawn by the last replot or export: the point's index, the
    // mark's box and the line from the bar's end to the box, in widget pixels.
    struct TDrawnMark {
        int Index;
        QRectF Rect;
        QString Text;
        QLine Line;
    };
    // The marks of the last replot or export, in ascending index.
    const std::vector<TDrawnMark>& DrawnMarks() const;

    // Pixels between a bar's end and its mark.
    static constexpr int kMarkArrowLength = 20;

protected:
    QCPRange FullKeyRange() const override;
    QCPRange FullValueRange(double plotHeight) const override;
    void ApplyFullView() override;
    void updateLayout() override;

private:
    friend class TBarSeries;

    void PointAdded(double x, double y);
    void PointsCleared();
    void ShowEmptyAxes(bool empty);

    TBarSeries* series_;
    QCPBars* bars_;
    TBarMarks* marks_;
    QSharedPointer<TDayTicker> dayTicker_;
    QSharedPointer<TValueTicker> valueTicker_;
    TRegionalSettings regional_;

    bool emptyAxes_ = false;
};
