// The daily energy chart: point order, mark and date texts, axis scaling,
// which marks are drawn when bars crowd (largest values first, no mark over
// another mark or another bar), views of any width, and the mouse zoom and pan.

#include "widgets/Chart.h"
#include "base/DateTime.h"
#include "testing/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QHelpEvent>
#include <QImage>
#include <QSignalSpy>
#include <QToolTip>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

TRegionalSettings Regional(const QString& thousands, const QString& decimal, const QString& date = QStringLiteral("."))
{
    TRegionalSettings r;
    r.ThousandSeparator = thousands;
    r.DecimalSeparator = decimal;
    r.DateSeparator = date;
    return r;
}

// 1 March 2002 and the energy of its days: a season of mostly five-digit
// values, so the marks of neighbouring bars cannot all fit at full view, with
// 0 and 65535 among them.
const double kStart = 37316;
double DayValue(int i)
{
    if (i == 3)
        return 0;
    if (i == 12)
        return 65535;
    return std::round(12000 + 20000 * std::sin(i * 3.14159 / 126) + (i * 7919) % 11000);
}

// A chart as the main window shows it: 649 x 281, shown offscreen.
std::unique_ptr<TChart> MakeChart(int days)
{
    auto chart = std::make_unique<TChart>();
    chart->SetRegional(Regional(QStringLiteral("."), QStringLiteral(",")));
    chart->resize(649, 281);
    chart->show();
    chart->Series1()->ClearPoints();
    for (int i = 0; i < days; ++i)
        chart->Series1()->AddPoint(kStart + i, DayValue(i), QString(), clTeeColor);
    chart->replot(QCustomPlot::rpImmediateRefresh);
    return chart;
}

// The bar of a point in widget pixels, as QCPBars draws it.
QRectF BarRect(const TChart& chart, int index)
{
    const double x = chart.Series1()->XValue(index);
    const double y = chart.Series1()->YValue(index);
    const double half = chart.Bars()->width() / 2;
    return QRectF(QPointF(chart.xAxis->coordToPixel(x - half), chart.yAxis->coordToPixel(y)),
                  QPointF(chart.xAxis->coordToPixel(x + half), chart.yAxis->coordToPixel(0)))
        .normalized();
}

// What every set of drawn marks must satisfy: each box lies in the plot area,
// shows its bar's value and stands 20 pixels beyond its bar's end, over it;
// no two boxes meet; no box covers another bar; marks come in X order.
void CheckMarkLayout(const TChart& chart)
{
    const auto& marks = chart.DrawnMarks();
    const QRectF area(chart.axisRect()->rect());
    const TBarSeries* series = chart.Series1();
    for (size_t i = 0; i < marks.size(); ++i) {
        const auto& mark = marks[i];
        const QString name = QStringLiteral("mark of bar %1").arg(mark.Index);
        QVERIFY2(area.contains(mark.Rect), qPrintable(name + QStringLiteral(" outside the plot area")));
        QCOMPARE(mark.Text, FormatMarkValue(series->YValue(mark.Index), chart.Regional()));
        if (i > 0)
            QVERIFY(marks[i - 1].Index < mark.Index);

        const double y = series->YValue(mark.Index);
        const double barEnd = chart.yAxis->coordToPixel(y);
        const double boxEdge = y >= 0 ? mark.Rect.bottom() : mark.Rect.top();
        const double reach = y >= 0 ? barEnd - boxEdge : boxEdge - barEnd;
        QVERIFY2(std::fabs(reach - TChart::kMarkArrowLength) <= 1,
                 qPrintable(name + QStringLiteral(" stands %1 px from its bar").arg(reach)));
        const double centre = chart.xAxis->coordToPixel(series->XValue(mark.Index));
        QVERIFY2(mark.Rect.left() <= centre && centre <= mark.Rect.right(),
                 qPrintable(name + QStringLiteral(" is not over its bar")));
        QCOMPARE(mark.Line.x1(), mark.Line.x2());
        QVERIFY(std::fabs(mark.Line.x1() - centre) <= 1);

        for (size_t j = i + 1; j < marks.size(); ++j)
            QVERIFY2(!mark.Rect.intersects(marks[j].Rect),
                     qPrintable(QStringLiteral("marks %1 and %2 overlap").arg(mark.Index).arg(marks[j].Index)));
        for (int b = 0; b < series->Count(); ++b) {
            if (b != mark.Index)
                QVERIFY2(!mark.Rect.intersects(BarRect(chart, b) & area),
                         qPrintable(name + QStringLiteral(" covers bar %1").arg(b)));
        }
    }
}

// Moves the chart to the given view, as a zoom with the mouse does, and
// redraws it.
void ShowView(TChart& chart, const QCPRange& keys, const QCPRange& values)
{
    chart.ZoomTo(keys, values);
    QTRY_VERIFY(!chart.IsAnimating());
    QVERIFY(!chart.IsFullView());
    chart.replot(QCustomPlot::rpImmediateRefresh);
}

bool IsMarked(const TChart& chart, int index)
{
    const auto& marks = chart.DrawnMarks();
    return std::any_of(marks.begin(), marks.end(), [index](const TChart::TDrawnMark& m) { return m.Index == index; });
}

bool Contains(const QCPRange& outer, double lower, double upper)
{
    return outer.lower <= lower && outer.upper >= upper;
}

void CompareRange(const QCPRange& actual, const QCPRange& expected)
{
    const double tolerance = 1e-9 * std::max(1.0, expected.size());
    QVERIFY2(std::fabs(actual.lower - expected.lower) < tolerance && std::fabs(actual.upper - expected.upper) < tolerance,
             qPrintable(QStringLiteral("got [%1, %2], expected [%3, %4]")
                            .arg(actual.lower, 0, 'g', 12).arg(actual.upper, 0, 'g', 12)
                            .arg(expected.lower, 0, 'g', 12).arg(expected.upper, 0, 'g', 12)));
}

} // namespace

class TestChart : public QObject {
    Q_OBJECT
private slots:
    void addPointOrder_data();
    void addPointOrder();
    void equalXBothStay();
    void clearPoints();
    void formatMarkValue_data();
    void formatMarkValue();
    void formatAxisDate_data();
    void formatAxisDate();
    void dateTicksAreWholeDays_data();
    void dateTicksAreWholeDays();
    void axesCoverAllBarsWithOneRedraw();
    void negativeBarsAndMarksFit();
    void marksAtFullView_data();
    void marksAtFullView();
    void marksAtDifferentHeights_data();
    void marksAtDifferentHeights();
    void marksAllDrawnWhenZoomedIn();
    void viewsOfAnyWidth_data();
    void viewsOfAnyWidth();
    void zoomRectangleDownRight();
    void dragUpLeftRestoresFullView();
    void rightDragPans();
    void rightClickKeepsFullView();
    void renderPng();
    void barToolTips();
};

void TestChart::addPointOrder_data()
{
    // X values added one after the other; Y is the order of adding, so the
    // final Y sequence shows where each point went.
    QTest::addColumn<QList<double>>("xs");
    QTest::addColumn<QList<int>>("indices");
    QTest::addColumn<QList<double>>("finalYs");

    QTest::newRow("ascending") << QList<double>{1, 2, 3} << QList<int>{0, 1, 2} << QList<double>{0, 1, 2};
    QTest::newRow("descending") << QList<double>{3, 2, 1} << QList<int>{0, 0, 0} << QList<double>{2, 1, 0};
    QTest::newRow("into the middle") << QList<double>{1, 3, 2} << QList<int>{0, 1, 1} << QList<double>{0, 2, 1};
    QTest::newRow("equal X after its twin") << QList<double>{1, 3, 2, 2} << QList<int>{0, 1, 1, 2}
                                            << QList<double>{0, 2, 3, 1};
    QTest::newRow("equal X before a greater") << QList<double>{5, 5, 4, 5} << QList<int>{0, 1, 0, 3}
                                              << QList<double>{2, 0, 1, 3};
    QTest::newRow("time of day") << QList<double>{37257.5, 37257, 37257.75} << QList<int>{0, 0, 2}
                                 << QList<double>{1, 0, 2};
    QTest::newRow("year end") << QList<double>{37620, 37621, 37622, 37623, 37624} << QList<int>{0, 1, 2, 3, 4}
                              << QList<double>{0, 1, 2, 3, 4};
}

void TestChart::addPointOrder()
{
    QFETCH(QList<double>, xs);
    QFETCH(QList<int>, indices);
    QFETCH(QList<double>, finalYs);

    TChart chart;
    TBarSeries* series = chart.Series1();
    for (int i = 0; i < xs.size(); ++i)
        QCOMPARE(series->AddPoint(xs[i], i, QString(), clTeeColor), indices[i]);

    QCOMPARE(series->Count(), xs.size());
    QList<double> ys;
    for (int i = 0; i < series->Count(); ++i) {
        ys << series->YValue(i);
        if (i > 0)
            QVERIFY(series->XValue(i - 1) <= series->XValue(i));
    }
    QCOMPARE(ys, finalYs);
    QCOMPARE(chart.Bars()->dataCount(), xs.size());
}

void TestChart::equalXBothStay()
{
    // Label and colour are kept with their point even though the tool always
    // passes the empty label and the series colour.
    TChart chart;
    TBarSeries* series = chart.Series1();
    series->AddPoint(37316, 100, QString(), clTeeColor);
    series->AddPoint(37316, 200, QStringLiteral("b"), 0x000000FFu);
    QCOMPARE(series->Count(), 2);
    QCOMPARE(series->YValue(0), 100.0);
    QCOMPARE(series->YValue(1), 200.0);
    QCOMPARE(series->Label(0), QString());
    QCOMPARE(series->Colour(0), clTeeColor);
    QCOMPARE(series->Label(1), QStringLiteral("b"));
    QCOMPARE(series->Colour(1), 0x000000FFu);
    QCOMPARE(chart.Bars()->dataCount(), 2);
}

void TestChart::clearPoints()
{
    auto chart = MakeChart(0);
    TBarSeries* series = chart->Series1();
    series->ClearPoints();
    QCOMPARE(series->Count(), 0);
    chart->replot(QCustomPlot::rpImmediateRefresh);
    QVERIFY(chart->DrawnMarks().empty());

    series->AddPoint(37316, 5, QString(), clTeeColor);
    chart->xAxis->setRange(0, 10); // something other than the full view
    series->ClearPoints();
    series->ClearPoints();
    chart->replot(QCustomPlot::rpImmediateRefresh);
    QCOMPARE(series->Count(), 0);
    QCOMPARE(chart->Bars()->dataCount(), 0);
    QVERIFY(chart->DrawnMarks().empty());
    QVERIFY(chart->IsFullView());
    // A new point after clearing starts a fresh scale.
    QCOMPARE(series->AddPoint(40000, 7, QString(), clTeeColor), 0);
    QVERIFY(Contains(chart->xAxis->range(), 40000 - 0.35, 40000 + 0.35));
    QVERIFY(chart->xAxis->range().size() < 2);
}

void TestChart::formatMarkValue_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("comma");  // thousands ",", decimals "."
    QTest::addColumn<QString>("point");  // thousands ".", decimals ","

    QTest::newRow("0") << 0.0 << "0" << "0";
    QTest::newRow("999") << 999.0 << "999" << "999";
    QTest::newRow("1000") << 1000.0 << "1,000" << "1.000";
    QTest::newRow("65535") << 65535.0 << "65,535" << "65.535";
    QTest::newRow("70000") << 70000.0 << "70,000" << "70.000";
    QTest::newRow("-5") << -5.0 << "-5" << "-5";
    QTest::newRow("-1234") << -1234.0 << "-1,234" << "-1.234";
    QTest::newRow("1234567") << 1234567.0 << "1,234,567" << "1.234.567";
    QTest::newRow("-2147483648") << -2147483648.0 << "-2,147,483,648" << "-2.147.483.648";
    QTest::newRow("1234.5") << 1234.5 << "1,234.5" << "1.234,5";
    QTest::newRow("0.1234") << 0.1234 << "0.123" << "0,123";
    QTest::newRow("0.0006 rounds up") << 0.0006 << "0.001" << "0,001";
    QTest::newRow("999.9996 carries") << 999.9996 << "1,000" << "1.000";
    QTest::newRow("-0.0001 shows no sign") << -0.0001 << "0" << "0";
}

void TestChart::formatMarkValue()
{
    QFETCH(double, value);
    QFETCH(QString, comma);
    QFETCH(QString, point);
    QCOMPARE(FormatMarkValue(value, Regional(QStringLiteral(","), QStringLiteral("."))), comma);
    QCOMPARE(FormatMarkValue(value, Regional(QStringLiteral("."), QStringLiteral(","))), point);
}

void TestChart::formatAxisDate_data()
{
    QTest::addColumn<double>("day");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("expected");

    const double april14 = DateTimeFromQDate(QDate(2002, 4, 14));
    QTest::newRow("14 April, dot") << april14 << "." << "14.04";
    QTest::newRow("14 April, slash") << april14 << "/" << "14/04";
    QTest::newRow("14 April, evening") << april14 + 0.9 << "." << "14.04";
    QTest::newRow("30 Dec") << DateTimeFromQDate(QDate(2002, 12, 30)) << "." << "30.12";
    QTest::newRow("31 Dec") << DateTimeFromQDate(QDate(2002, 12, 31)) << "." << "31.12";
    QTest::newRow("1 Jan") << DateTimeFromQDate(QDate(2003, 1, 1)) << "." << "01.01";
    QTest::newRow("2 Jan, dash") << DateTimeFromQDate(QDate(2003, 1, 2)) << "-" << "02-01";
    QTest::newRow("day 0") << 0.0 << "." << "30.12";
    QTest::newRow("below 0") << -1.0 << "." << "";
    QTest::newRow("just below 0") << -0.5 << "." << "";
}

void TestChart::formatAxisDate()
{
    QFETCH(double, day);
    QFETCH(QString, separator);
    QFETCH(QString, expected);
    QCOMPARE(FormatAxisDate(day, Regional(QStringLiteral("."), QStringLiteral(","), separator)), expected);
}

void TestChart::dateTicksAreWholeDays_data()
{
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::addColumn<int>("tickCount");
    QTest::addColumn<double>("expectedStep");

    QTest::newRow("126 days, 9 labels") << kStart - 0.5 << kStart + 125.5 << 9 << 14.0;
    QTest::newRow("126 days, 20 labels") << kStart - 0.5 << kStart + 125.5 << 20 << 7.0;
    QTest::newRow("5 days") << kStart + 9.5 << kStart + 14.5 << 9 << 1.0;
    QTest::newRow("under a day") << kStart + 0.2 << kStart + 0.9 << 9 << 1.0;
    QTest::newRow("14 days") << kStart << kStart + 14 << 9 << 2.0;
    QTest::newRow("three years") << kStart << kStart + 1100 << 9 << 182.0;
}

void TestChart::dateTicksAreWholeDays()
{
    QFETCH(double, lower);
    QFETCH(double, upper);
    QFETCH(int, tickCount);
    QFETCH(double, expectedStep);

    TDayTicker ticker;
    ticker.setTickCount(tickCount);
    QVector<double> ticks, subTicks;
    QVector<QString> labels;
    ticker.generate(QCPRange(lower, upper), QLocale::c(), QLatin1Char('g'), 6, ticks, &subTicks, &labels);
    QCOMPARE(ticks.size(), labels.size());
    for (double t : ticks)
        QCOMPARE(t, std::floor(t));
    for (double t : subTicks)
        QCOMPARE(t, std::floor(t));
    for (int i = 1; i < ticks.size(); ++i)
        QCOMPARE(ticks[i] - ticks[i - 1], expectedStep);
    for (int i = 0; i < ticks.size(); ++i)
        QCOMPARE(labels[i], FormatAxisDate(ticks[i], TRegionalSettings()));
}

void TestChart::axesCoverAllBarsWithOneRedraw()
{
    auto chart = MakeChart(0);
    QCoreApplication::processEvents();
    QSignalSpy replots(chart.get(), &QCustomPlot::afterReplot);
    for (int i = 0; i < 126; ++i)
        chart->Series1()->AddPoint(kStart + i, DayValue(i), QString(), clTeeColor);
    QCOMPARE(replots.size(), 0);
    QTRY_COMPARE(replots.size(), 1);
    QTest::qWait(50);
    QCOMPARE(replots.size(), 1);

    QVERIFY(Contains(chart->xAxis->range(), kStart - 0.35, kStart + 125.35));
    QVERIFY(chart->xAxis->range().size() < 128);
    QVERIFY(Contains(chart->yAxis->range(), 0, 65535));
    QVERIFY(chart->yAxis->range().lower == 0);
    // Every drawn mark lies inside the plot area, and above the highest bar
    // there is room for its line and its mark.
    const QRect area = chart->axisRect()->rect();
    QVERIFY(!chart->DrawnMarks().empty());
    for (const auto& mark : chart->DrawnMarks())
        QVERIFY(QRectF(area).contains(mark.Rect));
    const double markHeight = chart->DrawnMarks().front().Rect.height();
    QVERIFY(chart->yAxis->coordToPixel(65535) - area.top() >= TChart::kMarkArrowLength + markHeight);
}

void TestChart::negativeBarsAndMarksFit()
{
    auto chart = MakeChart(0);
    chart->Series1()->AddPoint(kStart, -2000, QString(), clTeeColor);
    chart->Series1()->AddPoint(kStart + 30, 3000, QString(), clTeeColor);
    chart->replot(QCustomPlot::rpImmediateRefresh);
    QVERIFY(Contains(chart->yAxis->range(), -2000, 3000));
    const auto& marks = chart->DrawnMarks();
    QCOMPARE(marks.size(), size_t(2));
    const QRectF area(chart->axisRect()->rect());
    const double zeroY = chart->yAxis->coordToPixel(0);
    // The mark of the negative bar hangs below it, the other stands above.
    QCOMPARE(marks[0].Text, QStringLiteral("-2.000"));
    QVERIFY(marks[0].Rect.top() > chart->yAxis->coordToPixel(-2000));
    QVERIFY(marks[1].Rect.bottom() < chart->yAxis->coordToPixel(3000));
    QVERIFY(marks[1].Rect.bottom() < zeroY);
    for (const auto& mark : marks)
        QVERIFY(area.contains(mark.Rect));
}

void TestChart::marksAtFullView_data()
{
    // Values of the bars (one a day from kStart), bars that must carry a mark,
    // bars that must not, and how many marks at least.
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QList<int>>("marked");
    QTest::addColumn<QList<int>>("unmarked");
    QTest::addColumn<int>("atLeast");

    // How many marks fit depends on the font engine's text widths by a mark
    // or two (Linux' fontconfig hints slightly, Qt's FreeType on Windows
    // fully): the counts below hold for both.
    //
    // A season with little change from day to day: the marks stand in a
    // staircase along the slopes. Thinning from left to right by sideways
    // overlap alone kept 10 of them.
    QList<double> smooth;
    for (int i = 0; i < 126; ++i)
        smooth << std::round(2000 + 40000 * std::sin((i + 0.5) * 3.14159 / 126) + (i * 7919) % 500);
    QTest::newRow("smooth season, 126 days") << smooth << QList<int>{62} << QList<int>{} << 15;

    // Days that differ a lot: a mark fits only over a bar that stands out
    // from its neighbours.
    QList<double> season;
    for (int i = 0; i < 126; ++i)
        season << DayValue(i);
    QTest::newRow("season, 126 days") << season << QList<int>{12} << QList<int>{} << 10;

    QList<double> lastHighest = season;
    lastHighest[125] = 70000;
    QTest::newRow("highest bar last") << lastHighest << QList<int>{125, 12} << QList<int>{} << 10;

    QList<double> deepest = season;
    deepest[60] = -70000;
    QTest::newRow("deepest bar below the axis") << deepest << QList<int>{60, 12} << QList<int>{} << 9;

    // Equal values: the left one wins.
    QList<double> twins(126, 1000.0);
    twins[40] = twins[41] = 60000;
    QTest::newRow("two equal highest side by side") << twins << QList<int>{40} << QList<int>{41} << 2;

    // Bars all alike: their marks stand in one row, as many as fit side by side.
    QTest::newRow("all alike") << QList<double>(126, 30000.0) << QList<int>{0} << QList<int>{1} << 8;
}

void TestChart::marksAtFullView()
{
    QFETCH(QList<double>, values);
    QFETCH(QList<int>, marked);
    QFETCH(QList<int>, unmarked);
    QFETCH(int, atLeast);

    auto chart = MakeChart(0);
    for (int i = 0; i < values.size(); ++i)
        chart->Series1()->AddPoint(kStart + i, values[i], QString(), clTeeColor);
    chart->replot(QCustomPlot::rpImmediateRefresh);

    const auto& marks = chart->DrawnMarks();
    QVERIFY(!marks.empty());
    QVERIFY2(marks.size() < size_t(values.size()), "every mark drawn although the bars are only a few pixels apart");
    QVERIFY2(marks.size() >= size_t(atLeast), qPrintable(QStringLiteral("only %1 marks").arg(marks.size())));
    for (int index : marked)
        QVERIFY2(IsMarked(*chart, index), qPrintable(QStringLiteral("bar %1 has no mark").arg(index)));
    for (int index : unmarked)
        QVERIFY2(!IsMarked(*chart, index), qPrintable(QStringLiteral("bar %1 has a mark").arg(index)));
    CheckMarkLayout(*chart);
}

void TestChart::marksAtDifferentHeights_data()
{
    // Two bars on neighbouring days in a view of the given days: their boxes
    // overlap sideways but stand at different heights.
    QTest::addColumn<double>("first");
    QTest::addColumn<double>("second");
    QTest::addColumn<double>("viewDays");

    QTest::newRow("low, then high") << 1000.0 << 60000.0 << 18.0;
    QTest::newRow("high, then low") << 60000.0 << 1000.0 << 18.0;
    QTest::newRow("above and below the axis, 126 days") << 30000.0 << -30000.0 << 126.0;
    QTest::newRow("below and above the axis, 126 days") << -30000.0 << 30000.0 << 126.0;
}

void TestChart::marksAtDifferentHeights()
{
    QFETCH(double, first);
    QFETCH(double, second);
    QFETCH(double, viewDays);

    auto chart = MakeChart(0);
    chart->Series1()->AddPoint(kStart, first, QString(), clTeeColor);
    chart->Series1()->AddPoint(kStart + 1, second, QString(), clTeeColor);
    const double lower = kStart + 0.5 - viewDays / 2;
    ShowView(*chart, QCPRange(lower, lower + viewDays), chart->yAxis->range());

    const auto& marks = chart->DrawnMarks();
    QCOMPARE(marks.size(), size_t(2));
    // The case is one where a sideways test alone drops a mark: centred over
    // their bars, the two boxes would overlap sideways.
    const double apart = chart->xAxis->coordToPixel(kStart + 1) - chart->xAxis->coordToPixel(kStart);
    QVERIFY2(apart < (marks[0].Rect.width() + marks[1].Rect.width()) / 2, "the boxes are far apart");
    CheckMarkLayout(*chart);
}

void TestChart::marksAllDrawnWhenZoomedIn()
{
    auto chart = MakeChart(126);
    chart->ZoomTo(QCPRange(kStart + 9.5, kStart + 14.5), chart->yAxis->range());
    QVERIFY(chart->IsAnimating());
    QTRY_VERIFY(!chart->IsAnimating());
    chart->replot(QCustomPlot::rpImmediateRefresh);
    const auto& marks = chart->DrawnMarks();
    QCOMPARE(marks.size(), size_t(5));
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(marks[size_t(i)].Index, 10 + i);
        QVERIFY(QRectF(chart->axisRect()->rect()).contains(marks[size_t(i)].Rect));
    }
    QCOMPARE(marks[2].Text, QStringLiteral("65.535"));
    CheckMarkLayout(*chart);
}

void TestChart::viewsOfAnyWidth_data()
{
    // Points, the view, and how many marks it shows. A view a billionth of a
    // day wide puts the bars beside it billions of pixels away.
    QTest::addColumn<QList<QPointF>>("points");
    QTest::addColumn<double>("keyLower");
    QTest::addColumn<double>("keyWidth");
    QTest::addColumn<double>("valueLower"); // NaN: the full view's values
    QTest::addColumn<double>("valueWidth");
    QTest::addColumn<int>("expectedMarks");

    QList<QPointF> season;
    for (int i = 0; i < 126; ++i)
        season << QPointF(kStart + i, DayValue(i));
    const double nan = std::nan("");
    QTest::newRow("a billionth of a day, bar's middle") << season << kStart + 12 - 5e-10 << 1e-9 << nan << 0.0 << 1;
    QTest::newRow("a billionth of a day, bar's edge") << season << kStart + 12.35 - 5e-10 << 1e-9 << nan << 0.0 << 0;
    QTest::newRow("a billionth of a day, between bars") << season << kStart + 12.5 << 1e-9 << nan << 0.0 << 0;
    QTest::newRow("a billionth of a day and of a Wh") << season << kStart + 12 - 5e-10 << 1e-9 << 30000.0 << 1e-9 << 0;
    QTest::newRow("a thousand years") << season << kStart - 200000 << 365250.0 << nan << 0.0 << 1;

    const QList<QPointF> huge{{-4.0e6, 2147483647.0}, {kStart, -2147483648.0}, {kStart + 1, 1e18}, {1e12, -1e18}};
    QTest::newRow("huge values, full height") << huge << kStart - 5e-10 << 1e-9 << nan << 0.0 << 1;
    QTest::newRow("huge values, a billionth of a Wh") << huge << kStart + 1 - 5e-10 << 1e-9 << 0.0 << 1e-9 << 0;
    QTest::newRow("keys far outside the view") << huge << kStart + 0.5 << 1e-9 << -1e-9 << 2e-9 << 0;
}

void TestChart::viewsOfAnyWidth()
{
    QFETCH(QList<QPointF>, points);
    QFETCH(double, keyLower);
    QFETCH(double, keyWidth);
    QFETCH(double, valueLower);
    QFETCH(double, valueWidth);
    QFETCH(int, expectedMarks);

    auto chart = MakeChart(0);
    for (const QPointF& p : points)
        chart->Series1()->AddPoint(p.x(), p.y(), QString(), clTeeColor);
    chart->replot(QCustomPlot::rpImmediateRefresh);
    ShowView(*chart, QCPRange(keyLower, keyLower + keyWidth),
             std::isnan(valueLower) ? chart->yAxis->range() : QCPRange(valueLower, valueLower + valueWidth));
    QCOMPARE(int(chart->DrawnMarks().size()), expectedMarks);
    for (const auto& mark : chart->DrawnMarks())
        QVERIFY(QRectF(chart->axisRect()->rect()).contains(mark.Rect));
    // The export draws the marks once more.
    const QImage image = chart->toPixmap(649, 281).toImage();
    QCOMPARE(image.size(), QSize(649, 281));
    QCOMPARE(int(chart->DrawnMarks().size()), expectedMarks);
}

void TestChart::zoomRectangleDownRight()
{
    auto chart = MakeChart(126);
    const QRect area = chart->axisRect()->rect();
    const QPoint from = area.topLeft() + QPoint(100, 30);
    const QPoint to = from + QPoint(150, 120);
    const QCPRange expectedKeys(chart->xAxis->pixelToCoord(from.x()), chart->xAxis->pixelToCoord(to.x()));
    const QCPRange expectedValues(chart->yAxis->pixelToCoord(to.y()), chart->yAxis->pixelToCoord(from.y()));

    QSignalSpy keySteps(chart->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged));
    QTest::mousePress(chart.get(), Qt::LeftButton, {}, from);
    QTest::mouseMove(chart.get(), from + QPoint(40, 40));
    QTest::mouseMove(chart.get(), to);
    QCOMPARE(keySteps.size(), 0); // drawing the rectangle does not move the view
    QTest::mouseRelease(chart.get(), Qt::LeftButton, {}, to);
    QVERIFY(chart->IsAnimating());
    QTRY_VERIFY(!chart->IsAnimating());

    QCOMPARE(keySteps.size(), TChart::kZoomSteps);
    CompareRange(chart->xAxis->range(), expectedKeys);
    CompareRange(chart->yAxis->range(), expectedValues);
    QVERIFY(!chart->IsFullView());

    // A click, or a drag of a pixel or two, leaves the view alone.
    QTest::mouseClick(chart.get(), Qt::LeftButton, {}, from);
    QTest::mousePress(chart.get(), Qt::LeftButton, {}, from);
    QTest::mouseMove(chart.get(), from + QPoint(2, 2));
    QTest::mouseRelease(chart.get(), Qt::LeftButton, {}, from + QPoint(2, 2));
    QVERIFY(!chart->IsAnimating());
    CompareRange(chart->xAxis->range(), expectedKeys);
}

void TestChart::dragUpLeftRestoresFullView()
{
    auto chart = MakeChart(126);
    const QCPRange fullKeys = chart->xAxis->range();
    const QCPRange fullValues = chart->yAxis->range();
    chart->ZoomTo(QCPRange(kStart + 20, kStart + 40), QCPRange(1000, 30000));
    QTRY_VERIFY(!chart->IsAnimating());
    QVERIFY(!chart->IsFullView());

    const QRect area = chart->axisRect()->rect();
    const QPoint from = area.center();
    const QPoint to = from - QPoint(60, 40);
    QTest::mousePress(chart.get(), Qt::LeftButton, {}, from);
    QTest::mouseMove(chart.get(), to);
    QTest::mouseRelease(chart.get(), Qt::LeftButton, {}, to);
    QVERIFY(chart->IsAnimating());
    QTRY_VERIFY(!chart->IsAnimating());
    QVERIFY(chart->IsFullView());
    chart->replot(QCustomPlot::rpImmediateRefresh);
    CompareRange(chart->xAxis->range(), fullKeys);
    CompareRange(chart->yAxis->range(), fullValues);

    // Left alone is also "the other way": back to the full view after a pan.
    chart->ZoomTo(QCPRange(kStart + 20, kStart + 40), QCPRange(1000, 30000));
    QTRY_VERIFY(!chart->IsAnimating());
    QTest::mousePress(chart.get(), Qt::LeftButton, {}, from);
    QTest::mouseMove(chart.get(), from + QPoint(-60, 40));
    QTest::mouseRelease(chart.get(), Qt::LeftButton, {}, from + QPoint(-60, 40));
    QTRY_VERIFY(!chart->IsAnimating());
    CompareRange(chart->xAxis->range(), fullKeys);
}

void TestChart::rightDragPans()
{
    auto chart = MakeChart(126);
    const QCPRange keys = chart->xAxis->range();
    const QCPRange values = chart->yAxis->range();
    const QRect area = chart->axisRect()->rect();
    const QPoint from = area.center();
    const QPoint to = from + QPoint(50, 30);

    QSignalSpy menu(chart.get(), &TChart::ContextMenuRequested);
    QTest::mousePress(chart.get(), Qt::RightButton, {}, from);
    QTest::mouseMove(chart.get(), from + QPoint(10, -10));
    QTest::mouseMove(chart.get(), to);
    QTest::mouseRelease(chart.get(), Qt::RightButton, {}, to);
    QVERIFY(!chart->IsAnimating());
    // A drag asks for no context menu.
    QCOMPARE(menu.count(), 0);

    // The bars follow the mouse: right shows earlier days, down higher values.
    const double keyShift = -50 * keys.size() / area.width();
    const double valueShift = 30 * values.size() / area.height();
    CompareRange(chart->xAxis->range(), QCPRange(keys.lower + keyShift, keys.upper + keyShift));
    CompareRange(chart->yAxis->range(), QCPRange(values.lower + valueShift, values.upper + valueShift));
    QVERIFY(!chart->IsFullView());

    // A right click that hardly moves leaves the view where it was and asks
    // for the context menu at the mouse.
    const QCPRange pannedKeys = chart->xAxis->range();
    QTest::mousePress(chart.get(), Qt::RightButton, {}, from);
    QTest::mouseMove(chart.get(), from + QPoint(2, 1));
    QTest::mouseRelease(chart.get(), Qt::RightButton, {}, from + QPoint(2, 1));
    QCOMPARE(menu.count(), 1);
    QCOMPARE(menu.first().first().toPoint(), chart->mapToGlobal(from + QPoint(2, 1)));
    CompareRange(chart->xAxis->range(), pannedKeys);

    // New points bring the full view back.
    chart->Series1()->AddPoint(kStart + 126, 100, QString(), clTeeColor);
    QVERIFY(chart->IsFullView());
    QVERIFY(Contains(chart->xAxis->range(), kStart - 0.35, kStart + 126.35));
}

void TestChart::rightClickKeepsFullView()
{
    // A right click that moves a pixel or two on the way pans for a moment;
    // let go, the view is as it was, and still the full view.
    auto chart = MakeChart(126);
    QVERIFY(chart->IsFullView());
    const QCPRange keys = chart->xAxis->range();
    const QCPRange values = chart->yAxis->range();
    const QPoint from = chart->axisRect()->rect().center();

    QSignalSpy menu(chart.get(), &TChart::ContextMenuRequested);
    QTest::mousePress(chart.get(), Qt::RightButton, {}, from);
    QTest::mouseMove(chart.get(), from + QPoint(2, 0));
    QTest::mouseRelease(chart.get(), Qt::RightButton, {}, from + QPoint(2, 0));
    QCOMPARE(menu.count(), 1);
    QVERIFY(chart->IsFullView());
    CompareRange(chart->xAxis->range(), keys);
    CompareRange(chart->yAxis->range(), values);

    // So a new height fits the values to it as on a chart never clicked.
    chart->resize(649, 400);
    chart->replot(QCustomPlot::rpImmediateRefresh);
    auto fresh = MakeChart(126);
    fresh->resize(649, 400);
    fresh->replot(QCustomPlot::rpImmediateRefresh);
    CompareRange(chart->yAxis->range(), fresh->yAxis->range());
    QVERIFY(!(chart->yAxis->range() == values));
}

void TestChart::renderPng()
{
    auto chart = MakeChart(126);
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tst_chart_126_bars.png"));
    QVERIFY(chart->savePng(path));
    const QImage image(path);
    QCOMPARE(image.size(), QSize(649, 281));
    // The marks came from the export itself.
    QVERIFY(!chart->DrawnMarks().empty());
    qInfo("chart image: %s", qPrintable(path));
}

void TestChart::barToolTips()
{
    auto chart = MakeChart(126);
    const auto middle = [&](int index) { return BarRect(*chart, index).center().toPoint(); };
    // A bar tells its date and its value in the marks' format.
    QCOMPARE(chart->ToolTipAt(middle(12)), QStringLiteral("13.03.2002: 65.535 Wh"));
    QRect area;
    QCOMPARE(chart->ToolTipAt(middle(40), &area),
             QStringLiteral("10.04.2002: ") + FormatMarkValue(DayValue(40), chart->Regional()) + QStringLiteral(" Wh"));
    QVERIFY(area.contains(middle(40)));
    // A bar of 0 Wh can be pointed at just above the axis.
    const QPoint zero(middle(3).x(), qRound(chart->yAxis->coordToPixel(0)) - 2);
    QCOMPARE(chart->ToolTipAt(zero), QStringLiteral("04.03.2002: 0 Wh"));
    // Above a bar, beside the plot area: nothing.
    const QRectF bar = BarRect(*chart, 40);
    QCOMPARE(chart->ToolTipAt(QPoint(qRound(bar.center().x()), qRound(bar.top()) - 10)), QString());
    QCOMPARE(chart->ToolTipAt(QPoint(2, 2)), QString());

    // Bars of one day: one line each, in the order added; through the
    // window system's tooltip event.
    chart->Series1()->ClearPoints();
    chart->Series1()->AddPoint(kStart, 100, QString(), clTeeColor);
    chart->Series1()->AddPoint(kStart, 250, QString(), clTeeColor);
    chart->replot(QCustomPlot::rpImmediateRefresh);
    const QPoint at = BarRect(*chart, 0).center().toPoint();
    QCOMPARE(chart->ToolTipAt(at), QStringLiteral("01.03.2002: 100 Wh\n01.03.2002: 250 Wh"));
    QHelpEvent help(QEvent::ToolTip, at, chart->mapToGlobal(at));
    QCoreApplication::sendEvent(chart.get(), &help);
    QTRY_COMPARE(QToolTip::text(), QStringLiteral("01.03.2002: 100 Wh\n01.03.2002: 250 Wh"));
}

OMBRIX_TEST_MAIN(TestChart)
#include "tst_chart.moc"
