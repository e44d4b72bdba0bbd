#pragma once

#include "history/Regional.h"

#include <QObject>
#include <QString>

#include <qcustomplot.h>

#include <vector>

// The colour value that draws a point in its series' own colour.
inline constexpr quint32 clTeeColor = 0x80000000u;

class TChart;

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

private:
    friend class TChart;
    struct TPoint {
        double X;
        double Y;
        QString Label;
        quint32 Colour;
    };
    std::vector<TPoint> points_;
    TChart* chart_;
};

// The value of a bar's mark, with the format "#,##0.###": thousands grouped
// with the PC's separator, up to three decimals, none for whole numbers.
QString FormatMarkValue(double value, const TRegionalSettings& regional);

// The date axis label of a day number, "dd/mm" with the PC's date separator
// ("14.04"); empty below 0.
QString FormatAxisDate(double dayNumber, const TRegionalSettings& regional);

// The daily energy chart on QCustomPlot.
class TChart : public QCustomPlot {
    Q_OBJECT
public:
    explicit TChart(QWidget* parent = nullptr);

    TBarSeries* Series1() const { return series_; }

    // The regional settings used for marks and date labels.
    void SetRegional(const TRegionalSettings& regional);
    const TRegionalSettings& Regional() const { return regional_; }

    // Called by the series after its points changed.
    void PointsChanged();

private:
    TBarSeries* series_;
    TRegionalSettings regional_;
};
